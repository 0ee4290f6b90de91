// The first game of docs/tutorial.md, made the way the tutorial tells a new author to
// make it: an empty folder, the two files of examples/tutorial, the library copied in
// as vn/, three pictures in assets/, then kmc, kpf and kmconfig, and a headless play.
// The pictures of the tutorial (docs/tutorial/*.png) are the screenshots of that play:
// when what the game shows changes, this test fails until they are renewed, so the
// tutorial never shows a stale picture.
#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Runs a program; its status, and what it wrote to standard output and error.
int run(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return koromi::platform::run_capture(argv, output);
}

// The decoded RGBA pixels of a PNG, or empty.
std::vector<uint8_t> pixels(const fs::path& path, uint32_t& width) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  std::vector<uint8_t> out;
  if (!ctx || bytes.empty()) return out;
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return out;
  out.resize(size);
  if (spng_decode_image(ctx.get(), out.data(), size, SPNG_FMT_RGBA8, 0)) out.clear();
  width = ihdr.width;
  return out;
}

TEST(Tutorial, TheFirstGameBuildsPlaysAndShowsWhatTheTutorialShows) {
  const fs::path work = fs::path(KOROMI_E2E_OUT_DIR) / "tutorial";
  fs::remove_all(work);
  const fs::path game = work / "mygame", out = work / "mygame-out";
  fs::create_directories(game / "assets");
  fs::create_directories(out);
  for (const char* file : {"project.kmp", "main.kms"}) fs::copy_file(fs::path(KOROMI_TUTORIAL_DIR) / file, game / file);
  fs::copy(KOROMI_VN_LIBRARY_DIR, game / "vn", fs::copy_options::recursive);
  for (const char* picture : {"bg_town.png", "bg_lighthouse.png", "chara_a_smile.png"})
    fs::copy_file(fs::path(KOROMI_DEMO_ART_DIR) / picture, game / "assets" / picture);

  std::string output;
  ASSERT_EQ(run({KOROMI_KMC, "build", game.string(), "--kpf", (out / "script.kpf").string()}, output), 0) << output;
  ASSERT_EQ(run({KOROMI_KPF, "pack", (game / "assets").string(), "-o", (out / "data.kpf").string()}, output), 0)
      << output;
  ASSERT_EQ(run({std::string(KOROMI_BIN_DIR) + "/kmconfig", "init", "--dir", out.string()}, output), 0) << output;
  ASSERT_EQ(run({std::string(KOROMI_BIN_DIR) + "/koromi", "--headless", "--frames", "700", "--input",
                 std::string(KOROMI_TUTORIAL_DIR) + "/play.txt", "--screenshot", (work / "%05d.png").string(),
                 "--screenshot-every", "10", out.string()},
                output),
            0)
      << output;
  EXPECT_EQ(output.find("[error"), std::string::npos) << output;
  EXPECT_EQ(output.find("[box]"), std::string::npos) << output;

  // Each picture of the tutorial and the frame it shows.
  const struct {
    const char* picture;
    const char* frame;
  } shots[] = {{"title.png", "00050.png"},
               {"message.png", "00150.png"},
               {"akari.png", "00250.png"},
               {"choice.png", "00440.png"},
               {"lighthouse.png", "00550.png"}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.picture);
    uint32_t gw = 0, ww = 0;
    const std::vector<uint8_t> got = pixels(work / shot.frame, gw);
    const std::vector<uint8_t> want = pixels(fs::path(KOROMI_TUTORIAL_PICTURES) / shot.picture, ww);
    ASSERT_FALSE(got.empty()) << output;
    EXPECT_TRUE(got == want && gw == ww) << "the tutorial's picture is stale: look at " << (work / shot.frame).string()
                                         << " and copy it over docs/tutorial/" << shot.picture;
  }
  if (!HasFailure()) fs::remove_all(work);
}

}  // namespace
