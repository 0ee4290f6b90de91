/*
 * Paints the layers of a seaside scene into an Image: a sky gradient, stars, cloud bands, a
 * reflective sea with a glitter path, noise-shaped ridges, and a lighthouse with an optional beam.
 * Each function draws directly with the raster helpers. Several of them add light through
 * Image::add, which scales by the existing alpha, so they need an opaque picture underneath.
 * paintSea reads sky pixels above the horizon to colour its wave reflections, so the sky must be
 * painted before the sea.
 */
#include "scenery.hpp"

namespace art {

void paintSky(Image& img, const Gradient& ramp, float horizonY) {
  // Maps y from 0 at the top to 1 at horizonY onto the ramp. Rows below the horizon get the last
  // stop's colour.
  fillAll(img, [&](float, float y) { return ramp.at(y / horizonY); });
}

void addDot(Image& img, float cx, float cy, float r, Color c, float k) {
  // Scans a square with a margin of 2 to 3 pixels beyond r, to fit the soft edge.
  int x0 = std::max(0, static_cast<int>(cx - r - 2)), x1 = std::min(img.width(), static_cast<int>(cx + r + 3));
  int y0 = std::max(0, static_cast<int>(cy - r - 2)), y1 = std::min(img.height(), static_cast<int>(cy + r + 3));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      // The edge is antialiased over 1.2 pixels centred on r.
      float cov = 1 - smoothstep(r - 0.6f, r + 0.6f, std::sqrt(dx * dx + dy * dy));
      // Dots smaller than the 0.6-pixel edge are dimmed in proportion instead of shrinking
      // further, so r = 0.3 halves the coverage.
      if (r < 0.6f) cov *= r / 0.6f;
      if (cov > 0) img.add(x, y, c, k * cov);
    }
}

void paintStars(Image& img, uint64_t seed, float density, float maxY, float brightness) {
  Rng rng(seed);
  // The star count scales with the area above maxY. For example, density 5 on a 1000-wide picture
  // with maxY = 400 gives 200 candidates.
  int count = static_cast<int>(density * img.width() * maxY / 10000.0f);
  for (int i = 0; i < count; ++i) {
    float x = rng.range(0, static_cast<float>(img.width()));
    float y = rng.range(0, maxY);
    float size = rng.uniform();
    float twinkle = rng.uniform();
    float tint = rng.uniform();
    // Fewer and fainter stars near the horizon.
    float fade = 1 - smoothstep(0.35f, 1.0f, y / maxY);
    // Rejects each candidate with probability 1 - fade, so stars thin out towards maxY. Every
    // random draw happens before this test, so the rejections never shift which values later stars
    // get.
    if (rng.uniform() > fade) continue;
    Color c = tint < 0.2f ? hex(0xffd9b0) : (tint < 0.45f ? hex(0xcfe0ff) : hex(0xffffff));
    // Squaring size makes large stars rare, and the radius ranges from 0.45 to 1.75 pixels.
    float r = 0.45f + size * size * 1.3f;
    float k = brightness * (0.35f + 0.65f * twinkle) * (0.4f + 0.6f * fade);
    addDot(img, x, y, r, c, k);
    // Only stars with size above 0.93, about 7% of them, also get a halo.
    if (size > 0.93f) radialGlow(img, x, y, 9 + 8 * twinkle, withAlpha(c, 0.22f * k), 2.5f);
  }
}

void paintClouds(Image& img, const CloudStyle& s) {
  int y0 = std::max(0, static_cast<int>(s.centreY - s.spread));
  int y1 = std::min(img.height(), static_cast<int>(s.centreY + s.spread));
  for (int y = y0; y < y1; ++y) {
    // The envelope is 1 at the band's centre and 0 at both edges.
    float v = (y - s.centreY) / s.spread;  // -1 .. 1 across the layer
    float envelope = 1 - v * v;
    for (int x = 0; x < img.width(); ++x) {
      // Stretching the noise horizontally (260 against 22) gives long, flat streaks.
      float n = fbm(x / 260.0f, y / 22.0f, 5, s.seed);
      // Higher cover lowers both thresholds, so more of the noise counts as cloud.
      float d = smoothstep(1 - s.cover * 0.75f, 1.05f - s.cover * 0.45f, n * (0.55f + 0.6f * envelope));
      if (d <= 0) continue;
      // Undersides (lower in the band and denser parts) catch the low sun.
      float litness = clamp01(0.5f + 0.7f * v + 0.25f * (fbm(x / 90.0f, y / 9.0f, 3, s.seed + 7) - 0.5f));
      Color c = mix(s.shadow, s.lit, litness);
      img.over(x, y, c, d * envelope * 0.9f);
    }
  }
}

