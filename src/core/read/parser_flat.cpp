// The flat track layout: tracks and clips nested under the sequence's Node, only the media
// reached by reference.
//
//   Sequence/Node/VideoTracks|AudioTracks/Track[Index]/Node (Name, TrackItems/TrackItem/Node)
//   clip node: ClipID Name Start End InPoint OutPoint SpeedRatio Enabled Markers/InMarker
//   clip node/SubClipProjectItem --ObjectRef--> item/Node/MasterClip --ObjectRef--> master
//   clip/Node/Media/MediaSource/ActualMediaFilePath
#include "core/read/parser_internal.h"

namespace reelvane::detail {

std::vector<Track> extract_tracks_flat(XmlNode container, const ObjectIndex& index,
                                       const std::string& track_type) {
  std::vector<Track> tracks;
  for (XmlNode track = container.first_child(); track; track = track.next_sibling()) {
    if (!track.has_tag("Track")) continue;
    // The index is read before the track node is looked for, so an unreadable Index fails
    // the read even on a track that is then skipped.
    const int64_t track_index = track_index_of(track);
    const XmlNode node = track.child("Node");
    if (!node) continue;
    std::string name = text_of(node, "Name", kMaxNameBytes);
    std::vector<Clip> clips = extract_clips_flat(node, index, track_type, track_index, name);
    Track& record = tracks.emplace_back();
    record.index = track_index;
    record.name = std::move(name);
    record.track_type = track_type;
    record.clips = std::move(clips);
  }
  return tracks;
}

std::vector<Clip> extract_clips_flat(XmlNode track_node, const ObjectIndex& index,
                                     const std::string& track_type, int64_t track_index,
                                     const std::string& track_name) {
  std::vector<Clip> clips;
  const XmlNode items = track_node.child("TrackItems");
  size_t item_count = 0;  // reserved whole, as the nested layout does
  for (XmlNode item = items.first_child(); item; item = item.next_sibling()) ++item_count;
  clips.reserve(item_count);
  for (XmlNode item = items.first_child(); item; item = item.next_sibling()) {
    if (!item.has_tag("TrackItem")) continue;
    const XmlNode node = item.child("Node");
    if (!node) continue;
    Clip& clip = clips.emplace_back();
    clip.clip_id = text_of(node, "ClipID", kMaxNameBytes);
    clip.name = text_of(node, "Name", kMaxNameBytes);
    clip.track_index = track_index;
    clip.track_name = track_name;
    clip.track_type = track_type;
    clip.timeline_in = int_text_of(node, "Start");
    clip.timeline_out = int_text_of(node, "End");
    clip.source_in = int_text_of(node, "InPoint");
    clip.source_out = int_text_of(node, "OutPoint");
    clip.media_ref = resolve_media_ref_flat(node, index);
    clip.speed_ratio = float_text_of(node, "SpeedRatio");
    clip.enabled = bool_text_of(node, "Enabled");
    clip.markers = extract_markers(node);
  }
  return clips;
}

std::optional<MediaReference> resolve_media_ref_flat(XmlNode clip_node, const ObjectIndex& index) {
  const XmlNode item = index.follow_ref(clip_node.child("SubClipProjectItem"));
  const XmlNode master = index.follow_ref(item.child("Node").child("MasterClip"));
  const XmlNode source = master.child("Node").child("Media").child("MediaSource");
  if (!source) return std::nullopt;
  const std::string path = text_of(source, "ActualMediaFilePath", kMaxPathBytes);
  MediaReference ref;
  ref.uid = cut_text(master.attribute_or_empty("ObjectID"), kMaxNameBytes);
  if (!path.empty()) {
    ref.file_path = path;
    ref.file_name = last_path_component(path);
  }
  return ref;
}

std::vector<Marker> extract_markers(XmlNode clip_node) {
  std::vector<Marker> markers;
  const XmlNode list = clip_node.child("Markers");
  for (XmlNode marker = list.first_child(); marker; marker = marker.next_sibling()) {
    if (!marker.has_tag("InMarker")) continue;
    Marker& record = markers.emplace_back();
    record.name = text_of(marker, "Name", kMaxNameBytes);
    record.comment = text_of(marker, "Comment", kMaxNoteBytes);
    record.start_ticks = int_text_of(marker, "Start");
    record.end_ticks = int_text_of(marker, "End");
  }
  return markers;
}

}  // namespace reelvane::detail
