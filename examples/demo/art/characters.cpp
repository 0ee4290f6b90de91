// The two friends as front-facing busts, built from shapes and soft shading.
//
// Both share one face and body construction; hair, eyes, colours and clothes
// tell them apart. Layers are painted back to front:
//   back hair, neck, clothes, face, eyes/nose/mouth, hair shadow, front hair, brows.
#include "art.hpp"

namespace art {

namespace {

constexpr int W = kSpriteW, H = kSpriteH;
constexpr float CX = W / 2.0f;  // the face's axis

struct Palette {
  Color skin, skinShade, skinLine;
  Color hair, hairShade, hairLight, hairLine;
  Color iris, irisDark, irisLight;
  Color lash;
  float eyeTilt;
};

// Mirror helper: side = -1 for the figure's right (picture left), +1 for the other.
Vec2 side(float s, float dx, float y) { return {CX + s * dx, y}; }

// ------------------------------------------------------------------ face ----

Path facePath() {
  Path p;
  p.ellipse(CX, 214, 110, 116);
  p.moveTo({CX - 111, 226});
  p.cubicTo({CX - 112, 300}, {CX - 62, 372}, {CX, 392});
  p.cubicTo({CX + 62, 372}, {CX + 112, 300}, {CX + 111, 226});
  p.close();
  return p;
}

Path neckPath() {
  Path p;
  p.polygon({{CX - 30, 340}, {CX + 30, 340}, {CX + 34, 455}, {CX - 34, 455}});
  return p;
}

Path earsPath() {
  Path p;
  p.ellipse(CX - 108, 284, 12, 22, 0.15f);
  p.ellipse(CX + 108, 284, 12, 22, -0.15f);
  return p;
}

// Skin of a shape: warm base, shading towards the edges, line art outside.
void paintSkinShape(Image& img, const Path& path, const Palette& pal, float edgeShade) {
  Mask m = fill(path, W, H);
  Mask inner = blurred(m, 10);
  paint(img, m, [&](float x, float y) {
    float e = 1 - clamp01((inner.sample(x, y) - 0.5f) * 2);  // 1 near the edges
    return mix(pal.skin, pal.skinShade, e * edgeShade);
  });
  paint(img, outlineOf(m, 1.0f), pal.skinLine);
}

void paintNeck(Image& img, const Palette& pal) {
  Path neck = neckPath();
  paintSkinShape(img, neck, pal, 0.3f);
  // The jaw's shadow on the neck.
  Mask shadow = intersect(blurred(shifted(fill(facePath(), W, H), 0, 18), 3), fill(neck, W, H));
  paint(img, shadow, withAlpha(mix(pal.skinShade, hex(0xb07080), 0.3f), 0.9f));
}

void paintFace(Image& img, const Palette& pal) {
  paintSkinShape(img, earsPath(), pal, 0.6f);
  paintSkinShape(img, facePath(), pal, 0.35f);
}

void paintBlush(Image& img, float strength, bool hatch) {
  for (float s : {-1.0f, 1.0f}) {
    Mask m(W, H);
    softCircle(m, CX + s * 62, 326, 26, 26);
    paint(img, m, withAlpha(hex(0xff8a8a), 0.35f * strength));
    if (hatch) {
      Mask lines(W, H);
      for (int i = -1; i <= 1; ++i) {
        float x = CX + s * 62 + i * 9;
        stroke(lines, {{x + 4, 318}, {x - 3, 330}}, 1.8f, 1.0f);
      }
      paint(img, lines, withAlpha(hex(0xe86a70), 0.55f * strength));
    }
  }
}

// ------------------------------------------------------------------ eyes ----

struct EyeShape {
  Vec2 inner, outer, upper1, upper2, lower1, lower2;
};

EyeShape eyeShape(float s, float cy, float tilt) {
  // s = -1: the eye on the picture's left, whose outer corner points left.
  // tilt > 0 lifts the outer corner (a sharper, cat-like eye); < 0 softens it.
  float cx = CX + s * 48;
  return {{cx - s * 23, cy - 2},  {cx + s * 27, cy - 9 - tilt},
          {cx - s * 14, cy - 27}, {cx + s * 18, cy - 30 - tilt * 0.5f},
          {cx + s * 22, cy + 24}, {cx - s * 16, cy + 24}};
}

void paintOpenEye(Image& img, float s, float cy, const Palette& pal, bool happy) {
  EyeShape e = eyeShape(s, cy, pal.eyeTilt);
  float cx = CX + s * 48;
  Path white;
  white.moveTo(e.inner);
  white.cubicTo(e.upper1, e.upper2, e.outer);
  white.cubicTo(e.lower1, e.lower2, e.inner);
  white.close();
  Mask sclera = fill(white, W, H);
  if (happy) {
    // Cheeks push the lower lid up.
    Path cheek;
    cheek.ellipse(cx, cy + 40, 40, 24);
    sclera = subtract(sclera, fill(cheek, W, H));
  }
  paint(img, sclera, [&](float, float y) { return mix(hex(0xe8ecf8), hex(0xffffff), clamp01((y - cy + 20) / 30)); });

  // Iris: dark under the lid, bright at the bottom, a pupil and two highlights.
  Vec2 ic{cx - s * 1, cy + 4};
  Path irisP;
  irisP.ellipse(ic.x, ic.y, 17, 23);
  Mask iris = intersect(fill(irisP, W, H), sclera);
  paint(img, iris, [&](float x, float y) {
    float t = clamp01((y - (ic.y - 23)) / 46);
    Color c = mix(pal.irisDark, pal.iris, smoothstep(0.1f, 0.6f, t));
    c = mix(c, pal.irisLight, smoothstep(0.6f, 0.95f, t) * 0.8f);
    float dx = (x - ic.x) / 17, dy = (y - ic.y) / 23;
    float rim = smoothstep(0.75f, 1.0f, std::sqrt(dx * dx + dy * dy));
    return mix(c, pal.irisDark, rim * 0.7f);
  });
  // Fine streaks fanning out from the pupil and a dark ring around the iris.
  Mask streaks(W, H);
  for (int i = 0; i < 14; ++i) {
    float a = kPi * (0.15f + 0.7f * i / 13.0f);  // lower half, where the iris is light
    stroke(streaks,
           {{ic.x + std::cos(a) * 8, ic.y + std::sin(a) * 11}, {ic.x + std::cos(a) * 15, ic.y + std::sin(a) * 20}},
           1.2f, 0.5f);
  }
  paint(img, intersect(streaks, iris), withAlpha(pal.irisLight, 0.35f));
  paint(img, intersect(outlineOf(fill(irisP, W, H), 1.0f), sclera), withAlpha(pal.irisDark, 0.8f));
  Path pupil;
  pupil.ellipse(ic.x, ic.y + 1, 7, 11);
  paint(img, intersect(fill(pupil, W, H), sclera), withAlpha(scaled(pal.irisDark, 0.45f), 0.9f));
  // Shadow of the upper lid across the eye.
  Mask lid(W, H);
  stroke(lid, cubicPoints(e.inner, e.upper1, e.upper2, e.outer), 8);
  paint(img, intersect(blurred(shifted(lid, 0, 5), 3), sclera),
        withAlpha(mix(pal.irisDark, hex(0x404070), 0.5f), 0.45f));
  Mask shine(W, H);
  softCircle(shine, ic.x - s * 6, ic.y - 9, 5.5f, 1.5f);
  softCircle(shine, ic.x + s * 7, ic.y + 11, 2.5f, 1.2f);
  paint(img, intersect(shine, sclera), hex(0xffffff));

  // Lashes: thick upper line with a flick at the outer corner, light lower line.
  Mask lash(W, H);
  stroke(lash, cubicPoints(e.inner, e.upper1, e.upper2, e.outer), 2.0f, 6.5f);
  stroke(lash, {e.outer, {e.outer.x + s * 8, e.outer.y + 5}}, 5.0f, 1.0f);
  stroke(lash, {{e.outer.x - s * 4, e.outer.y - 3}, {e.outer.x + s * 9, e.outer.y - 8}}, 3.5f, 0.8f);
  paint(img, lash, pal.lash);
  // The fold of the eyelid above the lashes.
  Mask crease(W, H);
  stroke(crease,
         cubicPoints({cx - s * 8, cy - 30}, {cx + s * 2, cy - 35}, {cx + s * 14, cy - 36}, {cx + s * 24, cy - 28}, 16),
         0.8f, 1.8f);
  paint(img, crease, withAlpha(pal.skinLine, 0.6f));
  Mask lower(W, H);
  auto lowerLine = cubicPoints(e.outer, e.lower1, e.lower2, e.inner);
  std::vector<Vec2> outerPart(lowerLine.begin() + 6, lowerLine.begin() + 20);
  if (happy)
    stroke(lower, quadPoints({cx - s * 12, cy + 20}, {cx + s * 4, cy + 14}, {cx + s * 22, cy + 12}), 1.0f, 2.6f);
  else
    stroke(lower, outerPart, 2.2f, 1.0f);
  paint(img, lower, withAlpha(pal.lash, 0.8f));
}

// Closed, smiling eye: an arch of lashes.
void paintClosedEye(Image& img, float s, float cy, const Palette& pal) {
  float cx = CX + s * 48;
  Mask lash(W, H);
  Vec2 outer{cx + s * 26, cy + 6}, inner{cx - s * 22, cy + 6};
  stroke(lash, cubicPoints(inner, {cx - s * 14, cy - 14}, {cx + s * 16, cy - 16}, outer), 2.5f, 6.0f);
  stroke(lash, {outer, {outer.x + s * 7, outer.y + 4}}, 4.0f, 1.0f);
  paint(img, lash, pal.lash);
}

void paintBrows(Image& img, const Palette& pal, float lift) {
  for (float s : {-1.0f, 1.0f}) {
    Mask m(W, H);
    stroke(m, quadPoints(side(s, 22, 244 - lift), side(s, 48, 234 - lift * 1.5f), side(s, 76, 240 - lift)), 3.5f, 1.5f);
    paint(img, m, withAlpha(pal.hairLine, 0.85f));
  }
}

void paintNose(Image& img, const Palette& pal) {
  Mask m(W, H);
  stroke(m, {{CX + 3, 322}, {CX + 1, 330}}, 1.0f, 2.6f);
  paint(img, m, withAlpha(pal.skinLine, 0.55f));
}

// ----------------------------------------------------------------- mouths ---

void paintMouthLine(Image& img, const Palette& pal, float curl) {
  Mask m(W, H);
  stroke(m, quadPoints({CX - 12, 358 - curl}, {CX, 360 + curl}, {CX + 12, 358 - curl}), 1.4f, 2.4f);
  paint(img, m, pal.skinLine);
}

void paintOpenSmile(Image& img, float width) {
  Path mouth;
  mouth.moveTo({CX - width, 350});
  mouth.quadTo({CX, 356}, {CX + width, 350});
  mouth.cubicTo({CX + width * 0.8f, 374}, {CX - width * 0.8f, 374}, {CX - width, 350});
  mouth.close();
  Mask m = fill(mouth, W, H);
  paint(img, m, hex(0x8a2c3a));
  Path tongue;
  tongue.ellipse(CX, 370, width * 0.55f, 7);
  paint(img, intersect(fill(tongue, W, H), m), hex(0xf08a90));
  Mask line(W, H);
  strokePath(line, mouth, 1.6f);
  paint(img, line, withAlpha(hex(0x6a2030), 0.9f));
}

// ------------------------------------------------------------------- hair ---

// Fades a mask in from nothing at fromY to full at toY.
Mask fadedIn(const Mask& m, float fromY, float toY) {
  Mask out = m;
  for (int y = m.y0(); y < m.y1(); ++y)
    for (int x = m.x0(); x < m.x1(); ++x) out.ref(x, y) *= smoothstep(fromY, toY, y + 0.5f);
  return out;
}

// Hair: base colour darkening downwards, strand streaks, a glossy ring and line art.
// Above fadeY the hair melts into what lies under it (for locks lying on other hair).
void paintHair(Image& img, const Mask& shape, const Palette& pal, float ringY, uint32_t seed, float fadeY = -1e9f) {
  Mask m = fadedIn(shape, fadeY, fadeY + 60);
  paint(img, m, [&](float x, float y) {
    float streak = fbm(x / 5.0f, y / 70.0f, 3, seed);
    Color c = mix(pal.hair, pal.hairShade, smoothstep(ringY - 40, ringY + 220, y) * 0.8f);
    c = mix(c, pal.hairShade, smoothstep(0.5f, 0.75f, streak) * 0.55f);
    // Glossy ring: a band of light broken into strands.
    float band = std::exp(-std::pow((y - ringY - 10 * std::sin(x / 40.0f)) / 11.0f, 2.0f));
    float strands = smoothstep(0.35f, 0.6f, fbm(x / 4.0f, y / 40.0f, 2, seed + 3));
    c = mix(c, pal.hairLight, band * strands * 0.85f);
    return c;
  });
  // Rim of light along the upper left edge.
  Mask rim = subtract(shape, shifted(shape, 3, 3));
  paint(img, fadedIn(rim, fadeY, fadeY + 60), withAlpha(pal.hairLight, 0.35f));
  paint(img, fadedIn(outlineOf(shape, 1.5f), fadeY, fadeY + 60), pal.hairLine);
}

void paintHair(Image& img, const Path& path, const Palette& pal, float ringY, uint32_t seed) {
  paintHair(img, fill(path, W, H), pal, ringY, seed);
}

// Strands drawn as thin darker curves inside hair.
void paintHairStrands(Image& img, const Mask& hair, const std::vector<std::vector<Vec2>>& strands, const Palette& pal) {
  Mask m(W, H);
  for (const auto& s : strands) stroke(m, s, 2.2f, 0.6f);
  paint(img, intersect(m, hair), withAlpha(pal.hairLine, 0.55f));
}

// A lock hanging from the temple, as a tapered ribbon along a curve.
Path lockPath(const std::vector<Vec2>& spine, float w0, float w1) {
  std::vector<Vec2> left, right;
  for (size_t i = 0; i < spine.size(); ++i) {
    Vec2 a = spine[i > 0 ? i - 1 : 0], b = spine[std::min(i + 1, spine.size() - 1)];
    Vec2 d = b - a;
    float len = std::max(1e-3f, std::sqrt(d.x * d.x + d.y * d.y));
    Vec2 n{-d.y / len, d.x / len};
    float t = static_cast<float>(i) / (spine.size() - 1);
    float w = lerp(w0, w1, t) * (1 - std::pow(t, 6.0f));  // pointed end
    left.push_back(spine[i] + n * (w / 2));
    right.push_back(spine[i] - n * (w / 2));
  }
  std::vector<Vec2> outline(left.begin(), left.end());
  outline.insert(outline.end(), right.rbegin(), right.rend());
  Path p;
  p.polygon(outline);
  return p;
}

// Bangs: an outer arc over the head, then strand tips from right to left.
struct Bang {
  Vec2 tip, notch;  // the point of a strand, and the notch after it
};
Path frontHairPath(Vec2 rightStart, Vec2 rightInner, const std::vector<Bang>& bangs, Vec2 leftInner, Vec2 leftStart,
                   float topY, float width, float sweep) {
  Path p;
  p.moveTo(leftStart);
  p.cubicTo({CX - width, leftStart.y - 150}, {CX - width * 0.55f, topY}, {CX, topY});
  p.cubicTo({CX + width * 0.55f, topY}, {CX + width, rightStart.y - 150}, rightStart);
  p.quadTo({rightStart.x - 4, rightInner.y + 30}, rightInner);
  Vec2 prev = rightInner;
  for (const Bang& b : bangs) {
    Vec2 mid1 = lerp(prev, b.tip, 0.5f);
    p.quadTo({mid1.x + sweep, mid1.y + 4}, b.tip);
    Vec2 mid2 = lerp(b.tip, b.notch, 0.5f);
    p.quadTo({mid2.x + sweep * 0.4f, mid2.y - 2}, b.notch);
    prev = b.notch;
  }
  Vec2 mid = lerp(prev, leftInner, 0.5f);
  p.quadTo({mid.x + sweep, mid.y + 4}, leftInner);
  p.quadTo({leftStart.x + 4, leftInner.y + 30}, leftStart);
  p.close();
  return p;
}

// A lock of the fringe: from under the crown down to a point on the forehead.
struct BangLock {
  float dx;     // tip's distance from the face's axis
  float tipY;   // height of the tip
  float bend;   // sideways bow of the lock
  float width;  // widest part
};

Path bangLockPath(const BangLock& b, float rootY) {
  Vec2 root{CX + b.dx * 0.5f, rootY};
  Vec2 tip{CX + b.dx, b.tipY};
  Vec2 ctrl{(root.x + tip.x) / 2 + b.bend, (root.y + tip.y) / 2};
  return lockPath(quadPoints(root, ctrl, tip, 28), b.width * 0.3f, b.width * 1.1f);
}

// The fringe as overlapping locks, outer ones first so the middle ones lie on top.
void paintBangLocks(Image& img, const std::vector<BangLock>& locks, float rootY, const Palette& pal, float ringY,
                    uint32_t seed) {
  std::vector<size_t> order(locks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return std::abs(locks[a].dx) > std::abs(locks[b].dx); });
  for (size_t i : order) {
    // The root melts into the hair above it; only the lower part shows its edges.
    paintHair(img, fill(bangLockPath(locks[i], rootY), W, H), pal, ringY, seed + static_cast<uint32_t>(i), rootY + 20);
  }
}

Path unitePaths(const Path& a, const std::vector<BangLock>& locks, float rootY) {
  Path p = a;
  for (const BangLock& b : locks) {
    Path l = bangLockPath(b, rootY);
    for (const auto& c : l.contours())
      if (!c.empty()) p.polygon(c);
  }
  return p;
}

// Shadow that the bangs cast on the forehead.
void paintHairShadow(Image& img, const Path& front, const Palette& pal) {
  Mask face = fill(facePath(), W, H);
  Mask shadow = intersect(blurred(shifted(fill(front, W, H), 2, 12), 3), face);
  paint(img, shadow, withAlpha(mix(pal.skinShade, hex(0xc07888), 0.35f), 0.85f));
}

// -------------------------------------------------------------- clothing ---

Path torsoPath() {
  Path p;
  p.moveTo({CX - 34, 425});
  p.cubicTo({CX - 80, 450}, {CX - 170, 448}, {CX - 200, 500});
  p.cubicTo({CX - 222, 540}, {CX - 228, 620}, {CX - 232, H + 4});
  p.lineTo({CX + 232, H + 4});
  p.cubicTo({CX + 228, 620}, {CX + 222, 540}, {CX + 200, 500});
  p.cubicTo({CX + 170, 448}, {CX + 80, 450}, {CX + 34, 425});
  p.close();
  return p;
}

// Cloth colour with light from the upper left, darker sides and soft folds.
void paintCloth(Image& img, const Mask& m, Color base, Color shade) {
  paint(img, m, [&](float x, float y) {
    float u = (x - CX) / 230;
    float side = smoothstep(0.45f, 1.0f, std::abs(u)) * (u > 0 ? 1.0f : 0.6f);
    float top = smoothstep(470, 420, y) * 0.3f;  // shade just under the collar
    return mix(base, shade, clamp01(side * 0.8f + top));
  });
  // Soft folds falling from the armpits and the chest.
  Mask folds(W, H);
  for (float s : {-1.0f, 1.0f}) {
    stroke(folds, quadPoints(side(s, 150, 500), side(s, 120, 560), side(s, 128, 660)), 14, 4);
    stroke(folds, quadPoints(side(s, 60, 600), side(s, 70, 640), side(s, 66, 690)), 8, 3);
  }
  paint(img, intersect(blurred(folds, 5), m), withAlpha(shade, 0.7f));
  // The arms hanging at both sides: a seam line and a little shade outside it.
  Mask arms(W, H), armShade(W, H);
  for (float s : {-1.0f, 1.0f}) {
    stroke(arms, quadPoints(side(s, 160, 486), side(s, 150, 580), side(s, 164, 690)), 2.0f, 1.2f);
    Path outerArm;
    outerArm.polygon({side(s, 160, 486), side(s, 150, 580), side(s, 164, 690), side(s, 240, 690), side(s, 240, 486)});
    fillInto(armShade, outerArm);
  }
  paint(img, intersect(blurred(armShade, 6), m), withAlpha(shade, 0.35f));
  paint(img, intersect(arms, m), withAlpha(scaled(shade, 0.7f), 0.6f));
}

void paintSailorOutfit(Image& img, const Palette& pal) {
  Path torso = torsoPath();
  Mask body = fill(torso, W, H);
  paintCloth(img, body, hex(0xf6f8fc), hex(0xb8c4dc));
  // Open V of the neckline showing skin.
  Path v;
  v.polygon({{CX - 34, 424}, {CX + 34, 424}, {CX, 500}});
  paint(img, intersect(fill(v, W, H), body), mix(pal.skin, pal.skinShade, 0.3f));
  // Navy sailor collar lapels with a white stripe.
  Path collar;
  for (float s : {-1.0f, 1.0f})
    collar.polygon({side(s, 30, 420), side(s, 58, 430), side(s, 200, 492), side(s, 4, 560), side(s, 0, 506)});
  Mask collarM = intersect(fill(collar, W, H), body);
  paint(img, collarM, [](float, float y) { return mix(hex(0x34467e), hex(0x1e2850), clamp01((y - 430) / 140)); });
  Mask stripe(W, H);
  for (float s : {-1.0f, 1.0f}) stroke(stripe, {side(s, 170, 488), side(s, 8, 545)}, 3.0f);
  paint(img, intersect(stripe, collarM), hex(0xf0f2f8));
  // Red scarf: knot, two loops and two tails.
  Path scarf;
  for (float s : {-1.0f, 1.0f}) {
    scarf.polygon({side(s, 4, 520), side(s, 46, 504), side(s, 52, 530), side(s, 8, 536)});
    scarf.polygon({side(s, 3, 536), side(s, 28, 610), side(s, 16, 622), side(s, -2, 540)});
  }
  scarf.roundRect(CX - 13, 514, 26, 24, 7);
  Mask scarfM = fill(scarf, W, H);
  paint(img, scarfM,
        [](float x, float y) { return mix(hex(0xe0424e), hex(0x9a2030), clamp01((y - 505) / 120 + (x - CX) / 200)); });
  // The neckline is open: no line across the throat where the torso shape starts.
  Path throat;
  throat.rect(CX - 33, 418, 66, 14);
  Mask lines = unite(unite(outlineOf(scarfM), outlineOf(collarM)), subtract(outlineOf(body, 1.5f), fill(throat, W, H)));
  stroke(lines, {side(-1, 34, 424), {CX, 500}, side(1, 34, 424)}, 1.6f);
  paint(img, lines, withAlpha(hex(0x3a3050), 0.75f));
}

void paintHoodie(Image& img, const Palette& pal) {
  const Color skin = mix(pal.skin, pal.skinShade, 0.5f);
  const Color line = withAlpha(hex(0x6a4020), 0.75f);
  // The hood bunched up behind the neck.
  Path hood;
  hood.moveTo({CX - 120, 470});
  hood.cubicTo({CX - 110, 410}, {CX - 80, 384}, {CX, 382});
  hood.cubicTo({CX + 80, 384}, {CX + 110, 410}, {CX + 120, 470});
  hood.close();
  Mask hoodM = fill(hood, W, H);
  paint(img, hoodM, [](float, float y) { return mix(hex(0xa86a20), hex(0xe0a038), smoothstep(380, 450, y)); });
  paint(img, outlineOf(hoodM, 1.5f), line);

  Path torso = torsoPath();
  Mask body = fill(torso, W, H);
  paintCloth(img, body, hex(0xf4bc44), hex(0xc8862c));
  // Ribbed round neckline in front of the neck.
  Path outer, inner;
  outer.ellipse(CX, 428, 46, 24);
  inner.ellipse(CX, 420, 36, 18);
  Path lowerHalf;
  lowerHalf.rect(CX - 60, 424, 120, 40);
  Mask band = intersect(subtract(fill(outer, W, H), fill(inner, W, H)), fill(lowerHalf, W, H));
  Path throat;
  throat.ellipse(CX, 420, 35, 17);
  Path below;
  below.rect(CX - 40, 424, 80, 20);
  paint(img, intersect(fill(throat, W, H), fill(below, W, H)), skin);
  paint(img, band, hex(0xdc9a30));
  Mask ribs(W, H);
  for (int i = -6; i <= 6; ++i) stroke(ribs, {{CX + i * 7.0f, 434}, {CX + i * 7.4f, 452}}, 1.2f);
  paint(img, intersect(ribs, band), withAlpha(hex(0xa86a20), 0.5f));
  // Drawstrings with metal tips.
  Mask cords(W, H);
  stroke(cords, quadPoints({CX - 18, 448}, {CX - 24, 500}, {CX - 20, 560}), 4.0f);
  stroke(cords, quadPoints({CX + 18, 448}, {CX + 26, 500}, {CX + 24, 548}), 4.0f);
  paint(img, cords, hex(0xf8f4ec));
  Mask tips(W, H);
  stroke(tips, {{CX - 20, 560}, {CX - 20, 574}}, 5.0f);
  stroke(tips, {{CX + 24, 548}, {CX + 24, 562}}, 5.0f);
  paint(img, tips, hex(0x9aa0b0));
  // A small sun-over-waves emblem on the chest.
  Mask emblem(W, H);
  std::vector<Vec2> wave;
  for (int i = 0; i <= 30; ++i) {
    float t = i / 30.0f;
    wave.push_back({CX + 90 + t * 60, 584 - 6 * std::sin(t * 2 * kPi)});
  }
  stroke(emblem, wave, 4.0f);
  softCircle(emblem, CX + 120, 562, 10, 1.5f);
  paint(img, emblem, withAlpha(hex(0xffffff), 0.9f));
  Mask lines = unite(outlineOf(body, 1.5f), outlineOf(band));
  paint(img, lines, line);
}

// ------------------------------------------------------------- characters ---

Palette paletteA() {
  return {hex(0xffe8dc), hex(0xf2b9aa), hex(0xb0685c), hex(0x9a5a38), hex(0x5e3020), hex(0xe8b080),
          hex(0x3a1c14), hex(0xc0702a), hex(0x5a2410), hex(0xffd070), hex(0x3a1a14), -2.0f};
}

Palette paletteB() {
  return {hex(0xfde4d6), hex(0xecb0a2), hex(0xa8645c), hex(0x34406a), hex(0x1a1e38), hex(0x8aa8e0),
          hex(0x10121e), hex(0x2a9a8a), hex(0x0e3a40), hex(0x90f0d0), hex(0x141428), 6.0f};
}

// The hair behind the head is in the shade of the hair in front.
Palette backHairPalette(const Palette& pal, float darkness) {
  Palette p = pal;
  p.hair = scaled(pal.hair, darkness);
  p.hairShade = scaled(pal.hairShade, 0.8f);
  p.hairLight = mix(pal.hairShade, pal.hairLight, 0.4f);
  return p;
}

void paintFeatures(Image& img, const Palette& pal, Expression e, bool closedWhenHappy) {
  bool smile = e == Expression::Smile;
  paintBlush(img, smile ? 1.0f : 0.45f, smile);
  for (float s : {-1.0f, 1.0f}) {
    if (smile && closedWhenHappy)
      paintClosedEye(img, s, 290, pal);
    else
      paintOpenEye(img, s, 290, pal, smile);
  }
  paintNose(img, pal);
}

}  // namespace

