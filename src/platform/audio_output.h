#pragma once
// Where the engine's mixed sound goes: a real device, nothing, or a WAV file.
//
// The engine mixes stereo 32-bit float frames at the output's rate and hands them over
// already clipped to -1..1. A device output plays them as they come (and says how much is
// still waiting, so the mixer stays a few milliseconds ahead); the null output drops them;
// the WAV output writes them as 16-bit PCM, sample for sample, so a test or a batch run
// can look at exactly what a player would have heard.
//
// Threads: an output is opened, written and closed by one thread (the sound thread).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace koromi::platform {

inline constexpr int kAudioChannels = 2;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Frames per second.
  virtual int rate() const = 0;
  // True for a device that consumes frames in real time; false for outputs that take
  // whatever they are given at once (null, file).
  virtual bool realtime() const = 0;
  // Frames written but not yet played (0 for outputs that are not real time).
  virtual size_t queued_frames() = 0;
  // Writes `frames` interleaved stereo frames. False when the output failed for good.
  virtual bool write(const float* frames_lr, size_t frames) = 0;
  // A short name for log lines ("SDL audio", "null", "WAV file").
  virtual const char* name() const = 0;
};

std::unique_ptr<AudioOutput> make_null_audio_output(int rate);

// Writes 16-bit stereo PCM at `rate`; the header is completed when the output is
// destroyed. Null with `error` set when the file cannot be created.
std::unique_ptr<AudioOutput> open_wav_audio_output(const std::string& path, int rate, std::string& error);

// SDL's audio subsystem, started and ended on the main thread (where SDL wants its
// subsystems initialised). False with `error` set when no audio driver starts (a server
// without sound, a container); the engine then runs with the null output.
bool start_device_audio(std::string& error);
void end_device_audio();

// The default playback device through SDL (after start_device_audio(); any thread). Null
// with `error` set when there is none.
std::unique_ptr<AudioOutput> open_device_audio_output(int rate, std::string& error);

}  // namespace koromi::platform
