#pragma once
// Bounds the work of a script that never yields, for robustness tests and the fuzzer: after
// `limit` executed instructions the quit flag is set. The engine itself has no such limit
// (a script loop without a yielding command keeps the frame from ending), so this lives
// with the tests. It counts through the VM's instruction sampler, so the fast forms of
// instructions run too (one per call).
#include <cstdint>

#include "vm/vm.h"

namespace koromi::vm::test {

class InstructionBudget {
 public:
  static void install(Vm& vm, uint64_t limit) {
    Context& ctx = vm.context();
    vm.set_instruction_sampler(limit, [&ctx] { ctx.run.quit = true; });
  }
};

}  // namespace koromi::vm::test
