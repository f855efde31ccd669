// The project reader's steps, shared by its source files and reachable by its tests:
// the document read (gzip, else plain text), the object index, the typed text readers, the
// project name, the sequences with their frame rates, and the two track layouts. Every
// function only reads its arguments; thread-safe for distinct documents.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/models.h"
#include "core/read/parser.h"
#include "core/read/parser_xml.h"

namespace reelvane::detail {

// The document: first as gzip; by the plain-text fallback when the file is not gzip.
// ReadLimitExceeded when the document holds more than max_xml_bytes.
std::unique_ptr<XmlDocument> read_document(const std::filesystem::path& path,
                                           uint64_t max_xml_bytes = ReadLimits().max_xml_bytes);
// A document from text already in memory (tests).
std::unique_ptr<XmlDocument> parse_document_text(std::string_view text);

// The object index (lookup_id, lookup_uid), filled while the document was read: the last
// element in document order carrying a value is the one it resolves to.
class ObjectIndex {
 public:
  explicit ObjectIndex(const XmlDocument& doc) : doc_(doc) {}
  XmlNode by_id(std::string_view value) const;
  XmlNode by_uid(std::string_view value) const;
  // The element's ObjectRef through lookup_id / ObjectURef through lookup_uid, or none.
  XmlNode follow_ref(XmlNode element) const;
  XmlNode follow_uref(XmlNode element) const;
  // ObjectRef if it resolves, else ObjectURef if it resolves, else none.
  XmlNode resolve(XmlNode element) const;

 private:
  const XmlDocument& doc_;
};

// Any other text the reader decodes (numbers, codes) is cut at this size; a number that long
// does not read anyway.
inline constexpr size_t kMaxFieldBytes = 1 << 20;
// A marker's JSON record, and the base64 data of one blob (a graphic's or title's text is
// decoded from it).
inline constexpr size_t kMaxRecordBytes = 16 << 20;
inline constexpr size_t kMaxBlobBytes = 16 << 20;

// The text as a snapshot keeps it: whole up to max_bytes, else cut there with the mark
// "…[cut at N KB]" (see kMaxNameBytes).
std::string cut_text(std::string text, size_t max_bytes);
// The element's text kept so, decoding no more of it than that.
std::string capped_text(XmlNode element, size_t max_bytes);

// Typed text readers: child `tag` of parent, its text when present, else the default; texts
// are capped at max_bytes as above.
std::string text_of(XmlNode parent, std::string_view tag, size_t max_bytes = kMaxFieldBytes);
int64_t int_text_of(XmlNode parent, std::string_view tag);   // default 0
double float_text_of(XmlNode parent, std::string_view tag);  // default 1.0
bool bool_text_of(XmlNode parent, std::string_view tag);     // default true
// The text of child `tag` when present; nullopt when the child is missing or its text empty.
std::optional<std::string> present_text(XmlNode parent, std::string_view tag,
                                        size_t max_bytes = kMaxFieldBytes);

// The same for an element already found (none: the default).
std::optional<std::string> present_text(XmlNode element, size_t max_bytes = kMaxFieldBytes);
int64_t int_text_of(XmlNode element);

// The first child of each of `tags`, found in one walk over the children. A look-up by tag reads
// the name of every earlier sibling from the text, so several look-ups on one element cost less
// together: a clip is read from a dozen children of four elements.
template <size_t N>
std::array<XmlNode, N> children_of(XmlNode parent, const std::string_view (&tags)[N]) {
  std::array<XmlNode, N> found{};
  size_t missing = N;
  for (XmlNode child = parent.first_child(); child && missing > 0; child = child.next_sibling()) {
    const std::string_view tag = child.tag();
    for (size_t i = 0; i < N; ++i) {
      if (!found[i] && tag == tags[i]) {
        found[i] = child;
        --missing;
        break;
      }
    }
  }
  return found;
}

// Last component that is neither empty nor "."; "/" and "\\" both separate. "" when there is
// none.
std::string last_path_component(std::string_view path);

// From the document; "" when it names no project. *name_element_found (when given) tells
// whether a Name element, even an empty one, stands where the name is looked for.
std::string extract_project_name(const XmlDocument& doc, bool* name_element_found = nullptr);
// The file's name without its ".prproj" extension: the name the editor gives a project.
std::string project_name_from_file(const std::filesystem::path& path);

// The clips are read on `threads` threads; 0: as many as the machine has, up to 4.
std::vector<Sequence> extract_sequences(const XmlDocument& doc, const ObjectIndex& index,
                                        const ReadLimits& limits = ReadLimits(),
                                        unsigned threads = 0);
std::string find_name(XmlNode sequence);
// Throws NumberTextError when a TimeBase or a video track group's FrameRate does not read.
double extract_fps(XmlNode sequence, const ObjectIndex& index);

using TrackLists = std::pair<std::vector<Track>, std::vector<Track>>;  // video, audio

// A track of the nested layout whose items are still to be read. The tracks of all sequences
// are laid out first, in document order; their items are read after, on several threads when a
// project has many (items of different tracks are independent).
struct PendingTrack {
  size_t sequence = 0;  // position in the sequence list
  bool video = true;
  size_t track = 0;  // position in the sequence's video or audio tracks
  XmlNode items;     // the track's TrackItems
  size_t item_count = 0;
};

// Reads the nested layout (and counts the flat layout's clips). One reader per thread; the
// readers of one document share the limits' counts and the blob index.
class NestedReader {
 public:
  struct Shared {
    std::atomic<uint64_t> clips{0};
    std::atomic<uint64_t> markers{0};
    std::atomic<uint64_t> text_bytes{0};
    // BinaryHash to the element holding that blob's data; filled on first need.
    std::once_flag blobs_built;
    std::unordered_map<std::string, ElementId> blobs;
  };

