/*
 * Decodes an Ogg Theora movie, and an optional Vorbis sound track, from a file image held in
 * memory, and converts frames into opaque 32-bit pixels. open() splits the Ogg pages into
 * per-stream packets, feeds the Theora headers to libtheora and copies each video and Vorbis data
 * packet into flat storage indexed by Packet records. decode_to() replays packets from the nearest
 * keyframe, and convert() hands the decoder's planes to convert_rows(). convert_rows() uses a
 * vector path (AVX2 or SSE2) for whole runs of pixels and a scalar path that gives the same
 * numbers for the rest. decode_audio() consumes the stored Vorbis packets strictly in order
 * through the Audio state.
 */
#include "movie/theora_decoder.h"

#include <algorithm>
#include <cstring>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace koromi::movie {

namespace {

// The Ogg pages of one stream, gathered into packets. Owns its libogg state.
struct Stream {
  ogg_stream_state state{};
  bool initialised = false;
  // Clears the libogg state only when initialised is set. After open() swaps a probe's state away
  // and clears that flag, the probe releases nothing.
  ~Stream() {
    if (initialised) ogg_stream_clear(&state);
  }
};

// A Vorbis identification packet starts with type byte 1 followed by "vorbis". The 16-byte minimum
// guarantees that bytes 12..15, which open() reads, exist.
bool is_vorbis_id(const ogg_packet& p) {
  return p.bytes >= 16 && p.packet[0] == 1 && std::memcmp(p.packet + 1, "vorbis", 6) == 0;
}

// Saturates to 0..255, for example -20 to 0 and 300 to 255.
uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// info and comment are initialised in the constructor and live as long as the object. dsp and
// block exist only once dsp_ready is set, so they are cleared, block before dsp, only in that
// case.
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

// Returns the object to the not-open state. Each libtheora pointer is freed only when set and is
// then nulled, so a second call frees nothing again. m_shown returns to -1 so that any frame
// counts as new after the next open().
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

// Copies the whole image into one ogg_sync buffer and reads every page in a single pass. It
// collects the Theora headers and packets plus the three Vorbis headers and data packets, checks
// the picture against the limits, and only then allocates the decoder and opens the sound.
TheoraOpen TheoraDecoder::open(format::Bytes file) {
  close();
  if (file.empty()) return TheoraOpen::NotTheora;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // A single buffer the size of the file lets ogg_sync_pageout() see every page without further
  // input.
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
    // A beginning-of-stream page is tried as a Theora header first, then as a Vorbis one. A stream
    // that matches neither, or comes after a stream of its kind was already taken, is dropped when
    // probe goes out of scope.
    if (ogg_page_bos(&page)) {
      // A stream's first page holds only its identification header.
      Stream probe;
      ogg_stream_init(&probe.state, serial);
      probe.initialised = true;
      ogg_stream_pagein(&probe.state, &page);
      ogg_packet p;
      if (ogg_stream_packetpeek(&probe.state, &p) == 1) {
        // th_decode_headerin() returns a positive value when it accepts the packet as a header.
        // Only the first Theora stream is taken; later ones fail the video.initialised test.
        if (!video.initialised && th_decode_headerin(&info, &comment, &m_setup, &p) > 0) {
          // The swap hands the live state to video and leaves probe with video's empty state and
          // initialised false, so probe's destructor clears nothing.
          std::swap(video.state, probe.state);
          video.initialised = true;
          probe.initialised = false;
          video_serial = serial;
          ogg_stream_packetout(&video.state, &p);  // taken: the id header is read
          continue;
        }
        if (is_vorbis_id(p) && m_audio_rate == 0) {
          // The 32-bit value at bytes 12..15 is read little-endian. It only marks that a Vorbis
          // stream was found; open_audio() replaces it with the library's value, or with 0.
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
        // The first two packets after the identification header are the remaining Vorbis headers.
        // audio_headers reaches 3 before any data packet is stored.
        if (audio_headers.size() < 3) {
          audio_headers.emplace_back(p.packet, p.packet + p.bytes);
          continue;
        }
        // The offset is taken before the insert, so it points at the first byte of this packet.
        m_audio_packets.push_back(Packet{m_audio_storage.size(), size_t(p.bytes), false});
        m_audio_storage.insert(m_audio_storage.end(), p.packet, p.packet + p.bytes);
      }
      continue;
    }
    // Pages of any stream other than the chosen video and audio are ignored, as are pages that
    // arrive before their stream's first page.
    if (!video.initialised || serial != video_serial) continue;
    if (ogg_stream_pagein(&video.state, &page) != 0) continue;
    ogg_packet p;
    for (int r; (r = ogg_stream_packetout(&video.state, &p)) != 0;) {
      if (r < 0) continue;  // a gap in the stream: the packets around it still count
      if (!headers_done) {
        // A positive result is another header, 0 means this is the first video packet, and a
        // negative result is a damaged header.
        const int h = th_decode_headerin(&info, &comment, &m_setup, &p);
        if (h > 0) continue;
        if (h < 0 || !m_setup) {
          failed = true;
          break;
        }
        headers_done = true;  // 0: the first video packet
      }
      // A zero-byte packet is still kept as a frame, so frame numbers match packet indices, but it
      // is never marked as a keyframe.
      Packet packet{m_storage.size(), size_t(p.bytes), p.bytes > 0 && th_packet_iskeyframe(&p) == 1};
      m_storage.insert(m_storage.end(), p.packet, p.packet + p.bytes);
      m_packets.push_back(packet);
    }
    if (failed) break;
  }
  // Every packet has been copied into member storage, so the sync buffer can go.
  ogg_sync_clear(&sync);

  TheoraOpen status = TheoraOpen::Ok;
  // Without a video stream, complete headers or a frame width, the file is not Theora. Limits are
  // checked before th_decode_alloc() so a huge picture allocates nothing.
  if (failed || !video.initialised || !m_setup || info.frame_width == 0) {
    status = TheoraOpen::NotTheora;
  } else if (info.pic_width == 0 || info.pic_height == 0 || info.pic_width > unsigned(kMaxMovieSide) ||
             info.pic_height > unsigned(kMaxMovieSide) || info.frame_width > unsigned(kMaxMovieSide) + 16 ||
             info.frame_height > unsigned(kMaxMovieSide) + 16) {
    // The coded frame may exceed kMaxMovieSide by up to 16 in each direction. For example, a
    // picture 8192 wide is accepted in a frame 8208 wide, but not in one 8224 wide.
    status = TheoraOpen::TooLarge;
  } else if (info.pixel_fmt != TH_PF_420 && info.pixel_fmt != TH_PF_422 && info.pixel_fmt != TH_PF_444) {
    status = TheoraOpen::NotTheora;
  } else {
    m_decoder = th_decode_alloc(&info, m_setup);
    if (!m_decoder) status = TheoraOpen::NotTheora;
  }
  if (status == TheoraOpen::Ok) {
    // pic_x and pic_y locate the displayed picture inside the coded planes; convert() starts
    // reading there.
    m_width = int(info.pic_width);
    m_height = int(info.pic_height);
    m_pic_x = int(info.pic_x);
    m_pic_y = int(info.pic_y);
    m_pixel_format = int(info.pixel_fmt);
    // A zero denominator gives 0 frames per second rather than a division by zero.
    m_fps = info.fps_denominator ? double(info.fps_numerator) / info.fps_denominator : 0.0;
  }
  // info and comment are released on every path. m_setup stays held, and close() frees it.
  th_info_clear(&info);
  th_comment_clear(&comment);
  if (status != TheoraOpen::Ok) {
    // On failure close() frees m_setup and drops every collected packet, video and audio alike.
    close();
    return status;
  }
  open_audio(audio_headers);
  return status;
}

void TheoraDecoder::open_audio(const std::vector<std::vector<uint8_t>>& headers) {
  // A sound that cannot be decoded leaves a silent movie, not a failed one.
  auto audio = std::make_unique<Audio>();
  // All three headers are required. Fewer means the stream ended or was cut before its setup
  // header.
  bool ok = headers.size() == 3;
  for (size_t i = 0; ok && i < 3; ++i) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(headers[i].data());
    p.bytes = long(headers[i].size());
    // The headers are handed over as packets 0, 1 and 2, with only the first marked as the
    // beginning of the stream.
    p.b_o_s = i == 0;
    p.packetno = int64_t(i);
    ok = vorbis_synthesis_headerin(&audio->info, &audio->comment, &p) == 0;
  }
  // Channel counts of 1..255 and rates of 1..384000 are accepted. Anything else, or a failed
  // synthesis init, makes the movie silent.
  ok = ok && audio->info.channels >= 1 && audio->info.channels <= 255 && audio->info.rate > 0 &&
       audio->info.rate <= 384000 && vorbis_synthesis_init(&audio->dsp, &audio->info) == 0;
  if (ok) {
    audio->dsp_ready = true;
    vorbis_block_init(&audio->dsp, &audio->block);
    m_audio_rate = uint32_t(audio->info.rate);
    // Three or more channels are reported as 2, because decode_audio() folds them into stereo.
    m_audio_channels = audio->info.channels >= 2 ? 2 : 1;
    m_audio = std::move(audio);
  } else {
    // Without a usable decoder the stored data packets are dropped, and m_audio stays null, so
    // has_audio() is false.
    m_audio_rate = 0;
    m_audio_storage.clear();
    m_audio_packets.clear();
  }
}

