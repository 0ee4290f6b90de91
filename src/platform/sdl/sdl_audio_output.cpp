// The playback device through SDL's queue: the sound thread pushes mixed frames and reads
// how many are still waiting; no SDL callback thread ever touches engine state.
#include <SDL.h>

#include "platform/audio_output.h"

namespace koromi::platform {

namespace {

class SdlAudioOutput final : public AudioOutput {
 public:
  SdlAudioOutput(SDL_AudioDeviceID device, int rate) : m_device(device), m_rate(rate) {
    SDL_PauseAudioDevice(m_device, 0);
  }
  ~SdlAudioOutput() override { SDL_CloseAudioDevice(m_device); }
  int rate() const override { return m_rate; }
  bool realtime() const override { return true; }
  size_t queued_frames() override { return SDL_GetQueuedAudioSize(m_device) / (sizeof(float) * kAudioChannels); }
  bool write(const float* frames_lr, size_t frames) override {
    return SDL_QueueAudio(m_device, frames_lr, Uint32(frames * sizeof(float) * kAudioChannels)) == 0;
  }
  const char* name() const override { return "SDL audio"; }

 private:
  SDL_AudioDeviceID m_device;
  int m_rate;
};

}  // namespace

bool start_device_audio(std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

void end_device_audio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

std::unique_ptr<AudioOutput> open_device_audio_output(int rate, std::string& error) {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
    error = "the audio subsystem was not started";
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = kAudioChannels;
  want.samples = 256;  // about 5 ms at 48 kHz: the device's own share of the latency
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    error = SDL_GetError();
    return nullptr;
  }
  return std::make_unique<SdlAudioOutput>(device, rate);
}

}  // namespace koromi::platform
