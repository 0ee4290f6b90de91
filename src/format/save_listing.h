#pragma once
// A readable listing of a save image: every block with its type and sizes, and for
// variable records the variable number, the shape and the values. Damaged parts are
// named in the listing instead of stopping it.
#include <string>

#include "format/bytes.h"

namespace koromi::format::save {

struct ListingOptions {
  size_t max_values = 16;  // values shown per variable record; the rest are counted
};

// False when the image is not a save file at all (the listing then says why).
bool list_save(Bytes image, const ListingOptions& options, std::string& out);

}  // namespace koromi::format::save