// Alternates between two steps. It drains whatever PCM libvorbis holds, up to the frames still
// wanted, and otherwise feeds the next stored packet. It stops when max_frames are appended or the
// packets run out with no PCM left.
size_t TheoraDecoder::decode_audio(std::vector<float>& out, size_t max_frames) {
  if (!m_audio) return 0;
  Audio& a = *m_audio;
  const int channels = a.info.channels;
  size_t done = 0;
  while (done < max_frames) {
    float** pcm = nullptr;
    const int ready = vorbis_synthesis_pcmout(&a.dsp, &pcm);
    if (ready > 0) {
      // n never exceeds what is still wanted, and any PCM beyond it stays in libvorbis for the
      // next call.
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
          // With 5 channels, channels 0, 2 and 4 go left and are divided by (5+1)/2 = 3, while
          // channels 1 and 3 go right and are divided by 5/2 = 2.
          for (int c = 0; c < channels; ++c) sums[c & 1] += pcm[c][k];
          out.push_back(sums[0] / float((channels + 1) / 2));
          out.push_back(sums[1] / float(channels / 2));
        }
      }
      // Only the n frames copied are marked as consumed.
      vorbis_synthesis_read(&a.dsp, n);
      done += size_t(n);
      continue;
    }
    // The data packets are exhausted and nothing is pending, so this call returns what it
    // gathered, 0 if nothing.
    if (a.next >= m_audio_packets.size()) break;
    const Packet& pk = m_audio_packets[a.next];
    ogg_packet p{};
    p.packet = m_audio_storage.data() + pk.offset;
    p.bytes = long(pk.size);
    // Packet numbers continue after the three headers, so data packet 0 is Ogg packet 3.
    p.packetno = int64_t(a.next) + 3;
    p.granulepos = -1;
    ++a.next;
    // A damaged packet is skipped: the sound goes on with the next one.
    if (vorbis_synthesis(&a.block, &p) == 0) vorbis_synthesis_blockin(&a.dsp, &a.block);
  }
  return done;
}

