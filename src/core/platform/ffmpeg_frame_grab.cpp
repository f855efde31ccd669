// Frame grabs with FFmpeg (demux, decode, scale) and libjpeg-turbo (encode).
//
// Which frame: the one the viewer sees at the requested time. We seek the chosen video stream to
// the keyframe at or before (time + the stream's start time) and decode forward to the first
// frame whose timestamp is at or after that point. Running out of frames before it (a time past
// the end) keeps the last frame decoded; a file that cannot seek (a still image, some transport
// streams) is decoded from the start instead. Cover art (attached pictures) is not a video
// stream for this purpose, so audio files with artwork give no frame.
//
// How it looks: the frame is shown with its pixel aspect ratio and the stream's display matrix
// (rotation, and mirroring when the matrix has it), then fitted into the box with its
// proportions kept and never enlarged. The scaler works on the unrotated frame at its final
// size, so only a thumbnail-sized image is ever turned and encoded.
//
// Every FFmpeg and turbojpeg handle lives in a unique_ptr with its own deleter below. FFmpeg's
// log is silenced: a file that is not media is an ordinary answer here, not a message. Input is
// opened through the file protocol only, so a path can never make FFmpeg reach the network, and
// an interrupt deadline keeps a pathological file from holding a request thread for long.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/thumbs/frame_grab.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

namespace reelvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGrabDeadline = std::chrono::seconds(20);
constexpr int kJpegQuality = 85;

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct TjFreer {
  void operator()(void* h) const { tjDestroy(h); }
};
struct TjBufferFreer {
  void operator()(unsigned char* b) const { tjFree(b); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using TjPtr = std::unique_ptr<void, TjFreer>;
using TjBufferPtr = std::unique_ptr<unsigned char, TjBufferFreer>;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // packed RGB24, width * 3 bytes per row
};

// An axis-aligned display transform in pixel coordinates (y down): the source pixel (x, y) is
// shown at (a*x + c*y, b*x + d*y), shifted back into the picture. Each entry is -1, 0 or 1.
struct Orientation {
  int a = 1, b = 0, c = 0, d = 1;
  bool swaps_axes() const { return a == 0; }
};

int interrupt_when_late(void* opaque) {
  return Clock::now() > *static_cast<const Clock::time_point*>(opaque) ? 1 : 0;
}

const uint8_t* display_matrix(const AVStream* stream) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* sd =
      av_packet_side_data_get(stream->codecpar->coded_side_data,
                              stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  return sd && sd->size >= 36 ? sd->data : nullptr;
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return size >= 36 ? data : nullptr;
#endif
}

// The stream's display matrix snapped to the nearest quarter turn (with or without a mirror).
Orientation orientation_of(const AVStream* stream) {
  const uint8_t* data = display_matrix(stream);
  if (!data) return {};
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  if (!std::isfinite(av_display_rotation_get(m))) return {};  // a degenerate matrix
  auto sign = [](int32_t v) { return v < 0 ? -1 : 1; };
  if (std::abs(int64_t{m[0]}) >= std::abs(int64_t{m[1]})) return {sign(m[0]), 0, 0, sign(m[4])};
  return {0, sign(m[1]), sign(m[3]), 0};
}

Image orient(const Image& src, const Orientation& o) {
  Image out;
  out.width = o.swaps_axes() ? src.height : src.width;
  out.height = o.swaps_axes() ? src.width : src.height;
  out.rgb.resize(src.rgb.size());
  // Offsets bring negative coordinates back into [0, size).
  const int off_x = (o.a < 0 || o.c < 0) ? out.width - 1 : 0;
  const int off_y = (o.b < 0 || o.d < 0) ? out.height - 1 : 0;
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      const int ox = off_x + o.a * x + o.c * y;
      const int oy = off_y + o.b * x + o.d * y;
      std::memcpy(&out.rgb[(size_t(oy) * out.width + ox) * 3],
                  &src.rgb[(size_t(y) * src.width + x) * 3], 3);
    }
  }
  return out;
}

// The first video stream that is not cover art; every other stream is discarded by the demuxer.
int pick_video_stream(AVFormatContext* fmt) {
  int chosen = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* s = fmt->streams[i];
    const bool usable = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                        !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->codecpar->width > 0 &&
                        s->codecpar->height > 0;
    if (usable && chosen < 0) {
      chosen = static_cast<int>(i);
    } else {
      s->discard = AVDISCARD_ALL;
    }
  }
  return chosen;
}

