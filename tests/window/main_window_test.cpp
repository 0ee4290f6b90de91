// The main window: presentation sizes and letterbox offsets of each scaling mode, sizing
// at the logical screen's ratio, maximise and restore, full screen and back, the display
// size chosen for full screen, repaint on exposure and activation, and the mouse mapped
// through the geometry the window hands to input.
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "platform/headless/headless_host.h"
#include "window/input.h"

namespace koromi::window {
namespace {

using graphics::Size;
using platform::DisplayMode;
using platform::EventType;

constexpr uint32_t kColour = 0xFF336699;  // 0xAARRGGBB as the headless window reads pixels

// The context exists before the subsystems that keep a reference to it.
struct RigBase {
  RigBase() {
    ctx.errors = &errors;
    ctx.host = &host;
    // Message boxes shown by the window code are recorded rather than echoed, and each reported
    // error code is collected in codes for the tests to check.
    host.headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    errors.set_log([this](int code, const std::string&) { codes.push_back(code); });
  }
  Context ctx;
  ErrorReporter errors{ctx.run};
  platform::HeadlessHost host;
  std::vector<int> codes;
};

// A main window made the way the engine makes it, on a headless desktop of `display`,
// showing a logical screen filled with kColour.
struct Rig : RigBase {
  // Options are set before create_main_window so the window is made with them. The work area is
  // only overridden when a width is given.
  Rig(Size logical, Size display, WindowOptions options = {}, Size work_area = {})
      : graphics(ctx, 1), input(ctx), windows(ctx) {
    ctx.graphics = &graphics;
    ctx.input = &input;
    host.set_display({display.width, display.height, 32, 60});
    if (work_area.width > 0) host.headless_window().set_work_area(work_area.width, work_area.height);
    windows.set_options(options);
    // The window is created at the logical size before graphics is initialised for it.
    EXPECT_TRUE(windows.create_main_window("main", logical, logical));
    EXPECT_EQ(graphics.init(logical.width, logical.height), 0);
    // The display layer is marked shown so that presentation draws it.
    graphics.window(0).shown = true;
    PixelBuffer& pixels = display_record().base_pixels;
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) {
        uint8_t* p = pixels.row(y) + x * 4;
        // The colour is stored lowest byte first: 0x99, 0x66, 0x33, then 0xFF.
        p[0] = kColour & 0xFF;
        p[1] = (kColour >> 8) & 0xFF;
        p[2] = (kColour >> 16) & 0xFF;
        p[3] = kColour >> 24;
      }
  }

  graphics::LayerRecord& display_record() { return *graphics::Graphics::record(graphics.window(0).display); }
  platform::HeadlessWindow& host_window() { return host.headless_window(); }

  // One drain of the host events, handed out as the engine's main loop does.
  void pump() {
    platform::Event e;
    // Each event reaches input before windows.
    while (host.headless_events().poll(e)) {
      input.on_event(e);
      windows.on_event(e);
    }
  }
  // The frame step's presentation of a changed display layer.
  void present_changed_frame() {
    // Marking the display layer changed makes present_main present it; end_of_frame then closes
    // the frame as the frame step does.
    display_record().changed_this_frame = true;
    EXPECT_EQ(windows.present_main(PresentReason::Frame), 0);
    graphics.end_of_frame();
  }
  // Where the mouse at client point (x, y) lands on the logical screen.
  MousePosition mouse_at(int x, int y) {
    platform::Event e;
    e.type = EventType::MouseMove;
    e.x = x;
    e.y = y;
    input.on_event(e);
    // The snapshot takes the mouse position that mouse() reads.
    input.snapshot();
    return input.mouse(0);
  }

