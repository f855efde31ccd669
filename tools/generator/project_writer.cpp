// Renders a GenProject as the nested layout, streaming: the text goes out in 1 MiB pieces to a
// plain file, a gzip file or a string.
//
// Document order: the root PremiereData holds <Project ObjectRef="1"/>, then the project node
// (with a view state whose small ObjectIDs repeat the ids of the first top-level objects),
// then per sequence its bin item, master clip, sequence sources (each holding a Sequence
// element that only refers to the sequence), the sequence, its track groups, tracks and, per
// clip, track item, component chain, effect components and parameters, sub clip, clip data and
// media source; the media objects come last.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "generator/generator_output.h"
#include "generator/generator_random.h"
#include "generator/project_generator.h"

namespace reelvane::gen {

namespace {

using detail::FileSink;
using detail::Out;
using detail::Random;
using detail::StringSink;

constexpr const char* kVideoGroupGuid = "228cda18-3625-4d2d-951e-348879e4ed93";
constexpr const char* kAudioGroupGuid = "7a5c103e-f3ac-4391-b6b4-bf5d90a3f7a5";
constexpr const char* kDataGroupGuid = "5b7a1d3e-0c4b-4e5c-9a3b-d1e2f3a4b5c6";

class Renderer {
 public:
  Renderer(const GenProject& p, const GeneratorOptions& o, Out& out)
      : p_(p), o_(o), out_(out), rng_(detail::mix(p.seed, 0xF111E4)) {}

  void render();

 private:
  int64_t take_ids(int64_t n) {
    const int64_t first = next_id_;
    next_id_ += n;
    return first;
  }
  int64_t ids_per_clip() const { return 5 + 8 * o_.filler; }

  void properties(int indent, int entries);
  void escaped_fields(int indent, uint64_t bytes);
  void project_node();
  void sequence(const GenSequence& s);
  void track_group(int64_t id, const char* tag, const std::vector<std::string>& uids,
                   int64_t frame_rate);
  void track(const std::string& uid, const GenTrack& t, bool audio, int64_t first_item_id);
  void clip(const GenClip& c, bool audio, int64_t id);
  void effects(int64_t first_id);
  void media(const GenMedia& m, bool audio);

