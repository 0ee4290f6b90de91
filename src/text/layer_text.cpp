#include "text/layer_text.h"

#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/layer_commands_state.h"
#include "text/text.h"
#include "vm/vm.h"

namespace koromi::text {

int select_layer_text_slot(Context& ctx, int64_t slot) {
  if (!ctx.text) return 0;
  if (ctx.text->select_slot(slot)) return 0;
  if (ctx.vm)
    return ctx.vm->fail_formatted(101000, {ctx.vm->command_name(kCommandLayerImage),
                                           ctx.vm->argument_name(kCommandLayerImage, kLayerImageValueArgument),
                                           slot, 0, kSlotCount - 1});
  return ctx.errors ? ctx.errors->report_formatted(101000, Stop::Yes, {"", "", slot, 0, kSlotCount - 1}) : -1;
}

int64_t draw_layer_text(Context& ctx, PixelBuffer& pixels, std::string_view text, int64_t x, int64_t y,
                        int64_t effect, bool* drew) {
  if (!ctx.text) return x;
  return ctx.text->draw_text(pixels, text, x, y, effect, drew);
}

void reset_layer_text_slot(Context& ctx) {
  if (ctx.text) ctx.text->reset_slot();
}

void install_layer_text_hooks(graphics::LayerCommandState& state) { state.reset_text_slot = reset_layer_text_slot; }

}  // namespace koromi::text