  graphics::Graphics graphics;
  Input input;
  Windows windows;
};

// Channels may differ by one, allowing for rounding when the picture is scaled.
bool near_colour(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
  return true;
}

WindowOptions options(int scaling_mode, bool resizable = false, bool change_resolution = false) {
  WindowOptions o;
  o.scaling_mode = scaling_mode;
  o.resizable = resizable;
  o.change_resolution = change_resolution;
  return o;
}

TEST(MainWindow, ScalingModesGiveThePresentationSizeAndLetterboxInFullScreenAndMaximised) {
  enum class How { FullScreen, Maximised };
  struct Case {
    const char* what;
    Size logical, display, work_area;
    int mode;
    How how;
    Size presentation;
    int ox, oy;
  };
  // Mode 0 centres at 1:1, 1 fits inside, 2 covers and 3 stretches. For 640 x 480 on 1920 x 1080,
  // fit scales by 2.25 to 1440 x 1080 at x (1920 - 1440) / 2 = 240, and cover scales by 3 to 1920
  // x 1440 at y (1080 - 1440) / 2 = -180. For 16:9 cover on 1280 x 1024, 1280 * 1024 / 720 gives
  // 1820 at x -270. Maximised fits even in mode 3: 640 * 1040 / 480 = 1386.67 becomes 1386, at x
  // (1920 - 1386) / 2 = 267.
  const Case cases[] = {
      {"4:3 unscaled, centred", {640, 480}, {1920, 1080}, {}, 0, How::FullScreen, {640, 480}, 640, 300},
      {"4:3 fit, bars left and right", {640, 480}, {1920, 1080}, {}, 1, How::FullScreen, {1440, 1080}, 240, 0},
      {"4:3 cover, cut above and below", {640, 480}, {1920, 1080}, {}, 2, How::FullScreen, {1920, 1440}, 0, -180},
      {"4:3 stretched", {640, 480}, {1920, 1080}, {}, 3, How::FullScreen, {1920, 1080}, 0, 0},
      {"unknown mode keeps the windowed size", {640, 480}, {1920, 1080}, {}, 9, How::FullScreen, {640, 480}, 640, 300},
      {"16:9 fit on 5:4, bars above and below", {1280, 720}, {1280, 1024}, {}, 1, How::FullScreen, {1280, 720}, 0, 152},
      {"16:9 cover on 5:4, cut left and right",
       {1280, 720},
       {1280, 1024},
       {},
       2,
       How::FullScreen,
       {1820, 1024},
       -270,
       0},
      {"16:9 stretched on 5:4", {1280, 720}, {1280, 1024}, {}, 3, How::FullScreen, {1280, 1024}, 0, 0},
      {"unscaled larger than the screen becomes the screen",
       {1280, 720},
       {1024, 768},
       {},
       0,
       How::FullScreen,
       {1024, 768},
       0,
       0},
      {"maximised always fits", {640, 480}, {1920, 1080}, {1920, 1040}, 3, How::Maximised, {1386, 1040}, 267, 0},
      {"maximised fit with bars above and below",
       {1280, 720},
       {1280, 1024},
       {1280, 1000},
       0,
       How::Maximised,
       {1280, 720},
       0,
       140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.logical, c.display, options(c.mode, true), c.work_area);
    if (c.how == How::FullScreen) {
      ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
    } else {
      rig.host_window().user_maximise();
    }
    // Pumping hands the host's resulting events to input and windows before the geometry is read.
    rig.pump();
    const ScreenGeometry& g = rig.windows.screen();
    // Full screen fills the display; maximised fills the work area.
    const Size client = c.how == How::FullScreen ? c.display : c.work_area;
    EXPECT_EQ(g.client, client);
    EXPECT_EQ(g.target, client);
    EXPECT_EQ(g.presentation, c.presentation);
    EXPECT_EQ(g.offset_x, c.ox);
    EXPECT_EQ(g.offset_y, c.oy);
    EXPECT_EQ(g.maximised, c.how == How::Maximised);
    // Input must hold the same client, presentation and offsets, since it maps the mouse with
    // them.
    const WindowGeometry in = rig.input.window_geometry(0);
    EXPECT_EQ(in.client_width, client.width);
    EXPECT_EQ(in.client_height, client.height);
    EXPECT_EQ(in.presentation_width, c.presentation.width);
    EXPECT_EQ(in.presentation_height, c.presentation.height);
    EXPECT_EQ(in.offset_x, c.ox);
    EXPECT_EQ(in.offset_y, c.oy);
    // The frame the window shows: the picture at the offset, black bars beside it.
    rig.present_changed_frame();
    platform::HeadlessWindow& w = rig.host_window();
    ASSERT_EQ(w.frame_width(), client.width);
    ASSERT_EQ(w.frame_height(), client.height);
    const int mid_x = client.width / 2, mid_y = client.height / 2;
    EXPECT_TRUE(near_colour(w.pixel(mid_x, mid_y), kColour));
    // Bars are only checked where the offset is positive; a negative offset means the picture is
    // cut on that side and there is no bar. Only the colour bits are compared, so a bar's alpha is
    // free.
    if (c.ox > 0) {
      // The column just before the picture is black, while the picture's first and last columns
      // are coloured.
      EXPECT_EQ(w.pixel(c.ox - 1, mid_y) & 0xFFFFFF, 0u);
      EXPECT_TRUE(near_colour(w.pixel(c.ox, mid_y), kColour));
      EXPECT_TRUE(near_colour(w.pixel(c.ox + c.presentation.width - 1, mid_y), kColour));
      EXPECT_EQ(w.pixel(c.ox + c.presentation.width, mid_y) & 0xFFFFFF, 0u);
    }
    if (c.oy > 0) {
      EXPECT_EQ(w.pixel(mid_x, c.oy - 1) & 0xFFFFFF, 0u);
      EXPECT_TRUE(near_colour(w.pixel(mid_x, c.oy), kColour));
      EXPECT_EQ(w.pixel(mid_x, c.oy + c.presentation.height) & 0xFFFFFF, 0u);
    }
  }
}

// 800 x 600 is already 4:3, so the resize is kept as dragged.
TEST(MainWindow, FullScreenAndBackRestoresTheWindowedSize) {
  Rig rig({640, 480}, {1920, 1080}, options(1, true));
  ASSERT_TRUE(rig.host_window().user_resize(800, 600));
  rig.pump();
  ASSERT_EQ(rig.windows.screen().client, (Size{800, 600}));

  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
  rig.pump();
  // Without change_resolution, full screen covers the desktop at its own mode.
  EXPECT_EQ(rig.host_window().screen_kind(), platform::ScreenKind::DesktopFullScreen);
  EXPECT_EQ(rig.host_window().width(), 1920);
  EXPECT_EQ(rig.windows.screen().mode, ScreenMode::FullScreen);
  EXPECT_EQ(rig.host.headless_cursor().warp_x(), 960);  // the monitor's centre
  EXPECT_EQ(rig.host.headless_cursor().warp_y(), 540);
  // Asking again for the mode in force changes nothing.
  EXPECT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);

