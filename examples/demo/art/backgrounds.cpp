// The five full-screen pictures: title, town, festival, lighthouse, ending.
#include "art.hpp"
#include "scenery.hpp"

namespace art {

namespace {

// Shorthand for the 1280×720 screen size, used by every full-screen picture below.
constexpr int W = kScreenW, H = kScreenH;

// A soft oval of light behind the title text.
void titleGlowPanel(Image& img, float cx, float cy, float rx, float ry) {
  // Visits every pixel. d is the squared normalised distance from the centre, equal to 1 on the
  // oval's rim. Light is added with strength 0.10·exp(−2.2d): 0.10 at the centre, about 0.011 at
  // the rim, and nothing past d = 1.6.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
      float d = dx * dx + dy * dy;
      if (d < 1.6f) img.add(x, y, hex(0xffe6f0), 0.10f * std::exp(-d * 2.2f));
    }
}

// The dark headland on the right of the title, with rocks and foam at its foot.
void paintHeadland(Image& img, float horizon) {
  Path cliff;
  cliff.moveTo({770, H + 2});
  // The cliff's top edge is sampled every 3 px from x = 770 to past the right edge; u runs from 0
  // to 1 across that span. The rise is complete by u = 0.32, taking the top from 680 up to horizon
  // − 140. The second term drops the top by up to 26 px near the right edge, and the noise adds up
  // to ±8·(0.3 + rise).
  for (float x = 770; x <= W + 4; x += 3) {
    float u = (x - 770) / (W - 770);
    float rise = smoothstep(0.0f, 0.32f, u);  // steep face climbing from the sea
    float y = lerp(H - 40, horizon - 140, rise) + 26 * smoothstep(0.75f, 1.0f, u) -
              16 * (fbm(x / 35.0f, 1.0f, 4, 31) - 0.5f) * (0.3f + rise);
    cliff.lineTo({x, y});
  }
  // The outline starts and ends 2 px below the bottom of the picture, so the filled cliff reaches
  // the bottom edge.
  cliff.lineTo({W + 4, H + 2});
  Mask cliffM = fill(cliff, W, H);
  paint(img, cliffM, [](float x, float y) {
    float strata = fbm(x / 7.0f, y / 70.0f, 4, 33);  // vertical cracks in the rock
    float shade = fbm(x / 90.0f, y / 90.0f, 3, 34);
    Color rock = mix(hex(0x1e1838), hex(0x0f0b1f), shade);
    return mix(rock, hex(0x0a0816), smoothstep(0.55f, 0.8f, strata) * 0.6f);
  });
  // The cliff minus a copy moved by (2, 3) leaves a thin band along the outline on the side away
  // from the shift; that band is tinted as a rim.
  Mask rim = subtract(cliffM, shifted(cliffM, 2, 3));
  paint(img, rim, withAlpha(hex(0xe07a80), 0.4f));

  // Rocks and the foam where the cliff meets the water.
  Rng rng(35);
  Path rocks;
  for (int i = 0; i < 9; ++i) {
    float x = rng.range(730, 900), y = rng.range(650, 712);
    float r = rng.range(6, 22);
    rocks.ellipse(x, y, r * 1.5f, r * 0.7f, rng.range(-0.2f, 0.2f));
  }
  Mask rocksM = fill(rocks, W, H);
  paint(img, rocksM, hex(0x141028));
  Mask foam(W, H);
  for (int i = 0; i < 40; ++i) {
    float x = rng.range(720, 960), y = rng.range(655, 718);
    float len = rng.range(8, 30);
    stroke(foam, {{x, y}, {x + len, y + rng.range(-1.0f, 1.0f)}}, rng.range(0.8f, 2.0f));
  }
  // Foam is taken out wherever the cliff is, so strokes that reach into the rock only show over
  // the water.
  Mask foamM = subtract(foam, cliffM);
  paint(img, foamM, withAlpha(hex(0xd8b8d8), 0.35f));
}

// A small house standing on groundY: wall, hip roof, windows (some lit).
struct HouseStyle {
  // paintHouseRow overwrites wall and roof for each house. Every colour is mixed toward haze by
  // hazeAmount.
  Color wall, roof, haze;
  float hazeAmount;  // 0 near .. 1 lost in the distance
  float litChance;   // share of windows with the lights on
};

// Draws the side wall, the front wall, the windows and then the roof, so the roof and eaves
// overlap the top of the walls. The random draws for roof height and windows advance the shared
// generator, which changes every later house in a row.
void paintHouse(Image& img, Rng& rng, float x, float groundY, float w, float h, const HouseStyle& st) {
  auto hazed = [&](Color c) { return mix(c, st.haze, st.hazeAmount); };
  float top = groundY - h;
  float roofH = h * rng.range(0.3f, 0.45f), eave = w * 0.07f;
  // Side wall (in shade) to the right, giving some depth.
  float depth = w * 0.18f;
  Path side;
  side.polygon(
      {{x + w, groundY}, {x + w, top}, {x + w + depth, top - depth * 0.35f}, {x + w + depth, groundY - depth * 0.35f}});
  paint(img, fill(side, img.width(), img.height()), hazed(scaled(st.wall, 0.62f)));
  Path wall;
  wall.rect(x, top, w, h);
  Mask wallM = fill(wall, img.width(), img.height());
  paint(img, wallM, [&](float, float py) {
    // under is 1 at the wall top and falls to 0 a quarter of the way down. The shadow therefore
    // mixes up to 60% toward the wall colour scaled by 0.7.
    float under = smoothstep(top + h * 0.25f, top, py);  // shadow under the eaves
    return hazed(mix(st.wall, scaled(st.wall, 0.7f), under * 0.6f));
  });
  // Windows in rows of two or three.
  int floors = h > 70 ? 2 : 1;
  int cols = w > 110 ? 3 : 2;
  // Example: w = 120, h = 80 gives 3 columns and 2 floors, with windows about 18.2 × 15.4 px.
  float ww = w / (cols * 2.2f), wh = h / (floors * 2.6f);
  for (int f = 0; f < floors; ++f)
    for (int c = 0; c < cols; ++c) {
      // About 15% of the window places are left blank. The draw happens even for a skipped window.
      if (rng.uniform() < 0.15f) continue;
      float wx = x + w * (c + 0.5f) / cols - ww / 2;
      float wy = top + h * (f + 0.45f) / floors - wh / 2;
      bool lit = rng.uniform() < st.litChance;
      Path win;
      win.rect(wx, wy, ww, wh);
      Mask winM = fill(win, img.width(), img.height());
      if (lit) {
        paint(img, winM, hazed(hex(0xffd68a)));
        // The window glow is weakened by (1 − hazeAmount), so houses lost in the distance barely
        // glow.
        radialGlow(img, wx + ww / 2, wy + wh / 2, std::max(ww, wh) * 1.6f,
                   withAlpha(hex(0xffb860), 0.25f * (1 - st.hazeAmount)), 2.0f);
      } else {
        paint(img, winM,
              [&](float, float py) { return hazed(mix(hex(0x8aa0c8), hex(0x3a4a6a), clamp01((py - wy) / wh))); });
      }
      // Frame bar across the middle.
      Mask bar(img.width(), img.height());
      stroke(bar, {{wx + ww / 2, wy}, {wx + ww / 2, wy + wh}}, std::max(1.0f, ww * 0.08f));
      paint(img, bar, hazed(scaled(st.wall, 0.5f)));
    }
  // Hip roof with eaves, tile rows and a lit ridge.
  Path roof;
  // The eave corners extend past the wall by eave on the left and by eave plus part of depth on
  // the right. The ridge runs from 0.18·w to 0.82·w + 0.5·depth.
  roof.polygon({{x - eave, top + 2},
                {x + w + eave + depth * 0.6f, top + 2 - depth * 0.2f},
                {x + w * 0.82f + depth * 0.5f, top - roofH},
                {x + w * 0.18f, top - roofH}});
  Mask roofM = fill(roof, img.width(), img.height());
  paint(img, roofM, [&](float, float py) {
    float t = (py - (top - roofH)) / roofH;
    // t is 0 at the ridge and 1 at the eaves. The tile stripes have a period of roofH/6, so there
    // are about six bands, but never less than 3 px.
    float tiles = 0.5f + 0.5f * std::sin(py * 2 * kPi / std::max(3.0f, roofH / 6));
    Color c = mix(scaled(st.roof, 1.25f), scaled(st.roof, 0.8f), t);
    return hazed(mix(c, scaled(c, 0.85f), tiles * 0.5f));
  });
  Mask ridge(img.width(), img.height());
  stroke(ridge, {{x + w * 0.18f, top - roofH}, {x + w * 0.82f + depth * 0.5f, top - roofH}}, 2.0f);
  paint(img, ridge, hazed(withAlpha(hex(0xffd0a8), 0.7f)));
}

// A row of houses along a ground line; `ground(x)` gives the ground height.
template <class G>
void paintHouseRow(Image& img, uint64_t seed, float x0, float x1, float minW, float maxW, float minH, float maxH,
                   G ground, HouseStyle st) {
  // Houses are placed left to right until x passes x1. Each step is the house width times 0.95 to
  // 1.35, so neighbours may overlap slightly or leave gaps. The ground is sampled at each house's
  // centre. st is taken by value, so the colours set below never reach the caller.
  Rng rng(seed);
  const Color walls[] = {hex(0xe8d6bc), hex(0xc8a88c), hex(0xb8c4cc), hex(0xe4d8c4), hex(0x9c8474), hex(0xd8b4a0)};
  const Color roofs[] = {hex(0x3c4a68), hex(0x58384a), hex(0x8a4a3c), hex(0x2e3c50), hex(0x4c5a6c)};
  for (float x = x0; x < x1;) {
    float w = rng.range(minW, maxW), h = rng.range(minH, maxH);
    // The indices are taken modulo the array sizes, 6 wall colours and 5 roof colours.
    st.wall = walls[rng.next() % 6];
    st.roof = roofs[rng.next() % 5];
    paintHouse(img, rng, x, ground(x + w / 2), w, h, st);
    x += w * rng.range(0.95f, 1.35f);
  }
}

// A wooden utility pole with a cross arm; returns the points where wires hang.
std::vector<Vec2> paintPole(Image& img, float x, float bottom, float top, float width, Color c) {
  Mask m(img.width(), img.height());
  // The shaft, both arms and the insulators go into one mask, which is painted once in a single
  // colour.
  stroke(m, {{x, bottom}, {x, top}}, width, width * 0.75f);
  float arm = width * 5;
  stroke(m, {{x - arm, top + width * 2}, {x + arm, top + width * 2}}, width * 0.45f);
  stroke(m, {{x - arm * 0.8f, top + width * 6}, {x + arm * 0.8f, top + width * 6}}, width * 0.4f);
  Path insulators;
  for (float k : {-0.85f, -0.3f, 0.3f, 0.85f})
    insulators.ellipse(x + arm * k, top + width * 1.4f, width * 0.25f, width * 0.4f);
  fillInto(m, insulators);
  paint(img, m, c);
  // Six anchor points: four at the upper arm's insulators, then the two ends of the lower arm.
  // makeTown pairs the anchors of two poles by index.
  return {{x - arm * 0.85f, top + width * 1.2f}, {x - arm * 0.3f, top + width * 1.2f},
          {x + arm * 0.3f, top + width * 1.2f},  {x + arm * 0.85f, top + width * 1.2f},
          {x - arm * 0.8f, top + width * 5.8f},  {x + arm * 0.8f, top + width * 5.8f}};
}

// A sagging wire between two points.
void paintWire(Image& img, Vec2 a, Vec2 b, float sag, float width, Color c) {
  Mask m(img.width(), img.height());
  Vec2 mid = lerp(a, b, 0.5f);
  // The control point is the chord midpoint lowered by 2·sag. A quadratic curve's midpoint lies
  // halfway between the chord midpoint and the control point, so the wire hangs exactly sag below
  // the chord at its middle.
  stroke(m, quadPoints(a, {mid.x, mid.y + sag * 2}, b, 48), width);
  paint(img, m, c);
}

// A street lamp with its light on.
void paintStreetLamp(Image& img, float x, float bottom, float height, Color pole) {
  Mask m(img.width(), img.height());
  float top = bottom - height;
  stroke(m, {{x, bottom}, {x, top + 10}}, 5, 3.5f);
  stroke(m, quadPoints({x, top + 10}, {x, top - 6}, {x + 30, top - 2}), 3.5f);
  paint(img, m, pole);
  Path head;
  head.polygon({{x + 22, top - 6}, {x + 46, top - 2}, {x + 44, top + 3}, {x + 24, top + 1}});
  paint(img, fill(head, img.width(), img.height()), pole);
  Path bulb;
  bulb.ellipse(x + 35, top + 3, 9, 3);
  paint(img, fill(bulb, img.width(), img.height()), hex(0xfff4d0));
  // The glow is centred 3 px below the bulb, so the light spreads mostly downward from the lamp
  // head.
  radialGlow(img, x + 35, top + 6, 70, withAlpha(hex(0xffd890), 0.45f), 2.2f);
}

// A paper lantern hanging at (x, y): glowing body, dark caps, ribs, halo.
void paintLantern(Image& img, float x, float y, float size, Color paper) {
  float rx = size * 0.5f, ry = size * 0.62f;
  // The halo is painted first, so the paper body covers its centre.
  radialGlow(img, x, y, size * 3.2f, withAlpha(paper, 0.35f), 2.0f);
  Path body;
  body.ellipse(x, y, rx, ry);
  Mask bodyM = fill(body, img.width(), img.height());
  paint(img, bodyM, [&](float px, float py) {
    float dx = (px - x) / rx, dy = (py - y) / ry;
    float centre = clamp01(1 - (dx * dx + dy * dy));
    return mix(scaled(paper, 0.75f), mix(paper, hex(0xfff4d8), 0.6f), centre);
  });
  Mask ribs(img.width(), img.height());
  for (int i = -2; i <= 2; ++i) {
    float yy = y + i * ry * 0.36f;
    // The half width follows the ellipse: rx·sqrt(1 − (0.36i)²). At i = ±2 this is about 0.69·rx,
    // so the outer ribs are shorter.
    float half = rx * std::sqrt(std::max(0.0f, 1 - std::pow(i * 0.36f, 2.0f)));
    stroke(ribs, quadPoints({x - half, yy}, {x, yy + size * 0.06f}, {x + half, yy}, 12), std::max(0.8f, size * 0.03f));
  }
  // The rib strokes are clipped to the body so their width never spills past the lantern's
  // outline.
  paint(img, intersect(ribs, bodyM), withAlpha(scaled(paper, 0.5f), 0.45f));
  Path caps;
  caps.rect(x - rx * 0.55f, y - ry - size * 0.1f, rx * 1.1f, size * 0.16f);
  caps.rect(x - rx * 0.55f, y + ry - size * 0.06f, rx * 1.1f, size * 0.16f);
  paint(img, fill(caps, img.width(), img.height()), hex(0x1a1018));
}

// A string of lanterns sagging between two points.
void paintLanternString(Image& img, Vec2 a, Vec2 b, float sag, int count, float size, uint64_t seed) {
  Vec2 mid = lerp(a, b, 0.5f);
  Vec2 ctrl{mid.x, mid.y + sag * 2};
  Mask wire(img.width(), img.height());
  stroke(wire, quadPoints(a, ctrl, b, 64), std::max(1.0f, size * 0.05f));
  paint(img, wire, hex(0x120c18));
  Rng rng(seed);
  // Red appears twice, so the modulo-4 pick chooses it about half the time.
  const Color papers[] = {hex(0xff5a48), hex(0xffe0a0), hex(0xff8a50), hex(0xff5a48)};
  // The lanterns sit on the same curve as the wire, at t = i/count for i from 1 to count − 1. No
  // lantern hangs at either end; count 14 gives 13 lanterns. Each hangs 0.75·size below its point.
  for (int i = 1; i < count; ++i) {
    float t = static_cast<float>(i) / count, u = 1 - t;
    Vec2 p = a * (u * u) + ctrl * (2 * u * t) + b * (t * t);
    paintLantern(img, p.x, p.y + size * 0.75f, size * rng.range(0.9f, 1.1f), papers[rng.next() % 4]);
  }
}

// A food stall: lit counter under an awning, with a banner and goods.
void paintStall(Image& img, Rng& rng, float x, float groundY, float w, float h, Color awning, float fade) {
  const int iw = img.width(), ih = img.height();
  Color night = hex(0x140e22);
  // fade mixes every colour toward the night colour; the glow below is also weakened by (1 −
  // fade).
  auto dim = [&](Color c) { return mix(c, night, fade); };
  float top = groundY - h;
  // Lit inside.
  Path inside;
  inside.rect(x, top + h * 0.25f, w, h * 0.5f);
  paint(img, fill(inside, iw, ih),
        [&](float, float py) { return dim(mix(hex(0xffe4a8), hex(0xf0a058), clamp01((py - top) / h))); });
  radialGlow(img, x + w / 2, top + h * 0.5f, w * 0.9f, withAlpha(hex(0xffb060), 0.35f * (1 - fade)), 2.0f);
  // Goods on the counter: rows of small round shapes.
  Path goods;
  // One item per 18 px of width, with at least 3. A width of 104 gives 5.
  int n = std::max(3, static_cast<int>(w / 18));
  for (int i = 0; i < n; ++i) goods.ellipse(x + w * (i + 0.5f) / n, top + h * 0.68f, w / n * 0.35f, h * 0.05f);
  paint(img, fill(goods, iw, ih), dim(mix(hex(0xd06040), hex(0x603020), rng.uniform())));
  // Counter and posts.
  Path wood;
  wood.rect(x - w * 0.02f, top + h * 0.72f, w * 1.04f, h * 0.28f);
  wood.rect(x - w * 0.03f, top + h * 0.1f, w * 0.04f, h * 0.9f);
  wood.rect(x + w * 0.99f, top + h * 0.1f, w * 0.04f, h * 0.9f);
  paint(img, fill(wood, iw, ih), [&](float, float py) {
    return dim(mix(hex(0x6a3a2a), hex(0x2a1614), clamp01((py - top - h * 0.72f) / (h * 0.28f))));
  });
  // Striped awning with a scalloped edge.
  Path aw;
  aw.moveTo({x - w * 0.08f, top + h * 0.26f});
  aw.lineTo({x + w * 0.08f, top});
  aw.lineTo({x + w * 0.92f, top});
  aw.lineTo({x + w * 1.08f, top + h * 0.26f});
  // One scallop per 22 px, with at least 4, spread over the awning's 1.16·w span. For w = 180 this
  // gives 8 scallops of about 26.1 px.
  int scallops = std::max(4, static_cast<int>(w / 22));
  float sw = w * 1.16f / scallops;
  // The scallops are walked right to left, so the outline returns toward its start. Each curve
  // dips to 0.34·h, below the awning edge at 0.26·h.
  for (int i = scallops - 1; i >= 0; --i) {
    float sx = x - w * 0.08f + sw * i;
    aw.quadTo({sx + sw / 2, top + h * 0.34f}, {sx, top + h * 0.26f});
  }
  aw.close();
  Mask awM = fill(aw, iw, ih);
  paint(img, awM, [&](float px, float py) {
    // Adding 1000 stripe widths keeps the argument positive left of x, so the abs() never mirrors
    // the pattern. A fraction below 0.5 gives stripes half of sw wide.
    float stripe = std::fmod(std::abs(px - x + 1000 * sw) / sw, 1.0f) < 0.5f ? 1.0f : 0.0f;
    Color c = mix(awning, hex(0xfff0e0), stripe * 0.85f);
    // The top 30% of the awning is darkened, by up to half at its very top.
    return dim(mix(c, scaled(c, 0.55f), clamp01((top + h * 0.3f - py) / (h * 0.3f)) * 0.5f));
  });
  // A hanging banner in the middle of the stall.
  Path banner;
  banner.rect(x + w * 0.4f, top + h * 0.3f, w * 0.2f, h * 0.28f);
  paint(img, fill(banner, iw, ih), dim(hex(0xf4ecdc)));
  Mask glyph(iw, ih);
  stroke(glyph, {{x + w * 0.5f, top + h * 0.34f}, {x + w * 0.5f, top + h * 0.54f}}, std::max(1.5f, w * 0.025f));
  stroke(glyph, {{x + w * 0.45f, top + h * 0.4f}, {x + w * 0.55f, top + h * 0.4f}}, std::max(1.2f, w * 0.02f));
  stroke(glyph, {{x + w * 0.45f, top + h * 0.48f}, {x + w * 0.55f, top + h * 0.47f}}, std::max(1.2f, w * 0.02f));
  paint(img, glyph, dim(hex(0xb02828)));
}

// A person seen from behind, as a dark shape against the lights, with a warm
// rim where the stall light catches them. `style` varies hair and build.
void paintFigure(Image& img, float x, float groundY, float h, Color c, int style) {
  // Style 2 shrinks the whole figure to 0.62 of its height; style 1 has a narrower body and adds a
  // bun.
  float k = style == 2 ? 0.62f : 1.0f;  // style 2: a child
  h *= k;
  float bw = h * (style == 1 ? 0.15f : 0.17f);
  Path p;
  p.smoothClosed({{x - h * 0.04f, groundY - h * 0.8f},
                  {x - bw, groundY - h * 0.74f},
                  {x - bw * 1.1f, groundY - h * 0.5f},
                  {x - bw * 0.85f, groundY - h * 0.3f},
                  {x - bw * 0.95f, groundY - h * 0.02f},
                  {x, groundY + 2},
                  {x + bw * 0.95f, groundY - h * 0.02f},
                  {x + bw * 0.85f, groundY - h * 0.3f},
                  {x + bw * 1.1f, groundY - h * 0.5f},
                  {x + bw, groundY - h * 0.74f},
                  {x + h * 0.04f, groundY - h * 0.8f}});
  p.ellipse(x, groundY - h * 0.88f, h * 0.075f, h * 0.085f);
  if (style == 1) p.circle(x + h * 0.01f, groundY - h * 0.97f, h * 0.045f);  // hair in a bun
  Mask m = fill(p, img.width(), img.height());
  paint(img, m, c);
  float side = (x < img.width() / 2.0f) ? -1.0f : 1.0f;  // rim on the side nearer the stalls
  // The 2-px horizontal shift changes direction with the figure's side of the picture, so the rim
  // falls on the edge facing the middle.
  paint(img, subtract(m, shifted(m, static_cast<int>(-side * 2), 0)), withAlpha(hex(0xffa860), 0.5f));
}

// A firework burst: trails of sparks falling slightly under gravity.
void paintFirework(Image& img, float cx, float cy, float radius, Color c, uint64_t seed) {
  radialGlow(img, cx, cy, radius * 1.6f, withAlpha(c, 0.18f), 1.5f);
  Rng rng(seed);
  int rays = 56;
  for (int i = 0; i < rays; ++i) {
    // 56 rays, each jittered by up to ±0.3 of the spacing between rays.
    float a = 2 * kPi * (i + rng.range(-0.3f, 0.3f)) / rays;
    float len = radius * rng.range(0.8f, 1.05f);
    for (int k = 0; k < 14; ++k) {
      float t = k / 13.0f;
      float px = cx + std::cos(a) * len * t;
      // The droop grows with t², reaching 18·radius/100 at the tip: about 17 px for radius 95.
      float py = cy + std::sin(a) * len * t + 18 * t * t * (radius / 100);
      // Brightness t^1.5 and dot size both grow along the ray, so each trail is faint near the
      // centre and strongest at its tip.
      float bright = std::pow(t, 1.5f);
      radialGlow(img, px, py, 2.2f + 2.5f * t * radius / 90, withAlpha(mix(c, hex(0xffffff), 0.4f * t), 0.8f * bright),
                 1.2f);
    }
  }
}

// Out-of-focus lights in the foreground.
void paintBokeh(Image& img, uint64_t seed, int count, float minY, float maxY) {
  Rng rng(seed);
  const Color colours[] = {hex(0xffb060), hex(0xff7060), hex(0xffe0a0), hex(0xff9ad0)};
  for (int i = 0; i < count; ++i) {
    float x = rng.range(0, static_cast<float>(img.width())), y = rng.range(minY, maxY);
    float r = rng.range(14, 46);
    Color c = colours[rng.next() % 4];
    Mask disc(img.width(), img.height());
    softCircle(disc, x, y, r, 3);
    // The ring is the soft disc minus a disc 3 px smaller, built in place by a lambda that runs at
    // once. The edge gets both the disc's and the ring's contributions, so it is brighter than the
    // middle.
    Mask rim = subtract(disc, [&] {
      Mask in(img.width(), img.height());
      softCircle(in, x, y, r - 3, 4);
      return in;
    }());
    float k = rng.range(0.08f, 0.2f);
    glow(img, disc, withAlpha(c, k));
    glow(img, rim, withAlpha(c, k * 0.6f));
  }
}

}  // namespace

