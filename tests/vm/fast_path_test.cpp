// The pre-decoded fast forms of arithmetic and block instructions must be invisible: every
// script here runs four ways - with the fast forms, with instruction sampling after every
// instruction and after every 7th (fast runs then stop at each sample), and with every
// handler wrapped so that only the ordinary handlers run - and the variables, the task's
// nesting state, the evaluator's reference register and the reported errors must be the
// same each time, and the sampler must have counted exactly the instructions executed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "compiled_sources.h"
#include "kmc/compiler.h"
#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// Each script runs once in every mode, each time on its own fresh Rig, and the outcomes are
// compared.
enum class Mode { Fast, SingleStep, Sampled, Ordinary };
// With period 7 the sampled run must fire exactly steps / 7 times, so 100 instructions give 14
// calls.
constexpr uint64_t kSamplePeriod = 7;

// Wraps every handler of the command table so that the fast forms never apply (a wrapped
// handler is not the VM's own) and counts the instructions executed.
class OrdinaryHandlers {
 public:
  // The originals must be copied before the wrappers are registered; copying afterwards would
  // store the wrappers themselves, and wrapped<C> would then call itself.
  static void install(Vm& vm) {
    // The counter is static and shared by every Rig, so it is reset for each install to count only
    // the run being prepared.
    s_used = 0;
    for (int c = 0; c < kCommandSlots; ++c) s_original[c] = vm.command(c);
    register_all(vm, std::make_integer_sequence<int, kCommandSlots>());
  }
  static uint64_t used() { return s_used; }

 private:
  // A template per slot gives each wrapper its slot number at compile time, so one plain function
  // can forward to the matching saved handler without any captured state.
  template <int C>
  static int wrapped(Context& ctx) {
    ++s_used;
    return s_original[C](ctx);
  }
  template <int... C>
  static void register_all(Vm& vm, std::integer_sequence<int, C...>) {
    (vm.register_command(C, wrapped<C>), ...);
  }

  static inline Handler s_original[kCommandSlots] = {};
  static inline uint64_t s_used = 0;
};

// A snapshot of everything that must not depend on the mode; steps and samples are kept apart
// because they are compared only by expect_equivalent.
struct Outcome {
  std::string variables;
  std::string task_state;
  std::vector<int> codes;
  std::vector<std::string> texts;
  uint32_t ref_variable = 0;
  int64_t ref_offset = 0;
  int64_t last_result = 0;
  uint64_t steps = 0;    // instructions counted by the sampler / the wrapper
  uint64_t samples = 0;  // calls of the sampler
};

// Reset by prepare for each run and incremented by the sampler lambdas, so it counts the sampler
// calls of the latest run only.
uint64_t g_samples = 0;

// Used only as the failure message when a fast run produced no variables, so it shows the
// variables, the task state and the codes.
std::string describe(const Outcome& o) {
  std::string s = "variables:\n" + o.variables + "task state: " + o.task_state + "\ncodes:";
  for (int c : o.codes) s += " " + std::to_string(c);
  return s;
}

// Must run before the script is compiled, loaded or started, so that the sampler or the wrappers
// are in place from the first instruction; Fast mode installs nothing.
void prepare(Rig& rig, Mode mode) {
  g_samples = 0;
  if (mode == Mode::SingleStep) rig.vm.set_instruction_sampler(1, [] { ++g_samples; });
  if (mode == Mode::Sampled) rig.vm.set_instruction_sampler(kSamplePeriod, [] { ++g_samples; });
  if (mode == Mode::Ordinary) OrdinaryHandlers::install(rig.vm);
}

Outcome finish(Rig& rig, Mode mode) {
  Outcome o;
  o.variables = rig.vm.dump_variables();
  // Left empty when there is no system node or it has no payload; two empty states still compare
  // equal.
  if (rig.vm.system_node() && rig.vm.system_node()->payload)
    o.task_state = task_state_text(rig.vm, *static_cast<Task*>(rig.vm.system_node()->payload));
  o.codes = rig.codes;
  o.texts = rig.texts;
  o.ref_variable = rig.vm.evaluator().reference().variable;
  o.ref_offset = rig.vm.evaluator().reference().offset;
  o.last_result = rig.vm.evaluator().result_int();
  // In Ordinary mode the wrapper count stands in for the VM's counter, which the sampled modes
  // report.
  o.steps = mode == Mode::Ordinary ? OrdinaryHandlers::used() : rig.vm.instructions_executed();
  o.samples = g_samples;
  return o;
}

