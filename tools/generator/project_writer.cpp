// Renders a GenProject as the nested layout, streaming: the text goes out in 1 MiB pieces to a
// plain file, a gzip file or a string.
//
// Document order: the root PremiereData holds <Project ObjectRef="1"/>, then the project node
// (with a view state whose small ObjectIDs repeat the ids of the first top-level objects),
// then per sequence its bin item, master clip, sequence sources (each holding a Sequence
// element that only refers to the sequence), the sequence, its track groups, tracks and, per
// clip, track item, component chain, effect components and parameters, sub clip, clip data and
// media source; the media objects come last.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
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

// Keys of a sequence's track groups. sequence writes them in the order video, audio, data, beside
// the object ids groups, groups + 1 and groups + 2.
constexpr const char* kVideoGroupGuid = "228cda18-3625-4d2d-951e-348879e4ed93";
constexpr const char* kAudioGroupGuid = "7a5c103e-f3ac-4391-b6b4-bf5d90a3f7a5";
constexpr const char* kDataGroupGuid = "5b7a1d3e-0c4b-4e5c-9a3b-d1e2f3a4b5c6";

// Writes the document in one pass. References often precede the objects they name, so ids are
// reserved in blocks first and the writing methods then fill exactly the ids they were given. Id
// counter, random stream and written hashes run on through the whole document, so an object serves
// one render call.
class Renderer {
 public:
  // The filler stream depends on the project's seed alone, so an edited copy of a project starts
  // from the same stream. The project, options and output are held by reference and must outlive
  // the renderer.
  Renderer(const GenProject& p, const GeneratorOptions& o, Out& out)
      : p_(p), o_(o), out_(out), rng_(detail::mix(p.seed, 0xF111E4)) {}

  void render();

 private:
  // Reserves n consecutive ids and returns the first: from a fresh counter, take_ids(2) returns 2
  // and the next call returns 4. For n of 0, as with an empty track, it reserves nothing.
  int64_t take_ids(int64_t n) {
    const int64_t first = next_id_;
    next_id_ += n;
    return first;
  }
  // Five ids for track item, chain, sub clip, clip data and source, then eight per filler step
  // (two effects of one component and three parameters), then two for a graphic's text. With
  // filler 1 that is 13, or 15 for a graphic. Must match what clip, effects and text_component
  // write, or the ids of neighbouring clips collide.
  int64_t ids_per_clip(const GenClip& c) const {
    return 5 + 8 * o_.filler + (c.graphic_text.empty() ? 0 : 2);
  }

  void properties(int indent, int entries, std::string_view fixed = {});
  void escaped_fields(int indent, uint64_t bytes);
  void project_node();
  void sequence(const GenSequence& s);
  void track_group(int64_t id, const char* tag, const std::vector<std::string>& uids,
                   int64_t frame_rate, const GenSequence* video);
  void track(const std::string& uid, const GenTrack& t, bool audio, int64_t first_item_id);
  void clip(const GenClip& c, bool audio, int64_t id);
  void effects(int64_t first_id);
  void text_component(const GenClip& c, int64_t id);
  void media(size_t index, bool audio);
  void markers(int64_t first_id, const std::vector<GenMarker>& list);
  // <StartKeyframeValue>/<ImporterPrefs> with a BinaryHash: only the first use carries the data.
  void blob(const char* tag, const std::string& bytes, int indent);

  const GenProject& p_;
  const GeneratorOptions& o_;
  Out& out_;
  Random rng_;
  // Id 1 belongs to the project node, which is written with a fixed id.
  int64_t next_id_ = 2;
  // Per media with markers, the ObjectID of its master clip's clip, then of its Markers object
  // and its Marker objects; -1 for media without markers.
  std::vector<int64_t> media_marker_ids_;
  // Hashes of the blobs whose data is already in the document; blob writes later uses with the
  // hash alone.
  std::set<std::string> hashes_written_;
};

