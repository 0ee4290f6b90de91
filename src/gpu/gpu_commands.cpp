// How the GPU path takes part in the layer commands, the player command and the system
// variables.
#include <string>

#include "core/context.h"
#include "gpu/gpu.h"
#include "gpu/player_bridge.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "vm/vm.h"

namespace koromi::gpu {

namespace {

// The system variable that tells scripts whether the GPU is on.
constexpr uint32_t kSysVarGpu = 113;
// Indexes into the layer commands' image operation table.
constexpr int kSelectorUpload = 69;
constexpr int kSelectorRender = 70;

Gpu* gpu_of(Context& ctx) { return ctx.gpu; }

// False when the context has no Gpu as well as when it is off.
bool gpu_enabled(Context& ctx) { return gpu_of(ctx) && gpu_of(ctx)->enabled(); }

int make_texture_layer(Context& ctx, ObjectNode*, graphics::LayerRecord& record, int slot, int max_w, int max_h) {
  if (!gpu_enabled(ctx)) return 0;
  // A failure was shown or logged; the layer stays a CPU layer and the script goes on.
  gpu_of(ctx)->create_layer_textures(record, slot, max_w, max_h);
  return 0;
}

void set_current(Context& ctx, ObjectNode* node) {
  if (gpu_of(ctx)) gpu_of(ctx)->set_current(node);
}

// frame's result is dropped; on a lost device frame has already turned the GPU off.
int run_frame(Context& ctx) {
  if (!gpu_enabled(ctx)) return 0;
  gpu_of(ctx)->frame();
  return 0;
}

int attach_player(Context& ctx, graphics::LayerRecord& record, std::string_view file, const data::EmoteFile& bytes) {
  Gpu* gpu = gpu_of(ctx);
  // Without a Gpu, a player library or file bytes this does nothing and reports success, so the
  // layer stays as it was.
  if (!gpu || !gpu->intake() || !bytes) return 0;
  return gpu->attach_player(record, std::string(file), *bytes);
}

void detach_player(Context& ctx, graphics::LayerRecord& record) {
  if (Gpu* gpu = gpu_of(ctx)) gpu->detach_player(record);
}

// Selector 69: the source's picture into the first destination's textures.
int op_upload(graphics::ImageOpArgs& a) {
  Gpu* gpu = gpu_of(a.ctx);
  if (gpu && gpu->enabled()) gpu->paste_into_layer_textures(*a.source, *a.dest[0]);
  // Set even without a GPU, so the next composition redraws.
  a.graphics.layer_commands().layers_changed = true;
  return 0;
}

// Selector 70: the source drawn by the GPU into the first destination's pixels.
int op_render(graphics::ImageOpArgs& a) {
  Gpu* gpu = gpu_of(a.ctx);
  if (!gpu || !gpu->enabled()) return 0;
  graphics::Graphics& g = a.graphics;
  // The area is marked before the draw and again after it; a failed draw returns -1 after only the
  // first marking.
  g.mark_area_in_ancestors(a.dest_node[0]);
  if (gpu->render_layer_to_layer(*a.source, *a.dest[0]) < 0) return -1;
  g.mark_area_in_ancestors(a.dest_node[0]);
  return 0;
}

int player_command(Context& ctx) {
  Gpu* gpu = gpu_of(ctx);
  // Without a Gpu the arguments are still decoded and consumed; only a decoding failure gives -1.
  if (!gpu) return ctx.vm->decode_arguments(vm::Cmd::kEmote) != 0 ? -1 : 0;
  return gpu->players().command(ctx);
}

int64_t read_gpu_flag(Context& ctx, uint32_t, int64_t) { return gpu_enabled(ctx) ? 1 : 0; }

}  // namespace

void install(Gpu& gpu, vm::Vm& vm) {
  graphics::Graphics& g = gpu.graphics();
  graphics::LayerCommandState& state = g.layer_commands();
  state.gpu_enabled = gpu_enabled;
  state.gpu_make_texture_layer = make_texture_layer;
  state.gpu_set_current = set_current;
  state.gpu_run_frame = run_frame;
  state.gpu_attach_player = attach_player;
  state.gpu_detach_player = detach_player;
  state.operations[kSelectorUpload] = op_upload;
  state.operations[kSelectorRender] = op_render;
  // The hook captures gpu by reference, so the Gpu must outlive every release of a record. The
  // character goes before the textures.
  g.set_record_release_hook([&gpu](graphics::LayerRecord& record) {
    gpu.release_player(record);
    gpu.release_layer_textures(record);
  });
  vm.register_command(vm::Cmd::kEmote, player_command);
  vm::SystemVariable flag;
  flag.read_int = read_gpu_flag;
  vm.register_system_variable(kSysVarGpu, kSysVarGpu, flag);
  // Scripts see the player as available only through player_available.
  vm.set_emote_available([&gpu] { return gpu.player_available(); });
}

}  // namespace koromi::gpu