Image makeCharaA(Expression e) {
  Image img(W, H);
  Palette pal = paletteA();
  // Long hair falling behind the shoulders.
  Path back;
  back.moveTo({CX, 90});
  back.cubicTo({CX - 160, 90}, {CX - 150, 260}, {CX - 150, 360});
  back.cubicTo({CX - 150, 460}, {CX - 175, 540}, {CX - 160, 600});
  back.lineTo({CX + 160, 600});
  back.cubicTo({CX + 175, 540}, {CX + 150, 460}, {CX + 150, 360});
  back.cubicTo({CX + 150, 260}, {CX + 160, 90}, {CX, 90});
  back.close();
  paintHair(img, back, backHairPalette(pal, 0.8f), 120, 91);
  paintNeck(img, pal);
  paintSailorOutfit(img, pal);
  paintFace(img, pal);
  paintFeatures(img, pal, e, false);
  if (e == Expression::Smile)
    paintOpenSmile(img, 15);
  else
    paintMouthLine(img, pal, 1.0f);

  std::vector<Bang> bangs = {{{CX + 70, 226}, {CX + 50, 200}},
                             {{CX + 20, 232}, {CX, 198}},
                             {{CX - 30, 228}, {CX - 50, 200}},
                             {{CX - 80, 226}, {CX - 96, 210}}};
  Path front = frontHairPath({CX + 128, 330}, {CX + 106, 214}, bangs, {CX - 106, 222}, {CX - 128, 330}, 84, 150, -10);
  std::vector<BangLock> locks = {{-96, 258, 10, 40}, {-62, 270, 8, 44}, {-26, 262, 6, 42},  {8, 276, 4, 44},
                                 {42, 262, -4, 42},  {74, 270, -8, 40}, {100, 252, -10, 34}};
  const float root = 100;
  paintHairShadow(img, unitePaths(front, locks, root), pal);
  paintHair(img, front, pal, 150, 92);
  paintBangLocks(img, locks, root, pal, 150, 120);
  Mask frontM = fill(unitePaths(front, locks, root), W, H);
  paintHairStrands(img, frontM,
                   {quadPoints({CX - 20, 110}, {CX - 40, 180}, {CX - 50, 250}),
                    quadPoints({CX + 30, 110}, {CX + 30, 180}, {CX + 48, 245}),
                    quadPoints({CX - 80, 150}, {CX - 100, 220}, {CX - 110, 300}),
                    quadPoints({CX + 85, 150}, {CX + 105, 220}, {CX + 112, 300})},
                   pal);
  // Long locks in front of the shoulders, casting a soft shadow on the blouse.
  Mask under = unite(fill(torsoPath(), W, H), fill(neckPath(), W, H));
  for (float s : {-1.0f, 1.0f}) {
    Mask lock = fill(
        lockPath(cubicPoints(side(s, 108, 170), side(s, 150, 330), side(s, 100, 450), side(s, 136, 600), 48), 10, 62),
        W, H);
    paint(img, intersect(blurred(shifted(lock, -static_cast<int>(s) * 3, 6), 5), under),
          withAlpha(hex(0x302848), 0.3f));
    paintHair(img, lock, pal, 150, 93, 165);
    paintHairStrands(
        img, lock, {cubicPoints(side(s, 112, 230), side(s, 146, 340), side(s, 100, 450), side(s, 128, 560), 32)}, pal);
  }
  paintBrows(img, pal, e == Expression::Smile ? 3.0f : 0.0f);
  return img;
}