// An open input with a decoder for its chosen video stream.
struct Media {
  FormatPtr fmt;
  CodecPtr dec;
  AVStream* stream = nullptr;
  int index = -1;
};

// FFmpeg draws any text file (and some binary ones) as a picture of its characters; such a file
// is not media and gets no thumbnail.
bool is_text_picture(AVCodecID codec) {
  return codec == AV_CODEC_ID_ANSI || codec == AV_CODEC_ID_BINTEXT || codec == AV_CODEC_ID_XBIN ||
         codec == AV_CODEC_ID_IDF;
}

// `deadline` must outlive the returned media (the interrupt callback reads it).
bool open_media(const std::string& path, const Clock::time_point& deadline, Media& media) {
  media = {};
  AVFormatContext* raw_fmt = avformat_alloc_context();
  if (!raw_fmt) return false;
  raw_fmt->interrupt_callback = {&interrupt_when_late, const_cast<Clock::time_point*>(&deadline)};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&raw_fmt, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return false;  // the failed open freed raw_fmt
  media.fmt.reset(raw_fmt);
  if (avformat_find_stream_info(media.fmt.get(), nullptr) < 0) return false;

  media.index = pick_video_stream(media.fmt.get());
  if (media.index < 0) return false;
  media.stream = media.fmt->streams[media.index];
  if (is_text_picture(media.stream->codecpar->codec_id)) return false;
  const AVCodec* codec = avcodec_find_decoder(media.stream->codecpar->codec_id);
  if (!codec) return false;
  media.dec.reset(avcodec_alloc_context3(codec));
  if (!media.dec || avcodec_parameters_to_context(media.dec.get(), media.stream->codecpar) < 0) {
    return false;
  }
  media.dec->pkt_timebase = media.stream->time_base;
  // One thread: frame threading delays the first frame, and requests already run in parallel.
  media.dec->thread_count = 1;
  return avcodec_open2(media.dec.get(), codec, nullptr) >= 0;
}

// Reads packets up to the next keyframe of the stream, left in `packet`. False at the end.
bool read_to_keyframe(Media& media, AVPacket* packet) {
  while (av_read_frame(media.fmt.get(), packet) >= 0) {
    if (packet->stream_index == media.index && (packet->flags & AV_PKT_FLAG_KEY)) return true;
    av_packet_unref(packet);
  }
  return false;
}

// Seeks so that `packet` holds a keyframe at or before `target`. Some demuxers (transport
// streams) seek by timestamp to a spot between keyframes, and the next keyframe may lie past
// the target; we then seek further back, a little more each time, down to the stream start.
// False when that cannot be done (seeking unsupported, no keyframe flags).
bool seek_to_keyframe(Media& media, int64_t start, int64_t target, AVPacket* packet) {
  const int64_t second = std::max<int64_t>(1, av_rescale_q(1, {1, 1}, media.stream->time_base));
  int64_t back = 0;
  for (;;) {
    const int64_t at = std::max(start, target - back);
    if (av_seek_frame(media.fmt.get(), media.index, at, AVSEEK_FLAG_BACKWARD) < 0) return false;
    if (!read_to_keyframe(media, packet)) return false;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE || ts <= target) return true;
    av_packet_unref(packet);
    if (at == start) return false;
    back = back == 0 ? second : back * 4;
  }
}