// A fresh Rig per run keeps the runs apart; the statics in OrdinaryHandlers and g_samples are
// reset by prepare.
Outcome run_source(const std::string& source, Mode mode, int frames) {
  Rig rig;
  prepare(rig, mode);
  // A compile failure returns a default Outcome with empty variables, which the fast-run assertion
  // in the source test catches.
  if (!compile_into(rig.files, source)) return {};
  // Frames run only when start succeeds; otherwise the outcome records the state left by the
  // failed start.
  if (rig.start()) rig.frames(frames);
  return finish(rig, mode);
}

Outcome run_asm(const Asm& a, const std::vector<kb::VariableEntry>& vars, Mode mode, int frames) {
  Rig rig;
  prepare(rig, mode);
  // The hand-built script and its variable table are loaded in place of compiled files.
  rig.project({&a}, vars);
  if (rig.start()) rig.frames(frames);
  return finish(rig, mode);
}

// Compares every observable result except steps and samples, which legitimately differ between
// modes.
void expect_same(const Outcome& fast, const Outcome& other, const char* what) {
  EXPECT_EQ(fast.variables, other.variables) << what;
  EXPECT_EQ(fast.task_state, other.task_state) << what;
  EXPECT_EQ(fast.codes, other.codes) << what;
  EXPECT_EQ(fast.texts, other.texts) << what;
  EXPECT_EQ(fast.ref_variable, other.ref_variable) << what;
  EXPECT_EQ(fast.ref_offset, other.ref_offset) << what;
  EXPECT_EQ(fast.last_result, other.last_result) << what;
}

struct Outcomes {
  Outcome fast, single, sampled, ordinary;
};

// The fast run is the reference for results, while the ordinary run's handler count is the
// reference for instruction counts: 100 ordinary steps require 100 single-step samples and 14
// samples at period 7.
void expect_equivalent(const Outcomes& o) {
  expect_same(o.fast, o.single, "sampling every instruction");
  expect_same(o.fast, o.sampled, "sampling every 7th instruction");
  expect_same(o.fast, o.ordinary, "ordinary handlers only");
  // Sampling counts exactly the instructions the ordinary handlers execute.
  EXPECT_EQ(o.single.steps, o.ordinary.steps);
  EXPECT_EQ(o.sampled.steps, o.ordinary.steps);
  EXPECT_EQ(o.single.samples, o.ordinary.steps);
  EXPECT_EQ(o.sampled.samples, o.ordinary.steps / kSamplePeriod);
}

struct SourceCase {
  const char* name;
  const char* source;
  int frames;
};

