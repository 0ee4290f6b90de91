// The engine's VM against Lua 5.4 on the same loops, and a frame of many waiting tasks
// against as many Lua coroutines:
//   while i < 10000000: x += i; i += 1
// a loop with longer expressions and an if/else (the "mixed loop"), calls with three
// integer parameters and one return value, an array loop (fill, sum, one pass of
// neighbour swaps over 100,000 integers) and text building (appending short texts and
// comparing them).
// The scripts are compiled with the in-tree compiler, loaded from memory and run as one
// frame of the task tree; Lua runs the equivalent chunks. Both report iterations per
// second; the ratios are printed after the table (above 1: the VM is faster).
#include <benchmark/benchmark.h>

#include "../support/rate_reporter.h"

#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "core/context.h"
#include "core/error_reporter.h"
#include "kmc/compiler.h"
#include "vm/vm.h"

namespace {

constexpr int64_t kIterations = 10000000;

const char* kScript =
    "int x = 0\n"
    "int i = 0\n"
    "label SYSTEM_START\n"
    "x = 0\n"
    "i = 0\n"
    "while i < 10000000 {\n"
    "  x += i\n"
    "  i += 1\n"
    "}\n"
    "end\n";

// A loop whose expressions have more than two operands, which the VM evaluates with its
// general expression evaluator: the speed of ordinary script arithmetic.
constexpr int64_t kMixedIterations = 3000000;

const char* kMixedScript =
    "int x = 0\n"
    "int i = 0\n"
    "label SYSTEM_START\n"
    "x = 0\n"
    "i = 0\n"
    "while i < 3000000 {\n"
    "  if i % 3 == 0 {\n"
    "    x += i * 2 + 1\n"
    "  } else {\n"
    "    x -= 1\n"
    "  }\n"
    "  i += 1\n"
    "}\n"
    "end\n";

const char* kMixedLua =
    "local x, i = 0, 0\n"
    "while i < 3000000 do\n"
    "  if i % 3 == 0 then\n"
    "    x = x + i * 2 + 1\n"
    "  else\n"
    "    x = x - 1\n"
    "  end\n"
    "  i = i + 1\n"
    "end\n"
    "return x\n";

const char* kLua =
    "local x, i = 0, 0\n"
    "while i < 10000000 do\n"
    "  x = x + i\n"
    "  i = i + 1\n"
    "end\n"
    "return x\n";

// Calls: three integer parameters in, one integer returned.
constexpr int64_t kCallIterations = 1000000;

const char* kCallScript =
    "int x = 0\n"
    "int i = 0\n"
    "label SYSTEM_START\n"
    "x = 0\n"
    "i = 0\n"
    "while i < 1000000 {\n"
    "  call add3(i, 1, 2)\n"
    "  x += $iret[1]\n"
    "  i += 1\n"
    "}\n"
    "end\n"
    "label add3\n"
    "return $iarg[1] + $iarg[2] + $iarg[3]\n";

const char* kCallLua =
    "local function add3(a, b, c) return a + b + c end\n"
    "local x, i = 0, 0\n"
    "while i < 1000000 do\n"
    "  x = x + add3(i, 1, 2)\n"
    "  i = i + 1\n"
    "end\n"
    "return x\n";

// Arrays: fill 100,000 integers (a permutation of 0..99999), sum them, then one pass of
// neighbour swaps as a bubble sort makes; x is the sum plus the largest value, which the
// pass moves to the end.
constexpr int64_t kArrayElements = 100000;
constexpr int64_t kArrayItems = 3 * kArrayElements;

const char* kArrayScript =
    "int x = 0\n"
    "int a[100000]\n"
    "int i = 0\n"
    "int t = 0\n"
    "label SYSTEM_START\n"
    "i = 0\n"
    "while i < 100000 {\n"
    "  a[i] = i * 7919 % 100000\n"
    "  i += 1\n"
    "}\n"
    "x = 0\n"
    "i = 0\n"
    "while i < 100000 {\n"
    "  x += a[i]\n"
    "  i += 1\n"
    "}\n"
    "i = 1\n"
    "while i < 100000 {\n"
    "  if a[i - 1] > a[i] {\n"
    "    t = a[i]\n"
    "    a[i] = a[i - 1]\n"
    "    a[i - 1] = t\n"
    "  }\n"
    "  i += 1\n"
    "}\n"
    "x += a[99999]\n"
    "end\n";

const char* kArrayLua =
    "local a = {}\n"
    "local i = 0\n"
    "while i < 100000 do\n"
    "  a[i + 1] = i * 7919 % 100000\n"
    "  i = i + 1\n"
    "end\n"
    "local x = 0\n"
    "i = 0\n"
    "while i < 100000 do\n"
    "  x = x + a[i + 1]\n"
    "  i = i + 1\n"
    "end\n"
    "i = 1\n"
    "while i < 100000 do\n"
    "  if a[i] > a[i + 1] then\n"
    "    local t = a[i + 1]\n"
    "    a[i + 1] = a[i]\n"
    "    a[i] = t\n"
    "  end\n"
    "  i = i + 1\n"
    "end\n"
    "return x + a[100000]\n";

// Texts: 100 rounds of appending 1,000 one-character texts to an empty text and comparing
// each with a fixed one; n counts the equal ones.
constexpr int64_t kTextItems = 100 * 1000;

const char* kTextScript =
    "int n = 0\n"
    "int r = 0\n"
    "int i = 0\n"
    "text s = \"\"\n"
    "text p = \"\"\n"
    "label SYSTEM_START\n"
    "n = 0\n"
    "r = 0\n"
    "while r < 100 {\n"
    "  s = \"\"\n"
    "  i = 0\n"
    "  while i < 1000 {\n"
    "    p = text(i % 10)\n"
    "    s += p\n"
    "    if p == \"7\" {\n"
    "      n += 1\n"
    "    }\n"
    "    i += 1\n"
    "  }\n"
    "  r += 1\n"
    "}\n"
    "end\n";

const char* kTextLua =
    "local n, r = 0, 0\n"
    "local s = ''\n"
    "while r < 100 do\n"
    "  s = ''\n"
    "  local i = 0\n"
    "  while i < 1000 do\n"
    "    local p = tostring(i % 10)\n"
    "    s = s .. p\n"
    "    if p == '7' then n = n + 1 end\n"
    "    i = i + 1\n"
    "  end\n"
    "  r = r + 1\n"
    "end\n"
    "if #s ~= 1000 then return -1 end\n"
    "return n\n";

using Files = std::map<std::string, std::vector<uint8_t>>;

Files compile(const char* script) {
  koromi::kmc::CompileResult r = koromi::kmc::compile({{"bench.kms", script}}, {});
  if (!r.ok()) std::fprintf(stderr, "a benchmark script does not compile\n");
  Files out;
  for (auto& [name, bytes] : r.files) out["kmbin\\" + name] = bytes;
  return out;
}

// Runs a compiled loop as one frame of the task tree per benchmark iteration; `expected`
// is the value x must end with.
void run_vm(benchmark::State& state, const Files& files, int64_t iterations, int64_t expected) {
  for (auto _ : state) {
    state.PauseTiming();
    koromi::Context ctx;
    koromi::ErrorReporter errors(ctx.run);
    ctx.errors = &errors;
    koromi::vm::Vm vm(ctx);
    vm.set_file_reader([&files](const std::string& name, std::vector<uint8_t>& out) {
      auto it = files.find(name);
      if (it == files.end()) return false;
      out = it->second;
      return true;
    });
    if (vm.load_project() != 0 || vm.start_script() != 0) {
      state.SkipWithError("the script did not start");
      return;
    }
    state.ResumeTiming();
    vm.run_tasks();
    state.PauseTiming();
    if (vm.variables().read_int(1000, 0) != expected) state.SkipWithError("wrong result");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * iterations);
}

void run_lua(benchmark::State& state, const char* chunk, int64_t iterations, int64_t expected) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (auto _ : state) {
    if (luaL_dostring(L, chunk) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    if (lua_tointeger(L, -1) != expected) state.SkipWithError("wrong result");
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * iterations);
}

int64_t mixed_result() {
  int64_t x = 0;
  for (int64_t i = 0; i < kMixedIterations; ++i) x += i % 3 == 0 ? i * 2 + 1 : -1;
  return x;
}

void BM_VmLoop(benchmark::State& state) {
  static const Files files = compile(kScript);
  run_vm(state, files, kIterations, kIterations * (kIterations - 1) / 2);
}
BENCHMARK(BM_VmLoop)->Unit(benchmark::kMillisecond);

void BM_LuaLoop(benchmark::State& state) { run_lua(state, kLua, kIterations, kIterations * (kIterations - 1) / 2); }
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);

