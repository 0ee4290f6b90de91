// Feeds arbitrary bytes to the frame-file path the way the frame command does: read the
// tables, unscramble every picture in place, then decode the first frames' colour and
// alpha pictures. Any crash, hang or out-of-bounds access is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/kcg_frames.h"
#include "movie/jpeg_frame.h"

using namespace koromi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  format::FrameFile table;
  if (format::read_frame_file(format::Bytes(image.data(), image.size()), table) != format::FrameFileStatus::Ok)
    return 0;
  for (const format::FrameEntry& f : table.frames) {
    format::scramble_frame_stream(image.data() + f.offset, f.colour_size);
    format::scramble_frame_stream(image.data() + f.offset + f.colour_size, f.alpha_size);
  }
  for (size_t i = 0; i < table.frames.size() && i < 4; ++i) {
    const format::FrameEntry& f = table.frames[i];
    const uint8_t* colour = image.data() + f.offset;
    int width = 0, height = 0;
    // Pictures larger than this only cost the fuzzer time; the engine caps them itself.
    if (!movie::jpeg_size(colour, f.colour_size, width, height) || width > 1024 || height > 1024) continue;
    PixelBuffer pixels;
    if (!pixels.allocate(width, height)) continue;
    if (movie::decode_colour_jpeg(colour, f.colour_size, pixels) == movie::JpegStatus::Ok)
      movie::decode_alpha_jpeg(colour + f.colour_size, f.alpha_size, pixels);
  }
  return 0;
}