// Both the definition in media and the references in clip go through this, so the two texts cannot
// drift apart.
std::string master_clip_uid(const GenMedia& m) { return m.uid + "-master"; }

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts through unsigned char keep bytes from 0x80 up from being sign-extended into the
    // neighbouring bits.
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out += kDigits[v >> (6 * k) & 63];
  }
  // One or two bytes are left over. The missing ones count as zero and '=' pads the group to four
  // characters: the single byte \"A\" becomes QQ==.
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Appends the lowest width bytes of v, least significant first: 0x1234 with width 2 gives 34 12.
// Higher bytes are dropped.
void put_le(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string utf16le(std::string_view ascii_or_utf8) {
  // Enough for the generator's texts: ASCII and two-byte UTF-8 sequences.
  std::string out;
  for (size_t i = 0; i < ascii_or_utf8.size(); ++i) {
    uint32_t c = static_cast<unsigned char>(ascii_or_utf8[i]);
    // Joins a two-byte sequence into one code unit: C3 A9 gives 3 << 6 | 0x29 = 0xE9, stored as E9
    // 00. The index moves on inside the expression so that the second byte is not read again.
    if ((c & 0xE0) == 0xC0 && i + 1 < ascii_or_utf8.size()) {
      c = (c & 0x1F) << 6 | (static_cast<unsigned char>(ascii_or_utf8[++i]) & 0x3F);
    }
    put_le(out, c, 2);
  }
  return out;
}

// Returns the text with its surrounding quotes. Only quotes, backslashes and newlines are escaped,
// so the text must hold no other control characters.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\r";  // the editor separates lines by CR
    } else {
      out += c;
    }
  }
  return out + '"';
}

// A graphic's Source Text blob: form A (u64 length, UTF-16LE JSON) or form B (u64 length,
// 44 33 22 11, a table of length-prefixed NUL-terminated strings: font name, then the text).
std::string text_blob(const std::string& text, bool json_form) {
  std::string body;
  if (json_form) {
    body = utf16le(R"({"mTextParam":{"mStyleSheet":{"mFontName":"Helvetica","mText":)" +
                   json_string(text) + "}}}");
    std::string out;
    // The length counts the bytes of the UTF-16 text, two per character for ASCII, not the
    // characters.
    put_le(out, body.size(), 8);
    return out + body;
  }
  body = "\x44\x33\x22\x11";
  put_le(body, 3, 4);  // a table header: counts and offsets the reader passes over
  put_le(body, 0, 4);
  for (const std::string& s : {std::string("Helvetica-Bold"), text}) {
    // The stored length leaves out the terminator that follows the string.
    put_le(body, s.size(), 4);
    body += s;
    body += '\0';
    put_le(body, 1, 4);
  }
  std::string out;
  // The length leaves out the four signature bytes. For \"REEL 1\", a newline and \"VFX TURNOVER\"
  // (19 bytes), the body is 4 + 8 + 23 + 28 = 63 bytes and the length 59.
  put_le(out, body.size() - 4, 8);
  return out + body;
}

// A legacy title's ImporterPrefs: u64 1, u64 N, "CompressedTitle\0", zlib of N bytes of
// UTF-16LE XML holding the text in <TRString>.
std::string title_blob(const std::string& text) {
  // '<' and '&' would break the inner XML; the other characters can stand as they are in element
  // text.
  std::string escaped;
  for (const char c : text) {
    if (c == '<') {
      escaped += "&lt;";
    } else if (c == '&') {
      escaped += "&amp;";
    } else {
      escaped += c;
    }
  }
  const std::string xml =
      utf16le("<?xml version=\"1.0\"?><Title><TRString>" + escaped + "</TRString></Title>");
  // size goes into compress as the room available and comes back as the bytes used, so packed is
  // allocated for the worst case and cut down afterwards.
  uLongf size = compressBound(static_cast<uLong>(xml.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(xml.data()), static_cast<uLong>(xml.size()));
  packed.resize(size);
  std::string out;
  put_le(out, 1, 8);
  // The size before compression, in bytes of UTF-16, as the layout above asks.
  put_le(out, xml.size(), 8);
  // The explicit count of 16 keeps the terminating NUL, which a string built from the plain
  // literal would lose.
  out += std::string("CompressedTitle\0", 16);
  return out + packed;
}

// Equal bytes always give the same text, which lets blob recognise a repeat. The tail holds the
// low 16 bits of the length.
std::string blob_hash(std::string_view bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%04x", static_cast<unsigned long long>(h),
                static_cast<unsigned>(bytes.size() & 0xFFFF));
  return text;
}