  // doc, index and shared must outlive the reader. Throws ReadLimitExceeded once the clips or
  // markers built by the readers sharing `shared` pass the limits.
  NestedReader(const XmlDocument& doc, const ObjectIndex& index, const ReadLimits& limits,
               Shared& shared)
      : doc_(doc), index_(index), limits_(limits), shared_(shared) {}

  const ObjectIndex& index() const { return index_; }

  // Appends the tracks reached from a sequence's TrackGroups to the two lists, without their
  // clips; each track with items is added to *pending (sequence and track positions filled in,
  // `sequence` left to the caller).
  void plan_tracks(XmlNode track_groups, TrackLists& tracks, std::vector<PendingTrack>& pending);
  // Reads the clips of a planned track into its record.
  void read_items(XmlNode items, size_t item_count, Track& record);
  // Reads a track item into *clip (a fresh record); false when the item is not a clip.
  bool read_track_item(XmlNode item, const std::string& track_type, int64_t track_index,
                       const std::string& track_name, Clip& clip);

  // The markers of a MarkerOwner's Markers object, sorted by time then identity; markers of
  // clips are in media time. Each Markers object is read once per reader.
  std::vector<Marker> markers_of(XmlNode marker_owner, bool media_time);

  // Counts the clip's texts (its markers' among them) against the limits' text bytes. The
  // counts reach the shared total in batches of up to kTextBatchBytes, and at the latest at
  // flush_text_count(), which throws ReadLimitExceeded once the total passes the limit.
  void count_texts(const Clip& clip);
  void flush_text_count();
  static constexpr uint64_t kTextBatchBytes = 1 << 20;

 private:
  // The clip's media into *ref; left empty when the clip has none.
  void media_of(XmlNode item, XmlNode sub_clip, XmlNode clip_data, XmlNode source_link,
                std::optional<MediaReference>& ref);
  // What a Media object says besides its uid, into *ref; true when it is a graphic (its text is
  // read per track item).
  bool read_media(XmlNode media, XmlNode sub_clip, MediaReference& ref);
  std::string graphic_text(XmlNode item);
  // A base64 blob element's bytes; an empty element stands for the blob of the same
  // BinaryHash that carries the data.
  std::string blob_bytes(XmlNode element);

  void count_clip();
  void count_markers(size_t n);

  const XmlDocument& doc_;
  const ObjectIndex& index_;
  const ReadLimits limits_;
  Shared& shared_;
  std::unordered_map<ElementId, std::vector<Marker>> markers_;
  // Counted by this reader, not yet added to shared_.text_bytes: one shared update per clip
  // showed in the read's time, its cache line going back and forth between the clip readers.
  uint64_t uncounted_text_bytes_ = 0;
};

// Reads the items of every pending track into `sequences`, on up to `threads` threads (the
// calling one among them). Rethrows the failure of the first track in document order that
// failed.
void read_pending_tracks(const XmlDocument& doc, const ObjectIndex& index, const ReadLimits& limits,
                         NestedReader::Shared& shared, std::vector<PendingTrack>& pending,
                         std::vector<Sequence>& sequences, unsigned threads);

// The track layout choice: the flat layout under the sequence's Node (read whole), else the
// nested one under its TrackGroups (planned: its items go to *pending).
TrackLists extract_tracks_from_sequence(XmlNode sequence, NestedReader& nested,
                                        std::vector<PendingTrack>& pending);

// The timecode facts of a sequence (start, display format, frame size, pixel aspect) and its
// markers, into the record; absent elements leave the record's defaults.
void read_sequence_facts(XmlNode sequence, NestedReader& nested, Sequence& record);

// A display-format code of the editor (100: 24 fps, 102: 29.97 drop-frame...).
struct DisplayFormat {
  double fps = 0.0;  // 0: not a video format this reader knows
  bool drop_frame = false;
};
DisplayFormat display_format(int64_t code);

// Blob texts (parser_blobs.cpp). Each gives "" when the bytes are not of its form.
std::optional<std::string> decode_base64(std::string_view text);
std::string utf16le_to_utf8(std::string_view bytes);
std::string graphic_text_from_blob(std::string_view blob);
std::string title_text_from_blob(std::string_view blob);

// The label of a synthetic media path (a FourCC written in decimal), or "" for any other path.
std::string synthetic_kind(std::string_view path);

// Flat layout.
std::vector<Track> extract_tracks_flat(XmlNode container, const ObjectIndex& index,
                                       const std::string& track_type);
std::vector<Clip> extract_clips_flat(XmlNode track_node, const ObjectIndex& index,
                                     const std::string& track_type, int64_t track_index,
                                     const std::string& track_name);
std::optional<MediaReference> resolve_media_ref_flat(XmlNode clip_node, const ObjectIndex& index);
std::vector<Marker> extract_markers(XmlNode clip_node);

// A track's Index attribute: 0 when absent; NumberTextError when present but not a whole
// number.
int64_t track_index_of(XmlNode track);

}  // namespace reelvane::detail
