// The change EDL in the CMX 3600 layout: the new and changed shots of one sequence's new cut
// (added, source swapped, trimmed, retimed, moved to another track) as cuts from the clip's source
// range to its record range, for pulling the shots that need work again. A picture list holds one
// video track (so no two events overlap in record time); a sound list holds every audio track of
// the sequence on its channel (A, A2, A3, ...). Graphics, titles, adjustment layers, mattes and
// other synthetic media are left out unless asked for: there is nothing to pull.
// Thread-safe (pure).
//
// Layout of an event line (columns are 1-based):
//   1-3 event number, 6-13 reel, 15-20 channel (V, A, A2, ...), 21-24 transition "C",
//   26-28 transition duration (blank for a cut), 30-40 source in, 42-52 source out,
//   54-64 record in, 66-76 record out.
// Every time is counted at the sequence's rate, as CMX 3600 readers require: record times on the
// sequence's clock, source times from the media's own start timecode. Event numbers have three
// digits; after 999 they start again at 001, as tape-era lists did. The reel is the media file
// name without extension, cut to 8 characters, each character other than an ASCII letter or digit
// written "_"; "AX" when no letter or digit is left or there is no media file. The full names
// follow as comments:
//   * FROM CLIP NAME: {clip}     * FROM CLIP: {media path}
//   * SOURCE TIMECODE: {in} - {out} (the media's own timecode, when it counts at another rate)
//   * REPORT EVENT: {the card's event number in the report}
//   * CHANGE: {the card's lines}  * TRACK: {V2 / A1 ...}
// A clip playing at another speed gets an M2 line after its event: reel, the speed in frames per
// second at the sequence rate (negative for reverse), and the source in. A list without events
// says why in a comment line after its header.
#pragma once

#include <string>
#include <vector>

#include "core/export/export_model.h"

namespace reelvane {

struct EdlList {
  std::string sequence;
  std::string track;  // "V2" for a picture list; "" for the sequence's sound
  bool operator==(const EdlList&) const = default;
};

struct EdlOptions {
  bool include_synthetic = false;
};

// The EDL of `list` from `changes` (the report's picture rows for a video track, its sound rows
// for the sound).
std::string to_edl(const ExportReport& report, const std::vector<ExportChange>& changes,
                   const EdlList& list, const EdlOptions& options = {});

// The lists that have at least one event in `changes`, in report order: per sequence, one per
// video track (V1 first), or one for its sound when `sound`.
std::vector<EdlList> edl_lists(const std::vector<ExportChange>& changes, bool sound,
                               const EdlOptions& options = {});

namespace detail {
// The reel of a media file as the lists write it (see above); "AX" when none is left.
std::string edl_reel_name(const std::string& media_file_name);
}  // namespace detail

}  // namespace reelvane
