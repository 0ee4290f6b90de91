/*
 * Implements the painter's pipeline. Colour helpers and deterministic noise feed the colour
 * functions, Path flattens curves and shapes into polyline contours as they are added, and the
 * fill and stroke functions turn those contours into Mask coverage. Every drawing call widens the
 * mask's bounding box through touch, and the mask operations and paint loops visit only that box,
 * so any code that writes coverage must touch the area it writes. Image stores premultiplied
 * floats that over, add and set update per pixel, and writePng converts them back to straight
 * 8-bit RGBA and encodes them with libspng.
 */
#include "raster.hpp"

#include <spng.h>

#include <cstdio>
#include <memory>

namespace art {

// ---------------------------------------------------------------- colour ---

Color hex(uint32_t rgb, float alpha) {
  // Extracts each 8-bit channel from the packed value and scales it to 0..1. For example, a
  // channel byte of 128 gives 128/255 ≈ 0.502.
  return {((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, alpha};
}

Color mix(Color a, Color b, float t) {
  // Interpolates all four channels, alpha included, on straight colour. lerp does not clamp, so a
  // t outside 0..1 extrapolates.
  return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
}

// Finds the first stop at or beyond t and blends it with the stop before it. A t before the first
// stop or after the last returns that end stop's colour, and an empty gradient returns the default
// Color, which is opaque black.
Color Gradient::at(float t) const {
  if (stops_.empty()) return {};
  if (t <= stops_.front().first) return stops_.front().second;
  for (size_t i = 1; i < stops_.size(); ++i) {
    if (t <= stops_[i].first) {
      float span = stops_[i].first - stops_[i - 1].first;
      // Two stops at the same position give a span of 0, and k = 1 then jumps to the later colour
      // instead of dividing by zero. For stops at 0.2 and 0.6 with t = 0.5, k = 0.3/0.4 = 0.75.
      float k = span > 0 ? (t - stops_[i - 1].first) / span : 1.0f;
      return mix(stops_[i - 1].second, stops_[i].second, k);
    }
  }
  return stops_.back().second;
}

// ---------------------------------------------------------------- noise ----

uint32_t Rng::next() {
  // Advances the 64-bit state by a fixed odd step, then scrambles it with xor-shifts and
  // multiplications. The same seed always gives the same sequence.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // Returns the upper 32 bits of the mixed value.
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// Keeps the top 24 bits and divides by 2^24, so every result is an exact float in [0, 1). The
// largest possible result is (2^24 - 1)/2^24.
float Rng::uniform() { return (next() >> 8) * (1.0f / 16777216.0f); }

float hash2(int x, int y, uint32_t seed) {
  // Multiplies each coordinate and the seed by its own constant and xors the products, then mixes
  // the bits so that neighbouring lattice cells get unrelated values.
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  // Uses the same 24-bit scaling as Rng::uniform, giving a value in [0, 1).
  return (h >> 8) * (1.0f / 16777216.0f);
}

float valueNoise(float x, float y, uint32_t seed) {
  // floor, unlike truncation, picks the cell to the left for negative coordinates. For example, x
  // = -0.3 gives cell -1 and tx = 0.7.
  float fx = std::floor(x), fy = std::floor(y);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = x - fx, ty = y - fy;
  // Eases the fractions so the slope is zero at every lattice point, which hides the grid that
  // plain bilinear blending would show.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  float a = hash2(ix, iy, seed), b = hash2(ix + 1, iy, seed);
  float c = hash2(ix, iy + 1, seed), d = hash2(ix + 1, iy + 1, seed);
  // Blends the four corner values bilinearly, so the result never leaves their range.
  return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
}

float fbm(float x, float y, int octaves, uint32_t seed) {
  // Each octave halves the amplitude, and dividing by the summed amplitudes keeps the result in
  // the noise's range. With 3 octaves the weights are 0.5, 0.25 and 0.125, and norm is 0.875.
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // Offsets the seed by 101 per octave so that each octave reads a different lattice.
    sum += amp * valueNoise(x, y, seed + static_cast<uint32_t>(i) * 101u);
    norm += amp;
    // Roughly doubles the frequency each octave. The non-integer factor and the offsets keep the
    // lattices of successive octaves from lining up.
    x = x * 2.03f + 17.1f;
    y = y * 2.03f + 5.7f;
    amp *= 0.5f;
  }
  return sum / norm;
}

// ---------------------------------------------------------------- paths ----

std::vector<Vec2>& Path::current() {
  // Returns the contour that lineTo and the curve calls extend, creating one if the path has none
  // yet.
  if (contours_.empty()) contours_.emplace_back();
  return contours_.back();
}

Path& Path::moveTo(Vec2 p) {
  // Reuses a trailing empty contour, such as the one close or polygon leaves, instead of adding
  // another beside it.
  if (contours_.empty() || !contours_.back().empty()) contours_.emplace_back();
  contours_.back().push_back(p);
  return *this;
}

Path& Path::lineTo(Vec2 p) {
  current().push_back(p);
  return *this;
}

Path& Path::quadTo(Vec2 c, Vec2 p) {
  auto& pts = current();
  // With no current point, the control point is used as the start, so the curve begins there.
  Vec2 a = pts.empty() ? c : pts.back();
  auto more = quadPoints(a, c, p, 24);
  // Skips the first sample because it repeats the current point, so the contour gets no duplicate
  // vertex.
  pts.insert(pts.end(), more.begin() + 1, more.end());
  return *this;
}

Path& Path::cubicTo(Vec2 c1, Vec2 c2, Vec2 p) {
  auto& pts = current();
  Vec2 a = pts.empty() ? c1 : pts.back();
  // The cubic is flattened into 32 segments, which is 33 points.
  auto more = cubicPoints(a, c1, c2, p, 32);
  pts.insert(pts.end(), more.begin() + 1, more.end());
  return *this;
}

Path& Path::close() {
  // Only appends an empty contour. Fills always close a contour by joining its last point back to
  // its first.
  contours_.emplace_back();
  return *this;
}

Path& Path::ellipse(float cx, float cy, float rx, float ry, float rotation) {
  // Uses at least 24 vertices, rising with the larger radius: rx = 50 gives 60 vertices, while rx
  // = 10 gives 24.
  int n = std::max(24, static_cast<int>(std::max(rx, ry) * 1.2f));
  float cr = std::cos(rotation), sr = std::sin(rotation);
  std::vector<Vec2> pts;
  for (int i = 0; i < n; ++i) {
    float t = 2 * kPi * i / n;
    float x = rx * std::cos(t), y = ry * std::sin(t);
    // Rotates each point of the axis-aligned ellipse by rotation about the centre.
    pts.push_back({cx + x * cr - y * sr, cy + x * sr + y * cr});
  }
  return polygon(pts);
}

Path& Path::rect(float x, float y, float w, float h) {
  return polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

Path& Path::roundRect(float x, float y, float w, float h, float r) {
  // Caps the radius at half the shorter side so that opposite corners never overlap. For example,
  // w = 40, h = 20 and r = 15 give r = 10.
  r = std::min(r, std::min(w, h) / 2);
  std::vector<Vec2> pts;
  // Lists the corner centres in the order top-right, bottom-right, bottom-left, top-left, with y
  // pointing down.
  const Vec2 centres[4] = {{x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}};
  for (int c = 0; c < 4; ++c) {
    // Each corner sweeps a quarter turn starting where the previous one ended, using 13 points per
    // arc. The straight sides come from joining one arc's last point to the next arc's first.
    float start = -kPi / 2 + c * kPi / 2;
    for (int i = 0; i <= 12; ++i) {
      float t = start + (kPi / 2) * i / 12;
      pts.push_back({centres[c].x + r * std::cos(t), centres[c].y + r * std::sin(t)});
    }
  }
  return polygon(pts);
}

Path& Path::polygon(const std::vector<Vec2>& pts) {
  // Drops a trailing empty contour, then leaves a new empty one after the shape, so that later
  // lineTo calls start afresh rather than extend this shape.
  if (!contours_.empty() && contours_.back().empty()) contours_.pop_back();
  contours_.push_back(pts);
  contours_.emplace_back();
  return *this;
}

Path& Path::smoothClosed(const std::vector<Vec2>& p) {
  std::vector<Vec2> out;
  size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    // Neighbour indices wrap around both ends so the spline closes smoothly.
    Vec2 p0 = p[(i + n - 1) % n], p1 = p[i], p2 = p[(i + 1) % n], p3 = p[(i + 2) % n];
    // Places each control point one sixth of the neighbour-to-neighbour vector away from its end
    // point, which turns the spline's tangents into cubic Bézier controls.
    Vec2 c1 = p1 + (p2 - p0) * (1.0f / 6), c2 = p2 - (p3 - p1) * (1.0f / 6);
    auto seg = cubicPoints(p1, c1, c2, p2, 16);
    // Drops each segment's last point because it equals the next segment's first. The final joint
    // back to p[0] comes from the fill's closing edge.
    out.insert(out.end(), seg.begin(), seg.end() - 1);
  }
  return polygon(out);
}

// Samples the curve at n + 1 evenly spaced t values, both ends included, using the Bernstein form.
std::vector<Vec2> quadPoints(Vec2 a, Vec2 c, Vec2 b, int n) {
  std::vector<Vec2> pts;
  for (int i = 0; i <= n; ++i) {
    float t = static_cast<float>(i) / n, u = 1 - t;
    pts.push_back(a * (u * u) + c * (2 * u * t) + b * (t * t));
  }
  return pts;
}

std::vector<Vec2> cubicPoints(Vec2 a, Vec2 c1, Vec2 c2, Vec2 b, int n) {
  std::vector<Vec2> pts;
  for (int i = 0; i <= n; ++i) {
    float t = static_cast<float>(i) / n, u = 1 - t;
    pts.push_back(a * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + b * (t * t * t));
  }
  return pts;
}

// ---------------------------------------------------------------- masks ----

Mask::Mask(int w, int h) : w_(w), h_(h), v_(static_cast<size_t>(w) * h, 0.0f), bx0_(w), by0_(h), bx1_(0), by1_(0) {}

// Grows the box to include the rectangle, then clips it to the mask. A new mask starts with an
// inverted box (x0 = width, x1 = 0), so the first touch sets the box exactly.
void Mask::touch(int x0, int y0, int x1, int y1) {
  bx0_ = std::max(0, std::min(bx0_, x0));
  by0_ = std::max(0, std::min(by0_, y0));
  bx1_ = std::min(w_, std::max(bx1_, x1));
  by1_ = std::min(h_, std::max(by1_, y1));
}

float Mask::sample(float x, float y) const {
  // Shifts to pixel-centre coordinates, so sampling at a centre such as (3.5, 2.5) returns exactly
  // that pixel's value.
  x -= 0.5f;
  y -= 0.5f;
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  float tx = x - ix, ty = y - iy;
  // Neighbours outside the mask count as 0, so sampled values fade out towards the border.
  auto get = [this](int px, int py) { return (px < 0 || py < 0 || px >= w_ || py >= h_) ? 0.0f : at(px, py); };
  return lerp(lerp(get(ix, iy), get(ix + 1, iy), tx), lerp(get(ix, iy + 1), get(ix + 1, iy + 1), tx), ty);
}

namespace {

// Holds a non-horizontal edge stored top to bottom. dir is +1 if the edge originally ran downwards
// and -1 if it ran upwards, for the winding count.
struct Edge {
  float x0, y0, x1, y1;
  int dir;
};

// Records where one sample row crosses an edge, together with that edge's direction.
struct Crossing {
  float x;
  int dir;
};

// Adds coverage `k` for the horizontal span [xa, xb) to a row accumulator.
void addSpan(std::vector<float>& acc, int w, float xa, float xb, float k) {
  // Clips the span to the row. For xa = 2.3, xb = 4.6 and k = 0.125, pixel 2 gets 0.7k, pixel 3
  // gets k and pixel 4 gets 0.6k.
  xa = std::max(xa, 0.0f);
  xb = std::min(xb, static_cast<float>(w));
  if (xb <= xa) return;
  int ia = static_cast<int>(xa), ib = static_cast<int>(xb);
  if (ia == ib) {
    acc[ia] += (xb - xa) * k;
    return;
  }
  acc[ia] += (ia + 1 - xa) * k;
  for (int i = ia + 1; i < ib; ++i) acc[i] += k;
  // When xb lies exactly on the right border, ib equals w and there is no partial pixel left to
  // add.
  if (ib < w) acc[ib] += (xb - ib) * k;
}

}  // namespace

namespace {

// Fills one closed contour (non-zero winding) into the mask, combining by max.
void fillContour(Mask& m, const std::vector<Vec2>& c) {
  const int w = m.width(), h = m.height();
  std::vector<Edge> edges;
  // Tracks the vertex bounding box, which limits the rows and columns visited.
  float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
  for (size_t i = 0; i < c.size(); ++i) {
    Vec2 a = c[i], b = c[(i + 1) % c.size()];
    minx = std::min(minx, a.x);
    maxx = std::max(maxx, a.x);
    miny = std::min(miny, a.y);
    maxy = std::max(maxy, a.y);
    // Horizontal edges never cross a sample row, so they are dropped, though they still count
    // towards the bounding box.
    if (a.y == b.y) continue;
    edges.push_back(a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1});
  }
  if (edges.empty()) return;
  int ry0 = std::max(0, static_cast<int>(std::floor(miny)));
  // The +1 keeps the last partly covered row and column. Both ends are then clipped to the mask.
  int ry1 = std::min(h, static_cast<int>(std::ceil(maxy)) + 1);
  int rx0 = std::max(0, static_cast<int>(std::floor(minx)));
  int rx1 = std::min(w, static_cast<int>(std::ceil(maxx)) + 1);
  if (ry0 >= ry1 || rx0 >= rx1) return;
  // Widens the mask's box before writing so that later mask operations include this area.
  m.touch(rx0, ry0, rx1, ry1);

  constexpr int kSub = 8;
  // Holds one accumulator per column, reused for every row. Only the visited columns are cleared
  // for each row.
  std::vector<float> acc(static_cast<size_t>(w) + 1);
  std::vector<Crossing> xs;
  for (int py = ry0; py < ry1; ++py) {
    std::fill(acc.begin() + rx0, acc.begin() + rx1, 0.0f);
    for (int s = 0; s < kSub; ++s) {
      // Samples the middle of each of 8 sub-rows, giving vertical antialiasing while addSpan keeps
      // the horizontal coverage exact. For py = 10 the sample rows are 10.0625, 10.1875, …
      // 10.9375.
      float sy = py + (s + 0.5f) / kSub;
      xs.clear();
      for (const Edge& e : edges)
        if (sy >= e.y0 && sy < e.y1) xs.push_back({e.x0 + (sy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir});
      std::sort(xs.begin(), xs.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      int wind = 0;
      float start = 0;
      for (const Crossing& x : xs) {
        int before = wind;
        wind += x.dir;
        // Under the non-zero rule a span starts where the winding leaves 0 and ends where it
        // returns to 0, so self-overlapping parts of a contour are covered only once.
        if (before == 0 && wind != 0) start = x.x;
        if (before != 0 && wind == 0) addSpan(acc, w, start, x.x, 1.0f / kSub);
      }
    }
    for (int x = rx0; x < rx1; ++x) {
      float& v = m.ref(x, py);
      // Caps the summed coverage at 1 and keeps the larger of it and the existing value, so shapes
      // drawn into the same mask unite.
      v = std::max(v, std::min(1.0f, acc[x]));
    }
  }
}

}  // namespace

// Every contour is filled on its own and the results are united, so the
// direction in which a contour was drawn never matters.
void fillInto(Mask& m, const Path& path) {
  // Contours with fewer than three points enclose no area and are skipped. This also discards the
  // empty contours left by close and polygon.
  for (const auto& c : path.contours())
    if (c.size() >= 3) fillContour(m, c);
}

Mask fill(const Path& path, int w, int h) {
  Mask m(w, h);
  fillInto(m, path);
  return m;
}

void stroke(Mask& m, const std::vector<Vec2>& line, float w0, float w1) {
  if (line.empty()) return;
  // Cumulative length, so the width tapers by distance along the line.
  std::vector<float> len(line.size(), 0.0f);
  for (size_t i = 1; i < line.size(); ++i) {
    Vec2 d = line[i] - line[i - 1];
    len[i] = len[i - 1] + std::sqrt(d.x * d.x + d.y * d.y);
  }
  // Keeps the division below finite when every point coincides, in which case the length ratio is
  // 0.
  float total = std::max(len.back(), 1e-6f);
  // A single point becomes one zero-length segment, which draws a round dot.
  size_t segs = line.size() == 1 ? 1 : line.size() - 1;
  for (size_t i = 0; i < segs; ++i) {
    Vec2 a = line[i], b = line.size() == 1 ? line[0] : line[i + 1];
    // Takes each end's width from its share of the total length. For example, w0 = 4 and w1 = 0
    // give a width of 2 halfway along.
    float wa = lerp(w0, w1, len[i] / total), wb = lerp(w0, w1, len[std::min(i + 1, line.size() - 1)] / total);
    // The margin is half the larger width plus 2 pixels, to fit the antialiased rim.
    float pad = std::max(wa, wb) / 2 + 2;
    int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - pad)));
    int x1 = std::min(m.width(), static_cast<int>(std::ceil(std::max(a.x, b.x) + pad)));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - pad)));
    int y1 = std::min(m.height(), static_cast<int>(std::ceil(std::max(a.y, b.y) + pad)));
    if (x0 >= x1 || y0 >= y1) continue;
    m.touch(x0, y0, x1, y1);
    Vec2 ab = b - a;
    float ll = ab.x * ab.x + ab.y * ab.y;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        Vec2 p{x + 0.5f, y + 0.5f};
        Vec2 ap = p - a;
        // Projects the pixel centre onto the segment and clamps it to the ends, so the distance is
        // to the nearest point on the segment and the ends become round caps.
        float t = ll > 0 ? clamp01((ap.x * ab.x + ap.y * ab.y) / ll) : 0.0f;
        Vec2 q = a + ab * t;
        float dx = p.x - q.x, dy = p.y - q.y;
        float d = std::sqrt(dx * dx + dy * dy);
        float half = lerp(wa, wb, t) / 2;
        // Coverage falls from 1 to 0 across one pixel around the distance half. Lines thinner than
        // a pixel keep a half-width of 0.5 but are scaled by 2·half, so a 0.5-wide line peaks at
        // 0.5.
        float cov = clamp01(std::max(half, 0.5f) - d + 0.5f) * std::min(1.0f, 2 * half);
        float& v = m.ref(x, y);
        // Taking the maximum stops overlapping segments and shared caps from summing to extra
        // darkness.
        v = std::max(v, cov);
      }
  }
}

