#pragma once
// The bridge to the animated-character player (player_contract.h): the library and its
// functions, the driver of the current device, the table of characters attached to
// layers with their elapsed-time accumulators, and the player command (12).
//
// Threads: as gpu.h, except PsbIntake::load, which the decoder thread calls (it keeps no
// state).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/image_types.h"
#include "gpu/player_contract.h"
#include "platform/shared_library.h"

namespace koromi {
struct Context;
}
namespace koromi::graphics {
struct LayerRecord;
}

namespace koromi::gpu {

class Gpu;

// Takes the bytes of character files from the image decoder (which only knows that a file
// is one). They travel with the decoded image, so the layer command that asked for the
// file attaches exactly that file to its layer, whatever the preloader decodes meanwhile.
class PsbIntake final : public data::EmotePlayer {
 public:
  int load(const std::string& name, data::OwnedBytes&& bytes, data::EmoteFile& out) override;
};

class PlayerBridge {
 public:
  explicit PlayerBridge(Gpu& gpu) : m_gpu(gpu) {}
  ~PlayerBridge();

  // Loads the library and takes every function of the contract; false (and no player)
  // when it is missing, does not load, lacks a function or speaks another contract.
  bool load_library(const std::string& path);
  bool library_loaded() const { return m_library.is_open(); }
  // The library is loaded and a driver exists for the current device.
  bool available() const { return m_library.is_open() && m_driver != nullptr; }

  // A driver for the current device; characters attached before (a device reset) are
  // loaded again into it from their files.
  void create_driver();
  // Characters and driver go before the device does; layers keep their files.
  void release_driver();
  // Shutdown: every character, then the driver; layers forget their players.
  void release_all();

  // 0, or -1 after "E-mote 読込に失敗しました. = name".
  int attach(graphics::LayerRecord& record, const std::string& name, const std::vector<uint8_t>& bytes);
  void release_player(graphics::LayerRecord& record);

  // Inside the GPU frame: the character draws into its layer's texture.
  void draw(graphics::LayerRecord& record);
  // Once per frame step: elapsed time for every character, and the per-frame test that
  // asks for a GPU frame while characters move.
  void frame_step(uint32_t now_ms);
  // The player command (12).
  int command(Context& ctx);

  // Characters attached now.
  int player_count() const;

 private:
  struct Api {
    kmp_contract_version_fn contract_version = nullptr;
    kmp_create_driver_fn create_driver = nullptr;
    kmp_setup_driver_fn setup_driver = nullptr;
    kmp_release_driver_fn release_driver = nullptr;
    kmp_load_player_fn load_player = nullptr;
    kmp_release_player_fn release_player = nullptr;
    kmp_prepare_fn prepare = nullptr;
    kmp_set_param_fn set_param_a = nullptr;
    kmp_set_param_fn set_param_b = nullptr;
    kmp_set_param_fn set_param_c = nullptr;
    kmp_set_coord_fn set_coord = nullptr;
    kmp_set_offset_fn set_offset = nullptr;
    kmp_set_viewport_fn set_viewport = nullptr;
    kmp_hold_fn hold = nullptr;
    kmp_release_hold_fn release_hold = nullptr;
    kmp_set_variable_fn set_variable = nullptr;
    kmp_play_timeline_fn play_timeline = nullptr;
    kmp_stop_timeline_fn stop_timeline = nullptr;
    kmp_is_timeline_playing_fn is_timeline_playing = nullptr;
    kmp_rewind_fn rewind = nullptr;
    kmp_progress_fn progress = nullptr;
    kmp_is_animating_fn is_animating = nullptr;
    kmp_draw_fn draw = nullptr;
  };
  // A layer record holds its character's slot (a layer copy hands it on to another
  // record); the slot keeps the file, so the character outlives a device reset.
  struct Slot {
    kmp_player* player = nullptr;
    float elapsed_ms = 0;
    std::vector<uint8_t> file;  // kept to load the character again after a device reset
    std::string name;
  };
  int slot_of(const void* handle) const;
  kmp_player* load_into_driver(const std::vector<uint8_t>& bytes);
  void fail_message(const std::string& name);

  Gpu& m_gpu;
  platform::SharedLibrary m_library;
  Api m_api;
  kmp_driver* m_driver = nullptr;
  std::array<Slot, 128> m_table{};
  uint32_t m_last_ms = 0;
  bool m_have_last = false;
};

}  // namespace koromi::gpu