// Each source names how many frames to run; only the loop that waits each frame needs more than
// one, 8 for its five waits.
const SourceCase kSources[] = {
    {"while loop with sums",
     "int x = 0\nint i = 0\nlabel SYSTEM_START\n"
     "while i < 1000 {\n  x += i\n  i += 1\n}\nend\n",
     1},
    {"every assignment operator and wrap-around",
     "int a = 9223372036854775807\nint b = -9223372036854775807\nint c = 7\nint d = 0\nint e = 0\n"
     "label SYSTEM_START\n"
     "a += 1\nb -= 2\nc *= 3\nc /= 0\nd = c\nd /= -1\ne = a\ne %= -1\nc %= 4\n"
     "c &= 6\nc |= 9\nc ^= 5\na -= c\nb = a + c\nd = a * b\ne = a / 0\ne = e % 0\n"
     "end\n",
     1},
    {"comparisons of every kind in while and if",
     "int n = 0\nint hits = 0\nint lim = 5\n"
     "label SYSTEM_START\n"
     "while n <= 20 {\n"
     "  if n > lim {\n    hits += 1\n  }\n"
     "  if n >= 10 {\n    hits += 10\n  }\n"
     "  if n == 7 {\n    hits += 100\n  } else if n != 8 {\n    hits += 1000\n  } else {\n    hits -= 1\n  }\n"
     "  if n < lim {\n    hits += 3\n  }\n"
     "  if n {\n    hits += 2\n  }\n"
     "  if n & 1 {\n    hits += 5\n  }\n"
     "  n += 1\n"
     "}\nend\n",
     1},
    {"counted loops with limits 0, 3 and endless with break and next",
     "int a = 0\nint b = 0\nint c = 0\nint d = 0\nint k = 0\n"
     "label SYSTEM_START\n"
     "loop 0 {\n  a = 1\n}\n"
     "loop 3 {\n  b += 1\n  loop 2 {\n    c += 1\n    next\n    c += 100\n  }\n}\n"
     "loop {\n  k += 1\n  if k >= 4 {\n    break\n  }\n}\n"
     "loop 2 {\n  while d < 100 {\n    d += 7\n    if d > 30 {\n      break 2\n    }\n  }\n}\n"
     "end\n",
     1},
    {"a loop that waits each frame",
     "int f = 0\nint t = 0\n"
     "label SYSTEM_START\n"
     "while f < 5 {\n  t += f\n  f += 1\n  wait 1\n}\nend\n",
     8},
    {"longer integer expressions, their corners and operators",
     "int a = 9223372036854775807\nint b = -3\nint c = 0\nint d = 0\nint r = 0\nint k = 0\n"
     "label SYSTEM_START\n"
     "while k < 8 {\n"
     "  r += a + b * 2 - (c - k) % 3\n"
     "  d += (k * 7 + 3) / (k - 4) + (k * 5 + 1) % (k - 2)\n"
     "  c += a / -1 + b % -1 - (a + 1) / -1\n"
     "  r += (k * 2 && b + 10) + (k - 3 || 0) * 5 + (k * 6 || b) * 7\n"
     "  if k % 2 == 0 && b < 0 || k == 7 {\n"
     "    r ^= k * 3 & 5 | 8\n"
     "  } else if (k + 1) * 2 >= 10 {\n"
     "    r -= (k > 2) + (k <= 5) + (k != 3)\n"
     "  }\n"
     "  loop k % 3 + 1 {\n"
     "    d += $loop_count\n"
     "  }\n"
     "  k += 1\n"
     "}\n"
     "a = a + 1\nend\n",
     1},
    {"array fill, sum and a pass of neighbour swaps",
     "int x = 0\nint a[50]\nint i = 0\nint t = 0\n"
     "label SYSTEM_START\n"
     "while i < 50 {\n  a[i] = i * 37 % 50\n  i += 1\n}\n"
     "i = 0\n"
     "while i < 50 {\n  x += a[i]\n  i += 1\n}\n"
     "i = 1\n"
     "while i < 50 {\n"
     "  if a[i - 1] > a[i] {\n    t = a[i]\n    a[i] = a[i - 1]\n    a[i - 1] = t\n  }\n"
     "  i += 1\n"
     "}\n"
     "x += a[49]\nend\n",
     1},
    {"elements under every assignment operator, as indices and as limits",
     "int a[6] = 5\nint b[6]\nint k = 0\nint r = 0\nint c = 9223372036854775807\n"
     "label SYSTEM_START\n"
     "b[0] = 3\nb[1] = 5\nb[2] = 1\nb[3] = 4\nb[4] = 0\nb[5] = 2\n"
     "while k < 6 {\n"
     "  a[b[k]] += k * 3\n"
     "  a[k] *= b[5 - k] + 1\n"
     "  a[(k + 2) % 6] -= a[k] / 2\n"
     "  a[k] /= b[k]\n"
     "  a[k] %= b[k] - 1\n"
     "  a[k] &= 255\n"
     "  a[k] |= b[k] * 16\n"
     "  a[k] ^= 5\n"
     "  r += a[k] * 10 + a[b[k]] - a[5]\n"
     "  if a[k] {\n    r += 1\n  } else if b[k] == a[0] {\n    r -= 7\n  }\n"
     "  loop b[k] {\n    r += a[$loop_count]\n  }\n"
     "  k += 1\n"
     "}\n"
     "b[1] = c\nb[1] += 1\nb[2] = b[1] - 1\nr += b[1] / -1\nend\n",
     1},
    {"an index outside the array, read",
     "int a[4] = 2\nint i = 0\nint x = 0\n"
     "label SYSTEM_START\n"
     "while i < 10 {\n  x += a[i]\n  i += 1\n}\nend\n",
     1},
    {"an index outside the array, written",
     "int a[4] = 2\nint i = 0\nint x = 0\n"
     "label SYSTEM_START\n"
     "while i < 10 {\n  x += 1\n  a[3 - i] = x\n  i += 1\n}\nend\n",
     1},
    {"an index past 32 bits passes the check and reads and writes nothing",
     "int a[4] = 2\nint big = 4294967297\nint x = 0\n"
     "label SYSTEM_START\n"
     "x = a[big]\na[big] = 7\nx += a[1] + a[big - 4294967296]\nend\n",
     1},
    {"elements the fast forms leave to the evaluator",
     "int g[3][4] = 1\nfloat f[3] = 1.5\ntext s[2]\nint i = 0\nint x = 0\n"
     "label SYSTEM_START\n"
     "while i < 3 {\n"
     "  g[i][1] = i + 1\n"
     "  x += g[i][1] + g[i][2]\n"
     "  f[i] = i\n"
     "  x += f[i] * 2\n"
     "  s[i % 2] = text(x)\n"
     "  i += 1\n"
     "}\nend\n",
     1},
    {"calls with integer values, nested, and their returns",
     "int x = 0\nint i = 0\nint y = 0\n"
     "label SYSTEM_START\n"
     "while i < 20 {\n"
     "  call add3(i, 1, i * 2)\n"
     "  x += $iret[1] - $iret[2] * 3 + $iret[4] + $iret[i % 3] * 5\n"
     "  call twice(x % 7)\n"
     "  y += $iret[1] + $has_iret[2] * 100 + $has_iret[1] * 1000\n"
     "  i += 1\n"
     "}\n"
     "end\n"
     "label add3\n"
     "if $iarg[3] > 10 {\n"
     "  return $iarg[1] + $iarg[2] + $iarg[3], $iarg[4] + $has_iarg[3]\n"
     "}\n"
     "call twice($iarg[1])\n"
     "return $iret[1] + $iarg[2], $iarg[1] * $iarg[3]\n"
     "label twice\n"
     "loop 2 {\n"
     "  if $loop_count == 2 {\n"
     "    return $iarg[1] * 2\n"
     "  }\n"
     "}\n"
     "return -1\n",
     1},
    {"a call from inside blocks whose callee jumps",
     "int x = 0\nint i = 0\n"
     "label SYSTEM_START\n"
     "while i < 3 {\n"
     "  if i >= 0 {\n    call hop(i, 5)\n  }\n"
     "  i += 1\n"
     "}\n"
     "end\n"
     "label hop\n"
     "jump hop2\n"
     "label hop2\n"
     "x += $iarg[1] * $iarg[2]\n"
     "return x\n",
     1},
    {"calls that run past the nesting limit",
     "int depth = 0\n"
     "label SYSTEM_START\n"
     "call down(0)\n"
     "end\n"
     "label down\n"
     "depth = $iarg[1]\n"
     "call down($iarg[1] + 1)\n"
     "return 0\n",
     1},
    {"calls with float and text values and returns without values",
     "int x = 0\nint i = 0\nfloat f = 0\ntext s = \"\"\n"
     "label SYSTEM_START\n"
     "while i < 4 {\n"
     "  call mixed(i, 0.5, \"t\")\n"
     "  x += $iret[1]\n"
     "  f += $fret[1]\n"
     "  call bare(i)\n"
     "  x += $iret[1] + $has_iret[1]\n"
     "  i += 1\n"
     "}\n"
     "end\n"
     "label mixed\n"
     "return $iarg[1] * 10, $farg[1] * 2\n"
     "label bare\n"
     "return\n",
     1},
    {"expressions the fast forms leave to the evaluator",
     "int i = 0\nint s = 0\nfloat g = 0.5\n"
     "label SYSTEM_START\n"
     "while i < 12 {\n"
     "  if i % 3 == 0 {\n    s += i * 2 + 1\n  } else {\n    s -= 1\n  }\n"
     "  g += 0.25\n"
     "  i += 1\n"
     "}\nend\n",
     1},
};

