/*
 * Tests how a headless graphics subsystem composes window 0. The fixture builds leaf layers and
 * sets under the window's screen set, marks their areas, composes a frame and reads pixels back
 * from the display buffer. Each test varies priority, position, size, visibility, alpha, blend
 * mode, masks, tone or saturation. It then checks pixels, dirty rectangles, error codes or record
 * reference counts. A frame redraws only marked areas, and `frame()` ends the frame, which clears
 * the marks. So a test that changes a record after a frame must mark it again before the next
 * compose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>
#include <cstring>
#include <string>

#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"

namespace koromi::graphics {
namespace {

// Opaque colours, with the alpha byte on top and then the red, green and blue bytes; tests mask
// with 0xFFFFFF to compare colour only.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// A headless graphics subsystem with a 64 x 48 screen shown in window 0.
class Compose : public ::testing::Test {
 protected:
  // The reporter is hooked to the context before `init` so any error during set-up is recorded.
  // Message 100310 gets a format so the mask-size test can compare the formatted text.
  void SetUp() override {
    ctx.errors = &errors;
    errors.set_messages({{100310, "mask size: %s %d %d %s %d %d"}});
    ASSERT_EQ(g.init(64, 48), 0);
    // Window 0 must be shown for `compose_window(0)` to draw into its display buffer.
    g.window(0).shown = true;
  }

  // A plain layer filled with one colour, placed and marked as a layer command would.
  LayerRecord* layer(std::string_view path, int64_t priority, int w, int h, uint32_t colour, int64_t x = 0,
                     int64_t y = 0) {
    // Nodes are created by path under the layer root; the path's first part picks the parent, so
    // "W0/x" lands in the screen set.
    ObjectNode* node = g.layers().create_node(g.layer_root(), path, NodeKind::Leaf, priority);
    EXPECT_NE(node, nullptr) << path;
    if (!node) return nullptr;
    LayerRecord* r = g.attach_new_layer_record(node);
    EXPECT_EQ(g.allocate_pixels(*r, w, h, path), 0);
    fill(*r, colour);
    r->move_to(x, y);
    // Marks the new layer's area in every ancestor, so the next frame draws it without any extra
    // marking.
    g.mark_area_in_ancestors(node);
    return r;
  }
  // A set gets a buffer but no fill; a 0 x 0 size gives a set that groups its children without
  // clipping them.
  LayerRecord* set(std::string_view path, int64_t priority, int w, int h, int64_t x = 0, int64_t y = 0) {
    ObjectNode* node = g.layers().create_node(g.layer_root(), path, NodeKind::Set, priority);
    EXPECT_NE(node, nullptr) << path;
    if (!node) return nullptr;
    LayerRecord* r = g.attach_new_layer_record(node);
    EXPECT_EQ(g.allocate_pixels(*r, w, h, path), 0);
    r->move_to(x, y);
    g.mark_area_in_ancestors(node);
    return r;
  }
  // Writes every pixel of the base buffer row by row, without marking anything, so the change
  // shows only where an area is marked later.
  static void fill(LayerRecord& r, uint32_t colour) {
    for (int y = 0; y < r.base_pixels.height(); ++y) {
      for (int x = 0; x < r.base_pixels.width(); ++x) r.base_pixels.pixels32(y)[x] = colour;
    }
  }
  // Finds any kind of node by its full path from the layer root.
  ObjectNode* node(std::string_view path) { return find_node(g.layer_root(), path, FindMode::Any); }
  // Reads row y, column x of window 0's display buffer, with no bounds check; callers keep x < 64
  // and y < 48.
  uint32_t at(int x, int y) const { return g.display_buffer(0)->pixels32(y)[x]; }
  // Returns the compose result. `end_of_frame` afterwards clears this frame's marks, so the next
  // call redraws only what is marked in between.
  int frame() {
    const int rc = g.compose_window(0);
    g.end_of_frame();
    return rc;
  }

  // Declaration order matters: `errors` uses `ctx.run` and `g` uses `ctx`, so both must be built
  // first. The 2 is the worker count, as in the pool-size test.
  Context ctx;
  ErrorReporter errors{ctx.run};
  Graphics g{ctx, 2};
};

// Right after `init` the screen set exists with priority 1. It asks for one present and, once
// composed, shows black and asks for nothing more.
TEST_F(Compose, StartsWithABlackScreenSet) {
  ASSERT_NE(g.screen_set(), nullptr);
  EXPECT_EQ(g.screen_set()->name(), "W0");
  EXPECT_EQ(g.screen_set()->priority, 1);
  EXPECT_TRUE(Graphics::record(g.screen_set())->shown_by_window);
  EXPECT_EQ(g.present_action(0), PresentAction::Present);
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0), 0u);
  EXPECT_EQ(g.present_action(0), PresentAction::None);
}

// a covers x 0..9, b covers 5..14 and low covers 0..19, all from y 0. At x = 7 a and b overlap,
// and b, created later, wins. At x = 15 only low is there.
TEST_F(Compose, EqualPrioritiesDrawTheNewestOnTop) {
  layer("W0/a", 5, 10, 10, kRed);
  layer("W0/b", 5, 10, 10, kGreen, 5, 0);
  layer("W0/low", 4, 20, 20, kBlue);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(2, 2), kRed);
  EXPECT_EQ(at(7, 2), kGreen);
  EXPECT_EQ(at(15, 2), kBlue);
  EXPECT_EQ(at(30, 30), 0u);

  // Setting the same priority again makes a the newest of priority 5. The call marks nothing, so
  // the screen set is marked by hand.
  set_priority(node("W0/a"), 5);  // now the newest of priority 5
  g.mark_node_and_ancestors(g.screen_set());
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(7, 2), kRed);
}

TEST_F(Compose, HiddenTransparentAndMaskedOutLayersAreNeitherDrawnNorOcclude) {
  layer("W0/under", 1, 64, 48, kRed);
  LayerRecord* hidden = layer("W0/hidden", 2, 64, 48, kGreen);
  LayerRecord* clear = layer("W0/clear", 3, 64, 48, kGreen);
  LayerRecord* masked_out = layer("W0/masked", 4, 64, 48, kGreen);
  // The mask source is hidden; it is only looked up by name, never drawn.
  layer("W0/mask", 0, 64, 48, 0xFFFFFFFFu)->visible = false;
  hidden->visible = false;
  clear->alpha = 0;
  masked_out->mask_name = "mask";
  // A mask level of 0 weights the masked layer to nothing, so it is skipped like the hidden and
  // zero-alpha layers, and red stays visible.
  masked_out->mask_level = 0;
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(10, 10), kRed);
}

TEST_F(Compose, AnOpaqueCoveringChildCutsOffEverythingBelow) {
  // The lower layer names a mask that cannot be resolved: drawing it would stop the
  // composition, so a clean frame shows that it was never visited.
  LayerRecord* below = layer("W0/below", 1, 64, 48, kRed);
  // The slash and space make the name unresolvable.
  below->mask_name = "x/bad name";
  layer("W0/cover", 2, 64, 48, kGreen);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0), kGreen);
  EXPECT_EQ(errors.last_code(), 0);

  // A covering layer drawn with its alpha channel does not cut anything off.
  Graphics::record(node("W0/cover"))->use_alpha_channel = true;
  g.mark_node_and_ancestors(g.screen_set());
  EXPECT_EQ(frame(), -1);
  EXPECT_EQ(errors.last_code(), 100242);
}

// Free's child spans screen x 15..44 and y 15..18 (10 + 5 to 10 + 5 + 29). Box's child starts at
// (41, 1) but is cut to the 4 x 4 box, x 40..43 and y 0..3.
TEST_F(Compose, PassThroughSetsGroupWithoutClippingAndSizedSetsClip) {
  set("W0/free", 1, 0, 0, 10, 10);
  layer("W0/free/x", 1, 30, 4, kRed, 5, 5);
  set("W0/box", 2, 4, 4, 40, 0);
  layer("W0/box/y", 1, 10, 10, kGreen, 1, 1);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(15, 15), kRed);
  EXPECT_EQ(at(44, 18), kRed);  // far beyond the empty set's size
  EXPECT_EQ(at(14, 15), 0u);
  EXPECT_EQ(at(41, 1), kGreen);
  EXPECT_EQ(at(43, 3), kGreen);
  EXPECT_EQ(at(44, 3), 0u);  // clipped by the 4 x 4 set
  EXPECT_EQ(at(41, 4), 0u);
}

TEST_F(Compose, NestedSetsClipToEveryEnclosingSet) {
  set("W0/a", 1, 20, 20, 10, 10);        // screen 10..29
  set("W0/a/free", 1, 0, 0, 3, 0);       // groups without clipping
  set("W0/a/free/b", 1, 10, 10, 12, 2);  // screen 25..34 x 12..21, cut by a at 29
  // In screen terms b starts at (10 + 3 + 12, 10 + 0 + 2) = (25, 12), so wide would span 20..49.
  // It is cut to b's 25..34 and then to a's 10..29.
  layer("W0/a/free/b/wide", 1, 30, 30, kRed, -5, -5);
  ASSERT_EQ(frame(), 0);
  // Along y = 15 only x 25..29 survive both clips.
  for (int x = 20; x < 40; ++x) EXPECT_EQ(at(x, 15), x >= 25 && x <= 29 ? kRed : 0u) << x;
  for (int y = 5; y < 30; ++y) EXPECT_EQ(at(27, y), y >= 12 && y <= 21 ? kRed : 0u) << y;
}

// Hiding a set also hides every child, even a visible one.
TEST_F(Compose, HiddenSetsHideTheirContents) {
  LayerRecord* s = set("W0/menu", 2, 64, 48);
  layer("W0/menu/item", 1, 8, 8, kGreen);
  s->visible = false;
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(1, 1), 0u);
}

// After the fill nothing is marked, so the display keeps the old red.
TEST_F(Compose, OnlyMarkedAreasAreRedrawn) {
  LayerRecord* r = layer("W0/a", 1, 64, 48, kRed);
  ASSERT_EQ(frame(), 0);
  fill(*r, kBlue);
  EXPECT_EQ(frame(), 0);  // nothing marked: nothing composed
  EXPECT_EQ(at(5, 5), kRed);
  // Rectangles are left, top, right, bottom and inclusive: (2, 3)..(4, 5) turns blue while (5, 5)
  // and (1, 3) stay red.
  Rect64 dirty{2, 3, 4, 5};
  merge_dirty(*Graphics::record(g.screen_set()), dirty);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(2, 3), kBlue);
  EXPECT_EQ(at(4, 5), kBlue);
  EXPECT_EQ(at(5, 5), kRed);
  EXPECT_EQ(at(1, 3), kRed);
}

TEST_F(Compose, DirtyRectanglesOutsideALayerLeaveItUnmarked) {
  LayerRecord* s = Graphics::record(g.screen_set());
  // Clears the mark `init` left on the screen set.
  g.end_of_frame();
  struct Case {
    Rect64 r;
    bool marks;
    Rect64 clamped;
  };
  // The first three rectangles lie fully right of, left of or below the 64 x 48 set. The others
  // overlap it and are clamped, INT64_MAX included, to 63 and 47.
  const Case cases[] = {
      {{64, 0, 70, 10}, false, {}},
      {{-20, -20, -1, 5}, false, {}},
      {{0, 48, 10, 60}, false, {}},
      {{-5, -5, 3, 2}, true, {0, 0, 3, 2}},
      {{60, 40, INT64_MAX, INT64_MAX}, true, {60, 40, 63, 47}},
  };
  for (const Case& c : cases) {
    // Each case starts from an unmarked set.
    g.end_of_frame();
    Rect64 r = c.r;
    EXPECT_EQ(merge_dirty(*s, r), c.marks ? 0 : -1);
    EXPECT_EQ(s->dirty_valid, c.marks);
    EXPECT_EQ(s->changed_this_frame, c.marks);
    if (c.marks) {
      EXPECT_EQ(s->dirty_rect, c.clamped);
    } else {
      // A rejected rectangle is overwritten with -1000000000 on all four sides.
      EXPECT_EQ(r, (Rect64{-1000000000, -1000000000, -1000000000, -1000000000}));
    }
  }
  // A second mark grows the rectangle without counting a new mark.
  g.end_of_frame();
  Rect64 a{1, 1, 2, 2}, b{10, 0, 11, 1};
  merge_dirty(*s, a);
  merge_dirty(*s, b);
  // The union of (1,1)-(2,2) and (10,0)-(11,1).
  EXPECT_EQ(s->dirty_rect, (Rect64{1, 0, 11, 2}));
  EXPECT_EQ(s->mark_count, 1);
  g.end_of_frame();
  // Ending the frame moves the count into `previous_mark_count` and empties the update rectangle.
  EXPECT_EQ(s->previous_mark_count, 1);
  EXPECT_EQ(s->mark_count, 0);
  EXPECT_TRUE(s->update_rect.is_empty());
}

// a at (5, 5), size 4 x 4, spans 5..8 in group. Outer adds group's (2, 3), giving 7..10 and 8..11.
// The screen adds outer's (10, 10), giving 17..20 and 18..21.
TEST_F(Compose, MarksReachEveryAncestorInItsCoordinates) {
  LayerRecord* screen = Graphics::record(g.screen_set());
  LayerRecord* outer = set("W0/outer", 1, 20, 20, 10, 10);
  LayerRecord* group = set("W0/outer/group", 1, 0, 0, 2, 3);
  g.end_of_frame();
  layer("W0/outer/group/a", 1, 4, 4, kRed, 5, 5);
  EXPECT_EQ(group->dirty_rect, (Rect64{5, 5, 8, 8}));  // a 0 x 0 set clips nothing
  EXPECT_EQ(outer->dirty_rect, (Rect64{7, 8, 10, 11}));
  EXPECT_EQ(screen->dirty_rect, (Rect64{17, 18, 20, 21}));
  EXPECT_FALSE(Graphics::record(g.layer_root())->dirty_valid);  // the root itself is not marked

  // A layer outside its set marks nothing above that set.
  g.end_of_frame();
  // x = 100 lies outside outer's 20 x 20 area, so the mark stops at outer.
  layer("W0/outer/away", 1, 4, 4, kRed, 100, 0);
  EXPECT_FALSE(outer->dirty_valid);
  EXPECT_FALSE(screen->dirty_valid);

  // Marking a set takes its drawn children (not hidden ones) up to the root.
  g.end_of_frame();
  LayerRecord* hidden = layer("W0/outer/hidden", 1, 20, 20, kRed);
  g.end_of_frame();
  hidden->visible = false;
  // Marking outer again yields the same rectangles: the hidden 20 x 20 child adds nothing, and
  // this call also marks the root.
  g.mark_node_and_ancestors(node("W0/outer"));
  EXPECT_EQ(group->dirty_rect, (Rect64{5, 5, 8, 8}));
  EXPECT_EQ(outer->dirty_rect, (Rect64{7, 8, 10, 11}));
  EXPECT_EQ(screen->dirty_rect, (Rect64{17, 18, 20, 21}));
  EXPECT_TRUE(Graphics::record(g.layer_root())->dirty_valid);
}

TEST_F(Compose, LayersFarOutsideTheScreenAreClippedSafely) {
  // Positions at and near the 64-bit limits, where moving or clipping could overflow, plus -30,
  // which is partly on screen.
  const int64_t far[] = {INT64_MAX, INT64_MIN, INT64_MAX - 3, int64_t(1) << 40, -(int64_t(1) << 40), -30};
  for (int64_t x : far) {
    for (int64_t y : far) {
      LayerRecord* r = layer("W0/far", 1, 40, 40, kRed, x, y);
      g.mark_node_and_ancestors(g.screen_set());
      ASSERT_EQ(frame(), 0);
      // As the layer delete command does: the area it covered is redrawn.
      g.mark_area_in_ancestors(node("W0/far"));
      g.free_layer_node(node("W0/far"));
      (void)r;
    }
  }
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(9, 5), 0u);
  // Partly visible at the top-left corner.
  layer("W0/edge", 1, 40, 40, kRed, -30, -35);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(9, 4), kRed);
  EXPECT_EQ(at(10, 4), 0u);
  EXPECT_EQ(at(9, 5), 0u);
}

// Random trees of sets and layers at random places, sizes, modes and masks, redrawn in
// random areas. Run under the address sanitizer this shows that no position reads or
// writes outside a buffer; every frame must also compose without an error.
TEST_F(Compose, RandomTreesComposeWithinTheirBuffers) {
  // A fixed seed makes every run build the same trees.
  std::mt19937_64 rng(99);
  // Cases 0 and 1 give -30..69 or any 64-bit value; cases 2 and 3 give -10..69.
  auto coord = [&]() -> int64_t {
    switch (rng() % 4) {
      case 0:
        return int64_t(rng() % 100) - 30;
      case 1:
        return int64_t(rng());  // anywhere in 64 bits
      default:
        return int64_t(rng() % 80) - 10;
    }
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> sets{"W0"};
    for (int i = 0; i < 12; ++i) {
      const std::string parent = sets[rng() % sets.size()];
      const std::string path = parent + "/n" + std::to_string(round) + "_" + std::to_string(i);
      // A width or height of 0 makes a set that does not clip; layers are raised to at least 1 x
      // 1.
      const int w = int(rng() % 70), h = int(rng() % 50);
      if (rng() % 3 == 0) {
        LayerRecord* r = set(path, int64_t(rng() % 5), w, h, coord(), coord());
        r->visible = rng() % 5 != 0;
        sets.push_back(path);
      } else {
        LayerRecord* r =
            layer(path, int64_t(rng() % 5), std::max(w, 1), std::max(h, 1), uint32_t(rng()), coord(), coord());
        r->use_alpha_channel = rng() % 2;
        // Alpha runs up to 299, beyond 256, and blend modes cover 0..18.
        r->alpha = int16_t(rng() % 300);
        r->blend_mode = uint8_t(rng() % 19);
        r->tone = rng() % 4 ? kNeutralTone : int32_t(rng() & 0xFFFFFF);
        r->saturation = rng() % 4 ? kNeutralSaturation : int32_t(rng() % 257);
        if (rng() % 4 == 0) {
          // A mask of the same size (an own copy of the layer's name with "m").
          LayerRecord* m = layer(path + "m", 0, r->width, r->height, uint32_t(rng()), 0, 0);
          m->visible = false;
          // The mask name is relative: the leaf's own name plus "m". The current base is set to
          // the parent path, where that sibling was created, and is restored to "W0" after the
          // frame.
          r->mask_name = path.substr(path.rfind('/') + 1) + "m";
          r->mask_level = int16_t(rng() % 257);
          r->mask_softness = int16_t(rng() % 257);
          g.current_base() = path.substr(0, path.rfind('/'));
        }
      }
    }
    // The four corners are random, so the area may be inverted or off screen and then rejected.
    Rect64 area{coord(), coord(), coord(), coord()};
    merge_dirty(*Graphics::record(g.screen_set()), area);
    g.mark_node_and_ancestors(g.screen_set());
    ASSERT_EQ(frame(), 0) << "round " << round << ": " << errors.last_text();
    // Also composes the last set into its own buffer; this is "W0" when no set was made.
    ASSERT_EQ(g.compose_set_into_own_buffer(node(sets.back())), 0);
    g.current_base() = "W0";
    while (ObjectNode* c = g.screen_set()->first_child) g.free_layer_node(c);
  }
}

TEST_F(Compose, AlphaChannelAndLayerAlphaChooseTheJob) {
  layer("W0/base", 1, 64, 48, 0xFF000000u);
  LayerRecord* half = layer("W0/half", 2, 4, 4, 0x80FFFFFFu);
  half->use_alpha_channel = true;
  LayerRecord* faint = layer("W0/faint", 3, 4, 4, 0xFFFFFFFFu, 10, 0);
  faint->alpha = 64;
  // The under layer is below the black base, so the add blend sees black.
  LayerRecord* added = layer("W0/add", 4, 4, 4, 0xFF646464u, 20, 0);
  added->blend_mode = uint8_t(BlendMode::Add);
  added->alpha = 128;
  layer("W0/add_under", 0, 4, 4, 0xFFC8C8C8u, 20, 0);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0) & 0xFFFFFF, 0x808080u);   // (255 * 129) >> 8 = 128
  EXPECT_EQ(at(10, 0) & 0xFFFFFF, 0x3F3F3Fu);  // 255 * 64 / 256 = 63
  // The black base covers the under layer (priority 0 < 1), so add sees black.
  EXPECT_EQ(at(20, 0) & 0xFFFFFF, 0x323232u);  // 0 + (128 * 100 >> 8) = 50
}

TEST_F(Compose, MasksWeightTheLayerAndMustMatchItsSize) {
  layer("W0/base", 1, 64, 48, 0xFF000000u);
  // Columns 0..3 of the mask have a blue byte of 0 and columns 4..7 a blue byte of 255.
  LayerRecord* mask = layer("W0/mask", 0, 8, 8, 0xFF000000u);
  mask->visible = false;
  for (int x = 4; x < 8; ++x) {
    for (int y = 0; y < 8; ++y) mask->base_pixels.pixels32(y)[x] = 0xFF0000FFu;  // blue byte 255
  }
  LayerRecord* top = layer("W0/top", 2, 8, 8, 0xFFC8C8C8u);
  top->mask_name = "mask";
  top->mask_level = 128;
  top->mask_softness = 256;  // a hard threshold at 256 - 128
  ASSERT_EQ(frame(), 0);
  // Where the mask is 0 the layer gets no weight and black shows. Where it is 255 the layer shows
  // in full.
  EXPECT_EQ(at(1, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(at(5, 1) & 0xFFFFFF, 0xC8C8C8u);

  top->mask_softness = 0;  // uniform weight L + 1 = 101
  top->mask_level = 100;
  g.mark_node_and_ancestors(g.screen_set());
  ASSERT_EQ(frame(), 0);
  // Only the blue byte is checked: 200 weighted by 101 out of 256 is (20200 + 255) >> 8 = 79.
  EXPECT_EQ(at(1, 1) & 0xFF, uint32_t((200 * 101 + 255) >> 8));

  // A mask name that finds nothing draws the layer unmasked.
  top->mask_name = "nothing";
  g.mark_node_and_ancestors(g.screen_set());
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(1, 1) & 0xFFFFFF, 0xC8C8C8u);

  // Adding the layer marks its area, so the next frame reaches it without another mark. A 6 x 8
  // layer with an 8 x 8 mask then fails the frame, reports the formatted sizes and sets the quit
  // flag.
  LayerRecord* odd = layer("W0/odd", 3, 6, 8, kGreen, 20, 0);
  odd->mask_name = "mask";
  odd->mask_level = 100;
  EXPECT_EQ(frame(), -1);
  EXPECT_EQ(errors.last_code(), 100310);
  EXPECT_EQ(errors.last_text(), "mask size: odd 6 8 mask 8 8");
  EXPECT_TRUE(ctx.run.quit);
}

TEST_F(Compose, ToneAndSaturationAdjustACopyOfTheBasePixels) {
  LayerRecord* r = layer("W0/pic", 1, 4, 4, 0xFF402010u);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0), 0xFF402010u);
  // With neutral tone and saturation the drawn pixels are the base buffer itself.
  EXPECT_EQ(r->pixels, &r->base_pixels);

  r->tone = 0xFF8000;  // red up, green unchanged, blue down to 0
  g.mark_node_and_ancestors(g.screen_set());
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0), 0xFFFD2000u);  // 0x40 + (127 * 191 >> 7)
  // The base buffer is unchanged, so the tone went into a separate buffer.
  EXPECT_EQ(r->base_pixels.pixels32(0)[0], 0xFF402010u);

  r->tone = kNeutralTone;
  r->saturation = 0;  // grey (0x40 + 0x20 + 0x10) / 3 = 0x25
  g.mark_node_and_ancestors(g.screen_set());
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0), 0xFF252525u);

  r->saturation = kNeutralSaturation;
  g.mark_node_and_ancestors(g.screen_set());
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(at(0, 0), 0xFF402010u);
}

// Composing into the set's own buffer blends b's half-white over a's red at (4..7, 4..7). The set
// keeps `use_alpha_channel` false.
TEST_F(Compose, SetsComposeIntoTheirOwnBuffers) {
  LayerRecord* s = set("W0/group", 1, 8, 8);
  layer("W0/group/a", 1, 8, 8, kRed);
  LayerRecord* b = layer("W0/group/b", 2, 4, 4, 0x80FFFFFFu, 4, 4);
  b->use_alpha_channel = true;
  ASSERT_EQ(g.compose_set_into_own_buffer(node("W0/group")), 0);
  EXPECT_EQ(s->base_pixels.pixels32(0)[0], kRed);
  EXPECT_EQ(s->base_pixels.pixels32(5)[5], 0xC0FF8080u);
  EXPECT_FALSE(s->use_alpha_channel);
}

// Every pool size builds the same scene on its own context and subsystem. The frame from 0 workers
// is the reference, and every later frame must match it byte for byte, padding included.
TEST_F(Compose, EveryPoolSizeGivesTheSameFrame) {
  PixelBuffer first;
  // 0: no pool started yet, every blend on the calling thread.
  for (int workers = 0; workers <= 4; ++workers) {
    Context c;
    ErrorReporter e(c.run);
    c.errors = &e;
    Graphics gx(c, workers);
    ASSERT_EQ(gx.init(300, 200), 0);
    gx.window(0).shown = true;
    for (int i = 0; i < 5; ++i) {
      ObjectNode* n = gx.layers().create_node(gx.layer_root(), "W0/l" + std::to_string(i), NodeKind::Leaf, i);
      LayerRecord* r = gx.attach_new_layer_record(n);
      ASSERT_EQ(gx.allocate_pixels(*r, 250, 150, "l"), 0);
      for (int y = 0; y < 150; ++y) {
        // A hash-like pattern so every pixel and layer differs.
        for (int x = 0; x < 250; ++x) r->base_pixels.pixels32(y)[x] = uint32_t(x * 2654435761u + y * 40503u + i);
      }
      r->use_alpha_channel = i % 2;
      r->alpha = int16_t(256 - i * 30);
      r->blend_mode = uint8_t(i * 4 % 19);
      r->move_to(i * 10, i * 7);
      gx.mark_area_in_ancestors(n);
    }
    ASSERT_EQ(gx.compose_window(0), 0);
    const PixelBuffer* out = gx.display_buffer(0);
    if (workers == 0) {
      first.allocate(300, 200);
      std::memcpy(first.data(), out->data(), out->pitch() * 200);
    } else {
      ASSERT_EQ(std::memcmp(first.data(), out->data(), out->pitch() * 200), 0) << workers << " workers";
    }
  }
}

// Width 8193 is refused with one code and leaves no buffer and no pixel pointer. 8192 x 2^20 fails
// with another code, while 8192 x 1 succeeds.
TEST_F(Compose, OversizedAndFailedBuffersTakeTheErrorPath) {
  ObjectNode* n = g.layers().create_node(g.layer_root(), "W0/huge", NodeKind::Leaf, 1);
  LayerRecord* r = g.attach_new_layer_record(n);
  EXPECT_EQ(g.allocate_pixels(*r, 8193, 2, "huge"), -1);
  EXPECT_EQ(errors.last_code(), 100010);
  EXPECT_TRUE(r->base_pixels.empty());
  EXPECT_EQ(r->pixels, nullptr);
  EXPECT_EQ(g.allocate_pixels(*r, 8192, 1 << 20, "huge"), -1);
  EXPECT_EQ(errors.last_code(), 104030);
  EXPECT_EQ(g.allocate_pixels(*r, 8192, 1, "wide"), 0);
}

TEST_F(Compose, SharedRecordsLiveUntilTheirLastNode) {
  int released = 0;
  // Counts releases and checks each record reaches zero references before it is released.
  g.set_record_release_hook([&](LayerRecord& rec) {
    ++released;
    EXPECT_EQ(rec.reference_count, 0);
  });
  LayerRecord* r = layer("W0/one", 1, 2, 2, kRed);
  ObjectNode* two = g.layers().create_node(g.layer_root(), "W0/two", NodeKind::Leaf, 2);
  // Both nodes now refer to one record, with a count of 2.
  g.share_layer_record(two, r);
  EXPECT_EQ(r->reference_count, 2);
  g.free_layer_node(node("W0/one"));
  EXPECT_EQ(r->reference_count, 1);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(Graphics::record(two), r);
  ASSERT_EQ(frame(), 0);

  // Freeing the shown set detaches it from its window.
  g.free_layer_node(g.screen_set());
  // "W0/two" lies under the screen set, so freeing the set releases the shared record and the
  // set's own.
  EXPECT_EQ(released, 2);  // the shared record and the screen set's
  EXPECT_EQ(g.window(0).display, nullptr);
  EXPECT_EQ(g.present_action(0), PresentAction::PaintBlack);
  EXPECT_EQ(g.compose_window(0), 0);
  // The hook captures a local, so it is removed before the test returns.
  g.set_record_release_hook(nullptr);  // `released` ends with this test
}

}  // namespace
}  // namespace koromi::graphics