void BM_VmMixedLoop(benchmark::State& state) {
  static const Files files = compile(kMixedScript);
  run_vm(state, files, kMixedIterations, mixed_result());
}
BENCHMARK(BM_VmMixedLoop)->Unit(benchmark::kMillisecond);

void BM_LuaMixedLoop(benchmark::State& state) { run_lua(state, kMixedLua, kMixedIterations, mixed_result()); }
BENCHMARK(BM_LuaMixedLoop)->Unit(benchmark::kMillisecond);

int64_t call_result() { return kCallIterations * (kCallIterations - 1) / 2 + 3 * kCallIterations; }
int64_t array_result() { return kArrayElements * (kArrayElements - 1) / 2 + (kArrayElements - 1); }

void BM_VmCalls(benchmark::State& state) {
  static const Files files = compile(kCallScript);
  run_vm(state, files, kCallIterations, call_result());
}
BENCHMARK(BM_VmCalls)->Unit(benchmark::kMillisecond);

void BM_LuaCalls(benchmark::State& state) { run_lua(state, kCallLua, kCallIterations, call_result()); }
BENCHMARK(BM_LuaCalls)->Unit(benchmark::kMillisecond);

void BM_VmArrayLoop(benchmark::State& state) {
  static const Files files = compile(kArrayScript);
  run_vm(state, files, kArrayItems, array_result());
}
BENCHMARK(BM_VmArrayLoop)->Unit(benchmark::kMillisecond);

