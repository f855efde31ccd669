// The pull of a turnover package: the shots a vendor needs (again) — new since the turnover,
// changed, or needing a rescan; a shot signed off "skip" stays out — each with the turnover's
// handles added to its source range. Written as a CMX 3600 pull EDL and as an Avid Log Exchange
// file from the shot list's rows (turnover_sheet.h). Called by the turnover routes. Thread-safe
// (pure).
//
// The EDL holds one video event per shot, in cut order: reel as the change EDL writes it
// (8 characters), source in/out from the media's own start timecode at the list's rate, the head
// handle before the cut's first frame and the tail handle after its last. Handle-extended shots
// that follow each other in the cut would overlap in record time, which CMX readers refuse; so
// the events are laid end to end from the sequence's start timecode, each as long in record as
// its source (a retimed shot: source ÷ speed, with an M2 line). Each event names its shot, its
// status and changes, the handles and where it is cut:
//   * FROM CLIP NAME: {clip}          * FROM CLIP: {media path}
//   * SHOT: {shot}                    * REASON: {status}: {changes}
//   * HANDLES: {head}+{tail}          * CUT: {record in} - {record out} IN {sequence}
// The list's rate is that of the first pulled shot's sequence. Graphics, titles and other media
// made in the project have nothing to pull and are left out. A list without events says why in a
// comment after its header.
//
// The ALE: a Heading (FIELD_DELIM TABS, VIDEO_FORMAT from the sequence's height, AUDIO_FORMAT,
// FPS), a Column line and a Data line per shot, tab-separated; Start and End are the
// handle-extended source timecodes (End the frame after the last, as Avid logs count), Tape the
// reel, Name the shot; the shot list's fields follow. Tabs and line breaks in texts become blanks.
#pragma once

#include <string>

#include "core/export/turnover_sheet.h"

namespace reelvane {

// The pull EDL of `sheet`'s pulled rows. Throws ValueError when the list's rate counts no frames.
std::string turnover_pull_edl(const ShotSheet& sheet);

// The ALE of the same shots. Throws ValueError as the EDL does.
std::string turnover_pull_ale(const ShotSheet& sheet, int64_t video_height = 1080);

}  // namespace reelvane
