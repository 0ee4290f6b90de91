#include "movie/theora_decoder.h"

#include "core/cpu_clones.h"

#include <algorithm>
#include <cstring>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

namespace koromi::movie {

namespace {

// The Ogg pages of one stream, gathered into packets. Owns its libogg state.
struct Stream {
  ogg_stream_state state{};
  bool initialised = false;
  ~Stream() {
    if (initialised) ogg_stream_clear(&state);
  }
};

bool is_vorbis_id(const ogg_packet& p) {
  return p.bytes >= 16 && p.packet[0] == 1 && std::memcmp(p.packet + 1, "vorbis", 6) == 0;
}

uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

struct TheoraDecoder::Audio {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  bool dsp_ready = false;
  size_t next = 0;  // the next data packet to feed
  Audio() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~Audio() {
    if (dsp_ready) {
      vorbis_block_clear(&block);
      vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
};

TheoraDecoder::TheoraDecoder() = default;
TheoraDecoder::~TheoraDecoder() { close(); }

void TheoraDecoder::close() {
  if (m_decoder) th_decode_free(m_decoder);
  if (m_setup) th_setup_free(m_setup);
  m_decoder = nullptr;
  m_setup = nullptr;
  m_storage.clear();
  m_packets.clear();
  m_width = m_height = 0;
  m_audio_rate = 0;
  m_audio_channels = 0;
  m_audio.reset();
  m_audio_storage.clear();
  m_audio_packets.clear();
  m_next = 0;
  m_shown = -1;
}

TheoraOpen TheoraDecoder::open(format::Bytes file) {
  close();
  if (file.empty()) return TheoraOpen::NotTheora;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, long(file.size()));
  if (!buffer) {
    ogg_sync_clear(&sync);
    return TheoraOpen::NoMemory;
  }
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, long(file.size()));

  th_info info;
  th_comment comment;
  th_info_init(&info);
  th_comment_init(&comment);
  Stream video, audio;
  int video_serial = 0, audio_serial = 0;
  std::vector<std::vector<uint8_t>> audio_headers;
  bool headers_done = false;
  bool failed = false;
  ogg_page page;
  for (;;) {
    const int got = ogg_sync_pageout(&sync, &page);
    if (got == 0) break;    // no more whole pages
    if (got < 0) continue;  // skipped bytes that were not a page
    const int serial = ogg_page_serialno(&page);
    if (ogg_page_bos(&page)) {
      // A stream's first page holds only its identification header.
      Stream probe;
      ogg_stream_init(&probe.state, serial);
      probe.initialised = true;
      ogg_stream_pagein(&probe.state, &page);
      ogg_packet p;
      if (ogg_stream_packetpeek(&probe.state, &p) == 1) {
        if (!video.initialised && th_decode_headerin(&info, &comment, &m_setup, &p) > 0) {
          std::swap(video.state, probe.state);
          video.initialised = true;
          probe.initialised = false;
          video_serial = serial;
          ogg_stream_packetout(&video.state, &p);  // taken: the id header is read
          continue;
        }
        if (is_vorbis_id(p) && m_audio_rate == 0) {
          m_audio_rate = uint32_t(p.packet[12]) | uint32_t(p.packet[13]) << 8 | uint32_t(p.packet[14]) << 16 |
                         uint32_t(p.packet[15]) << 24;
          std::swap(audio.state, probe.state);
          audio.initialised = true;
          probe.initialised = false;
          audio_serial = serial;
          ogg_stream_packetout(&audio.state, &p);
          audio_headers.emplace_back(p.packet, p.packet + p.bytes);
        }
      }
      continue;
    }
    if (audio.initialised && serial == audio_serial) {
      // The sound's packets: its other two headers, then data kept for decode_audio().
      if (ogg_stream_pagein(&audio.state, &page) != 0) continue;
      ogg_packet p;
      for (int r; (r = ogg_stream_packetout(&audio.state, &p)) != 0;) {
        if (r < 0 || p.bytes <= 0) continue;
        if (audio_headers.size() < 3) {
          audio_headers.emplace_back(p.packet, p.packet + p.bytes);
          continue;
        }
        m_audio_packets.push_back(Packet{m_audio_storage.size(), size_t(p.bytes), false});
        m_audio_storage.insert(m_audio_storage.end(), p.packet, p.packet + p.bytes);
      }
      continue;
    }
    if (!video.initialised || serial != video_serial) continue;
    if (ogg_stream_pagein(&video.state, &page) != 0) continue;
    ogg_packet p;
    for (int r; (r = ogg_stream_packetout(&video.state, &p)) != 0;) {
      if (r < 0) continue;  // a gap in the stream: the packets around it still count
      if (!headers_done) {
        const int h = th_decode_headerin(&info, &comment, &m_setup, &p);
        if (h > 0) continue;
        if (h < 0 || !m_setup) {
          failed = true;
          break;
        }
        headers_done = true;  // 0: the first video packet
      }
      Packet packet{m_storage.size(), size_t(p.bytes), p.bytes > 0 && th_packet_iskeyframe(&p) == 1};
      m_storage.insert(m_storage.end(), p.packet, p.packet + p.bytes);
      m_packets.push_back(packet);
    }
    if (failed) break;
  }
  ogg_sync_clear(&sync);

