#pragma once
// Writes what a window shows as a PNG file: the frames are blue, green, red, alpha in
// memory, and a window shows no alpha, so the picture is stored as opaque RGB.
#include <cstddef>
#include <cstdint>
#include <string>

namespace koromi::platform {

// `bgra`: width x height pixels, rows `pitch` bytes apart. False when the file cannot be
// written.
bool write_png_file(const std::string& path, const uint8_t* bgra, int width, int height, size_t pitch);
// The same; on failure `error` says why: no frame, or the file and the system's reason.
bool write_png_file(const std::string& path, const uint8_t* bgra, int width, int height, size_t pitch,
                    std::string& error);

}  // namespace koromi::platform
