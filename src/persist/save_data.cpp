#include "persist/save_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/context.h"
#include "core/error_reporter.h"
#include "core/sjis.h"
#include "persist/settings_store.h"
#include "platform/file_write.h"
#include "platform/host.h"
#include "platform/message_box.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"

namespace koromi::persist {

namespace save = format::save;

namespace {

constexpr size_t kMaxFileNameBytes = 32;
constexpr int kErrorFileNameFolder = 102150;
constexpr int kErrorFileNameLength = 102160;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

int save_file_name(std::string_view name, std::string& out) {
  out.clear();
  // The second byte of a Shift-JIS character may be a letter or 0x5C ('\\'): it is
  // part of the character, neither folded nor a folder separator.
  bool separator = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (sjis::is_lead_byte(uint8_t(c)) && i + 1 < name.size()) {
      out += c;
      out += name[++i];
      continue;
    }
    separator |= c == '/' || c == '\\';
    out += c == '/' ? '\\' : lower_ascii(c);
  }
  if (out.size() > kMaxFileNameBytes) return kErrorFileNameLength;
  if (separator) return kErrorFileNameFolder;
  const bool has_extension = out.size() >= 3 && out.compare(out.size() - 3, 3, ".sd") == 0;
  if (!has_extension) out += ".sd";
  return 0;
}

SaveData::SaveData(Context& ctx) : m_ctx(ctx) {}

std::string SaveData::file_path(std::string_view name) const {
  std::string utf8;
  if (!platform::sjis_to_utf8(name, utf8)) utf8.assign(name);
  return m_folder + utf8;
}

void SaveData::release_blocks() {
  for (auto& b : m_blocks) std::vector<uint8_t>().swap(b);
}

bool SaveData::create_folder() {
  return m_ctx.settings_store && m_ctx.settings_store->create_save_folder(m_data_folder);
}

int SaveData::write_file(vm::Vm& vm, int code, const std::string& name) {
  const std::string path = file_path(name);
  auto fail_write = [&](int error) {
    return vm.fail_formatted(102140, {vm.command_name(code), name, error, platform::error_text(error)});
  };
  std::vector<uint8_t> old;
  const int read_error = platform::read_whole_file(path, old);
  std::vector<uint8_t> image;
  if (read_error == ENOENT) {
    // A folder that cannot be made shows up as the failure to create the file in it.
    create_folder();
    image = save::build_image(m_blocks, save::kDnoCount);
  } else if (read_error != 0) {
    return fail_write(read_error);
  } else {
    uint32_t bad_dno = 0;
    switch (save::update_image(old, m_blocks, image, bad_dno)) {
      case save::ImageStatus::Ok:
        break;
      case save::ImageStatus::BadVersion:
        return vm.fail(108040);
      case save::ImageStatus::BadDno: {
        // The file on disk stays as it was: nothing has been written yet.
        char text[96];
        std::snprintf(text, sizeof text, "( DNO = %u ) 不正なDNO番号を検出しました。", bad_dno);
        if (m_ctx.host) m_ctx.host->boxes().show(platform::MessageBoxRequest{"", text, {}, platform::BoxIcon::None, 0});
        m_ctx.run.quit = true;
        return -1;
      }
      default:
        return vm.fail(108030);
    }
  }
  // A write cut short by a crash or a kill leaves its new file beside the save; only one
  // engine runs per game, so any such file is a leftover.
  platform::remove_unfinished_writes(path);
  int error = 0;
  if (!platform::write_file_atomic(path, image, &error)) return fail_write(error);
  release_blocks();
  return 0;
}

int SaveData::write_slot(int number) {
  MemorySlot& slot = m_slots[size_t(number)];
  size_t needed = save::kFirstBlockOffset;
  for (uint32_t k = 1; k <= save::kDnoCount - 1; ++k) needed += m_blocks[k].size() + 4;
  slot.bytes = save::build_image(m_blocks, save::kSlotBlocks);
  slot.capacity = std::max({slot.capacity, needed, save::kMinimumSlotCapacity});
  slot.read_position = 0;
  release_blocks();
  return 0;
}

int SaveData::build_slot_archive() {
  std::vector<format::Bytes> slots;
  slots.reserve(m_slots.size());
  for (const MemorySlot& s : m_slots) slots.emplace_back(s.bytes);
  std::vector<uint8_t> record;
  if (!save::build_slot_archive(slots, record)) {
    if (m_ctx.host)
      m_ctx.host->boxes().show(platform::MessageBoxRequest{"", "圧縮エラー.", {}, platform::BoxIcon::None, 0});
    m_ctx.run.quit = true;
    return -1;
  }
  m_blocks[save::kArchiveDno] = std::move(record);
  return 0;
}

bool SaveData::restore_slots(format::Bytes body) {
  std::vector<std::vector<uint8_t>> slots;
  if (!save::parse_slot_archive(body, slots)) return false;
  for (size_t s = 0; s < m_slots.size(); ++s) {
    MemorySlot& slot = m_slots[s];
    slot.bytes = std::move(slots[s]);
    slot.capacity = slot.bytes.size();
    slot.read_position = 0;
  }
  return true;
}

}  // namespace koromi::persist