  // Going back restores the 800 x 600 windowed client, with the picture filling it and no offset.
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::Windowed), 0);
  rig.pump();
  const ScreenGeometry& g = rig.windows.screen();
  EXPECT_EQ(rig.host_window().screen_kind(), platform::ScreenKind::Windowed);
  EXPECT_EQ(rig.host_window().width(), 800);
  EXPECT_EQ(rig.host_window().height(), 600);
  EXPECT_EQ(g.mode, ScreenMode::Windowed);
  EXPECT_EQ(g.client, (Size{800, 600}));
  EXPECT_EQ(g.target, (Size{800, 600}));
  EXPECT_EQ(g.presentation, (Size{800, 600}));
  EXPECT_EQ(g.offset_x, 0);
  EXPECT_EQ(g.offset_y, 0);
  const WindowGeometry in = rig.input.window_geometry(0);
  EXPECT_EQ(in.client_width, 800);
  EXPECT_EQ(in.offset_x, 0);
  // The sizing rules hold again for the windowed frame.
  EXPECT_EQ(rig.host_window().max_width(), 1440);
}

// Leaving full screen returns to the normal 640 x 480 window, not to the maximised one that full
// screen was entered from.
TEST(MainWindow, FullScreenFromMaximisedComesBackToTheNormalWindow) {
  Rig rig({640, 480}, {1920, 1080}, options(1, true), {1920, 1040});
  rig.host_window().user_maximise();
  rig.pump();
  ASSERT_TRUE(rig.windows.screen().maximised);
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
  rig.pump();
  EXPECT_FALSE(rig.windows.screen().maximised);
  EXPECT_EQ(rig.windows.screen().client, (Size{1920, 1080}));
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::Windowed), 0);
  rig.pump();
  EXPECT_FALSE(rig.host_window().maximised());
  EXPECT_EQ(rig.windows.screen().client, (Size{640, 480}));
  EXPECT_EQ(rig.windows.screen().presentation, (Size{640, 480}));
  EXPECT_EQ(rig.host_window().width(), 640);
}