void strokePath(Mask& m, const Path& path, float w) {
  for (const auto& c : path.contours()) {
    if (c.size() < 2) continue;
    std::vector<Vec2> loop = c;
    // Repeats the first point so that the closing edge is stroked too.
    loop.push_back(c.front());
    stroke(m, loop, w);
  }
}

void softCircle(Mask& m, float cx, float cy, float r, float feather) {
  // Raises a feather narrower than one pixel to 1, because a narrower one would leave hard steps.
  feather = std::max(feather, 1.0f);
  float outer = r + feather / 2;
  int x0 = std::max(0, static_cast<int>(std::floor(cx - outer)));
  int x1 = std::min(m.width(), static_cast<int>(std::ceil(cx + outer)) + 1);
  int y0 = std::max(0, static_cast<int>(std::floor(cy - outer)));
  int y1 = std::min(m.height(), static_cast<int>(std::ceil(cy + outer)) + 1);
  if (x0 >= x1 || y0 >= y1) return;
  m.touch(x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      float d = std::sqrt(dx * dx + dy * dy);
      // Coverage is 1 out to r - feather/2 and 0 from r + feather/2. For example, r = 10 and
      // feather = 4 give full coverage to distance 8 and none from 12.
      float cov = 1 - smoothstep(r - feather / 2, r + feather / 2, d);
      float& v = m.ref(x, y);
      v = std::max(v, cov);
    }
}

