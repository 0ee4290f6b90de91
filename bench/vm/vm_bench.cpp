// The engine's VM against Lua 5.4 on the same loop:
//   while i < 10000000: x += i; i += 1
// The script is compiled with the in-tree compiler, loaded from memory and run as one
// frame of the task tree; Lua runs the equivalent chunk. Both report iterations per
// second; the ratio is printed after the table (above 1: the VM is faster).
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

const char* kLua =
    "local x, i = 0, 0\n"
    "while i < 10000000 do\n"
    "  x = x + i\n"
    "  i = i + 1\n"
    "end\n"
    "return x\n";

const std::map<std::string, std::vector<uint8_t>>& compiled() {
  static const auto files = [] {
    koromi::kmc::CompileResult r = koromi::kmc::compile({{"bench.kms", kScript}}, {});
    if (!r.ok()) std::fprintf(stderr, "the benchmark script does not compile\n");
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto& [name, bytes] : r.files) out["kmbin\\" + name] = bytes;
    return out;
  }();
  return files;
}

void BM_VmLoop(benchmark::State& state) {
  int64_t x = 0;
  for (auto _ : state) {
    state.PauseTiming();
    koromi::Context ctx;
    koromi::ErrorReporter errors(ctx.run);
    ctx.errors = &errors;
    koromi::vm::Vm vm(ctx);
    vm.set_file_reader([](const std::string& name, std::vector<uint8_t>& out) {
      auto it = compiled().find(name);
      if (it == compiled().end()) return false;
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
    x = vm.variables().read_int(1000, 0);
    if (x != kIterations * (kIterations - 1) / 2) state.SkipWithError("wrong sum");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_VmLoop)->Unit(benchmark::kMillisecond);

void BM_LuaLoop(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (auto _ : state) {
    if (luaL_dostring(L, kLua) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kIterations);
}
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  koromi::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double vm = reporter.rates["BM_VmLoop"], lua = reporter.rates["BM_LuaLoop"];
  if (vm > 0 && lua > 0)
    std::printf("loop iterations per second: VM %.0f, Lua 5.4 %.0f (ratio VM/Lua %.3f)\n", vm, lua, vm / lua);
  benchmark::Shutdown();
  return 0;
}
