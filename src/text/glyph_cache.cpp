/*
 * Keeps glyph cells in a list ordered by use, front most recent, with a hash index from key to
 * list node; find moves a hit to the front, while insert replaces any cell of the same key and
 * then evicts from the back until the byte total fits the budget.
 */
#include "text/glyph_cache.h"

namespace koromi::text {

size_t GlyphCellKeyHash::operator()(const GlyphCellKey& k) const noexcept {
  uint64_t h = uint64_t(uint32_t(k.font)) * 0x9E3779B97F4A7C15ull;
  h ^= (uint64_t(uint32_t(k.size)) << 32 | uint32_t(k.height)) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
  h ^= (uint64_t(k.character) << 2 | uint64_t(k.bold) << 1 | uint64_t(k.antialias)) + (h << 6) + (h >> 2);
  return size_t(h ^ (h >> 29));
}

const GlyphCell* GlyphCache::find(const GlyphCellKey& key) {
  auto it = m_index.find(key);
  if (it == m_index.end()) return nullptr;
  if (it->second != m_order.begin()) m_order.splice(m_order.begin(), m_order, it->second);
  return &*it->second;
}

const GlyphCell* GlyphCache::insert(GlyphCell cell) {
  const size_t c = cost(cell);
  // With the default 8 MiB budget, a cell costing over 1 MiB, overhead included, is refused, so
  // trim never evicts the cell just added.
  if (c > m_budget / 8) return nullptr;
  if (auto it = m_index.find(cell.key); it != m_index.end()) {
    // The old cell's cost comes off first so each key is counted once in m_bytes.
    m_bytes -= cost(*it->second);
    m_order.erase(it->second);
    m_index.erase(it);
  }
  m_order.push_front(std::move(cell));
  m_index.emplace(m_order.front().key, m_order.begin());
  m_bytes += c;
  trim();
  return &m_order.front();
}

void GlyphCache::set_budget(size_t bytes) {
  m_budget = bytes;
  trim();
}

void GlyphCache::clear() {
  m_index.clear();
  m_order.clear();
  m_bytes = 0;
}

void GlyphCache::trim() {
  // The newest cell always fits (insert refuses cells above an eighth of the budget).
  while (m_bytes > m_budget && !m_order.empty()) {
    const GlyphCell& last = m_order.back();
    m_bytes -= cost(last);
    // The index entry goes before pop_back because `last` refers into the node being removed.
    m_index.erase(last.key);
    m_order.pop_back();
  }
}

}  // namespace koromi::text
