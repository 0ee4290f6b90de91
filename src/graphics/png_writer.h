#pragma once
// PNG files of composed frames (screenshots) and of layer images.
#include <cstdint>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

namespace koromi::graphics {

// Whether the alpha bytes are written. A composed frame's alpha has no meaning on the
// screen, so screenshots drop it; layer images keep it.
enum class PngAlpha { Drop, Keep };

// Encodes the buffer as PNG bytes. Returns false (out untouched) when the buffer is empty
// or the encoder fails; *error then says why.
bool encode_png(const PixelBuffer& pixels, PngAlpha alpha, std::vector<uint8_t>& out, std::string* error = nullptr);

// Writes the buffer to `path` (a host path, UTF-8). Returns 0, or -1 with *error set.
int write_png(const std::string& path, const PixelBuffer& pixels, PngAlpha alpha = PngAlpha::Drop,
              std::string* error = nullptr);

}  // namespace koromi::graphics
