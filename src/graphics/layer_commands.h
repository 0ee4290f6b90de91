#pragma once
// The four layer commands: layer set (code 1), layer image (code 2), layer delete
// (code 3) and layer query (code 4). Handlers find the layer tree through
// Context::graphics and the image loader through Context::images.
//
// The layer image command runs one operation chosen by the first selector the script
// gives, in the fixed order of its selector table (layer_commands_image.cpp). Each row
// carries the selector's value limit, whether it refuses a rectangle, how many
// destinations it needs, and its operation. An operation receives ImageOpArgs and hands
// its result back through deliver_image(); operations of other subsystems are installed
// in LayerCommandState::operations at start-up.
//
// Threads: main thread only.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/pixel_buffer.h"
#include "graphics/image_ops.h"
#include "graphics/layer_commands_state.h"

namespace koromi {
struct Context;
struct ObjectNode;
}  // namespace koromi
namespace koromi::vm {
class Vm;
}

namespace koromi::graphics {

class Graphics;
struct LayerRecord;

inline constexpr int kLayerSetCommand = 1;
inline constexpr int kLayerImageCommand = 2;
inline constexpr int kLayerDeleteCommand = 3;
inline constexpr int kLayerQueryCommand = 4;

// Puts the four handlers into the VM's command table.
void register_layer_commands(vm::Vm& vm);

// The layer image command's selectors that have no operation, neither built in nor
// installed in `state` (a script using one stops with "undefined command").
std::vector<int> image_selectors_without_operation(const LayerCommandState& state);

// One run of the layer image command, as its operation sees it.
struct ImageOpArgs {
  Context& ctx;
  Graphics& graphics;
  int selector = 0;            // the selector that chose the operation
  int64_t selector_value = 0;  // the selector's own argument value
  ObjectNode* source_node = nullptr;
  LayerRecord* source = nullptr;
  ObjectNode* dest_node[3] = {};
  LayerRecord* dest[3] = {};
  int dest_count = 0;  // destinations given (first, second, third in order)
  // The rectangle (inclusive), clamped to the source image unless the operation places
  // or scales (then as given).
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int64_t fine_x0 = 0, fine_y0 = 0, fine_x1 = 0, fine_y1 = 0;  // 1/100 pixel
  bool rect_given[4] = {};                                     // left, top, right, bottom given by the script
  int64_t dest_width = 0, dest_height = 0;                     // pixels (scaling)
  int64_t fine_dest_width = 0, fine_dest_height = 0;           // 1/100 pixel
  int64_t v = 0;                                               // operation value V
  int64_t w = 0;                                               // second value W
  std::string_view text{};                                     // text of the text mode

  // The layer that receives a result: the first destination, else the source.
  LayerRecord& output() { return dest[0] ? *dest[0] : *source; }
  ObjectNode* output_node() { return dest[0] ? dest_node[0] : source_node; }
  // The rectangle clipped to the source image (empty when nothing of it lies inside).
  PixelRect source_rect() const;
};

// A zero-filled w x h buffer for a result: sizes above 8192 wide show the size message
// and report 100010, failing memory reports 104030. 0, or -1 after reporting.
int allocate_result(ImageOpArgs& args, PixelBuffer& out, int64_t width, int64_t height);

// Replaces the output layer's image with `result` (the source's own without a
// destination: the source is cropped to the result), marking the old and the new area;
// a destination takes the source's use-alpha-channel flag.
void deliver_image(ImageOpArgs& args, PixelBuffer&& result);

}  // namespace koromi::graphics
