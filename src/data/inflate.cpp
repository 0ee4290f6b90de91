#include "data/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>

namespace koromi::data {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  return d.get();
}

int inflate_reference(uint8_t* dst, size_t* dst_len, const uint8_t* src, size_t src_len) {
  // inflate() itself, so that sizes beyond uLong's range on other hosts stay correct and
  // the stream's end is checked the same way as uncompress() does.
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return kInflateMemory;
  s.next_in = const_cast<Bytef*>(src);
  s.avail_in = uInt(src_len);
  s.next_out = dst;
  s.avail_out = uInt(*dst_len);
  int r = inflate(&s, Z_FINISH);
  size_t written = *dst_len - s.avail_out;
  inflateEnd(&s);
  if (r == Z_STREAM_END) {
    *dst_len = written;
    return kInflateOk;
  }
  if (r == Z_NEED_DICT || r == Z_DATA_ERROR) return kInflateCorrupt;
  if (r == Z_MEM_ERROR) return kInflateMemory;
  // Z_BUF_ERROR: either the output is full (too small) or the input ended early (corrupt),
  // exactly as uncompress() tells them apart.
  if (r == Z_BUF_ERROR || r == Z_OK) return s.avail_out == 0 ? kInflateTooSmall : kInflateCorrupt;
  return r < 0 ? r : kInflateCorrupt;
}

}  // namespace

int inflate_zlib(uint8_t* dst, size_t* dst_len, const uint8_t* src, size_t src_len, InflateImpl impl) {
  // uInt counts of the reference path; archive entries never come near this.
  if (src_len > 0xFFFFFFFFu || *dst_len > 0xFFFFFFFFu) return Z_STREAM_ERROR;
  libdeflate_decompressor* d = impl == InflateImpl::Fast ? thread_decompressor() : nullptr;
  if (!d) return inflate_reference(dst, dst_len, src, src_len);
  size_t written = 0;
  switch (libdeflate_zlib_decompress(d, src, src_len, dst, *dst_len, &written)) {
    case LIBDEFLATE_SUCCESS:
      *dst_len = written;
      return kInflateOk;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return kInflateTooSmall;
    case LIBDEFLATE_BAD_DATA:
    default:
      return kInflateCorrupt;
  }
}

}  // namespace koromi::data
