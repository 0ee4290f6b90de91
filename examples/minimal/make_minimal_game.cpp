// Writes the minimal sample game: the project configuration kmbin/kmcfg.kbn of a
// 640 x 480 window with a Japanese caption. The build then adds kmcfg.dat with kmconfig.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "format/project_config.h"
#include "platform/text_encoding.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_minimal_game GAME_DIR\n");
    return 2;
  }
  const std::filesystem::path game = argv[1];
  std::filesystem::create_directories(game / "kmbin");

  koromi::format::ProjectConfig config;
  config.width = 640;
  config.height = 480;
  config.start_show_mode = 1;
  if (!koromi::platform::utf8_to_sjis("KOROMI サンプル", config.caption)) {
    std::fprintf(stderr, "make_minimal_game: caption cannot be written in Shift-JIS\n");
    return 1;
  }
  const auto bytes = koromi::format::write_project_config(config);
  std::ofstream out(game / "kmbin" / "kmcfg.kbn", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_minimal_game: cannot write %s\n", (game / "kmbin" / "kmcfg.kbn").c_str());
    return 1;
  }
  return 0;
}
