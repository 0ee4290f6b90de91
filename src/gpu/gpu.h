#pragma once
// The GPU path: GPU-texture layers drawn transformed, blended, masked and cross-faded on
// an OpenGL ES 3.0 device of the engine's own, read back into the GPU current layer that
// the CPU compositor then draws like any other layer; and the bridge to the outside
// animated-character player (player_contract.h), whose characters draw into their
// layer's texture during the GPU frame.
//
// The GPU never presents anything: it draws into a screen-sized framebuffer (the back
// buffer) and the frame reaches the screen only through the read-back. When no device can
// be had, or it is lost for good, the engine goes on drawing with the CPU alone.
//
// Threads: the thread that runs frame steps (the main thread, or the frame thread in
// frame-thread mode), and the main thread at start-up and shutdown; never two at once.
// The device is bound to whichever calls; a thread that stops drawing for good lets it go
// (hand_over_device), since a context left current on an ended thread cannot be taken.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace koromi {
struct Context;
struct ObjectNode;
}  // namespace koromi
namespace koromi::graphics {
class Graphics;
struct LayerRecord;
}  // namespace koromi::graphics
namespace koromi::vm {
class Vm;
}

namespace koromi::gpu {

inline constexpr int kMaxTiles = 32;  // columns and rows of a layer's texture grid
inline constexpr int kConfiguredTileWidth = 512;
inline constexpr int kConfiguredTileHeight = 256;
inline constexpr int kPlayerSlots = 128;

inline constexpr const char* kFallbackMessage = "GPU描画が出来ませんでした。CPU描画に移行します。";
inline constexpr const char* kPlayerLibraryName = "libkmplayer.so";

// The column widths and row heights of a layer's texture grid.
struct TileLayout {
  int columns = 0;
  int rows = 0;
  std::array<int32_t, kMaxTiles> widths{};
  std::array<int32_t, kMaxTiles> heights{};
};
enum class TilePlan { Ok, TooManyColumns, TooManyRows };
// Cuts width x height into tiles of power-of-two sides (16 at least), each at most the
// device's limit, the configured 512 x 256 and the requested maximum; a layer narrower
// than 512 gets one column 512 wide. `rest` receives what was left when a 33rd column or
// row was needed.
TilePlan plan_tiles(int width, int height, int device_max_width, int device_max_height, int max_width, int max_height,
                    TileLayout& out, int& rest);

// Where a layer's corner lands: scaled and rotated about the pivot, then moved to the
// layer's fine position. Angles in 1/100 degree, pivot and position in 1/100 pixel,
// scale 10000 = 100 %.
struct QuadTransform {
  double scale_x = 1, scale_y = 1;
  double pivot_x = 0, pivot_y = 0;
  double x = 0, y = 0;
  double m[2][3] = {{1, 0, 0}, {0, 1, 0}};  // rotation rows (x and y of the rotated point)
  void apply(double px, double py, float& ox, float& oy) const;
};
QuadTransform layer_transform(const graphics::LayerRecord& r);

struct GpuSettings {
  int drawing_method = 0;       // 2 and 3 keep the GPU off
  bool textures_16bit = false;  // 4 bits per channel
  bool dither = false;          // error diffusion into the 16-bit textures
  bool refuse_context = false;  // behave as a machine where no device can be made
  std::string player_folder;    // where the player library is looked for; empty: none
};

class Renderer;
class PlayerBridge;
class PsbIntake;

class Gpu {
 public:
  Gpu(Context& ctx, graphics::Graphics& graphics, int screen_width, int screen_height);
  ~Gpu();
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  // The GPU path's log lines go here; without a sink they are discarded.
  void set_trace(std::function<void(std::string_view)> sink) { m_trace = std::move(sink); }
  void trace(std::string_view line) const {
    if (m_trace) m_trace(line);
  }