// Painted back to front. Each call covers or adds over what came before, so moving a call changes
// what hides what.
Image makeTitle() {
  Image img(W, H);
  const float horizon = 482;
  paintSky(img,
           Gradient{{0.0f, hex(0x0e1233)},
                    {0.35f, hex(0x262659)},
                    {0.62f, hex(0x5a3b78)},
                    {0.8f, hex(0xb05a7e)},
                    {0.92f, hex(0xec8a72)},
                    {1.0f, hex(0xffc48e)}},
           horizon);
  paintStars(img, 11, 4.0f, horizon * 0.8f, 1.0f);
  radialGlow(img, 820, horizon, 520, withAlpha(hex(0xffb080), 0.35f), 2.0f);  // afterglow of the sun
  paintClouds(img, {horizon - 70, 44, hex(0x4a3064), hex(0xff9e86), 0.55f, 3});
  paintClouds(img, {horizon - 190, 30, hex(0x2e2454), hex(0xc86a8a), 0.35f, 4});

  // Far hills on the left, hazy.
  Mask far = ridgeMask(W, H, -40, 520, horizon + 1, 46, horizon + 2, 6, 21);
  paint(img, far, hex(0x5c3f6e));
  Mask nearHill = ridgeMask(W, H, -60, 300, horizon + 1, 28, horizon + 2, 5, 22);
  paint(img, nearHill, hex(0x40305a));

  paintSea(img, {horizon, hex(0xc8788a), hex(0x0c1030), 0.85f, 5});

  paintHeadland(img, horizon);

  // The keeper's cottage beside the tower, one window lit.
  Path cottage;
  cottage.rect(1120, horizon - 168, 70, 40);
  cottage.polygon({{1112, horizon - 166}, {1155, horizon - 196}, {1198, horizon - 166}});
  paint(img, fill(cottage, W, H), hex(0x15112a));
  Path window;
  window.rect(1140, horizon - 158, 12, 12);
  paint(img, fill(window, W, H), hex(0xffd890));
  radialGlow(img, 1146, horizon - 152, 30, withAlpha(hex(0xffc070), 0.35f), 2.0f);
  LighthouseStyle lh{true, hex(0x15112a), true, 1.0f};
  paintLighthouse(img, 1080, horizon - 130, 290, lh);
  // Uses the same height fraction as makeEnding. Here it gives 290·248/300 ≈ 239.7 px above the
  // base at y = 352, so the beams start near y ≈ 112.3.
  Vec2 lamp{1080, horizon - 130 - 290 * 248 / 300.0f};
  paintBeam(img, lamp, kPi * 0.94f, 900, 0.12f, withAlpha(hex(0xffe2a8), 0.22f));
  paintBeam(img, lamp, kPi * 0.02f, 300, 0.12f, withAlpha(hex(0xffe2a8), 0.12f));
  paintGlitter(img, 1080, horizon + 4, H, 14, hex(0xffd890), 0.0f, 41);
  paintGlitter(img, 760, horizon + 2, H, 26, hex(0xffb48a), 0.35f, 42);

  // The glow panel and the vignette come last, so they lighten and darken over everything painted
  // before.
  titleGlowPanel(img, 470, 250, 420, 120);
  vignette(img, 0.45f);
  return img;
}

