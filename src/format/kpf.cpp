/*
 * Implements the kpf layout pieces: name scrambling, lookup-name normalization, the header, entry,
 * repair-block, trailer and embedded-block codecs, and parity repair of stored data. Each writer
 * appends fields in the same order its reader consumes them, so a read/write pair must change
 * together. Repair splits the stored bytes into 1024-byte blocks. make_repair_data records the low
 * 16 bits of each block's CRC-32 and a column-wise XOR. verify_and_repair uses these to rebuild
 * bad blocks when the murmur2 checksum fails.
 */
#include "format/kpf.h"
#include "format/sjis_lead.h"

#include <cstring>

#include "format/hash.h"

namespace koromi::format::kpf {
namespace {

bool is_lead_byte(uint8_t c) { return is_sjis_lead_byte(c); }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equal_ignoring_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

// Exchanging disjoint pairs of the identity gives a self-inverse table, which lets one table serve
// both encoding and decoding of the length. For example, length 0 is stored as 255 - P[0] = 183,
// and 183 decodes to P[255 - 183] = P[72] = 0.
std::array<uint8_t, 256> build_permutation() {
  std::array<uint8_t, 256> p{};
  for (int i = 0; i < 256; ++i) p[i] = uint8_t(i);
  for (auto [a, b] : kNameLengthSwaps) {
    p[a] = b;
    p[b] = a;
  }
  return p;
}

}  // namespace

// The first suffix that matches, in table order, decides the kind.
uint8_t kind_from_extension(std::string_view name) {
  static constexpr struct {
    std::string_view ext;
    uint8_t kind;
  } kTable[] = {
      {".bmp", kKindBmp}, {".png", kKindPng}, {".jpg", kKindJpg},   {".gif", kKindGif}, {".psd", kKindPsd},
      {".kcg", kKindKcg}, {".psb", kKindPsb}, {".webp", kKindWebp}, {".wav", kKindWav}, {".ogg", kKindOgg},
  };
  for (const auto& row : kTable)
    if (ends_with_ignoring_case(name, row.ext)) return row.kind;
  return kKindOther;
}

const std::array<uint8_t, 256>& name_length_permutation() {
  // A function-local static, so the table is built once, on the first call.
  static const std::array<uint8_t, 256> table = build_permutation();
  return table;
}

std::string decode_name(Bytes stored) {
  std::string out(stored.size(), '\0');
  for (size_t i = 0; i < stored.size(); ++i) out[i] = char(decode_name_byte(stored[i]));
  return out;
}

std::vector<uint8_t> encode_name(std::string_view plain) {
  std::vector<uint8_t> out(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) out[i] = encode_name_byte(uint8_t(plain[i]));
  return out;
}

// Another trace: "::a\\.\\B/" drops the leading colons, keeps "a", drops ".", lowers "B", and
// yields "a\\b".
std::string normalize_name(std::string_view name) {
  // Split into segments on '/' and '\' outside double-byte characters.
  std::vector<std::string> segments;
  std::string current;
  size_t i = 0;
  while (i < name.size() && name[i] == ':') ++i;
  auto flush = [&] {
    if (current.empty() || current == ".") {
      // empty and "." segments say nothing
    } else if (current == "..") {
      // A ".." with nothing before it is dropped, so "../x" becomes "x".
      if (!segments.empty()) segments.pop_back();
    } else {
      segments.push_back(current);
    }
    current.clear();
  };
  while (i < name.size()) {
    uint8_t c = uint8_t(name[i]);
    // A lead byte and its trail byte are copied as a pair, because a trail byte can be 0x5C, the
    // backslash. A lead byte in the last position falls through and is copied as a single byte.
    if (is_lead_byte(c) && i + 1 < name.size()) {
      current += name[i];
      current += name[i + 1];
      i += 2;
      continue;
    }
    if (c == '/' || c == '\\')
      flush();
    else
      current += lower_ascii(char(c));
    ++i;
  }
  flush();
  std::string out;
  for (size_t s = 0; s < segments.size(); ++s) {
    if (s) out += '\\';
    out += segments[s];
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool parse_header(Bytes data, Header& out) {
  // Only the size and the magic are checked here; the version is returned as read.
  if (data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, 4) != 0) return false;
  out.version = load_u32(data.data() + 4);
  out.entry_count = load_u32(data.data() + 8);
  out.directory_size = load_u32(data.data() + 12);
  return true;
}

void write_header(Writer& w, const Header& header) {
  w.append(kMagic, 4);
  w.u32(header.version);
  w.u32(header.entry_count);
  w.u32(header.directory_size);
  // The 16 zero bytes complete the 32-byte header.
  w.zeros(16);
}

bool read_entry(Reader& r, Entry& out) {
  out.name_hash = r.u32();
  // The length byte is unscrambled before the name is read. It can request at most 255 bytes, and
  // a shortfall shows up in r.ok().
  size_t n = decode_name_length(r.u8());
  Bytes name = r.bytes(n);
  if (!r.ok()) return false;
  out.name = decode_name(name);
  out.kind = r.u8();
  out.compression = r.u8();
  out.size = r.u32();
  out.stored_size = r.u32();
  out.offset = r.u64();
  out.checksum = r.u32();
  return r.ok();
}

void write_entry(Writer& w, const Entry& entry) {
  w.u32(entry.name_hash);
  // Only the low 8 bits of the length are encoded, so names must stay within kMaxNameLength.
  w.u8(encode_name_length(entry.name.size()));
  std::vector<uint8_t> name = encode_name(entry.name);
  w.bytes(name);
  w.u8(entry.kind);
  w.u8(entry.compression);
  w.u32(entry.size);
  w.u32(entry.stored_size);
  w.u64(entry.offset);
  w.u32(entry.checksum);
}

RepairData make_repair_data(Bytes stored) {
  RepairData repair;
  // The count rounds up. For example, 2500 bytes make blocks of 1024, 1024 and 452, and the last
  // block feeds only parity columns 0 to 451.
  uint32_t blocks = repair_block_count(stored.size());
  repair.block_crcs.resize(blocks);
  // The parity is always 1024 bytes long. Empty data therefore still yields a present repair block
  // with zero CRCs.
  repair.parity.assign(kRepairBlockSize, 0);
  for (uint32_t j = 0; j < blocks; ++j) {
    size_t begin = size_t(j) * kRepairBlockSize;
    size_t len = std::min(kRepairBlockSize, stored.size() - begin);
    repair.block_crcs[j] = uint16_t(crc32(stored.data() + begin, len));
    for (size_t k = 0; k < len; ++k) repair.parity[k] ^= stored[begin + k];
  }
  return repair;
}

void write_repair_block(Writer& w, const RepairData& repair) {
  // A block without parity is just a zero u32, the 4-byte size that repair_block_bytes counts for
  // it.
  if (!repair.present()) {
    w.u32(0);
    return;
  }
  w.u32(uint32_t(repair.parity.size()));
  w.u32(uint32_t(repair.block_crcs.size()));
  for (uint16_t crc : repair.block_crcs) w.u16(crc);
  w.bytes(repair.parity);
}

RepairHeaderResult parse_repair_header(Bytes header8, uint64_t stored_size, uint32_t& parity_length) {
  if (header8.size() < 4) return RepairHeaderResult::Damaged;
  parity_length = load_u32(header8.data());
  // Four bytes are enough to report Absent; the block count is read only when there is parity.
  if (parity_length == 0) return RepairHeaderResult::Absent;
  if (header8.size() < kRepairHeaderSize || parity_length != kRepairBlockSize ||
      load_u32(header8.data() + 4) != repair_block_count(stored_size))
    return RepairHeaderResult::Damaged;
  return RepairHeaderResult::Present;
}

bool parse_repair_body(Bytes body, uint32_t block_count, RepairData& out) {
  Reader r(body);
  out.block_crcs.resize(block_count);
  // On a short body this returns false with out.block_crcs already resized and partly filled.
  for (auto& crc : out.block_crcs) crc = r.u16();
  Bytes parity = r.bytes(kRepairBlockSize);
  if (!r.ok()) return false;
  out.parity.assign(parity.begin(), parity.end());
  return true;
}

RepairResult verify_and_repair(std::span<uint8_t> stored, uint32_t checksum, const RepairData* repair) {
  // The murmur2 checksum decides whether the data are sound; the CRCs only locate the damaged
  // blocks.
  if (murmur2(stored.data(), stored.size()) == checksum) return RepairResult::Intact;
  if (!repair || !repair->present() || repair->parity.size() != kRepairBlockSize ||
      repair->block_crcs.size() != repair_block_count(stored.size()))
    return RepairResult::Damaged;

  const size_t blocks = repair->block_crcs.size();
  auto block_len = [&](size_t j) { return std::min(kRepairBlockSize, stored.size() - j * kRepairBlockSize); };

  // Column XOR of the damaged data; the columns where it disagrees with the parity are
  // the byte offsets that some block got wrong.
  std::array<uint8_t, kRepairBlockSize> column{};
  for (size_t j = 0; j < blocks; ++j) {
    const uint8_t* b = stored.data() + j * kRepairBlockSize;
    for (size_t k = 0, n = block_len(j); k < n; ++k) column[k] ^= b[k];
  }
  // A snapshot taken before any rebuild, because column itself is updated as bytes are restored.
  const std::array<uint8_t, kRepairBlockSize> damaged_columns = column;

  for (size_t j = 0; j < blocks; ++j) {
    uint8_t* b = stored.data() + j * kRepairBlockSize;
    size_t n = block_len(j);
    // A block whose CRC low half matches is left untouched.
    if (uint16_t(crc32(b, n)) == repair->block_crcs[j]) continue;
    for (size_t k = 0; k < n; ++k) {
      // Example: if byte 5 of block 1 is wrong, column[5] differs from parity[5]. Then parity[5] ^
      // (column[5] ^ b[5]) gives the original byte.
      if (repair->parity[k] == damaged_columns[k]) continue;
      // The XOR of this column over every other block, in their current state.
      uint8_t others = uint8_t(column[k] ^ b[k]);
      uint8_t rebuilt = uint8_t(repair->parity[k] ^ others);
      // After this step column[k] equals parity[k]. A second damaged block in the same column then
      // rebuilds to its own current byte, so it stays damaged.
      column[k] = uint8_t(others ^ rebuilt);
      b[k] = rebuilt;
    }
  }
  // Rebuilt bytes count as Repaired only when the full checksum now matches.
  return murmur2(stored.data(), stored.size()) == checksum ? RepairResult::Repaired : RepairResult::Damaged;
}

uint64_t parse_trailer(Bytes last16) {
  if (last16.size() < kTrailerSize) return kNoAppendedData;
  // The trailer is read from the end of the given span, so the span may be longer than 16 bytes.
  const uint8_t* p = last16.data() + last16.size() - kTrailerSize;
  if (std::memcmp(p + 8, kTrailerMagic, 8) != 0) return kNoAppendedData;
  return load_u64(p);
}

void write_trailer(Writer& w, uint64_t appended_offset) {
  w.u64(appended_offset);
  w.append(kTrailerMagic, 8);
}

bool parse_embedded_block(Bytes data, EmbeddedBlock& out) {
  if (data.size() < kEmbeddedBlockSize || std::memcmp(data.data(), kEmbeddedMagic, 4) != 0) return false;
  // The archive offset is counted from this block, not from the start of the file.
  out.archive_offset = load_u32(data.data() + 4);
  out.screen_saver = load_u32(data.data() + 8);
  return true;
}

void write_embedded_block(Writer& w, const EmbeddedBlock& block) {
  w.append(kEmbeddedMagic, 4);
  w.u32(block.archive_offset);
  w.u32(block.screen_saver);
}

}  // namespace koromi::format::kpf