  TheoraOpen status = TheoraOpen::Ok;
  if (failed || !video.initialised || !m_setup || info.frame_width == 0) {
    status = TheoraOpen::NotTheora;
  } else if (info.pic_width == 0 || info.pic_height == 0 || info.pic_width > unsigned(kMaxMovieSide) ||
             info.pic_height > unsigned(kMaxMovieSide) || info.frame_width > unsigned(kMaxMovieSide) + 16 ||
             info.frame_height > unsigned(kMaxMovieSide) + 16) {
    status = TheoraOpen::TooLarge;
  } else if (info.pixel_fmt != TH_PF_420 && info.pixel_fmt != TH_PF_422 && info.pixel_fmt != TH_PF_444) {
    status = TheoraOpen::NotTheora;
  } else {
    m_decoder = th_decode_alloc(&info, m_setup);
    if (!m_decoder) status = TheoraOpen::NotTheora;
  }
  if (status == TheoraOpen::Ok) {
    m_width = int(info.pic_width);
    m_height = int(info.pic_height);
    m_pic_x = int(info.pic_x);
    m_pic_y = int(info.pic_y);
    m_pixel_format = int(info.pixel_fmt);
    m_fps = info.fps_denominator ? double(info.fps_numerator) / info.fps_denominator : 0.0;
  }
  th_info_clear(&info);
  th_comment_clear(&comment);
  if (status != TheoraOpen::Ok) {
    close();
    return status;
  }
  open_audio(audio_headers);
  return status;
}

void TheoraDecoder::open_audio(const std::vector<std::vector<uint8_t>>& headers) {
  // A sound that cannot be decoded leaves a silent movie, not a failed one.
  auto audio = std::make_unique<Audio>();
  bool ok = headers.size() == 3;
  for (size_t i = 0; ok && i < 3; ++i) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(headers[i].data());
    p.bytes = long(headers[i].size());
    p.b_o_s = i == 0;
    p.packetno = int64_t(i);
    ok = vorbis_synthesis_headerin(&audio->info, &audio->comment, &p) == 0;
  }
  ok = ok && audio->info.channels >= 1 && audio->info.channels <= 255 && audio->info.rate > 0 &&
       audio->info.rate <= 384000 && vorbis_synthesis_init(&audio->dsp, &audio->info) == 0;
  if (ok) {
    audio->dsp_ready = true;
    vorbis_block_init(&audio->dsp, &audio->block);
    m_audio_rate = uint32_t(audio->info.rate);
    m_audio_channels = audio->info.channels >= 2 ? 2 : 1;
    m_audio = std::move(audio);
  } else {
    m_audio_rate = 0;
    m_audio_storage.clear();
    m_audio_packets.clear();
  }
}

size_t TheoraDecoder::decode_audio(std::vector<float>& out, size_t max_frames) {
  if (!m_audio) return 0;
  Audio& a = *m_audio;
  const int channels = a.info.channels;
  size_t done = 0;
  while (done < max_frames) {
    float** pcm = nullptr;
    const int ready = vorbis_synthesis_pcmout(&a.dsp, &pcm);
    if (ready > 0) {
      const int n = int(std::min<size_t>(size_t(ready), max_frames - done));
      for (int k = 0; k < n; ++k) {
        if (channels == 1) {
          out.push_back(pcm[0][k]);
        } else if (channels == 2) {
          out.push_back(pcm[0][k]);
          out.push_back(pcm[1][k]);
        } else {
          // More channels than two: even ones to the left, odd ones to the right.
          float sums[2] = {0.0f, 0.0f};
          for (int c = 0; c < channels; ++c) sums[c & 1] += pcm[c][k];
          out.push_back(sums[0] / float((channels + 1) / 2));
          out.push_back(sums[1] / float(channels / 2));
        }
      }
      vorbis_synthesis_read(&a.dsp, n);
      done += size_t(n);
      continue;
    }
    if (a.next >= m_audio_packets.size()) break;
    const Packet& pk = m_audio_packets[a.next];
    ogg_packet p{};
    p.packet = m_audio_storage.data() + pk.offset;
    p.bytes = long(pk.size);
    p.packetno = int64_t(a.next) + 3;
    p.granulepos = -1;
    ++a.next;
    // A damaged packet is skipped: the sound goes on with the next one.
    if (vorbis_synthesis(&a.block, &p) == 0) vorbis_synthesis_blockin(&a.dsp, &a.block);
  }
  return done;
}

bool TheoraDecoder::feed(size_t index) {
  const Packet& pk = m_packets[index];
  ogg_packet p{};
  p.packet = m_storage.data() + pk.offset;
  p.bytes = long(pk.size);
  p.packetno = int64_t(index) + 3;
  p.granulepos = -1;
  // A damaged packet leaves the previous picture in place, as a duplicate frame would.
  return th_decode_packetin(m_decoder, &p, nullptr) >= 0;
}

bool TheoraDecoder::decode_frame(int64_t n, PixelBuffer& frame) {
  if (!m_decoder || n < 0 || n >= total_frames() || n == m_shown) return false;
  const size_t target = size_t(n);
  // Start again from the last keyframe at or before the target when going back, or when
  // that keyframe lies ahead of where the decoder stands.
  size_t key = target;
  while (key > 0 && !m_packets[key].keyframe) --key;
  if (target < m_next || key > m_next) m_next = key;
  while (m_next <= target) feed(m_next++);
  if (frame.width() != m_width || frame.height() != m_height) {
    if (!frame.allocate(m_width, m_height)) return false;
  }
  convert(frame);
  m_shown = n;
  return true;
}

void TheoraDecoder::convert(PixelBuffer& frame) {
  th_ycbcr_buffer planes;
  if (th_decode_ycbcr_out(m_decoder, planes) != 0) return;
  const PlaneView views[3] = {
      {planes[0].data, planes[0].stride}, {planes[1].data, planes[1].stride}, {planes[2].data, planes[2].stride}};
  const int xdec = m_pixel_format == TH_PF_444 ? 0 : 1;
  const int ydec = m_pixel_format == TH_PF_420 ? 1 : 0;
  ycbcr_to_pixels(views, xdec, ydec, m_pic_x, m_pic_y, frame);
}

namespace {

// One pixel from its luma and the chroma terms it shares with its neighbours.
inline uint32_t pixel(int luma, int red_term, int green_term, int blue_term) {
  const int c = 298 * (luma - 16) + 128;
  return 0xFF000000u | uint32_t(clamp_byte((c + red_term) >> 8)) << 16 |
         uint32_t(clamp_byte((c + green_term) >> 8)) << 8 | clamp_byte((c + blue_term) >> 8);
}

// Eight pixels per step in 32-bit lanes: the same arithmetic as pixel(), in a form the
// compiler turns into vector instructions (AVX2 where the processor has it). Returns how
// many pixels it converted (a multiple of eight, at most `count`).
typedef int32_t v8i __attribute__((vector_size(32)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint8_t v8b __attribute__((vector_size(8)));
typedef uint8_t v4b __attribute__((vector_size(4)));

KOROMI_CPU_CLONES
int convert_run(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t* px, int count, int xdec) {
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    v8b yb;
    std::memcpy(&yb, luma + x, sizeof yb);
    const v8i y = __builtin_convertvector(yb, v8i);
    v8i d, e;
    if (xdec) {  // four chroma samples, each serving two pixels
      v4b bb, rb;
      std::memcpy(&bb, cb + x / 2, sizeof bb);
      std::memcpy(&rb, cr + x / 2, sizeof rb);
      const v4i b4 = __builtin_convertvector(bb, v4i), r4 = __builtin_convertvector(rb, v4i);
      d = __builtin_shufflevector(b4, b4, 0, 0, 1, 1, 2, 2, 3, 3) - 128;
      e = __builtin_shufflevector(r4, r4, 0, 0, 1, 1, 2, 2, 3, 3) - 128;
    } else {
      v8b bb, rb;
      std::memcpy(&bb, cb + x, sizeof bb);
      std::memcpy(&rb, cr + x, sizeof rb);
      d = __builtin_convertvector(bb, v8i) - 128;
      e = __builtin_convertvector(rb, v8i) - 128;
    }
    const v8i c = 298 * (y - 16) + 128;
    v8i r = (c + 409 * e) >> 8, g = (c - 100 * d - 208 * e) >> 8, b = (c + 516 * d) >> 8;
    r = r < 0 ? 0 : r > 255 ? 255 : r;
    g = g < 0 ? 0 : g > 255 ? 255 : g;
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    const v8i out = int32_t(0xFF000000u) | r << 16 | g << 8 | b;
    std::memcpy(px + x, &out, sizeof out);
  }
  return x;
}

}  // namespace

void ycbcr_to_pixels(const PlaneView planes[3], int xdec, int ydec, int x0, int y0, PixelBuffer& out) {
  const int width = out.width();
  for (int y = 0; y < out.height(); ++y) {
    const uint8_t* luma = planes[0].data + ptrdiff_t(y0 + y) * planes[0].stride + x0;
    const uint8_t* cb = planes[1].data + ptrdiff_t((y0 + y) >> ydec) * planes[1].stride + (x0 >> xdec);
    const uint8_t* cr = planes[2].data + ptrdiff_t((y0 + y) >> ydec) * planes[2].stride + (x0 >> xdec);
    uint32_t* px = out.pixels32(y);
    int x = 0;
    // With halved chroma, each chroma sample serves two pixels: its terms are worked out
    // once for the pair. A picture starting at an odd column begins with half a pair.
    const int step = xdec ? 2 : 1;
    if (xdec && (x0 & 1) && width > 0) {
      const int d = int(*cb++) - 128, e = int(*cr++) - 128;
      px[x] = pixel(luma[x], 409 * e, -100 * d - 208 * e, 516 * d);
      ++x;
    }
    // Eight pixels at a time, then the rest one pair at a time.
    const int done = convert_run(luma + x, cb, cr, px + x, width - x, xdec);
    cb += xdec ? done / 2 : done;
    cr += xdec ? done / 2 : done;
    x += done;
    for (; x + step <= width; x += step) {
      const int d = int(*cb++) - 128, e = int(*cr++) - 128;
      const int red = 409 * e, green = -100 * d - 208 * e, blue = 516 * d;
      px[x] = pixel(luma[x], red, green, blue);
      if (xdec) px[x + 1] = pixel(luma[x + 1], red, green, blue);
    }
    if (x < width) {
      const int d = int(*cb) - 128, e = int(*cr) - 128;
      px[x] = pixel(luma[x], 409 * e, -100 * d - 208 * e, 516 * d);
    }
  }
}

}  // namespace koromi::movie
