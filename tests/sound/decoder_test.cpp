// The decoders on files the tests make: what a good file turns into, what a damaged or
// hostile one gives (a numbered failure, never a crash), and what one half-buffer holds.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "platform/temp_folder.h"
#include "sound/decoder.h"
#include "sound_samples.h"

namespace koromi::sound {
namespace {

using testing::Tone;
using testing::WavLayout;

// Bundles a mixer with a 48 kHz output rate, the record under test and the code open_sound
// returned; 0 is success, as every good-file case asserts.
struct Loaded {
  Mixer mixer{48000};
  SoundRecord rec;
  int result = 0;
};

// The kind is set before take_file so open_sound picks the WAV or Ogg path from it rather than
// from the bytes; "WAV given as Ogg" below relies on that. A failed ASSERT here leaves only this
// helper, but the failure is still recorded for the test.
void load(Loaded& l, std::vector<uint8_t> bytes, FileKind kind) {
  l.rec.file_kind = kind;
  ASSERT_EQ(take_file(l.rec, std::move(bytes)), 0);
  l.result = open_sound(l.rec, l.mixer);
}

// A file written by libsndfile in one of the encodings only a converter reads.
std::vector<uint8_t> encoded_wav(const Tone& t, int format) {
  // The file lives in the temporary folder only while `dir` exists, so it is read back before
  // returning.
  koromi::testing::TempFolder dir;
  const std::string path = dir.file("x.wav");
  // Zero-initialised; for writing, libsndfile needs only channels, rate and format to be set.
  SF_INFO info{};
  info.channels = t.channels;
  info.samplerate = t.rate;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // An empty result makes the good-file loop stop at its ASSERT_FALSE(c.bytes.empty()).
  if (!f) return {};
  // The count is in frames: a stereo tone of 44100 frames writes 88200 interleaved floats.
  sf_writef_float(f, t.samples.data(), sf_count_t(t.frames()));
  // Closing finishes the header's sizes before the bytes are read back.
  sf_close(f);
  return dir.read("x.wav");
}

// Each case checks that buffer is one second of the output format and that length is in
// milliseconds: 16-bit stereo at 44100 Hz gives 44100 × 4 = 176400 bytes, and a 2 s tone gives
// 2000. Converted encodings always come out as 16-bit, so mu-law mono at 22050 Hz gives 22050 × 2
// = 44100. The length ranges leave room where the coded length can differ from the tone's.
TEST(SoundDecoder, GoodFilesGiveTheirFormatBufferAndLength) {
  const Tone mono = testing::sine(1, 22050, 440, 1.0, 0.5);
  const Tone stereo = testing::sine(2, 44100, 440, 2.0, 0.5);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    FileKind kind;
    DecodeKind decode;
    uint16_t channels, bits;
    uint32_t rate, buffer;
    int64_t length_min, length_max;
  };
  WavLayout extra;
  extra.extra_chunk = true;
  extra.data.assign(9600, 0);  // 0.1 s of 16-bit mono silence at 48 kHz
  const Case cases[] = {
      {"8-bit mono WAV", testing::pcm_wav(mono, 8), FileKind::Wav, DecodeKind::WavInPlace, 1, 8, 22050, 22050, 1000,
       1000},
      {"16-bit stereo WAV", testing::pcm_wav(stereo, 16), FileKind::Wav, DecodeKind::WavInPlace, 2, 16, 44100, 176400,
       2000, 2000},
      {"WAV with a chunk of odd size before fmt", testing::wav_file(extra), FileKind::Wav, DecodeKind::WavInPlace, 1,
       16, 48000, 96000, 100, 100},
      {"mu-law WAV", encoded_wav(mono, SF_FORMAT_ULAW), FileKind::Wav, DecodeKind::WavConverted, 1, 16, 22050, 44100,
       1000, 1000},
      {"IMA ADPCM WAV", encoded_wav(stereo, SF_FORMAT_IMA_ADPCM), FileKind::Wav, DecodeKind::WavConverted, 2, 16, 44100,
       176400, 1990, 2050},
      {"float WAV", encoded_wav(mono, SF_FORMAT_FLOAT), FileKind::Wav, DecodeKind::WavConverted, 1, 16, 22050, 44100,
       1000, 1000},
      {"stereo Ogg Vorbis", testing::ogg_vorbis(stereo), FileKind::Ogg, DecodeKind::Ogg, 2, 16, 44100, 176400, 1999,
       2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    Loaded l;
    load(l, c.bytes, c.kind);
    ASSERT_EQ(l.result, 0) << decode_error_text(l.result);
    EXPECT_EQ(l.rec.decode_kind, c.decode);
    EXPECT_EQ(l.rec.format.channels, c.channels);
    EXPECT_EQ(l.rec.format.bits_per_sample, c.bits);
    EXPECT_EQ(l.rec.format.samples_per_second, c.rate);
    EXPECT_EQ(l.rec.buffer_size, c.buffer);
    EXPECT_GE(l.rec.length, c.length_min);
    EXPECT_LE(l.rec.length, c.length_max);
    EXPECT_EQ(l.rec.loop_end, l.rec.length);
    ASSERT_NE(l.rec.voice, nullptr);
    // The decode buffer holds one half plus 4096 spare bytes: 176400 / 2 + 4096 = 92296.
    EXPECT_EQ(l.rec.decode_buffer.size(), c.buffer / 2 + 4096);
  }
}

TEST(SoundDecoder, DamagedAndHostileFilesFailWithTheirCode) {
  const Tone t = testing::sine(1, 48000, 440, 0.5, 0.5);
  const std::vector<uint8_t> good = testing::pcm_wav(t, 16);
  const std::vector<uint8_t> ogg = testing::ogg_vorbis(testing::sine(2, 44100, 440, 1.0, 0.5));
  // Starts from the default layout (16-bit mono at 48 kHz, as the odd-chunk case above shows),
  // adds 4800 zero data bytes and applies one change, so each case differs from a valid file in
  // exactly one field.
  auto layout = [&](auto change) {
    WavLayout l;
    l.data.assign(4800, 0);
    change(l);
    return testing::wav_file(l);
  };
  // Two separately encoded Ogg streams are appended one after the other, making a file with more
  // than one link.
  std::vector<uint8_t> chained = testing::ogg_vorbis(testing::sine(1, 44100, 440, 0.3, 0.5), 1);
  const std::vector<uint8_t> second = testing::ogg_vorbis(testing::sine(1, 44100, 660, 0.3, 0.5), 2);
  chained.insert(chained.end(), second.begin(), second.end());
  std::vector<uint8_t> noise(5000);
  // Deterministic pseudo-random bytes, so a failure reproduces on every run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
  std::vector<uint8_t> riff_noise = noise;
  // A valid 12-byte RIFF/WAVE header over the noise passes the first check; the expected failure
  // then moves on to the missing fmt chunk.
  std::memcpy(riff_noise.data(), "RIFF\x10\0\0\0WAVE", 12);
  // Only the 12-byte RIFF/WAVE header of a good file, with no chunks after it.
  std::vector<uint8_t> no_fmt(good.begin(), good.begin() + 12);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    FileKind kind;
    int code;
  };
  // A cut at 10 bytes fails like noise does, because the 12-byte header is incomplete. Block
  // alignment 3 contradicts 16-bit mono, which needs 2. An unknown tag is sent to the converter
  // and fails there.
  const Case cases[] = {
      {"empty file", {}, FileKind::Wav, kNotRiffWave},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 10), FileKind::Wav, kNotRiffWave},
      {"not audio at all", noise, FileKind::Wav, kNotRiffWave},
      {"RIFF header over noise", riff_noise, FileKind::Wav, kNoFormatChunk},
      {"no fmt chunk", no_fmt, FileKind::Wav, kNoFormatChunk},
      {"fmt chunk too short", layout([](WavLayout& l) { l.fmt_size = 12; }), FileKind::Wav, kNoFormatChunk},
      {"zero channels", layout([](WavLayout& l) { l.channels = 0; }), FileKind::Wav, kBadChannels},
      {"rate 0", layout([](WavLayout& l) { l.rate = 0; }), FileKind::Wav, kBadRate},
      {"rate of four billion", layout([](WavLayout& l) { l.rate = 4000000000u; }), FileKind::Wav, kBadRate},
      {"block alignment 0", layout([](WavLayout& l) { l.block_align = 0; }), FileKind::Wav, kBadBlockAlign},
      {"block alignment against the format", layout([](WavLayout& l) { l.block_align = 3; }), FileKind::Wav,
       kBadBlockAlign},
      {"unknown encoding", layout([](WavLayout& l) { l.tag = 0x7777; }), FileKind::Wav, kConversionFailed},
      {"Ogg cut in half", std::vector<uint8_t>(ogg.begin(), ogg.begin() + long(ogg.size() / 2)), FileKind::Ogg,
       kOggOpenFailed},
      {"Ogg header only", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 40), FileKind::Ogg, kOggOpenFailed},
      {"WAV given as Ogg", good, FileKind::Ogg, kOggOpenFailed},
      {"two chained Ogg streams", chained, FileKind::Ogg, kOggChained},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    load(l, c.bytes, c.kind);
    EXPECT_EQ(l.result, c.code) << decode_error_text(l.result);
  }
}