// In cover mode a 4:3 window shows the 4:3 picture whole. After maximise and restore, the 1000 x
// 750 size from before maximising comes back with offset 0.
TEST(MainWindow, MaximiseThenRestoreGoesBackToTheSizesBefore) {
  Rig rig({640, 480}, {1920, 1080}, options(2, true), {1920, 1040});
  ASSERT_TRUE(rig.host_window().user_resize(1000, 750));
  rig.pump();
  rig.host_window().user_maximise();
  rig.pump();
  EXPECT_TRUE(rig.windows.screen().maximised);
  // While maximised, the target is the work area.
  EXPECT_EQ(rig.windows.screen().target, (Size{1920, 1040}));
  rig.host_window().user_restore();
  rig.pump();
  const ScreenGeometry& g = rig.windows.screen();
  EXPECT_FALSE(g.maximised);
  EXPECT_EQ(g.client, (Size{1000, 750}));
  EXPECT_EQ(g.target, (Size{1000, 750}));
  EXPECT_EQ(g.presentation, (Size{1000, 750}));
  EXPECT_EQ(g.offset_x, 0);
  EXPECT_EQ(rig.input.window_geometry(0).offset_x, 0);
  EXPECT_EQ(rig.host_window().width(), 1000);
  EXPECT_EQ(rig.host_window().height(), 750);
}

