/*
 * Holds the four decoded-image caches as vectors ordered oldest first. Lookups compare names
 * without ASCII case, a hit can be moved to the newest end, and inserting into a full cache evicts
 * slot 0.
 */
#include "data/image_cache.h"

#include <algorithm>

namespace koromi::data {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

ImageCacheSet::ImageCacheSet() {
  // With this capacity reserved, and insert_newest never growing a list past it, the vectors never
  // reallocate.
  for (auto& c : m_caches) c.reserve(kCacheCapacity);
}

int ImageCacheSet::find_in(int cache, std::string_view name) const {
  const auto& list = m_caches[cache];
  for (size_t i = 0; i < list.size(); ++i)
    if (equal_ignoring_ascii_case(list[i].name, name)) return int(i);
  return -1;
}

bool ImageCacheSet::find(std::string_view name, CacheHit& hit) const {
  for (int c = 0; c < kCacheCount; ++c) {
    const int slot = find_in(c, name);
    if (slot >= 0) {
      hit = {c, slot, m_caches[c][slot].kind};
      return true;
    }
  }
  return false;
}

void ImageCacheSet::move_to_newest(int cache, int slot) {
  auto& list = m_caches[cache];
  // Rotation keeps the others in order: slot 1 of [A,B,C,D] gives [A,C,D,B].
  std::rotate(list.begin() + slot, list.begin() + slot + 1, list.end());
}

void ImageCacheSet::insert_newest(int cache, CachedImage image) {
  auto& list = m_caches[cache];
  if (list.size() >= size_t(kCacheCapacity)) list.erase(list.begin());
  list.push_back(std::move(image));
}

}  // namespace koromi::data
