// Pieces of landscape shared by the backgrounds.
#pragma once

#include "raster.hpp"

namespace art {

// Vertical sky ramp from the top of the picture (t = 0) to the horizon (t = 1).
void paintSky(Image& img, const Gradient& ramp, float horizonY);

// Adds a small antialiased disc of light (a star, a distant lamp).
void addDot(Image& img, float cx, float cy, float r, Color c, float k);

// Scattered stars above `maxY`, thinning out towards it; `density` ~ stars per 10000 px.
void paintStars(Image& img, uint64_t seed, float density, float maxY, float brightness);

// Long thin clouds: noise bands around `centreY`, lit from below by `lit`.
struct CloudStyle {
  float centreY, spread;  // vertical centre and half height of the cloud layer
  Color shadow, lit;
  float cover;  // 0 (clear) .. 1 (overcast)
  uint32_t seed;
};
void paintClouds(Image& img, const CloudStyle& style);

// Sea from the horizon down: colour ramp, wave ripples that mirror `sky`
// (sampled at the mirrored height) and darken with depth.
struct SeaStyle {
  float horizonY;
  Color nearHorizon, deep;
  float ripple;  // strength of the sky reflections on wave faces
  uint32_t seed;
};
void paintSea(Image& img, const SeaStyle& style);

// A column of glittering reflections under a light source at x (sun, moon, lamp).
void paintGlitter(Image& img, float x, float topY, float bottomY, float halfWidth, Color c, float strength,
                  uint32_t seed);

// A mountain/hill ridge silhouette between x0 and x1, ridge around `baseY`,
// of height up to `height`, filled down to `bottomY` with `colour`.
Mask ridgeMask(int w, int h, float x0, float x1, float baseY, float height, float bottomY, float roughness,
               uint32_t seed);

// Lighthouse standing on (x, baseY), `height` tall to the top of its roof.
struct LighthouseStyle {
  bool silhouette;  // true: flat dark shape; false: white and red tower lit from the left
  Color dark;       // silhouette colour / shadow colour
  bool lampOn;
  float lampStrength;
  bool lightFromRight = false;  // side the (sun)light comes from, for the lit tower
};
void paintLighthouse(Image& img, float x, float baseY, float height, const LighthouseStyle& style);

// Soft beams of light fanning out from a point.
void paintBeam(Image& img, Vec2 from, float angle, float length, float spread, Color c);

}  // namespace art