namespace {

template <class F>
Mask combine(const Mask& a, const Mask& b, int x0, int y0, int x1, int y1, F f) {
  // Returns a mask the size of a in which only the given box is computed and everything else stays
  // 0. Both inputs are indexed with the same x and y, so they must have the same size.
  Mask out(a.width(), a.height());
  if (x0 >= x1 || y0 >= y1) return out;
  out.touch(x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.ref(x, y) = f(a.at(x, y), b.at(x, y));
  return out;
}

}  // namespace

Mask intersect(const Mask& a, const Mask& b) {
  // The product can be non-zero only where both boxes overlap, so their intersection is the only
  // area that needs computing.
  return combine(a, b, std::max(a.x0(), b.x0()), std::max(a.y0(), b.y0()), std::min(a.x1(), b.x1()),
                 std::min(a.y1(), b.y1()), [](float p, float q) { return p * q; });
}

Mask subtract(const Mask& a, const Mask& b) {
  // Only a's box can be non-zero in the result.
  return combine(a, b, a.x0(), a.y0(), a.x1(), a.y1(), [](float p, float q) { return p * (1 - q); });
}

Mask unite(const Mask& a, const Mask& b) {
  // An empty mask changes nothing under max, so the other mask is returned as it is.
  if (a.empty()) return b;
  if (b.empty()) return a;
  return combine(a, b, std::min(a.x0(), b.x0()), std::min(a.y0(), b.y0()), std::max(a.x1(), b.x1()),
                 std::max(a.y1(), b.y1()), [](float p, float q) { return std::max(p, q); });
}

Mask shifted(const Mask& m, int dx, int dy) {
  Mask out(m.width(), m.height());
  if (m.empty()) return out;
  // The new box is the source box moved by the offset and clipped, so content shifted past the
  // border is lost.
  int x0 = std::max(0, m.x0() + dx), x1 = std::min(m.width(), m.x1() + dx);
  int y0 = std::max(0, m.y0() + dy), y1 = std::min(m.height(), m.y1() + dy);
  if (x0 >= x1 || y0 >= y1) return out;
  out.touch(x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.ref(x, y) = m.at(x - dx, y - dy);
  return out;
}

Mask scaledMask(const Mask& m, float k) {
  Mask out(m.width(), m.height());
  if (m.empty()) return out;
  out.touch(m.x0(), m.y0(), m.x1(), m.y1());
  for (int y = m.y0(); y < m.y1(); ++y)
    for (int x = m.x0(); x < m.x1(); ++x) out.ref(x, y) = clamp01(m.at(x, y) * k);
  return out;
}

namespace {

// One box pass of radius r over a line of n values with stride. Values beyond
// the ends repeat the end values: inside a padded window they are zero anyway,
// and at the picture's border a shape that runs off the edge stays solid.
void boxLine(float* data, int n, size_t stride, int r, std::vector<float>& tmp) {
  tmp.assign(static_cast<size_t>(n), 0.0f);
  // Clamping the index repeats the end values beyond either end of the line.
  auto at = [&](int i) { return data[static_cast<size_t>(std::clamp(i, 0, n - 1)) * stride]; };
  float norm = 1.0f / (2 * r + 1);
  float sum = 0;
  // Seeds the window sum for position 0 with indices -r..r.
  for (int i = -r; i <= r; ++i) sum += at(i);
  for (int i = 0; i < n; ++i) {
    tmp[i] = sum * norm;
    // Slides the window one step by adding the entering value and removing the leaving one, so a
    // pass costs O(n) whatever r is.
    sum += at(i + r + 1) - at(i - r);
  }
  // Results are staged in tmp because writing in place would change values that later windows
  // still read.
  for (int i = 0; i < n; ++i) data[static_cast<size_t>(i) * stride] = tmp[i];
}

}  // namespace

Mask blurred(const Mask& m, float radius) {
  Mask out = m;
  if (m.empty() || radius < 0.5f) return out;
  // Three box passes of this radius approximate a Gaussian of sigma ~ radius.
  int r = std::max(1, static_cast<int>(std::lround(radius)));
  // Three passes each spread coverage by r, so a margin of 3r + 1 pixels holds all of it. The box
  // grows by that margin before blurring.
  int pad = 3 * r + 1;
  int x0 = std::max(0, m.x0() - pad), x1 = std::min(m.width(), m.x1() + pad);
  int y0 = std::max(0, m.y0() - pad), y1 = std::min(m.height(), m.y1() + pad);
  out.touch(x0, y0, x1, y1);
  std::vector<float> tmp;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = y0; y < y1; ++y) boxLine(&out.ref(x0, y), x1 - x0, 1, r, tmp);
    // Runs the columns after the rows, stepping one image row at a time through the whole-width
    // buffer.
    for (int x = x0; x < x1; ++x) boxLine(&out.ref(x, y0), y1 - y0, static_cast<size_t>(m.width()), r, tmp);
  }
  return out;
}

