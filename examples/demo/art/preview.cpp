// koromi_demo_art_preview ART_FOLDER OUTPUT_FOLDER
// Lays the generated pieces out as the game shows them (without text), so a
// person can judge sprites and windows on their backgrounds.
#include <cstdio>
#include <string>

#include "png_read.hpp"
#include "raster.hpp"

namespace {

using art::Rgba8;

// One picture from the art folder and the top-left pixel where it is drawn; compose ignores the
// offset of the first layer.
struct Layer {
  const char* file;
  int x, y;
};

// Straight-alpha source-over of one picture onto an opaque canvas.
void blit(Rgba8& dst, const Rgba8& src, int ox, int oy) {
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      int dx = ox + x, dy = oy + y;
      // Pixels falling outside the canvas are skipped, so a picture that hangs over an edge is
      // clipped.
      if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
      const uint8_t* s = src.at(x, y);
      uint8_t* d = &dst.px[(static_cast<size_t>(dy) * dst.width + dx) * 4];
      float a = s[3] / 255.0f;
      // Straight alpha blend with rounding: for s=255 over d=0 at alpha 128, a is about 0.502,
      // giving 128.0 + 0.5, which truncates to 128.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(s[c] * a + d[c] * (1 - a) + 0.5f);
      // Alpha is forced to opaque so that later layers blend onto a solid canvas.
      d[3] = 255;
    }
}

// The first layer becomes the canvas and sets the output size; later layers are blitted in list
// order, so each lies on top of those before it. Any unreadable file stops the whole picture and
// returns false.
bool compose(const std::string& in, const std::string& out, const char* name, std::initializer_list<Layer> layers) {
  Rgba8 canvas;
  bool first = true;
  for (const Layer& l : layers) {
    Rgba8 pic;
    if (!art::readPng(in + "/" + l.file, pic)) {
      std::fprintf(stderr, "cannot read %s/%s\n", in.c_str(), l.file);
      return false;
    }
    if (first)
      canvas = pic;
    else
      blit(canvas, pic, l.x, l.y);
    first = false;
  }
  art::Image img(canvas.width, canvas.height);
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const uint8_t* p = canvas.at(x, y);
      // Alpha is dropped here, so any transparency left in the first layer does not reach the
      // written file.
      img.set(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f});
    }
  return art::writePng(img, out + "/" + name, false);
}

// A face enlarged twice over a light grey, to judge eyes and line art.
bool zoomFace(const std::string& in, const std::string& out, const char* file, const char* name) {
  Rgba8 pic;
  if (!art::readPng(in + "/" + file, pic)) return false;
  // Crops a 240 by 240 window from (120, 170); x / 2 and y / 2 turn each source pixel into a 2 by
  // 2 block, reading source pixels 120..359 across and 170..409 down.
  const int x0 = 120, y0 = 170, size = 240;
  art::Image img(size * 2, size * 2);
  for (int y = 0; y < size * 2; ++y)
    for (int x = 0; x < size * 2; ++x) {
      const uint8_t* p = pic.at(x0 + x / 2, y0 + y / 2);
      // Blends the straight-alpha sprite over a flat 0.85 grey, so transparent pixels show the
      // grey.
      float a = p[3] / 255.0f, grey = 0.85f;
      img.set(x, y,
              {p[0] / 255.0f * a + grey * (1 - a), p[1] / 255.0f * a + grey * (1 - a),
               p[2] / 255.0f * a + grey * (1 - a), 1.0f});
    }
  return art::writePng(img, out + "/" + name, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ART_FOLDER OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  std::string in = argv[1], out = argv[2];
  // Using &= runs every composite even after one fails; any failure makes the exit code 1.
  bool ok = true;
  ok &= compose(
      in, out, "preview_title.png",
      {{"title.png", 0, 0}, {"button.png", 460, 430}, {"button_hover.png", 460, 506}, {"button.png", 460, 582}});
  ok &= compose(in, out, "preview_town.png",
                {{"bg_town.png", 0, 0},
                 {"chara_a_neutral.png", 120, 40},
                 {"chara_b_smile.png", 680, 40},
                 {"msgwin.png", 40, 506},
                 {"namebox.png", 60, 478},
                 {"cursor.png", 1196, 670}});
  ok &= compose(
      in, out, "preview_festival.png",
      {{"bg_festival.png", 0, 0}, {"chara_a_smile.png", 400, 40}, {"msgwin.png", 40, 506}, {"namebox.png", 60, 478}});
  ok &= compose(in, out, "preview_lighthouse.png",
                {{"bg_lighthouse.png", 0, 0}, {"chara_b_neutral.png", 640, 40}, {"msgwin.png", 40, 506}});
  ok &= compose(in, out, "preview_choice.png",
                {{"bg_town.png", 0, 0},
                 {"chara_a_neutral.png", 400, 40},
                 {"button_hover.png", 460, 240},
                 {"button.png", 460, 320}});
  ok &= compose(in, out, "preview_ending.png", {{"bg_ending.png", 0, 0}, {"msgwin.png", 40, 506}});
  ok &= zoomFace(in, out, "chara_a_smile.png", "zoom_a_smile.png");
  ok &= zoomFace(in, out, "chara_b_neutral.png", "zoom_b_neutral.png");
  return ok ? 0 : 1;
}
