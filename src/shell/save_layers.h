#pragma once
// The layer tree as the save data sees it: layer images packed into saves and restored.
#include <memory>

#include "persist/save_data.h"

namespace koromi::graphics {
class Graphics;
}

namespace koromi::shell {

std::unique_ptr<persist::LayerImages> make_save_layers(graphics::Graphics& g);

}  // namespace koromi::shell