Image makeTown() {
  Image img(W, H);
  const float horizon = 360;
  paintSky(img,
           Gradient{{0.0f, hex(0x3f5e96)},
                    {0.4f, hex(0x8a9cc6)},
                    {0.72f, hex(0xe8b8a8)},
                    {0.9f, hex(0xfcd0a0)},
                    {1.0f, hex(0xffe2b0)}},
           horizon);
  radialGlow(img, 180, 120, 700, withAlpha(hex(0xffcf9a), 0.35f), 1.6f);  // low sun off to the left
  paintClouds(img, {110, 60, hex(0x9a86b0), hex(0xffd8c0), 0.5f, 51});
  paintClouds(img, {250, 36, hex(0xb48ea8), hex(0xffc8a0), 0.45f, 52});
  paintSea(img, {horizon, hex(0xf2c6a4), hex(0x3a5a8a), 0.7f, 53});
  paintGlitter(img, 200, horizon + 2, H, 40, hex(0xfff0c8), 0.5f, 54);

  // The hill behind the town, green going blue with distance, with tree clumps.
  Mask hill = ridgeMask(W, H, -300, 920, horizon + 60, 230, H, 10, 55);
  paint(img, hill, [](float x, float y) {
    float trees = fbm(x / 6.0f, y / 4.5f, 3, 56) * 0.6f + fbm(x / 40.0f, y / 30.0f, 3, 57) * 0.4f;
    // smoothstep(200, 440, y) moves the colour from the hazy tone at the top of the hill to the
    // green lower down.
    Color c = mix(hex(0x8a9aa4), hex(0x4e6a64), smoothstep(200, 440, y));   // hazier towards the top
    c = mix(c, hex(0xb0b89a), smoothstep(0.6f, 0.8f, trees) * 0.35f);       // sunlit crowns
    return mix(c, hex(0x34504e), smoothstep(0.42f, 0.25f, trees) * 0.35f);  // shade between trees
  });
  // The hill top slopes down to the right by 0.12 px per px. The far and middle rows stand 60 and
  // 140 px below it: the far row's ground at x = 400 is 408.
  auto hillTop = [](float x) { return 300 + 0.12f * x; };
  // Wall and roof are left empty because paintHouseRow sets them for each house.
  HouseStyle far{{}, {}, hex(0xc8b4b8), 0.45f, 0.3f};
  paintHouseRow(
      img, 57, 10, 780, 34, 56, 24, 40, [&](float x) { return hillTop(x) + 60; }, far);
  HouseStyle mid{{}, {}, hex(0xd0b8b0), 0.22f, 0.35f};
  paintHouseRow(
      img, 58, -20, 860, 60, 100, 44, 72, [&](float x) { return hillTop(x) + 140; }, mid);
  HouseStyle nearRow{{}, {}, hex(0xd0b8b0), 0.0f, 0.4f};
  // The near row stands on flat ground at 560, in front of the sea wall that starts at 548. It is
  // painted after the wall? No: the wall comes below and is painted after it, covering the bottom
  // of these houses.
  paintHouseRow(
      img, 59, -40, 700, 120, 190, 96, 150, [](float) { return 560.0f; }, nearRow);

  // Sea wall with a railing, then the road along the shore.
  Path wall;
  wall.rect(0, 548, W, 22);
  paint(img, fill(wall, W, H), [](float x, float y) {
    // The shade follows the position down the wall's 22 px height, nudged by noise and clamped to
    // 0..1.
    return mix(hex(0xc8b8a8), hex(0x8a7a78), clamp01((y - 548) / 22 + 0.2f * (fbm(x / 20, y / 6, 3, 60) - 0.5f)));
  });
  Mask rail(W, H);
  stroke(rail, {{0, 520}, {W, 520}}, 3.5f);
  stroke(rail, {{0, 534}, {W, 534}}, 2.5f);
  for (float x = 20; x < W; x += 64) stroke(rail, {{x, 518}, {x, 548}}, 4);
  paint(img, rail, hex(0x5a5a72));
  Path road;
  road.rect(0, 570, W, H - 570);
  paint(img, fill(road, W, H), [](float x, float y) {
    float grain = fbm(x / 3.0f, y / 3.0f, 2, 61);
    Color c = mix(hex(0x6a6478), hex(0x4a4458), smoothstep(570, H, y));
    return mix(c, hex(0x8a8090), grain * 0.25f);
  });
  Mask lines(W, H);
  // Dashes are 60 px long with 60 px gaps; starting at −40 leaves the first dash partly off
  // screen.
  for (float x = -40; x < W; x += 120) stroke(lines, {{x, 652}, {x + 60, 652}}, 5);
  stroke(lines, {{0, 590}, {W, 590}}, 3);
  paint(img, lines, withAlpha(hex(0xf0e8e0), 0.8f));

  // Sunset light falling across the road and the walls.
  radialGlow(img, 0, 600, 900, withAlpha(hex(0xffb070), 0.08f), 1.5f);

  paintStreetLamp(img, 900, 560, 200, hex(0x3a3850));
  Color poleC = hex(0x2c2838);
  auto a = paintPole(img, 200, H + 10, 40, 16, poleC);
  auto b = paintPole(img, 1130, 548, 170, 9, poleC);
  // Wires are paired by anchor index between the near pole at x = 200 and the far one at 1130; the
  // sag grows by 4 px per wire.
  for (size_t i = 0; i < a.size(); ++i) paintWire(img, a[i], b[i], 30 + 4.0f * i, 1.8f, poleC);
  // The four upper wires continue off both edges, ending 60 px lower on the right and 70 px lower
  // on the left.
  for (size_t i = 0; i < 4; ++i) paintWire(img, b[i], {W + 10, b[i].y + 60}, 6, 1.3f, poleC);
  for (size_t i = 0; i < 4; ++i) paintWire(img, {-10, a[i].y + 70}, a[i], 8, 2.2f, poleC);
  vignette(img, 0.35f);
  return img;
}

