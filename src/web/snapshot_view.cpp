#include "web/snapshot_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/timecode.h"
#include "core/compare/change_detail.h"
#include "web/project_view.h"

namespace reelvane::detail {

namespace {

// The last snapshot read, under its store and id.
std::mutex cache_lock;
std::string cached_key;
std::shared_ptr<const ProjectSnapshot> cached;
// The last sequence read on its own, under its store, id, position and clips read per track.
std::string cached_sequence_key;
size_t cached_position = 0;
size_t cached_keep = 0;
std::shared_ptr<const ProjectSnapshot> cached_sequence;

// A frame rate no timecode can be counted at (0, NaN, infinite) is shown as unknown; the
// database keeps a NaN rate as NULL.
Json sequence_entry(const std::string& snapshot_id, int64_t position, const std::string& name,
                    double fps, int64_t width, int64_t height, int64_t tracks, int64_t clips) {
  const bool known = std::isfinite(fps) && fps > 0;
  return Json{
      {"position", position},
      {"name", name},
      {"fps", known ? Json(fps) : Json(nullptr)},
      {"fps_known", known},
      {"width", width},
      {"height", height},
      {"track_count", tracks},
      {"tracks_word", plural_word(tracks, "track", "tracks")},
      {"clip_count", clips},
      {"clips_word", plural_word(clips, "clip", "clips")},
      {"tracks_url", "/snapshot/" + snapshot_id + "/sequences/" + std::to_string(position)}};
}

double row_number(const Row& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>()
                                            : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::shared_ptr<const ProjectSnapshot> snapshot_record(HistoryStore& store,
                                                       const std::string& snapshot_id) {
  // Stores are told apart by where they keep the history.
  const std::string key = store.describe() + '\n' + snapshot_id;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    if (cached && cached_key == key) return cached;
  }
  std::shared_ptr<const ProjectSnapshot> loaded;
  try {
    loaded = std::make_shared<const ProjectSnapshot>(store.load_snapshot(snapshot_id));
  } catch (const SnapshotNotFound&) {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(cache_lock);
  cached_key = key;
  cached = loaded;
  return loaded;
}

std::shared_ptr<const ProjectSnapshot> sequence_record(HistoryStore& store,
                                                       const std::string& snapshot_id,
                                                       size_t position, size_t keep_clips) {
  const std::string key = store.describe() + '\n' + snapshot_id;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    if (cached_sequence && cached_sequence_key == key && cached_position == position &&
        cached_keep >= keep_clips) {
      return cached_sequence;
    }
  }
  {
    // Scrolling down a track asks for ever later clips: each read of the same sequence takes
    // four times the last, so that a track is read again a few times, not once per range.
    std::lock_guard<std::mutex> hold(cache_lock);
    if (cached_sequence && cached_sequence_key == key && cached_position == position) {
      keep_clips = std::max(keep_clips, cached_keep > SIZE_MAX / 4 ? SIZE_MAX : cached_keep * 4);
    }
  }
  auto loaded = std::make_shared<ProjectSnapshot>();
  try {
    if (std::optional<Sequence> sequence =
            store.load_snapshot_sequence(snapshot_id, position, keep_clips)) {
      loaded->sequences.push_back(std::move(*sequence));
    }
  } catch (const SnapshotNotFound&) {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(cache_lock);
  cached_sequence_key = key;
  cached_position = position;
  cached_keep = keep_clips;
  cached_sequence = loaded;
  return loaded;
}

std::optional<Json> sequence_list_view(HistoryStore& db, const std::string& snapshot_id) {
  Json list = Json::array();
  const std::vector<Row> rows = db.list_snapshot_sequences(snapshot_id);
  if (!rows.empty()) {
    for (const Row& row : rows) {
      list.push_back(sequence_entry(
          snapshot_id, row.value("position", int64_t{0}), row.value("name", ""),
          row_number(row, "fps"), row.value("width", int64_t{0}), row.value("height", int64_t{0}),
          row.value("video_track_count", int64_t{0}) + row.value("audio_track_count", int64_t{0}),
          row.value("clip_count", int64_t{0})));
    }
    return list;
  }
  const std::shared_ptr<const ProjectSnapshot> snapshot = snapshot_record(db, snapshot_id);
  if (!snapshot) return std::nullopt;
  int64_t position = 0;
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

constexpr const char* kUnknownTimecode = "--:--:--:--";

// A timecode for the page; a frame rate that leaves it uncomputable (0, NaN, so large that no
// frame count fits) shows it marked, so that such a snapshot still shows.
std::string shown_timecode(int64_t ticks, const TimecodeFormat& format) {
  try {
    return format_timecode(ticks, format);
  } catch (const ValueError&) {
    return kUnknownTimecode;
  }
}

}  // namespace

namespace {

// A copy of the record with the fields named in `skip` left at their defaults: the record's
// JSON form without its large lists, whatever fields it gains.
template <typename R>
R without(const R& record, std::initializer_list<std::string_view> skip) {
  R out;
  visit_fields(record, [&](std::string_view key, const auto& from) {
    if (std::find(skip.begin(), skip.end(), key) != skip.end()) return;
    visit_fields(out, [&](std::string_view out_key, auto& to) {
      if constexpr (std::is_same_v<std::decay_t<decltype(to)>, std::decay_t<decltype(from)>>) {
        if (out_key == key) to = from;
      }
    });
  });
  return out;
}

Json clip_row(const Clip& clip, const TimecodeFormat& record) {
  const TimecodeFormat source = source_timecode(clip, record);
  Json row = to_json(clip);
  // Each clip lists only the markers it shows, each with its place on the timeline.
  Json markers = Json::array();
  for (const Marker& marker : clip.markers) {
    if (!marker_on_clip(clip, marker)) continue;
    Json shown = to_json(marker);
    shown["timeline_ticks"] = marker_timeline_ticks(clip, marker);
    shown["timeline_tc"] = shown_timecode(shown["timeline_ticks"].get<int64_t>(), record);
    markers.push_back(std::move(shown));
  }
  row["markers"] = std::move(markers);
  row["record_in_tc"] = shown_timecode(clip.timeline_in, record);
  row["record_out_tc"] = shown_timecode(clip.timeline_out, record);
  row["source_in_tc"] = shown_timecode(clip.source_in, source);
  row["source_out_tc"] = shown_timecode(clip.source_out, source);
  bool unknown = false;
  for (const char* key : {"record_in_tc", "record_out_tc", "source_in_tc", "source_out_tc"}) {
    unknown = unknown || row[key] == kUnknownTimecode;
  }
  row["timecode_note"] = unknown ? "Some timecodes cannot be counted: a frame rate of this clip or "
                                   "its sequence is not a usable number"
                                 : "";
  return row;
}

Json track_view(const Sequence& sequence, const Track& track, const std::string& key,
                const std::string& tracks_url, ClipRange range) {
  // Timecodes as the editing application shows them: record times on the sequence's clock,
  // source times in the media's own timecode.
  const TimecodeFormat record = sequence_timecode(sequence);
  Json out = to_json(without(track, {"clips"}));
  const size_t total = track.clips.size();
  const size_t start = std::min(range.start, total);
  const size_t end = start + std::min(range.count, total - start);
  Json clips = Json::array();
  for (size_t c = start; c < end; ++c) clips.push_back(clip_row(track.clips[c], record));
  out["clips"] = std::move(clips);
  out["key"] = key;
  out["clip_count"] = static_cast<int64_t>(total);
  out["clips_word"] = plural_word(static_cast<int64_t>(total), "clip", "clips");
  out["empty"] = total == 0;
  if (end < total) {
    out["more_url"] = tracks_url + "?track=" + key + "&start=" + std::to_string(end) +
                      "&count=" + std::to_string(NEXT_RANGE_CLIPS);
    out["more_from"] = static_cast<int64_t>(end + 1);
    out["more_to"] = static_cast<int64_t>(std::min(total, end + NEXT_RANGE_CLIPS));
  }
  return out;
}

// The track named by `key`: "v" or "a" and its place in that list.
const Track* find_track(const Sequence& sequence, const std::string& key) {
  if (key.size() < 2 || (key[0] != 'v' && key[0] != 'a')) return nullptr;
  const std::optional<int64_t> at = parse_int_text(key.substr(1));
  const std::vector<Track>& tracks = key[0] == 'v' ? sequence.video_tracks : sequence.audio_tracks;
  if (!at || *at < 0 || *at >= std::ssize(tracks) || key.substr(1) != std::to_string(*at)) {
    return nullptr;
  }
  return &tracks[static_cast<size_t>(*at)];
}

}  // namespace

std::optional<ClipRange> first_clip_range(const ProjectSnapshot& snapshot, size_t position) {
  if (position >= snapshot.sequences.size()) return std::nullopt;
  const Sequence& sequence = snapshot.sequences[position];
  const size_t tracks =
      std::max<size_t>(1, sequence.video_tracks.size() + sequence.audio_tracks.size());
  return ClipRange{
      .count = std::clamp(FIRST_RANGE_ROWS / tracks, MIN_FIRST_RANGE_CLIPS, NEXT_RANGE_CLIPS)};
}

std::optional<Json> sequence_tracks_view(const ProjectSnapshot& snapshot, size_t position,
                                         const std::string& tracks_url, ClipRange range) {
  if (position >= snapshot.sequences.size()) return std::nullopt;
  const Sequence& sequence = snapshot.sequences[position];
  Json out = to_json(without(sequence, {"video_tracks", "audio_tracks"}));
  for (const char* kind : {"video_tracks", "audio_tracks"}) {
    const std::vector<Track>& tracks =
        kind[0] == 'v' ? sequence.video_tracks : sequence.audio_tracks;
    Json list = Json::array();
    for (size_t t = 0; t < tracks.size(); ++t) {
      list.push_back(
          track_view(sequence, tracks[t], kind[0] + std::to_string(t), tracks_url, range));
    }
    out[kind] = std::move(list);
  }
  return out;
}

std::optional<Json> track_clips_view(const ProjectSnapshot& snapshot, size_t position,
                                     const std::string& track_key, const std::string& tracks_url,
                                     ClipRange range) {
  if (position >= snapshot.sequences.size()) return std::nullopt;
  const Sequence& sequence = snapshot.sequences[position];
  const Track* track = find_track(sequence, track_key);
  if (track == nullptr) return std::nullopt;
  return track_view(sequence, *track, track_key, tracks_url, range);
}

}  // namespace reelvane::detail
