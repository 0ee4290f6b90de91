// koromi_demo_art_check GENERATOR WORK_FOLDER
// Checks the painter's antialiasing and alpha output, then runs the generator
// twice and checks what the game relies on: every file, its size, its alpha,
// and the same bytes on every run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_read.hpp"
#include "raster.hpp"

namespace {

// Shared tallies for every check in the file; main prints both at the end and exits with 1 when
// any check failed.
int failures = 0, passes = 0;

// A failure is only counted and printed, never fatal, so every later check still runs and the
// final tally covers the whole run.
void check(bool ok, const std::string& what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// Absolute tolerance, inclusive at the limit. The byte checks pass uint8_t channels here too; they
// convert to float, so a tolerance of 1 accepts one step of rounding either way.
bool near(float a, float b, float tol) { return std::fabs(a - b) <= tol; }

// ------------------------------------------------------------- painter ---

void checkEdgeCoverage() {
  art::Path p;
  p.rect(10.25f, 2, 10.5f, 4);  // x from 10.25 to 20.75
  art::Mask m = art::fill(p, 32, 8);
  // Pixel 10 spans x 10 to 11 and the shape starts at 10.25, so 0.75 of it is covered. Row 3 lies
  // wholly inside y 2 to 6, so no vertical partial coverage mixes in.
  check(near(m.at(10, 3), 0.75f, 0.01f), "left edge pixel is three quarters covered");
  check(near(m.at(20, 3), 0.75f, 0.01f), "right edge pixel is three quarters covered");
  check(near(m.at(15, 3), 1.0f, 1e-6f) && m.at(9, 3) == 0.0f && m.at(21, 3) == 0.0f, "inside full, outside empty");

  art::Path c;
  c.circle(50, 50, 30);
  art::Mask disc = art::fill(c, 100, 100);
  double area = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) area += disc.at(x, y);
  // Radius 30 gives an area of about 2827.4 pixels, so the 1% tolerance is about 28 pixels.
  // Summing fractional coverage tests the antialiased edge and not only which pixels are inside.
  check(std::fabs(area - 3.14159265 * 900) < 0.01 * 3.14159265 * 900, "disc coverage adds up to its area");
}

void checkOverlappingContoursUnite() {
  // Two overlapping shapes drawn in opposite directions must not cancel out.
  art::Path p;
  p.polygon({{0, 0}, {20, 0}, {20, 20}, {0, 20}});
  p.polygon({{10, 10}, {10, 30}, {30, 30}, {30, 10}});
  // The squares overlap in 10..20 on both axes, and (15,15) lies in both. A rule that summed or
  // alternated the two windings would leave that pixel empty, so a value of 1 shows the contours
  // are united.
  art::Mask m = art::fill(p, 40, 40);
  check(near(m.at(15, 15), 1.0f, 1e-6f), "overlap of reversed contours stays filled");
}

void checkStraightAlphaOutput(const std::string& folder) {
  art::Image img(2, 1);
  // Coverage 0.25 of an opaque colour. The read-back below expects 204, 102, 51 for the colour
  // (0.8, 0.4 and 0.2 of 255), so the stored colour stays at full strength and only alpha drops to
  // 64.
  img.over(0, 0, {0.8f, 0.4f, 0.2f, 1.0f}, 0.25f);
  // Red at half coverage, then blue at half coverage over it:
  // premultiplied (0.25, 0, 0.5) with alpha 0.75, i.e. straight (1/3, 0, 2/3).
  img.over(1, 0, {1, 0, 0, 1}, 0.5f);
  // In bytes the expected result is 85 and 170 for the colour (a third and two thirds of 255) and
  // 191 for alpha (0.75 × 255 = 191.25).
  img.over(1, 0, {0, 0, 1, 1}, 0.5f);
  std::string path = folder + "/alpha_roundtrip.png";
  check(art::writePng(img, path, false), "write a small picture");
  art::Rgba8 back;
  check(art::readPng(path, back) && back.width == 2 && back.height == 1, "read it back");
  // If reading failed, the pixel lookups below would index past the buffer, so the function stops
  // after the failure has been recorded.
  if (back.px.size() < 8) return;
  const uint8_t* a = back.at(0, 0);
  check(near(a[0], 204, 1) && near(a[1], 102, 1) && near(a[2], 51, 1) && near(a[3], 64, 1),
        "a partly covered pixel keeps its straight colour");
  const uint8_t* b = back.at(1, 0);
  check(near(b[0], 85, 1) && b[1] == 0 && near(b[2], 170, 1) && near(b[3], 191, 1),
        "two layers compose to the straight colour of their sum");
}

// ----------------------------------------------------------- generator ---

enum class Kind { Opaque, Sprite, Translucent };

// One row per generated file: its name, its size in pixels and which alpha rule checkPicture
// applies.
struct Expected {
  const char* file;
  int w, h;
  Kind kind;
};

const Expected kFiles[] = {
    {"title.png", 1280, 720, Kind::Opaque},           {"bg_town.png", 1280, 720, Kind::Opaque},
    {"bg_festival.png", 1280, 720, Kind::Opaque},     {"bg_lighthouse.png", 1280, 720, Kind::Opaque},
    {"bg_ending.png", 1280, 720, Kind::Opaque},       {"chara_a_neutral.png", 480, 680, Kind::Sprite},
    {"chara_a_smile.png", 480, 680, Kind::Sprite},    {"chara_b_neutral.png", 480, 680, Kind::Sprite},
    {"chara_b_smile.png", 480, 680, Kind::Sprite},    {"msgwin.png", 1200, 200, Kind::Translucent},
    {"namebox.png", 260, 52, Kind::Translucent},      {"button.png", 360, 64, Kind::Translucent},
    {"button_hover.png", 360, 64, Kind::Translucent}, {"cursor.png", 32, 32, Kind::Sprite},
};

// Reads the file in binary mode, so the comparison between the two runs is byte for byte.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void checkPicture(const Expected& e, const art::Rgba8& pic) {
  std::string name = e.file;
  check(pic.width == e.w && pic.height == e.h, name + " has the documented size");
  // Return early on a wrong size, because the corner and centre lookups below use the expected
  // width and height.
  if (pic.width != e.w || pic.height != e.h) return;
  int transparent = 0, opaque = 0, partial = 0;
  // Alpha is the fourth byte of each RGBA8 pixel, so the loop starts at 3 and steps by 4.
  for (size_t i = 3; i < pic.px.size(); i += 4) {
    if (pic.px[i] == 0)
      ++transparent;
    else if (pic.px[i] == 255)
      ++opaque;
    else
      ++partial;
  }
  int total = e.w * e.h;
  switch (e.kind) {
    case Kind::Opaque:
      check(opaque == total, name + " is fully opaque");
      break;
    case Kind::Sprite:
      check(transparent > 0 && opaque > 0, name + " has both clear and solid pixels");
      check(partial > 0, name + " has antialiased edges");
      check(pic.at(0, 0)[3] == 0 && pic.at(e.w - 1, 0)[3] == 0, name + " is clear in its top corners");
      break;
    case Kind::Translucent: {
      // The centre alpha must lie strictly between 0 and 255: a panel that is fully clear or fully
      // solid there fails.
      uint8_t centre = pic.at(e.w / 2, e.h / 2)[3];
      check(centre > 0 && centre < 255, name + " is see-through in the middle");
      check(pic.at(0, 0)[3] == 0, name + " has rounded (clear) corners");
      break;
    }
  }
}

