// Deterministic generator of realistic project files for tests and benchmarks.
// A project is first built as a small editable model (GenProject: media, sequences, tracks,
// clips); versions of it are made by editing that model with the functions below, and
// write_project renders it as the nested layout the editor itself writes (PremiereData root,
// objects side by side, linked by ObjectRef/ObjectURef), with filler material around it.
// Used by the reader's tests and benchmark, the watcher's end-to-end test and the differ
// benchmark. Thread-compatible: every function works only on its arguments.
//
// Typical use:
//   gen::GeneratorOptions options;                 // seed 1, 1 sequence, 2+2 tracks, 8 clips
//   gen::GenProject v1 = gen::generate_project(options);
//   gen::write_project(v1, options, dir / "a.prproj");
//   gen::GenProject v2 = v1;
//   gen::trim_clip(v2, {.sequence = 0, .track = 1, .clip = 3}, 24 * gen::kTicksPerFrame24, 0);
//   gen::write_project(v2, options, dir / "a.prproj");   // the differ reports one "trimmed"
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace reelvane::gen {

// One frame at 24 fps, in ticks (254016000000 per second).
inline constexpr int64_t kTicksPerFrame24 = 10584000000;

struct GeneratorOptions {
  uint64_t seed = 1;  // same seed and options → byte-identical files
  int sequences = 1;
  int video_tracks = 2;  // per sequence
  int audio_tracks = 2;  // per sequence
  int clips_per_track = 8;
  bool gzip = true;  // gzip-compressed (as the editor saves) or plain XML
  // Extra material that real files carry besides the chain the reader follows: property
  // blocks and effects under each object, a project view state deep inside the project node
  // whose small ObjectIDs repeat top-level ids (and come before them), and two reference-only
  // Sequence elements per sequence. 0 writes the bare chain; each step adds about that much
  // again per clip.
  int filler = 1;
  // Write speed and switched-off state as the editor itself does (PlaybackSpeed in the inner
  // clip, IsMuted on the track item) instead of components with SpeedRatio and a Disabled flag.
  bool native_fields = false;
  // Escaped text fields in the project node's properties, as real files carry a workspace
  // layout and export presets stored as XML text inside one element (every '<', '>' and '"'
  // written as a reference): this many bytes of such text in all, in fields of at most 1 MiB.
  uint64_t escaped_field_bytes = 0;
  // Also write what real projects carry besides clips: markers on every third media (the
  // master clip and every clip of the media sharing one Markers object, some markers outside
  // the used range), source start timecodes and display formats, a sequence start timecode at
  // one hour with its display format and frame size, sequence markers, track flags, and one
  // graphic per sequence on its last video track.
  bool real_shapes = false;
};

// A marker as the editor keeps it: times in media ticks (clip markers) or sequence ticks.
struct GenMarker {
  std::string id;  // mMarkerID
  std::string name;
  std::string comment;
  int64_t start = 0;
  int64_t duration = 0;
};

struct GenMedia {
  std::string uid;   // ObjectUID of the media object
  std::string path;  // ActualMediaFilePath; "" for offline media (then title only)
  std::string title;
  int64_t start = 0;       // Media/Start (source timecode of the first frame), written when set
  int time_display = 0;    // Media/TimeDisplay code, written when set
  std::string synthetic;   // a FourCC path number (e.g. "1196574294", a graphic) instead of a file
  std::string title_text;  // a legacy title's text (synthetic "1414091852"), in ImporterPrefs
  bool adjustment_layer = false;  // black video marked as an adjustment layer
  // Markers of the media: written once, shared by a master clip and every clip of the media.
  std::vector<GenMarker> markers;
};

struct GenClip {
  std::string clip_id;  // ClipID of the inner clip; what the differ matches clips by first
  std::string name;
  int64_t timeline_in = 0;
  int64_t timeline_out = 0;
  int64_t source_in = 0;
  int64_t source_out = 0;
  double speed = 1.0;
  bool enabled = true;
  int media = 0;                // index into GenProject::media
  std::string graphic_text;     // a graphic's Source Text, kept on the track item
  bool text_blob_json = false;  // the Source Text blob as UTF-16 JSON instead of the binary table
  int nested = -1;              // index of a sequence nested in place of the media, or -1
};

struct GenTrack {
  std::vector<GenClip> clips;
  bool hidden = false;  // IsMuted on a video track
  bool locked = false;
};

struct GenSequence {
  std::string uid;  // ObjectUID of the sequence (its identity)
  std::string name;
  int64_t ticks_per_frame = 10594584000;  // 23.976 fps
  std::vector<GenTrack> video_tracks;
  std::vector<GenTrack> audio_tracks;
  int64_t zero_point = 0;  // MZ.ZeroPoint, written with the display format
  int display_format = 0;  // MZ.Sequence.VideoTimeDisplayFormat; 0 writes neither
  int64_t width = 1920;    // FrameRect "0,0,W,H"
  int64_t height = 1080;
  std::string pixel_aspect = "1,1";
  std::vector<GenMarker> markers;
};

struct GenProject {
  std::string name;  // written as Project/Node/Name
  std::vector<GenMedia> media;
  std::vector<GenSequence> sequences;
  uint64_t seed = 1;    // drives the filler
  uint64_t serial = 0;  // advanced by every edit that needs fresh ids or names
};

// A clip's place in a project.
struct ClipAddress {
  int sequence = 0;
  bool audio = false;
  int track = 0;
  int clip = 0;
};

// The project the options describe; deterministic for options.seed.
GenProject generate_project(const GeneratorOptions& options);

struct WriteStats {
  uint64_t xml_bytes = 0;   // uncompressed XML
  uint64_t file_bytes = 0;  // as stored
};

// Writes the project to path (gzip or plain per options.gzip), streaming: the whole XML is
// never held in memory. Replaces the file in one rename, as an editor's save does. Throws
// std::runtime_error when the file cannot be written.
WriteStats write_project(const GenProject& project, const GeneratorOptions& options,
                         const std::filesystem::path& path);

// The XML text of the project (for small projects and tests).
std::string render_project_xml(const GenProject& project, const GeneratorOptions& options);

// Controlled changes. On a video track each gives exactly one change of its kind when the
// project is diffed against its previous version (the differ ignores audio tracks). Addresses
// must exist (std::out_of_range otherwise).
void trim_clip(GenProject& p, const ClipAddress& at, int64_t in_delta, int64_t out_delta);
void retime_clip(GenProject& p, const ClipAddress& at, double speed);
void move_clip(GenProject& p, const ClipAddress& at, int64_t timeline_delta);
void set_clip_enabled(GenProject& p, const ClipAddress& at, bool enabled);
// Points the clip at other media: an existing index, or -1 for a fresh media file.
void swap_clip_source(GenProject& p, const ClipAddress& at, int media_index = -1);
void remove_clip(GenProject& p, const ClipAddress& at);
// Appends a fresh clip (new clip id, new media) after the last clip of the track; returns
// its address.
ClipAddress add_clip(GenProject& p, int sequence, bool audio, int track);
void rename_sequence(GenProject& p, int sequence, const std::string& name);

// What apply_random_edits did, one entry per edit, named by the change type the differ reports
// for it: "trimmed", "retimed", "moved", "enabled_changed", "source_swapped", "removed",
// "added".
struct EditRecord {
  std::string change_type;
  ClipAddress at;  // for "removed", the address the clip had before it went
  std::string clip_id;
};

// count edits on distinct video clips (at most one per clip, never more than there are),
// chosen deterministically from seed.
std::vector<EditRecord> apply_random_edits(GenProject& p, uint64_t seed, int count);

}  // namespace reelvane::gen
