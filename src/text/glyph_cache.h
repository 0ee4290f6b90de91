#pragma once
// Drawn glyph cells kept for reuse, so that text drawn before costs a look-up and a stamp
// instead of a fresh 4x outline rendering and supersampling.
//
// A cell is what the stamp makes of one character before colour and placement: for each
// of the `size` x `height` cell pixels, in glyph coordinates, the alpha the 4 x 4
// supersampling gives (antialiased) or 0 / 255 for a one-bit pixel without / with ink,
// together with the character's measures. Colour, gradient, orientation and the blend
// are applied when the cell is stamped, so one cell serves every colour and position.
//
// Cells are kept per font, size, cell height, bold, antialias and character, within a
// byte budget; the least recently used cells go first. A cell bigger than an eighth of
// the budget is not kept (the caller draws from the glyph bitmap as before). Cells are
// made by `make_glyph_cell` and stamped by `stamp_cell` (text/stamp.h).
//
// Threads: main thread only.
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "text/glyph_renderer.h"  // GlyphMetrics

namespace koromi::text {

struct GlyphCellKey {
  int font = 0;
  int size = 0;
  int height = 0;
  bool bold = false;
  bool antialias = false;
  uint16_t character = 0;  // the CP932 code: one byte, or lead byte x 256 + trail byte
  bool operator==(const GlyphCellKey&) const = default;
};

struct GlyphCellKeyHash {
  size_t operator()(const GlyphCellKey& k) const noexcept;
};

struct GlyphCell {
  GlyphCellKey key;
  GlyphMetrics metrics;
  std::vector<uint8_t> alpha;  // size x height, row by row in glyph coordinates
};

class GlyphCache {
 public:
  static constexpr size_t kDefaultBudget = size_t(8) << 20;
  explicit GlyphCache(size_t budget_bytes = kDefaultBudget) : m_budget(budget_bytes) {}

  // The kept cell for `key` (now the most recently used), or null.
  const GlyphCell* find(const GlyphCellKey& key);
  // Keeps a cell, evicting the least recently used ones to stay within the budget.
  // Returns the kept cell, or null when the cell is too big to keep.
  const GlyphCell* insert(GlyphCell cell);

  // Whether a cell of `alpha_bytes` would be kept (so that one too big is not made at all).
  bool would_keep(size_t alpha_bytes) const { return alpha_bytes + kCellOverhead <= m_budget / 8; }

  // A smaller budget evicts at once.
  void set_budget(size_t bytes);
  size_t budget() const { return m_budget; }
  size_t bytes() const { return m_bytes; }
  size_t cells() const { return m_order.size(); }
  void clear();

 private:
  // The list node, the index entry and the vector's block, roughly.
  static constexpr size_t kCellOverhead = sizeof(GlyphCell) + 64;
  static size_t cost(const GlyphCell& cell) { return cell.alpha.size() + kCellOverhead; }
  void trim();

  size_t m_budget;
  size_t m_bytes = 0;
  std::list<GlyphCell> m_order;  // front: most recently used
  std::unordered_map<GlyphCellKey, std::list<GlyphCell>::iterator, GlyphCellKeyHash> m_index;
};

}  // namespace koromi::text