// Decodes from `first` (when it holds a packet) and the packets after it to the first frame at
// or after `target` (stream time base), or to the last frame when the stream ends first. Null
// when no frame could be decoded.
FramePtr decode_until(Media& media, AVPacket* first, int64_t target,
                      const Clock::time_point& deadline) {
  FramePtr frame(av_frame_alloc());
  FramePtr kept(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !kept || !packet) return nullptr;
  if (first->data || first->side_data_elems) av_packet_move_ref(packet.get(), first);
  bool have_frame = false;
  bool flushing = false;
  while (Clock::now() <= deadline) {
    if (!flushing) {
      if (!packet->data && av_read_frame(media.fmt.get(), packet.get()) < 0) {
        flushing = true;
        avcodec_send_packet(media.dec.get(), nullptr);
      } else {
        // A damaged packet is skipped; the decoder recovers at the next keyframe.
        if (packet->stream_index == media.index) avcodec_send_packet(media.dec.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    for (;;) {
      const int got = avcodec_receive_frame(media.dec.get(), frame.get());
      if (got == AVERROR(EAGAIN)) break;
      if (got < 0) return have_frame ? std::move(kept) : nullptr;  // drained, or broken
      av_frame_unref(kept.get());
      av_frame_move_ref(kept.get(), frame.get());
      have_frame = true;
      const int64_t ts = kept->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE || ts >= target) return kept;
    }
  }
  return nullptr;
}

// Scales the frame, as displayed, to fit within the box; never enlarges it.
bool scale_to_box(AVFormatContext* fmt, AVStream* stream, AVFrame* frame, const Orientation& o,
                  int box_width, int box_height, Image& out) {
  AVRational sar = av_guess_sample_aspect_ratio(fmt, stream, frame);
  const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
  const double shown_w = frame->width * aspect;  // before rotation
  const double shown_h = frame->height;
  const double box_w = o.swaps_axes() ? box_height : box_width;
  const double box_h = o.swaps_axes() ? box_width : box_height;
  const double factor = std::min({1.0, box_w / shown_w, box_h / shown_h});
  out.width = std::max(1, static_cast<int>(std::lround(shown_w * factor)));
  out.height = std::max(1, static_cast<int>(std::lround(shown_h * factor)));

  const auto src_format = static_cast<AVPixelFormat>(frame->format);
  SwsPtr sws(sws_getContext(frame->width, frame->height, src_format, out.width, out.height,
                            AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!sws) return false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src_format);
  if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    const bool full_range = frame->color_range == AVCOL_RANGE_JPEG ||
                            src_format == AV_PIX_FMT_YUVJ420P ||
                            src_format == AV_PIX_FMT_YUVJ422P || src_format == AV_PIX_FMT_YUVJ444P;
    const int space =
        frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  // Slack after the last row: the scaler's vector code may write a little past a packed row.
  out.rgb.assign(size_t(out.width) * out.height * 3 + 64, 0);
  uint8_t* dst[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {out.width * 3, 0, 0, 0};
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dst_stride) <= 0) {
    return false;
  }
  out.rgb.resize(size_t(out.width) * out.height * 3);
  return true;
}

bool write_jpeg(const Image& image, const std::filesystem::path& output) {
  TjPtr encoder(tjInitCompress());
  if (!encoder) return false;
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(encoder.get(), image.rgb.data(), image.width, image.width * 3,
                             image.height, TJPF_RGB, &raw, &size, TJSAMP_420, kJpegQuality, 0);
  TjBufferPtr buffer(raw);
  if (rc != 0) return false;
  {
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(buffer.get()), static_cast<std::streamsize>(size));
    file.close();
    if (file) return true;
  }
  std::error_code ec;
  std::filesystem::remove(output, ec);
  return false;
}

bool grab(const std::string& media_path, double time_seconds, int box_width, int box_height,
          const std::filesystem::path& output) {
  if (!std::isfinite(time_seconds) || box_width <= 0 || box_height <= 0) return false;
  // Only regular files: a FIFO or a device would block or never end.
  struct stat info {};
  if (::stat(media_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

  const Clock::time_point deadline = Clock::now() + kGrabDeadline;
  Media media;
  if (!open_media(media_path, deadline, media)) return false;

  // Before the start means the first frame; far past the end is clamped well inside int64.
  const AVStream* stream = media.stream;
  const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const double offset = std::clamp(time_seconds, 0.0, 1e12) / av_q2d(stream->time_base);
  const int64_t target = start + static_cast<int64_t>(std::llround(std::min(offset, 1e17)));

  // At the start nothing needs seeking: the packets read while probing come first. Where
  // seeking fails, a fresh open decodes from the start.
  PacketPtr first(av_packet_alloc());
  if (!first) return false;
  if (target > start && !seek_to_keyframe(media, start, target, first.get())) {
    av_packet_unref(first.get());
    if (!open_media(media_path, deadline, media)) return false;
  }

  FramePtr frame = decode_until(media, first.get(), target, deadline);
  if (!frame) return false;
  const Orientation orientation = orientation_of(media.stream);
  Image scaled;
  if (!scale_to_box(media.fmt.get(), media.stream, frame.get(), orientation, box_width, box_height,
                    scaled)) {
    return false;
  }
  return write_jpeg(orient(scaled, orientation), output);
}

}  // namespace

bool frame_grab_available() { return true; }

bool grab_frame_jpeg(const std::string& media_path, double time_seconds, int box_width,
                     int box_height, const std::filesystem::path& output) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  try {
    return grab(media_path, time_seconds, box_width, box_height, output);
  } catch (...) {  // allocation failures: no frame, like any other
    return false;
  }
}

}  // namespace reelvane
