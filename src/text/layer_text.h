#pragma once
// The text side of the layer image command: selecting a text style slot (selector 63),
// drawing a run of text into a layer's pixels (selector 64), and putting text drawing
// back on slot 0 when the command ends or gives no selector.
//
// Graphics cannot see the text subsystem; install_layer_text_hooks() puts these into the
// layer commands' hook table at start-up.
//
// The text goes into the source layer's own pixels, whatever destinations the command
// names: the selectors after the text mode then work on the layer with its text. The
// effect amount is the command's second value W, as its value V may already be taken by
// the slot selector in the same instruction.
#include <cstdint>
#include <string_view>

#include "core/pixel_buffer.h"

namespace koromi {
struct Context;
}

namespace koromi::graphics {
struct LayerCommandState;
}

namespace koromi::text {

inline constexpr int kCommandLayerImage = 2;
inline constexpr int kLayerImageValueArgument = 9;  // V, the slot of selector 63

// Selects the slot the next runs use. Slot numbers outside 0..7 are refused with error
// 101000 naming the layer image command's value argument. Returns 0, or -1 after reporting.
int select_layer_text_slot(Context& ctx, int64_t slot);

// Draws `text` into `pixels` from (x, y) with the current slot and the effect amount
// (0 plain, 1..10 outline, 11 and above shadow). Returns x past the text; `drew` is set
// when any pixel was written, so the caller knows to mark the layer changed.
int64_t draw_layer_text(Context& ctx, PixelBuffer& pixels, std::string_view text, int64_t x, int64_t y, int64_t effect,
                        bool* drew);

void reset_layer_text_slot(Context& ctx);

// The layer image command's operations for selector 63 (select slot V) and 64 (draw the
// command's text into the source layer from (x0, y0) with effect amount W, leaving x0
// past the text), and the slot reset, put into the layer commands' hook table.
void install_layer_text_hooks(graphics::LayerCommandState& state);

}  // namespace koromi::text
