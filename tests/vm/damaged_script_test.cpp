// Damaged compiled scripts: random byte changes to a valid script must end in a numbered
// error or a normal run, never a crash or a read outside the file (run it under the
// sanitizers to see the latter).
#include <gtest/gtest.h>

#include <random>

#include "instruction_budget.h"
#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// A script touching most of the VM: definitions, arrays, blocks, loops, calls, tasks,
// texts, the array command and the task state.
Asm sample() {
  Asm a;
  a.label("SYSTEM_START");
  a.define_int(Expr().open(2000).i(4).i(3).close(), num(1));
  a.loop(num(3), "L").assign(elem(2000, {1, 2}), var(48), 1);
  a.block(Expr().var(48).i(2).op('Z'), "B").cmd(56).mark("B.end").cmd(48).mark("L.end").cmd(58);
  a.cmd(43, {arg(0, str("f"), 3), arg(1, num(5)), arg(33, str("x"), 3)}, kb::encode_call_counts({1, 0, 1}));
  a.assign(Expr().var(1004), Expr().text("ab").var(1004).op('+'), 0, 3, 3);
  a.cmd(95, {arg(0, str("T"), 3), arg(34, str("t"), 3)});
  a.cmd(102, {arg(0, Expr().var(1004)), arg(3, num(1)), arg(4, num(1)), arg(5, num(1))});
  a.cmd(97, {arg(0, str("T"), 3), arg(1, Expr().var(1004)), arg(19, num(1))});
  a.wait(1);
  a.cmd(42, {arg(0, str("SYSTEM_START"), 3)});
  a.label("f")
      .assign(Expr().var(1000), Expr().open(53).i(1).close())
      .cmd(79, {arg(0, num(1))}, kb::encode_call_counts({1, 0, 0}));
  a.label("t").wait(2).cmd(79);
  return a;
}

TEST(DamagedScriptTest, RandomChangesNeverCrash) {
  Asm a = sample();
  std::mt19937 random(12345);
  int errors = 0;
  for (int round = 0; round < 1500; ++round) {
    Rig rig;
    InstructionBudget::install(rig.vm, 20000);
    rig.project({&a}, {int_var(1000), text_var(1004)});
    auto& file = rig.files["kmbin\\kmt00000.kbn"];
    if (round == 0) {
      ASSERT_TRUE(rig.start());
      rig.frames(5);
      ASSERT_TRUE(rig.codes.empty()) << rig.codes[0];
      continue;
    }
    int changes = 1 + int(random() % 8);
    for (int k = 0; k < changes; ++k) {
      size_t at = random() % file.size();
      // Header fields now and then, body bytes mostly.
      if (random() % 4 == 0) at = 8 + random() % 24;
      if (at < file.size()) file[at] = uint8_t(random());
    }
    if (rig.start()) rig.frames(5);
    if (!rig.codes.empty()) ++errors;
  }
  EXPECT_GT(errors, 0);
}

TEST(DamagedScriptTest, TruncatedScriptsAreRejected) {
  Asm a = sample();
  Rig base;
  base.project({&a}, {int_var(1000), text_var(1004)});
  const auto whole = base.files["kmbin\\kmt00000.kbn"];
  for (size_t n = 0; n < whole.size(); n += 7) {
    SCOPED_TRACE(n);
    Rig rig;
    rig.files = base.files;
    rig.files["kmbin\\kmt00000.kbn"].resize(n);
    EXPECT_FALSE(rig.start());
    ASSERT_FALSE(rig.codes.empty());
    EXPECT_EQ(rig.codes[0], 900000) << "a damaged script is not a missing one";
  }
}

}  // namespace
}  // namespace koromi::vm::test