Mask outlineOf(const Mask& m, float width) {
  // Blurs the shape by the line width; the outline is wherever the blurred value drops below the
  // solid interior.
  Mask b = blurred(m, width);
  Mask out(m.width(), m.height());
  if (m.empty()) return out;
  out.touch(m.x0(), m.y0(), m.x1(), m.y1());
  for (int y = m.y0(); y < m.y1(); ++y)
    for (int x = m.x0(); x < m.x1(); ++x) {
      // Deep inside, the blurred shape is ~1; near its edge it drops towards 0.5.
      out.ref(x, y) = m.at(x, y) * (1 - smoothstep(0.72f, 0.93f, b.at(x, y)));
    }
  return out;
}

// ---------------------------------------------------------------- image ----

Image::Image(int w, int h) : w_(w), h_(h), p_(static_cast<size_t>(w) * h * 4, 0.0f) {}

void Image::over(int x, int y, Color c, float coverage) {
  // Effective alpha is the colour's alpha times the coverage. For example, with a = 0.5, white
  // painted over a stored red of 0.2 gives a red of 0.5 + 0.1 = 0.6.
  float a = clamp01(c.a * coverage);
  float* p = px(x, y);
  p[0] = c.r * a + p[0] * (1 - a);
  p[1] = c.g * a + p[1] * (1 - a);
  p[2] = c.b * a + p[2] * (1 - a);
  p[3] = a + p[3] * (1 - a);
}

