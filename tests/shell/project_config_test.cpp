/*
 * Tests check_project_config and gpu_texture_extent. config_file writes a real config through
 * format::write_project_config, and some cases then damage those bytes by hand. Each validation
 * case checks three things: the return value, the last error code, and whether the run was told to
 * quit. The texture cases map a logical size to the GPU texture extent.
 */
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/error_reporter.h"
#include "shell/project_config_loader.h"

namespace koromi::shell {
namespace {

std::vector<uint8_t> config_file(int32_t width, int32_t height, std::string caption = "caption",
                                 int32_t frame_thread = 0) {
  format::ProjectConfig c;
  c.width = width;
  c.height = height;
  c.caption = std::move(caption);
  c.frame_thread_mode = frame_thread;
  return format::write_project_config(c);
}

// The accepted ranges shown here are: width and height each 128..8192, or both 0 for the desktop
// size; a caption of up to 128 bytes; and frame_thread_mode 0 or 1. Anything else reports 901020
// or 901000.
TEST(ProjectConfig, ValidationsReportTheirCodeAndStop) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;  // 0: accepted
  };
  std::vector<uint8_t> truncated = config_file(640, 480, "abcdef");
  truncated.resize(truncated.size() - 2);  // the caption is cut short
  std::vector<uint8_t> huge_caption_length = config_file(640, 480, "");
  huge_caption_length[76] = 0xFF;  // 65535 bytes declared, none there: refused before reading
  huge_caption_length[77] = 0xFF;
  const Case cases[] = {
      {"640 x 480", config_file(640, 480), 0},
      {"desktop size", config_file(0, 0), 0},
      {"smallest", config_file(128, 16), 0},
      {"largest", config_file(8192, 8192), 0},
      {"width 0 alone", config_file(0, 600), 901020},
      {"height 0 alone", config_file(800, 0), 901020},
      {"narrow", config_file(127, 600), 901020},
      {"low", config_file(800, 15), 901020},
      {"wide", config_file(8193, 600), 901020},
      {"negative", config_file(-800, 600), 901020},
      {"caption 128", config_file(640, 480, std::string(128, 'a')), 0},
      {"caption 129", config_file(640, 480, std::string(129, 'a')), 901000},
      {"caption length 65535", huge_caption_length, 901000},
      {"frame thread 2", config_file(640, 480, "c", 2), 901020},
      {"frame thread 1", config_file(640, 480, "c", 1), 0},
      // Present but damaged: the wrong data format, not "could not be read" (104010).
      {"truncated caption", truncated, 900000},
      {"empty file", {}, 900000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunState run;
    ErrorReporter errors(run);
    format::ProjectConfig out;
    const int r = check_project_config(c.file, errors, out);
    // check_project_config returns 0 on acceptance and -1 on every rejection.
    EXPECT_EQ(r, c.code == 0 ? 0 : -1);
    EXPECT_EQ(errors.last_code(), c.code);
    // A rejected config also stops the run, so an accepted one must leave run.quit false.
    EXPECT_EQ(run.quit, c.code != 0);
  }
}

TEST(ProjectConfig, EmptyCaptionBecomesASpace) {
  RunState run;
  ErrorReporter errors(run);
  format::ProjectConfig out;
  ASSERT_EQ(check_project_config(config_file(640, 480, ""), errors, out), 0);
  EXPECT_EQ(out.caption, " ");
}

TEST(ProjectConfig, GpuTextureExtents) {
  struct Case {
    int logical, extent;
  };
  // Extents are powers of two, at least 256 and at most 4096. For example, 257 rounds up to 512,
  // 1080 to 2048, and 8192 is held at 4096.
  for (Case c : {Case{128, 256}, Case{256, 256}, Case{257, 512}, Case{800, 1024}, Case{1080, 2048}, Case{4096, 4096},
                 Case{8192, 4096}})
    EXPECT_EQ(gpu_texture_extent(c.logical), c.extent) << c.logical;
}

}  // namespace
}  // namespace koromi::shell
