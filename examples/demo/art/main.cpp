// koromi_demo_art OUTPUT_FOLDER: writes every picture of the demo game there.
#include <cstdio>
#include <filesystem>

#include "art.hpp"

namespace art {

// Built once on first call and returned by reference; each entry gives the output file name, the
// opaque flag passed to writePng and a maker taking no arguments, so the lambdas fix the
// expression or hover state. Files are written in table order.
const std::vector<Asset>& allAssets() {
  static const std::vector<Asset> assets = {
      {"title.png", true, makeTitle},
      {"bg_town.png", true, makeTown},
      {"bg_festival.png", true, makeFestival},
      {"bg_lighthouse.png", true, makeLighthouse},
      {"bg_ending.png", true, makeEnding},
      {"chara_a_neutral.png", false, [] { return makeCharaA(Expression::Neutral); }},
      {"chara_a_smile.png", false, [] { return makeCharaA(Expression::Smile); }},
      {"chara_b_neutral.png", false, [] { return makeCharaB(Expression::Neutral); }},
      {"chara_b_smile.png", false, [] { return makeCharaB(Expression::Smile); }},
      {"msgwin.png", false, makeMessageWindow},
      {"namebox.png", false, makeNameBox},
      {"button.png", false, [] { return makeButton(false); }},
      {"button_hover.png", false, [] { return makeButton(true); }},
      {"cursor.png", false, makeCursor},
  };
  return assets;
}

}  // namespace art

// Exits with 2 on a usage error, and with 1 when the folder cannot be made or any picture fails to
// write.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [FILE...]\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, and a folder that
  // already exists is no error.
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  int failures = 0;
  for (const auto& a : art::allAssets()) {
    if (argc > 2) {  // optional list of files to make
      bool wanted = false;
      // Only exact file names match, and names not in the table are ignored; for example "out
      // cursor.png" writes only cursor.png.
      for (int i = 2; i < argc; ++i) wanted |= a.file == argv[i];
      if (!wanted) continue;
    }
    art::Image img = a.make();
    std::string path = (out / a.file).string();
    // A failed write is counted but does not stop the loop, so the remaining pictures are still
    // written.
    if (!art::writePng(img, path, a.opaque)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
