#pragma once
// What a command handler needs from the VM: the command codes, its decoded arguments by
// name, the variables it reads and writes, and the error path. A handler file includes this
// header rather than vm/vm.h, registers with register_command(Cmd::..., handler) and reads
// its arguments through CommandArgs with an enum of its own argument ids:
//
//   enum class WaitArg { kFrames = arg_id(Cmd::kWait, "frames") };  // format/kmbin_command_table.h
//   int cmd_wait(Context& ctx) {
//     CommandArgs args(ctx);
//     if (args.decode(Cmd::kWait) != 0) return -1;
//     if (args.given(WaitArg::kFrames)) ... args.arg_int(WaitArg::kFrames) ...
//
// A handler returns 0 to go on with the task's next instruction in this frame, nonzero to
// yield until the next frame; a failure reports (fail) and returns -1.
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/error_reporter.h"
#include "format/kmbin_opcodes.h"

namespace koromi {
struct Context;
}

namespace koromi::vm {

class Vm;
struct ReferenceRegister;

using Handler = int (*)(Context&);
using Cmd = format::kmbin::Cmd;

// An argument id: a command's enum of its argument names (or, in older handlers, a number).
template <typename Id>
concept ArgumentId = std::is_enum_v<Id> || std::is_integral_v<Id>;

// The decoded arguments of the current instruction, and the variables and errors a
// handler touches. Cheap to make: it is a view of the VM of the context.
class CommandArgs {
 public:
  explicit CommandArgs(Context& ctx);
  explicit CommandArgs(Vm& vm) : m_vm(&vm) {}

  // Decodes and checks the current instruction's arguments as command `code` takes them
  // (the call variant: as call and return do). 0, or nonzero after reporting.
  int decode(Cmd code);
  int decode_call(Cmd code);

  template <ArgumentId Id>
  bool given(Id id) const {
    return given_id(int(id));
  }
  template <ArgumentId Id>
  int64_t arg_int(Id id) const {
    return int_id(int(id));
  }
  template <ArgumentId Id>
  std::string_view arg_text(Id id) const {
    return text_id(int(id));
  }
  // The assignment operator the argument was written with (format::kmbin::AssignOp).
  template <ArgumentId Id>
  int arg_op(Id id) const {
    return op_id(int(id));
  }
  // The variable element an output argument names.
  template <ArgumentId Id>
  const ReferenceRegister& arg_ref(Id id) const {
    return ref_id(int(id));
  }
  // A raw argument evaluated now as an integer / a double; false after reporting.
  template <ArgumentId Id>
  bool raw_int(Id id, int64_t& out) const {
    return raw_int_id(int(id), out);
  }
  template <ArgumentId Id>
  bool raw_double(Id id, double& out) const {
    return raw_double_id(int(id), out);
  }

  // Element reads (system variables through their readers) and writes; a write of the
  // wrong type reports 101140 and returns -1.
  int64_t read_int(uint32_t number, int64_t offset) const;
  double read_float(uint32_t number, int64_t offset) const;
  int write_int(uint32_t number, int64_t offset, int64_t value) const;
  int write_double(uint32_t number, int64_t offset, double value) const;
  int write_text(uint32_t number, int64_t offset, std::string_view text) const;
  // Writes a number into the element `ref` names, as a double when it is a float element.
  int write_number(const ReferenceRegister& ref, int64_t value) const;

  // Reports error `code` (with its arguments) at the current instruction and stops the
  // script; returns -1 for the handler to return.
  int fail(int code) const;
  int fail_formatted(int code, FormatArgs args) const;

  Vm& vm() const { return *m_vm; }

 private:
  bool given_id(int id) const;
  int64_t int_id(int id) const;
  std::string_view text_id(int id) const;
  int op_id(int id) const;
  const ReferenceRegister& ref_id(int id) const;
  bool raw_int_id(int id, int64_t& out) const;
  bool raw_double_id(int id, double& out) const;

  Vm* m_vm;
};

}  // namespace koromi::vm
