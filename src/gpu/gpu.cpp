#include "gpu/gpu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/context.h"
#include "core/object_tree.h"
#include "gpu/player_bridge.h"
#include "gpu/renderer.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "platform/host.h"

namespace koromi::gpu {

using graphics::GpuTextureState;
using graphics::LayerRecord;

namespace {

// The smallest power of two from 16 up that holds `rest`, within the limits.
int tile_side(int rest, int device_max, int configured_max, int requested_max) {
  int side = 16;
  while (side < rest && side < 8192) side *= 2;
  return std::max(1, std::min({side, device_max, configured_max, requested_max}));
}

}  // namespace

TilePlan plan_tiles(int width, int height, int device_max_width, int device_max_height, int max_width, int max_height,
                    TileLayout& out, int& rest) {
  out = TileLayout{};
  rest = width;
  if (width < kConfiguredTileWidth) {
    out.columns = 1;
    out.widths[0] = std::min(kConfiguredTileWidth, device_max_width);
    rest = 0;
  }
  while (rest > 0) {
    if (out.columns == kMaxTiles) return TilePlan::TooManyColumns;
    const int w = tile_side(rest, device_max_width, kConfiguredTileWidth, max_width);
    out.widths[size_t(out.columns++)] = w;
    rest -= w;
  }
  rest = height;
  while (rest > 0) {
    if (out.rows == kMaxTiles) return TilePlan::TooManyRows;
    const int h = tile_side(rest, device_max_height, kConfiguredTileHeight, max_height);
    out.heights[size_t(out.rows++)] = h;
    rest -= h;
  }
  return TilePlan::Ok;
}

void QuadTransform::apply(double px, double py, float& ox, float& oy) const {
  const double sx = (px - pivot_x) * scale_x, sy = (py - pivot_y) * scale_y;
  ox = float(m[0][0] * sx + m[0][1] * sy + pivot_x + x);
  oy = float(m[1][0] * sx + m[1][1] * sy + pivot_y + y);
}

QuadTransform layer_transform(const LayerRecord& r) {
  QuadTransform t;
  t.scale_x = double(r.scale_x) / 10000.0;
  t.scale_y = double(r.scale_y) / 10000.0;
  t.pivot_x = double(r.pivot_x) / 100.0;
  t.pivot_y = double(r.pivot_y) / 100.0;
  // GL samples texel centres at half pixels already: the half-pixel shift a
  // pre-transformed quad needs elsewhere would blur every untransformed layer here.
  t.x = double(r.fine_x) / 100.0;
  t.y = double(r.fine_y) / 100.0;
  const double rad = std::numbers::pi / 180.0 / 100.0;
  const double ax = double(r.rotation[0]) * rad, ay = double(r.rotation[1]) * rad, az = double(r.rotation[2]) * rad;
  // Rotation about x, then y, then z; the depth that results is dropped (the quad is
  // drawn flat, without perspective).
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
               sz = std::sin(az);
  // Rows of Rz * Ry * Rx restricted to the x and y of a point with z = 0.
  const double rx[3][2] = {{1, 0}, {0, cx}, {0, sx}};
  double ry[3][2];
  for (int c = 0; c < 2; ++c) {
    ry[0][c] = cy * rx[0][c] + sy * rx[2][c];
    ry[1][c] = rx[1][c];
    ry[2][c] = -sy * rx[0][c] + cy * rx[2][c];
  }
  for (int c = 0; c < 2; ++c) {
    t.m[0][c] = cz * ry[0][c] - sz * ry[1][c];
    t.m[1][c] = sz * ry[0][c] + cz * ry[1][c];
  }
  return t;
}

Gpu::Gpu(Context& ctx, graphics::Graphics& graphics, int screen_width, int screen_height)
    : m_ctx(ctx), m_graphics(graphics), m_screen_width(screen_width), m_screen_height(screen_height) {
  m_renderer = std::make_unique<Renderer>(*this);
  m_players = std::make_unique<PlayerBridge>(*this);
}

Gpu::~Gpu() { release(); }

void Gpu::show_message(const std::string& text, const std::string& caption) {
  if (m_ctx.host) m_ctx.host->boxes().show(platform::MessageBoxRequest{caption, text, {}, platform::BoxIcon::None, 0});
}

void Gpu::decide(const GpuSettings& settings) {
  m_settings = settings;
  m_enabled = settings.drawing_method <= 1;
  if (m_enabled && !settings.player_folder.empty() &&
      m_players->load_library(settings.player_folder + "/" + kPlayerLibraryName))
    m_intake = std::make_unique<PsbIntake>();
}

bool Gpu::player_available() const { return m_enabled && m_players->library_loaded(); }

bool Gpu::has_device() const { return m_renderer->ready(); }

void Gpu::hand_over_device() { m_renderer->release_current(); }

bool Gpu::ensure_device() {
  if (!m_enabled) return false;
  if (m_renderer->ready()) return m_renderer->make_current();
  if (initialise() != 0) {
    fall_back_to_cpu();
    return false;
  }
  return true;
}

int Gpu::initialise() {
  if (!m_enabled) return 1;
  const int r = m_renderer->initialise();
  if (r != 0) {
    m_enabled = false;
    return r;
  }
  if (m_players->library_loaded()) m_players->create_driver();
  return 0;
}

void Gpu::release() {
  // A player may free GL objects of its own: the device is bound for it.
  if (m_renderer->ready()) m_renderer->make_current();
  m_players->release_all();
  for (LayerRecord* r : m_textured) r->tiles.textures.clear();
  m_textured.clear();
  m_renderer->release();
}

void Gpu::fall_back_to_cpu() {
  release();
  m_enabled = false;
  m_settings.drawing_method = 2;
  show_message(kFallbackMessage);
}

int Gpu::reset_device() {
  trace("-------------------- Direct3D 初期化します.");
  m_players->release_driver();
  // Every texture goes with the device; the records keep their grid and get new ones.
  for (LayerRecord* r : m_textured) r->tiles.textures.clear();
  m_textured.clear();
  m_renderer->release();
  if (m_renderer->initialise() != 0) {
    fall_back_to_cpu();
    return -1;
  }
  trace("DeviceReset End.");
  if (m_players->library_loaded()) m_players->create_driver();
  reupload_display_layers(m_graphics.window(0).display);
  m_graphics.layer_commands().layers_changed = true;
  return 0;
}

void Gpu::reupload_display_layers(ObjectNode* set) {
  if (!set) return;
  for (ObjectNode* c = set->first_child; c; c = c->next_sibling) {
    LayerRecord* r = graphics::Graphics::record(c);
    if (r && r->gpu_texture == GpuTextureState::Tiles && r->tiles.textures.empty() &&
        create_layer_textures(*r, r->tiles.slot, r->tiles.max_tile_width, r->tiles.max_tile_height) != 0) {
      char line[400];
      std::snprintf(line, sizeof line, "[ID:%.*s] 読み込みエラー..", int(c->name().size()), c->name().data());
      trace(line);
    }
    if (c->is_set()) reupload_display_layers(c);
  }
}

int Gpu::create_layer_textures(LayerRecord& record, int slot, int max_tile_width, int max_tile_height) {
  if (!ensure_device()) {
    trace("KM_PASTESPRITE Error.");
    return -1;
  }
  TileLayout layout;
  int rest = 0;
  const int width = std::max(record.width, 1), height = std::max(record.height, 1);
  const int device_max = m_renderer->max_texture_size();
  switch (plan_tiles(width, height, device_max, device_max, max_tile_width, max_tile_height, layout, rest)) {
    case TilePlan::TooManyColumns:
      show_message("TXNUM Overflow Error.");
      trace("KM_PASTESPRITE Error.");
      return -1;
    case TilePlan::TooManyRows: {
      char text[160];
      std::snprintf(text, sizeof text, "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", width, height, rest);
      show_message(text);
      trace("KM_PASTESPRITE Error.");
      return -1;
    }
    case TilePlan::Ok:
      break;
  }
  release_layer_textures(record);
  graphics::TextureTileGrid& grid = record.tiles;
  grid.slot = slot;
  grid.columns = layout.columns;
  grid.rows = layout.rows;
  grid.max_tile_width = max_tile_width;
  grid.max_tile_height = max_tile_height;
  grid.tile_widths = layout.widths;
  grid.tile_heights = layout.heights;
  const PixelBuffer* pixels = record.pixels ? record.pixels : &record.base_pixels;
  int y = 0;
  for (int row = 0; row < layout.rows; ++row) {
    int x = 0;
    for (int column = 0; column < layout.columns; ++column) {
      const int w = layout.widths[size_t(column)], h = layout.heights[size_t(row)];
      const uint32_t texture = m_renderer->create_texture(w, h, pixels, x, y, false);
      if (!texture) {
        show_message(
            "テクスチャを生成できませんでした。\r\nVRAM容量不足の可能性があります。\r\n\r\n※解決方法\r\n一度ゲームを終"
            "了してから[エンジン設定.exe]を起動して頂き、ゲーム画面の描画方法の項目を【 CPU(バイリニア) "
            "】にセットして\r\n起動し直していただければ動作いたします。");
        trace("[DX]テクスチャを生成できませんでした。");
        release_layer_textures(record);
        return -1;
      }
      grid.textures.push_back(texture);
      x += w;
    }
    y += layout.heights[size_t(row)];
  }
  record.gpu_texture = GpuTextureState::Tiles;
  m_textured.insert(&record);
  return 0;
}

void Gpu::release_layer_textures(LayerRecord& record) {
  m_renderer->delete_textures(record.tiles.textures);
  m_textured.erase(&record);
}

int Gpu::paste_into_layer_textures(const LayerRecord& source, LayerRecord& destination) {
  if (!ensure_device()) return 0;
  const PixelBuffer& pixels = source.pixels ? *source.pixels : source.base_pixels;
  graphics::TextureTileGrid& grid = destination.tiles;
  if (grid.textures.empty()) {
    // A layer without textures yet gets a grid cut for the picture it receives.
    destination.width = std::max(destination.width, source.width);
    destination.height = std::max(destination.height, source.height);
    const int slot = grid.slot;
    if (create_layer_textures(destination, slot, kConfiguredTileWidth, kConfiguredTileHeight) != 0) return -1;
  }
  int y = 0;
  for (int row = 0; row < grid.rows; ++row) {
    int x = 0;
    for (int column = 0; column < grid.columns; ++column) {
      const size_t index = size_t(row) * size_t(grid.columns) + size_t(column);
      const int w = grid.tile_widths[size_t(column)], h = grid.tile_heights[size_t(row)];
      if (index < grid.textures.size() && !m_renderer->upload(grid.textures[index], w, h, pixels, x, y)) {
        trace("KM_PASTESPRITE Error.");
        return -1;
      }
      x += w;
    }
    y += grid.tile_heights[size_t(row)];
  }
  return 0;
}

int Gpu::render_layer_to_layer(const LayerRecord& source, LayerRecord& destination) {
  if (!ensure_device()) return 0;
  if (!m_renderer->begin(Target::Capture)) {
    trace("GETSS SetRenderTarget Error 1.");
    return 0;
  }
  m_renderer->draw_layer(source, nullptr, nullptr);
  PixelBuffer out;
  if (!out.allocate(m_screen_width, m_screen_height)) return -1;
  if (!m_renderer->read_back(out)) {
    trace("KM_BACKBUFFER Error.");
    return 0;
  }
  destination.take_pixels(std::move(out));
  destination.use_alpha_channel = true;
  return 0;
}

void Gpu::set_current(ObjectNode* node) {
  m_current_path.clear();
  if (!node) return;
  // The full name, so that the layer is found again however the tree changes.
  std::vector<std::string_view> parts;
  for (ObjectNode* n = node; n && n->parent; n = n->parent) parts.push_back(n->name());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!m_current_path.empty()) m_current_path += '/';
    m_current_path.append(*it);
  }
}