TEST(FastPathTest, CompiledScriptsBehaveTheSameEveryWay) {
  for (const SourceCase& c : kSources) {
    SCOPED_TRACE(c.name);
    Outcomes o;
    o.fast = run_source(c.source, Mode::Fast, c.frames);
    o.single = run_source(c.source, Mode::SingleStep, c.frames);
    o.sampled = run_source(c.source, Mode::Sampled, c.frames);
    o.ordinary = run_source(c.source, Mode::Ordinary, c.frames);
    // A non-empty variable dump shows the source compiled and started; without it the comparisons
    // would pass trivially on empty outcomes.
    ASSERT_FALSE(o.fast.variables.empty()) << describe(o.fast);
    expect_equivalent(o);
  }
}

TEST(FastPathTest, ShapedInstructionsGetFastForms) {
  Rig rig;
  // Compiled variables are numbered from 1000 in declaration order, so x is 1000 and i is 1001.
  kmc::CompileResult r = kmc::compile({{"main.kms",
                                        "int x = 0\nint i = 0\nlabel SYSTEM_START\n"
                                        "while i < 10 {\n  x += i\n  i += 1\n}\nend\n"}},
                                      {});
  ASSERT_TRUE(r.ok());
  for (auto& [name, bytes] : r.files) rig.files["kmbin\\" + name] = bytes;
  ASSERT_TRUE(rig.start());
  const Script* s = rig.vm.script(0);
  ASSERT_NE(s, nullptr);
  // while, x += i, i += 1, back to the condition, end of block; then the end command.
  const FastKind expected[] = {FastKind::IfLess,  FastKind::AssignAddVariable, FastKind::AssignAddConstant,
                               FastKind::Restart, FastKind::BlockEnd,          FastKind::Leave};
  // Checks that the first six instructions got the expected fast forms, in order.
  for (size_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(s->fast[k].kind, expected[k]) << "instruction " << k;
  rig.frames(1);
  // x is 0 + 1 + ... + 9 = 45 and i stops at 10.
  EXPECT_EQ(rig.i(1000), 45);
  EXPECT_EQ(rig.i(1001), 10);
}

TEST(FastPathTest, LongerIntegerExpressionsBecomePrograms) {
  Rig rig;
  kmc::CompileResult r =
      kmc::compile({{"main.kms",
                     "int x = 0\nint i = 0\nlabel SYSTEM_START\n"
                     "while i < 9 {\n  if i % 3 == 0 {\n    x += i * 2 + 1\n  }\n  i += 1\n}\nend\n"}},
                   {});
  ASSERT_TRUE(r.ok());
  for (auto& [name, bytes] : r.files) rig.files["kmbin\\" + name] = bytes;
  ASSERT_TRUE(rig.start());
  const Script* s = rig.vm.script(0);
  ASSERT_NE(s, nullptr);
  // while, if (a program), x += (a program), end of the if, i += 1, back, end of the while.
  const FastOp& condition = s->fast[1];
  EXPECT_EQ(condition.kind, FastKind::If);
  EXPECT_EQ(condition.value.operands, 0);
  EXPECT_GT(condition.program_length, 0);
  EXPECT_EQ(condition.program_reference, 1001);
  EXPECT_EQ(s->fast[2].kind, FastKind::AssignAdd);
  EXPECT_GT(s->fast[2].program_length, 0);
  rig.frames(1);
  // Only i = 0, 3 and 6 pass i % 3 == 0, adding 2i + 1 each time: 1 + 7 + 13.
  EXPECT_EQ(rig.i(1000), 1 + 7 + 13);
}

TEST(FastPathTest, ArrayElementsBecomeProgramSteps) {
  Rig rig;
  // a is 1000, i is 1001 and x is 1002.
  kmc::CompileResult r = kmc::compile({{"main.kms",
                                        "int a[5]\nint i = 0\nint x = 0\nlabel SYSTEM_START\n"
                                        "while i < 5 {\n  a[i] = i * 3\n  x += a[i] + a[4 - i]\n  i += 1\n}\nend\n"}},
                                      {});
  ASSERT_TRUE(r.ok());
  for (auto& [name, bytes] : r.files) rig.files["kmbin\\" + name] = bytes;
  ASSERT_TRUE(rig.start());
  const Script* s = rig.vm.script(0);
  ASSERT_NE(s, nullptr);
  // while, a[i] = (a program) with its index, x += (a program reading two elements).
  EXPECT_EQ(s->fast[1].kind, FastKind::AssignElement);
  EXPECT_EQ(s->fast[1].target, 1000);
  EXPECT_GT(s->fast[1].index_length, 0);
  const FastOp& sum = s->fast[2];
  ASSERT_EQ(sum.kind, FastKind::AssignAdd);
  EXPECT_EQ(sum.program_reference, 1000);
  // The sum program both targets an element reference and reads elements, and its first item reads
  // an element at a position given by variable 1001, i.
  EXPECT_EQ(sum.program_flags, kReferenceIsElement | kReadsElement);
  const ProgramItem* first = s->programs.data() + sum.program;
  EXPECT_EQ(first[0].code, kProgramElementAt);
  EXPECT_EQ(first[0].value, 1001);
  rig.frames(1);
  // a[4 - i] is still 0 while i < 2: 0 + (3 + 0) + (6 + 6) + (9 + 3) + (12 + 0).
  EXPECT_EQ(rig.i(1002), 39);
  // The register is left on the last element read, a[4 - 4].
  EXPECT_EQ(rig.vm.evaluator().reference().variable, 1001u);
}

TEST(FastPathTest, CallsWithIntegerValuesGetFastForms) {
  Rig rig;
  kmc::CompileResult r = kmc::compile({{"main.kms",
                                        "int x = 0\nint i = 0\nlabel SYSTEM_START\n"
                                        "while i < 10 {\n  call add3(i, 1, 2)\n  x += $iret[1]\n  i += 1\n}\nend\n"
                                        "label add3\nreturn $iarg[1] + $iarg[2] + $iarg[3]\n"}},
                                      {});
  ASSERT_TRUE(r.ok());
  for (auto& [name, bytes] : r.files) rig.files["kmbin\\" + name] = bytes;
  ASSERT_TRUE(rig.start());
  const Script* s = rig.vm.script(0);
  ASSERT_NE(s, nullptr);
  // while, call, x += (a system variable's element), i += 1, back, end of block, end, return.
  EXPECT_EQ(s->fast[1].kind, FastKind::Call);
  EXPECT_EQ(s->fast[1].value_count, 3);
  EXPECT_EQ(s->fast[2].kind, FastKind::AssignAdd);
  // The program for x += $iret[1] starts with an item reading a call value.
  EXPECT_EQ(s->programs[s->fast[2].program].code, kProgramCallValueAt);
  EXPECT_EQ(s->fast[7].kind, FastKind::Return);
  rig.frames(1);
  // add3(i, 1, 2) returns i + 3, so the loop adds 45 + 10 * 3.
  EXPECT_EQ(rig.i(1000), 45 + 30);
  EXPECT_TRUE(rig.codes.empty());
}

// Cases that must fall back to the ordinary handler in the middle of a fast run.
TEST(FastPathTest, FallBacksBehaveLikeTheOrdinaryHandlers) {
  struct AsmCase {
    const char* name;
    Asm script;
    std::vector<kb::VariableEntry> vars;
  };
  // Each case pairs a script with its variable table and is run in all four modes for two frames.
  std::vector<AsmCase> cases;
  {
    // The loop variable becomes a float half-way: later assignments and conditions must
    // take the ordinary (float) path.
    Asm a;
    a.label("SYSTEM_START");
    // The loop runs while variable 1000 is below 10.
    a.mark("top").block(Expr().var(1000).i(10).op('<'), "W");
    a.assign(var(1001), var(1000), 1);
    a.assign(var(1000), num(1), 1);
    a.block(Expr().var(1000).i(5).op('='), "F");
    // When 1000 reaches 5 this command gives it the float 5.5; later conditions and assignments
    // must not keep using the integer fast form.
    a.cmd(25, {arg(0, Expr().var(1000)), arg(1, Expr().f(5.5), 2)});
    a.mark("F.end").cmd(48);
    a.cmd(47).mark("W.end").cmd(48).end();
    cases.push_back({"variable changes type", a, {int_var(1000), int_var(1001)}});
  }
  {
    // The same with longer expressions, which the fast forms run as programs.
    Asm a;
    a.label("SYSTEM_START");
    a.block(Expr().var(1000).i(2).op('*').i(20).op('<'), "W");
    a.assign(var(1001), Expr().var(1000).i(3).op('*').var(1001).op('+'), 1);
    a.assign(var(1000), num(1), 1);
    a.block(Expr().var(1000).i(5).op('=').i(1).op('&'), "F");
    a.cmd(25, {arg(0, Expr().var(1000)), arg(1, Expr().f(5.5), 2)});
    a.mark("F.end").cmd(48);
    a.cmd(47).mark("W.end").cmd(48).end();
    cases.push_back({"variable changes type under a program", a, {int_var(1000), int_var(1001)}});
  }
  {
    // Sixty-four nested blocks: the last one reports the nesting error.
    Asm a;
    a.label("SYSTEM_START");
    // Sixty-four identical always-true blocks, each with its own end mark, closed in reverse order
    // below.
    for (int k = 0; k < 64; ++k) a.block(Expr().i(1).i(1).op('='), "N" + std::to_string(k));
    a.assign(var(1000), num(1));
    for (int k = 63; k >= 0; --k) a.mark("N" + std::to_string(k) + ".end").cmd(48);
    a.end();
    cases.push_back({"block nesting limit", a, {int_var(1000)}});
  }
  {
    // Closing and restarting blocks that are not open report the construct error.
    Asm a;
    a.label("SYSTEM_START");
    a.assign(var(1000), num(3));
    a.cmd(48).end();
    cases.push_back({"block end without a block", a, {int_var(1000)}});
    Asm b;
    b.label("SYSTEM_START");
    b.assign(var(1000), num(3));
    b.cmd(47).end();
    cases.push_back({"restart without a block", b, {int_var(1000)}});
    Asm c;
    c.label("SYSTEM_START");
    c.assign(var(1000), num(3));
    c.cmd(58).end();
    cases.push_back({"loop end without a loop", c, {int_var(1000)}});
  }
  {
    // An array element and a text variable as operands: the evaluator's path.
    Asm a;
    a.label("SYSTEM_START");
    a.assign(var(1000), num(4));
    a.assign(elem(1001, {1}), var(1000), 1);
    a.assign(var(1000), elem(1001, {1}), 2);
    a.assign(var(1002), var(1000), 0, 1, 3);
    a.block(Expr().var(1000).var(1003).op('<'), "B").assign(var(1000), num(99)).mark("B.end").cmd(48).end();
    cases.push_back(
        {"non-scalar operands", a, {int_var(1000), int_var(1001, {3}), text_var(1002), int_var(1003, {}, 5)}});
  }
  {
    // An array read and written in a loop is redefined half-way: first with more elements,
    // then as a float array, then with two dimensions; every later element access must
    // follow what the array is now.
    for (int change = 0; change < 3; ++change) {
      Asm a;
      a.label("SYSTEM_START");
      a.block(Expr().var(1000).i(8).op('<'), "W");
      // The index is 1000 % 3, so it stays within the three original elements.
      a.assign(Expr().open(1001).var(1000).i(3).op('%').close(), Expr().var(1000).i(2).op('*'), 1);
      a.assign(var(1002), Expr().open(1001).var(1000).i(3).op('%').close(), 1);
      a.assign(var(1002), Expr().open(1001).i(1).close().open(1001).var(1000).i(3).op('%').close().op('+'), 1);
      a.assign(var(1000), num(1), 1);
      // The redefinition happens once, when 1000 equals 4, half-way through the eight iterations.
      a.block(Expr().var(1000).i(4).op('='), "F");
      // change 0 redefines 1001 with 6 elements, change 1 makes it a float array and change 2
      // gives it two dimensions.
      if (change == 0) a.define_int(Expr().open(1001).i(6).close(), num(4));
      if (change == 1) a.cmd(25, {arg(0, Expr().open(1001).i(3).close()), arg(1, Expr().f(2.5), 2)});
      if (change == 2) a.define_int(Expr().open(1001).i(3).i(2).close(), num(1));
      a.mark("F.end").cmd(48);
      a.cmd(47).mark("W.end").cmd(48).end();
      static const char* const kNames[] = {"array grows", "array becomes float", "array gets two dimensions"};
      cases.push_back({kNames[change], a, {int_var(1000), int_var(1001, {3}), int_var(1002)}});
    }
  }
  {
    // Element references the fast forms do not take: an address sigil, two indices, a
    // system variable's element; and a target index that is a text.
    Asm a;
    a.label("SYSTEM_START");
    // These four assignments each use an element form that the fast path does not take, so the
    // evaluator handles every one.
    a.assign(var(1000), Expr().open(1001, '`').i(1).close(), 0);
    a.assign(var(1000), Expr().open(1001).i(0).i(1).close().var(1000).op('+'), 1);
    a.assign(Expr().open(1001).i(2).close(), Expr().open(53).i(1).close().i(1).op('+'), 0);
    a.assign(Expr().open(1001).text("1").close(), num(5), 0);
    a.end();
    cases.push_back({"element references left to the evaluator", a, {int_var(1000), int_var(1001, {3}, 2)}});
  }
  // Every case is run in the four modes for two frames and compared the same way as the compiled
  // sources.
  for (const AsmCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcomes o;
    o.fast = run_asm(c.script, c.vars, Mode::Fast, 2);
    o.single = run_asm(c.script, c.vars, Mode::SingleStep, 2);
    o.sampled = run_asm(c.script, c.vars, Mode::Sampled, 2);
    o.ordinary = run_asm(c.script, c.vars, Mode::Ordinary, 2);
    expect_equivalent(o);
  }
}

TEST(FastPathTest, ALongLoopGivesWayToAPause) {
  // Run-while-inactive is off and the engine is paused while an endless arithmetic loop
  // runs: the pausing handler must get its turn (here its poll ends the program), or the
  // frame never ends.
  Rig rig;
  kmc::CompileResult r =
      kmc::compile({{"main.kms", "int x = 0\nlabel SYSTEM_START\nwhile 1 {\n  x += 1\n}\nend\n"}}, {});
  ASSERT_TRUE(r.ok());
  for (auto& [name, bytes] : r.files) rig.files["kmbin\\" + name] = bytes;
  ASSERT_TRUE(rig.start());
  // With run-while-inactive off, a pause has to stop the loop, which never ends on its own.
  rig.vm.set_run_while_inactive(false);
  std::atomic<int> polls{0};
  // The poll ends the program by setting quit, which lets run_tasks return; without the poll
  // getting a turn the test would hang.
  rig.vm.set_pause_poll([&] {
    ++polls;
    rig.ctx.run.quit = true;
  });
  // The pause comes from another thread, as the window's does, while the loop runs.
  std::thread pauser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rig.vm.pause();
  });
  // Blocks until the poll sets quit.
  rig.vm.run_tasks();
  pauser.join();
  // The poll ran at least once, and the loop made progress before the pause.
  EXPECT_GE(polls.load(), 1);
  EXPECT_GT(rig.i(1000), 0);
}

}  // namespace
}  // namespace koromi::vm::test
