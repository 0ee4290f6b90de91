// Interface pieces: message window, name box, menu buttons, the click cursor.
// Translucent navy glass with a soft light border, matching the dusk palette.
#include "art.hpp"

namespace art {

namespace {

struct Panel {
  float radius;
  Color top, bottom;  // glass colours (alpha included)
  Color border;       // light border line
  float borderWidth;
};

// A rounded translucent panel filling the picture, inset by `inset` pixels.
void paintPanel(Image& img, const Panel& p, float inset) {
  const int w = img.width(), h = img.height();
  Path outer;
  outer.roundRect(inset, inset, w - 2 * inset, h - 2 * inset, p.radius);
  Mask body = fill(outer, w, h);
  paint(img, body, [&](float, float y) { return mix(p.top, p.bottom, clamp01((y - inset) / (h - 2 * inset))); });
  // Gloss: a faint lighter band in the upper part.
  paint(img, body, [&](float, float y) {
    float t = (y - inset) / (h - 2 * inset);
    return withAlpha(hex(0xffffff), 0.07f * smoothstep(0.5f, 0.0f, t));
  });
  // Soft outer border and a thin inner line.
  paint(img, outlineOf(body, p.borderWidth), p.border);
  Path inner;
  float gap = p.borderWidth * 3 + 3;
  inner.roundRect(inset + gap, inset + gap, w - 2 * (inset + gap), h - 2 * (inset + gap),
                  std::max(2.0f, p.radius - gap));
  paint(img, outlineOf(fill(inner, w, h), 0.8f), withAlpha(p.border, p.border.a * 0.35f));
}

// A tiny four-pointed sparkle.
void paintSparkle(Image& img, float x, float y, float r, Color c) {
  Path p;
  p.polygon({{x, y - r},
             {x + r * 0.22f, y - r * 0.22f},
             {x + r, y},
             {x + r * 0.22f, y + r * 0.22f},
             {x, y + r},
             {x - r * 0.22f, y + r * 0.22f},
             {x - r, y},
             {x - r * 0.22f, y - r * 0.22f}});
  paint(img, fill(p, img.width(), img.height()), c);
}

}  // namespace

Image makeMessageWindow() {
  Image img(1200, 200);
  paintPanel(img, {22, hex(0x1a2050, 0.72f), hex(0x0c1030, 0.86f), hex(0xf4e8ff, 0.75f), 1.6f}, 1);
  // A thin wave ornament along the bottom right and two sparkles at the bottom left,
  // clear of the text area.
  Mask wave(1200, 200);
  std::vector<Vec2> pts;
  for (int i = 0; i <= 80; ++i) {
    float t = i / 80.0f;
    pts.push_back({960 + 200 * t, 184 - 3.5f * std::sin(t * 6 * kPi)});
  }
  stroke(wave, pts, 1.5f);
  paint(img, wave, withAlpha(hex(0xffc8a8), 0.55f));
  paintSparkle(img, 30, 176, 7, withAlpha(hex(0xffe0c0), 0.8f));
  paintSparkle(img, 45, 184, 4, withAlpha(hex(0xffe0c0), 0.6f));
  return img;
}

Image makeNameBox() {
  Image img(260, 52);
  paintPanel(img, {14, hex(0x2a2a64, 0.82f), hex(0x161a44, 0.9f), hex(0xf4e8ff, 0.8f), 1.4f}, 1);
  // Coral accent on the left.
  Path accent;
  accent.roundRect(12, 14, 5, 24, 2.5f);
  paint(img, fill(accent, 260, 52), hex(0xff9a7a));
  return img;
}

Image makeButton(bool hover) {
  Image img(360, 64);
  if (hover) {
    paintPanel(img, {18, hex(0xf08a78, 0.9f), hex(0xc0507a, 0.92f), hex(0xfff4e8, 0.95f), 1.8f}, 1);
    paintSparkle(img, 30, 32, 8, withAlpha(hex(0xffffff), 0.9f));
    paintSparkle(img, 330, 32, 8, withAlpha(hex(0xffffff), 0.9f));
  } else {
    paintPanel(img, {18, hex(0x1e2456, 0.78f), hex(0x10143a, 0.86f), hex(0xe8e0ff, 0.65f), 1.4f}, 1);
  }
  return img;
}

Image makeCursor() {
  Image img(32, 32);
  // A soft-edged downward triangle with a glow, meaning "click to continue".
  Mask halo(32, 32);
  softCircle(halo, 16, 16, 10, 12);
  paint(img, halo, withAlpha(hex(0xffd8b0), 0.35f));
  Path tri;
  tri.moveTo({7, 10});
  tri.lineTo({25, 10});
  tri.lineTo({16, 24});
  tri.close();
  Mask t = fill(tri, 32, 32);
  paint(img, t, [](float, float y) { return mix(hex(0xffffff), hex(0xffb890), clamp01((y - 10) / 14)); });
  paint(img, outlineOf(t, 0.8f), withAlpha(hex(0xa05a60), 0.8f));
  return img;
}

}  // namespace art
