// The frame-grab seam: decodes one frame of a media file and writes it as a JPEG file. The one
// backend (platform/ffmpeg_frame_grab.cpp) is FFmpeg + libjpeg-turbo. Called by thumbnails.cpp.
// Thread-safe: each call owns all of its decoder state.
#pragma once

#include <filesystem>
#include <string>

namespace reelvane {

// True when this build carries a frame-grab backend.
bool frame_grab_available();

// Grabs the frame shown at `time_seconds` (display rotation and pixel aspect applied), scales it
// to fit within box_width x box_height keeping its proportions and never enlarging it, and writes
// it as JPEG to `output`. True when the file was written whole; false for anything that cannot be
// read, decoded or written, including files with no video stream other than cover art (a failed
// write may leave a partial file for the caller to remove). Never throws; logs nothing.
bool grab_frame_jpeg(const std::string& media_path, double time_seconds, int box_width,
                     int box_height, const std::filesystem::path& output);

}  // namespace reelvane
