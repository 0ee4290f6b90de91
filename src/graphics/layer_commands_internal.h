#pragma once
// Helpers shared by the files of the layer commands.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/object_tree.h"
#include "graphics/graphics.h"
#include "vm/vm.h"

namespace koromi::graphics::detail {

// The layer image command's handler (layer_commands_image.cpp).
int layer_image_command(Context& ctx);

// A layer argument: the name of parameter `name_id`, followed by "." and the decimal
// value of `index_id` when that is given.
inline std::string layer_name_argument(vm::Vm& vm, int name_id, int index_id) {
  std::string name(vm.arg_text(name_id));
  if (vm.given(index_id)) {
    name += '.';
    name += std::to_string(vm.arg_int(index_id));
  }
  return name;
}

struct ResolvedLayer {
  std::string path;
  bool is_set_name = false;    // the name ended in "/"
  ObjectNode* node = nullptr;  // null when absent (or present without a layer record)
};

// Resolves and looks up a layer name. False after the resolution reported its error.
inline bool resolve_layer(Graphics& g, std::string_view name, ResolvedLayer& out) {
  const int kind = g.resolve_layer_name(out.path, name, SpacesInNames::Refused);
  if (kind & kResolveFailed) return false;
  out.is_set_name = kind == 1;
  ObjectNode* node = find_node(g.layer_root(), out.path, out.is_set_name ? FindMode::Set : FindMode::Index);
  out.node = node && node->payload ? node : nullptr;
  return true;
}

// Marks what a change of the node will alter on screen: a plain layer's area in its
// ancestors; a set's children into the set and up, and the set's own rectangle in its
// ancestors (which a set without a dirty child would not reach otherwise).
inline void mark_layer(Graphics& g, ObjectNode* node) {
  if (!node) return;
  if (node->is_set()) g.mark_node_and_ancestors(node);
  g.mark_area_in_ancestors(node);
}

// A zero-filled buffer with the size checks and reports of the layer records: wider
// than 8192 shows the size message and reports 100010, failing memory reports 104030.
inline int allocate_buffer(Graphics& g, PixelBuffer& out, int64_t width, int64_t height, std::string_view name) {
  LayerRecord scratch;
  const int w = int(std::clamp<int64_t>(width, 0, std::numeric_limits<int>::max()));
  const int h = int(std::clamp<int64_t>(height, 0, std::numeric_limits<int>::max()));
  if (g.allocate_pixels(scratch, w, h, name) < 0) return -1;
  out = std::move(scratch.base_pixels);
  return 0;
}

}  // namespace koromi::graphics::detail