// An expression change swaps the picture in place: only the face may differ.
void checkExpressionPair(const std::string& dir, const char* neutral, const char* smile) {
  art::Rgba8 a, b;
  // The sizes must match before comparing, because b.at is indexed with a's coordinates.
  if (!art::readPng(dir + "/" + neutral, a) || !art::readPng(dir + "/" + smile, b) || a.px.size() != b.px.size()) {
    check(false, std::string("read ") + neutral + " and " + smile);
    return;
  }
  int changedInFace = 0, changedElsewhere = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      bool same = std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y));
      if (same) continue;
      // Rows 180 to 419 count as the face band. Any changed pixel outside it fails the second
      // check below.
      if (y >= 180 && y < 420)
        ++changedInFace;
      else
        ++changedElsewhere;
    }
  check(changedInFace > 500, std::string(smile) + " shows a different face from " + neutral);
  check(changedElsewhere == 0, std::string(smile) + " keeps hair and body where " + neutral + " has them");
}

void checkGenerator(const std::string& generator, const std::string& work) {
  std::string runA = work + "/run_a", runB = work + "/run_b";
  // Both folders are removed first, so files left by an earlier run cannot satisfy the existence
  // or sameness checks.
  std::filesystem::remove_all(runA);
  std::filesystem::remove_all(runB);
  // The paths are quoted for the shell. std::system returns 0 only when the generator exits
  // successfully.
  check(std::system(("\"" + generator + "\" \"" + runA + "\"").c_str()) == 0, "generator succeeds");
  check(std::system(("\"" + generator + "\" \"" + runB + "\"").c_str()) == 0, "generator succeeds again");
  for (const Expected& e : kFiles) {
    std::string pathA = runA + "/" + e.file;
    art::Rgba8 pic;
    bool read = art::readPng(pathA, pic);
    check(read, std::string(e.file) + " exists and decodes");
    if (!read) continue;
    checkPicture(e, pic);
    // Determinism is checked by comparing the encoded files of the two separate runs, not the
    // decoded pixels.
    check(slurp(pathA) == slurp(runB + "/" + e.file), std::string(e.file) + " is the same on every run");
  }
  checkExpressionPair(runA, "chara_a_neutral.png", "chara_a_smile.png");
  checkExpressionPair(runA, "chara_b_neutral.png", "chara_b_smile.png");
}

}  // namespace

int main(int argc, char** argv) {
  // A usage error exits with 2, which keeps it apart from exit 1 for failed checks.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GENERATOR WORK_FOLDER\n", argv[0]);
    return 2;
  }
  std::string work = argv[2];
  // The folder must exist before checkStraightAlphaOutput writes its picture into it.
  std::filesystem::create_directories(work);
  checkEdgeCoverage();
  checkOverlappingContoursUnite();
  checkStraightAlphaOutput(work);
  checkGenerator(argv[1], work);
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
