/*
 * Graphics owns a tree of layer nodes whose payloads are reference-counted LayerRecords, an
 * optional worker pool and a fixed array of window displays. init gives the root a record sized to
 * the screen and creates the screen set "W0" with pixels, shown in window 0. Dirty rectangles
 * climb from a node through its ancestors, shifted by each layer's offset, and end_of_frame clears
 * the marks of the root and of every set. For each window, present_action decides whether to draw,
 * present_params picks the picture, offsets and smoothing, and present_window builds the frame
 * that is handed out.
 */
#include "graphics/graphics.h"

#include <algorithm>
#include <cstdio>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "graphics/blend_tables.h"
#include "platform/host.h"

namespace koromi::graphics {

namespace {

// Beyond this a buffer is treated as an allocation failure rather than attempted: a
// zero-filled buffer of that size would exhaust the machine before failing cleanly.
constexpr size_t kMaxBufferBytes = size_t(1) << 31;

}  // namespace

// The tree calls release_payload with this object as context, so freeing any node drops its record
// through release_record. With zero or fewer workers no pool is started and m_pool stays null.
Graphics::Graphics(Context& ctx, int workers)
    : m_ctx(ctx), m_layers(std::make_unique<ObjectTree>(ctx.errors, &release_payload, this)) {
  if (workers > 0) start_workers(workers);
}

void Graphics::start_workers(int workers) {
  // Resetting first destroys any old pool before the new one is made, so two pools never coexist.
  m_pool.reset();
  m_pool = std::make_unique<WorkerPool>(workers);
}

Graphics::~Graphics() {
  // Window displays are cleared before the tree is torn down, so the release_record calls made
  // during teardown find no window pointing at a node.
  for (auto& w : m_windows) w.display = nullptr;
  m_layers.reset();
}

int Graphics::init(int screen_width, int screen_height) {
  if (!blend_tables()) {
    if (m_ctx.errors) m_ctx.errors->report(kErrorOutOfMemory, Stop::Yes);
    return -1;
  }
  active_pixel_routines();
  // The root record only carries the screen size; it gets no pixels.
  LayerRecord* root = attach_new_layer_record(layer_root());
  if (!root) return -1;
  root->width = root->image_width = screen_width;
  root->height = root->image_height = screen_height;

  ObjectNode* w0 = m_layers->create_node(layer_root(), "W0", NodeKind::Set, 1);
  if (!w0) return -1;
  LayerRecord* screen = attach_new_layer_record(w0);
  if (!screen || allocate_pixels(*screen, screen_width, screen_height, "W0") < 0) return -1;
  // Corners are inclusive: a 640 x 480 screen gives {0, 0, 639, 479}, so the first frame redraws
  // everything.
  Rect64 all{0, 0, int64_t(screen_width) - 1, int64_t(screen_height) - 1};
  merge_dirty(*screen, all);
  m_screen_set = w0;
  m_windows[0].logical_width = screen_width;
  m_windows[0].logical_height = screen_height;
  set_display(0, w0);
  return 0;
}

// --- Records ---

LayerRecord* Graphics::attach_new_layer_record(ObjectNode* node) {
  // A null node returns null without reporting. Any existing payload is released first, which
  // lowers the count of a record it shared.
  if (!node) return nullptr;
  auto* record = new (std::nothrow) LayerRecord();
  if (!record) {
    if (m_ctx.errors) m_ctx.errors->report(kErrorOutOfMemory, Stop::Yes);
    return nullptr;
  }
  if (node->payload) release_record(*node);
  node->payload = record;
  return record;
}

void Graphics::share_layer_record(ObjectNode* node, LayerRecord* shared) {
  // Sharing the record a node already holds is a no-op, so the count is not raised twice.
  if (!node || !shared || node->payload == shared) return;
  if (node->payload) release_record(*node);
  node->payload = shared;
  ++shared->reference_count;
}

void Graphics::release_payload(ObjectNode& node, void* self) { static_cast<Graphics*>(self)->release_record(node); }

void Graphics::release_record(ObjectNode& node) {
  // The payload and matching window displays are cleared before the shown flag is recomputed. The
  // flag stays set only if another window still shows the same record through another node.
  LayerRecord* record = Graphics::record(&node);
  node.payload = nullptr;
  for (auto& w : m_windows) {
    if (w.display == &node) w.display = nullptr;
  }
  if (!record) return;
  if (record->shown_by_window) {
    bool still_shown = false;
    for (const auto& w : m_windows) still_shown |= w.display && Graphics::record(w.display) == record;
    record->shown_by_window = still_shown;
  }
  // The record is deleted only when its last sharer goes, and the release hook sees it just
  // before.
  if (--record->reference_count > 0) return;
  if (m_release_hook) m_release_hook(*record);
  delete record;
}

void Graphics::free_layer_node(ObjectNode* node) {
  // The root is never freed, and dropping the screen set clears m_screen_set so it cannot dangle.
  if (!node || node == layer_root()) return;
  if (node == m_screen_set) m_screen_set = nullptr;
  m_layers->free_node(node);
}

void Graphics::show_size_message(int width, int height) {
  char text[256];
  std::snprintf(text, sizeof text, "ＣＧサイズが大きすぎます。X=%d, Y=%d", width, height);
  if (m_ctx.host) m_ctx.host->boxes().show(platform::MessageBoxRequest{"", text, {}, platform::BoxIcon::None, 0});
}

int Graphics::allocate_pixels(LayerRecord& record, int width, int height, std::string_view name) {
  // Old pixels are dropped first, so any failure leaves the record with no buffer and pixels null.
  record.base_pixels.reset();
  record.adjusted_pixels.reset();
  record.pixels = nullptr;
  record.adjusted_stamp = 0;
  if (width > kMaxImageWidth) {
    show_size_message(width, height);
    if (m_ctx.errors) m_ctx.errors->report(kErrorOutOfMemory, Stop::Yes);
    return -1;
  }
  // Negative sizes clamp to 0 and succeed with no buffer. At 8192 pixels wide, any height above
  // 65536 exceeds 2^31 bytes and fails as a buffer-allocation error naming the layer.
  record.width = record.image_width = std::max(width, 0);
  record.height = record.image_height = std::max(height, 0);
  if (record.width == 0 || record.height == 0) return 0;
  const size_t bytes = size_t(record.width) * 4 * size_t(record.height);
  if (bytes > kMaxBufferBytes || !record.base_pixels.allocate(record.width, record.height)) {
    if (m_ctx.errors) m_ctx.errors->report_formatted(kErrorBufferAllocation, Stop::Yes, {name});
    return -1;
  }
  // pixels points at base_pixels only after a successful allocation.
  record.pixels = &record.base_pixels;
  return 0;
}

// --- Names ---

int Graphics::resolve_layer_name(std::string& out, std::string_view name, SpacesInNames spaces) const {
  return resolve_object_path(out, name, m_base, spaces, m_ctx.errors);
}

// --- Dirty marking ---

void Graphics::mark_area_in_ancestors(ObjectNode* node) {
  // The whole layer, with inclusive corners, is shifted by each node's offset into its parent's
  // coordinates. The loop stops below the root, so the root's own record is not marked.
  LayerRecord* rec = record(node);
  if (!rec) return;
  Rect64 r{0, 0, int64_t(rec->width) - 1, int64_t(rec->height) - 1};
  while (node->parent && node->parent != layer_root()) {
    LayerRecord* own = record(node);
    LayerRecord* parent = record(node->parent);
    if (!own || !parent) return;
    r = rect_shift(r, own->x, own->y);
    // Once the area lies outside a set it cannot show through that set's ancestors.
    if (merge_dirty(*parent, r) < 0) return;
    node = node->parent;
  }
}

void Graphics::mark_node_and_ancestors(ObjectNode* node) {
  // Child sets are handled first, so a set's dirty rectangle already includes its descendants.
  // Plain layers add their bounds only when they would draw: visible, alpha above 0, not masked at
  // level 0 and without a GPU texture.
  LayerRecord* rec = record(node);
  if (!rec) return;
  for (ObjectNode* c = node->first_child; c; c = c->next_sibling) {
    LayerRecord* child = record(c);
    if (!child) continue;
    if (c->is_set()) {
      mark_node_and_ancestors(c);
      continue;
    }
    const bool drawn = child->visible && child->alpha > 0 && !(!child->mask_name.empty() && child->mask_level == 0) &&
                       child->gpu_texture == GpuTextureState::None;
    if (!drawn) continue;
    Rect64 r = child->bounds();
    merge_dirty(*rec, r);
  }
  if (!rec->dirty_valid) return;
  Rect64 r = rec->dirty_rect;
  merge_dirty(*rec, r);
  // Unlike mark_area_in_ancestors, this climb also merges into the root's record.
  while (node != layer_root() && node->parent) {
    LayerRecord* own = record(node);
    if (!own) return;
    r = rect_shift(r, own->x, own->y);
    node = node->parent;
    LayerRecord* parent = record(node);
    if (!parent || merge_dirty(*parent, r) < 0) return;
  }
}

namespace {

void reset_marks(LayerRecord& r) {
  // The count is kept as previous_mark_count before it is zeroed.
  r.previous_mark_count = r.mark_count;
  r.mark_count = 0;
  r.changed_this_frame = false;
  r.dirty_valid = false;
  r.update_rect = Rect64::empty();
}

void reset_sets(ObjectNode* node) {
  // Only set nodes are reset and descended into; plain layers keep their fields.
  for (ObjectNode* c = node->first_child; c; c = c->next_sibling) {
    if (!c->is_set()) continue;
    if (LayerRecord* r = Graphics::record(c)) reset_marks(*r);
    reset_sets(c);
  }
}

}  // namespace

void Graphics::end_of_frame() {
  if (LayerRecord* root = record(layer_root())) reset_marks(*root);
  // The windows' display layers are sets of this tree, so they are reset here too.
  reset_sets(layer_root());
  ++m_frame_number;
}

// --- Windows ---

void Graphics::set_display(int index, ObjectNode* node) {
  // An index out of range is ignored.
  if (index < 0 || index >= kMaxWindows) return;
  WindowDisplay& w = m_windows[index];
  LayerRecord* old = record(w.display);
  w.display = node;
  // The old record stays marked as shown only if another window still displays it.
  if (old) {
    bool still = false;
    for (const auto& other : m_windows) still |= other.display && record(other.display) == old;
    old->shown_by_window = still;
  }
  if (LayerRecord* r = record(node)) {
    r->shown_by_window = true;
    // A newly shown display is marked dirty over its whole area, so it is drawn in full.
    Rect64 all{0, 0, int64_t(r->width) - 1, int64_t(r->height) - 1};
    merge_dirty(*r, all);
  }
}

PresentAction Graphics::present_action(int index) const {
  if (index < 0 || index >= kMaxWindows) return PresentAction::None;
  const WindowDisplay& w = m_windows[index];
  const LayerRecord* d = record(w.display);
  // A hidden window does nothing, a missing or invisible display paints black, and otherwise the
  // window presents only if present_window ran this frame.
  if (!w.shown) return PresentAction::None;
  if (!d || !d->visible) return PresentAction::PaintBlack;
  return d->changed_this_frame ? PresentAction::Present : PresentAction::None;
}

PresentParams Graphics::present_params(int index, const ScreenState& screen) const {
  PresentParams p;
  p.client = screen.client;
  const LayerRecord* d = index >= 0 && index < kMaxWindows ? record(m_windows[index].display) : nullptr;
  const Size display = d ? Size{d->base_pixels.width(), d->base_pixels.height()} : Size{};
  // Positions beyond the client area show nothing; keep them inside int.
  const int x = d ? int(std::clamp<int64_t>(d->x, -kMaxImageWidth * 2, kMaxImageWidth * 2)) : 0;
  const int y = d ? int(std::clamp<int64_t>(d->y, -kMaxImageWidth * 2, kMaxImageWidth * 2)) : 0;
  p.picture = display;
  p.smoothing = screen.smoothing ? Smoothing::Bilinear : Smoothing::Nearest;
  // Windows other than 0 keep the display layer's position, clamped into int.
  if (index != 0) {
    p.offset_x = x;
    p.offset_y = y;
    return p;
  }
  if (screen.full_screen || screen.maximised) {
    p.picture = screen.presentation;
    // The presentation is centred: a client 1920 wide with a 1280-wide presentation gives offset_x
    // = 320.
    p.offset_x = (screen.client.width - screen.presentation.width) / 2;
    p.offset_y = (screen.client.height - screen.presentation.height) / 2;
    const bool smooth =
        (screen.full_screen_scaling != 0 && screen.smoothing) || (screen.maximised && !screen.full_screen);
    // With the scaling setting 0 the host stretched with its own nearest-colour mode.
    p.smoothing = smooth ? Smoothing::Bilinear : Smoothing::Nearest;
    return p;
  }
  // A windowed screen uses the presentation size when it has one, otherwise the display buffer's
  // size.
  p.picture = screen.presentation.width > 0 && screen.presentation.height > 0 ? screen.presentation : display;
  p.offset_x = x;
  p.offset_y = y;
  return p;
}

const PixelBuffer* Graphics::display_buffer(int index) const {
  if (index < 0 || index >= kMaxWindows) return nullptr;
  const LayerRecord* d = record(m_windows[index].display);
  return d && !d->base_pixels.empty() ? &d->base_pixels : nullptr;
}

const PixelBuffer* Graphics::black_frame(int index, Size client) {
  if (index < 0 || index >= kMaxWindows || client.width <= 0 || client.height <= 0 || client.width > kMaxImageWidth) {
    return nullptr;
  }
  PixelBuffer& frame = m_windows[index].frame;
  // The frame is reallocated when the client size changes; otherwise it is cleared with zero_fill.
  if (frame.width() != client.width || frame.height() != client.height || frame.empty()) {
    if (!frame.allocate(client.width, client.height)) return nullptr;
  } else {
    routines().run.zero_fill(frame.data(), frame.pitch() * size_t(frame.height()));
  }
  return &frame;
}

int Graphics::reserve_back_buffer(int index, Size presentation) {
  if (index < 0 || index >= kMaxWindows) return -1;
  PixelBuffer& back = m_windows[index].back_buffer;
  // The old back buffer is dropped first. A size that is zero or negative succeeds and leaves it
  // empty.
  back.reset();
  if (presentation.width > kMaxImageWidth) {
    show_size_message(presentation.width, presentation.height);
    if (m_ctx.errors) m_ctx.errors->report(kErrorOutOfMemory, Stop::Yes);
    return -1;
  }
  if (presentation.width <= 0 || presentation.height <= 0) return 0;
  const size_t bytes = size_t(presentation.width) * 4 * size_t(presentation.height);
  if (bytes > kMaxBufferBytes || !back.allocate(presentation.width, presentation.height)) {
    if (m_ctx.errors) m_ctx.errors->report_formatted(kErrorBufferAllocation, Stop::Yes, {""});
    return -1;
  }
  return 0;
}

const PixelBuffer* Graphics::present_window(int index, const PresentParams& params) {
  // Once the run is quitting, nothing is presented.
  if (index < 0 || index >= kMaxWindows || m_ctx.run.quit) return nullptr;
  WindowDisplay& w = m_windows[index];
  LayerRecord* d = record(w.display);
  if (!d || d->base_pixels.empty()) return nullptr;
  d->update_rect = {0, 0, int64_t(d->width) - 1, int64_t(d->height) - 1};
  if (!build_presented_frame(d->base_pixels, params, w.back_buffer, w.frame, m_pool.get())) return nullptr;
  // This flag drives present_action, and it is set only after a frame was actually built.
  d->changed_this_frame = true;
  return &w.frame;
}

}  // namespace koromi::graphics
