// A small software painter for the demo's generated art.
//
// Shapes are described as paths, turned into coverage masks (antialiased by
// sub-scanline sampling with exact horizontal coverage), combined with simple
// mask algebra, and painted into a floating-point RGBA image through colour
// functions ("shaders"). The image keeps premultiplied colour internally and is
// written out as straight (non-premultiplied) 8-bit RGBA.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace art {

constexpr float kPi = 3.14159265358979f;

struct Vec2 {
  float x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
inline Vec2 lerp(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float smoothstep(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Straight (non-premultiplied) colour, components 0..1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};
Color hex(uint32_t rgb, float alpha = 1.0f);
Color mix(Color a, Color b, float t);
inline Color withAlpha(Color c, float a) { return {c.r, c.g, c.b, a}; }
inline Color scaled(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

// Piecewise-linear colour ramp over t in 0..1 (stops sorted by position).
class Gradient {
 public:
  Gradient(std::initializer_list<std::pair<float, Color>> stops) : stops_(stops) {}
  Color at(float t) const;

 private:
  std::vector<std::pair<float, Color>> stops_;
};

// ---------------------------------------------------------------- noise ----

// Deterministic generator (splitmix64); never seeded from time.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint32_t next();
  float uniform();  // [0, 1)
  float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }

 private:
  uint64_t state_;
};

float hash2(int x, int y, uint32_t seed);                 // [0, 1)
float valueNoise(float x, float y, uint32_t seed);        // smooth, [0, 1]
float fbm(float x, float y, int octaves, uint32_t seed);  // [0, 1] roughly

// ---------------------------------------------------------------- paths ----

class Path {
 public:
  Path& moveTo(Vec2 p);
  Path& lineTo(Vec2 p);
  Path& quadTo(Vec2 c, Vec2 p);
  Path& cubicTo(Vec2 c1, Vec2 c2, Vec2 p);
  Path& close();  // contours are always filled as closed; this only starts a new one

  Path& ellipse(float cx, float cy, float rx, float ry, float rotation = 0);
  Path& circle(float cx, float cy, float r) { return ellipse(cx, cy, r, r); }
  Path& rect(float x, float y, float w, float h);
  Path& roundRect(float x, float y, float w, float h, float radius);
  Path& polygon(const std::vector<Vec2>& pts);
  // Closed Catmull-Rom spline through the points.
  Path& smoothClosed(const std::vector<Vec2>& pts);

  const std::vector<std::vector<Vec2>>& contours() const { return contours_; }

 private:
  std::vector<Vec2>& current();
  std::vector<std::vector<Vec2>> contours_;
};

// Points along curves, for strokes.
std::vector<Vec2> quadPoints(Vec2 a, Vec2 c, Vec2 b, int n = 24);
std::vector<Vec2> cubicPoints(Vec2 a, Vec2 c1, Vec2 c2, Vec2 b, int n = 32);

// ---------------------------------------------------------------- masks ----

// Coverage 0..1 per pixel, with a conservative bounding box of the non-zero area.
class Mask {
 public:
  Mask(int w, int h);
  int width() const { return w_; }
  int height() const { return h_; }
  float at(int x, int y) const { return v_[static_cast<size_t>(y) * w_ + x]; }
  float sample(float x, float y) const;  // bilinear, 0 outside
  float& ref(int x, int y) { return v_[static_cast<size_t>(y) * w_ + x]; }
  void touch(int x0, int y0, int x1, int y1);  // widen the box (exclusive ends)
  int x0() const { return bx0_; }
  int y0() const { return by0_; }
  int x1() const { return bx1_; }
  int y1() const { return by1_; }
  bool empty() const { return bx0_ >= bx1_ || by0_ >= by1_; }

 private:
  int w_, h_;
  std::vector<float> v_;
  int bx0_, by0_, bx1_, by1_;
};

Mask fill(const Path& path, int w, int h);
void fillInto(Mask& m, const Path& path);  // union with what is there
// Stroke along a polyline whose width goes linearly from w0 to w1 (round caps).
void stroke(Mask& m, const std::vector<Vec2>& line, float w0, float w1);
inline void stroke(Mask& m, const std::vector<Vec2>& line, float w) { stroke(m, line, w, w); }
// Stroke along every contour of a path (closed), e.g. for line art.
void strokePath(Mask& m, const Path& path, float w);
// Analytic soft disc: 1 inside r - feather/2, 0 outside r + feather/2 (union).
void softCircle(Mask& m, float cx, float cy, float r, float feather);

Mask intersect(const Mask& a, const Mask& b);
Mask subtract(const Mask& a, const Mask& b);  // a * (1 - b)
Mask unite(const Mask& a, const Mask& b);     // max
Mask shifted(const Mask& m, int dx, int dy);
Mask blurred(const Mask& m, float radius);  // approximately Gaussian (3 box passes)
Mask scaledMask(const Mask& m, float k);
// A thin line just inside the edge of a shape (line art of the union, not of its parts).
Mask outlineOf(const Mask& m, float width = 1.0f);

// ---------------------------------------------------------------- image ----

class Image {
 public:
  Image(int w, int h);  // transparent
  int width() const { return w_; }
  int height() const { return h_; }
  // Premultiplied components of a pixel.
  float* px(int x, int y) { return &p_[(static_cast<size_t>(y) * w_ + x) * 4]; }
  const float* px(int x, int y) const { return &p_[(static_cast<size_t>(y) * w_ + x) * 4]; }
  // Source-over with a straight colour scaled by coverage.
  void over(int x, int y, Color c, float coverage);
  // Adds light (colour times k) to an opaque picture.
  void add(int x, int y, Color c, float k);
  void set(int x, int y, Color c);

 private:
  int w_, h_;
  std::vector<float> p_;
};

// Paints a mask with a colour function f(x, y) -> straight Color (source-over).
template <class F>
void paint(Image& img, const Mask& m, F f) {
  for (int y = m.y0(); y < m.y1(); ++y)
    for (int x = m.x0(); x < m.x1(); ++x) {
      float c = m.at(x, y);
      if (c > 0) img.over(x, y, f(x + 0.5f, y + 0.5f), c);
    }
}
inline void paint(Image& img, const Mask& m, Color c) {
  paint(img, m, [c](float, float) { return c; });
}
// Adds light through a mask; f's alpha scales the light.
template <class F>
void glow(Image& img, const Mask& m, F f) {
  for (int y = m.y0(); y < m.y1(); ++y)
    for (int x = m.x0(); x < m.x1(); ++x) {
      float c = m.at(x, y);
      if (c > 0) {
        Color col = f(x + 0.5f, y + 0.5f);
        img.add(x, y, col, c * col.a);
      }
    }
}
inline void glow(Image& img, const Mask& m, Color c) {
  glow(img, m, [c](float, float) { return c; });
}
// Sets every pixel from f(x, y).
template <class F>
void fillAll(Image& img, F f) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.set(x, y, f(x + 0.5f, y + 0.5f));
}
// Radial glow added around a point: light falls off as (1 - d/r)^power.
void radialGlow(Image& img, float cx, float cy, float r, Color c, float power = 2.0f);
// Darkens the corners of an opaque picture.
void vignette(Image& img, float strength, float softness = 0.6f);

// Writes straight-alpha 8-bit RGBA. `dither` adds sub-LSB noise against banding
// in smooth gradients (deterministic). Returns false on failure.
bool writePng(const Image& img, const std::string& path, bool dither);

}  // namespace art