// Writes one Properties block: fixed first, exactly as passed, so it must already be escaped,
// indented and end in a newline, then the random entries. Each entry takes two draws, one for the
// key and one for the value, and keys may repeat within a block.
void Renderer::properties(int indent, int entries, std::string_view fixed) {
  static const char* kKeys[] = {"MZ.EditLine",
                                "MZ.OutPoint",
                                "MZ.WorkOutPoint",
                                "Column.PropertyText.Label",
                                "MZ.Sequence.PreviewFrameSizeWidth",
                                "MZ.Sequence.AudioTimeDisplayFormat",
                                "MZ.BinItemInPoint",
                                "Column.Intrinsic.Comment",
                                "MZ.Sequence.PreviewRenderingClassID"};
  const std::string tabs(static_cast<size_t>(indent), '\t');
  out_ << tabs << "<Properties Version=\"1\">\n" << fixed;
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

// Splits the requested amount into fields of about 1 MiB, cycling through three keys. Only the
// Param text counts towards the amount; the tags and the escaped XML declaration come on top.
void Renderer::escaped_fields(int indent, uint64_t bytes) {
  static const char* kKeys[] = {"MZ.WorkspaceLayout", "MZ.ExportPreset", "MZ.EncoderPreset"};
  const std::string tabs(static_cast<size_t>(indent), '\t');
  out_ << tabs << "<Properties Version=\"1\">\n";
  for (int field = 0; bytes > 0; ++field) {
    const char* key = kKeys[field % 3];
    out_ << tabs << '\t' << "<" << key << ">&lt;?xml version=&quot;1.0&quot;?&gt;&#xA;";
    const uint64_t start = out_.total();
    const uint64_t limit = std::min<uint64_t>(bytes, uint64_t{1} << 20);
    // Whole Params are written until the limit is reached, so a field may run over it by part of
    // one Param.
    for (int64_t n = 0; out_.total() - start < limit; ++n) {
      const int64_t value = static_cast<int64_t>(rng_.range(0, 99999));
      out_ << "&lt;Param Name=&quot;P" << n << "&quot; Value=&quot;" << value
           << "&quot; Kind=&apos;int&apos;/&gt;&#xA;";
    }
    const uint64_t written = out_.total() - start;
    out_ << "</" << key << ">\n";
    // The last field can write more than was asked for, and a plain subtraction would wrap around.
    // For 100 bytes and five-digit values, two Params of 84 bytes are written, and 100 - 168 would
    // become a huge unsigned count.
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
    // A local counter instead of take_ids, so these ids overlap the top-level ones on purpose.
    // Each view uses one id for itself and five for its columns: filler 1 gives 4 views and the
    // ids 2 to 25.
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
  // Reserved before any sequence is written, because clips refer to these Markers objects while
  // the media come last. A first media with three markers gets ids 2 to 6: 2 for the master clip's
  // clip, 3 for the Markers object, 4 to 6 for the markers. The entries stay parallel to p_.media.
  for (const GenMedia& m : p_.media) {
    media_marker_ids_.push_back(
        m.markers.empty() ? -1 : take_ids(2 + static_cast<int64_t>(m.markers.size())));
  }
  for (const GenSequence& s : p_.sequences) sequence(s);
  for (size_t i = 0; i < p_.media.size(); ++i)
    media(i, p_.media[i].path.find(".wav") != std::string::npos);
  out_ << "</PremiereData>\n";
  // Hands on the text still held back; without it the end of the document could be missing from
  // the sink.
  out_.flush();
}

// Writes the bin item, master clip and sources, then the sequence, its groups and its tracks. Each
// step refers to ids or uids settled before it, so the order of the draws and of the take_ids
// calls is part of the output.
void Renderer::sequence(const GenSequence& s) {
  const std::string item_uid = rng_.uuid();
  const std::string master_uid = rng_.uuid();
  // Two ids in a row: the first for the video source, the second for the audio source, both
  // referenced by the master clip just below.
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

  // Three ids are reserved even when only two groups are written; without filler the third stays
  // unused.
  const int64_t groups = take_ids(3);
  const int64_t marker_ids =
      s.markers.empty() ? -1 : take_ids(1 + static_cast<int64_t>(s.markers.size()));
  out_ << "\t<Sequence ObjectUID=\"" << s.uid
       << "\" ClassID=\"6a15d903-8739-11d5-af2d-9b7855ad8974\" Version=\"11\">\n"
       << "\t\t<Node Version=\"1\">\n";
  std::string fixed;
  if (s.display_format != 0) {
    fixed = "\t\t\t\t<MZ.Sequence.VideoTimeDisplayFormat>" + std::to_string(s.display_format) +
            "</MZ.Sequence.VideoTimeDisplayFormat>\n\t\t\t\t<MZ.ZeroPoint>" +
            std::to_string(s.zero_point) + "</MZ.ZeroPoint>\n";
  }
  // Display format and zero point must appear even without filler, so the block is also written
  // when only fixed has content.
  if (o_.filler > 0 || !fixed.empty()) properties(3, 8 * o_.filler, fixed);
  out_ << "\t\t</Node>\n";
  if (marker_ids >= 0) {
    out_ << "\t\t<MarkerOwner Version=\"1\"><Markers ObjectRef=\"" << marker_ids
         << "\"/></MarkerOwner>\n";
  }
  out_ << "\t\t<TrackGroups Version=\"1\">\n";
  const char* kGuids[] = {kVideoGroupGuid, kAudioGroupGuid, kDataGroupGuid};
  const int group_count = o_.filler > 0 ? 3 : 2;
  for (int g = 0; g < group_count; ++g) {
    out_ << "\t\t\t<TrackGroup Version=\"1\" Index=\"" << g << "\">\n\t\t\t\t<First>" << kGuids[g]
         << "</First>\n\t\t\t\t<Second ObjectRef=\"" << groups + g << "\"/>\n\t\t\t</TrackGroup>\n";
  }
  out_ << "\t\t</TrackGroups>\n\t\t<Name>";
  out_.esc(s.name) << "</Name>\n\t</Sequence>\n";
  if (marker_ids >= 0) markers(marker_ids, s.markers);

  // The uids are drawn ahead of the groups, because a group lists its tracks before the tracks
  // themselves are written.
  std::vector<std::string> video_uids, audio_uids;
  for (size_t t = 0; t < s.video_tracks.size(); ++t) video_uids.push_back(rng_.uuid());
  for (size_t t = 0; t < s.audio_tracks.size(); ++t) audio_uids.push_back(rng_.uuid());
  track_group(groups, "VideoTrackGroup", video_uids, s.ticks_per_frame, &s);
  track_group(groups + 1, "AudioTrackGroup", audio_uids, 5292000, nullptr);
  // The data group has no tracks; its list comes out empty.
  if (group_count == 3) track_group(groups + 2, "DataTrackGroup", {}, s.ticks_per_frame, nullptr);
  // Adds up the ids a whole track needs. track walks the block with the same ids_per_clip, so
  // reservation and use agree even when graphics make some clips larger.
  auto ids_of = [this](const GenTrack& tr) {
    int64_t n = 0;
    for (const GenClip& c : tr.clips) n += ids_per_clip(c);
    return n;
  };
  for (size_t t = 0; t < s.video_tracks.size(); ++t) {
    const GenTrack& tr = s.video_tracks[t];
    track(video_uids[t], tr, false, take_ids(ids_of(tr)));
  }
  for (size_t t = 0; t < s.audio_tracks.size(); ++t) {
    const GenTrack& tr = s.audio_tracks[t];
    track(audio_uids[t], tr, true, take_ids(ids_of(tr)));
  }
}

// Takes first_id for the list object and the ids after it for the markers in their order in list,
// so the caller must have reserved 1 + list.size() ids.
void Renderer::markers(int64_t first_id, const std::vector<GenMarker>& list) {
  out_ << "\t<Markers ObjectID=\"" << first_id << "\" Version=\"3\">\n";
  if (!list.empty()) {
    out_ << "\t\t<Markers Version=\"1\">\n";
    // The editor lists markers by their key, not by time.
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions and not the markers, since a marker's ObjectID follows from its place in
    // list. With first_id 10 and the keys b, a, entry 0 refers to 12 and entry 1 to 11.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return list[a].id < list[b].id; });
    for (size_t k = 0; k < order.size(); ++k) {
      out_ << "\t\t\t<Marker Version=\"1\" Index=\"" << static_cast<int64_t>(k) << "\"><First>";
      out_.esc(list[order[k]].id) << "</First><Second ObjectRef=\""
                                  << first_id + 1 + static_cast<int64_t>(order[k])
                                  << "\"/></Marker>\n";
    }
    out_ << "\t\t</Markers>\n";
  }
  out_ << "\t\t<ByGUID>byGUID</ByGUID>\n\t</Markers>\n";
  for (size_t i = 0; i < list.size(); ++i) {
    const GenMarker& m = list[i];
    // Each optional member brings its own trailing comma, and the start time and type always close
    // the object, so every combination gives valid JSON.
    std::string json = "{\"DVAMarker\":{";
    if (!m.comment.empty()) json += "\"mComment\":" + json_string(m.comment) + ",";
    if (m.duration != 0) {
      json += "\"mDuration\":{\"ticks\":" + std::to_string(m.duration) + "},";
    }
    json += "\"mMarkerID\":" + json_string(m.id) + ",";
    if (!m.name.empty()) json += "\"mName\":" + json_string(m.name) + ",";
    json += "\"mStartTime\":{\"ticks\":" + std::to_string(m.start) + "},\"mType\":\"Comment\"}}";
    out_ << "\t<Marker ObjectID=\"" << first_id + 1 + static_cast<int64_t>(i)
         << "\" Version=\"3\">\n\t\t<DVAMarker>";
    out_.esc(json) << "</DVAMarker>\n\t</Marker>\n";
  }
}

void Renderer::blob(const char* tag, const std::string& bytes, int indent) {
  const std::string hash = blob_hash(bytes);
  const std::string tabs(static_cast<size_t>(indent), '\t');
  out_ << tabs << "<" << tag << " Encoding=\"base64\" BinaryHash=\"" << hash << "\">";
  // insert reports true only the first time a hash is seen. Later elements stay empty and a reader
  // has to find the data by BinaryHash, so the order of writing decides which element carries it.
  if (hashes_written_.insert(hash).second) out_ << base64(bytes);
  out_ << "</" << tag << ">\n";
}

// uids may be empty. video is passed only for the video group, which alone carries the frame size
// and pixel aspect.
void Renderer::track_group(int64_t id, const char* tag, const std::vector<std::string>& uids,
                           int64_t frame_rate, const GenSequence* video) {
  out_ << "\t<" << tag << " ObjectID=\"" << id
       << "\" ClassID=\"9e9abbc3-5ec3-4b9e-a5f1-4b8d2c2a7e11\" Version=\"1\">\n"
       << "\t\t<TrackGroup Version=\"1\">\n\t\t\t<Tracks Version=\"1\">\n";
  for (size_t i = 0; i < uids.size(); ++i) {
    out_ << "\t\t\t\t<Track Index=\"" << static_cast<int64_t>(i) << "\" ObjectURef=\"" << uids[i]
         << "\"/>\n";
  }
  out_ << "\t\t\t</Tracks>\n\t\t\t<FrameRate>" << frame_rate << "</FrameRate>\n"
       << "\t\t\t<NextTrackID>" << static_cast<int64_t>(uids.size() + 1) << "</NextTrackID>\n"
       << "\t\t</TrackGroup>\n";
  if (video != nullptr) {
    out_ << "\t\t<FrameRect>0,0," << video->width << "," << video->height << "</FrameRect>\n"
         << "\t\t<PixelAspectRatio>" << std::string_view(video->pixel_aspect)
         << "</PixelAspectRatio>\n";
  }
  out_ << "\t</" << tag << ">\n";
}

// Goes over the clips twice, first to list the references and then to write the objects. Both
// passes start at first_item_id and step by ids_per_clip: with filler 1 and no graphics the items
// have the ids n, n + 13, n + 26.
void Renderer::track(const std::string& uid, const GenTrack& t, bool audio, int64_t first_item_id) {
  const char* tag = audio ? "AudioClipTrack" : "VideoClipTrack";
  out_ << "\t<" << tag << " ObjectUID=\"" << uid
       << "\" ClassID=\"1b4a0e3e-7e2d-4c43-b9a4-8a4e27e5b0c2\" Version=\"2\">\n"
       << "\t\t<ClipTrack Version=\"1\">\n\t\t\t<Track Version=\"1\">\n\t\t\t\t<ID>"
       << static_cast<int64_t>(rng_.range(1, 64)) << "</ID>\n";
  // With real_shapes both flags appear on every track, even when false; otherwise only a hidden or
  // locked track writes them.
  if (o_.real_shapes || t.hidden || t.locked) {
    out_ << "\t\t\t\t<IsLocked>" << (t.locked ? "true" : "false") << "</IsLocked>\n"
         << "\t\t\t\t<IsMuted>" << (t.hidden ? "true" : "false") << "</IsMuted>\n";
  }
  if (o_.filler > 0) properties(4, 2 * o_.filler);
  out_ << "\t\t\t</Track>\n\t\t\t<ClipItems Version=\"3\">\n\t\t\t\t<TrackItems Version=\"1\">\n";
  int64_t id = first_item_id;
  for (size_t i = 0; i < t.clips.size(); ++i) {
    out_ << "\t\t\t\t\t<TrackItem Index=\"" << static_cast<int64_t>(i) << "\" ObjectRef=\"" << id
         << "\"/>\n";
    id += ids_per_clip(t.clips[i]);
  }
  out_ << "\t\t\t\t</TrackItems>\n\t\t\t</ClipItems>\n\t\t</ClipTrack>\n\t</" << tag << ">\n";
  id = first_item_id;
  for (size_t i = 0; i < t.clips.size(); ++i) {
    clip(t.clips[i], audio, id);
    id += ids_per_clip(t.clips[i]);
  }
}

// Writes all the objects of one clip. The first five ids are fixed offsets from id; the effects
// start at id + 5 and a graphic's text follows them.
void Renderer::clip(const GenClip& c, bool audio, int64_t id) {
  const char* kind = audio ? "Audio" : "Video";
  const int64_t chain = id + 1, sub_clip = id + 2, clip_data = id + 3, source = id + 4;
  // Looked up even for a nested sequence, so c.media must be a valid index there too.
  const GenMedia& m = p_.media[static_cast<size_t>(c.media)];
  char speed[32];
  // 17 significant digits let any double be read back exactly, and simple values stay short: 0.5
  // prints as 0.5.
  std::snprintf(speed, sizeof speed, "%.17g", c.speed);

  out_ << "\t<" << kind << "ClipTrackItem ObjectID=\"" << id
       << "\" ClassID=\"368b0406-29c6-4ba2-a5e8-ec6c6a8f7cab\" Version=\"8\">\n"
       << "\t\t<ClipTrackItem Version=\"8\">\n\t\t\t<ComponentOwner Version=\"1\">\n"
       << "\t\t\t\t<Components ObjectRef=\"" << chain << "\"/>\n\t\t\t</ComponentOwner>\n"
       << "\t\t\t<TrackItem Version=\"4\">\n\t\t\t\t<Start>" << c.timeline_in << "</Start>\n"
       << "\t\t\t\t<End>" << c.timeline_out << "</End>\n";
  // The switched-off state goes to one of two places depending on native_fields: Disabled inside
  // the TrackItem here, or IsMuted after it below. An enabled clip writes neither.
  if (!c.enabled && !o_.native_fields) out_ << "\t\t\t\t<Disabled>true</Disabled>\n";
  out_ << "\t\t\t</TrackItem>\n\t\t\t<SubClip ObjectRef=\"" << sub_clip << "\"/>\n";
  if (!c.enabled && o_.native_fields) out_ << "\t\t\t<IsMuted>true</IsMuted>\n";
  out_ << "\t\t</ClipTrackItem>\n\t</" << kind << "ClipTrackItem>\n";

  out_ << "\t<" << kind << "ComponentChain ObjectID=\"" << chain << "\" Version=\"3\">\n"
       << "\t\t<ComponentChain Version=\"3\">\n\t\t\t<Components Version=\"1\">\n";
  for (int e = 0; e < 2 * o_.filler; ++e) {
    // Each effect takes four ids, its component and three parameters, so filler 1 lists id + 5 and
    // id + 9. effects must step the same way.
    out_ << "\t\t\t\t<Component Index=\"" << e << "\" ObjectRef=\"" << id + 5 + e * 4 << "\"/>\n";
  }
  // Comes straight after the effects: with filler 1 the text component is id + 13 and its
  // parameter id + 14.
  const int64_t text_id = id + 5 + 8 * o_.filler;
  if (!c.graphic_text.empty()) {
    out_ << "\t\t\t\t<Component Index=\"" << 2 * o_.filler << "\" ObjectRef=\"" << text_id
         << "\"/>\n";
  }
  out_ << "\t\t\t</Components>\n\t\t</ComponentChain>\n";
  // This form writes the speed even at 1.0; the native one further down writes PlaybackSpeed only
  // when it differs from 1.0.
  if (!o_.native_fields) {
    out_ << "\t\t<TimeRemapping Version=\"1\">\n\t\t\t<SpeedRatio>" << std::string_view(speed)
         << "</SpeedRatio>\n\t\t\t<Reverse>false</Reverse>\n\t\t</TimeRemapping>\n";
  }
  out_ << "\t</" << kind << "ComponentChain>\n";
  effects(id + 5);
  if (!c.graphic_text.empty()) text_component(c, text_id);

  const int64_t marker_ids = media_marker_ids_[static_cast<size_t>(c.media)];
  out_ << "\t<SubClip ObjectID=\"" << sub_clip << "\" Version=\"5\">\n\t\t<Clip ObjectRef=\""
       << clip_data << "\"/>\n";
  // The same condition on the media under which media writes a MasterClip; without it the
  // reference would point at nothing. A nested sequence does not use the media, so it gets no
  // reference.
  if (c.nested < 0 && (marker_ids >= 0 || m.adjustment_layer)) {
    out_ << "\t\t<MasterClip ObjectURef=\"" << master_clip_uid(m) << "\"/>\n";
  }
  out_ << "\t\t<Name>";
  out_.esc(c.name) << "</Name>\n\t</SubClip>\n";
  out_ << "\t<" << kind << "Clip ObjectID=\"" << clip_data << "\" Version=\"11\">\n"
       << "\t\t<Clip Version=\"18\">\n";
  // marker_ids itself is the master clip's own clip; the Markers object shared by all clips of the
  // media comes right after it.
  if (c.nested < 0 && marker_ids >= 0) {
    out_ << "\t\t\t<MarkerOwner Version=\"1\"><Markers ObjectRef=\"" << marker_ids + 1
         << "\"/></MarkerOwner>\n";
  }
  out_ << "\t\t\t<Source ObjectRef=\"" << source << "\"/>\n"
       << "\t\t\t<ClipID>" << c.clip_id << "</ClipID>\n"
       << "\t\t\t<InPoint>" << c.source_in << "</InPoint>\n"
       << "\t\t\t<OutPoint>" << c.source_out << "</OutPoint>\n";
  if (o_.native_fields && c.speed != 1.0) {
    out_ << "\t\t\t<PlaybackSpeed>" << std::string_view(speed) << "</PlaybackSpeed>\n";
  }
  out_ << "\t\t</Clip>\n";
  if (m.adjustment_layer && c.nested < 0) out_ << "\t\t<AdjustmentLayer>true</AdjustmentLayer>\n";
  out_ << "\t</" << kind << "Clip>\n";
  // A nested sequence fills the same source id with a SequenceSource and returns before the media
  // source, so the id is defined once. An index past the last sequence throws std::out_of_range.
  if (c.nested >= 0) {
    const GenSequence& inner = p_.sequences.at(static_cast<size_t>(c.nested));
    out_ << "\t<" << kind << "SequenceSource ObjectID=\"" << source << "\" Version=\"3\">\n"
         << "\t\t<SequenceSource Version=\"4\">\n\t\t\t<Content Version=\"10\"/>\n"
         << "\t\t\t<Sequence ObjectURef=\"" << inner.uid << "\"/>\n\t\t</SequenceSource>\n\t</"
         << kind << "SequenceSource>\n";
    return;
  }
  // The duration is the clip's out point plus 254016000000 ticks, one second, so the used range
  // ends inside it.
  out_ << "\t<" << kind << "MediaSource ObjectID=\"" << source << "\" Version=\"2\">\n"
       << "\t\t<MediaSource Version=\"2\">\n\t\t\t<Media ObjectURef=\"" << m.uid
       << "\"/>\n\t\t</MediaSource>\n\t\t<OriginalDuration>" << c.source_out + 254016000000
       << "</OriginalDuration>\n\t</" << kind << "MediaSource>\n";
}

// Fills the ids that clip listed from id + 5 on: with filler 1, components at first_id and
// first_id + 4, each followed by its three parameters. Writes nothing when filler is 0.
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

// Uses id for the component and id + 1 for its parameter, the two ids that ids_per_clip adds for a
// graphic.
void Renderer::text_component(const GenClip& c, int64_t id) {
  out_ << "\t<VideoFilterComponent ObjectID=\"" << id << "\" Version=\"7\">\n"
       << "\t\t<Component Version=\"5\"><Params Version=\"1\"><Param Index=\"0\" ObjectRef=\""
       << id + 1 << "\"/></Params>\n\t\t\t<DisplayName>Text</DisplayName>\n\t\t</Component>\n"
       << "\t\t<MatchName>AE.ADBE Text</MatchName>\n\t</VideoFilterComponent>\n"
       << "\t<ArbVideoComponentParam ObjectID=\"" << id + 1 << "\" Version=\"2\">\n"
       << "\t\t<Name>Source Text</Name>\n";
  // Two graphics with the same text in the same form give the same bytes, so only the first
  // carries the data.
  blob("StartKeyframeValue", text_blob(c.graphic_text, c.text_blob_json), 2);
  out_ << "\t</ArbVideoComponentParam>\n";
}

// Writes a media and, when it has markers or is an adjustment layer, the master clip that clip
// refers to. The uid links the media to its clips, so it can come after them.
void Renderer::media(size_t index, bool audio) {
  const GenMedia& m = p_.media[index];
  const int64_t marker_ids = media_marker_ids_[index];
  if (marker_ids >= 0 || m.adjustment_layer) {
    // The master clip's own clip points at the same Markers object as the clips in sequences.
    out_ << "\t<MasterClip ObjectUID=\"" << master_clip_uid(m) << "\" Version=\"9\">\n"
         << "\t\t<Clips Version=\"1\">";
    // An adjustment layer without markers has no reserved ids, so its list of clips stays empty.
    if (marker_ids >= 0) out_ << "<Clip Index=\"0\" ObjectRef=\"" << marker_ids << "\"/>";
    out_ << "</Clips>\n";
    if (m.adjustment_layer) out_ << "\t\t<IsAdjustmentLayer>true</IsAdjustmentLayer>\n";
    out_ << "\t</MasterClip>\n";
  }
  if (marker_ids >= 0) {
    out_ << "\t<VideoClip ObjectID=\"" << marker_ids << "\" Version=\"11\">\n"
         << "\t\t<Clip Version=\"18\">\n\t\t\t<MarkerOwner Version=\"1\"><Markers ObjectRef=\""
         << marker_ids + 1 << "\"/></MarkerOwner>\n\t\t\t<InPoint>0</InPoint>\n"
         << "\t\t</Clip>\n\t</VideoClip>\n";
    // Passes the second reserved id, as the first went to the VideoClip above; the markers take
    // the rest.
    markers(marker_ids + 1, m.markers);
  }
  out_ << "\t<Media ObjectUID=\"" << m.uid
       << "\" ClassID=\"7a5c103e-f3ac-4391-b6b4-bf5d90a3f7a5\" Version=\"30\">\n";
  // A synthetic number wins over a path and fills both path elements. Offline media have neither
  // and keep only their title.
  if (!m.synthetic.empty()) {
    out_ << "\t\t<FilePath>" << std::string_view(m.synthetic) << "</FilePath>\n"
         << "\t\t<ActualMediaFilePath>" << std::string_view(m.synthetic)
         << "</ActualMediaFilePath>\n\t\t<Infinite>true</Infinite>\n";
    if (!m.title_text.empty()) blob("ImporterPrefs", title_blob(m.title_text), 2);
  } else if (!m.path.empty()) {
    out_ << "\t\t<ActualMediaFilePath>";
    out_.esc(m.path) << "</ActualMediaFilePath>\n\t\t<FilePath>";
    out_.esc(m.path) << "</FilePath>\n";
  }
  out_ << "\t\t<Title>";
  out_.esc(m.title) << "</Title>\n\t\t<ImplementationID>"
                    << (audio ? "1fa18bfa-255c-44b1-ad73-56bcd99fceaf"
                              : "bef1a2d3-1fc8-4afb-9a33-a14c9c0a9e2d")
                    << "</ImplementationID>\n";
  // Zero counts as not set here and for the display code below, so a media that starts at tick 0
  // writes no Start.
  if (m.start != 0) out_ << "\t\t<Start>" << m.start << "</Start>\n";
  if (m.time_display != 0) {
    out_ << "\t\t<TimeDisplay>" << static_cast<int64_t>(m.time_display) << "</TimeDisplay>\n";
  }
  if (o_.filler > 0) properties(2, 4 * o_.filler);
  out_ << "\t</Media>\n";
}

}  // namespace

// Builds the whole document in memory. It shares the Renderer with write_project, so equal
// arguments give the same XML as the file holds before compression.
std::string render_project_xml(const GenProject& project, const GeneratorOptions& options) {
  std::string text;
  StringSink sink(text);
  Out out(sink);
  Renderer(project, options, out).render();
  return text;
}

WriteStats write_project(const GenProject& project, const GeneratorOptions& options,
                         const std::filesystem::path& path) {
  // The temporary file sits beside the target, so the rename stays within one directory and a
  // reader of path finds either the old file or the finished new one.
  std::filesystem::path temp = path;
  temp += ".gen-tmp";
  WriteStats stats;
  try {
    FileSink sink(temp, options.gzip);
    Out out(sink);
    Renderer(project, options, out).render();
    // Read after render has flushed, so the count covers the whole document before compression.
    stats.xml_bytes = out.total();
    // Closed before the rename, so the complete file takes the target's place, and inside the try
    // block, so an exception here also removes the temporary file.
    sink.close();
  } catch (...) {
    std::error_code ignored;
    // The error code overload does not throw, so a failed removal cannot hide the exception that
    // is passed on.
    std::filesystem::remove(temp, ignored);
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
  // Measured after the rename, so this is the size as stored, compressed when gzip is set.
  stats.file_bytes = std::filesystem::file_size(path);
  return stats;
}

}  // namespace reelvane::gen
