#pragma once
// The graphics subsystem: the layer tree, the windows' display layers, composition and
// the CPU side of presentation.
//
// Every layer is a node of the layer tree with a LayerRecord payload; window i shows the
// layer set of window(i).display (window 0 shows `W0`). Commands change records and mark
// dirty areas; once per frame the frame step calls compose_window() for each window,
// asks present_action() what to do with it, and ends the frame with end_of_frame().
//
// Threads: main thread only (the frame thread in frame-thread mode). The pixel workers
// run inside compose_window() and the scalers and are idle when these return.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/object_tree.h"
#include "core/pixel_buffer.h"
#include "graphics/layer.h"
#include "graphics/layer_commands_state.h"
#include "graphics/pixel_routines.h"
#include "graphics/presentation.h"
#include "graphics/worker_pool.h"

namespace koromi {
struct Context;
}

namespace koromi::graphics {

inline constexpr int kMaxWindows = 4;

// The graphics side of a window record.
struct WindowDisplay {
  bool shown = false;     // the window exists and is visible
  int logical_width = 0;  // the logical screen size the window shows
  int logical_height = 0;
  ObjectNode* display = nullptr;  // the layer set shown, or null
  PixelBuffer back_buffer;        // the scaled picture when the presentation size differs
  PixelBuffer frame;              // the last client-sized frame built for the host window
};

enum class PresentAction { None, Present, PaintBlack };

// What the window side knows about a window when it presents it.
struct ScreenState {
  Size client;                  // the window's client size
  Size presentation;            // the presentation size (main window)
  bool full_screen = false;     // screen mode 1 (main window)
  bool maximised = false;       // the main window is maximised
  bool smoothing = true;        // the drawing method's smooth-scaling flag
  int full_screen_scaling = 1;  // the settings file's scaling setting; 0 lets the host stretch
};

// How composition treats a set: flattened into the window's display buffer, or composed
// into the set's own buffer (to be drawn later as one opaque image).
enum class ComposeMode { Window, OwnBuffer };

class Graphics {
 public:
  // `workers`: the size of the pixel worker pool (clamped to 1..4), or 0 to start it
  // later with start_workers(); until then every job runs on the calling thread.
  explicit Graphics(Context& ctx, int workers = 0);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Start-up: the blend tables, the layer root (a record of the screen size) and its set
  // `W0` (priority 1, a zero-filled buffer of the screen size, dirty as a whole), which
  // becomes window 0's display layer. Returns -1 after reporting a failure.
  int init(int screen_width, int screen_height);

  ObjectTree& layers() { return *m_layers; }
  ObjectNode* layer_root() { return m_layers->root(); }
  ObjectNode* screen_set() { return m_screen_set; }
  static LayerRecord* record(const ObjectNode* node) {
    return node ? static_cast<LayerRecord*>(node->payload) : nullptr;
  }

  // --- Layer records ---
  // A new record with the defaults (error 100010 when memory cannot be had: null).
  LayerRecord* attach_new_layer_record(ObjectNode* node);
  // The node uses `record` too; its reference count grows.
  void share_layer_record(ObjectNode* node, LayerRecord* record);
  // Detaches the node from every window showing it, removes it from its parent and frees
  // it with its subtree; each record is released when its last node goes.
  void free_layer_node(ObjectNode* node);
  // Called for a record whose last node goes, before it is freed: the GPU renderer and
  // the E-mote bridge release the texture tiles and the player they attached to it.
  void set_record_release_hook(std::function<void(LayerRecord&)> hook) { m_release_hook = std::move(hook); }
  // Gives the record a zero-filled image of w x h (sets its width, height and image
  // size). A width above 8192 shows the size message and reports 100010; failing memory
  // reports 104030 with `name`; either way the record keeps no buffer and -1 returns.
  // Sizes of 0 give a record without a buffer (a pass-through set).
  int allocate_pixels(LayerRecord& record, int width, int height, std::string_view name);