void Image::add(int x, int y, Color c, float k) {
  float* p = px(x, y);
  // Scales the light by the pixel's alpha, so transparent pixels receive none and the
  // premultiplied values stay consistent.
  p[0] += c.r * k * p[3];
  p[1] += c.g * k * p[3];
  p[2] += c.b * k * p[3];
}

void Image::set(int x, int y, Color c) {
  float* p = px(x, y);
  // Converts the straight colour to premultiplied form as it is stored.
  p[0] = c.r * c.a;
  p[1] = c.g * c.a;
  p[2] = c.b * c.a;
  p[3] = c.a;
}

void radialGlow(Image& img, float cx, float cy, float r, Color c, float power) {
  // Visits the square around the centre.
  int x0 = std::max(0, static_cast<int>(cx - r)), x1 = std::min(img.width(), static_cast<int>(cx + r) + 1);
  int y0 = std::max(0, static_cast<int>(cy - r)), y1 = std::min(img.height(), static_cast<int>(cy + r) + 1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      float d = std::sqrt(dx * dx + dy * dy) / r;
      if (d >= 1) continue;
      // Pixels at distance r or more are skipped. With power 2, a pixel at half the radius gets a
      // quarter of c.a.
      img.add(x, y, c, c.a * std::pow(1 - d, power));
    }
}