// Hands stored packet `index` to the decoder as Ogg packet index + 3, after the three headers. The
// result is false when libtheora rejects the packet.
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
  if (!decode_to(n)) return false;
  if (frame.width() != m_width || frame.height() != m_height) {
    // If allocation fails the decoder has already advanced to n, but m_shown is unchanged, so a
    // repeat request for n restarts from the keyframe.
    if (!frame.allocate(m_width, m_height)) return false;
  }
  convert(frame, m_width, m_height);
  m_shown = n;
  return true;
}

bool TheoraDecoder::decode_into(int64_t n, PixelBuffer& target) {
  if (!decode_to(n)) return false;
  // Only the overlap is converted. A 640x480 picture into a 320x240 target fills all of it from
  // the picture's top-left; into a 1024x768 target it leaves the pixels outside 640x480 as they
  // were.
  convert(target, std::min(m_width, target.width()), std::min(m_height, target.height()));
  m_shown = n;
  return true;
}

bool TheoraDecoder::decode_to(int64_t n) {
  // The method returns false without touching the decoder when none is open, when n is out of
  // range, or when n equals m_shown.
  if (!m_decoder || n < 0 || n >= total_frames() || n == m_shown) return false;
  const size_t target = size_t(n);
  // Start again from the last keyframe at or before the target when going back, or when
  // that keyframe lies ahead of where the decoder stands.
  size_t key = target;
  while (key > 0 && !m_packets[key].keyframe) --key;
  // Keyframes at 0, 10 and 20 with m_next = 5: target 25 jumps to 20 and feeds 20..25; target 7
  // goes on from 5 and feeds 5, 6 and 7; target 3 is behind and restarts at 0. When no keyframe is
  // found, key stops at 0.
  if (target < m_next || key > m_next) m_next = key;
  while (m_next <= target) feed(m_next++);
  return true;
}