  const GenProject& p_;
  const GeneratorOptions& o_;
  Out& out_;
  Random rng_;
  int64_t next_id_ = 2;
};

void Renderer::properties(int indent, int entries) {
  static const char* kKeys[] = {"MZ.EditLine",
                                "MZ.ZeroPoint",
                                "MZ.WorkOutPoint",
                                "Column.PropertyText.Label",
                                "MZ.Sequence.PreviewFrameSizeWidth",
                                "MZ.Sequence.AudioTimeDisplayFormat",
                                "MZ.BinItemInPoint",
                                "Column.Intrinsic.Comment",
                                "MZ.Sequence.VideoTimeDisplayFormat"};
  const std::string tabs(static_cast<size_t>(indent), '\t');
  out_ << tabs << "<Properties Version=\"1\">\n";
  for (int i = 0; i < entries; ++i) {
    const char* key = kKeys[rng_.next() % 9];
    out_ << tabs << '\t' << "<" << key << ">";
    if (i % 3 == 0) {
      out_ << "BE.Prefs.LabelColors." << static_cast<int64_t>(rng_.range(0, 15));
    } else {
      out_ << static_cast<int64_t>(rng_.range(0, 9999999)) * 10584000;
    }
    out_ << "</" << key << ">\n";
  }
  out_ << tabs << "</Properties>\n";
}

void Renderer::escaped_fields(int indent, uint64_t bytes) {
  static const char* kKeys[] = {"MZ.WorkspaceLayout", "MZ.ExportPreset", "MZ.EncoderPreset"};
  const std::string tabs(static_cast<size_t>(indent), '\t');
  out_ << tabs << "<Properties Version=\"1\">\n";
  for (int field = 0; bytes > 0; ++field) {
    const char* key = kKeys[field % 3];
    out_ << tabs << '\t' << "<" << key << ">&lt;?xml version=&quot;1.0&quot;?&gt;&#xA;";
    const uint64_t start = out_.total();
    const uint64_t limit = std::min<uint64_t>(bytes, uint64_t{1} << 20);
    for (int64_t n = 0; out_.total() - start < limit; ++n) {
      const int64_t value = static_cast<int64_t>(rng_.range(0, 99999));
      out_ << "&lt;Param Name=&quot;P" << n << "&quot; Value=&quot;" << value
           << "&quot; Kind=&apos;int&apos;/&gt;&#xA;";
    }
    const uint64_t written = out_.total() - start;
    out_ << "</" << key << ">\n";
    bytes -= std::min(bytes, written);
  }
  out_ << tabs << "</Properties>\n";
}

void Renderer::project_node() {
  out_ << "\t<Project ObjectRef=\"1\"/>\n"
       << "\t<Project ObjectID=\"1\" ClassID=\"62ad66dd-0dcd-42da-a660-6d8fbde94876\" "
          "Version=\"40\">\n"
       << "\t\t<Node Version=\"1\">\n";
  if (o_.filler > 0) properties(3, 6 * o_.filler);
  if (o_.escaped_field_bytes > 0) escaped_fields(3, o_.escaped_field_bytes);
  out_ << "\t\t\t<Name>";
  out_.esc(p_.name) << "</Name>\n\t\t</Node>\n";
  if (o_.filler > 0) {
    // The view state numbers its own objects from 2, as the first top-level objects are.
    out_ << "\t\t<ProjectViewStates Version=\"1\">\n\t\t\t<ViewStates Version=\"1\">\n";
    int64_t id = 2;
    for (int v = 0; v < 4 * o_.filler; ++v) {
      out_ << "\t\t\t\t<ProjectViewState ObjectID=\"" << id++ << "\" Version=\"2\">\n"
           << "\t\t\t\t\t<Columns Version=\"1\">\n";
      for (int c = 0; c < 5; ++c) {
        out_ << "\t\t\t\t\t\t<ColumnState ObjectID=\"" << id++ << "\" Index=\"" << c << "\"><Width>"
             << static_cast<int64_t>(rng_.range(40, 300))
             << "</Width><Visible>true</Visible></ColumnState>\n";
      }
      out_ << "\t\t\t\t\t</Columns>\n\t\t\t\t</ProjectViewState>\n";
    }
    out_ << "\t\t\t</ViewStates>\n\t\t</ProjectViewStates>\n";
  }
  out_ << "\t</Project>\n";
}

void Renderer::render() {
  out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
  project_node();
  for (const GenSequence& s : p_.sequences) sequence(s);
  for (size_t i = 0; i < p_.media.size(); ++i)
    media(p_.media[i], p_.media[i].path.find(".wav") != std::string::npos);
  out_ << "</PremiereData>\n";
  out_.flush();
}

void Renderer::sequence(const GenSequence& s) {
  const std::string item_uid = rng_.uuid();
  const std::string master_uid = rng_.uuid();
  const int64_t sources = take_ids(2);
  out_ << "\t<ClipProjectItem ObjectUID=\"" << item_uid
       << "\" ClassID=\"cb4e0ac9-6b6f-4d2c-9d35-2d9a4d5e3c1f\" Version=\"1\">\n"
       << "\t\t<ProjectItem Version=\"1\">\n\t\t\t<Node Version=\"1\">\n";
  if (o_.filler > 0) properties(4, 3 * o_.filler);
  out_ << "\t\t\t\t<Name>";
  out_.esc(s.name) << "</Name>\n\t\t\t</Node>\n\t\t</ProjectItem>\n"
                   << "\t\t<MasterClip ObjectURef=\"" << master_uid
                   << "\"/>\n\t</ClipProjectItem>\n"
                   << "\t<MasterClip ObjectUID=\"" << master_uid << "\" Version=\"11\">\n"
                   << "\t\t<Clips Version=\"1\">\n\t\t\t<Clip Index=\"0\" ObjectRef=\"" << sources
                   << "\"/>\n\t\t\t<Clip Index=\"1\" ObjectRef=\"" << sources + 1
                   << "\"/>\n\t\t</Clips>\n\t</MasterClip>\n";
  const char* kSourceTags[] = {"VideoSequenceSource", "AudioSequenceSource"};
  for (int k = 0; k < 2; ++k) {
    out_ << "\t<" << kSourceTags[k] << " ObjectID=\"" << sources + k << "\" Version=\"4\">\n"
         << "\t\t<SequenceSource Version=\"4\">\n\t\t\t<Sequence ObjectURef=\"" << s.uid
         << "\"/>\n\t\t</SequenceSource>\n\t</" << kSourceTags[k] << ">\n";
  }

  const int64_t groups = take_ids(3);
  out_ << "\t<Sequence ObjectUID=\"" << s.uid
       << "\" ClassID=\"6a15d903-8739-11d5-af2d-9b7855ad8974\" Version=\"11\">\n"
       << "\t\t<Node Version=\"1\">\n";
  if (o_.filler > 0) properties(3, 8 * o_.filler);
  out_ << "\t\t</Node>\n\t\t<TrackGroups Version=\"1\">\n";
  const char* kGuids[] = {kVideoGroupGuid, kAudioGroupGuid, kDataGroupGuid};
  const int group_count = o_.filler > 0 ? 3 : 2;
  for (int g = 0; g < group_count; ++g) {
    out_ << "\t\t\t<TrackGroup Version=\"1\" Index=\"" << g << "\">\n\t\t\t\t<First>" << kGuids[g]
         << "</First>\n\t\t\t\t<Second ObjectRef=\"" << groups + g << "\"/>\n\t\t\t</TrackGroup>\n";
  }
  out_ << "\t\t</TrackGroups>\n\t\t<Name>";
  out_.esc(s.name) << "</Name>\n\t</Sequence>\n";

  std::vector<std::string> video_uids, audio_uids;
  for (size_t t = 0; t < s.video_tracks.size(); ++t) video_uids.push_back(rng_.uuid());
  for (size_t t = 0; t < s.audio_tracks.size(); ++t) audio_uids.push_back(rng_.uuid());
  track_group(groups, "VideoTrackGroup", video_uids, s.ticks_per_frame);
  track_group(groups + 1, "AudioTrackGroup", audio_uids, 5292000);
  if (group_count == 3) track_group(groups + 2, "DataTrackGroup", {}, s.ticks_per_frame);
  for (size_t t = 0; t < s.video_tracks.size(); ++t) {
    const GenTrack& tr = s.video_tracks[t];
    track(video_uids[t], tr, false,
          take_ids(ids_per_clip() * static_cast<int64_t>(tr.clips.size())));
  }
  for (size_t t = 0; t < s.audio_tracks.size(); ++t) {
    const GenTrack& tr = s.audio_tracks[t];
    track(audio_uids[t], tr, true,
          take_ids(ids_per_clip() * static_cast<int64_t>(tr.clips.size())));
  }
}

void Renderer::track_group(int64_t id, const char* tag, const std::vector<std::string>& uids,
                           int64_t frame_rate) {
  out_ << "\t<" << tag << " ObjectID=\"" << id
       << "\" ClassID=\"9e9abbc3-5ec3-4b9e-a5f1-4b8d2c2a7e11\" Version=\"1\">\n"
       << "\t\t<TrackGroup Version=\"1\">\n\t\t\t<Tracks Version=\"1\">\n";
  for (size_t i = 0; i < uids.size(); ++i) {
    out_ << "\t\t\t\t<Track Index=\"" << static_cast<int64_t>(i) << "\" ObjectURef=\"" << uids[i]
         << "\"/>\n";
  }
  out_ << "\t\t\t</Tracks>\n\t\t\t<FrameRate>" << frame_rate << "</FrameRate>\n"
       << "\t\t\t<NextTrackID>" << static_cast<int64_t>(uids.size() + 1) << "</NextTrackID>\n"
       << "\t\t</TrackGroup>\n\t</" << tag << ">\n";
}

void Renderer::track(const std::string& uid, const GenTrack& t, bool audio, int64_t first_item_id) {
  const char* tag = audio ? "AudioClipTrack" : "VideoClipTrack";
  out_ << "\t<" << tag << " ObjectUID=\"" << uid
       << "\" ClassID=\"1b4a0e3e-7e2d-4c43-b9a4-8a4e27e5b0c2\" Version=\"2\">\n"
       << "\t\t<ClipTrack Version=\"1\">\n\t\t\t<Track Version=\"1\">\n\t\t\t\t<ID>"
       << static_cast<int64_t>(rng_.range(1, 64)) << "</ID>\n";
  if (o_.filler > 0) properties(4, 2 * o_.filler);
  out_ << "\t\t\t</Track>\n\t\t\t<ClipItems Version=\"3\">\n\t\t\t\t<TrackItems Version=\"1\">\n";
  for (size_t i = 0; i < t.clips.size(); ++i) {
    out_ << "\t\t\t\t\t<TrackItem Index=\"" << static_cast<int64_t>(i) << "\" ObjectRef=\""
         << first_item_id + static_cast<int64_t>(i) * ids_per_clip() << "\"/>\n";
  }
  out_ << "\t\t\t\t</TrackItems>\n\t\t\t</ClipItems>\n\t\t</ClipTrack>\n\t</" << tag << ">\n";
  for (size_t i = 0; i < t.clips.size(); ++i) {
    clip(t.clips[i], audio, first_item_id + static_cast<int64_t>(i) * ids_per_clip());
  }
}

void Renderer::clip(const GenClip& c, bool audio, int64_t id) {
  const char* kind = audio ? "Audio" : "Video";
  const int64_t chain = id + 1, sub_clip = id + 2, clip_data = id + 3, source = id + 4;
  const GenMedia& m = p_.media[static_cast<size_t>(c.media)];
  char speed[32];
  std::snprintf(speed, sizeof speed, "%.17g", c.speed);

  out_ << "\t<" << kind << "ClipTrackItem ObjectID=\"" << id
       << "\" ClassID=\"368b0406-29c6-4ba2-a5e8-ec6c6a8f7cab\" Version=\"8\">\n"
       << "\t\t<ClipTrackItem Version=\"8\">\n\t\t\t<ComponentOwner Version=\"1\">\n"
       << "\t\t\t\t<Components ObjectRef=\"" << chain << "\"/>\n\t\t\t</ComponentOwner>\n"
       << "\t\t\t<TrackItem Version=\"4\">\n\t\t\t\t<Start>" << c.timeline_in << "</Start>\n"
       << "\t\t\t\t<End>" << c.timeline_out << "</End>\n";
  if (!c.enabled && !o_.native_fields) out_ << "\t\t\t\t<Disabled>true</Disabled>\n";
  out_ << "\t\t\t</TrackItem>\n\t\t\t<SubClip ObjectRef=\"" << sub_clip << "\"/>\n";
  if (!c.enabled && o_.native_fields) out_ << "\t\t\t<IsMuted>true</IsMuted>\n";
  out_ << "\t\t</ClipTrackItem>\n\t</" << kind << "ClipTrackItem>\n";

  out_ << "\t<" << kind << "ComponentChain ObjectID=\"" << chain << "\" Version=\"3\">\n"
       << "\t\t<ComponentChain Version=\"3\">\n\t\t\t<Components Version=\"1\">\n";
  for (int e = 0; e < 2 * o_.filler; ++e) {
    out_ << "\t\t\t\t<Component Index=\"" << e << "\" ObjectRef=\"" << id + 5 + e * 4 << "\"/>\n";
  }
  out_ << "\t\t\t</Components>\n\t\t</ComponentChain>\n";
  if (!o_.native_fields) {
    out_ << "\t\t<TimeRemapping Version=\"1\">\n\t\t\t<SpeedRatio>" << std::string_view(speed)
         << "</SpeedRatio>\n\t\t\t<Reverse>false</Reverse>\n\t\t</TimeRemapping>\n";
  }
  out_ << "\t</" << kind << "ComponentChain>\n";
  effects(id + 5);

  out_ << "\t<SubClip ObjectID=\"" << sub_clip << "\" Version=\"5\">\n\t\t<Clip ObjectRef=\""
       << clip_data << "\"/>\n\t\t<Name>";
  out_.esc(c.name) << "</Name>\n\t</SubClip>\n";
  out_ << "\t<" << kind << "Clip ObjectID=\"" << clip_data << "\" Version=\"11\">\n"
       << "\t\t<Clip Version=\"18\">\n\t\t\t<Source ObjectRef=\"" << source << "\"/>\n"
       << "\t\t\t<ClipID>" << c.clip_id << "</ClipID>\n"
       << "\t\t\t<InPoint>" << c.source_in << "</InPoint>\n"
       << "\t\t\t<OutPoint>" << c.source_out << "</OutPoint>\n";
  if (o_.native_fields && c.speed != 1.0) {
    out_ << "\t\t\t<PlaybackSpeed>" << std::string_view(speed) << "</PlaybackSpeed>\n";
  }
  out_ << "\t\t</Clip>\n\t</" << kind << "Clip>\n";
  out_ << "\t<" << kind << "MediaSource ObjectID=\"" << source << "\" Version=\"2\">\n"
       << "\t\t<MediaSource Version=\"2\">\n\t\t\t<Media ObjectURef=\"" << m.uid
       << "\"/>\n\t\t</MediaSource>\n\t\t<OriginalDuration>" << c.source_out + 254016000000
       << "</OriginalDuration>\n\t</" << kind << "MediaSource>\n";
}

void Renderer::effects(int64_t first_id) {
  static const char* kEffects[][2] = {{"Motion", "AE.ADBE Motion"},
                                      {"Opacity", "AE.ADBE Opacity"},
                                      {"Lumetri Color", "AE.ADBE Lumetri"},
                                      {"Gaussian Blur", "AE.ADBE Gaussian Blur 2"}};
  static const char* kParams[] = {"Position",     "Scale",   "Rotation",
                                  "Anchor Point", "Opacity", "Blend Mode"};
  for (int e = 0; e < 2 * o_.filler; ++e) {
    const int64_t component = first_id + e * 4;
    const auto* effect = kEffects[rng_.next() % 4];
    out_ << "\t<VideoFilterComponent ObjectID=\"" << component
         << "\" ClassID=\"d10da199-beea-4dd2-b941-ed3a78e9b2ba\" Version=\"9\">\n"
         << "\t\t<Component Version=\"7\">\n\t\t\t<Params Version=\"1\">\n";
    for (int k = 0; k < 3; ++k) {
      out_ << "\t\t\t\t<Param Index=\"" << k << "\" ObjectRef=\"" << component + 1 + k << "\"/>\n";
    }
    out_ << "\t\t\t</Params>\n\t\t\t<DisplayName>" << effect[0] << "</DisplayName>\n"
         << "\t\t\t<MatchName>" << effect[1] << "</MatchName>\n\t\t</Component>\n"
         << "\t</VideoFilterComponent>\n";
    for (int k = 0; k < 3; ++k) {
      out_ << "\t<VideoComponentParam ObjectID=\"" << component + 1 + k
           << "\" ClassID=\"fe47129e-6c94-4fc0-95d5-c056ac7a6e8f\" Version=\"10\">\n"
           << "\t\t<ComponentParam Version=\"1\">\n\t\t\t<Name>" << kParams[rng_.next() % 6]
           << "</Name>\n"
           << "\t\t\t<ParameterControlType>" << static_cast<int64_t>(rng_.range(1, 12))
           << "</ParameterControlType>\n\t\t\t<CurrentValue>"
           << static_cast<int64_t>(rng_.range(0, 100)) << "."
           << static_cast<int64_t>(rng_.range(0, 999999)) << ":0.5</CurrentValue>\n"
           << "\t\t\t<IsTimeVarying>false</IsTimeVarying>\n\t\t</ComponentParam>\n"
           << "\t</VideoComponentParam>\n";
    }
  }
}

void Renderer::media(const GenMedia& m, bool audio) {
  out_ << "\t<Media ObjectUID=\"" << m.uid
       << "\" ClassID=\"7a5c103e-f3ac-4391-b6b4-bf5d90a3f7a5\" Version=\"30\">\n";
  if (!m.path.empty()) {
    out_ << "\t\t<ActualMediaFilePath>";
    out_.esc(m.path) << "</ActualMediaFilePath>\n\t\t<FilePath>";
    out_.esc(m.path) << "</FilePath>\n";
  }
  out_ << "\t\t<Title>";
  out_.esc(m.title) << "</Title>\n\t\t<ImplementationID>"
                    << (audio ? "1fa18bfa-255c-44b1-ad73-56bcd99fceaf"
                              : "bef1a2d3-1fc8-4afb-9a33-a14c9c0a9e2d")
                    << "</ImplementationID>\n";
  if (o_.filler > 0) properties(2, 4 * o_.filler);
  out_ << "\t</Media>\n";
}

}  // namespace

std::string render_project_xml(const GenProject& project, const GeneratorOptions& options) {
  std::string text;
  StringSink sink(text);
  Out out(sink);
  Renderer(project, options, out).render();
  return text;
}

WriteStats write_project(const GenProject& project, const GeneratorOptions& options,
                         const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".gen-tmp";
  WriteStats stats;
  try {
    FileSink sink(temp, options.gzip);
    Out out(sink);
    Renderer(project, options, out).render();
    stats.xml_bytes = out.total();
    sink.close();
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
  stats.file_bytes = std::filesystem::file_size(path);
  return stats;
}

}  // namespace reelvane::gen
