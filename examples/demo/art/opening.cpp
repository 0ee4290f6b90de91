// koromi_demo_opening IMAGES_FOLDER OUTPUT_FOLDER: the in-between frames of the demo's
// opening movie. The movie shows the title and the four backgrounds one after another;
// the build holds each picture for a while by repeating it and puts these frames
// between them: a fade from black into the first picture (in_K.png), a cross-fade from
// each picture to the next (xI_K.png) and a fade from the last one to black (out_K.png),
// K = 0..kSteps-1. Keep kSteps and the picture order in step with the CMakeLists.
#include <cstdio>
#include <string>
#include <vector>

#include "png_read.hpp"
#include "raster.hpp"

namespace {

constexpr int kSteps = 6;
const char* const kPictures[] = {"title", "bg_town", "bg_festival", "bg_lighthouse", "bg_ending"};

// a * (1 - t) + b * t, pixel by pixel; a missing picture is black.
bool write_blend(const art::Rgba8* a, const art::Rgba8* b, float t, int w, int h, const std::string& path) {
  art::Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      art::Color c{0, 0, 0, 1};
      for (int k = 0; k < 3; ++k) {
        const float va = a ? a->at(x, y)[k] / 255.0f : 0.0f;
        const float vb = b ? b->at(x, y)[k] / 255.0f : 0.0f;
        (&c.r)[k] = va * (1 - t) + vb * t;
      }
      img.set(x, y, c);
    }
  return art::writePng(img, path, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGES_FOLDER OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  std::vector<art::Rgba8> pics;
  for (const char* name : kPictures) {
    art::Rgba8 p;
    if (!art::readPng(in + "/" + name + ".png", p)) {
      std::fprintf(stderr, "cannot read %s/%s.png\n", in.c_str(), name);
      return 1;
    }
    pics.push_back(std::move(p));
  }
  const int w = pics[0].width, h = pics[0].height;
  bool ok = true;
  for (int k = 0; k < kSteps; ++k) {
    const float t = float(k + 1) / float(kSteps + 1);
    ok = ok && write_blend(nullptr, &pics[0], t, w, h, out + "/in_" + std::to_string(k) + ".png");
    for (size_t i = 0; i + 1 < pics.size(); ++i)
      ok = ok && write_blend(&pics[i], &pics[i + 1], t, w, h,
                             out + "/x" + std::to_string(i) + "_" + std::to_string(k) + ".png");
    ok = ok && write_blend(&pics.back(), nullptr, t, w, h, out + "/out_" + std::to_string(k) + ".png");
  }
  if (!ok) std::fprintf(stderr, "cannot write the frames into %s\n", out.c_str());
  return ok ? 0 : 1;
}