  // --- Names ---
  // The current base set for layer names ("W0" at start).
  std::string& current_base() { return m_base; }
  // 0 for a layer, 1 for a set (name ended in "/"), kResolveFailed after error 100242.
  int resolve_layer_name(std::string& out, std::string_view name, SpacesInNames spaces) const;

  // --- Dirty marking ---
  // The node's whole rectangle into each ancestor below the layer root (not the node).
  void mark_area_in_ancestors(ObjectNode* node);
  // The visible children into the node (recursing into child sets first), then the
  // node's dirty rectangle up to the layer root.
  void mark_node_and_ancestors(ObjectNode* node);
  // Resets the per-frame marks of every set (and the display layers).
  void end_of_frame();

  // --- Windows and composition ---
  WindowDisplay& window(int index) { return m_windows[index]; }  // index 0..3
  // Makes `node` window i's display layer (null: none), keeping the records' shown flags.
  void set_display(int index, ObjectNode* node);
  // Composes window i's display layer into its buffer when it changed this frame.
  // Returns 0, or -1 after an error (unresolvable mask name, mask size mismatch, memory).
  int compose_window(int index);
  // Composes a set's children into the set's own buffer.
  int compose_set_into_own_buffer(ObjectNode* node);
  // After composition: present window i, paint it black, or leave it.
  PresentAction present_action(int index) const;
  // Where and how window i's picture goes: centred and scaled in full screen or when
  // maximised (bilinear when smoothing applies, else nearest), scaled to the presentation
  // size at the display layer's position in a window, or 1:1 at that position.
  PresentParams present_params(int index, const ScreenState& screen) const;
  // The display buffer of window i (its display layer's pixels), or null.
  const PixelBuffer* display_buffer(int index) const;
  // Builds the frame the host window shows for window i (see build_presented_frame); the
  // display layer's update rectangle becomes the whole layer and its changed flag is set
  // again, as every present sends the whole image. Null when there is nothing to show.
  const PixelBuffer* present_window(int index, const PresentParams& params);

  // A black client-sized frame for window i (no layer set shown, or the set is hidden).
  const PixelBuffer* black_frame(int index, Size client);
  // Makes room for window i's scaled picture when the presentation size changes. A width
  // above 8192 shows the size message and reports 100010; failing memory reports 104030;
  // either way the back buffer is then absent and -1 returns.
  int reserve_back_buffer(int index, Size presentation);

  // The frame number stamped on colour-adjusted copies (advances at end_of_frame).
  int64_t frame_number() const { return m_frame_number; }
  // The pixel worker pool: started at its place in start-up, stopped first at shutdown.
  void start_workers(int workers);
  void stop_workers() { m_pool.reset(); }
  WorkerPool* workers() { return m_pool.get(); }
  const PixelRoutines& routines() const { return active_pixel_routines(); }

  // The layer commands' flag and hooks (graphics/layer_commands.h).
  LayerCommandState& layer_commands() { return m_layer_commands; }

 private:
  int compose_set(ObjectNode* node, ComposeMode mode, const Rect64& clip, int64_t ox, int64_t oy, LayerRecord& target,
                  int depth);
  int draw_child(ObjectNode* child, LayerRecord& child_record, ComposeMode mode, const Rect64& area_in_set, int64_t ox,
                 int64_t oy, LayerRecord& target);
  int adjust_colours(LayerRecord& record);
  void release_record(ObjectNode& node);
  static void release_payload(ObjectNode& node, void* self);
  void show_size_message(int width, int height);

  Context& m_ctx;
  std::unique_ptr<WorkerPool> m_pool;
  std::unique_ptr<ObjectTree> m_layers;
  ObjectNode* m_screen_set = nullptr;
  std::string m_base = "W0";
  WindowDisplay m_windows[kMaxWindows];
  int64_t m_frame_number = 1;
  int32_t m_mask_weights[256] = {};
  std::function<void(LayerRecord&)> m_release_hook;
  LayerCommandState m_layer_commands;
};

}  // namespace koromi::graphics
