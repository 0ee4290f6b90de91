#pragma once
// Internal to the pixel routines: how each routine set fills a PixelRoutines record.
//
// Every set provides a struct of static run routines (the RunRoutines entries under the
// same names) and install_generic_overrides(), which may replace generic blend functions
// with faster ones of equal results; install_set<S>() then puts the run routines into the
// run table and into the blend function slots whose dedicated forms they compute.
#include "graphics/pixel_routines.h"

namespace koromi::graphics::detail {

// Fills all 19 x 6 blend functions with the generic forms (table lookups).
void install_generic(PixelRoutines& r);
// The job tables from the blend functions (and the masked opaque run routine).
void install_job_tables(PixelRoutines& r);

void install_reference(PixelRoutines& r);
void install_sse2(PixelRoutines& r);
void install_avx2(PixelRoutines& r);

template <class S>
void install_set(PixelRoutines& r) {
  S::install_generic_overrides(r);
  r.run = RunRoutines{
      S::zero_fill, S::byte_fill, S::pixel_fill, S::copy, S::normal_alpha, S::normal_alpha_channel,
      S::normal_alpha_channel_alpha, S::normal_masked, S::mix, S::add, S::add_alpha, S::add_alpha_channel,
      S::add_alpha_channel_alpha, S::subtract, S::multiply, S::screen, S::screen_alpha, S::lighten,
      S::darken, S::linear_burn, S::linear_light, S::alpha_over, S::alpha_over_alpha,
      S::alpha_over_weighted, S::alpha_over_weighted_alpha};
  auto& f = r.functions;
  using A = const BlendArgs&;
  using M = const uint8_t*;
  // Mode 0.
  f[0][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::copy(d, s, n * 4); };
  f[0][1] = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::normal_alpha(d, s, a.alpha, n); };
  f[0][2] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::normal_alpha_channel(d, s, n); };
  f[0][3] = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::normal_alpha_channel_alpha(d, s, a.alpha, n); };
  // Add.
  f[1][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::add(d, s, n); };
  f[1][1] = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::add_alpha(d, s, a.alpha, n); };
  f[1][2] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::add_alpha_channel(d, s, n); };
  f[1][3] = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::add_alpha_channel_alpha(d, s, a.alpha, n); };
  // The opaque forms of the other common modes, and screen with alpha.
  f[2][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::subtract(d, s, n); };
  f[3][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::multiply(d, s, n); };
  f[5][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::screen(d, s, n); };
  f[5][1] = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::screen_alpha(d, s, a.alpha, n); };
  f[6][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::lighten(d, s, n); };
  f[7][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::darken(d, s, n); };
  f[13][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::linear_burn(d, s, n); };
  f[17][0] = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::linear_light(d, s, n); };
  install_job_tables(r);
  // The opaque slot of the masked job of mode 0 holds the normal masked run routine.
  r.masked[0][0] = [](uint8_t* d, const uint8_t* s, M m, A a, size_t n) { S::normal_masked(d, s, m, a.weights, n); };
}

}  // namespace koromi::graphics::detail
