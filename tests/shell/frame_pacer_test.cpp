#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/headless/virtual_clock.h"
#include "shell/frame_pacer.h"

namespace koromi::shell {
namespace {

struct RateCase {
  int fps;
  uint32_t short_period;
  uint32_t long_period;
  uint32_t min_total;  // the time `fps` frames take
  uint32_t max_total;
};

class PacerRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PacerRate, OnTimeFramesSpreadTheFractionOverTheirPeriods) {
  const RateCase& c = GetParam();
  platform::VirtualClock clock(1000);
  FramePacer pacer(clock);
  pacer.set_frame_rate(c.fps);
  pacer.pace();  // the first frame finds the zero reference far behind and starts the count
  const uint32_t start = clock.now_ms();
  std::map<uint32_t, int> periods;
  for (int i = 0; i < c.fps; ++i) {
    EXPECT_FALSE(pacer.pace());
    ++periods[pacer.last_period()];
  }
  const uint32_t total = clock.now_ms() - start;
  EXPECT_GE(total, c.min_total);
  EXPECT_LE(total, c.max_total);
  for (auto [period, count] : periods) EXPECT_TRUE(period == c.short_period || period == c.long_period) << period;
  EXPECT_EQ(pacer.reference_time(), clock.now_ms()) << "an on-time frame moves the reference by its period";
}

INSTANTIATE_TEST_SUITE_P(Rates, PacerRate,
                         ::testing::Values(RateCase{60, 16, 17, 999, 1000}, RateCase{30, 33, 34, 999, 1000},
                                           RateCase{24, 41, 42, 999, 1000}));

TEST(FramePacer, SixtyFramesAreAboutTwoLongPeriodsForEachShortOne) {
  // The 16.16 step is truncated (1092266 for 1092266.67), so the fraction drifts down by
  // one 65536th per frame and a 16 turns up a little more often than every third frame.
  platform::VirtualClock clock;
  FramePacer pacer(clock);
  std::vector<uint32_t> periods;
  for (int i = 0; i < 60; ++i) {
    pacer.pace();
    periods.push_back(pacer.last_period());
  }
  EXPECT_EQ(std::vector<uint32_t>(periods.begin(), periods.begin() + 6),
            (std::vector<uint32_t>{16, 17, 16, 17, 17, 16}));
  int sixteens = int(std::count(periods.begin(), periods.end(), 16u));
  EXPECT_TRUE(sixteens == 20 || sixteens == 21) << sixteens;
  EXPECT_EQ(sixteens + std::count(periods.begin(), periods.end(), 17u), 60);
  EXPECT_EQ(clock.now_ms(), 999u);
}

// Paces `warmup` on-time frames, then lets the next frame take `frame_ms`.
struct LateCase {
  const char* name;
  uint32_t frame_ms;
  int32_t frame_skip;
  bool expect_skip;
  bool expect_catch_up;  // the reference is set past now by the overrun
};

class PacerLate : public ::testing::TestWithParam<LateCase> {};

TEST_P(PacerLate, LateFramesSkipOnlyWhenThreePeriodsBehindAndStallsAreForgiven) {
  const LateCase& c = GetParam();
  platform::VirtualClock clock(5000);
  FramePacer pacer(clock);
  pacer.set_frame_skip(c.frame_skip);
  for (int i = 0; i < 10; ++i) pacer.pace();
  const uint32_t reference = pacer.reference_time();
  clock.advance(c.frame_ms);
  const uint32_t now = clock.now_ms();
  const bool skip = pacer.pace();
  EXPECT_EQ(skip, c.expect_skip);
  const uint32_t period = pacer.last_period();
  const uint32_t elapsed = now - reference;
  if (elapsed >= period) {
    EXPECT_EQ(clock.now_ms(), now) << "a late frame does not sleep";
    const uint32_t over = c.expect_catch_up ? elapsed - period : 0;
    EXPECT_EQ(pacer.reference_time(), now + over);
    EXPECT_EQ(pacer.frame_time(), now + over);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, PacerLate,
                         ::testing::Values(LateCase{"Slow70ms", 70, 1, true, true},  // 53 or 54 over >= 3 periods
                                           LateCase{"Slow70msSkipOff", 70, 0, false, true},  // frame skip disabled
                                           LateCase{"Slow40ms", 40, 1, false, true},  // late, but less than 3 periods
                                           LateCase{"Stall300ms", 300, 1, false,
                                                    false},  // over 250: treated as on time
                                           LateCase{"OnTime10ms", 10, 1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FramePacer, SkipIsTheBitwiseAndWithTheScriptValue) {
  platform::VirtualClock clock(5000);
  FramePacer pacer(clock);
  pacer.set_frame_skip(2);  // bit 0 clear: a script value of 2 never skips
  for (int i = 0; i < 3; ++i) pacer.pace();
  clock.advance(100);
  EXPECT_FALSE(pacer.pace());
}

TEST(FramePacer, UnusableRatesKeepThePreviousRate) {
  platform::VirtualClock clock;
  FramePacer pacer(clock);
  for (int32_t bad : {0, -5, 1001, INT32_MAX}) {
    pacer.set_frame_rate(bad);
    EXPECT_EQ(pacer.frame_rate(), 60) << bad;
  }
  pacer.set_frame_rate(1000);
  pacer.pace();
  pacer.pace();
  EXPECT_EQ(pacer.last_period(), 1u);
}

TEST(FramePacer, KeepsPaceAcrossTheWrapOfTheMillisecondCounter) {
  platform::VirtualClock clock(0xFFFFFF00u);
  FramePacer pacer(clock);
  pacer.pace();
  for (int i = 0; i < 60; ++i) EXPECT_FALSE(pacer.pace());
  EXPECT_EQ(pacer.reference_time(), clock.now_ms());
}

}  // namespace
}  // namespace koromi::shell
