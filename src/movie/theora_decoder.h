#pragma once
// An Ogg Theora movie decoded from a file image in memory, frame by frame.
//
// open() reads the whole image once: the Theora headers, and every video packet (one per
// frame) copied out of the Ogg pages, so the total frame count is known at once and any
// frame can be reached. decode_frame(n) feeds the packets up to frame n, starting from the
// last keyframe at or before n when that is shorter than going on, and converts only
// frame n to pixels: frames passed over are decoded (later frames depend on them) but
// never converted, which is how a late engine drops frames instead of slowing down.
//
// A Vorbis stream beside the video is gathered the same way and decoded from its start,
// in order, by decode_audio(): one or two channels (more are folded into two).
//
// Threads: one object is used by one thread at a time (the main thread in the engine).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/pixel_buffer.h"
#include "format/bytes.h"

struct th_dec_ctx;
struct th_setup_info;

namespace koromi::movie {

// Pictures larger than a layer may be are refused before the decoder allocates anything.
inline constexpr int kMaxMovieSide = 8192;

enum class TheoraOpen {
  Ok,
  NotTheora,  // no Theora stream, or its headers are incomplete or damaged
  TooLarge,   // a picture wider or taller than kMaxMovieSide
  NoMemory,
};

class TheoraDecoder {
 public:
  TheoraDecoder();
  ~TheoraDecoder();
  TheoraDecoder(const TheoraDecoder&) = delete;
  TheoraDecoder& operator=(const TheoraDecoder&) = delete;

  TheoraOpen open(format::Bytes file);
  void close();

  bool is_open() const { return m_decoder != nullptr; }
  int width() const { return m_width; }  // the displayed picture
  int height() const { return m_height; }
  int64_t total_frames() const { return int64_t(m_packets.size()); }
  // The movie's own frame rate (the engine shows movies at 30 per second regardless).
  double frames_per_second() const { return m_fps; }
  // A Vorbis stream whose headers were read, so its sound can be decoded.
  bool has_audio() const { return m_audio_rate != 0 && m_audio != nullptr; }
  uint32_t audio_rate() const { return m_audio_rate; }
  int audio_channels() const { return m_audio_channels; }  // 1 or 2
  // Appends up to `max_frames` interleaved frames of the sound that follow those already
  // given; returns how many (0 at its end).
  size_t decode_audio(std::vector<float>& out, size_t max_frames);

  // Makes `frame` the picture of frame n (0-based): reallocated to the picture's size when
  // it differs, every pixel opaque. Returns true when the picture was produced; false for
  // n outside the movie, for the frame already shown, or when memory fails.
  bool decode_frame(int64_t n, PixelBuffer& frame);
  // The same, converted straight into `target` (a layer's pixels) as far as both reach:
  // a smaller target takes the picture's top-left part, a larger one keeps the rest.
  // Nothing is allocated and no picture-sized copy is made.
  bool decode_into(int64_t n, PixelBuffer& target);

 private:
  struct Packet {
    size_t offset = 0;  // in m_storage
    size_t size = 0;
    bool keyframe = false;
  };
  bool feed(size_t index);
  bool decode_to(int64_t n);  // the decoder at frame n, not converted
  void convert(PixelBuffer& frame, int width, int height);
  struct Audio;
  void open_audio(const std::vector<std::vector<uint8_t>>& headers);

  th_dec_ctx* m_decoder = nullptr;
  th_setup_info* m_setup = nullptr;
  std::vector<uint8_t> m_storage;
  std::vector<Packet> m_packets;
  int m_width = 0, m_height = 0;
  int m_pic_x = 0, m_pic_y = 0;
  int m_pixel_format = 0;
  double m_fps = 0;
  uint32_t m_audio_rate = 0;
  int m_audio_channels = 0;
  std::vector<uint8_t> m_audio_storage;  // the Vorbis data packets, one after another
  std::vector<Packet> m_audio_packets;
  std::unique_ptr<Audio> m_audio;  // the libvorbis state, while the sound can be decoded
  size_t m_next = 0;               // the next packet to feed
  int64_t m_shown = -1;            // the frame last converted
};

// Converts one Y'CbCr picture (studio range, as Theora stores it) into opaque engine
// pixels. `xdec`/`ydec` are 1 when the chroma planes are halved in that direction.
struct PlaneView {
  const uint8_t* data;
  ptrdiff_t stride;
};
void ycbcr_to_pixels(const PlaneView planes[3], int xdec, int ydec, int x0, int y0, PixelBuffer& out);
// The same for the top-left `width` x `height` pixels of `out` (no larger than it).
void convert_rows(const PlaneView planes[3], int xdec, int ydec, int x0, int y0, PixelBuffer& out, int width,
                  int height);

}  // namespace koromi::movie