// The claimed size of 96000 is one second at 96000 bytes/s. Only the 9600 bytes present are used,
// giving 9600 / 96000 s = 100 ms.
TEST(SoundDecoder, CutOffDataPlaysWhatIsThere) {
  // The data chunk claims a second; the file holds a tenth of it.
  WavLayout l;
  l.data.assign(9600, 0x11);
  l.data_size = 96000;
  Loaded d;
  load(d, testing::wav_file(l), FileKind::Wav);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.rec.pcm_size, 9600u);
  EXPECT_EQ(d.rec.length, 100);
}

TEST(SoundDecoder, DamagedOggDataNeverMakesNoise) {
  const Tone t = testing::sine(2, 44100, 440, 2.0, 0.25);
  std::vector<uint8_t> ogg = testing::ogg_vorbis(t);
  // Scrambles 400 bytes starting a third of the way into the file.
  for (size_t i = ogg.size() / 3; i < ogg.size() / 3 + 400; ++i) ogg[i] ^= 0x5A;
  Loaded l;
  load(l, ogg, FileKind::Ogg);
  if (l.result != 0) return;  // refused at open: also right
  ASSERT_EQ(seek_sound(l.rec, 0), 0);
  for (int half = 0; half < 6; ++half) {
    // Alternates between the first half (0) and the second half (buffer_size / 2).
    l.rec.write_offset = (half % 2) * (l.rec.buffer_size / 2);
    const int r = fill_half(l.rec);
    if (r != 0) {
      // A damaged stream may end filling with any of these codes; the test only requires that no
      // other code appears.
      EXPECT_TRUE(r == kOggHole || r == kOggBadLink || r == kSeekFailed || r == kBufferFailed) << r;
      return;
    }
    // Whatever was decoded stays within the level of the tone (plus coding noise).
    for (size_t i = 0; i + 1 < l.rec.decode_buffer.size() / 2; i += 2) {
      const int16_t s = int16_t(l.rec.decode_buffer[i] | l.rec.decode_buffer[i + 1] << 8);
      ASSERT_LT(std::abs(int(s)), 32767 * 3 / 4);
    }
  }
}

