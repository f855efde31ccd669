// View models of the snapshot page. A large project holds hundreds of thousands of clips, so
// the page lists its sequences collapsed with their counts, and a sequence's tracks are asked
// for (GET /snapshot/<id>/sequences/<position>) when the user opens it, a range of clips per
// track at a time. Called by the page routes on the server's pool threads. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/models.h"
#include "core/store/history_store.h"

namespace reelvane::detail {

// The snapshot's record, read from the store; the last record read is kept, so that opening the
// sequences one by one reads the snapshot once (the contents stored under an id never change).
// Null when the store holds no contents for it; throws SnapshotFileError as load_snapshot does.
std::shared_ptr<const ProjectSnapshot> snapshot_record(HistoryStore& store,
                                                       const std::string& snapshot_id);

// A record holding the snapshot's sequence at `position` alone (as its only sequence; none when
// it has none there), of which only the first `keep_clips` clips of each track are read: the
// clips after them are default records, there to be counted. The last one read is kept, and
// serves while it holds the clips asked for. Null when the store holds no contents for the
// snapshot; throws SnapshotFileError as load_snapshot does.
std::shared_ptr<const ProjectSnapshot> sequence_record(HistoryStore& store,
                                                       const std::string& snapshot_id,
                                                       size_t position, size_t keep_clips);

// The "sequences" list of the page: per sequence its position, name, fps (null when no
// timecode can be counted at it) and fps_known, width, height, track_count, clip_count (with
// tracks_word and clips_word, singular for one) and the address of its tracks, from the
// database's summaries; for a snapshot stored before those were kept, from its contents. Null
// when those are needed and not stored.
std::optional<Json> sequence_list_view(HistoryStore& db, const std::string& snapshot_id);

// A range of each track's clips, by position on the track: `start` and the `count` after it.
// A sequence of 100 000 clips is sent a range at a time (the page asks for the next range of a
// track as the user scrolls to its end), never whole.
struct ClipRange {
  size_t start = 0;
  size_t count = 0;
};

// The most clips a range may ask for, and the first range the page gets: each track's first
// FIRST_RANGE_ROWS / (its sequence's track count) clips, at least MIN_FIRST_RANGE_CLIPS and at
// most NEXT_RANGE_CLIPS; then NEXT_RANGE_CLIPS at a time.
inline constexpr size_t MAX_RANGE_CLIPS = 1000;
inline constexpr size_t FIRST_RANGE_ROWS = 600;
inline constexpr size_t MIN_FIRST_RANGE_CLIPS = 10;
inline constexpr size_t NEXT_RANGE_CLIPS = 200;

// The first range of each track of the sequence at `position`; absent when there is none.
std::optional<ClipRange> first_clip_range(const ProjectSnapshot& snapshot, size_t position);

// One sequence (its record's JSON form without the tracks) with its video_tracks and
// audio_tracks, each track with `range` of its clips (see track_clips_view), or null when the
// snapshot has no sequence at that position. `tracks_url` is the sequence's tracks address.
std::optional<Json> sequence_tracks_view(const ProjectSnapshot& snapshot, size_t position,
                                         const std::string& tracks_url, ClipRange range);

// One track (its record's JSON form) with "key" ("v0": the first video track, "a1": the second
// audio track), "clip_count", "empty", and in "clips" the clips of `range`: each lists only the
// markers it shows, each with its "timeline_ticks" and "timeline_tc", and carries its
// "record_in_tc", "record_out_tc", "source_in_tc" and "source_out_tc" as the sequence shows them
// ("--:--:--:--" where a frame rate gives none, and then a "timecode_note" saying so).
// While clips follow the range, "more_url" asks for the next NEXT_RANGE_CLIPS of them and
// "more_from"/"more_to" number them from 1. Null when the sequence or the track is not there.
std::optional<Json> track_clips_view(const ProjectSnapshot& snapshot, size_t position,
                                     const std::string& track_key, const std::string& tracks_url,
                                     ClipRange range);

}  // namespace reelvane::detail