Image makeFestival() {
  Image img(W, H);
  const float horizon = 430;
  paintSky(img, Gradient{{0.0f, hex(0x070a22)}, {0.5f, hex(0x15163a)}, {0.85f, hex(0x34214e)}, {1.0f, hex(0x5a3050)}},
           horizon);
  paintStars(img, 61, 2.0f, 300, 0.6f);
  paintFirework(img, 300, 120, 95, hex(0xff7ab0), 62);
  paintFirework(img, 1000, 90, 75, hex(0xffd070), 63);
  paintFirework(img, 760, 170, 40, hex(0x60c0f0), 64);

  // Trees and a shrine roof dark against the glow of the fair.
  Mask trees = ridgeMask(W, H, -40, W + 40, horizon - 10, 140, H, 40, 65);
  // The fair's glow goes down before the trees, so the trees stay dark over it.
  radialGlow(img, 640, horizon + 40, 700, withAlpha(hex(0xff9a50), 0.3f), 1.8f);
  paint(img, trees, [](float x, float y) {
    float n = fbm(x / 20.0f, y / 20.0f, 4, 66);
    return mix(hex(0x100a1a), hex(0x24162a), n * smoothstep(280, 440, y));
  });
  Path roof;
  roof.moveTo({470, 330});
  roof.quadTo({560, 318}, {600, 282});
  roof.lineTo({680, 282});
  roof.quadTo({720, 318}, {810, 330});
  roof.lineTo({790, 342});
  roof.lineTo({490, 342});
  roof.close();
  roof.rect(520, 342, 240, 60);
  paint(img, fill(roof, W, H), hex(0x0e0814));

  // Ground: a path glowing with reflected light.
  Path ground;
  ground.rect(0, horizon, W, H - horizon);
  paint(img, fill(ground, W, H), [](float x, float y) {
    // d runs from 0 at the horizon (430) to 1 at the bottom (430 + 290 = 720).
    float d = (y - 430) / 290;
    Color c = mix(hex(0x3a2436), hex(0x160e1c), d);
    return mix(c, hex(0x5a3a40), fbm(x / 6.0f, y / 6.0f, 2, 67) * 0.25f);
  });
  radialGlow(img, 640, 520, 520, withAlpha(hex(0xffa060), 0.18f), 1.6f);

  // One generator feeds the stalls and the figures in call order, so changing any count changes
  // everything after it.
  Rng rng(68);
  // Far stalls at the end of the path, then larger ones on both sides.
  const Color awnings[] = {hex(0xd83040), hex(0x3050a0), hex(0xd86030), hex(0x30806a)};
  // Five far stalls, 104 px wide every 118 px, leaving 14 px gaps, from x = 360 to 936.
  for (int i = 0; i < 5; ++i) paintStall(img, rng, 360 + i * 118, horizon + 36, 104, 84, awnings[i % 4], 0.35f);
  // Order is far stalls, far figures, near stalls, then near figures, so nearer things cover
  // farther ones.
  for (int i = 0; i < 9; ++i)
    paintFigure(img, rng.range(380, 900), horizon + 70 + rng.range(0, 20), rng.range(74, 88), hex(0x1a1020),
                static_cast<int>(rng.next() % 3));
  paintStall(img, rng, 170, horizon + 90, 180, 150, awnings[1], 0.15f);
  paintStall(img, rng, 930, horizon + 90, 180, 150, awnings[2], 0.15f);
  // The two nearest stalls hang partly off screen, at −120..160 and 1120..1400.
  paintStall(img, rng, -120, horizon + 200, 280, 250, awnings[0], 0.0f);
  paintStall(img, rng, 1120, horizon + 200, 280, 250, awnings[3], 0.0f);
  for (int i = 0; i < 4; ++i)
    paintFigure(img, rng.range(330, 950), horizon + 150 + rng.range(0, 30), rng.range(125, 140), hex(0x20141e),
                static_cast<int>(rng.next() % 3));

  paintLanternString(img, {-20, 210}, {W + 20, 190}, 60, 14, 30, 69);
  paintLanternString(img, {-20, 40}, {W + 20, 70}, 90, 9, 46, 70);
  paintBokeh(img, 71, 12, 0, 200);
  vignette(img, 0.45f);
  return img;
}

