// The media behind a clip of the nested layout, in three shapes:
//
//   file media:      inner clip/Source --> MediaSource/Media --ObjectURef--> Media
//                    (ActualMediaFilePath or FilePath, Title, Start, TimeDisplay, VideoStream)
//   nested sequence: inner clip/Source --> SequenceSource/Sequence --ObjectURef--> Sequence;
//                    the media's identity is the inner sequence's, labelled "Nested: <name>"
//   synthetic media: a Media whose path is a FourCC written in decimal (the table below);
//                    labelled by kind, with a graphic's or title's text as its name
//
// A graphic's text lives on its track item (the "Source Text" parameter of the AE.ADBE Text
// component, a blob), so graphics sharing one Media still tell apart; a legacy title's text is
// the Media's own (ImporterPrefs). Source timecode: Media/Start, shown in the format of the
// master clip's ClipLoggingInfo/TimecodeFormat, else Media/TimeDisplay, at the format's rate,
// else the stream's.
#include <array>
#include <cstdint>

#include "core/base/number_text.h"
#include "core/read/parser_internal.h"

namespace reelvane::detail {

namespace {

constexpr double kTicksPerSecond = 254016000000.0;

struct SyntheticKind {
  std::string_view path;  // the FourCC as a big-endian number, in decimal
  std::string_view label;
};
constexpr std::array<SyntheticKind, 7> kSyntheticKinds = {{
    {"1196574294", "Graphic"},            // GRFV
    {"1414091852", "Title"},              // TITL
    {"1112293707", "Black video"},        // BLAK (also adjustment layers)
    {"1129270354", "Colour matte"},       // COLR
    {"1414680150", "Transparent video"},  // TRNV
    {"1111577171", "Bars"},               // BARS
    {"1668047728", "Captions"},           // clcp
}};

bool flag_set(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  return text && (*text == "true" || *text == "1");
}

// Ticks per frame as a rate; 0 when the text is missing or not a positive whole number.
double rate_of(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  if (!text) return 0.0;
  const auto ticks = parse_int_text(*text);
  return ticks && *ticks > 0 ? kTicksPerSecond / static_cast<double>(*ticks) : 0.0;
}

}  // namespace

std::string synthetic_kind(std::string_view path) {
  for (const SyntheticKind& kind : kSyntheticKinds) {
    if (kind.path == path) return std::string(kind.label);
  }
  return "";
}

DisplayFormat display_format(int64_t code) {
  switch (code) {
    case 100:
      return {24.0, false};
    case 101:
      return {25.0, false};
    case 102:
      return {30000.0 / 1001.0, true};
    case 103:
      return {30000.0 / 1001.0, false};
    case 104:
      return {30.0, false};
    case 105:
      return {50.0, false};
    case 107:
      // Whether the editor counts 59.94 drop-frame under this code is not known; like 29.97,
      // only a code that says so is taken as drop-frame.
      return {60000.0 / 1001.0, false};
    case 108:
      return {60.0, false};
    case 110:
      return {24000.0 / 1001.0, false};
    default:
      return {};
  }
}

void NestedReader::media_of(XmlNode item, XmlNode sub_clip, XmlNode clip_data, XmlNode source_link,
                            std::optional<MediaReference>& out) {
  const XmlNode source = index_.follow_ref(source_link);
  if (const XmlNode nest = source.child("SequenceSource")) {
    const XmlNode link = nest.child("Sequence");
    const XmlNode sequence = index_.resolve(link);
    MediaReference& ref = out.emplace();
    ref.uid = sequence.attribute_or_empty("ObjectUID");
    if (ref.uid.empty()) ref.uid = link.attribute_or_empty("ObjectURef");
    if (ref.uid.empty()) ref.uid = link.attribute_or_empty("ObjectRef");
    ref.uid = cut_text(std::move(ref.uid), kMaxNameBytes);
    ref.kind = "Nested";
    ref.file_name = "Nested: " + find_name(sequence);
    return;
  }
  const XmlNode media_link = source.child("MediaSource").child("Media");
  if (!media_link) return;
  std::string link_value = media_link.attribute_or_empty("ObjectURef");
  const XmlNode media = index_.by_uid(link_value);
  if (!media) return;
  // Read again for every clip of the media: keeping what each Media says for its next clip
  // cost more than reading it (a cache entry per media, and a copy of its texts per clip).
  MediaReference& ref = out.emplace();
  // The index found the media by this value: it is the media's ObjectUID.
  ref.uid = cut_text(std::move(link_value), kMaxNameBytes);
  const bool graphic = read_media(media, sub_clip, ref);
  if (ref.kind == "Black video" &&
      (flag_set(clip_data, "AdjustmentLayer") ||
       flag_set(index_.follow_uref(sub_clip.child("MasterClip")), "IsAdjustmentLayer"))) {
    ref.kind = "Adjustment layer";
    ref.file_name = ref.kind;
  }
  if (graphic) {
    ref.text = cut_text(graphic_text(item), kMaxNoteBytes);
    if (!ref.text.empty()) ref.file_name = ref.text;
  }
}

bool NestedReader::read_media(XmlNode media, XmlNode sub_clip, MediaReference& ref) {
  bool graphic = false;
  const auto [actual_path, file_path, title, start, time_display, video_stream, importer_prefs] =
      children_of(media, {"ActualMediaFilePath", "FilePath", "Title", "Start", "TimeDisplay",
                          "VideoStream", "ImporterPrefs"});
  std::string path = present_text(actual_path, kMaxPathBytes).value_or(std::string());
  const std::string kind = synthetic_kind(
      path.empty() ? present_text(file_path, kMaxPathBytes).value_or(std::string()) : path);
  if (!kind.empty()) {
    // The number names no file: the kind (and a title's text) stands for it.
    ref.kind = kind;
    ref.file_name = kind;
    graphic = kind == "Graphic";
    if (kind == "Title") {
      ref.text = cut_text(title_text_from_blob(blob_bytes(importer_prefs)), kMaxNoteBytes);
      if (!ref.text.empty()) ref.file_name = ref.text;
    }
  } else if (!path.empty()) {
    ref.file_name = last_path_component(path);
    ref.file_path = std::move(path);
  } else if (auto title_text = present_text(title, kMaxPathBytes)) {
    ref.file_name = std::move(*title_text);
  }

  ref.start_ticks = int_text_of(start);
  const XmlNode logging =
      index_.follow_ref(index_.follow_uref(sub_clip.child("MasterClip")).child("LoggingInfo"));
  auto code = present_text(logging, "TimecodeFormat");
  if (!code) code = present_text(time_display);
  const DisplayFormat format = display_format(code ? parse_int_text(*code).value_or(0) : 0);
  ref.drop_frame = format.drop_frame;
  ref.fps = format.fps;
  if (ref.fps == 0.0) ref.fps = rate_of(index_.follow_ref(video_stream), "FrameRate");
  if (ref.fps == 0.0) ref.fps = rate_of(logging, "MediaFrameRate");
  return graphic;
}

std::string NestedReader::graphic_text(XmlNode item) {
  const XmlNode chain =
      index_.follow_ref(item.child("ClipTrackItem").child("ComponentOwner").child("Components"));
  const XmlNode components = chain.child("ComponentChain").child("Components");
  for (XmlNode link = components.first_child(); link; link = link.next_sibling()) {
    const XmlNode component = index_.follow_ref(link);
    if (text_of(component, "MatchName") != "AE.ADBE Text") continue;
    const XmlNode params = component.child("Component").child("Params");
    for (XmlNode param_link = params.first_child(); param_link;
         param_link = param_link.next_sibling()) {
      const XmlNode param = index_.follow_ref(param_link);
      if (text_of(param, "Name") != "Source Text") continue;
      const std::string text =
          graphic_text_from_blob(blob_bytes(param.child("StartKeyframeValue")));
      if (!text.empty()) return text;
    }
  }
  return "";
}

std::string NestedReader::blob_bytes(XmlNode element) {
  if (!element) return "";
  std::string text = capped_text(element, kMaxBlobBytes);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    const std::string hash = element.attribute_or_empty("BinaryHash");
    if (hash.empty()) return "";
    std::call_once(shared_.blobs_built, [this] {
      // Only the first element of a hash holds the data; later ones are empty.
      for (ElementId i = 0; i < doc_.element_count(); ++i) {
        const XmlNode candidate = doc_.element(i);
        const auto value = candidate.attribute("BinaryHash");
        if (!value || value->empty() || shared_.blobs.count(*value) > 0) continue;
        const std::string data = capped_text(candidate, kMaxBlobBytes);
        if (data.find_first_not_of(" \t\r\n") != std::string::npos) {
          shared_.blobs.emplace(*value, i);
        }
      }
    });
    const auto it = shared_.blobs.find(hash);
    if (it == shared_.blobs.end()) return "";
    text = capped_text(doc_.element(it->second), kMaxBlobBytes);
  }
  return decode_base64(text).value_or("");
}

}  // namespace reelvane::detail
