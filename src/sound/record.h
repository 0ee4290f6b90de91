#pragma once
// One sound object (or group) of the sound tree, with what its decoder keeps.
//
// Threads: every field is guarded by the sound lock (Sound::lock()). The sound thread
// holds it for each pass; the script thread takes it to create or query records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/mixer.h"

typedef struct OggVorbis_File OggVorbis_File;

namespace koromi::sound {

inline constexpr int64_t kKeepAliveTag = 999999999;
inline constexpr int64_t kScriptTag = 1;

enum class FileKind : uint8_t { None = 0, Ogg = 1, Wav = 2 };
enum class DecodeKind : uint8_t { WavInPlace = 0, Ogg = 1, WavConverted = 2 };

enum SoundState : uint8_t {
  kIdle = 0,
  kLoaded = 1,
  kFading = 2,  // playing while a fade runs
  kSteady = 3,  // playing at the fade target
  kFadingOut = 4,
};

// The Ogg decoder of one record: the library state over the record's file bytes.
struct OggDecoder;

struct SoundRecord {
  SoundRecord();
  ~SoundRecord();
  SoundRecord(const SoundRecord&) = delete;
  SoundRecord& operator=(const SoundRecord&) = delete;

  int64_t tag = kScriptTag;
  std::string file_name;  // at most 255 bytes; empty when nothing is loaded
  FileKind file_kind = FileKind::None;
  int64_t enabled = 1;
  DecodeKind decode_kind = DecodeKind::WavInPlace;
  uint8_t state = kIdle;
  int64_t paused = 0;
  int64_t plays = 0;
  int64_t plays_done = 0;
  int64_t decoder_passes_left = 0;
  int64_t position = 0;  // bytes played since the start position
  int64_t length = 0;    // milliseconds
  int64_t start_position = 0, loop_start = 0, loop_end = 0;
  int64_t pending_loop_start = 0, pending_loop_end = 0;
  uint32_t pause_time = 0;
  bool suspended = false;  // paused (buffer released) by a pause or the background pause
  int64_t pan = 256;
  int64_t speed = 256;
  int64_t volume = 256;
  int64_t fade_start_volume = 0, fade_target = 256, previous_target = 256;
  int64_t fade_time = 0;
  int64_t fade_rate = 0;
  int64_t fade_start_tick = 0, fade_end_tick = 0;
  bool fade_ended = false;

  // The file in memory (for converted WAV: the converted PCM).
  std::vector<uint8_t> file_data;
  bool has_data = false;
  int64_t read_position = 0;  // the Ogg reader's offset in file_data
  size_t pcm_offset = 0;      // WAV: where the samples start in file_data
  size_t pcm_size = 0;

  std::vector<uint8_t> decode_buffer;  // half the buffer + 4096
  std::vector<uint8_t> carry_buffer;   // 4096
  int64_t carry_length = 0;
  int half_to_fill = 1;
  uint32_t write_offset = 0;
  uint32_t last_cursor = 0;
  int64_t decoded_bytes = 0;
  int64_t decoder_pcm_position = 0;
  int64_t silence_to_insert = 0;
  int64_t bytes_per_second = 0;
  uint32_t buffer_size = 0;
  WaveFormat format;
  std::unique_ptr<Voice> voice;     // the playing buffer
  std::unique_ptr<OggDecoder> ogg;  // open while the buffer exists
};

}  // namespace koromi::sound