// Gulls far away: two little arcs each.
void paintGulls(Image& img, uint64_t seed, int count, float x0, float x1, float y0, float y1, Color c) {
  Rng rng(seed);
  // All gulls go into one mask and are painted once in one colour.
  Mask m(img.width(), img.height());
  for (int i = 0; i < count; ++i) {
    float x = rng.range(x0, x1), y = rng.range(y0, y1), s = rng.range(6, 12);
    stroke(m, quadPoints({x - s, y}, {x - s * 0.5f, y - s * 0.6f}, {x, y}, 10), 1.2f + s * 0.08f, 1.0f);
    stroke(m, quadPoints({x, y}, {x + s * 0.5f, y - s * 0.6f}, {x + s, y - s * 0.1f}, 10), 1.0f, 1.2f + s * 0.08f);
  }
  paint(img, m, c);
}

Image makeLighthouse() {
  Image img(W, H);
  const float horizon = 430;
  paintSky(img,
           Gradient{{0.0f, hex(0x34407a)},
                    {0.3f, hex(0x7a5a8e)},
                    {0.6f, hex(0xe07a70)},
                    {0.85f, hex(0xffa860)},
                    {1.0f, hex(0xffd890)}},
           horizon);
  // The sun centre is 38 px above the horizon. Its radius-40 disc reaches y = 432, 2 px past the
  // horizon line, before the sea is painted.
  const Vec2 sun{720, 392};
  radialGlow(img, sun.x, sun.y, 700, withAlpha(hex(0xffb060), 0.3f), 2.2f);
  radialGlow(img, sun.x, sun.y, 160, withAlpha(hex(0xfff0c0), 0.3f), 2.0f);
  paintClouds(img, {300, 50, hex(0x7a4a78), hex(0xffc080), 0.55f, 81});
  paintClouds(img, {150, 60, hex(0x5a4a80), hex(0xf09a90), 0.4f, 82});
  Path sunDisc;
  sunDisc.circle(sun.x, sun.y, 40);
  Mask sunM = fill(sunDisc, W, H);
  paint(img, sunM, hex(0xfff6d8));
  paintGulls(img, 83, 5, 780, 1000, 230, 320, withAlpha(hex(0x402a40), 0.8f));

  paintSea(img, {horizon, hex(0xf0a878), hex(0x2a2a5a), 0.8f, 84});
  paintGlitter(img, sun.x, horizon + 1, H, 30, hex(0xffe0a0), 1.1f, 85);
  // The sun just above the horizon, squashed by the haze.
  radialGlow(img, sun.x, horizon, 60, withAlpha(hex(0xfff0c0), 0.5f), 1.5f);

  // The cape: grassy rock on the left, with the lighthouse standing on it.
  Path cape;
  cape.moveTo({-10, H + 2});
  // The outline is sampled every 4 px, with u from 0 to 1 over x −10..560. The edge stays near y =
  // 470 until u = 0.35 (x ≈ 190), then falls toward 720, with up to ±5 px of noise.
  for (float x = -10; x <= 560; x += 4) {
    float u = (x + 10) / 570;
    float y = lerp(470, 720, smoothstep(0.35f, 1.0f, u)) - 10 * (fbm(x / 30.0f, 2.0f, 3, 86) - 0.5f);
    cape.lineTo({x, y});
  }
  cape.lineTo({560, H + 2});
  cape.close();
  Mask capeM = fill(cape, W, H);
  paint(img, capeM, [](float x, float y) {
    float n = fbm(x / 5.0f, y / 14.0f, 4, 87);  // grass streaks
    Color grass = mix(hex(0x4a5a40), hex(0x1e2a24), smoothstep(460, 720, y));
    return mix(grass, hex(0x8a8050), smoothstep(0.55f, 0.8f, n) * 0.3f);
  });
  // The cape minus a copy moved by (−3, 3) leaves a band along the edge; it is tinted as sunlight.
  paint(img, subtract(capeM, shifted(capeM, -3, 3)), withAlpha(hex(0xffc080), 0.6f));  // sunlit grass edge

  LighthouseStyle lh{false, hex(0x4a3a5a), false, 0.0f, true};
  paintLighthouse(img, 210, 520, 470, lh);

  // A wooden fence along the cliff edge in front.
  Mask fence(W, H);
  for (int i = 0; i < 8; ++i) {
    // Eight posts 70 px apart from x = 300. i/7 runs from 0 to 1, so the bases ease from 560 down
    // to 720.
    float x = 300 + i * 70.0f, base = lerp(560, 720, smoothstep(0.0f, 1.0f, i / 7.0f));
    stroke(fence, {{x, base + 20}, {x, base - 60}}, 7);
  }
  // Two rails follow quadratic curves 30 px apart, from x = 300 to 800.
  stroke(fence, quadPoints({300, 510}, {480, 560}, {800, 680}, 40), 3);
  stroke(fence, quadPoints({300, 540}, {480, 590}, {800, 710}, 40), 3);
  paint(img, fence, hex(0x2a1e28));
  paint(img, subtract(fence, shifted(fence, -2, 0)), withAlpha(hex(0xffb070), 0.7f));
  vignette(img, 0.4f);
  return img;
}

