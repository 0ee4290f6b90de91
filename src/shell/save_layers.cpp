/*
 * Adapts the graphics layer tree to the save data's LayerImages interface: saves find a layer by
 * name, read its base pixels, test whether a size can be allocated and replace a layer's image.
 * Each method resolves the name afresh, so nothing is cached between calls. make_save_layers hands
 * out the adapter, which holds a reference to the Graphics it was made with.
 */
#include "shell/save_layers.h"

#include <cstring>

#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "graphics/layer_commands_internal.h"

namespace koromi::shell {

namespace {

using graphics::detail::ResolvedLayer;

class SaveLayers final : public persist::LayerImages {
 public:
  explicit SaveLayers(graphics::Graphics& g) : m_g(g) {}

  int find(std::string_view name) override {
    ResolvedLayer layer;
    if (!graphics::detail::resolve_layer(m_g, name, layer)) return -1;
    // Returns -1 when the name does not resolve, 0 when it resolves to no node, and 1 when a node
    // exists.
    return layer.node ? 1 : 0;
  }

  Rows image_rows(std::string_view name) override {
    ResolvedLayer layer;
    const graphics::LayerRecord* rec = nullptr;
    if (graphics::detail::resolve_layer(m_g, name, layer) && layer.node) rec = graphics::Graphics::record(layer.node);
    // The base pixels are what the layer holds; a layer without any saves as 0 x 0.
    if (!rec || rec->base_pixels.empty()) return {};
    const PixelBuffer& p = rec->base_pixels;
    return {p.data(), p.width(), p.height(), size_t(p.pitch())};
  }

  int refuse_size(int32_t width, int32_t height) override {
    graphics::LayerRecord scratch;
    // The throwaway record only asks allocate_pixels whether it accepts the size; its result
    // passes straight back, and a negative one means a refusal.
    return m_g.allocate_pixels(scratch, width, height, "");
  }

  int replace(std::string_view name, int32_t width, int32_t height, format::Bytes pixels) override {
    ResolvedLayer layer;
    if (!graphics::detail::resolve_layer(m_g, name, layer)) return -1;
    if (!layer.node) return -1;
    // The node is freed and made again, so every attribute but the size and the pixels
    // starts afresh; its place among its siblings (the priority) and its kind stay.
    ObjectNode* old = layer.node;
    const int64_t priority = old->priority;
    const NodeKind kind = old->kind;
    // The old node is marked while its pointer is still valid, before free_layer_node releases it.
    graphics::detail::mark_layer(m_g, old);
    m_g.free_layer_node(old);
    ObjectNode* node = m_g.layers().create_node(m_g.layer_root(), layer.path, kind, priority);
    if (!node) return -1;
    graphics::LayerRecord* rec = m_g.attach_new_layer_record(node);
    if (!rec) {
      m_g.free_layer_node(node);
      return -1;
    }
    if (m_g.allocate_pixels(*rec, width, height, name) < 0) return -1;
    if (!rec->base_pixels.empty()) {
      // The source rows are packed at width * 4 bytes, while the buffer's rows are reached through
      // row(y); at width 10, row y copies 40 bytes from offset y * 40.
      const size_t row = size_t(width) * 4;
      for (int32_t y = 0; y < height; ++y) std::memcpy(rec->base_pixels.row(y), pixels.data() + size_t(y) * row, row);
    }
    // The rectangle is inclusive: a 640 x 480 image gives 0,0 to 639,479.
    graphics::Rect64 all{0, 0, int64_t(width) - 1, int64_t(height) - 1};
    graphics::merge_dirty(*rec, all);
    graphics::detail::mark_layer(m_g, node);
    m_g.layer_commands().layers_changed = true;
    return 0;
  }

 private:
  graphics::Graphics& m_g;
};

}  // namespace

std::unique_ptr<persist::LayerImages> make_save_layers(graphics::Graphics& g) {
  return std::make_unique<SaveLayers>(g);
}

}  // namespace koromi::shell
