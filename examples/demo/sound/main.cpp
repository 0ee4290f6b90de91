// koromi_demo_sound OUTPUT_FOLDER: synthesises every sound of the demo game there.
// Music is written as Ogg Vorbis, the short effects and the voice line as 16-bit WAV.
// Everything comes from oscillators, envelopes and a seeded noise generator, so the
// output is the same on every run.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Interleaved stereo samples in -1..1.
struct Track {
  std::vector<float> s;
  explicit Track(double seconds) : s(size_t(seconds * kRate) * 2, 0.0f) {}
  size_t frames() const { return s.size() / 2; }
  void add(size_t frame, double left, double right) {
    if (frame >= frames()) return;
    s[frame * 2] += float(left);
    s[frame * 2 + 1] += float(right);
  }
};

double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A repeatable generator for noise (xorshift).
struct Noise {
  uint32_t state = 0x9E3779B9u;
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(state) / 4294967295.0 * 2.0 - 1.0;
  }
};

// A soft pad note: a few harmonics, slow attack and release, placed in the stereo field.
void pad(Track& t, double start, double length, int note, double level, double pan) {
  const double hz = midi_hz(note);
  const size_t from = size_t(start * kRate);
  const size_t n = size_t(length * kRate);
  for (size_t i = 0; i < n; ++i) {
    const double x = double(i) / kRate;
    double env = std::min(1.0, x / 0.4) * std::min(1.0, (length - x) / 0.6);
    env = std::max(0.0, env);
    const double v = (std::sin(2 * kPi * hz * x) + 0.35 * std::sin(2 * kPi * hz * 2.003 * x) +
                      0.15 * std::sin(2 * kPi * hz * 3.01 * x)) *
                     env * level;
    t.add(from + i, v * (1.0 - pan), v * pan);
  }
}

// A plucked note (a bell-like decay), for melodies and arpeggios.
void pluck(Track& t, double start, double length, int note, double level, double pan) {
  const double hz = midi_hz(note);
  const size_t from = size_t(start * kRate);
  const size_t n = size_t(length * kRate);
  for (size_t i = 0; i < n; ++i) {
    const double x = double(i) / kRate;
    const double env = std::exp(-x * 3.5) * std::min(1.0, x / 0.005) * std::min(1.0, (length - x) / 0.05);
    const double v =
        (std::sin(2 * kPi * hz * x) + 0.5 * std::sin(2 * kPi * hz * 2 * x) * std::exp(-x * 6)) * env * level;
    t.add(from + i, v * (1.0 - pan), v * pan);
  }
}

// A soft drum: a falling sine and a little noise.
void drum(Track& t, double start, double level, Noise& noise) {
  const size_t from = size_t(start * kRate);
  const size_t n = size_t(0.25 * kRate);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = double(i) / kRate;
    phase += 2 * kPi * (60 + 90 * std::exp(-x * 30)) / kRate;
    const double v = (std::sin(phase) * std::exp(-x * 14) + 0.15 * noise.next() * std::exp(-x * 40)) * level;
    t.add(from + i, v, v);
  }
}

// Chords of four notes (MIDI numbers), one a bar.
struct Chord {
  int notes[4];
};

// The title: slow pads with an arpeggio over C major 7, A minor 7, F major 7, G.
Track title_music() {
  const Chord chords[] = {{{48, 55, 59, 64}}, {{45, 52, 55, 60}}, {{41, 48, 52, 57}}, {{43, 50, 55, 59}}};
  const double bar = 3.2;
  Track t(bar * 4);
  for (int b = 0; b < 4; ++b) {
    const Chord& c = chords[b];
    for (int k = 0; k < 4; ++k) pad(t, b * bar, bar, c.notes[k], 0.045, 0.3 + 0.13 * k);
    for (int k = 0; k < 8; ++k) {
      const int note = c.notes[k % 4] + 12 + (k >= 4 ? 12 : 0);
      pluck(t, b * bar + k * bar / 8, bar / 8 + 0.6, note, 0.05, k % 2 ? 0.7 : 0.3);
    }
  }
  return t;
}

// The scene theme: a brighter melody over F, G, E minor, A minor with a soft beat.
Track scene_music() {
  const Chord chords[] = {{{41, 53, 57, 60}}, {{43, 55, 59, 62}}, {{40, 52, 55, 59}}, {{45, 52, 57, 60}}};
  const int melody[] = {72, 74, 76, 79, 77, 76, 74, 72, 71, 72, 74, 76, 72, 71, 69, 71};
  const double bar = 2.4;
  Track t(bar * 4);
  Noise noise;
  for (int b = 0; b < 4; ++b) {
    for (int k = 0; k < 4; ++k) pad(t, b * bar, bar, chords[b].notes[k], 0.035, 0.35 + 0.1 * k);
    for (int k = 0; k < 4; ++k) {
      pluck(t, b * bar + k * bar / 4, bar / 4 + 0.4, melody[b * 4 + k], 0.07, 0.55);
      drum(t, b * bar + k * bar / 4, k % 2 ? 0.08 : 0.14, noise);
    }
  }
  return t;
}

