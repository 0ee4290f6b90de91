#pragma once
#include <string>

namespace koromi {

// The licence notice (error 100000, shown by "/info"): a heading followed by the notice
// of every outside library the engine links. Returned as UTF-8; keep the list in step
// with the link lines of the build.
const std::string& licence_notice_utf8();

}  // namespace koromi
