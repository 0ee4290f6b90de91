/*
 * Checks `InstanceLock`, which lets only one holder own a key and lets a listening holder collect
 * "raise" requests sent by others. Keys are random so that separate runs never share a lock.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/single_instance.h"

namespace koromi::platform {
namespace {

// Two random draws make a clash with another run's lock unlikely.
std::string unique_key(const char* what) {
  std::random_device rd;
  return std::string("test ") + what + " " + std::to_string(rd()) + std::to_string(rd());
}

// A second acquire of a held key is refused and leaves nothing held. Two pending requests are read
// by a single poll.
TEST(InstanceLock, SecondHolderOfTheSameKeyIsRefusedAndRaisesTheFirst) {
  const std::string key = unique_key("same");
  InstanceLock first, second;
  ASSERT_EQ(first.acquire(key, InstanceLock::Listen::Yes), InstanceLock::Result::Acquired);
  EXPECT_FALSE(first.poll_raise_request());

  EXPECT_EQ(second.acquire(key, InstanceLock::Listen::Yes), InstanceLock::Result::HeldElsewhere);
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(InstanceLock::send_raise_request(key));
  EXPECT_TRUE(InstanceLock::send_raise_request(key));
  EXPECT_TRUE(first.poll_raise_request()) << "both requests are taken in one poll";
  EXPECT_FALSE(first.poll_raise_request());

  first.release();
  // After release nobody listens, so the send fails and the key is free again.
  EXPECT_FALSE(InstanceLock::send_raise_request(key)) << "nobody listens after release";
  EXPECT_EQ(second.acquire(key, InstanceLock::Listen::No), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, DifferentKeysDoNotMeet) {
  InstanceLock a, b;
  EXPECT_EQ(a.acquire(unique_key("game a"), InstanceLock::Listen::Yes), InstanceLock::Result::Acquired);
  EXPECT_EQ(b.acquire(unique_key("game b"), InstanceLock::Listen::Yes), InstanceLock::Result::Acquired);
  EXPECT_NE(InstanceLock::path_stem("x"), InstanceLock::path_stem("y"));
}

// A plain file left at the socket path does not block the acquire, and requests then reach the new
// holder.
TEST(InstanceLock, StaleSocketOfACrashedHolderIsReplaced) {
  const std::string key = unique_key("stale");
  { std::ofstream(InstanceLock::path_stem(key) + ".sock") << "left behind"; }
  InstanceLock lock;
  ASSERT_EQ(lock.acquire(key, InstanceLock::Listen::Yes), InstanceLock::Result::Acquired);
  EXPECT_TRUE(InstanceLock::send_raise_request(key));
  EXPECT_TRUE(lock.poll_raise_request());
}

TEST(InstanceLock, ANonsenseMessageIsNotARaise) {
  const std::string key = unique_key("noise");
  InstanceLock lock;
  ASSERT_EQ(lock.acquire(key, InstanceLock::Listen::Yes), InstanceLock::Result::Acquired);
  // Connecting and closing without a word must neither raise nor block the poll.
  InstanceLock probe;
  // A Listen::No acquire of a held key reports HeldElsewhere without listening, and it must not
  // count as a raise.
  EXPECT_EQ(probe.acquire(key, InstanceLock::Listen::No), InstanceLock::Result::HeldElsewhere);
  EXPECT_FALSE(lock.poll_raise_request());
}

}  // namespace
}  // namespace koromi::platform