// The bytes a WAV record puts into its halves, in order, for `halves` fills.
std::vector<uint8_t> fill_halves(SoundRecord& r, int halves) {
  std::vector<uint8_t> out;
  for (int i = 0; i < halves; ++i) {
    r.write_offset = (i % 2) * (r.buffer_size / 2);
    EXPECT_EQ(fill_half(r), 0);
    out.insert(out.end(), r.decode_buffer.begin(), r.decode_buffer.begin() + r.buffer_size / 2);
  }
  return out;
}

// buffer_size is one second here, 1000 bytes, so each half is 500 bytes and three halves cover
// 1500 ms. The first pass runs from the start to loop_end, and later passes run from loop_start to
// loop_end. For example, loop 100–200 with 3 passes gives 0–200, then 100–200 twice, and zeros
// after that.
TEST(SoundDecoder, HalvesFollowStartPositionLoopsAndPasses) {
  // 8-bit mono at 1000 Hz: one byte per millisecond, sample value = 1 + ms % 200.
  WavLayout l;
  l.channels = 1;
  l.rate = 1000;
  l.bits = 8;
  l.block_align = 1;
  for (int i = 0; i < 300; ++i) l.data.push_back(uint8_t(1 + i % 200));
  const std::vector<uint8_t> file = testing::wav_file(l);

  struct Case {
    const char* what;
    // All four fields are in milliseconds; a negative start means leading silence. A passes value
    // of 0 means the sound loops without end.
    int64_t start, loop_start, loop_end, passes;
    std::vector<uint8_t> expected;  // the first 1500 bytes
  };
  auto seq = [](int from, int to) {
    std::vector<uint8_t> v;
    for (int i = from; i < to; ++i) v.push_back(uint8_t(1 + i % 200));
    return v;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    // Pads or cuts every expectation to exactly three halves, with zeros for silence.
    v.resize(1500, 0);
    return v;
  };
  const std::vector<uint8_t> zeros100(100, 0), zeros500(500, 0);
  const Case cases[] = {
      {"three passes then silence", 0, 0, 300, 3, cat({seq(0, 300), seq(0, 300), seq(0, 300)})},
      {"loop points with passes", 0, 100, 200, 3, cat({seq(0, 200), seq(100, 200), seq(100, 200)})},
      {"start before the sound: silence first", -100, 0, 300, 1, cat({zeros100, seq(0, 300)})},
      {"half a second of leading silence", -500, 0, 300, 1, cat({zeros500, seq(0, 300)})},
      {"start past the end: 10 ms before it", 5000, 0, 300, 1, cat({seq(290, 300)})},
      {"loop start past the loop end restarts at 0", 0, 250, 200, 2, cat({seq(0, 200), seq(0, 200)})},
      {"endless loop", 0, 0, 300, 0, cat({seq(0, 300), seq(0, 300), seq(0, 300), seq(0, 300), seq(0, 300)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded d;
    load(d, file, FileKind::Wav);
    ASSERT_EQ(d.result, 0);
    d.rec.loop_start = c.loop_start;
    d.rec.loop_end = c.loop_end;
    d.rec.decoder_passes_left = c.passes;
    // A start of 5000 is past the 300 ms sound and lands 10 ms before its end, so only bytes
    // 290–299 play.
    ASSERT_EQ(seek_sound(d.rec, c.start), 0);
    const std::vector<uint8_t> got = fill_halves(d.rec, 3);
    ASSERT_EQ(got.size(), 1500u);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SoundDecoder, ALoopThatYieldsNothingStillEndsItsHalf) {
  WavLayout l;
  l.data.assign(4800, 0x20);
  Loaded d;
  load(d, testing::wav_file(l), FileKind::Wav);
  ASSERT_EQ(d.result, 0);
  // With an endless loop of zero length, every pass yields no bytes; fill_half must still give
  // back its half.
  d.rec.loop_end = 0;
  d.rec.decoder_passes_left = 0;
  ASSERT_EQ(seek_sound(d.rec, 0), 0);
  EXPECT_EQ(fill_half(d.rec), 0);  // returns instead of looping for ever
}

TEST(SoundDecoder, OggHalvesDecodeTheToneAcrossLoops) {
  const Tone t = testing::sine(1, 44100, 1000, 0.7, 0.5);
  Loaded d;
  load(d, testing::ogg_vorbis(t), FileKind::Ogg);
  ASSERT_EQ(d.result, 0);
  // One pass is 0.7 s, or 30870 samples. A half is 22050 samples (0.5 s), so four halves hold
  // 88200 samples (2 s). The tone should fill the first 61740 samples and silence the rest.
  d.rec.decoder_passes_left = 2;
  ASSERT_EQ(seek_sound(d.rec, 0), 0);
  std::vector<float> pcm;
  for (int i = 0; i < 4; ++i) {
    d.rec.write_offset = (i % 2) * (d.rec.buffer_size / 2);
    ASSERT_EQ(fill_half(d.rec), 0);
    for (size_t k = 0; k + 1 < d.rec.buffer_size / 2; k += 2)
      pcm.push_back(float(int16_t(d.rec.decode_buffer[k] | d.rec.decode_buffer[k + 1] << 8)) / 32768.0f);
  }
  // Two passes of 0.7 s, then silence: 1.4 s of tone in 2 s of halves.
  EXPECT_NEAR(testing::zero_crossing_hz(pcm, 1000, 30000, 44100), 1000.0, 2.0);
  EXPECT_NEAR(testing::zero_crossing_hz(pcm, 32000, 60000, 44100), 1000.0, 2.0);
  EXPECT_GT(testing::peak(pcm, 0, 60000), 0.4);
  EXPECT_LT(testing::peak(pcm, 63000, pcm.size()), 0.01);
}

TEST(SoundDecoder, KeepAliveSoundIsHalfASecondOfSilence) {
  const std::vector<uint8_t> w = keep_alive_wav();
  // 500 ms at 8000 bytes/s is 4000 data bytes; the rest of the 4044 bytes is header.
  ASSERT_EQ(w.size(), 4044u);
  Loaded d;
  d.rec.tag = kKeepAliveTag;
  d.rec.file_kind = FileKind::Wav;
  ASSERT_EQ(make_keep_alive_file(d.rec), 0);
  ASSERT_EQ(open_sound(d.rec, d.mixer), 0);
  EXPECT_EQ(d.rec.buffer_size, 8000u);
  EXPECT_EQ(d.rec.length, 500);
  // The record already holds file data, so a second call is refused with kDataPresent.
  EXPECT_EQ(make_keep_alive_file(d.rec), kDataPresent);
}

}  // namespace
}  // namespace koromi::sound

namespace koromi::sound {
namespace {

// Every decoder step on many damaged copies of good files: each gives a result, none
// reads or writes outside its data (the sanitizer build checks that).
TEST(SoundDecoder, DamagedCopiesNeverCrash) {
  const std::vector<uint8_t> files[] = {
      testing::pcm_wav(testing::sine(2, 22050, 440, 0.3, 0.5), 16),
      testing::ogg_vorbis(testing::sine(1, 22050, 440, 0.5, 0.5)),
  };
  // A fixed seed makes every run damage the files in the same way.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int kind = 0; kind < 2; ++kind) {
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = files[kind];
      // Between 1 and 8 random positions each get the top byte of the next value.
      const int flips = 1 + int(next() % 8);
      for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = uint8_t(next() >> 24);
      // Every fifth round also truncates the file to a random length, which can be zero.
      if (round % 5 == 0) bytes.resize(next() % bytes.size());
      Mixer mixer(48000);
      SoundRecord rec;
      rec.file_kind = kind == 0 ? FileKind::Wav : FileKind::Ogg;
      ASSERT_EQ(take_file(rec, std::move(bytes)), 0);
      if (open_sound(rec, mixer) != 0) continue;
      // Varies the pass count (0–2), the loop start (0, 20, 40 or 60 % of the length) and the
      // start time (−200 to 400 ms) from round to round.
      rec.decoder_passes_left = round % 3;
      rec.loop_start = rec.length * int64_t(round % 4) / 5;
      if (seek_sound(rec, int64_t(round % 7) * 100 - 200) != 0) continue;
      // The voice must be playing for mix to read the data each fill has just written.
      rec.voice->play();
      std::vector<float> out(2 * 256);
      for (int half = 0; half < 4; ++half) {
        rec.write_offset = (half & 1) * (rec.buffer_size / 2);
        if (fill_half(rec) != 0) break;
        // Mixes 256 stereo frames after each fill, so the mixer also reads whatever a damaged file
        // produced.
        mixer.mix(out.data(), 256);
      }
    }
  }
}

}  // namespace
}  // namespace koromi::sound