// Reads the decoder's current planes. If it gives none, the pixels are left as they were.
void TheoraDecoder::convert(PixelBuffer& frame, int width, int height) {
  th_ycbcr_buffer planes;
  if (th_decode_ycbcr_out(m_decoder, planes) != 0) return;
  const PlaneView views[3] = {
      {planes[0].data, planes[0].stride}, {planes[1].data, planes[1].stride}, {planes[2].data, planes[2].stride}};
  // 4:4:4 gives xdec = ydec = 0; 4:2:2 gives xdec = 1, ydec = 0; 4:2:0 gives both as 1.
  const int xdec = m_pixel_format == TH_PF_444 ? 0 : 1;
  const int ydec = m_pixel_format == TH_PF_420 ? 1 : 0;
  convert_rows(views, xdec, ydec, m_pic_x, m_pic_y, frame, width, height);
}

namespace {

// One pixel from its luma and the chroma terms it shares with its neighbours.
inline uint32_t pixel(int luma, int red_term, int green_term, int blue_term) {
  // The luma is scaled by 298/256, with 128 for rounding. Luma 16 with zero chroma terms gives 128
  // >> 8 = 0; luma 235 gives (298 * 219 + 128) >> 8 = 65390 >> 8 = 255.
  const int c = 298 * (luma - 16) + 128;
  return 0xFF000000u | uint32_t(clamp_byte((c + red_term) >> 8)) << 16 |
         uint32_t(clamp_byte((c + green_term) >> 8)) << 8 | clamp_byte((c + blue_term) >> 8);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whole runs of pixels in vector registers, 16 (AVX2) or 8 (SSE2) a step. The products
// are summed in pairs by one multiply-add of 16-bit lanes into 32-bit ones (luma with a
// chroma term, or a chroma term with the rounding constant), which gives exactly the
// 32-bit sums of pixel(); the two packs after the shift saturate to 0..255 as
// clamp_byte() does. Returns how many pixels were converted (a multiple of the step, at
// most `count`).
//
// Pair constants for the multiply-add: the low 16 bits weigh the first lane of a pair.
constexpr int32_t pair(int lo, int hi) { return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16); }
// Each constant multiplies one lane pair. kRed weighs (luma, cr) as 298 and 409, kGreen weighs
// (luma, cb) as 298 and -100, kGreenE weighs (cr, 1) as -208 and 128, and kBlue weighs (luma, cb)
// as 298 and 516. These are the terms of pixel(); red and blue add the rounding 128 separately.
constexpr int32_t kRed = pair(298, 409), kGreen = pair(298, -100), kGreenE = pair(-208, 128), kBlue = pair(298, 516);

__attribute__((target("avx2"))) inline __m256i shift(__m256i v) { return _mm256_srai_epi32(v, 8); }

// Reads 16 luma bytes per step, plus 8 chroma bytes per plane when xdec is set or 16 when it is
// not. It relies on the caller's count so that no read passes the row.
__attribute__((target("avx2"))) int convert_run_avx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                                     uint32_t* px, int count, int xdec) {
  const __m256i k16 = _mm256_set1_epi16(16), k128w = _mm256_set1_epi16(128), one = _mm256_set1_epi16(1);
  const __m256i round = _mm256_set1_epi32(128), alpha = _mm256_set1_epi16(255);
  const __m256i red = _mm256_set1_epi32(kRed), green = _mm256_set1_epi32(kGreen);
  const __m256i green_e = _mm256_set1_epi32(kGreenE), blue = _mm256_set1_epi32(kBlue);
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m256i y =
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x))), k16);
    __m256i d, e;
    if (xdec) {  // eight chroma samples, each serving two pixels
      const __m128i zero = _mm_setzero_si128();
      const __m128i b8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero);
      const __m128i r8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero);
      // Each chroma word is duplicated (b0 b0 b1 b1 ...), so pixels 2k and 2k+1 share sample k.
      // The low half serves pixels 0..7 and the high half pixels 8..15.
      d = _mm256_set_m128i(_mm_unpackhi_epi16(b8, b8), _mm_unpacklo_epi16(b8, b8));
      e = _mm256_set_m128i(_mm_unpackhi_epi16(r8, r8), _mm_unpacklo_epi16(r8, r8));
    } else {
      d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x)));
      e = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x)));
    }
    d = _mm256_sub_epi16(d, k128w);
    e = _mm256_sub_epi16(e, k128w);
    // Pairs (luma, cr), (luma, cb) and (cr, 1); the unpacks keep to 128-bit halves and the
    // packs below undo them in the same way, so the pixels come out in order.
    const __m256i ye_lo = _mm256_unpacklo_epi16(y, e), ye_hi = _mm256_unpackhi_epi16(y, e);
    const __m256i yd_lo = _mm256_unpacklo_epi16(y, d), yd_hi = _mm256_unpackhi_epi16(y, d);
    const __m256i e1_lo = _mm256_unpacklo_epi16(e, one), e1_hi = _mm256_unpackhi_epi16(e, one);
    // Each 32-bit sum, shifted by 8, is narrowed to 16 bits with signed saturation here. The
    // unsigned pack further down then clamps it to 0..255.
    const __m256i r = _mm256_packs_epi32(shift(_mm256_add_epi32(_mm256_madd_epi16(ye_lo, red), round)),
                                         shift(_mm256_add_epi32(_mm256_madd_epi16(ye_hi, red), round)));
    const __m256i g =
        _mm256_packs_epi32(shift(_mm256_add_epi32(_mm256_madd_epi16(yd_lo, green), _mm256_madd_epi16(e1_lo, green_e))),
                           shift(_mm256_add_epi32(_mm256_madd_epi16(yd_hi, green), _mm256_madd_epi16(e1_hi, green_e))));
    const __m256i b = _mm256_packs_epi32(shift(_mm256_add_epi32(_mm256_madd_epi16(yd_lo, blue), round)),
                                         shift(_mm256_add_epi32(_mm256_madd_epi16(yd_hi, blue), round)));
    // Bytes B, G, R, A per pixel.
    const __m256i br = _mm256_packus_epi16(b, r), ga = _mm256_packus_epi16(g, alpha);
    // Interleaving the bytes gives B G R A in memory, which is the little-endian 0xAARRGGBB that
    // pixel() builds.
    const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    const __m256i p_lo = _mm256_unpacklo_epi16(bg, ra), p_hi = _mm256_unpackhi_epi16(bg, ra);
    // Each 128-bit half of p_lo and p_hi holds four pixels in order. Selecting both low halves
    // (0x20) gives pixels 0..7, and both high halves (0x31) give pixels 8..15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + x), _mm256_permute2x128_si256(p_lo, p_hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + x + 8), _mm256_permute2x128_si256(p_lo, p_hi, 0x31));
  }
  return x;
}

