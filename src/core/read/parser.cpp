// parse_project: hash, document, object index, project name, sequences with their frame rates
// and tracks. The two track layouts live in parser_nested.cpp and parser_flat.cpp.
#include "core/read/parser.h"

#include <thread>
#include <unordered_set>

#include "core/base/errors.h"
#include "core/base/hashing.h"
#include "core/base/number_text.h"
#include "core/read/parser_internal.h"

namespace reelvane {

namespace detail {

namespace {

// FrameRate texts count in these ticks, so extract_fps divides this constant by them.
constexpr double kTicksPerSecond = 254016000000.0;
constexpr double kDefaultFps = 24.0;

XmlNode node_name(XmlNode element) { return element.child("Node"); }

}  // namespace

// The root's direct Project child is tried first. Only when that yields no non-empty name are all
// elements walked in document order, up to the first Project that has an identity and a non-empty
// name. The found flag gathers over each Project tried, so an empty Name sets it while the result
// stays "".
std::string extract_project_name(const XmlDocument& doc, bool* name_element_found) {
  bool found = false;
  auto name_of = [&found](XmlNode project) {
    const XmlNode node = node_name(project);
    found = found || node.child("Name");
    return present_text(node, "Name", kMaxNameBytes);
  };
  std::string result;
  if (auto name = name_of(doc.root().child("Project"))) {
    result = std::move(*name);
  } else {
    for (ElementId i = 0; i < doc.element_count(); ++i) {
      const XmlNode project = doc.element(i);
      if (!project.has_tag("Project")) continue;
      // A Project without either identity is passed over before name_of runs, so its Name does not
      // set the found flag either.
      if (project.attribute_or_empty("ObjectID").empty() &&
          project.attribute_or_empty("ObjectUID").empty()) {
        continue;
      }
      if (auto name = name_of(project)) {
        result = std::move(*name);
        break;
      }
    }
  }
  if (name_element_found != nullptr) *name_element_found = found;
  return result;
}

std::string project_name_from_file(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  constexpr std::string_view kExtension = ".prproj";
  // Strictly longer: a file called just ".prproj" keeps its whole name instead of becoming "".
  if (name.size() > kExtension.size()) {
    const std::string tail = name.substr(name.size() - kExtension.size());
    bool same = true;
    for (size_t i = 0; i < tail.size(); ++i) {
      // Setting bit 0x20 lowers an ASCII capital and leaves the dot as it is, so "Film.PRPROJ"
      // becomes "Film" too.
      same = same && (tail[i] | 0x20) == kExtension[i];
    }
    if (same) name.resize(name.size() - kExtension.size());
  }
  return name;
}

// A Name directly under the sequence wins; when it is missing or empty, the one under Node is
// taken, and "" when that has no text either.
std::string find_name(XmlNode sequence) {
  if (auto name = present_text(sequence, "Name", kMaxNameBytes)) return *name;
  return text_of(node_name(sequence), "Name", kMaxNameBytes);
}

// Tries a TimeBase under Node first, taken directly as frames per second, then the FrameRate of
// the first video track group, which is ticks per frame. Absent values end in the default rate,
// but text that is present and does not read throws.
double extract_fps(XmlNode sequence, const ObjectIndex& index) {
  const XmlNode rate = node_name(sequence).child("FrameRate");
  if (auto time_base = present_text(rate, "TimeBase")) {
    const auto fps = parse_float_text(*time_base);
    if (!fps) {
      throw NumberTextError("TimeBase of a sequence is not a decimal: '" + *time_base + "'");
    }
    return *fps;
  }
  const XmlNode groups = sequence.child("TrackGroups");
  if (!groups) return kDefaultFps;
  for (XmlNode group = groups.first_child(); group; group = group.next_sibling()) {
    if (!group.has_tag("TrackGroup")) continue;
    const XmlNode target = index.follow_ref(group.child("Second"));
    // The kind of a group shows only in the tag of the object its Second refers to. A reference
    // that does not resolve is skipped, and the search goes on.
    if (!target || target.tag().find("Video") == std::string_view::npos) continue;
    const auto text = present_text(target.child("TrackGroup"), "FrameRate");
    // The first video group decides alone: without a FrameRate it gives the default, and later
    // groups are not asked.
    if (!text) return kDefaultFps;
    const auto ticks = parse_int_text(*text);
    if (!ticks) {
      throw NumberTextError("FrameRate of a video track group is not a whole number: '" + *text +
                            "'");
    }
    // 10584000000 ticks per frame gives 254016000000 / 10584000000 = 24 fps. The check keeps zero
    // from being divided by and a negative count from giving a negative rate.
    return *ticks > 0 ? kTicksPerSecond / static_cast<double>(*ticks) : kDefaultFps;
  }
  return kDefaultFps;
}

namespace {

// "a,b" as two whole numbers.
std::optional<std::pair<int64_t, int64_t>> number_pair(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto a = parse_int_text(text.substr(0, comma));
  const auto b = parse_int_text(text.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

}  // namespace

// Unlike extract_fps, this does not throw over a number that fails to read: the start and the
// format code fall back to 0, and the frame size and pixel aspect keep the record's defaults.
void read_sequence_facts(XmlNode sequence, NestedReader& nested, Sequence& record) {
  const XmlNode properties = node_name(sequence).child("Properties");
  record.start_ticks = int_text_of(properties, "MZ.ZeroPoint");
  if (const auto code = present_text(properties, "MZ.Sequence.VideoTimeDisplayFormat")) {
    const DisplayFormat format = display_format(parse_int_text(*code).value_or(0));
    record.display_fps = format.fps;
    record.drop_frame = format.drop_frame;
  }
  const XmlNode groups = sequence.child("TrackGroups");
  for (XmlNode group = groups.first_child(); group; group = group.next_sibling()) {
    if (!group.has_tag("TrackGroup")) continue;
    const XmlNode target = nested.index().follow_ref(group.child("Second"));
    if (!target || target.tag().find("Video") == std::string_view::npos) continue;
    // "left,top,right,bottom"; the editor writes "0,0,W,H".
    const std::string rect = text_of(target, "FrameRect");
    // Finds the second comma, which parts the two corners: "0,0,1920,1080" splits at position 3
    // into "0,0" and "1920,1080". With fewer than two commas the result is npos, also when the
    // inner find fails, since npos + 1 wraps to 0.
    const size_t middle = rect.find(',', rect.find(',') + 1);
    if (middle != std::string::npos) {
      const auto origin = number_pair(std::string_view(rect).substr(0, middle));
      const auto corner = number_pair(std::string_view(rect).substr(middle + 1));
      // An empty or inverted rectangle is ignored, so a stored width and height are both positive.
      if (origin && corner && corner->first > origin->first && corner->second > origin->second) {
        record.width = corner->first - origin->first;
        record.height = corner->second - origin->second;
      }
    }
    if (const auto aspect = number_pair(text_of(target, "PixelAspectRatio"))) {
      if (aspect->first > 0 && aspect->second > 0) {
        record.pixel_aspect =
            static_cast<double>(aspect->first) / static_cast<double>(aspect->second);
      }
    }
    // Only the first video group describes the picture, the same one extract_fps looks at.
    break;
  }
  record.markers = nested.markers_of(sequence.child("MarkerOwner"), /*media_time=*/false);
}

std::vector<Sequence> extract_sequences(const XmlDocument& doc, const ObjectIndex& index,
                                        const ReadLimits& limits, unsigned threads) {
  NestedReader::Shared shared;
  NestedReader nested(doc, index, limits, shared);
  std::vector<Sequence> sequences;
  std::vector<PendingTrack> pending;
  std::unordered_set<std::string> taken;
  for (ElementId i = 0; i < doc.element_count(); ++i) {
    const XmlNode element = doc.element(i);
    if (!element.has_tag("Sequence")) continue;
    std::string identity = element.attribute_or_empty("ObjectUID");
    if (identity.empty()) identity = element.attribute_or_empty("ObjectID");
    // Elements without identity only refer to a sequence defined elsewhere.
    if (identity.empty() || !taken.insert(identity).second) continue;
    identity = cut_text(std::move(identity), kMaxNameBytes);
    std::string name = find_name(element);
    const double fps = extract_fps(element, index);
    // Entries from this position on belong to the current sequence: with 3 pending before and 2
    // added, entries 3 and 4 get its position.
    const size_t planned = pending.size();
    auto [video, audio] = extract_tracks_from_sequence(element, nested, pending);
    // Must run before emplace_back, while the list's size is still the position the new record
    // will take.
    for (size_t p = planned; p < pending.size(); ++p) pending[p].sequence = sequences.size();
    // This reference holds only until the next emplace_back may move the records, which is why
    // pending tracks keep positions instead of pointers.
    Sequence& sequence = sequences.emplace_back();
    read_sequence_facts(element, nested, sequence);
    sequence.sequence_id = std::move(identity);
    sequence.name = std::move(name);
    sequence.fps = fps;
    sequence.video_tracks = std::move(video);
    sequence.audio_tracks = std::move(audio);
  }
  // The clips, last: reading them is most of the work after the scan, and the tracks are
  // independent. Measured on the 216 MB generated project of 12 sequences (43 200 clips) on two
  // cores: see the commit that brought it.
  if (threads == 0) threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  // Needs the complete list with its track lists moved in, because each pending entry finds its
  // track record by sequence and track position.
  read_pending_tracks(doc, index, limits, shared, pending, sequences, threads);
  return sequences;
}

int64_t track_index_of(XmlNode track) {
  const auto text = track.attribute("Index");
  if (!text) return 0;
  const auto index = parse_int_text(*text);
  // Falling back to 0, as int_text_of does, would make this track look like one without an Index.
  if (!index) {
    throw NumberTextError("Index attribute of a track is not a whole number: '" + *text + "'");
  }
  return *index;
}

}  // namespace detail

ProjectSnapshot parse_project(const std::filesystem::path& file_path, const ReadLimits& limits) {
  std::string file_hash = sha256_file(file_path);
  const auto doc = detail::read_document(file_path, limits.max_xml_bytes);
  // The index refers to the document without owning it, so doc has to live until the sequences are
  // extracted.
  const detail::ObjectIndex index(*doc);
  bool name_element_found = false;
  std::string project_name = detail::extract_project_name(*doc, &name_element_found);
  // The editor never writes the project's name into the file; it names the project after it.
  // A Name element where the name is looked for, even an empty one, is taken as written.
  if (!name_element_found) project_name = detail::project_name_from_file(file_path);
  // The thread count is left at its default of 0, so extract_sequences picks between 1 and 4.
  std::vector<Sequence> sequences = detail::extract_sequences(*doc, index, limits);
  // Stamped last, so that its fresh id and timestamp come after all reading.
  ProjectSnapshot snapshot;
  snapshot.snapshot_id = new_uuid();
  snapshot.timestamp = now_local();
  snapshot.project_name = std::move(project_name);
  snapshot.file_path = file_path.string();
  snapshot.file_hash = std::move(file_hash);
  snapshot.sequences = std::move(sequences);
  snapshot.reader_version = READER_VERSION;
  return snapshot;
}

}  // namespace reelvane