// Each drag starts from 640 x 480, and the other side follows at 4:3. Dragging to 900 x 500 keeps
// 900 and gives 900 * 3 / 4 = 675. Dragging to 700 x 900 keeps 900 and gives 900 * 4 / 3 = 1200.
// 1001 * 3 / 4 = 750.75 rounds to 751.
TEST(MainWindow, ResizingKeepsTheLogicalRatio) {
  struct Case {
    const char* what;
    Size dragged;  // what the user drags the 640 x 480 client to
    Size kept;
  };
  // The limits clamp the last two cases: at least 160 x 120, a quarter of 640 x 480, and at most
  // 1440 x 1080, the largest 4:3 client that 1080 rows hold.
  const Case cases[] = {
      {"right edge: the height follows", {800, 480}, {800, 600}},
      {"bottom edge: the width follows", {640, 600}, {800, 600}},
      {"corner moved more sideways", {900, 500}, {900, 675}},
      {"corner moved more downwards", {700, 900}, {1200, 900}},
      {"rounded to nearest", {1001, 480}, {1001, 751}},
      {"no smaller than a quarter of the smaller side", {100, 50}, {160, 120}},
      {"no larger than the screen holds at the ratio", {3000, 2000}, {1440, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig({640, 480}, {1920, 1080}, options(1, true));
    ASSERT_TRUE(rig.host_window().user_resize(c.dragged.width, c.dragged.height));
    rig.pump();
    rig.pump();  // the window's own resize comes back as an event; it must settle there
    // After the second pump the window itself has the kept size, not the dragged one.
    EXPECT_EQ(rig.host_window().width(), c.kept.width);
    EXPECT_EQ(rig.host_window().height(), c.kept.height);
    const ScreenGeometry& g = rig.windows.screen();
    EXPECT_EQ(g.client, c.kept);
    EXPECT_EQ(g.target, c.kept);
    EXPECT_EQ(g.presentation, c.kept);
    EXPECT_EQ(rig.input.window_geometry(0).presentation_width, c.kept.width);
    rig.present_changed_frame();
    EXPECT_EQ(rig.host_window().frame_width(), c.kept.width);
    EXPECT_EQ(rig.host_window().frame_height(), c.kept.height);
  }
}

TEST(MainWindow, AWindowThatIsNotResizableRefusesTheUserAndHasNoLimits) {
  Rig rig({640, 480}, {1920, 1080}, options(1, false));
  EXPECT_FALSE(rig.host_window().resizable());
  EXPECT_FALSE(rig.host_window().user_resize(800, 600));
  // A max_width of 0 means the window has no sizing limits set.
  EXPECT_EQ(rig.host_window().max_width(), 0);
  EXPECT_EQ(rig.windows.screen().client, (Size{640, 480}));
}

TEST(MainWindow, MovingOntoAnotherMonitorTakesItsSizeForLimitsAndFullScreen) {
  Rig rig({640, 480}, {1920, 1080}, options(1, true));
  EXPECT_EQ(rig.host_window().max_height(), 1080);
  // The window now lies on a 1280 x 1024 monitor at x 1920, and the Moved event makes windows take
  // that monitor's size.
  rig.host_window().set_monitor({1920, 0, 1280, 1024, 32});
  platform::Event moved;
  moved.type = EventType::Moved;
  rig.host.headless_events().push(moved);
  rig.pump();
  EXPECT_EQ(rig.windows.screen().screen, (Size{1280, 1024}));
  EXPECT_EQ(rig.host_window().max_width(), 1280);
  // The 4:3 limit there is 1280 wide, so it is 1280 * 3 / 4 = 960 high.
  EXPECT_EQ(rig.host_window().max_height(), 960);
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
  EXPECT_EQ(rig.windows.screen().presentation, (Size{1280, 960}));
  // Full screen fits 1280 x 960 into 1024 rows, leaving (1024 - 960) / 2 = 32 rows above.
  EXPECT_EQ(rig.windows.screen().offset_y, 32);
  // Full screen lifts the limits; the windowed frame gets them back.
  EXPECT_EQ(rig.host_window().max_width(), 0);
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::Windowed), 0);
  EXPECT_EQ(rig.host_window().max_width(), 1280);
}

TEST(MainWindow, SizeRulesAsPureFunctions) {
  // Limits: a quarter of the smaller side at the ratio, and the largest client at the
  // ratio that the screen holds.
  EXPECT_EQ(sizing_limits({640, 480}, {1920, 1080}).min, (Size{160, 120}));
  EXPECT_EQ(sizing_limits({640, 480}, {1920, 1080}).max, (Size{1440, 1080}));
  // On 1280 x 1024 the width binds first: 1280 * 9 / 16 = 720.
  EXPECT_EQ(sizing_limits({1280, 720}, {1280, 1024}).max, (Size{1280, 720}));
  // The fit refits the relatively longer side, after taking each side down to the screen.
  EXPECT_EQ(fit_to_ratio({640, 480}, {1000, 600}, {1920, 1080}), (Size{800, 600}));
  EXPECT_EQ(fit_to_ratio({640, 480}, {800, 900}, {1920, 1080}), (Size{800, 600}));
  // 2400 x 1800 is first cut to 1920 x 1080. The width is then relatively longer and becomes 1080
  // * 4 / 3 = 1440.
  EXPECT_EQ(fit_to_ratio({640, 480}, {2400, 1800}, {1920, 1080}), (Size{1440, 1080}));
  // A zero side is not refitted to nothing; a logical screen without height counts as
  // square.
  EXPECT_EQ(fit_to_ratio({640, 480}, {0, 0}, {1920, 1080}), (Size{0, 0}));
  // Counted as square, 300 x 200 has its longer width refitted to 200.
  EXPECT_EQ(fit_to_ratio({640, 0}, {300, 200}, {1920, 1080}), (Size{200, 200}));
}

