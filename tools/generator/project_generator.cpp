// The project model: generation from options and the controlled edits that make versions.
#include "generator/project_generator.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>

#include "generator/generator_random.h"

namespace reelvane::gen {

namespace {

using detail::Random;

// Sound media always get a .wav file path. Of the rest, about one in 40 is offline and one in 40
// synthetic; the others get a .mov path under /Volumes.
GenMedia make_media(Random& rng, int number, bool audio) {
  GenMedia media;
  media.uid = rng.uuid();
  // Drawn for audio too, where it is not used; skipping it there would shift each later draw and
  // change the output for a given seed.
  const int kind = static_cast<int>(rng.next() % 40);
  char name[64];
  if (audio) {
    std::snprintf(name, sizeof name, "SND_%04d_T%02d.wav", number,
                  static_cast<int>(rng.range(1, 8)));
    media.path = std::string("/Volumes/Media/Sound/") + name;
  } else if (kind == 0) {
    // Offline media: the editor keeps only a title.
    std::snprintf(name, sizeof name, "A%03d_C%03d_offline", number % 500, number % 997);
  } else if (kind == 1) {
    // Synthetic media (bars and tone, black video) carry a number as their path.
    std::snprintf(name, sizeof name, "Bars and Tone %d", number);
    // Has no leading '/', which is how fresh_media and add_real_shapes tell it from a real file.
    media.path = std::to_string(rng.range(100000, 999999));
  } else {
    std::snprintf(name, sizeof name, "A%03d_C%03d_%06llx.mov", static_cast<int>(rng.range(1, 120)),
                  number % 1000, static_cast<unsigned long long>(rng.next() & 0xFFFFFF));
    media.path = "/Volumes/Media/Day" + std::to_string(rng.range(1, 30)) + "/" + name;
  }
  media.title = name;
  return media;
}

// Builds a clip that starts at the given timeline position. Both ranges are whole frames of the
// sequence and equally long: 100 frames at 10584000000 ticks make 1058400000000 ticks on the
// timeline and in the source.
GenClip make_clip(Random& rng, const GenProject& p, int media, int64_t at,
                  int64_t ticks_per_frame) {
  GenClip clip;
  clip.clip_id = rng.uuid();
  clip.name = p.media[static_cast<size_t>(media)].title;
  const int64_t frames = rng.range(12, 240);
  clip.timeline_in = at;
  clip.timeline_out = at + frames * ticks_per_frame;
  clip.source_in = rng.range(0, 2000) * ticks_per_frame;
  clip.source_out = clip.source_in + frames * ticks_per_frame;
  // One clip in 15 is retimed, to half or double speed with equal chance.
  if (rng.chance(15)) clip.speed = rng.chance(2) ? 0.5 : 2.0;
  if (rng.chance(25)) clip.enabled = false;
  clip.media = media;
  return clip;
}

// Lays clips end to end from tick 0, with a gap of 1 to 48 frames before about one in six. Relies
// on p.media holding the video media first, at indices below video_media, and at least one sound
// media after them when audio is set.
GenTrack make_track(Random& rng, const GenProject& p, int clips, bool audio, int video_media,
                    int64_t ticks_per_frame) {
  GenTrack track;
  int64_t at = 0;
  for (int i = 0; i < clips; ++i) {
    const int media =
        audio ? video_media + static_cast<int>(rng.next() % (p.media.size() - video_media))
              : static_cast<int>(rng.next() % video_media);
    if (rng.chance(6)) at += rng.range(1, 48) * ticks_per_frame;  // a gap
    track.clips.push_back(make_clip(rng, p, media, at, ticks_per_frame));
    at = track.clips.back().timeline_out;
  }
  return track;
}

// Resolves an address with checked access. A negative index turns into a huge size_t, so it throws
// std::out_of_range like one past the end. The reference holds only until clips are added to or
// removed from that track.
GenClip& clip_at(GenProject& p, const ClipAddress& at) {
  auto& sequence = p.sequences.at(static_cast<size_t>(at.sequence));
  auto& tracks = at.audio ? sequence.audio_tracks : sequence.video_tracks;
  return tracks.at(static_cast<size_t>(at.track)).clips.at(static_cast<size_t>(at.clip));
}

// Appends one new media and returns its index. The serial goes into the seed, so successive calls
// on one project draw from different streams, while the same edits on an equal copy give the same
// media.
int fresh_media(GenProject& p, bool audio) {
  Random rng(detail::mix(p.seed, 0x5EED0000 + ++p.serial));
  GenMedia media;
  // Offline and synthetic media are drawn again until a real file path comes up; a sound media
  // passes at once.
  do {
    media = make_media(rng, static_cast<int>(p.media.size()), audio);
  } while (media.path.empty() || media.path.front() != '/');
  p.media.push_back(media);
  return static_cast<int>(p.media.size()) - 1;
}

constexpr int64_t kTicksPerSecond = 254016000000;

// What real projects carry besides clips; see GeneratorOptions::real_shapes.
void add_real_shapes(GenProject& p, Random& rng) {
  for (size_t i = 0; i < p.media.size(); ++i) {
    GenMedia& media = p.media[i];
    if (media.path.empty() || media.path.front() != '/' ||
        media.path.find(".wav") != std::string::npos) {
      continue;
    }
    media.start = (86400 + rng.range(0, 20000)) * 10594584000;  // about an hour, 23.976 grid
    media.time_display = 110;
    // Camera files all get a start timecode above, but only those at an index divisible by 3 also
    // get markers.
    if (i % 3 != 0) continue;
    const int count = static_cast<int>(rng.range(1, 4));
    for (int k = 0; k < count; ++k) {
      GenMarker marker;
      marker.id = rng.uuid();
      marker.name = "VFX_" + std::to_string(i) + "_" + std::to_string(k);
      if (rng.chance(3)) marker.comment = "comp: replace sky, track " + std::to_string(k);
      marker.start = rng.range(0, 2240) * 10594584000;  // inside or outside the used range
      if (rng.chance(4)) marker.duration = rng.range(1, 48) * 10594584000;
      media.markers.push_back(std::move(marker));
    }
  }
  // One graphic media shared by every graphic item, as the editor does.
  GenMedia graphic;
  graphic.uid = rng.uuid();
  graphic.title = "Graphic";
  graphic.synthetic = "1196574294";
  // Appended after the tracks are built, so make_track cannot pick it for an ordinary clip.
  p.media.push_back(graphic);
  const int graphic_media = static_cast<int>(p.media.size()) - 1;

  struct Format {
    int64_t ticks_per_frame;
    int code;
    int64_t hour_frames;  // frames to 01:00:00:00 in that format
  };
  static const Format kFormats[] = {{10594584000, 110, 86400},
                                    {10584000000, 100, 86400},
                                    {10160640000, 101, 90000},
                                    {8475667200, 102, 107892}};
  for (size_t s = 0; s < p.sequences.size(); ++s) {
    GenSequence& sequence = p.sequences[s];
    for (const Format& format : kFormats) {
      // A sequence whose rate is not in the table keeps display_format 0, and the writer then
      // leaves out both its format and its zero point.
      if (format.ticks_per_frame != sequence.ticks_per_frame) continue;
      sequence.display_format = format.code;
      // At 25 fps, 90000 frames of 10160640000 ticks make 914457600000000 ticks, exactly 3600
      // seconds. The 29.97 entry counts 107892 frames because drop-frame timecode skips 108
      // numbers an hour.
      sequence.zero_point = format.hour_frames * format.ticks_per_frame;
    }
    for (int k = 0; k < 2; ++k) {
      GenMarker marker;
      marker.id = rng.uuid();
      marker.name = k == 0 ? "Reel start" : "Turnover";
      marker.start = rng.range(0, 2000) * sequence.ticks_per_frame;
      sequence.markers.push_back(std::move(marker));
    }
    // front and back below need at least one track. With a single video track they are the same
    // one, which is then locked and also gets the graphic.
    if (sequence.video_tracks.empty()) continue;
    sequence.video_tracks.front().locked = true;
    GenTrack& last = sequence.video_tracks.back();
    const int64_t at = last.clips.empty() ? 0 : last.clips.back().timeline_out;
    GenClip title;
    title.clip_id = rng.uuid();
    title.name = "Graphic";
    title.timeline_in = at;
    title.timeline_out = at + 5 * kTicksPerSecond;
    title.source_in = 3600 * kTicksPerSecond;
    title.source_out = title.source_in + 5 * kTicksPerSecond;
    title.media = graphic_media;
    title.graphic_text = "REEL " + std::to_string(s + 1) + "\nVFX TURNOVER";
    // Alternates the two blob forms: sequence 0 gets the binary table, sequence 1 the JSON, so it
    // takes two sequences to cover both.
    title.text_blob_json = s % 2 == 1;
    last.clips.push_back(std::move(title));
  }
}

}  // namespace

// Draws everything from one stream in a fixed order: media, then each sequence with its video and
// audio tracks. Adding, dropping or reordering a draw changes all that follows it for the same
// seed.
GenProject generate_project(const GeneratorOptions& options) {
  Random rng(options.seed);
  GenProject p;
  p.seed = options.seed;
  p.name = "Feature VFX Cut " + std::to_string(options.seed);
  const int total_clips = options.sequences * options.clips_per_track *
                          std::max(1, options.video_tracks + options.audio_tracks);
  // The defaults give 1 * 8 * 4 = 32 clips, so 10 video and 5 sound media, and clips share media.
  // The minimums keep the modulo in make_track from dividing by zero.
  const int video_media = std::max(4, total_clips / 3);
  const int audio_media = std::max(2, total_clips / 6);
  // Video media must come before sound media, because make_track splits the list at video_media.
  for (int i = 0; i < video_media; ++i) p.media.push_back(make_media(rng, i, false));
  for (int i = 0; i < audio_media; ++i) p.media.push_back(make_media(rng, i, true));
  static const int64_t kRates[] = {10594584000, 10584000000, 10160640000, 8475667200};
  for (int s = 0; s < options.sequences; ++s) {
    GenSequence sequence;
    sequence.uid = rng.uuid();
    sequence.name = "Reel " + std::to_string(s + 1) + " - VFX Turnover";
    sequence.ticks_per_frame = kRates[s % 4];
    for (int t = 0; t < options.video_tracks; ++t) {
      sequence.video_tracks.push_back(make_track(rng, p, options.clips_per_track, false,
                                                 video_media, sequence.ticks_per_frame));
    }
    for (int t = 0; t < options.audio_tracks; ++t) {
      sequence.audio_tracks.push_back(
          make_track(rng, p, options.clips_per_track, true, video_media, sequence.ticks_per_frame));
    }
    p.sequences.push_back(std::move(sequence));
  }
  // Runs last so that its draws do not disturb the clips and tracks, which come out the same with
  // and without the option.
  if (options.real_shapes) add_real_shapes(p, rng);
  return p;
}

// Changes only the source points; the timeline range stays. A positive in_delta and a negative
// out_delta both shorten the source range.
void trim_clip(GenProject& p, const ClipAddress& at, int64_t in_delta, int64_t out_delta) {
  GenClip& clip = clip_at(p, at);
  clip.source_in += in_delta;
  clip.source_out += out_delta;
}

void retime_clip(GenProject& p, const ClipAddress& at, double speed) {
  clip_at(p, at).speed = speed;
}

void move_clip(GenProject& p, const ClipAddress& at, int64_t timeline_delta) {
  GenClip& clip = clip_at(p, at);
  clip.timeline_in += timeline_delta;
  clip.timeline_out += timeline_delta;
}

void set_clip_enabled(GenProject& p, const ClipAddress& at, bool enabled) {
  clip_at(p, at).enabled = enabled;
}

void swap_clip_source(GenProject& p, const ClipAddress& at, int media_index) {
  GenClip& clip = clip_at(p, at);
  // This may grow p.media, but clip refers into p.sequences and stays valid.
  if (media_index < 0) media_index = fresh_media(p, at.audio);
  if (static_cast<size_t>(media_index) >= p.media.size()) {
    throw std::out_of_range("no media " + std::to_string(media_index));
  }
  clip.media = media_index;
}

// Leaves a gap on the timeline, as later clips keep their times; their indices in the track drop
// by one, so addresses held for them go stale.
void remove_clip(GenProject& p, const ClipAddress& at) {
  clip_at(p, at);  // checks the address
  auto& sequence = p.sequences[static_cast<size_t>(at.sequence)];
  auto& clips =
      (at.audio ? sequence.audio_tracks : sequence.video_tracks)[static_cast<size_t>(at.track)]
          .clips;
  clips.erase(clips.begin() + at.clip);
}

ClipAddress add_clip(GenProject& p, int sequence_index, bool audio, int track_index) {
  auto& sequence = p.sequences.at(static_cast<size_t>(sequence_index));
  auto& track =
      (audio ? sequence.audio_tracks : sequence.video_tracks).at(static_cast<size_t>(track_index));
  // Takes one serial and the clip's own generator takes the next, so media and clip come from
  // separate streams.
  const int media = fresh_media(p, audio);
  Random rng(detail::mix(p.seed, 0xADD00000 + ++p.serial));
  const int64_t at = track.clips.empty() ? 0 : track.clips.back().timeline_out;
  track.clips.push_back(make_clip(rng, p, media, at, sequence.ticks_per_frame));
  // make_clip may have drawn a retimed or disabled clip; a new one starts plain.
  track.clips.back().speed = 1.0;
  track.clips.back().enabled = true;
  return ClipAddress{sequence_index, audio, track_index, static_cast<int>(track.clips.size()) - 1};
}

void rename_sequence(GenProject& p, int sequence, const std::string& name) {
  p.sequences.at(static_cast<size_t>(sequence)).name = name;
}

// Works in three steps: edits in place, then removals, then additions. No clip is added or removed
// in the first step, so the picked addresses stay valid through it. Records of edits in place keep
// the address from before the removals.
std::vector<EditRecord> apply_random_edits(GenProject& p, uint64_t seed, int count) {
  static const char* kKinds[] = {"trimmed",        "retimed", "moved", "enabled_changed",
                                 "source_swapped", "removed", "added"};
  Random rng(detail::mix(p.seed, seed));
  std::vector<ClipAddress> all;
  for (size_t s = 0; s < p.sequences.size(); ++s) {
    const auto& tracks = p.sequences[s].video_tracks;
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (size_t c = 0; c < tracks[t].clips.size(); ++c) {
        all.push_back({static_cast<int>(s), false, static_cast<int>(t), static_cast<int>(c)});
      }
    }
  }
  // A partial shuffle picks distinct clips.
  const size_t picks = std::min(all.size(), static_cast<size_t>(std::max(0, count)));
  // Each step swaps one of the clips not yet picked into place i. With 5 clips and 2 picks, the
  // first is chosen from places 0 to 4 and the second from 1 to 4.
  for (size_t i = 0; i < picks; ++i) {
    std::swap(all[i], all[i + rng.next() % (all.size() - i)]);
  }
  std::vector<EditRecord> records;
  std::vector<ClipAddress> removals;
  std::vector<size_t> additions;  // records whose clip is added once the removals are done
  for (size_t i = 0; i < picks; ++i) {
    const ClipAddress at = all[i];
    GenClip& clip = clip_at(p, at);
    std::string kind = kKinds[rng.next() % 7];
    // Only a swap between two media with paths is reported as a swap.
    if (kind == "source_swapped" && p.media[static_cast<size_t>(clip.media)].path.empty())
      kind = "moved";
    const int64_t frame = p.sequences[static_cast<size_t>(at.sequence)].ticks_per_frame;
    EditRecord record{kind, at, clip.clip_id};
    if (kind == "trimmed") {
      trim_clip(p, at, frame * rng.range(1, 6), -frame * rng.range(1, 6));
    } else if (kind == "retimed") {
      // Any speed other than 1.0 goes back to 1.0, so the value always changes.
      retime_clip(p, at, clip.speed == 1.0 ? 2.0 : 1.0);
    } else if (kind == "moved") {
      move_clip(p, at, frame * rng.range(1, 48));
    } else if (kind == "enabled_changed") {
      set_clip_enabled(p, at, !clip.enabled);
    } else if (kind == "source_swapped") {
      swap_clip_source(p, at);
    } else if (kind == "removed") {
      removals.push_back(at);
    } else {
      // The index this record gets from the push_back below. The picked clip itself stays as it is
      // and only names the sequence and track to add to.
      additions.push_back(records.size());
    }
    records.push_back(record);
  }
  // Removing from the back keeps the addresses of the other removals valid.
  std::sort(removals.begin(), removals.end(), [](const ClipAddress& a, const ClipAddress& b) {
    // The audio flag can be left out, because only video clips were collected.
    return std::tie(a.sequence, a.track, a.clip) > std::tie(b.sequence, b.track, b.clip);
  });
  for (const ClipAddress& at : removals) remove_clip(p, at);
  // Adding after the removals makes each returned address final: a removal on the same track would
  // shift the appended clip. The record drops the picked clip's id for the new one.
  for (size_t i : additions) {
    EditRecord& record = records[i];
    record.at = add_clip(p, record.at.sequence, false, record.at.track);
    record.clip_id = clip_at(p, record.at).clip_id;
  }
  return records;
}

}  // namespace reelvane::gen
