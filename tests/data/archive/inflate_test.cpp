// The fast inflate path against zlib itself: same results and sizes for good streams,
// corrupt streams, truncated streams and destinations that are too small.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "data/inflate.h"

namespace koromi::data {
namespace {

// compressBound gives the worst-case size; compress2 at level 6 lowers n to the real length, and
// the resize trims the vector to that length.
std::vector<uint8_t> deflate_bytes(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

// Each case goes through both inflate implementations and through zlib's uncompress. All three
// must return the same code, so the kInflate values have to equal the results uncompress gives for
// the same input.
TEST(Inflate, FastAndReferenceAgreeWithUncompress) {
  std::vector<uint8_t> plain(50000);
  std::mt19937 rng(5);
  // Small values with a period of 13 keep the data compressible without making them uniform.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(rng() % 7 + (i % 13));
  std::vector<uint8_t> z = deflate_bytes(plain);
  std::vector<uint8_t> flipped = z;
  // One byte in the middle of the stream is inverted, which damages the compressed data but not
  // the header.
  flipped[z.size() / 2] ^= 0xFF;
  std::vector<uint8_t> bad_header = z;
  // A zero first byte makes the zlib header invalid.
  bad_header[0] = 0x00;
  struct Case {
    const char* what;
    std::vector<uint8_t> src;
    size_t capacity;
    int expect;
  } cases[] = {
      {"exact", z, plain.size(), kInflateOk},
      {"roomy", z, plain.size() + 100, kInflateOk},
      {"too small", z, plain.size() - 1, kInflateTooSmall},
      {"truncated", std::vector<uint8_t>(z.begin(), z.end() - 20), plain.size(), kInflateCorrupt},
      {"bit damage", flipped, plain.size(), kInflateCorrupt},
      {"bad header", bad_header, plain.size(), kInflateCorrupt},
      {"empty input", {}, plain.size(), kInflateCorrupt},
  };
  for (const auto& c : cases) {
    for (InflateImpl impl : {InflateImpl::Fast, InflateImpl::Reference}) {
      // The output buffer is exactly the case's capacity, so "too small" leaves room for one byte
      // fewer than the plain data.
      std::vector<uint8_t> out(c.capacity);
      // On entry, len is the buffer size; on success, it holds the number of bytes produced.
      size_t len = out.size();
      int r = inflate_zlib(out.data(), &len, c.src.data(), c.src.size(), impl);
      EXPECT_EQ(r, c.expect) << c.what << (impl == InflateImpl::Fast ? " fast" : " reference");
      uLongf zlen = uLongf(c.capacity);
      std::vector<uint8_t> zout(c.capacity);
      EXPECT_EQ(uncompress(zout.data(), &zlen, c.src.data(), uLong(c.src.size())), c.expect) << c.what;
      // Output length and contents are only checked on success, because failed cases make no
      // promise about the buffer.
      if (r == kInflateOk) {
        EXPECT_EQ(len, plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace koromi::data
