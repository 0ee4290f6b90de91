#pragma once
// The four decoded-image caches that the preloader fills. Each holds at most 128 images,
// oldest first; a full cache drops its oldest image to take a new one.
//
// Threads: not locked itself. Images guards it with the cache lock.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/image_types.h"

namespace koromi::data {

inline constexpr int kCacheCount = 4;
inline constexpr int kCacheCapacity = 128;

struct CachedImage {
  std::string name;  // resolved, normalised file name
  size_t size = 0;   // bytes of the pixel buffer: width x 4 x (height + 1) + 4
  int kind = 0;      // kind code of the file it came from
  PixelBuffer pixels;
  UseAlpha use_alpha = UseAlpha::No;
  EmoteLayer emote = EmoteLayer::No;  // a character file: its bytes come with every copy
  EmoteFile emote_file;
};

// Where a name was found.
struct CacheHit {
  int cache = -1;
  int slot = -1;  // 0 is the oldest
  int kind = 0;
};

class ImageCacheSet {
 public:
  ImageCacheSet();

  // Searches caches 0 to 3, oldest slot first, comparing names without ASCII case.
  bool find(std::string_view name, CacheHit& hit) const;
  // The slot of `name` in cache `c`, or -1.
  int find_in(int cache, std::string_view name) const;

  int count(int cache) const { return int(m_caches[cache].size()); }
  bool full(int cache) const { return count(cache) >= kCacheCapacity; }
  const CachedImage& at(int cache, int slot) const { return m_caches[cache][slot]; }

  // Moves the image at `slot` to the newest end; the images after it move one place
  // towards the oldest end.
  void move_to_newest(int cache, int slot);
  // Appends an image as the newest; a full cache first frees its oldest.
  void insert_newest(int cache, CachedImage image);

 private:
  std::array<std::vector<CachedImage>, kCacheCount> m_caches;
};

// ASCII-case-insensitive equality; bytes above 0x7F (Shift-JIS) compare exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace koromi::data