void paintSea(Image& img, const SeaStyle& s) {
  const int h = img.height(), w = img.width();
  int top = static_cast<int>(s.horizonY);
  // The sky just above the horizon, mirrored, gives the colour that wave faces reflect.
  std::vector<Color> mirror(static_cast<size_t>(h - top));
  for (int y = top; y < h; ++y) {
    // Steps 1.3 sky rows upward for each sea row, clamped at row 0. The centre column supplies the
    // colour for the whole row.
    int sy = std::max(0, top - 1 - static_cast<int>((y - top) * 1.3f));
    const float* p = img.px(w / 2, sy);
    mirror[y - top] = {p[0], p[1], p[2], 1};
  }
  for (int y = top; y < h; ++y) {
    float depth = (y + 0.5f - s.horizonY) / (h - s.horizonY);  // 0 at horizon, 1 at the bottom
    // Under perspective, z is about 67 at the horizon and about 1 at the bottom.
    float z = 1.0f / (depth + 0.015f);                         // distance on the water plane
    float detail = smoothstep(0.0f, 0.12f, depth);             // far ripples blur into a sheen
    Color base = mix(s.nearHorizon, s.deep, std::pow(depth, 0.55f));
    Color sheen = mix(base, mirror[y - top], 0.35f * s.ripple * (1 - depth));
    for (int x = 0; x < w; ++x) {
      // Scaling the horizontal noise coordinate by z makes waves shrink towards the horizon.
      float wx = (x - w * 0.5f) / w * z;
      float n = fbm(wx * 9.0f, z * 30.0f, 3, s.seed);
      // Folds the noise so that crests peak where n is 0.5.
      float crest = 1 - std::abs(2 * n - 1);  // sharp ridges
      float face = smoothstep(0.72f, 0.93f, crest);
      float trough = smoothstep(0.45f, 0.15f, crest);
      Color c = mix(base, mirror[y - top], face * s.ripple * (0.9f - 0.5f * depth));
      c = mix(c, scaled(base, 0.75f), trough * 0.5f);
      // Where detail is 0, at the horizon, the row is a flat sheen. From depth 0.12 downward the
      // wave colour is used in full.
      img.set(x, y, mix(sheen, c, detail));
    }
  }
  // A soft haze line right at the horizon.
  for (int y = std::max(0, top - 3); y < std::min(h, top + 4); ++y)
    for (int x = 0; x < w; ++x) img.add(x, y, s.nearHorizon, 0.08f * (1 - std::abs(y - top) / 4.0f));
}

void paintGlitter(Image& img, float x, float topY, float bottomY, float halfWidth, Color c, float strength,
                  uint32_t seed) {
  int y0 = std::max(0, static_cast<int>(topY)), y1 = std::min(img.height(), static_cast<int>(bottomY));
  for (int y = y0; y < y1; ++y) {
    // depth is 0 at topY and 1 at bottomY, and the half-width grows from 0.35 to 1.55 times
    // halfWidth.
    float depth = (y - topY) / (bottomY - topY);
    float hw = halfWidth * (0.35f + 1.2f * depth);
    // Scans 1.6 half-widths to each side, where the core exp(-1.6u²) has dropped below 2%.
    int xa = std::max(0, static_cast<int>(x - hw * 1.6f)), xb = std::min(img.width(), static_cast<int>(x + hw * 1.6f));
    for (int px = xa; px < xb; ++px) {
      float u = (px - x) / hw;
      float core = std::exp(-u * u * 1.6f);
      // Noise cells grow with depth, so sparkles are small and dense far away and larger close up.
      float n = valueNoise(px / (5.0f + 25.0f * depth), y / (1.2f + 4.0f * depth), seed);
      float spark = smoothstep(0.55f, 0.85f, n);
      float k = strength * core * (0.15f + 1.3f * spark) * (1 - 0.5f * depth);
      img.add(px, y, c, k);
    }
  }
}