inline __m128i shift(__m128i v) { return _mm_srai_epi32(v, 8); }

// The same arithmetic as the AVX2 run with 8 pixels per step, so it reads 8 luma bytes and either
// 4 or 8 chroma bytes per plane.
int convert_run_sse2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t* px, int count, int xdec) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k16 = _mm_set1_epi16(16), k128w = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
  const __m128i round = _mm_set1_epi32(128), alpha = _mm_set1_epi16(255);
  const __m128i red = _mm_set1_epi32(kRed), green = _mm_set1_epi32(kGreen);
  const __m128i green_e = _mm_set1_epi32(kGreenE), blue = _mm_set1_epi32(kBlue);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i y =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero), k16);
    __m128i d, e;
    if (xdec) {
      int32_t b4, r4;
      // memcpy loads exactly the 4 chroma bytes that serve 8 pixels, without an unaligned 32-bit
      // pointer read.
      std::memcpy(&b4, cb + x / 2, sizeof b4);
      std::memcpy(&r4, cr + x / 2, sizeof r4);
      const __m128i b8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(b4), zero);
      const __m128i r8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(r4), zero);
      d = _mm_unpacklo_epi16(b8, b8);
      e = _mm_unpacklo_epi16(r8, r8);
    } else {
      d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x)), zero);
      e = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x)), zero);
    }
    d = _mm_sub_epi16(d, k128w);
    e = _mm_sub_epi16(e, k128w);
    const __m128i ye_lo = _mm_unpacklo_epi16(y, e), ye_hi = _mm_unpackhi_epi16(y, e);
    const __m128i yd_lo = _mm_unpacklo_epi16(y, d), yd_hi = _mm_unpackhi_epi16(y, d);
    const __m128i e1_lo = _mm_unpacklo_epi16(e, one), e1_hi = _mm_unpackhi_epi16(e, one);
    const __m128i r = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(ye_lo, red), round)),
                                      shift(_mm_add_epi32(_mm_madd_epi16(ye_hi, red), round)));
    const __m128i g =
        _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yd_lo, green), _mm_madd_epi16(e1_lo, green_e))),
                        shift(_mm_add_epi32(_mm_madd_epi16(yd_hi, green), _mm_madd_epi16(e1_hi, green_e))));
    const __m128i b = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yd_lo, blue), round)),
                                      shift(_mm_add_epi32(_mm_madd_epi16(yd_hi, blue), round)));
    const __m128i br = _mm_packus_epi16(b, r), ga = _mm_packus_epi16(g, alpha);
    const __m128i bg = _mm_unpacklo_epi8(br, ga), ra = _mm_unpackhi_epi8(br, ga);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x + 4), _mm_unpackhi_epi16(bg, ra));
  }
  return x;
}

