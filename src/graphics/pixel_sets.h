#pragma once
// Internal to the pixel routines: how each routine set fills a PixelRoutines record.
//
// Every set provides a struct of static run routines (the RunRoutines entries under the
// same names) and install_generic_overrides(), which may replace generic blend functions
// with faster ones of equal results; install_set<S>() then puts the run routines into the
// run table and into the blend function slots whose dedicated forms they compute.
#include "graphics/pixel_routines.h"

namespace koromi::graphics::detail {

// Fills every blend function (each mode in each variant) with the generic forms (table lookups).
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
      .zero_fill = S::zero_fill,
      .byte_fill = S::byte_fill,
      .pixel_fill = S::pixel_fill,
      .copy = S::copy,
      .normal_alpha = S::normal_alpha,
      .normal_alpha_channel = S::normal_alpha_channel,
      .normal_alpha_channel_alpha = S::normal_alpha_channel_alpha,
      .normal_masked = S::normal_masked,
      .mix = S::mix,
      .add = S::add,
      .add_alpha = S::add_alpha,
      .add_alpha_channel = S::add_alpha_channel,
      .add_alpha_channel_alpha = S::add_alpha_channel_alpha,
      .subtract = S::subtract,
      .multiply = S::multiply,
      .screen = S::screen,
      .screen_alpha = S::screen_alpha,
      .lighten = S::lighten,
      .darken = S::darken,
      .linear_burn = S::linear_burn,
      .linear_light = S::linear_light,
      .alpha_over = S::alpha_over,
      .alpha_over_alpha = S::alpha_over_alpha,
      .alpha_over_weighted = S::alpha_over_weighted,
      .alpha_over_weighted_alpha = S::alpha_over_weighted_alpha,
  };
  using A = const BlendArgs&;
  using M = const uint8_t*;
  auto slot = [&r](BlendMode mode, BlendVariant variant) -> BlendFn& { return r.functions[int(mode)][int(variant)]; };
  using enum BlendMode;
  using enum BlendVariant;
  slot(Normal, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::copy(d, s, n * 4); };
  slot(Normal, Alpha) = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::normal_alpha(d, s, a.alpha, n); };
  slot(Normal, Channel) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::normal_alpha_channel(d, s, n); };
  slot(Normal, ChannelAlpha) = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) {
    S::normal_alpha_channel_alpha(d, s, a.alpha, n);
  };
  slot(Add, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::add(d, s, n); };
  slot(Add, Alpha) = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::add_alpha(d, s, a.alpha, n); };
  slot(Add, Channel) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::add_alpha_channel(d, s, n); };
  slot(Add, ChannelAlpha) = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) {
    S::add_alpha_channel_alpha(d, s, a.alpha, n);
  };
  // The opaque forms of the other common modes, and screen with alpha.
  slot(Subtract, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::subtract(d, s, n); };
  slot(Multiply, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::multiply(d, s, n); };
  slot(Screen, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::screen(d, s, n); };
  slot(Screen, Alpha) = [](uint8_t* d, const uint8_t* s, M, A a, size_t n) { S::screen_alpha(d, s, a.alpha, n); };
  slot(Lighten, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::lighten(d, s, n); };
  slot(Darken, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::darken(d, s, n); };
  slot(LinearBurn, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::linear_burn(d, s, n); };
  slot(LinearLight, Opaque) = [](uint8_t* d, const uint8_t* s, M, A, size_t n) { S::linear_light(d, s, n); };
  install_job_tables(r);
  // The opaque slot of the masked job of the normal mode holds the normal masked run routine.
  r.masked[int(Normal)][0] = [](uint8_t* d, const uint8_t* s, M m, A a, size_t n) {
    S::normal_masked(d, s, m, a.weights, n);
  };
}

}  // namespace koromi::graphics::detail
