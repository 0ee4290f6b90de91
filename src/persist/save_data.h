#pragma once
// Save data: the 1024 data blocks the save command packs into, the 500 memory save slots,
// and the save (86), load (54) and data release (87) commands.
//
// Save files are written whole into a new file beside the old one, flushed and renamed
// over it (platform::write_file_atomic): a crash, a kill or a full disk at any moment
// leaves the complete old save or the complete new one, never a mix. The bytes, offsets
// and block counts are those of an in-place append or rewrite.
//
// Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/bytes.h"
#include "format/save_file.h"

namespace koromi {
struct Context;
}
namespace koromi::vm {
class Vm;
}

namespace koromi::persist {

// What the saves need of the layer tree; the shell supplies it from the graphics
// subsystem (which sits beside this one).
class LayerImages {
 public:
  virtual ~LayerImages() = default;
  // Resolves a layer name relative to the current base: 1 found, 0 absent, -1 after the
  // resolution reported its own error.
  virtual int find(std::string_view name) = 0;
  // The base pixels of the found layer, read in place by the save (which compresses
  // them straight from the rows); a layer without pixels is 0 x 0 with no rows.
  struct Rows {
    const uint8_t* rows = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t pitch = 0;
  };
  virtual Rows image_rows(std::string_view name) = 0;
  // Shows the too-large image message and reports the memory error for an image of this
  // size (a record asked for a width the layers cannot take). Returns -1.
  virtual int refuse_size(int32_t width, int32_t height) = 0;
  // Replaces the layer by a new one of the same name, place and kind, sized width x height
  // and holding `pixels` (width * 4 * height bytes). 0, or -1 after reporting.
  virtual int replace(std::string_view name, int32_t width, int32_t height, format::Bytes pixels) = 0;
};

struct MemorySlot {
  std::vector<uint8_t> bytes;  // the used part: a save-file image
  size_t capacity = 0;
  size_t read_position = 0;
};

class SaveData {
 public:
  explicit SaveData(Context& ctx);

  void set_layers(LayerImages* layers) { m_layers = layers; }
  LayerImages* layers() const { return m_layers; }
  // The folder save files go to (ends in '/'), and the folder below which a relative
  // save folder is created.
  void set_folder(std::string folder) { m_folder = std::move(folder); }
  void set_data_folder(std::string folder) { m_data_folder = std::move(folder); }
  const std::string& folder() const { return m_folder; }
  // The host path of a save file named in Shift-JIS (as save_file_name gives it): the
  // name is written in UTF-8 on disk, like every other file the engine creates, so a
  // player sees it in a file manager and it survives a copy to another machine. A name
  // that is not Shift-JIS keeps its bytes, which still names one file exactly.
  std::string file_path(std::string_view name) const;

  // Blocks 1..1024.
  std::vector<uint8_t>& block(uint32_t dno) { return m_blocks[dno]; }
  format::save::PendingBlocks blocks() const { return m_blocks; }
  void release_blocks();

  MemorySlot& slot(int number) { return m_slots[size_t(number)]; }

  // Writing: the pending blocks into a file (creating the save folder when the file is
  // new) or a memory slot; both empty every block. 0, or -1 after reporting with the
  // names of command `code`.
  int write_file(vm::Vm& vm, int code, const std::string& name);
  int write_slot(int number);
  // Block 1024 becomes the archive of the memory slots. 0, or -1 after the message.
  int build_slot_archive();
  // Every slot from an archive record body; false when any entry is damaged (no slot is
  // changed then).
  bool restore_slots(format::Bytes body);

  // The folder creation hook: the save folder of the settings (one level) by default.
  bool create_folder();

  Context& context() { return m_ctx; }

 private:
  Context& m_ctx;
  LayerImages* m_layers = nullptr;
  std::string m_folder = "save/";
  std::string m_data_folder = ".";
  std::vector<std::vector<uint8_t>> m_blocks = std::vector<std::vector<uint8_t>>(format::save::kDnoCount + 1);
  std::vector<MemorySlot> m_slots = std::vector<MemorySlot>(format::save::kMemorySlots);
};

// Registers commands 54, 86 and 87 with the VM.
void register_save_commands(vm::Vm& vm);

// The save file name of a script's name: lower-cased ASCII, "/" read as "\\", ".sd"
// appended unless present. 102160 (longer than 32 bytes) or 102150 (a folder separator)
// are the codes of refused names; 0 when `out` holds the file name.
int save_file_name(std::string_view name, std::string& out);

}  // namespace koromi::persist
