/*
 * Builds test audio in memory and measures what the mixer wrote. sine() fills interleaved floats
 * in a Tone; pcm_wav() turns them into 8- or 16-bit samples inside a WavLayout, and wav_file()
 * writes that out as a RIFF file, filling in its sizes; ogg_vorbis() feeds the same samples
 * through libvorbis and collects the libogg pages. On the reading side, read_capture() splits a
 * 16-bit stereo WAV into left and right floats. peak(), zero_crossing_hz() and onset() then work
 * on those vectors by sample index, clamping windows to the vector's end.
 */
#include "sound_samples.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace koromi::testing {

namespace {
// Little-endian, low byte first, as RIFF requires.
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Exactly four characters, with no terminator.
void tag(std::vector<uint8_t>& v, const char* t) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(t[i]));
}
}  // namespace

Tone sine(int channels, int rate, double hz, double seconds, double amplitude, std::vector<double> scales) {
  Tone t;
  t.channels = channels;
  t.rate = rate;
  // Truncated: 0.2 s at 48000 Hz is 9600 frames.
  const size_t frames = size_t(seconds * rate);
  t.samples.resize(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // Channels without an entry in `scales` use 1.0.
      const double scale = size_t(c) < scales.size() ? scales[size_t(c)] : 1.0;
      t.samples[i * size_t(channels) + size_t(c)] =
          float(amplitude * scale * std::sin(2 * M_PI * hz * double(i) / rate));
    }
  return t;
}

std::vector<uint8_t> wav_file(const WavLayout& l) {
  std::vector<uint8_t> w;
  tag(w, "RIFF");
  // A placeholder, patched at the end once the total size is known.
  put32(w, 0);
  tag(w, "WAVE");
  if (l.extra_chunk) {
    tag(w, "LIST");
    // The 5 bytes are "INFO" and one zero; the second zero is the pad byte.
    put32(w, 5);  // an odd size: one pad byte follows
    tag(w, "INFO");
    w.push_back(0);
    w.push_back(0);
  }
  tag(w, "fmt ");
  put32(w, l.fmt_size);
  const size_t fmt_at = w.size();
  put16(w, l.tag);
  put16(w, l.channels);
  put32(w, l.rate);
  put32(w, l.rate * l.block_align);
  put16(w, l.block_align);
  put16(w, l.bits);
  while (w.size() - fmt_at < l.fmt_size) w.push_back(0);
  tag(w, "data");
  // A data_size of -1 writes the real length; any other value lets a test declare a size that does
  // not match the bytes.
  put32(w, l.data_size >= 0 ? uint32_t(l.data_size) : uint32_t(l.data.size()));
  w.insert(w.end(), l.data.begin(), l.data.end());
  // RIFF size counts everything after the "RIFF" tag and the size field itself.
  const uint32_t riff = uint32_t(w.size() - 8);
  std::memcpy(&w[4], &riff, 4);
  return w;
}

std::vector<uint8_t> pcm_wav(const Tone& t, int bits) {
  WavLayout l;
  l.channels = uint16_t(t.channels);
  l.rate = uint32_t(t.rate);
  l.bits = uint16_t(bits);
  // For example, 2 channels of 16 bits give 4 bytes per frame.
  l.block_align = uint16_t(t.channels * bits / 8);
  for (float s : t.samples) {
    if (bits == 8) {
      // 8-bit WAV is unsigned around 128: 0.5 gives lround(191.5) = 192.
      l.data.push_back(uint8_t(std::lround(128.0 + 127.0 * s)));
    } else {
      // 0.5 gives lround(16383.5) = 16384, stored as signed 16 bits.
      put16(l.data, uint16_t(int16_t(std::lround(32767.0 * s))));
    }
  }
  return wav_file(l);
}

std::vector<uint8_t> ogg_vorbis(const Tone& t, int serial) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Quality 0.4 VBR; the empty vector is returned if the encoder cannot be set up.
  if (vorbis_encode_init_vbr(&vi, t.channels, t.rate, 0.4f) != 0) return out;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet h, hc, hcode;
  vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &hc);
  ogg_stream_packetin(&os, &hcode);
  ogg_page og;
  auto append = [&] {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  while (ogg_stream_flush(&os, &og)) append();
  const size_t frames = t.frames();
  size_t at = 0;
  bool eos = false;
  while (!eos) {
    // Up to 1024 frames per call; once everything is written, n is 0 and wrote(0) marks the end of
    // the stream.
    const size_t n = std::min<size_t>(1024, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < t.channels; ++c) buf[c][i] = t.samples[(at + i) * size_t(t.channels) + size_t(c)];
      vorbis_analysis_wrote(&vd, int(n));
      at += n;
    }
    // Drains every finished block; the loop ends only when a page flagged end-of-stream comes out
    // after the wrote(0) above.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          append();
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Assumes a plain 44-byte header with the rate at offset 24, followed by 16-bit stereo frames; a
// trailing partial frame is dropped.
Capture read_capture(const std::string& path) {
  Capture c;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 44 || std::memcmp(d.data(), "RIFF", 4) != 0) return c;
  uint32_t rate;
  std::memcpy(&rate, &d[24], 4);
  c.rate = int(rate);
  for (size_t i = 44; i + 4 <= d.size(); i += 4) {
    int16_t l, r;
    std::memcpy(&l, &d[i], 2);
    std::memcpy(&r, &d[i + 2], 2);
    // Divides by 32767, so a stored 16384 reads back as about 0.5.
    c.left.push_back(float(l) / 32767.0f);
    c.right.push_back(float(r) / 32767.0f);
  }
  c.ok = true;
  return c;
}

double peak(const std::vector<float>& s, size_t from, size_t to) {
  double p = 0;
  // `to` is clamped to the vector's end; an empty or inverted window gives 0.
  for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, double(std::fabs(s[i])));
  return p;
}

// Each rising crossing is placed between samples by linear interpolation; the first one anchors
// the span, and each later crossing adds one period. Crossings at 0, 48 and 96 samples give 2 ×
// 48000 / 96 = 1000 Hz. Fewer than two crossings give 0.
double zero_crossing_hz(const std::vector<float>& s, size_t from, size_t to, int rate) {
  to = std::min(to, s.size());
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0)
        first = at;
      else
        ++count;
      last = at;
    }
  }
  if (count == 0) return 0;
  return count * double(rate) / (last - first);
}

// Strictly above the threshold; a silent signal returns s.size().
size_t onset(const std::vector<float>& s, double threshold, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (std::fabs(s[i]) > threshold) return i;
  return s.size();
}

}  // namespace koromi::testing