Mask ridgeMask(int w, int h, float x0, float x1, float baseY, float height, float bottomY, float roughness,
               uint32_t seed) {
  Path p;
  // Starting at bottomY lets the fill close the outline along the base.
  p.moveTo({x0, bottomY});
  // Samples the ridge line every 4 pixels.
  for (float x = x0; x <= x1; x += 4) {
    float u = (x - x0) / (x1 - x0);
    float hump = std::sin(u * kPi);  // rises in the middle
    float n = fbm(x / 180.0f, 0.5f, 5, seed);
    // Broad noise scales the sine hump to between 55% and 100% of height, and finer noise shifts
    // the line by up to ±roughness/2.
    float y = baseY - height * hump * (0.55f + 0.45f * n) - roughness * (fbm(x / 25.0f, 3.0f, 3, seed + 1) - 0.5f);
    p.lineTo({x, y});
  }
  p.lineTo({x1, bottomY});
  return fill(p, w, h);
}

namespace {

// White tower with a red band, lit from the left like a cylinder.
Color towerShade(float x, float y, float cx, float halfW, float topY, float height, Color dark, bool fromRight) {
  // u runs from -1 at one edge to 1 at the other and is mirrored when the light comes from the
  // right. nz is how far the cylinder's surface faces the viewer.
  float u = std::clamp((x - cx) / halfW, -1.0f, 1.0f) * (fromRight ? -1.0f : 1.0f);
  float nz = std::sqrt(std::max(0.0f, 1 - u * u));
  float light = clamp01(0.25f + 0.85f * (-0.55f * u + 0.6f * nz));
  // Splits the height into four bands, and the part of each band past 0.55 of its height uses the
  // first colour.
  float band = std::fmod((y - topY) / height * 4.0f, 1.0f);
  Color paintCol = band > 0.55f ? hex(0xc0403a) : hex(0xf4ece2);
  Color lit = mix(hex(0xffd0a0), paintCol, 0.75f);  // warm sunset light
  return mix(dark, lit, light);
}

}  // namespace

