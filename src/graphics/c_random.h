#pragma once
// The classic C library linear congruential generator (15-bit results, seed 1 until
// seeded), kept by the engine so that a seeded run repeats exactly.
#include <cstdint>

namespace koromi::graphics {

class CRandom {
 public:
  void seed(uint32_t s) { m_state = s; }
  int next() {
    m_state = m_state * 214013u + 2531011u;
    return int((m_state >> 16) & 0x7FFF);
  }

 private:
  uint32_t m_state = 1;
};

}  // namespace koromi::graphics
