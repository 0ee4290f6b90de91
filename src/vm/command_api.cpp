/*
 * Forwards each CommandArgs call to the VM taken from the context, so handlers depend on this
 * small interface rather than on the VM's own declaration. Every method is a single delegation
 * except write_number, which first checks the element's type.
 */
#include "vm/command_api.h"

#include "core/context.h"
#include "vm/vm.h"

namespace koromi::vm {

// The VM pointer is copied from ctx.vm when the object is built, so ctx.vm must be set before
// then.
CommandArgs::CommandArgs(Context& ctx) : m_vm(ctx.vm) {}

int CommandArgs::decode(Cmd code) { return m_vm->decode_arguments(code); }
int CommandArgs::decode_call(Cmd code) { return m_vm->decode_call_arguments(code); }

bool CommandArgs::given_id(int id) const { return m_vm->given(id); }
int64_t CommandArgs::int_id(int id) const { return m_vm->arg_int(id); }
std::string_view CommandArgs::text_id(int id) const { return m_vm->arg_text(id); }
int CommandArgs::op_id(int id) const { return m_vm->arg_op(id); }
const ReferenceRegister& CommandArgs::ref_id(int id) const { return m_vm->arg_ref(id); }
bool CommandArgs::raw_int_id(int id, int64_t& out) const { return m_vm->raw_int(id, out); }
bool CommandArgs::raw_double_id(int id, double& out) const { return m_vm->raw_double(id, out); }

int64_t CommandArgs::read_int(uint32_t number, int64_t offset) const { return m_vm->read_int(number, offset); }
double CommandArgs::read_float(uint32_t number, int64_t offset) const { return m_vm->read_float(number, offset); }
int CommandArgs::write_int(uint32_t number, int64_t offset, int64_t value) const {
  return m_vm->write_int(number, offset, value);
}
int CommandArgs::write_double(uint32_t number, int64_t offset, double value) const {
  return m_vm->write_double(number, offset, value);
}
int CommandArgs::write_text(uint32_t number, int64_t offset, std::string_view text) const {
  return m_vm->write_text(number, offset, text);
}
int CommandArgs::write_number(const ReferenceRegister& ref, int64_t value) const {
  // A float element receives the value as a double, so 3 is written as 3.0; any other type goes
  // through write_int, whose type check reports a mismatch.
  if (m_vm->variable_type(ref.variable) == VarType::Float)
    return m_vm->write_double(ref.variable, ref.offset, double(value));
  return m_vm->write_int(ref.variable, ref.offset, value);
}

int CommandArgs::fail(int code) const { return m_vm->fail(code); }
int CommandArgs::fail_formatted(int code, FormatArgs args) const { return m_vm->fail_formatted(code, args); }

}  // namespace koromi::vm