TEST(MainWindow, FullScreenDisplaySizeChoice) {
  const std::vector<DisplayMode> modes{{800, 600, 32},   {1024, 768, 32}, {1280, 720, 16},
                                       {1280, 720, 32},  {1366, 768, 32}, {1600, 900, 32},
                                       {1920, 1080, 32}, {1280, 800, 32}, {1440, 900, 32}};
  struct Case {
    const char* what;
    Size logical;
    platform::MonitorInfo monitor;
    bool change_resolution;
    Size chosen;
  };
  // The modes are listed out of size order. With change_resolution, 1366 x 768 is passed over for
  // the 1300 x 720 game in favour of 1600 x 900. With a 16-bit desktop, only the 16-bit 1280 x 720
  // qualifies. When nothing fits, or the option is off, the monitor's own size is chosen.
  const Case cases[] = {
      {"smallest 16:9 mode that holds the game", {1280, 720}, {0, 0, 1920, 1080, 32}, true, {1280, 720}},
      {"a larger game takes a larger mode", {1300, 720}, {0, 0, 1920, 1080, 32}, true, {1600, 900}},
      {"a mode of the desktop's depth", {1280, 720}, {0, 0, 1920, 1080, 16}, true, {1280, 720}},
      {"only modes of the desktop's depth", {1300, 720}, {0, 0, 1920, 1080, 16}, true, {1920, 1080}},
      {"16:10 without a mode large enough: the monitor", {1600, 900}, {0, 0, 1680, 1050, 32}, true, {1680, 1050}},
      {"16:10 with one", {1280, 720}, {0, 0, 1680, 1050, 32}, true, {1280, 800}},
      {"option off: the monitor", {640, 480}, {0, 0, 1920, 1080, 32}, false, {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_full_screen_size(c.logical, c.monitor, modes, c.change_resolution), c.chosen);
  }
}

TEST(MainWindow, ChangingTheResolutionSwitchesTheMonitorToTheChosenMode) {
  // Not resizable, with change_resolution on.
  Rig rig({1280, 720}, {1920, 1080}, options(1, false, true));
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
  rig.pump();
  // Changing the resolution makes full screen exclusive at the chosen mode, and leaving it
  // restores the desktop's 1920 x 1080 mode.
  EXPECT_EQ(rig.host_window().screen_kind(), platform::ScreenKind::ExclusiveFullScreen);
  EXPECT_EQ(rig.host_window().current_mode(), (DisplayMode{1280, 720, 32}));
  EXPECT_EQ(rig.windows.screen().client, (Size{1280, 720}));
  EXPECT_EQ(rig.windows.screen().presentation, (Size{1280, 720}));
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::Windowed), 0);
  EXPECT_EQ(rig.host_window().current_mode(), (DisplayMode{1920, 1080, 32}));
}

