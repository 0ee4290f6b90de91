// Feeds arbitrary bytes to one image decoder (chosen at build time) the way the decoder
// thread does: decode, then normalise whatever buffer came out. Any crash, hang or
// out-of-bounds access is a finding; decode failures are expected.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/decode.h"
#if defined(FUZZ_KIND_WEBP)
#include <webp/decode.h>
#endif

using namespace koromi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunState run;
  ErrorReporter errors(run);
  data::SerialWorkers one;
  static data::ThreadPairWorkers two;
  data::DecodeEnv env{errors, nullptr, (size & 1) ? static_cast<data::DecodeWorkers*>(&two) : &one};
  data::OwnedBytes bytes;
  if (!bytes.allocate(size)) return 0;
  if (size) std::memcpy(bytes.data(), data, size);
#if defined(FUZZ_KIND_BMP)
  const int kind = data::kKindBmp;
#elif defined(FUZZ_KIND_PNG)
  const int kind = data::kKindPng;
#elif defined(FUZZ_KIND_JPEG)
  const int kind = data::kKindJpeg;
#elif defined(FUZZ_KIND_GIF)
  const int kind = data::kKindGif;
#elif defined(FUZZ_KIND_WEBP)
  const int kind = data::kKindWebp;
#else
  const int kind = data::kKindKcg;
#endif
#if defined(FUZZ_KIND_WEBP)
  // A dozen bytes can claim 8192 x 8192; zero-filling that buffer on every run would
  // leave the fuzzer no time for the decoder itself. Big claims are tested in the tests.
  int w = 0, h = 0;
  if (WebPGetInfo(data, size, &w, &h) && int64_t(w) * h > 2048 * 2048) return 0;
#endif
  data::DecodedImage out;
  data::decode_image(env, "fuzz", bytes, kind, out);
  data::normalize_transparent(out.pixels);
  return 0;
}
