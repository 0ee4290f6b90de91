/*
 * Reads and writes the variable-names file. The writer sorts the entries by number and appends the
 * tag, a u32 count, and number, length and name entries. The parser takes the same layout back and
 * rejects any entry that breaks the order, length or identifier rules. The output vector is
 * cleared first and only replaced once the whole file has parsed, so on failure it is left empty.
 */
#include "format/kmbin_names.h"

#include <algorithm>

namespace koromi::format::kmbin {
namespace {

// The u16 variable number and the u16 name length that precede each name.
constexpr size_t kEntryHeaderSize = 4;  // number, length

bool is_name(std::string_view s) {
  if (s.empty() || s.size() > kMaxVariableNameBytes) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

ParseStatus parse_variable_names(Bytes data, std::vector<VariableName>& out) {
  out.clear();
  Reader r(data);
  // The 8-byte tag is skipped without being compared.
  r.skip(8);
  const uint32_t count = r.u32();
  if (!r.ok()) return ParseStatus::failure(r.pos(), "truncated variable names header");
  // Every entry takes at least five bytes (a one-byte name).
  if (uint64_t(count) * (kEntryHeaderSize + 1) > r.remaining())
    return ParseStatus::failure(8, "name count " + std::to_string(count) + " does not fit the file");
  // The vector is allocated only after the count check above. For example, a count of 1000 needs
  // at least 5000 remaining bytes.
  std::vector<VariableName> names(count);
  // Starts at 0 because any number below kFirstUserVariable is rejected anyway, so the first entry
  // never fails the ordering test.
  uint32_t previous = 0;
  for (VariableName& v : names) {
    const size_t at = r.pos();
    v.number = r.u16();
    const uint16_t length = r.u16();
    if (!r.ok()) return ParseStatus::failure(at, "truncated variable name entry");
    // Numbers must be strictly ascending, so a repeated number fails just like a smaller one.
    if (v.number < kFirstUserVariable || v.number <= previous)
      return ParseStatus::failure(at, "variable number " + std::to_string(v.number) + " out of order");
    previous = v.number;
    if (length == 0 || length > kMaxVariableNameBytes)
      return ParseStatus::failure(at + 2, "name length " + std::to_string(length));
    Bytes name = r.bytes(length);
    if (!r.ok()) return ParseStatus::failure(at + 4, "name past the end of the file");
    v.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    if (!is_name(v.name))
      return ParseStatus::failure(at + 4, "name of variable " + std::to_string(v.number) + " is not an identifier");
  }
  // Trailing bytes are refused so that parse and write round-trip exactly.
  if (r.remaining() != 0) return ParseStatus::failure(r.pos(), "bytes after the last name");
  out = std::move(names);
  return {};
}

// Takes the names by value so it can sort its own copy. stable_sort keeps entries with equal
// numbers in input order, but the parser refuses such duplicates.
std::vector<uint8_t> write_variable_names(std::vector<VariableName> names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const VariableName& a, const VariableName& b) { return a.number < b.number; });
  Writer w;
  w.text(kFileTag);
  w.text(std::string_view("kmvn", 4));
  w.u32(uint32_t(names.size()));
  for (const VariableName& v : names) {
    w.u16(v.number);
    w.u16(uint16_t(v.name.size()));
    w.text(v.name);
  }
  return std::move(w.data());
}

}  // namespace koromi::format::kmbin
