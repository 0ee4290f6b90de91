#pragma once
// Sound files into a sound object's buffer: WAV PCM used in place, other WAV encodings
// converted once to 16-bit PCM (libsndfile), Ogg Vorbis decoded half a buffer at a time
// from the file in memory (libvorbisfile).
//
// Every call returns 0 (or a positive count) on success and a DecodeError on failure;
// nothing here reports to the script. A failure leaves the record without a buffer.
//
// Threads: the sound thread, under the sound lock (tests and the fuzz target call these
// on records of their own).
#include <cstdint>
#include <string_view>
#include <vector>

#include "sound/record.h"

namespace koromi::sound {

enum DecodeError : int {
  kDataPresent = -1,
  kUnreadable = -2,
  kOggOpenFailed = -3,
  kOggNotSeekable = -4,
  kOggChained = -5,
  kOggNoInfo = -6,
  kBuffersPresent = -7,
  kBufferFailed = -8,
  kNotRiffWave = -9,
  kNoFormatChunk = -10,
  kNoDataChunk = -11,
  kBadChannels = -12,
  kBadRate = -13,
  kBadBlockAlign = -14,
  kConversionFailed = -15,
  kSeekFailed = -16,
  kOggHole = -17,
  kOggBadLink = -18,
  kTooLarge = -19,
  kNoFileKind = -20,
};

// A readable name of the failure for the log ("WAV without a data chunk").
std::string_view decode_error_text(int code);

// The lowest and highest sample rates a sound may have.
inline constexpr uint32_t kMinRate = 100;
inline constexpr uint32_t kMaxRate = 384000;
// The largest converted PCM (bytes) a compressed WAV may expand to.
inline constexpr size_t kMaxConvertedBytes = size_t(1) << 30;

// Takes the file's bytes as the record's data (kDataPresent when it has some).
int take_file(SoundRecord& rec, std::vector<uint8_t> bytes);
// The keep-alive sound's data: half a second of 8-bit mono silence at 8000 Hz as a WAV.
int make_keep_alive_file(SoundRecord& rec);
std::vector<uint8_t> keep_alive_wav();

// Opens the data by the record's file kind and creates the buffer (a Voice of `mixer`).
int open_sound(SoundRecord& rec, Mixer& mixer);
// Positions the decoder at `ms` (negative: that much silence first).
int seek_sound(SoundRecord& rec, int64_t ms);
// Produces half a buffer and writes it into the buffer at the write offset.
int fill_half(SoundRecord& rec);

// Frees the buffer, the decode and carry buffers and the decoder (the data stays).
void release_buffer(SoundRecord& rec);
// release_buffer and the data.
void release_sound(SoundRecord& rec);

}  // namespace koromi::sound
