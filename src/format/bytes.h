#pragma once
// Little-endian readers and writers over byte spans. Every engine file format is
// little-endian; readers check bounds so that a parser can never read past its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::format {

using Bytes = std::span<const uint8_t>;

inline uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_u64(const uint8_t* p) { return uint64_t(load_u32(p)) | (uint64_t(load_u32(p + 4)) << 32); }
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void store_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Sequential bounds-checked reader. After any read that would pass the end, ok() is false
// and every further read returns zeros; callers check ok() once after a group of reads.
class Reader {
 public:
  explicit Reader(Bytes data) : m_data(data) {}
  size_t pos() const { return m_pos; }
  size_t size() const { return m_data.size(); }
  size_t remaining() const { return m_ok ? m_data.size() - m_pos : 0; }
  bool ok() const { return m_ok; }
  void seek(size_t pos) {
    if (pos > m_data.size())
      m_ok = false;
    else
      m_pos = pos;
  }
  bool skip(size_t n) { return take(n) != nullptr; }
  uint8_t u8() {
    auto p = take(1);
    return p ? p[0] : 0;
  }
  uint16_t u16() {
    auto p = take(2);
    return p ? load_u16(p) : 0;
  }
  uint32_t u32() {
    auto p = take(4);
    return p ? load_u32(p) : 0;
  }
  uint64_t u64() {
    auto p = take(8);
    return p ? load_u64(p) : 0;
  }
  int32_t i32() { return int32_t(u32()); }
  int64_t i64() { return int64_t(u64()); }
  double f64() {
    uint64_t v = u64();
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  // A view of the next n bytes, or an empty span (and !ok()) when fewer remain.
  Bytes bytes(size_t n) {
    auto p = take(n);
    return p ? Bytes(p, n) : Bytes();
  }
  const uint8_t* take(size_t n) {
    if (!m_ok || n > m_data.size() - m_pos) {
      m_ok = false;
      return nullptr;
    }
    const uint8_t* p = m_data.data() + m_pos;
    m_pos += n;
    return p;
  }

 private:
  Bytes m_data;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Appending writer for the tools and the save files.
class Writer {
 public:
  std::vector<uint8_t>& data() { return m_data; }
  size_t size() const { return m_data.size(); }
  void u8(uint8_t v) { m_data.push_back(v); }
  void u16(uint16_t v) {
    uint8_t b[2];
    store_u16(b, v);
    append(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4];
    store_u32(b, v);
    append(b, 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    store_u64(b, v);
    append(b, 8);
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void i64(int64_t v) { u64(uint64_t(v)); }
  void f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    u64(v);
  }
  void bytes(Bytes b) { append(b.data(), b.size()); }
  void text(std::string_view s) { append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void zeros(size_t n) { m_data.insert(m_data.end(), n, 0); }
  void patch_u32(size_t at, uint32_t v) { store_u32(m_data.data() + at, v); }
  void append(const uint8_t* p, size_t n) { m_data.insert(m_data.end(), p, p + n); }

 private:
  std::vector<uint8_t> m_data;
};

inline Bytes as_bytes(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace koromi::format
