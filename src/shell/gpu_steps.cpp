// The GPU path's start-up and shutdown steps and its place in the frame.
#include "core/context.h"
#include "data/image_loader.h"
#include "format/engine_settings.h"
#include "gpu/gpu.h"
#include "gpu/player_bridge.h"
#include "graphics/graphics.h"
#include "platform/paths.h"
#include "shell/engine.h"
#include "shell/subsystems.h"
#include "vm/vm.h"

namespace koromi::shell {

StepResult decide_gpu(Engine& e) {
  Subsystems& s = e.subsystems();
  if (!s.graphics || !s.vm) return StepResult::Continue;
  Context& ctx = e.context();
  s.gpu = std::make_unique<gpu::Gpu>(ctx, *s.graphics, e.logical_width(), e.logical_height());
  ctx.gpu = s.gpu.get();
  const format::EngineSettings& settings = e.settings().settings();
  gpu::GpuSettings choice;
  choice.drawing_method = settings.drawing_method;
  choice.textures_16bit = settings.textures_16bit;
  choice.dither = settings.dither;
  choice.refuse_context = e.options().refuse_gpu_context;
  // The player library belongs to the engine's installation, never to a game folder.
  choice.player_folder = platform::parent_folder(e.module_path());
  if (e.options().gpu_trace) s.gpu->set_trace(e.options().gpu_trace);
  s.gpu->decide(choice);
  if (s.images && s.gpu->intake()) s.images->set_emote_player(s.gpu->intake());
  gpu::install(*s.gpu, *s.vm);
  FrameHooks& h = e.hooks();
  if (!h.gpu_frame)
    h.gpu_frame = [&s] {
      if (s.gpu) s.gpu->frame_step();
    };
  // The device is bound to the thread that draws. A frame thread that ends leaves it
  // unbound: bound to a thread that is gone, no other thread could take it again, and
  // shutdown could neither release the players with their device nor delete anything.
  if (!h.frame_thread_end)
    h.frame_thread_end = [&s] {
      if (s.gpu) s.gpu->hand_over_device();
    };
  return StepResult::Continue;
}

StepResult initialise_gpu(Engine& e) {
  gpu::Gpu* g = e.subsystems().gpu.get();
  // Without a character player the device is made at its first use: most games never
  // draw with the GPU, and a software device costs every start a driver load and a
  // shader compile. Characters need the player's driver, which needs the device.
  if (!g || !g->enabled() || !g->players().library_loaded()) return StepResult::Continue;
  const int r = g->initialise();
  if (r == 1) {
    g->fall_back_to_cpu();
    return StepResult::Continue;
  }
  if (r < 0) {
    e.run_state().quit = true;
    return StepResult::Fail;
  }
  g->hand_over_device();
  return StepResult::Continue;
}

void release_gpu(Engine& e) {
  Subsystems& s = e.subsystems();
  if (!s.gpu) return;
  s.gpu->release();
  if (s.images) s.images->set_emote_player(nullptr);
  if (s.graphics) s.graphics->set_record_release_hook(nullptr);
  if (s.vm) s.vm->set_emote_available(nullptr);
  e.context().gpu = nullptr;
  s.gpu.reset();
}

}  // namespace koromi::shell
