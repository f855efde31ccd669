// View models of the snapshot page. A large project holds hundreds of thousands of clips, so
// the page lists its sequences collapsed with their counts, and a sequence's tracks are asked
// for (GET /snapshot/<id>/sequences/<position>) when the user opens it. Called by the page
// routes on the server's pool threads. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/models.h"
#include "core/store/db.h"

namespace reelvane::detail {

// The snapshot's record, read from its file in data_dir; the last record read is kept while its
// file is unchanged, so that opening the sequences one by one reads the file once. Null when the
// file does not exist; throws SnapshotFileError as load_snapshot does.
std::shared_ptr<const ProjectSnapshot> snapshot_record(const std::filesystem::path& data_dir,
                                                       const std::string& snapshot_id);

// The "sequences" list of the page: per sequence its position, name, fps, width, height,
// track_count, clip_count and the address of its tracks, from the database's summaries; for a
// snapshot stored before those were kept, from its file. Null when that file is needed and
// does not exist.
std::optional<Json> sequence_list_view(Database& db, const std::filesystem::path& data_dir,
                                       const std::string& snapshot_id);

// One sequence with its video_tracks and audio_tracks (the records' JSON form; each clip lists
// only the markers it shows, each with its "timeline_ticks" and "timeline_tc", and carries its
// "record_in_tc", "record_out_tc", "source_in_tc" and "source_out_tc" as the sequence shows them),
// or null when the snapshot has no sequence at that position.
std::optional<Json> sequence_tracks_view(const ProjectSnapshot& snapshot, size_t position);

}  // namespace reelvane::detail
