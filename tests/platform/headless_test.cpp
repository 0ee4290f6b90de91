#include <gtest/gtest.h>

#include <spng.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/temp_folder.h"  // tests/platform

#include "platform/headless/headless_host.h"

namespace koromi::platform {
namespace {

// The key "quit?" answers the box whose text is "really quit?", so a key need not equal the whole
// text. An answer of 7 with only two buttons falls back to button 0.
TEST(HeadlessBoxes, AnswersFromTheTableAndRecordsEachBoxAsOneLine) {
  HeadlessMessageBoxes boxes;
  boxes.set_echo(HeadlessMessageBoxes::Echo::Silent);
  boxes.answer("quit?", 1);
  boxes.answer("bogus", 7);  // past the buttons: falls back to the first

  // With no buttons the box answers 0 and is logged with the label OK.
  MessageBoxRequest plain{"", "line one\r\nline two", {}, BoxIcon::None, 0};
  MessageBoxRequest question{"[debug]", "really quit?", {"はい(&Y)", "いいえ(&N)"}, BoxIcon::Question, 0};
  MessageBoxRequest odd{"t", "bogus box", {"A", "B"}, BoxIcon::None, 0};
  EXPECT_EQ(boxes.show(plain), 0);
  EXPECT_EQ(boxes.show(question), 1);
  EXPECT_EQ(boxes.show(odd), 0);

  auto shown = boxes.shown();
  ASSERT_EQ(shown.size(), 3u);
  // In the log line, CRLF becomes a newline plus a two-space indent, and the chosen label has its
  // & mark stripped.
  EXPECT_EQ(HeadlessMessageBoxes::line_for(shown[0]), "[box] : line one\n  line two -> OK");
  EXPECT_EQ(HeadlessMessageBoxes::line_for(shown[1]), "[box] [debug]: really quit? -> いいえ(N)");
  EXPECT_EQ(shown[2].answer_label, "A");
}

// A single & is dropped, && becomes one &, and a lone trailing & is removed.
TEST(HeadlessBoxes, MnemonicMarksAreStripped) {
  EXPECT_EQ(strip_mnemonic("終了(&X)"), "終了(X)");
  EXPECT_EQ(strip_mnemonic("A&&B"), "A&B");
  EXPECT_EQ(strip_mnemonic("trailing&"), "trailing");
}

// The clock is 32-bit: 0xFFFFFFF0 + 0x20 = 0x1_00000010 wraps to 0x10, and advancing by 5 gives
// 0x15.
TEST(VirtualClock, MovesOnlyWhenSleptOrAdvancedAndWraps) {
  VirtualClock clock(0xFFFFFFF0u);
  EXPECT_EQ(clock.now_ms(), 0xFFFFFFF0u);
  clock.sleep_ms(0x20);
  EXPECT_EQ(clock.now_ms(), 0x10u);
  clock.advance(5);
  EXPECT_EQ(clock.now_ms(), 0x15u);
}

TEST(HeadlessWindow, KeepsTheLastFrameHonouringThePitch) {
  HeadlessWindow w;
  // Each row is 12 bytes, but only 2 pixels, bytes 0..7 of the row, are image data.
  uint8_t frame[2 * 12] = {};  // 2 rows of 3 pixels with a pitch of 12
  EXPECT_FALSE(w.present(frame, 2, 2, 12)) << "presenting before create";
  ASSERT_TRUE(w.create("title", 2, 2));
  EXPECT_FALSE(w.shown());
  // Row 1 starts at byte 12; pixel (1,1) is bytes 16..19.
  frame[16] = 0x11;
  frame[17] = 0x22;
  frame[18] = 0x33;
  frame[19] = 0x44;
  frame[8] = 0xEE;  // beyond the 2-pixel row: must not be copied
  EXPECT_TRUE(w.present(frame, 2, 2, 12));
  // The four bytes are read low byte first, giving 0x44332211. The kept frame is tightly packed at
  // 2 × 2 × 4 = 16 bytes.
  EXPECT_EQ(w.pixel(1, 1), 0x44332211u);
  EXPECT_EQ(w.pixel(0, 0), 0u);
  EXPECT_EQ(w.last_frame().size(), 16u);
  // A frame of a different size is refused and not counted, so `frames_presented` stays 1.
  EXPECT_FALSE(w.present(frame, 3, 2, 12)) << "a frame of another size";
  EXPECT_EQ(w.frames_presented(), 1u);
  w.raise();
  EXPECT_EQ(w.raise_count(), 1);
  EXPECT_TRUE(w.shown());
}

// The input is blue, green, red, alpha. The PNG is truecolor without alpha, so the bytes are
// reordered to RGB and alpha is dropped.
TEST(HeadlessWindow, SavesTheLastFrameAsAnOpaquePng) {
  HeadlessWindow w;
  koromi::testing::TempFolder dir;
  EXPECT_FALSE(w.save_png(dir.file("none.png"))) << "no frame yet";
  ASSERT_TRUE(w.create("t", 3, 2));
  std::vector<uint8_t> frame(3 * 2 * 4, 0);
  frame[4 * 4 + 0] = 0x10;  // pixel (1,1): blue, green, red, alpha 0
  frame[4 * 4 + 1] = 0x20;
  frame[4 * 4 + 2] = 0x30;
  ASSERT_TRUE(w.present(frame.data(), 3, 2, 12));
  ASSERT_TRUE(w.save_png(dir.file("f.png")));
  EXPECT_FALSE(w.save_png(dir.file("no/such/folder/f.png")));

  std::ifstream in(dir.file("f.png"), std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  ASSERT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
  EXPECT_EQ(ihdr.width, 3u);
  EXPECT_EQ(ihdr.height, 2u);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  std::vector<uint8_t> rgb(3 * 2 * 3);
  ASSERT_EQ(spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), 0);
  // Pixel (1,1) of a 3-wide image is index 1 × 3 + 1 = 4, so its RGB bytes start at 12.
  EXPECT_EQ(rgb[4 * 3 + 0], 0x30);
  EXPECT_EQ(rgb[4 * 3 + 1], 0x20);
  EXPECT_EQ(rgb[4 * 3 + 2], 0x10);
}

// With neither DISPLAY nor WAYLAND_DISPLAY set, Auto picks headless. Either variable being set
// picks SDL, and an explicit headless request always wins. Both variables are restored afterwards
// for the tests that follow.
TEST(Backend, HeadlessWhenAskedOrWithoutADisplay) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string saved_display = display ? display : "", saved_wayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(choose_backend(BackendRequest::Auto), Backend::Headless);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(choose_backend(BackendRequest::Auto), Backend::Sdl);
  EXPECT_EQ(choose_backend(BackendRequest::Headless), Backend::Headless);
  unsetenv("WAYLAND_DISPLAY");
  if (display) setenv("DISPLAY", saved_display.c_str(), 1);
  if (wayland) setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
}

}  // namespace
}  // namespace koromi::platform
