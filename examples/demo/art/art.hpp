// The demo game's pictures, each made by one function.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "raster.hpp"

namespace art {

constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;
constexpr int kSpriteW = 480;
constexpr int kSpriteH = 680;

// Backgrounds (1280x720, opaque).
Image makeTitle();
Image makeTown();
Image makeFestival();
Image makeLighthouse();
Image makeEnding();

// Character busts (480x680, transparent around the figure).
enum class Expression { Neutral, Smile };
Image makeCharaA(Expression e);  // long chestnut hair, summer sailor blouse
Image makeCharaB(Expression e);  // short dark bob, yellow hoodie

// Interface pieces (translucent).
Image makeMessageWindow();
Image makeNameBox();
Image makeButton(bool hover);
Image makeCursor();

struct Asset {
  std::string file;
  bool opaque;  // opaque pictures get dithered on output
  std::function<Image()> make;
};
const std::vector<Asset>& allAssets();

}  // namespace art
