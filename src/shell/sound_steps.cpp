// The sound subsystem's start-up and shutdown steps and its place in the frame.
#include <cstdio>

#include "core/context.h"
#include "data/file_layer.h"
#include "platform/host.h"
#include "shell/engine.h"
#include "shell/subsystems.h"
#include "sound/sound.h"
#include "vm/vm.h"
#include "window/input.h"

namespace koromi::shell {

StepResult create_sound_root(Engine& e) {
  Subsystems& s = e.subsystems();
  s.sound = std::make_unique<sound::Sound>(e.context(), e.project_config().sound_enabled);
  e.context().sound = s.sound.get();
  data::FileLayer* files = s.files.get();
  // The sound thread reads through the file access layer; it reports nothing itself (a
  // sound that cannot be read simply does not play).
  s.sound->set_file_reader([files](const std::string& name, std::vector<uint8_t>& out) {
    if (!files) return -1;
    data::ReadResult r = files->read_file(name, data::ReportErrors::No);
    if (!r.ok()) return r.code != 0 ? r.code : -1;
    out.assign(r.bytes.data(), r.bytes.data() + r.bytes.size());
    return 0;
  });
  return StepResult::Continue;
}

StepResult start_sound_thread(Engine& e) {
  Subsystems& s = e.subsystems();
  if (!s.sound) return StepResult::Continue;
  sound::SoundOutputChoice out;
  const bool headless = e.host().backend() == platform::Backend::Headless;
  out.driven = headless;
  if (!e.options().audio_capture.empty()) {
    out.kind = sound::SoundOutputChoice::Kind::Capture;
    out.capture_path = e.options().audio_capture;
  } else {
    out.kind = headless ? sound::SoundOutputChoice::Kind::Null : sound::SoundOutputChoice::Kind::Device;
  }
  if (s.sound->start(out) != 0) return StepResult::Fail;
  // After pacing, each frame: the focus state for the background pause, then (headless)
  // the sound mixes up to the frame clock.
  sound::Sound* snd = s.sound.get();
  FrameHooks& h = e.hooks();
  if (!h.sound_clock) {
    h.sound_clock = [&e, &s, snd] {
      const bool background = s.vm && s.vm->paused();
      const bool active = !s.input || s.input->window_active(0);
      const bool keep = !s.vm || s.vm->run_while_inactive() != 0;
      snd->set_focus(background, active, keep);
      snd->advance_to(e.host().clock().now_ms());
    };
  }
  return StepResult::Continue;
}

void stop_sound_thread(Engine& e) {
  Subsystems& s = e.subsystems();
  if (!s.sound) return;
  e.hooks().sound_clock = nullptr;
  s.sound->stop();
  e.context().sound = nullptr;
  // A sound thread that hung in the device is left behind with what it uses.
  if (s.sound->hung())
    (void)s.sound.release();
  else
    s.sound.reset();
}

}  // namespace koromi::shell
