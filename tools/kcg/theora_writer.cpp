#include "theora_writer.h"

#include <algorithm>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

namespace koromi::kcgtool {

namespace {

void append_page(const ogg_page& page, std::vector<uint8_t>& out) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

std::vector<uint8_t> page_bytes(const ogg_page& page) {
  std::vector<uint8_t> out;
  append_page(page, out);
  return out;
}

// A data page and the time (seconds) its last packet ends at.
struct TimedPage {
  double time;
  std::vector<uint8_t> bytes;
};

// The sound as Vorbis pages: its first header page (alone: it must come among the first
// pages of the file), the rest of the headers, and the data pages with their times.
bool encode_vorbis(const TheoraOptions& o, std::vector<uint8_t>& first, std::vector<uint8_t>& headers,
                   std::vector<TimedPage>& pages) {
  const int channels = o.audio_channels;
  if (channels < 1 || channels > 2 || o.audio_rate < 8000 || o.audio_rate > 192000) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, o.audio_rate, 0.5f) != 0) {
    vorbis_info_clear(&vi);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x4B4D4F41);
  ogg_packet h, hc, hcode;
  vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
  ogg_page page;
  ogg_stream_packetin(&os, &h);
  while (ogg_stream_flush(&os, &page)) append_page(page, first);
  ogg_stream_packetin(&os, &hc);
  ogg_stream_packetin(&os, &hcode);
  while (ogg_stream_flush(&os, &page)) append_page(page, headers);
  const size_t frames = o.audio.size() / size_t(channels);
  size_t at = 0;
  bool done = false;
  while (!done) {
    const size_t n = std::min<size_t>(1024, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (size_t k = 0; k < n; ++k)
        for (int c = 0; c < channels; ++c) buf[c][k] = o.audio[(at + k) * size_t(channels) + size_t(c)];
      vorbis_analysis_wrote(&vd, int(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet p;
      while (vorbis_bitrate_flushpacket(&vd, &p)) {
        ogg_stream_packetin(&os, &p);
        while (ogg_stream_pageout(&os, &page))
          pages.push_back({double(ogg_page_granulepos(&page)) / o.audio_rate, page_bytes(page)});
        if (p.e_o_s) done = true;
      }
    }
  }
  while (ogg_stream_flush(&os, &page))
    pages.push_back({double(ogg_page_granulepos(&page)) / o.audio_rate, page_bytes(page)});
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return true;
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
  const int shift = info.keyframe_granule_shift;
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
  // The sound's pages, made first: their first page must come among the first pages.
  std::vector<uint8_t> sound_first, sound_headers;
  std::vector<TimedPage> data_pages;
  if (!options.audio.empty() && !encode_vorbis(options, sound_first, sound_headers, data_pages)) {
    ogg_stream_clear(&stream);
    th_encode_free(enc);
    return Status::failure("bad sound track settings");
  }
  // The first header alone on the first page, the others flushed before any frame.
  bool first = true;
  while (th_encode_flushheader(enc, &comment, &packet) > 0) {
    ogg_stream_packetin(&stream, &packet);
    if (first && ogg_stream_flush(&stream, &page)) {
      append_page(page, out);
      out.insert(out.end(), sound_first.begin(), sound_first.end());
    }
    first = false;
  }
  while (ogg_stream_flush(&stream, &page)) append_page(page, out);
  out.insert(out.end(), sound_headers.begin(), sound_headers.end());
  // A picture page's time: the frame its granule position names, over the frame rate.
  auto picture_page = [&](const ogg_page& pg) {
    const int64_t g = ogg_page_granulepos(&pg);
    const int64_t frame = g < 0 ? 0 : (g >> shift) + (g & ((int64_t(1) << shift) - 1));
    data_pages.push_back({double(frame) / options.fps, page_bytes(pg)});
  };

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
      // A keyframe goes on a page (or pages) of its own. Other readers mark a packet as a
      // keyframe from the granule position of the page it ends, so a keyframe inside a
      // page was taken for an inter frame (and "mended" with a warning). Alone, the
      // granule position of its page names the keyframe and no other frame.
      const bool key = th_packet_iskeyframe(&packet) == 1;
      if (key)
        while (ogg_stream_flush(&stream, &page)) picture_page(page);
      ogg_stream_packetin(&stream, &packet);
      if (key) {
        while (ogg_stream_flush(&stream, &page)) picture_page(page);
      } else {
        while (ogg_stream_pageout(&stream, &page)) picture_page(page);
      }
    }
  }
  while (ogg_stream_flush(&stream, &page)) picture_page(page);
  std::stable_sort(data_pages.begin(), data_pages.end(),
                   [](const TimedPage& a, const TimedPage& b) { return a.time < b.time; });
  for (const TimedPage& p : data_pages) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  ogg_stream_clear(&stream);
  th_comment_clear(&comment);
  th_encode_free(enc);
  if (!status.ok) out.clear();
  return status;
}

}  // namespace koromi::kcgtool