// A band of the galaxy across the night sky: glowing clouds cut by dark lanes.
void paintMilkyWay(Image& img, float horizon) {
  for (int y = 0; y < static_cast<int>(horizon); ++y)
    for (int x = 0; x < W; ++x) {
      // Distance from a diagonal band.
      float d = (x * 0.45f - y + 120) / 160.0f;
      float band = std::exp(-d * d);
      // exp(−d²) falls below 0.02 when |d| is beyond about 1.98, so pixels well outside the band
      // are skipped.
      if (band < 0.02f) continue;
      float glowN = fbm(x / 120.0f, y / 120.0f, 5, 91);
      float dust = smoothstep(0.52f, 0.72f, fbm(x / 26.0f + 10, y / 26.0f, 5, 92));
      float core = std::exp(-d * d * 4.0f);  // brighter spine along the middle of the band
      // Dark dust lanes remove up to 60% of the glow.
      float k = (band * glowN + 0.35f * core) * (1 - 0.6f * dust);
      Color c = mix(hex(0x6a70c0), hex(0xd8a0d0), fbm(x / 300.0f, y / 300.0f, 2, 93));
      img.add(x, y, c, 0.35f * k);
    }
  // Many small stars crowd into the band.
  Rng rng(94);
  for (int i = 0; i < 1800; ++i) {
    float x = rng.range(0, W), y = rng.range(0, horizon);
    float d = (x * 0.45f - y + 120) / 160.0f;
    // Each of the 1800 candidate stars is kept with probability exp(−d²), which packs the kept
    // stars into the band.
    if (rng.uniform() > std::exp(-d * d)) continue;
    addDot(img, x, y, rng.range(0.3f, 0.8f), hex(0xe8ecff), rng.range(0.3f, 0.9f));
  }
}

