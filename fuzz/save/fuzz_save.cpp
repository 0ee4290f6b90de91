// The save file reader over arbitrary bytes: the table, every block and record as the
// listing reads them, a rewrite with pending blocks, and the slot archive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/save_file.h"
#include "format/save_listing.h"

namespace save = koromi::format::save;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const koromi::format::Bytes image(data, size);
  std::string listing;
  save::list_save(image, {}, listing);

  std::vector<std::vector<uint8_t>> pending(save::kDnoCount + 1);
  pending[1] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  pending[7] = pending[1];
  std::vector<uint8_t> out;
  uint32_t bad_dno = 0;
  if (save::update_image(image, pending, out, bad_dno) == save::ImageStatus::Ok) {
    save::Table table;
    if (save::read_table(out, table) != save::ImageStatus::Ok) __builtin_trap();
  }
  std::vector<std::vector<uint8_t>> slots;
  if (size > save::kRecordHeaderSize) save::parse_slot_archive(image.subspan(save::kRecordHeaderSize), slots);
  return 0;
}
