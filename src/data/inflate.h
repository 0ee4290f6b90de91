#pragma once
// Decompression of the zlib streams in archive entries, with the result contract of
// zlib's uncompress(): 0 success, -3 corrupt data, -5 destination too small, other
// negative values for other failures (-4 out of memory).
//
// The fast path is libdeflate, which inflates straight into a buffer of known size; the
// reference path is zlib itself. Both give the same results; the reference can be forced
// to check the fast one and serves when the fast path cannot allocate its state.
//
// Threads: any thread (each keeps its own decompressor).
#include <cstddef>
#include <cstdint>

namespace koromi::data {

inline constexpr int kInflateOk = 0;
inline constexpr int kInflateMemory = -4;
inline constexpr int kInflateCorrupt = -3;
inline constexpr int kInflateTooSmall = -5;

enum class InflateImpl { Fast, Reference };

// Inflates `src` into `dst`, whose capacity is *dst_len; on success *dst_len holds the
// number of bytes written.
int inflate_zlib(uint8_t* dst, size_t* dst_len, const uint8_t* src, size_t src_len,
                 InflateImpl impl = InflateImpl::Fast);

}  // namespace koromi::data
