// A warm script runs without allocating: evaluations reuse their string slots, decoded
// text arguments their buffers, call frames their texts, variables their storage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "kmc/compiler.h"
#include "vm_rig.h"

namespace {
// Atomic, because the replaced operator new can be entered from any thread; relaxed ordering is
// enough since only the running total is read.
std::atomic<long> g_allocations{0};
}  // namespace

// Counts every allocation of this test program.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a size of 0 is asked as 1 to get a distinct pointer; failure
  // throws as the standard operator new must.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The array forms route through the counting form, so new[] is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow form counts too and returns null instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every form above gets its memory from malloc, so each delete, sized or not, releases it with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace koromi::vm::test {
namespace {

TEST(AllocationTest, WarmFramesDoNotAllocate) {
  kmc::CompileResult r = kmc::compile({{"main.kms",
                                        "int x = 0\n"
                                        "int y = 0\n"
                                        "float f = 0\n"
                                        "text s = \"\"\n"
                                        "int grid[4][4]\n"
                                        "label SYSTEM_START\n"
                                        "loop {\n"
                                        "  x += 1\n"
                                        "  grid[x % 4][2] = x * 3\n"
                                        "  f = f + 0.5\n"
                                        "  s = \"abc\" + text(x % 10)\n"
                                        "  if s == \"abc3\" {\n"
                                        "    y += 1\n"
                                        "  }\n"
                                        "  call twice(x, 1.5, \"hello\")\n"
                                        "  y += $iret[1]\n"
                                        "  wait 1\n"
                                        "}\n"
                                        "label twice\n"
                                        "return $iarg[1] * 2, $targ[1] + \"!\"\n"}},
                                      {});
  ASSERT_TRUE(r.ok());
  Rig rig;
  for (auto& [name, bytes] : r.files) rig.files["kmbin\\" + name] = bytes;
  ASSERT_TRUE(rig.start());
  // One loop pass per frame, so 12 frames create every string slot, buffer and call frame the body
  // needs.
  rig.frames(12);  // warm: every string slot, buffer and frame exists now
  const long before = g_allocations.load();
  rig.frames(40);
  const long during = g_allocations.load() - before;
  // A nonzero count before proves the replacement operators are in use, so a zero during is
  // meaningful.
  EXPECT_GT(before, 0);  // the counter sees the allocations of loading
  EXPECT_EQ(during, 0);
  EXPECT_TRUE(rig.codes.empty());
  // x is the first variable, number 1000. It gains 1 in each of the 12 + 40 = 52 frames, hence 52.
  EXPECT_EQ(rig.i(1000), 52);
}

}  // namespace
}  // namespace koromi::vm::test
