#pragma once
// Bounds the work of a script that never yields, for robustness tests and the fuzzer: every
// command handler is wrapped so that after `limit` instructions the quit flag is set. The
// engine itself has no such limit (a script loop without a yielding command keeps the
// frame from ending), so this lives with the tests.
#include <cstdint>

#include "vm/vm.h"

namespace koromi::vm::test {

class InstructionBudget {
 public:
  // Wraps the handlers now in the table; call before the scripts are loaded.
  static void install(Vm& vm, uint64_t limit) {
    s_limit = limit;
    s_used = 0;
    for (int c = 0; c < kCommandSlots; ++c) s_original[c] = vm.command(c);
    register_all(vm, std::make_integer_sequence<int, kCommandSlots>());
  }
  static uint64_t used() { return s_used; }

 private:
  template <int C>
  static int wrapped(Context& ctx) {
    if (++s_used > s_limit) {
      ctx.run.quit = true;
      return 1;
    }
    return s_original[C](ctx);
  }
  template <int... C>
  static void register_all(Vm& vm, std::integer_sequence<int, C...>) {
    (vm.register_command(C, wrapped<C>), ...);
  }

  static inline Handler s_original[kCommandSlots] = {};
  static inline uint64_t s_limit = 0;
  static inline uint64_t s_used = 0;
};

}  // namespace koromi::vm::test