Image makeCharaB(Expression e) {
  Image img(W, H);
  Palette pal = paletteB();
  // A short bob that ends at the jaw and curls inwards.
  Path back;
  back.moveTo({CX, 86});
  back.cubicTo({CX - 170, 86}, {CX - 160, 250}, {CX - 150, 340});
  back.cubicTo({CX - 146, 380}, {CX - 120, 400}, {CX - 90, 392});
  back.lineTo({CX + 90, 392});
  back.cubicTo({CX + 120, 400}, {CX + 146, 380}, {CX + 150, 340});
  back.cubicTo({CX + 160, 250}, {CX + 170, 86}, {CX, 86});
  back.close();
  paintHair(img, back, backHairPalette(pal, 0.75f), 130, 94);
  paintNeck(img, pal);
  paintHoodie(img, pal);
  paintFace(img, pal);
  paintFeatures(img, pal, e, true);
  if (e == Expression::Smile)
    paintOpenSmile(img, 19);
  else
    paintMouthLine(img, pal, 0.0f);

  std::vector<Bang> bangs = {{{CX + 70, 222}, {CX + 50, 196}},
                             {{CX + 20, 228}, {CX, 194}},
                             {{CX - 30, 224}, {CX - 50, 196}},
                             {{CX - 80, 222}, {CX - 96, 206}}};
  Path front = frontHairPath({CX + 142, 370}, {CX + 102, 210}, bangs, {CX - 102, 216}, {CX - 140, 372}, 80, 160, 14);
  std::vector<BangLock> locks = {{-100, 246, -10, 36}, {-66, 258, -8, 44}, {-30, 250, -6, 42}, {4, 262, -2, 46},
                                 {40, 252, 4, 42},     {74, 258, 8, 42},   {102, 242, 10, 32}};
  const float root = 96;
  paintHairShadow(img, unitePaths(front, locks, root), pal);
  paintHair(img, front, pal, 140, 95);
  paintBangLocks(img, locks, root, pal, 140, 130);
  // A tuft sticking up from the crown.
  Path tuft = lockPath(quadPoints({CX + 6, 92}, {CX + 10, 40}, {CX + 48, 50}, 20), 16, 12);
  paintHair(img, tuft, pal, 60, 96);
  Mask frontM = fill(unitePaths(front, locks, root), W, H);
  paintHairStrands(img, frontM,
                   {quadPoints({CX, 100}, {CX - 20, 170}, {CX - 36, 240}),
                    quadPoints({CX + 40, 110}, {CX + 50, 180}, {CX + 60, 240}),
                    quadPoints({CX - 90, 150}, {CX - 118, 250}, {CX - 120, 350}),
                    quadPoints({CX + 95, 150}, {CX + 120, 250}, {CX + 124, 350})},
                   pal);
  // Two crossed hairpins above the left temple.
  Mask pins(W, H);
  stroke(pins, {{CX + 86, 196}, {CX + 120, 176}}, 5.0f);
  stroke(pins, {{CX + 90, 174}, {CX + 118, 200}}, 5.0f);
  paint(img, pins, hex(0xffcc40));
  paint(img, outlineOf(pins, 0.8f), withAlpha(hex(0x8a5a10), 0.8f));
  paintBrows(img, pal, e == Expression::Smile ? 4.0f : 0.0f);
  return img;
}

}  // namespace art