// The click: a short high blip.
Track click_effect() {
  Track t(0.08);
  for (size_t i = 0; i < t.frames(); ++i) {
    const double x = double(i) / kRate;
    const double v = std::sin(2 * kPi * 1800 * x) * std::exp(-x * 60) * 0.5;
    t.add(i, v, v);
  }
  return t;
}

// The choice: a two-note chime, loud enough to stand out over the music.
Track choice_effect() {
  Track t(0.6);
  pluck(t, 0.0, 0.6, 81, 0.55, 0.5);
  pluck(t, 0.09, 0.51, 88, 0.45, 0.5);
  return t;
}

// A short voice line: a sung "o-ka-e-ri" made of vowel formants over a falling pitch.
Track voice_line() {
  struct Vowel {
    double f1, f2;
  };
  const Vowel o{500, 900}, a{800, 1200}, e{500, 1800}, i{300, 2300};
  const Vowel syllables[] = {o, a, e, i};
  const double syll = 0.2;
  Track t(syll * 4 + 0.15);
  Noise noise;
  double phase = 0;
  for (size_t n = 0; n < t.frames(); ++n) {
    const double x = double(n) / kRate;
    const int k = std::min(3, int(x / syll));
    const double in = x - k * syll;
    const double pitch = 300 - 40 * x + 15 * std::sin(2 * kPi * 5 * x);
    phase += 2 * kPi * pitch / kRate;
    double v = 0;
    // Harmonics of the pitch, weighted by how near they are to the two formants.
    for (int h = 1; h <= 12; ++h) {
      const double f = pitch * h;
      const double w = std::exp(-std::pow((f - syllables[k].f1) / 150, 2)) +
                       0.6 * std::exp(-std::pow((f - syllables[k].f2) / 200, 2));
      v += w * std::sin(phase * h) / h;
    }
    // The consonant "k" and "r" as short noise bursts at the start of their syllables.
    if ((k == 1 || k == 3) && in < 0.025) v += 0.4 * noise.next();
    const double env = std::min(1.0, x / 0.02) * std::min(1.0, std::max(0.0, (syll * 4 - x) / 0.08));
    v *= env * 0.6;
    t.add(n, v, v);
  }
  return t;
}

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int16_t to16(float v) { return int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

std::vector<uint8_t> wav(const Track& t) {
  std::vector<uint8_t> v;
  auto u32 = [&](uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
  };
  auto u16 = [&](uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  auto tag = [&](const char* s) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(s[k]));
  };
  const uint32_t data = uint32_t(t.s.size() * 2);
  tag("RIFF");
  u32(36 + data);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  tag("data");
  u32(data);
  for (float s : t.s) u16(uint16_t(to16(s)));
  return v;
}

// Ogg Vorbis through the reference encoder (quality 0.5).
bool ogg(const Track& t, std::vector<uint8_t>& out) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 2, kRate, 0.5f) != 0) return false;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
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
  size_t at = 0;
  bool eos = false;
  while (!eos) {
    const size_t n = std::min<size_t>(1024, t.frames() - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (size_t i = 0; i < n; ++i) {
        buf[0][i] = std::clamp(t.s[(at + i) * 2], -1.0f, 1.0f);
        buf[1][i] = std::clamp(t.s[(at + i) * 2 + 1], -1.0f, 1.0f);
      }
      vorbis_analysis_wrote(&vd, int(n));
      at += n;
    }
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
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct Music {
    const char* name;
    Track track;
  };
  const Music music[] = {{"bgm_title.ogg", title_music()}, {"bgm_scene.ogg", scene_music()}};
  for (const Music& m : music) {
    std::vector<uint8_t> bytes;
    if (!ogg(m.track, bytes) || !write_file(dir / m.name, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", m.name);
      return 1;
    }
  }
  const Music effects[] = {
      {"se_click.wav", click_effect()}, {"se_choice.wav", choice_effect()}, {"voice_akari.wav", voice_line()}};
  for (const Music& m : effects) {
    if (!write_file(dir / m.name, wav(m.track))) {
      std::fprintf(stderr, "cannot write %s\n", m.name);
      return 1;
    }
  }
  return 0;
}