TEST(MainWindow, FullScreenThatCannotBeHadLeavesTheWindowAsItWas) {
  {
    SCOPED_TRACE("the monitor offers no mode of the chosen size");
    // For 1600 x 900 on 1680 x 1050 the choice is the monitor's size, which the replaced mode list
    // lacks.
    Rig rig({1600, 900}, {1680, 1050}, options(1, true, true));
    rig.host_window().set_display_modes({{1280, 720, 32}, {1920, 1080, 32}});
    // The switch fails with -1 and a message box names the size. No error code is reported, and
    // the window stays as it was.
    EXPECT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), -1);
    rig.pump();
    const auto shown = rig.host.headless_boxes().shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "PC環境が 1680 x 1050 解像度でのフルスクリーンに対応していません。");
    EXPECT_EQ(rig.windows.screen().mode, ScreenMode::Windowed);
    EXPECT_EQ(rig.windows.screen().client, (Size{1600, 900}));
    EXPECT_EQ(rig.host_window().screen_kind(), platform::ScreenKind::Windowed);
    EXPECT_TRUE(rig.codes.empty());
  }
  {
    SCOPED_TRACE("the display refuses the change");
    Rig rig({1280, 720}, {1920, 1080}, options(1, true, true));
    rig.host_window().refuse_mode_changes(true);
    EXPECT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), -1);
    rig.pump();
    // A refused mode change is reported once under kErrorDisplayModeChange, and the window stays
    // windowed at its size.
    EXPECT_EQ(rig.codes, (std::vector<int>{kErrorDisplayModeChange}));
    EXPECT_FALSE(rig.ctx.run.quit);  // reported, not fatal
    EXPECT_EQ(rig.windows.screen().mode, ScreenMode::Windowed);
    EXPECT_EQ(rig.windows.screen().client, (Size{1280, 720}));
    EXPECT_EQ(rig.input.window_geometry(0).client_width, 1280);
  }
}

TEST(MainWindow, ANewLogicalSizeResizesAWindowAndRescalesFullScreen) {
  {
    SCOPED_TRACE("windowed: the client takes the new size and its ratio");
    Rig rig({640, 480}, {1920, 1080}, options(1, true));
    // The new logical size resizes the client to 1280 x 720, and the sizing limits follow the 16:9
    // ratio.
    rig.windows.set_logical_size({1280, 720});
    rig.pump();
    EXPECT_EQ(rig.host_window().width(), 1280);
    EXPECT_EQ(rig.host_window().height(), 720);
    EXPECT_EQ(rig.windows.screen().presentation, (Size{1280, 720}));
    EXPECT_EQ(rig.input.window_geometry(0).logical_width, 1280);
    EXPECT_EQ(rig.host_window().max_width(), 1920);  // 16:9 now fills the 16:9 screen
    ASSERT_TRUE(rig.host_window().user_resize(960, 700));
    rig.pump();
    // Dragging to 960 x 700 keeps the width and fits the height to 960 * 9 / 16 = 540.
    EXPECT_EQ(rig.windows.screen().client, (Size{960, 540}));
  }
  {
    SCOPED_TRACE("full screen: the picture is fitted again");
    // Not resizable here; full screen still refits the picture.
    Rig rig({640, 480}, {1920, 1080}, options(1));
    ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
    // 1280 x 720 fills the 16:9 display exactly, so the bars of the 4:3 picture are gone.
    rig.windows.set_logical_size({1280, 720});
    rig.pump();
    EXPECT_EQ(rig.windows.screen().client, (Size{1920, 1080}));
    EXPECT_EQ(rig.windows.screen().presentation, (Size{1920, 1080}));
    EXPECT_EQ(rig.windows.screen().offset_x, 0);
    EXPECT_EQ(rig.input.window_geometry(0).offset_x, 0);
  }
}

TEST(MainWindow, ExposureAndActivationPresentTheSameFrameAgain) {
  Rig rig({640, 480}, {1920, 1080}, options(1));
  rig.present_changed_frame();
  const uint64_t presented = rig.host_window().frames_presented();
  // A copy of the presented frame that later repaints are compared against.
  const std::vector<uint8_t> first = rig.host_window().last_frame();
  // Nothing changed: the frame step presents nothing.
  EXPECT_EQ(rig.windows.present_main(PresentReason::Frame), 0);
  EXPECT_EQ(rig.host_window().frames_presented(), presented);

  rig.host_window().expose();
  rig.pump();
  // Exposure presents the same frame once more without a frame step.
  EXPECT_EQ(rig.host_window().frames_presented(), presented + 1);
  EXPECT_EQ(rig.host_window().last_frame(), first);

  platform::Event e;
  e.type = EventType::Deactivated;
  rig.host.headless_events().push(e);
  e.type = EventType::Activated;
  rig.host.headless_events().push(e);
  rig.pump();
  // Losing and regaining activation presents one more frame, which makes two repaints in all.
  EXPECT_EQ(rig.host_window().frames_presented(), presented + 2);
  EXPECT_EQ(rig.host_window().last_frame(), first);
  EXPECT_TRUE(rig.windows.record(0).active);
  EXPECT_EQ(rig.windows.repaints(), 2u);
}