Image makeEnding() {
  Image img(W, H);
  const float horizon = 540;
  paintSky(img, Gradient{{0.0f, hex(0x03051a)}, {0.5f, hex(0x0a1236)}, {0.85f, hex(0x1a2450)}, {1.0f, hex(0x2e3464)}},
           horizon);
  paintMilkyWay(img, horizon);
  paintStars(img, 95, 6.0f, horizon * 0.95f, 1.1f);
  // Crescent moon: a disc with a shifted disc taken away.
  Path moon, bite;
  moon.circle(1040, 130, 34);
  bite.circle(1054, 120, 30);
  // The bite is 14 px right and 10 px up, with a radius 4 px smaller, leaving a crescent on the
  // left and lower side.
  Mask moonM = subtract(fill(moon, W, H), fill(bite, W, H));
  radialGlow(img, 1030, 135, 220, withAlpha(hex(0xc8d8ff), 0.25f), 2.0f);
  paint(img, moonM, hex(0xfff6dc));
  // A shooting star.
  Mask streak(W, H);
  stroke(streak, {{420, 90}, {600, 160}}, 0.4f, 2.6f);
  // The blurred copy gives a soft halo, and the sharp stroke painted on top gives the bright core.
  glow(img, blurred(streak, 2), withAlpha(hex(0xc0d8ff), 0.7f));
  glow(img, streak, withAlpha(hex(0xffffff), 1.0f));

  paintSea(img, {horizon, hex(0x2a3060), hex(0x04061a), 0.5f, 96});
  paintGlitter(img, 1040, horizon + 2, H, 18, hex(0xfff0c8), 0.5f, 97);
  // Town lights along the far shore on the left.
  Mask shore = ridgeMask(W, H, -20, 700, horizon + 1, 30, horizon + 2, 4, 98);
  paint(img, shore, hex(0x0c0e26));
  Rng rng(99);
  for (int i = 0; i < 70; ++i) {
    // Lights rise at most 14·(1 − x/700) px above the horizon: about 13.8 px at x = 10 and 1.2 px
    // at x = 640. They flatten toward the right.
    float x = rng.range(10, 640), y = horizon - rng.range(0, 14) * (1 - x / 700);
    addDot(img, x, y, rng.range(0.6f, 1.3f), rng.uniform() < 0.7f ? hex(0xffc870) : hex(0xd0e0ff), 0.9f);
  }
  // The far lighthouse, still turning.
  Mask cape = ridgeMask(W, H, 1080, 1320, horizon + 1, 40, horizon + 2, 4, 100);
  paint(img, cape, hex(0x080a1e));
  LighthouseStyle lh{true, hex(0x080a1e), true, 0.6f};
  paintLighthouse(img, 1190, horizon - 34, 90, lh);
  // Same fraction as the title: 90·248/300 = 74.4 px above the base at 506, so the beam starts
  // near y = 431.6.
  paintBeam(img, {1190, horizon - 34 - 90 * 248 / 300.0f}, kPi * 1.03f, 700, 0.1f, withAlpha(hex(0xffe8b0), 0.16f));

  // Grass on the hill in the foreground, where the two sit and watch.
  Path hill;
  hill.moveTo({-10, H + 2});
  hill.lineTo({-10, 640});
  hill.quadTo({500, 600}, {1290, 690});
  hill.lineTo({1290, H + 2});
  hill.close();
  Mask hillM = fill(hill, W, H);
  Mask blades(W, H);
  Rng g(101);
  for (int i = 0; i < 700; ++i) {
    float x = g.range(-10, 1290);
    float t = (x + 10) / 1300, u = 1 - t;
    // Uses x's fraction across the 1300 px span as the hill curve's parameter. The +6 sets each
    // blade's root below the outline, so the filled hill hides where the blade starts.
    float base = (640 * u * u + 600 * 2 * u * t + 690 * t * t) + 6;
    float hgt = g.range(10, 34), lean = g.range(-8, 8);
    stroke(blades, quadPoints({x, base}, {x + lean * 0.3f, base - hgt * 0.6f}, {x + lean, base - hgt}, 8), 3.0f, 0.5f);
  }
  // Hill and blades form one silhouette. The band left by shifting it down 2 px gives its upper
  // edges the moonlit tint.
  Mask grass = unite(hillM, blades);
  paint(img, grass, hex(0x03040e));
  paint(img, subtract(grass, shifted(grass, 0, 2)), withAlpha(hex(0x4a5a90), 0.5f));  // moonlit tips
  vignette(img, 0.5f);
  return img;
}

}  // namespace art
