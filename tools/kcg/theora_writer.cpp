#include "theora_writer.h"

#include <algorithm>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

namespace koromi::kcgtool {

namespace {

void append_page(const ogg_page& page, std::vector<uint8_t>& out) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

uint8_t clamp_byte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Studio-range Y'CbCr (BT.601) of one picture, padded to the coded frame size by repeating
// the last column and row; the chroma planes average each 2x2 block.
struct Planes {
  std::vector<uint8_t> y, cb, cr;
};

Planes to_ycbcr(const Image& image, int frame_w, int frame_h) {
  Planes p;
  p.y.resize(size_t(frame_w) * frame_h);
  p.cb.resize(size_t(frame_w / 2) * (frame_h / 2));
  p.cr.resize(p.cb.size());
  std::vector<int> u(size_t(frame_w) * frame_h), v(u.size());
  for (int y = 0; y < frame_h; ++y) {
    const int sy = std::min(y, image.height - 1);
    for (int x = 0; x < frame_w; ++x) {
      const int sx = std::min(x, image.width - 1);
      const uint8_t* px = &image.bgra[(size_t(sy) * image.width + sx) * 4];
      const int b = px[0], g = px[1], r = px[2];
      const size_t i = size_t(y) * frame_w + x;
      p.y[i] = clamp_byte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      u[i] = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
      v[i] = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    }
  }
  for (int y = 0; y < frame_h / 2; ++y)
    for (int x = 0; x < frame_w / 2; ++x) {
      const size_t a = size_t(2 * y) * frame_w + 2 * x, c = a + frame_w;
      const size_t o = size_t(y) * (frame_w / 2) + x;
      p.cb[o] = clamp_byte((u[a] + u[a + 1] + u[c] + u[c + 1] + 2) / 4);
      p.cr[o] = clamp_byte((v[a] + v[a + 1] + v[c] + v[c + 1] + 2) / 4);
    }
  return p;
}

}  // namespace

Status encode_theora(const std::vector<Image>& frames, const TheoraOptions& options, std::vector<uint8_t>& out) {
  out.clear();
  if (frames.empty()) return Status::failure("no pictures");
  const int width = frames[0].width, height = frames[0].height;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return Status::failure("picture size out of range");
  for (const Image& f : frames)
    if (f.width != width || f.height != height) return Status::failure("the pictures differ in size");
  if (options.fps < 1 || options.quality < 0 || options.quality > 63 || options.keyframe_every < 1)
    return Status::failure("bad movie options");

  th_info info;
  th_info_init(&info);
  info.frame_width = unsigned((width + 15) & ~15);
  info.frame_height = unsigned((height + 15) & ~15);
  info.pic_width = unsigned(width);
  info.pic_height = unsigned(height);
  info.pic_x = info.pic_y = 0;
  info.fps_numerator = unsigned(options.fps);
  info.fps_denominator = 1;
  info.aspect_numerator = info.aspect_denominator = 1;
  info.colorspace = TH_CS_UNSPECIFIED;
  info.pixel_fmt = TH_PF_420;
  info.target_bitrate = 0;
  info.quality = options.quality;
  info.keyframe_granule_shift = 6;
  while ((1 << info.keyframe_granule_shift) < options.keyframe_every && info.keyframe_granule_shift < 31)
    ++info.keyframe_granule_shift;
  th_enc_ctx* enc = th_encode_alloc(&info);
  th_info_clear(&info);
  if (!enc) return Status::failure("the Theora encoder refused the settings");
  ogg_uint32_t every = ogg_uint32_t(options.keyframe_every);
  th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof every);

  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x4B4D4F56);
  ogg_page page;
  ogg_packet packet;
  th_comment comment;
  th_comment_init(&comment);
  Status status;
  // The first header alone on the first page, the others flushed before any frame.
  bool first = true;
  while (th_encode_flushheader(enc, &comment, &packet) > 0) {
    ogg_stream_packetin(&stream, &packet);
    if (first && ogg_stream_flush(&stream, &page)) append_page(page, out);
    first = false;
  }
  while (ogg_stream_flush(&stream, &page)) append_page(page, out);

  const int fw = int((width + 15) & ~15), fh = int((height + 15) & ~15);
  for (size_t i = 0; i < frames.size() && status.ok; ++i) {
    Planes p = to_ycbcr(frames[i], fw, fh);
    th_ycbcr_buffer buffer;
    buffer[0] = {fw, fh, fw, p.y.data()};
    buffer[1] = {fw / 2, fh / 2, fw / 2, p.cb.data()};
    buffer[2] = {fw / 2, fh / 2, fw / 2, p.cr.data()};
    if (th_encode_ycbcr_in(enc, buffer) != 0) {
      status = Status::failure("the encoder refused a picture");
      break;
    }
    const int last = i + 1 == frames.size() ? 1 : 0;
    while (th_encode_packetout(enc, last, &packet) > 0) {
      ogg_stream_packetin(&stream, &packet);
      while (ogg_stream_pageout(&stream, &page)) append_page(page, out);
    }
  }
  while (ogg_stream_flush(&stream, &page)) append_page(page, out);
  ogg_stream_clear(&stream);
  th_comment_clear(&comment);
  th_encode_free(enc);
  if (!status.ok) out.clear();
  return status;
}

}  // namespace koromi::kcgtool