  // --- start-up and shutdown ---
  // The GPU decision: the drawing method allows the GPU, and the player library is loaded
  // when it is there.
  void decide(const GpuSettings& settings);
  // Makes the device: 0 on success, 1 when the GPU cannot be used (the caller shows the
  // fall-back message and draws with the CPU), -1 on a fatal failure.
  int initialise();
  // The device, made at its first use when start-up left it for later: false (after the
  // fall-back message when it cannot be made) when there is no GPU.
  bool ensure_device();
  bool has_device() const;
  // Unbinds the device from the calling thread so another can take it: after start-up
  // made it on the main thread, and when the frame thread ends.
  void hand_over_device();
  // Releases the players, the player driver, then every GPU object and the device.
  void release();
  bool enabled() const { return m_enabled; }
  bool player_available() const;
  // Turns the GPU off for good with the fall-back message.
  void fall_back_to_cpu();

  // --- device ---
  // The next GPU frame re-creates the device first (what a lost device asks for).
  void request_reset() { m_reset_requested = true; }
  // Re-creates the device and every texture of window 0's display set. 0, or -1 after the
  // GPU was switched off with the fall-back message.
  int reset_device();

  // --- layers ---
  int create_layer_textures(graphics::LayerRecord& record, int slot, int max_tile_width, int max_tile_height);
  void release_layer_textures(graphics::LayerRecord& record);
  int paste_into_layer_textures(const graphics::LayerRecord& source, graphics::LayerRecord& destination);
  int render_layer_to_layer(const graphics::LayerRecord& source, graphics::LayerRecord& destination);
  // The layer that receives each GPU frame (null: none).
  void set_current(ObjectNode* node);
  // Draws window 0's display set and reads it back into the GPU current layer. 0, or -1
  // when the device is gone (the GPU is then off).
  int frame();
  // The frame step's share: players' elapsed time and the per-frame test that asks for a
  // GPU frame (run by the next composition of window 0) while characters move.
  void frame_step();

  // --- players ---
  // Attaches a character loaded from `bytes` to the record, in place of any character or
  // textures it had. 0, or -1 after the message.
  int attach_player(graphics::LayerRecord& record, const std::string& name, const std::vector<uint8_t>& bytes);
  void release_player(graphics::LayerRecord& record);
  // The layer shows a plain picture again: its character and the texture it drew into
  // go, and the CPU compositor draws the layer.
  void detach_player(graphics::LayerRecord& record);
  PlayerBridge& players() { return *m_players; }
  // What the image decoder hands character files to (null without a player library).
  PsbIntake* intake() { return m_intake.get(); }

  Context& context() { return m_ctx; }
  graphics::Graphics& graphics() { return m_graphics; }
  int screen_width() const { return m_screen_width; }
  int screen_height() const { return m_screen_height; }
  const GpuSettings& settings() const { return m_settings; }
  Renderer* renderer() { return m_renderer.get(); }

 private:
  friend class Renderer;
  friend class PlayerBridge;
  graphics::LayerRecord* current_record(ObjectNode** node = nullptr);
  void reupload_display_layers(ObjectNode* set);
  void show_message(const std::string& text, const std::string& caption = "");

  Context& m_ctx;
  graphics::Graphics& m_graphics;
  int m_screen_width;
  int m_screen_height;
  GpuSettings m_settings;
  bool m_enabled = false;
  bool m_reset_requested = false;
  std::string m_current_path;                             // the GPU current layer's full name; empty: none
  std::unordered_set<graphics::LayerRecord*> m_textured;  // records holding textures
  std::unique_ptr<Renderer> m_renderer;
  std::unique_ptr<PlayerBridge> m_players;
  std::unique_ptr<PsbIntake> m_intake;
  std::function<void(std::string_view)> m_trace;
};

// Puts the GPU's hooks into the layer commands, the player command (12), the GPU flag
// (system variable 113) and the record release hook.
void install(Gpu& gpu, vm::Vm& vm);

}  // namespace koromi::gpu
