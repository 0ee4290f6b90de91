/*
 * Connects the layer image command to the text subsystem: selector 63 picks the style slot, and
 * selector 64 draws the command's text into the source layer's base pixels, marks the layer
 * changed, then puts text drawing back on slot 0. With no text subsystem in the context, each
 * entry point does nothing and returns 0, or x unchanged.
 */
#include "text/layer_text.h"

#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_commands_state.h"
#include "text/text.h"
#include "vm/vm.h"

namespace koromi::text {

int select_layer_text_slot(Context& ctx, int64_t slot) {
  if (!ctx.text) return 0;
  if (ctx.text->select_slot(slot)) return 0;
  // With a VM the refusal names the layer image command and its value argument; without one the
  // reporter gets empty names, and with neither the result is -1 with nothing reported.
  if (ctx.vm)
    return ctx.vm->fail_formatted(
        101000, {ctx.vm->command_name(kCommandLayerImage),
                 ctx.vm->argument_name(kCommandLayerImage, kLayerImageValueArgument), slot, 0, kSlotCount - 1});
  return ctx.errors ? ctx.errors->report_formatted(101000, Stop::Yes, {"", "", slot, 0, kSlotCount - 1}) : -1;
}

int64_t draw_layer_text(Context& ctx, PixelBuffer& pixels, std::string_view text, int64_t x, int64_t y, int64_t effect,
                        bool* drew) {
  if (!ctx.text) return x;
  return ctx.text->draw_text(pixels, text, x, y, effect, drew);
}

void reset_layer_text_slot(Context& ctx) {
  if (ctx.text) ctx.text->reset_slot();
}

namespace {

constexpr int kSelectorSelectSlot = 63;
constexpr int kSelectorTextMode = 64;

int op_select_slot(graphics::ImageOpArgs& a) { return select_layer_text_slot(a.ctx, a.v); }

int op_text_mode(graphics::ImageOpArgs& a) {
  Context& ctx = a.ctx;
  graphics::LayerRecord& layer = *a.source;
  // Only a quit raised during this draw makes the operation fail; a quit already pending lets it
  // finish normally.
  const bool stopped_before = ctx.run.quit;
  bool drew = false;
  // W is the effect amount, e.g. W = 12 draws a shadow offset by 2; x0 comes back past the text.
  a.x0 = draw_layer_text(ctx, layer.base_pixels, a.text, a.x0, a.y0, a.w, &drew);
  if (drew) {
    layer.adjusted_stamp = 0;  // the colour-adjusted copy no longer matches
    if (a.source_node->is_set()) a.graphics.mark_node_and_ancestors(a.source_node);
    a.graphics.mark_area_in_ancestors(a.source_node);
  }
  // A glyph whose font or bitmap could not be made has reported with the stop flag.
  if (!stopped_before && ctx.run.quit) return -1;
  // Nothing after the text mode draws text: the command is done with its slot.
  reset_layer_text_slot(ctx);
  return 0;
}

}  // namespace

void install_layer_text_hooks(graphics::LayerCommandState& state) {
  state.reset_text_slot = reset_layer_text_slot;
  state.operations[kSelectorSelectSlot] = op_select_slot;
  state.operations[kSelectorTextMode] = op_text_mode;
}

}  // namespace koromi::text