LayerRecord* Gpu::current_record(ObjectNode** node) {
  if (m_current_path.empty()) return nullptr;
  ObjectNode* n = find_node(m_graphics.layer_root(), m_current_path, FindMode::Index);
  if (node) *node = n;
  return graphics::Graphics::record(n);
}

namespace {

// A layer named by a mask or cross-fade name, when it has a record.
LayerRecord* named_layer(graphics::Graphics& g, const std::string& name) {
  if (name.empty()) return nullptr;
  std::string path;
  if (g.resolve_layer_name(path, name, SpacesInNames::Refused) & kResolveFailed) return nullptr;
  return graphics::Graphics::record(find_node(g.layer_root(), path, FindMode::Index));
}

}  // namespace

int Gpu::frame() {
  if (!m_enabled) return 0;
  ObjectNode* current_node = nullptr;
  LayerRecord* current = current_record(&current_node);
  if (!current) return 0;
  const bool had_device = m_renderer->ready();
  if (!ensure_device()) return 0;
  if (m_reset_requested && had_device) {
    m_reset_requested = false;
    if (reset_device() != 0) return -1;
  }
  if (!m_renderer->begin(Target::BackBuffer)) {
    trace("D3D BeginScene Error.");
    // The device cannot draw any more: re-create it once, else draw with the CPU.
    if (reset_device() != 0 || !m_renderer->begin(Target::BackBuffer)) return -1;
  }
  // Window 0's display set in priority order, sets entered where they lie.
  struct Walker {
    Gpu& gpu;
    void walk(ObjectNode* set) {
      for (ObjectNode* c = set->first_child; c; c = c->next_sibling) {
        LayerRecord* r = graphics::Graphics::record(c);
        if (!r) continue;
        if (c->is_set()) {
          walk(c);
          continue;
        }
        if (r->gpu_texture == GpuTextureState::None || !r->visible || r->alpha <= 0 || !r->has_pixels()) continue;
        LayerRecord* mask = named_layer(gpu.m_graphics, r->mask_name);
        LayerRecord* partner = named_layer(gpu.m_graphics, r->crossfade_name);
        if (r->gpu_texture == GpuTextureState::EmotePlayer) gpu.m_players->draw(*r);
        gpu.m_renderer->draw_layer(*r, mask, partner);
      }
    }
  } walker{*this};
  if (ObjectNode* display = m_graphics.window(0).display) walker.walk(display);
  // Only a layer of exactly the screen's size receives the frame.
  if (current->width == m_screen_width && current->height == m_screen_height) {
    PixelBuffer& target = current->base_pixels;
    if (target.width() != m_screen_width || target.height() != m_screen_height) {
      PixelBuffer fresh;
      if (!fresh.allocate(m_screen_width, m_screen_height)) return 0;
      current->take_pixels(std::move(fresh));
    }
    if (!m_renderer->read_back(current->base_pixels)) {
      trace("TransOffscreen Error.");
      return 0;
    }
    current->pixels = &current->base_pixels;
    current->adjusted_stamp = 0;
    current->use_alpha_channel = true;
    if (current_node) m_graphics.mark_area_in_ancestors(current_node);
  }
  return 0;
}

void Gpu::frame_step() {
  if (!m_enabled) return;
  // Players are called with the device bound to the calling thread, also in a frame that
  // drew nothing (in frame-thread mode that thread is not the one that made the device).
  if (m_players->available() && m_renderer->make_current())
    m_players->frame_step(m_ctx.host ? m_ctx.host->clock().now_ms() : 0);
  // A reset asked for is done by the next GPU frame.
  if (m_reset_requested) m_graphics.layer_commands().layers_changed = true;
}

int Gpu::attach_player(LayerRecord& record, const std::string& name, const std::vector<uint8_t>& bytes) {
  if (!ensure_device()) return 0;  // without the GPU the layer stays a 2 x 2 picture
  // Tiles of an earlier picture are no target for a character: it draws into a texture
  // of the screen's size, made at its first drawing.
  release_layer_textures(record);
  return m_players->attach(record, name, bytes);
}

void Gpu::release_player(LayerRecord& record) {
  // The player frees what it made with the device.
  if (m_renderer->ready()) m_renderer->make_current();
  m_players->release_player(record);
}

void Gpu::detach_player(LayerRecord& record) {
  release_player(record);
  release_layer_textures(record);
  record.gpu_texture = GpuTextureState::None;
}

}  // namespace koromi::gpu
