#pragma once
// What the layer commands keep between instructions, and the seams through which
// subsystems that graphics cannot see (text, window input, the GPU renderer) and later
// image operations take part in them.
//
// Every hook is a plain function of the engine context, so one table serves any engine;
// a hook left null means that part of the engine is absent (no GPU: the GPU parameters
// are stored and nothing else happens).
//
// Threads: main thread only, like the layer records.
#include <array>
#include <cstdint>
#include <string_view>

#include "data/image_types.h"
#include "graphics/c_random.h"

namespace koromi {
struct Context;
struct ObjectNode;
}  // namespace koromi

namespace koromi::graphics {

struct LayerRecord;
struct ImageOpArgs;

// An operation of the layer image command: 0, or -1 after reporting.
using ImageOperation = int (*)(ImageOpArgs& args);

inline constexpr int kImageSelectorSlots = 71;  // selectors 24..70 of the layer image command

struct LayerCommandState {
  // Set whenever a layer set command changed something; the GPU frame clears it.
  bool layers_changed = false;

  // --- GPU renderer (null: no GPU) ---
  bool (*gpu_enabled)(Context&) = nullptr;
  // Makes the layer a GPU-texture layer with textures in `slot`, tiles of at most
  // max_tile_width x max_tile_height. 0, or -1 after reporting.
  int (*gpu_make_texture_layer)(Context&, ObjectNode* node, LayerRecord& record, int slot, int max_tile_width,
                                int max_tile_height) = nullptr;
  // The GPU current layer (null: none).
  void (*gpu_set_current)(Context&, ObjectNode* node) = nullptr;
  // Runs the GPU frame at once. 0, or -1 after reporting.
  int (*gpu_run_frame)(Context&) = nullptr;
  // A character file was loaded into the layer: the player attaches the character made
  // from `bytes`, the file that this load decoded (or copied from a cache). 0, or -1
  // after the message.
  int (*gpu_attach_player)(Context&, LayerRecord& record, std::string_view file,
                           const data::EmoteFile& bytes) = nullptr;
  // A plain picture replaced the character of a layer: its player and its texture go.
  void (*gpu_detach_player)(Context&, LayerRecord& record) = nullptr;

  // --- window input ---
  // The mouse position in window `index` (0..3); false when it is not known.
  bool (*mouse_position)(Context&, int index, int64_t& x, int64_t& y) = nullptr;

  // --- text ---
  // Puts text drawing back on slot 0; called whenever a layer image command ends after
  // its selectors were looked at, so a slot selection never outlives its command.
  void (*reset_text_slot)(Context&) = nullptr;

  // The generator of the pixel shuffle, seeded from the clock at start-up.
  CRandom random;

  // --- image operations installed at start-up by their owners, by selector; a
  // selector's built-in operation is used when no operation is installed here.
  std::array<ImageOperation, kImageSelectorSlots> operations{};
};

}  // namespace koromi::graphics
