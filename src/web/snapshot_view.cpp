/*
 * Builds the JSON for a snapshot's list of sequences and for the tracks of one opened sequence.
 * The list comes from database rows where there are some, otherwise from the snapshot file by way
 * of snapshot_record; the tracks come from a record the caller has already obtained.
 * snapshot_record keeps one parsed snapshot for the whole process, shared between threads under
 * cache_lock. Callers get shared ownership of an immutable record, so they can go on reading it
 * without the lock after it is replaced.
 */
#include "web/snapshot_view.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/base/timecode.h"
#include "core/compare/change_detail.h"
#include "core/store/snapshots.h"

namespace reelvane::detail {

namespace {

// The last snapshot read, under its file's path, modification time and size.
std::mutex cache_lock;
// Key and record belong together: both are read and written only while cache_lock is held.
std::string cached_key;
std::shared_ptr<const ProjectSnapshot> cached;

std::string file_key(const std::filesystem::path& file) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(file, ec);
  const auto size = std::filesystem::file_size(file, ec);
  // An empty key means the file's state is unknown. snapshot_record never accepts it as a match,
  // so such a file is read again.
  if (ec) return {};
  return file.string() + '\n' + std::to_string(time.time_since_epoch().count()) + '\n' +
         std::to_string(size);
}

// One shape for both sources of the list. The position ends up in tracks_url and comes back as the
// index for sequence_tracks_view: snapshot "a" with position 2 gives "/snapshot/a/sequences/2".
Json sequence_entry(const std::string& snapshot_id, int64_t position, const std::string& name,
                    double fps, int64_t width, int64_t height, int64_t tracks, int64_t clips) {
  return Json{
      {"position", position},
      {"name", name},
      {"fps", fps},
      {"width", width},
      {"height", height},
      {"track_count", tracks},
      {"clip_count", clips},
      {"tracks_url", "/snapshot/" + snapshot_id + "/sequences/" + std::to_string(position)}};
}

}  // namespace

std::shared_ptr<const ProjectSnapshot> snapshot_record(const std::filesystem::path& data_dir,
                                                       const std::string& snapshot_id) {
  const std::optional<std::filesystem::path> file = find_snapshot_file(snapshot_id, data_dir);
  if (!file) return nullptr;
  // Taken before the file is read. If the file is replaced during the load, the record is kept
  // under the old key, and the next request sees a different key and reads again.
  const std::string key = file_key(*file);
  {
    // The lock covers the lookup but not the load, so a slow read does not hold up other requests.
    // Two threads may then load the same file at once; each gets a valid record and the last to
    // finish stays cached.
    std::lock_guard<std::mutex> hold(cache_lock);
    if (cached && !key.empty() && cached_key == key) return cached;
  }
  std::shared_ptr<const ProjectSnapshot> loaded;
  try {
    loaded = std::make_shared<const ProjectSnapshot>(load_snapshot(snapshot_id, data_dir));
  } catch (const SnapshotNotFound&) {
    // The file was found above but has gone since. The cached record is left as it was.
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(cache_lock);
  cached_key = key;
  cached = loaded;
  return loaded;
}

std::optional<Json> sequence_list_view(Database& db, const std::filesystem::path& data_dir,
                                       const std::string& snapshot_id) {
  Json list = Json::array();
  const std::vector<Row> rows = db.list_snapshot_sequences(snapshot_id);
  // No rows can also mean a snapshot with no sequences; the file is then read and the result is an
  // empty list, not null.
  if (!rows.empty()) {
    for (const Row& row : rows) {
      list.push_back(sequence_entry(
          snapshot_id, row.value("position", int64_t{0}), row.value("name", ""),
          row.value("fps", 0.0), row.value("width", int64_t{0}), row.value("height", int64_t{0}),
          row.value("video_track_count", int64_t{0}) + row.value("audio_track_count", int64_t{0}),
          row.value("clip_count", int64_t{0})));
    }
    return list;
  }
  const std::shared_ptr<const ProjectSnapshot> snapshot = snapshot_record(data_dir, snapshot_id);
  if (!snapshot) return std::nullopt;
  int64_t position = 0;
  // Positions count from 0 in file order, which is the index sequence_tracks_view uses. Two video
  // tracks with 3 and 1 clips and an audio track with 3 give track_count 3 and clip_count 7.
  for (const Sequence& sequence : snapshot->sequences) {
    int64_t clips = 0;
    for (const Track& track : sequence.video_tracks) clips += std::ssize(track.clips);
    for (const Track& track : sequence.audio_tracks) clips += std::ssize(track.clips);
    list.push_back(sequence_entry(
        snapshot_id, position++, sequence.name, sequence.fps, sequence.width, sequence.height,
        std::ssize(sequence.video_tracks) + std::ssize(sequence.audio_tracks), clips));
  }
  return list;
}

namespace {

// A timecode for the page; a frame rate that leaves it uncomputable (0, NaN, so large that no
// frame count fits) shows it marked, so that such a snapshot still shows.
std::string shown_timecode(int64_t ticks, const TimecodeFormat& format) {
  try {
    return format_timecode(ticks, format);
  } catch (const ValueError&) {
    return "--:--:--:--";
  }
}

}  // namespace

// Converts the whole sequence first and then adds to the clips in place. This relies on the JSON
// keeping tracks and clips in the order of the record, since t and c index both.
std::optional<Json> sequence_tracks_view(const ProjectSnapshot& snapshot, size_t position) {
  if (position >= snapshot.sequences.size()) return std::nullopt;
  const Sequence& sequence = snapshot.sequences[position];
  Json out = to_json(sequence);
  // Timecodes as the editing application shows them: record times on the sequence's clock,
  // source times in the media's own timecode.
  const TimecodeFormat record = sequence_timecode(sequence);
  // Each clip lists only the markers it shows, each with its place on the timeline.
  for (const char* kind : {"video_tracks", "audio_tracks"}) {
    // Has to choose the list that kind names, or the times would be written to the clips of the
    // other kind.
    const std::vector<Track>& tracks =
        kind[0] == 'v' ? sequence.video_tracks : sequence.audio_tracks;
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (size_t c = 0; c < tracks[t].clips.size(); ++c) {
        const Clip& clip = tracks[t].clips[c];
        const TimecodeFormat source = source_timecode(clip, record);
        Json markers = Json::array();
        for (const Marker& marker : clip.markers) {
          if (!marker_on_clip(clip, marker)) continue;
          Json shown = to_json(marker);
          shown["timeline_ticks"] = marker_timeline_ticks(clip, marker);
          shown["timeline_tc"] = shown_timecode(shown["timeline_ticks"].get<int64_t>(), record);
          markers.push_back(std::move(shown));
        }
        Json& row = out[kind][t]["clips"][c];
        // Replaces the full list that to_json wrote, so markers outside the clip disappear from
        // the page.
        row["markers"] = std::move(markers);
        row["record_in_tc"] = shown_timecode(clip.timeline_in, record);
        row["record_out_tc"] = shown_timecode(clip.timeline_out, record);
        row["source_in_tc"] = shown_timecode(clip.source_in, source);
        row["source_out_tc"] = shown_timecode(clip.source_out, source);
      }
    }
  }
  return out;
}

}  // namespace reelvane::detail