void vignette(Image& img, float strength, float softness) {
  float cx = img.width() / 2.0f, cy = img.height() / 2.0f;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // Offsets are normalised to run from -1 to 1 between the centre and each edge.
      float dx = (x + 0.5f - cx) / cx, dy = (y + 0.5f - cy) / cy;
      // Weights the horizontal distance by 0.8 and divides by 1.34, so a corner gives
      // sqrt(1.8)/1.34 ≈ 1.0.
      float d = std::sqrt(dx * dx * 0.8f + dy * dy * 1.0f) / 1.34f;
      // k is 1 for d below 1 - softness and falls to 1 - strength at d = 1. Alpha is left
      // untouched.
      float k = 1 - strength * smoothstep(1 - softness, 1.0f, d);
      float* p = img.px(x, y);
      p[0] *= k;
      p[1] *= k;
      p[2] *= k;
    }
}

bool writePng(const Image& img, const std::string& path, bool dither) {
  const int w = img.width(), h = img.height();
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* p = img.px(x, y);
      float a = clamp01(p[3]);
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      // The dither offset lies between -0.5 and 0.5 of one 8-bit step and is fixed per pixel
      // position, so repeated runs write identical files.
      float d = dither ? hash2(x, y, 0x5eed) - 0.5f : 0.0f;
      for (int c = 0; c < 3; ++c) {
        float v = a > 0 ? p[c] / a : 0.0f;  // back to straight colour
        // Adds the dither, rounds to nearest with +0.5, then clamps to 0..255.
        o[c] = static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f + d, 0.0f, 255.0f));
      }
      // Alpha was clamped to 0..1 above, so this result stays within 0..255.
      o[3] = static_cast<uint8_t>(a * 255.0f + 0.5f);
      if (o[3] == 0) o[0] = o[1] = o[2] = 0;  // keep invisible pixels clean
    }

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The unique_ptr frees the encoder context however the function exits.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  bool ok = ctx != nullptr;
  // Each step runs only if the ones before it succeeded, and the file is closed below in every
  // case.
  if (ok) ok = spng_set_png_file(ctx.get(), f) == 0;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(w);
  ihdr.height = static_cast<uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (ok) ok = spng_set_ihdr(ctx.get(), &ihdr) == 0;
  if (ok) ok = spng_encode_image(ctx.get(), out.data(), out.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
  // Frees the context before closing the file it writes to.
  ctx.reset();
  // A failed close also returns false, since it can report a failed final write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace art
