// The change EDL of one sequence, in the CMX 3600 layout: the new and changed events of the new
// cut (added, source swapped, trimmed, retimed, moved to another track) as cuts from the clip's
// source range to its record range, for pulling the shots that need VFX work again.
// Thread-safe (pure).
//
// Layout of an event line (columns are 1-based):
//   1-3 event number, 6-13 reel, 15-20 channel (V, A, A2, ...), 21-24 transition "C",
//   26-28 transition duration (blank for a cut), 30-40 source in, 42-52 source out,
//   54-64 record in, 66-76 record out.
// Event numbers have three digits; after 999 they start again at 001, as tape-era lists did, so
// that the columns hold. The reel is the media file name without extension, cut to 8 characters,
// each character other than an ASCII letter or digit written "_"; "AX" when no letter or digit
// is left or there is no media. The full names follow as comments:
//   * FROM CLIP NAME: {clip}     * SOURCE FILE: {media path}
//   * CHANGE: {types and frame deltas}   * TRACK: {V2 / A1 ...}
// A clip playing at another speed gets an M2 line after its event: reel, the speed in frames per
// second at the sequence rate (negative for reverse), and the source in.
#pragma once

#include <string>
#include <vector>

#include "core/export/export_model.h"

namespace reelvane {

// The EDL of `sequence_name` from `changes` (the report's picture or sound changes); audio
// events carry A channels. A sequence without such events gives the header alone.
std::string to_edl(const ExportReport& report, const std::vector<ExportChange>& changes,
                   const std::string& sequence_name);

// The names of the sequences that have at least one EDL event in `changes`, in report order.
std::vector<std::string> edl_sequences(const std::vector<ExportChange>& changes);

}  // namespace reelvane