int convert_run(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t* px, int count, int xdec) {
  // The processor is checked once, on the first call; every later call reuses the result.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? convert_run_avx2(luma, cb, cr, px, count, xdec) : convert_run_sse2(luma, cb, cr, px, count, xdec);
}
#else
// Other processors: the rows go through the pixel-pair loop of ycbcr_to_pixels().
int convert_run(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t*, int, int) { return 0; }
#endif

}  // namespace

// Converts the whole of out, taking its size as the picture size.
void ycbcr_to_pixels(const PlaneView planes[3], int xdec, int ydec, int x0, int y0, PixelBuffer& out) {
  convert_rows(planes, xdec, ydec, x0, y0, out, out.width(), out.height());
}

// Converts row by row. Each row's chroma row is (y0 + y) >> ydec, so with 4:2:0 two picture rows
// share one chroma row, and the chroma column starts at x0 >> xdec.
void convert_rows(const PlaneView planes[3], int xdec, int ydec, int x0, int y0, PixelBuffer& out, int width,
                  int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* luma = planes[0].data + ptrdiff_t(y0 + y) * planes[0].stride + x0;
    const uint8_t* cb = planes[1].data + ptrdiff_t((y0 + y) >> ydec) * planes[1].stride + (x0 >> xdec);
    const uint8_t* cr = planes[2].data + ptrdiff_t((y0 + y) >> ydec) * planes[2].stride + (x0 >> xdec);
    uint32_t* px = out.pixels32(y);
    int x = 0;
    // With halved chroma, each chroma sample serves two pixels: its terms are worked out
    // once for the pair. A picture starting at an odd column begins with half a pair.
    const int step = xdec ? 2 : 1;
    // With x0 = 5, cb starts at sample 2, which serves columns 4 and 5. Only column 5 belongs to
    // the picture, so it is converted alone and cb moves on to sample 3 for columns 6 and 7.
    if (xdec && (x0 & 1) && width > 0) {
      const int d = int(*cb++) - 128, e = int(*cr++) - 128;
      px[x] = pixel(luma[x], 409 * e, -100 * d - 208 * e, 516 * d);
      ++x;
    }
    // Eight pixels at a time, then the rest one pair at a time.
    const int done = convert_run(luma + x, cb, cr, px + x, width - x, xdec);
    // done is a multiple of 8 or 16, so halving it with xdec set moves the chroma pointers exactly
    // past the pixels converted.
    cb += xdec ? done / 2 : done;
    cr += xdec ? done / 2 : done;
    x += done;
    for (; x + step <= width; x += step) {
      const int d = int(*cb++) - 128, e = int(*cr++) - 128;
      const int red = 409 * e, green = -100 * d - 208 * e, blue = 516 * d;
      px[x] = pixel(luma[x], red, green, blue);
      if (xdec) px[x + 1] = pixel(luma[x + 1], red, green, blue);
    }
    // An odd width with halved chroma leaves one pixel that uses the first half of the next pair's
    // sample.
    if (x < width) {
      const int d = int(*cb) - 128, e = int(*cr) - 128;
      px[x] = pixel(luma[x], 409 * e, -100 * d - 208 * e, 516 * d);
    }
  }
}

}  // namespace koromi::movie
