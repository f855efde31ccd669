// The project reader's steps, shared by its source files and reachable by its tests:
// the document read (gzip, else plain text), the object index, the typed text readers, the
// project name, the sequences with their frame rates, and the two track layouts. Every
// function only reads its arguments; thread-safe for distinct documents.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/models.h"
#include "core/read/parser_xml.h"

namespace reelvane::detail {

// The document: first as gzip; by the plain-text fallback when the file is not gzip.
std::unique_ptr<XmlDocument> read_document(const std::filesystem::path& path);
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

// Typed text readers: child `tag` of parent, its text when present, else the default.
std::string text_of(XmlNode parent, std::string_view tag);
int64_t int_text_of(XmlNode parent, std::string_view tag);   // default 0
double float_text_of(XmlNode parent, std::string_view tag);  // default 1.0
bool bool_text_of(XmlNode parent, std::string_view tag);     // default true
// The text of child `tag` when present; nullopt when the child is missing or its text empty.
std::optional<std::string> present_text(XmlNode parent, std::string_view tag);

// Last "/"-separated component that is neither empty nor "."; "" when there is none.
std::string last_path_component(std::string_view path);

// From the document; "" when it names no project. *name_element_found (when given) tells
// whether a Name element, even an empty one, stands where the name is looked for.
std::string extract_project_name(const XmlDocument& doc, bool* name_element_found = nullptr);
// The file's name without its ".prproj" extension: the name the editor gives a project.
std::string project_name_from_file(const std::filesystem::path& path);

std::vector<Sequence> extract_sequences(const XmlDocument& doc, const ObjectIndex& index);
std::string find_name(XmlNode sequence);
// Throws NumberTextError when a TimeBase or a video track group's FrameRate does not read.
double extract_fps(XmlNode sequence, const ObjectIndex& index);

using TrackLists = std::pair<std::vector<Track>, std::vector<Track>>;  // video, audio

// The track layout choice: the flat layout under the sequence's Node, else the nested one
// under its TrackGroups.
TrackLists extract_tracks_from_sequence(XmlNode sequence, const ObjectIndex& index);

// Nested layout: appends the tracks reached from TrackGroups to the two lists.
void extract_tracks_nested(XmlNode track_groups, const ObjectIndex& index, TrackLists& tracks);
std::vector<Clip> extract_clips_real(XmlNode track, const ObjectIndex& index,
                                     const std::string& track_type, int64_t track_index,
                                     const std::string& track_name);
std::optional<Clip> parse_real_track_item(XmlNode item, const ObjectIndex& index,
                                          const std::string& track_type, int64_t track_index,
                                          const std::string& track_name);
std::optional<MediaReference> resolve_media_ref_real(XmlNode inner_clip, const ObjectIndex& index);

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
