// The engine's own .kcg container (layout in format/kcg.h). Its two parts decode into
// disjoint ranges of the pixel buffer, so two pixel workers can decode them at once.
#include <libdeflate.h>
#include <snappy-c.h>
#include <webp/decode.h>

#include <cstring>

#include "data/decode.h"
#include "format/kcg.h"

namespace koromi::data {

namespace {

using format::KcgEncoding;

enum class PartStatus { Ok, Failed };

struct PartJob {
  const uint8_t* stored = nullptr;
  size_t stored_size = 0;
  uint8_t* destination = nullptr;
  size_t decoded_size = 0;
  int width = 0;
};

// Every part must fill exactly the bytes its header promises: a shorter result would
// leave pixels the header claims to have written.
PartStatus decode_raw(const PartJob& job) {
  if (job.stored_size < job.decoded_size) return PartStatus::Failed;
  std::memcpy(job.destination, job.stored, job.decoded_size);
  return PartStatus::Ok;
}

PartStatus decode_zlib(const PartJob& job) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return PartStatus::Failed;
  size_t actual = 0;
  const libdeflate_result rc =
      libdeflate_zlib_decompress(d, job.stored, job.stored_size, job.destination, job.decoded_size, &actual);
  libdeflate_free_decompressor(d);
  return rc == LIBDEFLATE_SUCCESS && actual == job.decoded_size ? PartStatus::Ok : PartStatus::Failed;
}

PartStatus decode_snappy(const PartJob& job) {
  const char* src = reinterpret_cast<const char*>(job.stored);
  size_t length = 0;
  if (snappy_uncompressed_length(src, job.stored_size, &length) != SNAPPY_OK || length != job.decoded_size)
    return PartStatus::Failed;
  size_t written = job.decoded_size;
  if (snappy_uncompress(src, job.stored_size, reinterpret_cast<char*>(job.destination), &written) != SNAPPY_OK ||
      written != job.decoded_size)
    return PartStatus::Failed;
  return PartStatus::Ok;
}

// A WebP part is an image of the part's rows at the container's width.
PartStatus decode_webp_part(const PartJob& job) {
  int w = 0;
  int h = 0;
  if (!WebPGetInfo(job.stored, job.stored_size, &w, &h)) return PartStatus::Failed;
  if (w != job.width || size_t(w) * size_t(h) * 4 != job.decoded_size) return PartStatus::Failed;
  if (!WebPDecodeBGRAInto(job.stored, job.stored_size, job.destination, job.decoded_size, w * 4))
    return PartStatus::Failed;
  return PartStatus::Ok;
}

PartStatus decode_part(KcgEncoding encoding, const PartJob& job) {
  if (job.decoded_size == 0) return PartStatus::Ok;
  switch (encoding) {
    case KcgEncoding::Raw:
      return decode_raw(job);
    case KcgEncoding::Zlib:
      return decode_zlib(job);
    case KcgEncoding::Snappy:
      return decode_snappy(job);
    case KcgEncoding::Webp:
      return decode_webp_part(job);
  }
  return PartStatus::Ok;
}

}  // namespace

int decode_kcg(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out) {
  auto check_error = [&] {
    env.show("File Check Error.");
    return -1;
  };
  format::KcgHeader header;
  if (format::read_kcg_header(file, header) != format::KcgHeaderStatus::Ok) return check_error();
  switch (format::check_kcg_layout(header, file.size())) {
    case format::KcgLayoutStatus::Ok:
      break;
    case format::KcgLayoutStatus::TooLarge:
      return report_too_large(env, name);
    // The picture's pixel data are not all in the file: the pixel data error, as for a
    // bitmap whose pixels lie outside its file.
    case format::KcgLayoutStatus::ShortParts:
      return env.errors.report_formatted(kErrBmpOffset, Stop::Yes, {name});
    // Sizes that point outside the file or the image cannot be decoded without reading
    // or writing out of bounds: the file fails its check like a wrong signature.
    case format::KcgLayoutStatus::BadSize:
    case format::KcgLayoutStatus::PartsOverrun:
    case format::KcgLayoutStatus::Truncated:
      return check_error();
  }
  if (allocate_image(env, name, header.width, header.height, out) != 0) return -1;
  out.use_alpha = UseAlpha::Yes;
  if (header.encoding < 0 || header.encoding > 3) return 0;  // unknown encodings keep the blank buffer
  const auto encoding = static_cast<KcgEncoding>(header.encoding);

  PartJob jobs[2];
  for (int i = 0; i < 2; ++i) {
    jobs[i].stored = file.data() + format::kcg_part_offset(header, i);
    jobs[i].stored_size = header.parts[i].stored_size;
    jobs[i].destination = out.pixels.data() + (i == 0 ? 0 : size_t(header.parts[0].decoded_size));
    jobs[i].decoded_size = header.parts[i].decoded_size;
    jobs[i].width = header.width;
  }
  PartStatus status[2] = {PartStatus::Ok, PartStatus::Ok};
  if (env.workers && env.worker_use == WorkerUse::Pool && env.workers->count() >= 2) {
    env.workers->run_pair(kKcgJobBase + header.encoding,
                          [&](int part) { status[part] = decode_part(encoding, jobs[part]); });
  } else {
    status[0] = decode_part(encoding, jobs[0]);
    status[1] = decode_part(encoding, jobs[1]);
  }
  if (status[0] == PartStatus::Ok && status[1] == PartStatus::Ok) return 0;
  // Snappy names only the first part whichever failed; the others name the part.
  const bool first = status[0] == PartStatus::Failed || encoding == KcgEncoding::Snappy;
  env.show(first ? "Uncompress Status Error 1." : "Uncompress Status Error 2.");
  return -1;
}

}  // namespace koromi::data
