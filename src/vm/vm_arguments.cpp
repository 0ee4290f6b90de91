// Argument decoding: a command's argument records evaluated and checked into DecodedArgs.
#include "vm/vm.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "core/error_reporter.h"
#include "format/hash.h"
#include "format/kmbin_commands.h"
#include "format/project_config.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

// ----- decoded arguments ----------------------------------------------------------------------------

std::string_view Vm::arg_text(int id) const {
  // The view covers exactly text_length characters of the slot's buffer, so it needs no
  // terminator. A slot whose buffer was never allocated gives an empty view.
  int p = position(id);
  if (!m_args.text[p]) return {};
  return std::string_view(m_args.text[p].get(), size_t(m_args.text_length[p]));
}

RawExpr Vm::arg_raw(int id) const {
  int p = position(id);
  // The length is reported as 0 whenever raw is null. That is the case for integer and text
  // arguments, because decode has already evaluated them and cleared raw.
  return RawExpr{m_args.raw[p], m_args.raw[p] ? m_args.length[p] : 0, uint8_t(m_args.kind[p])};
}

bool Vm::raw_int(int id, int64_t& out) {
  RawExpr r = arg_raw(id);
  // The stored raw expression is evaluated at the time of this call with its recorded kind, so the
  // value follows variables as they are now rather than as they were at decode.
  return m_eval->eval_integer(r.kind, r.expr, r.length, out);
}

bool Vm::raw_double(int id, double& out) {
  RawExpr r = arg_raw(id);
  // The same raw expression is read as a double by offsetting its recorded kind by
  // kDoubleKindOffset. The returned bool is the evaluator's success.
  return m_eval->eval_double(uint8_t(r.kind + kb::kDoubleKindOffset), r.expr, r.length, out);
}

// The two entry points differ only for text arguments: the call variant evaluates every text
// argument with kind 3 instead of the record's own kind.
int Vm::decode_arguments(int code) { return decode(code, false); }
int Vm::decode_call_arguments(int code) { return decode(code, true); }

// Fills slots 1..n of m_args, leaving slot 0 unused, from the current instruction's argument
// records. It evaluates integer and text arguments at once, keeps other types as raw expression
// pointers, then applies the command's check to each. It returns 0, -1 once the stop flag is set,
// or the result of the failure report.
int Vm::decode(int code, bool call_variant) {
  DecodedArgs& a = m_args;
  // Clearing only the entries the previous decode set keeps the map all zeros but the
  // ids of this instruction, without touching all 100 bytes every time.
  for (int p = 0; p < a.count; ++p) a.map[a.mapped[p]] = 0;
  a.count = 0;
  const Script* s = m_current_task->script;
  const size_t i = size_t(m_current_index);
  const uint8_t* rec = s->args[i];
  const int n = s->arg_count[i];
  // A code past the command table gives no definition, which fails on the first argument; an
  // instruction without arguments still passes.
  const kb::CommandDef* def = size_t(code) < m_kmc.commands.size() ? &m_kmc.commands[size_t(code)] : nullptr;
  for (int p = 1; p <= n; ++p, rec += kb::kArgRecordSize) {
    const uint8_t id = rec[0];
    a.id[p] = id;
    a.kind[p] = rec[2];
    a.op[p] = rec[3];
    // Length and offset are read unsigned and cast, so values above INT32_MAX turn negative and
    // are rejected by the bounds check below.
    const int32_t len = int32_t(format::load_u32(rec + 4));
    const int32_t off = int32_t(format::load_u32(rec + 8));
    a.length[p] = len;
    a.offset[p] = off;
    // An argument the command does not define, or an expression outside its section,
    // can only come from a damaged script.
    if (id >= kArgIds || !def || id >= def->args.size()) return fail(900030);
    // The sum is taken in 64 bits so it cannot wrap: offset 2147483647 plus length 10 exceeds any
    // expr_size instead of becoming small.
    if (len < 0 || off < 0 || uint64_t(off) + uint64_t(len) > s->expr_size) return fail(900030);
    // Slots are numbered from 1 so that 0 in map means the id is absent. mapped lists the ids set,
    // and the next decode clears exactly those.
    a.map[id] = uint8_t(p);
    a.mapped[a.count++] = id;
    const kb::ArgDef& ad = def->args[id];
    const uint8_t* expr = s->expr + off;
    switch (ad.type) {
      case kb::ArgType::kInteger:
        a.raw[p] = nullptr;
        // first_record[i] + p - 1 is this record's index across the whole script, which selects
        // the shape load_script precomputed for it.
        m_eval->eval_integer(rec[2], s->shapes[s->first_record[i] + size_t(p - 1)], expr, len, a.value[p]);
        a.ref[p] = m_eval->reference();
        break;
      case kb::ArgType::kText: {
        if (!a.text[p]) {
          // The buffer is allocated once per slot and kept across decodes. If allocation fails, an
          // error is reported instead of an exception being thrown.
          a.text[p].reset(new (std::nothrow) char[kTextBuffer]);
          if (!a.text[p]) return fail(100010);
        }
        a.raw[p] = nullptr;
        m_eval->eval_text(call_variant ? 3 : rec[2], expr, len, a.text[p].get(), a.text_length[p]);
        a.ref[p] = m_eval->reference();
        break;
      }
      default:
        // Other types stay unevaluated; the command reads them later through arg_raw, raw_int or
        // raw_double.
        a.raw[p] = expr;
        break;
    }
    // A failed evaluation has already reported with the stop flag; the command must not
    // act on a half-evaluated argument.
    if (m_ctx.run.quit) return -1;
    const uint8_t check = ad.check;
    if (check == 0) continue;
    const int64_t v = a.value[p];
    const uint32_t lo = uint32_t(v);
    const std::string_view cn = command_name(code), an = argument_name(code, id);
    if (check == kb::kNonNegative) {
      if (v < 0) return fail_formatted(101010, {cn, an, (long long)v, 0});
    } else if (check == kb::kPositive) {
      if (v < 1) return fail_formatted(101010, {cn, an, (long long)v, 1});
    } else if (check <= kb::kRange128To8192) {
      const kb::CheckRange r = kb::check_range(check);
      if (uint32_t(lo - uint32_t(r.min)) > uint32_t(r.max - r.min))
        return fail_formatted(101000, {cn, an, (long long)v, r.min, r.max});
    } else if (check == kb::kColorOrMinus1) {
      // Accepts -1 through 0xFFFFFF. Adding 1 maps -1 to 0 and 0xFFFFFF to 0x1000000, while -2
      // wraps to 0xFFFFFFFF and fails.
      if (uint32_t(lo + 1u) > 0x1000000u) return fail_formatted(101020, {cn, an, (long long)v});
    } else if (check == kb::kColor) {
      if (lo > 0xFFFFFFu) return fail_formatted(101030, {cn, an, (long long)v});
    } else if (check == kb::kScreenX || check == kb::kScreenY) {
      // The limit is the screen size minus one, as set by set_screen_size. With width 800, 799
      // passes, while 800 fails and so does -1 after wrapping.
      int32_t limit = (check == kb::kScreenX ? m_internal->screen_width : m_internal->screen_height) - 1;
      if (lo > uint32_t(limit)) return fail_formatted(101000, {cn, an, (long long)v, 0, limit});
    } else if (check == kb::kRange0To3Split) {
      // Negative values and values above 3 are reported with different messages.
      if (v < 0) return fail_formatted(101220, {cn, an, (long long)v});
      if (v >= 4) return fail_formatted(101210, {cn, an, (long long)v, 3});
    }
  }
  return 0;
}

}  // namespace koromi::vm