void paintLighthouse(Image& img, float x, float baseY, float height, const LighthouseStyle& st) {
  const int w = img.width(), h = img.height();
  float s = height / 300.0f;  // proportions drawn for a 300 px tall tower
  float bodyTop = baseY - 215 * s;
  float bottomHalf = 30 * s, topHalf = 20 * s;

  Path body;
  body.polygon({{x - bottomHalf, baseY}, {x - topHalf, bodyTop}, {x + topHalf, bodyTop}, {x + bottomHalf, baseY}});
  // Each part gets its own mask so it can be painted on its own or united for the silhouette.
  Mask bodyM = fill(body, w, h);

  float galleryY = bodyTop - 6 * s;
  Path gallery;
  gallery.rect(x - 30 * s, galleryY, 60 * s, 7 * s);
  gallery.polygon({{x - 26 * s, galleryY + 7 * s},
                   {x + 26 * s, galleryY + 7 * s},
                   {x + topHalf, bodyTop + 10 * s},
                   {x - topHalf, bodyTop + 10 * s}});
  Mask galleryM = fill(gallery, w, h);
  // Railing: thin posts and a top bar.
  float railTop = galleryY - 16 * s;
  // The railing strokes are added into the gallery mask, so they are painted with the gallery.
  stroke(galleryM, {{x - 29 * s, railTop}, {x + 29 * s, railTop}}, 2.2f * s);
  for (int i = 0; i <= 8; ++i) {
    float px = x - 28 * s + i * 7 * s;
    stroke(galleryM, {{px, railTop}, {px, galleryY}}, 1.4f * s);
  }

  float roomBottom = galleryY, roomTop = galleryY - 34 * s, roomHalf = 15 * s;
  Path frame;
  frame.rect(x - roomHalf - 2 * s, roomBottom - 6 * s, (roomHalf + 2 * s) * 2, 6 * s);
  Mask frameM = fill(frame, w, h);
  for (int i = 0; i <= 3; ++i) {
    float px = x - roomHalf + i * roomHalf * 2 / 3;
    stroke(frameM, {{px, roomTop}, {px, roomBottom}}, 2.2f * s);
  }
  Path glass;
  glass.rect(x - roomHalf, roomTop, roomHalf * 2, roomBottom - roomTop);
  Mask glassM = fill(glass, w, h);

  Path roof;
  roof.moveTo({x - roomHalf - 5 * s, roomTop + 1 * s});
  roof.quadTo({x - roomHalf + 2 * s, roomTop - 22 * s}, {x, roomTop - 26 * s});
  roof.quadTo({x + roomHalf - 2 * s, roomTop - 22 * s}, {x + roomHalf + 5 * s, roomTop + 1 * s});
  // Ends the roof outline, which the fill closes along its base, before the cap circle is added as
  // a separate contour.
  roof.close();
  roof.circle(x, roomTop - 29 * s, 3.5f * s);
  Mask roofM = fill(roof, w, h);
  stroke(roofM, {{x, roomTop - 29 * s}, {x, roomTop - 40 * s}}, 1.5f * s);

  Vec2 lamp{x, (roomTop + roomBottom) / 2};
  if (st.lampOn) {
    paint(img, glassM, hex(0xfff2c0));
    radialGlow(img, lamp.x, lamp.y, 120 * s, withAlpha(hex(0xffd98a), 0.55f * st.lampStrength), 2.2f);
  } else {
    paint(img, glassM, [&](float px, float py) {
      return mix(hex(0x3a4a60), hex(0xffd9a0), clamp01(0.7f - (px - x) / roomHalf * 0.5f - (py - roomTop) / 80.0f));
    });
  }

  if (st.silhouette) {
    // In silhouette mode all parts are united so they are painted as one shape in a single colour.
    Mask all = unite(unite(bodyM, galleryM), unite(frameM, roofM));
    paint(img, all, st.dark);
    // A faint rim of sky light on the left edge.
    Mask rim = subtract(all, shifted(all, 2, 0));
    paint(img, rim, withAlpha(hex(0xff9f80), 0.25f));
  } else {
    paint(img, bodyM, [&](float px, float py) {
      // Tapers the half-width from bottom to body top at this row, so the cylinder shading follows
      // the body's edge.
      float hw = lerp(bottomHalf, topHalf, (baseY - py) / (baseY - bodyTop));
      return towerShade(px, py, x, hw, bodyTop, baseY - bodyTop, st.dark, st.lightFromRight);
    });
    // A door and two small windows.
    Path door;
    door.roundRect(x - 6 * s, baseY - 26 * s, 12 * s, 26 * s, 5 * s);
    door.roundRect(x - 3.5f * s, baseY - 95 * s, 7 * s, 12 * s, 3 * s);
    door.roundRect(x - 3 * s, baseY - 165 * s, 6 * s, 11 * s, 3 * s);
    paint(img, fill(door, w, h), mix(st.dark, hex(0x2a2030), 0.5f));
    Color metal = mix(st.dark, hex(0x302830), 0.4f);
    paint(img, galleryM,
          [&](float px, float) { return mix(metal, hex(0x705860), clamp01(0.5f - (px - x) / (30 * s))); });
    paint(img, frameM, metal);
    paint(img, roofM, [&](float px, float py) {
      float u = (px - x) / (roomHalf + 5 * s);
      return mix(hex(0x4a1c20), hex(0xc85040), clamp01(0.6f - 0.6f * u - (py - roomTop) / (60 * s)));
    });
  }
}

void paintBeam(Image& img, Vec2 from, float angle, float length, float spread, Color c) {
  float ca = std::cos(angle), sa = std::sin(angle);
  float reach = length;
  int x0 = std::max(0, static_cast<int>(from.x - reach)), x1 = std::min(img.width(), static_cast<int>(from.x + reach));
  int y0 = std::max(0, static_cast<int>(from.y - reach)), y1 = std::min(img.height(), static_cast<int>(from.y + reach));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float dx = x + 0.5f - from.x, dy = y + 0.5f - from.y;
      // Splits each pixel's offset into distances along and across the beam axis. Pixels behind
      // the source are skipped.
      float along = dx * ca + dy * sa;
      if (along <= 0) continue;
      float across = -dx * sa + dy * ca;
      // The beam starts 4 pixels wide and widens linearly with distance.
      float width = 4 + along * spread;
      // Combines a Gaussian fall-off across the beam with a (1 - along/length)^1.5 fade that
      // reaches zero at length.
      float k = std::exp(-(across * across) / (width * width)) * std::pow(1 - std::min(1.0f, along / length), 1.5f);
      // Contributions below 0.002 are skipped.
      if (k > 0.002f) img.add(x, y, c, c.a * k);
    }
}

}  // namespace art
