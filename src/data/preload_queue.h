#pragma once
// The ring of preload requests that scripts fill and the preloader empties: 1024
// requests of a name and a cache number, with a head, a tail and a count.
//
// Threads: not locked itself. Images guards it with the cache lock.
#include <array>
#include <string>
#include <string_view>

namespace koromi::data {

inline constexpr int kPreloadQueueSize = 1024;
inline constexpr size_t kPreloadNameLimit = 260;  // bytes of a request's name, terminator included

struct PreloadRequest {
  std::string name;
  int cache = 0;
  int media_class = 0;  // always 0: images
};

class PreloadQueue {
 public:
  // Stores a request at the tail. False (and nothing stored) when the ring is full.
  bool push(std::string_view name, int cache) {
    if (m_count >= kPreloadQueueSize) return false;
    PreloadRequest& r = m_ring[m_tail];
    r.name.assign(name);
    r.cache = cache;
    r.media_class = 0;
    m_tail = (m_tail + 1) % kPreloadQueueSize;
    ++m_count;
    return true;
  }
  int count() const { return m_count; }
  const PreloadRequest& front() const { return m_ring[m_head]; }
  void pop() {
    if (m_count == 0) return;
    m_head = (m_head + 1) % kPreloadQueueSize;
    --m_count;
  }

 private:
  std::array<PreloadRequest, kPreloadQueueSize> m_ring;
  int m_head = 0;
  int m_tail = 0;
  int m_count = 0;
};

}  // namespace koromi::data
