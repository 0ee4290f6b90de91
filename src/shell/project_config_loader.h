#pragma once
// Checking the project configuration against what the engine can run, and the values
// derived from it.
#include <cstdint>
#include <vector>

#include "format/project_config.h"

namespace koromi {
class ErrorReporter;
}

namespace koromi::shell {

inline constexpr char kProjectConfigName[] = "kmbin\\kmcfg.kbn";

// Parses kmcfg.kbn. A bad screen size or frame-thread mode reports 901020, a caption over
// 128 bytes 901000, a file too short for what it declares 900000 (damaged, as for every
// compiled file); all stop the program.
// Returns 0, or -1 after the report.
int check_project_config(const std::vector<uint8_t>& file, ErrorReporter& errors, format::ProjectConfig& out);

// The smallest of 256, 512, 1024, 2048, 4096 that is at least `logical` (4096 above).
int gpu_texture_extent(int logical);

}  // namespace koromi::shell