void BM_LuaArrayLoop(benchmark::State& state) { run_lua(state, kArrayLua, kArrayItems, array_result()); }
BENCHMARK(BM_LuaArrayLoop)->Unit(benchmark::kMillisecond);

void BM_VmTextBuilding(benchmark::State& state) {
  static const Files files = compile(kTextScript);
  run_vm(state, files, kTextItems, kTextItems / 10);
}
BENCHMARK(BM_VmTextBuilding)->Unit(benchmark::kMillisecond);

void BM_LuaTextBuilding(benchmark::State& state) { run_lua(state, kTextLua, kTextItems, kTextItems / 10); }
BENCHMARK(BM_LuaTextBuilding)->Unit(benchmark::kMillisecond);

// One frame of the task tree with many tasks, each resuming for a single instruction
// before it waits again: the cost of the walk itself. The peer resumes as many Lua
// coroutines, each yielding at once, once per frame.
std::string many_tasks_script(int64_t count) {
  return "int i = 0\n"
         "int seen = 0\n"
         "label SYSTEM_START\n"
         "while i < " +
         std::to_string(count) +
         " {\n"
         "  task \"t\" + text(i), label = \"idle\"\n"
         "  i += 1\n"
         "}\n"
         "label watch\n"
         "seen += 1\n"
         "wait 1\n"
         "jump watch\n"
         "label idle\n"
         "wait 1\n"
         "jump idle\n";
}

void BM_VmFrameOfManyTasks(benchmark::State& state) {
  const int64_t count = state.range(0);
  const Files files = compile(many_tasks_script(count).c_str());
  koromi::Context ctx;
  koromi::ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  koromi::vm::Vm vm(ctx);
  vm.set_file_reader([&files](const std::string& name, std::vector<uint8_t>& out) {
    auto it = files.find(name);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  });
  if (vm.load_project() != 0 || vm.start_script() != 0) {
    state.SkipWithError("the script did not start");
    return;
  }
  vm.run_tasks();  // starts the tasks
  if (vm.variables().read_int(1000, 0) != count || vm.tasks().root()->child_count <= count) {
    state.SkipWithError("the tasks did not start");
    return;
  }
  for (auto _ : state) vm.run_tasks();
  if (ctx.run.quit) state.SkipWithError("a task stopped with an error");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_VmFrameOfManyTasks)->Arg(1000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LuaFrameOfManyCoroutines(benchmark::State& state) {
  const int64_t count = state.range(0);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string setup =
      "local n = ...\n"
      "local list = {}\n"
      "for i = 1, n do\n"
      "  list[i] = coroutine.create(function() while true do coroutine.yield() end end)\n"
      "end\n"
      "return function()\n"
      "  for i = n, 1, -1 do coroutine.resume(list[i]) end\n"
      "end\n";
  if (luaL_loadstring(L, setup.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  lua_pushinteger(L, lua_Integer(count));
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LuaFrameOfManyCoroutines)->Arg(1000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  koromi::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* vm_name, const char* lua_name) {
    double vm = reporter.rates[vm_name], lua = reporter.rates[lua_name];
    if (vm > 0 && lua > 0)
      std::printf("%s iterations per second: VM %.0f, Lua 5.4 %.0f (ratio VM/Lua %.3f)\n", what, vm, lua, vm / lua);
  };
  ratio("loop", "BM_VmLoop", "BM_LuaLoop");
  ratio("mixed loop", "BM_VmMixedLoop", "BM_LuaMixedLoop");
  ratio("calls", "BM_VmCalls", "BM_LuaCalls");
  ratio("array loop, elements", "BM_VmArrayLoop", "BM_LuaArrayLoop");
  ratio("text building, appends", "BM_VmTextBuilding", "BM_LuaTextBuilding");
  ratio("frame of 100000 tasks, tasks", "BM_VmFrameOfManyTasks/100000", "BM_LuaFrameOfManyCoroutines/100000");
  // A frame's time per task stays flat when the walk is linear in the task count.
  for (int count : {1000, 16000, 100000}) {
    const double rate = reporter.rates["BM_VmFrameOfManyTasks/" + std::to_string(count)];
    if (rate > 0) std::printf("frame of %d tasks: %.3f ms (%.1f ns per task)\n", count, 1e3 * count / rate, 1e9 / rate);
  }
  benchmark::Shutdown();
  return 0;
}