TEST(MainWindow, RepaintOfAHiddenDisplayLayerIsBlack) {
  Rig rig({640, 480}, {1920, 1080}, options(1));
  rig.present_changed_frame();
  // At the window's own size the pixel is exact, not merely near.
  EXPECT_EQ(rig.host_window().pixel(10, 10), kColour);
  rig.display_record().visible = false;
  rig.host_window().expose();
  rig.pump();
  // Once the display layer is hidden, the repaint on exposure is black.
  EXPECT_EQ(rig.host_window().pixel(10, 10) & 0xFFFFFF, 0u);
}

TEST(MainWindow, ResizeRepaintsAtTheNewSize) {
  Rig rig({640, 480}, {1920, 1080}, options(1, true));
  rig.present_changed_frame();
  const uint64_t presented = rig.host_window().frames_presented();
  ASSERT_TRUE(rig.host_window().user_resize(1280, 960));
  rig.pump();
  // The resize presents at the new size without a frame step, and the bottom-right pixel of 1280 x
  // 960 is coloured.
  EXPECT_GT(rig.host_window().frames_presented(), presented);
  EXPECT_EQ(rig.host_window().frame_width(), 1280);
  EXPECT_TRUE(near_colour(rig.host_window().pixel(1279, 959), kColour));
}

TEST(MainWindow, MouseMapsThroughTheGeometryAfterEachChange) {
  Rig rig({640, 480}, {1920, 1080}, options(1, true), {1920, 1040});
  struct Probe {
    int cx, cy;
    int64_t x, y;
    bool outside_screen;
  };
  auto check = [&rig](const char* what, std::initializer_list<Probe> probes) {
    SCOPED_TRACE(what);
    for (const Probe& p : probes) {
      const MousePosition m = rig.mouse_at(p.cx, p.cy);
      SCOPED_TRACE(::testing::Message() << "client " << p.cx << "," << p.cy);
      EXPECT_EQ(m.x, p.x);
      EXPECT_EQ(m.y, p.y);
      EXPECT_EQ(m.outside_screen, p.outside_screen);
    }
  };
  ASSERT_TRUE(rig.host_window().user_resize(1280, 960));
  rig.pump();
  // In a 1280 x 960 client each logical pixel covers 2 x 2 client pixels, so (1279, 959) lands on
  // (639, 479).
  check("doubled window", {{640, 480, 320, 240, false}, {1279, 959, 639, 479, false}});

  rig.host_window().user_maximise();
  // While maximised, client x 266 is one left of the picture, giving -1 and outside the screen; y
  // 10 scales by 480 / 1040 to 4.
  rig.pump();
  // 1386 x 1040 picture at x 267 in a 1920 x 1040 client.
  check("maximised", {{267, 0, 0, 0, false}, {266, 10, -1, 4, true}, {267 + 1385, 1039, 639, 479, false}});

  rig.host_window().user_restore();
  rig.pump();
  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::FullScreen), 0);
  // At the full-screen scale of 2.25, client (960, 540) maps to (320, 240), x 239 to -1, and x
  // 1680 to 640, one past the last column and so outside.
  rig.pump();
  // 1440 x 1080 picture at x 240.
  check("full screen", {{240 + 720, 540, 320, 240, false}, {239, 540, -1, 240, true}, {1680, 0, 640, 0, true}});

  ASSERT_EQ(rig.windows.switch_screen_mode(ScreenMode::Windowed), 0);
  // Leaving full screen returns to the 1280 x 960 window, so the doubled mapping holds again.
  rig.pump();
  check("windowed again", {{640, 480, 320, 240, false}});
}

}  // namespace
}  // namespace koromi::window
