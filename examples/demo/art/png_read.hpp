// Reads a PNG back as 8-bit straight RGBA (for the preview and the checks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace art {

struct Rgba8 {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // RGBA, rows top to bottom
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Returns false if the file is missing or not a valid PNG.
bool readPng(const std::string& path, Rgba8& out);

}  // namespace art
