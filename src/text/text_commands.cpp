/*
 * Implements the script commands for text style, text query and messages, and registers them with
 * the VM together with two text system variables. Each handler decodes its instruction's arguments
 * and reaches the subsystem through ctx.text. It returns 0 to continue, or -1 after a failure or
 * to wait for the next frame. The style handler selects its target slot while it runs and returns
 * to slot 0 when it exits. The query handler answers from the message record and the font table.
 * Message text and values are appended to the message record; the end command closes the record,
 * and the registered clear callback empties it.
 */
#include "text/text_commands.h"

#include <algorithm>
#include <cstring>

#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "core/sjis.h"
#include "format/kmbin_command_table.h"
#include "format/kmbin_opcodes.h"
#include "text/message_record.h"
#include "text/text.h"
#include "vm/vm.h"

namespace koromi::text {
namespace {

constexpr int kErrorBelowMinimum = 101010;
constexpr int kErrorFontNumber = 101240;

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids are resolved from the command table by name at compile time, so each lookup costs
// nothing at run time.
consteval int style_arg(std::string_view name) { return arg_id(Cmd::kTextStyle, name); }
consteval int query_arg(std::string_view name) { return arg_id(Cmd::kTextQuery, name); }

// The style command's attributes taken with an assignment operator.
struct OperatorParameter {
  int id;
  StyleAttribute attribute;
};
constexpr OperatorParameter kStyleParameters[] = {
    {style_arg("color"), StyleAttribute::Colour1},     {style_arg("color2"), StyleAttribute::Colour2},
    {style_arg("gradient"), StyleAttribute::Gradient}, {style_arg("orientation"), StyleAttribute::Orientation},
    {style_arg("blend"), StyleAttribute::Blend},       {style_arg("size"), StyleAttribute::Size},
    {style_arg("height"), StyleAttribute::Height},     {style_arg("bold"), StyleAttribute::Bold},
};

// The query reads these attributes from the message record.
constexpr OperatorParameter kQueryParameters[] = {
    {query_arg("color"), StyleAttribute::Colour1},     {query_arg("color2"), StyleAttribute::Colour2},
    {query_arg("gradient"), StyleAttribute::Gradient}, {query_arg("orientation"), StyleAttribute::Orientation},
    {query_arg("blend"), StyleAttribute::Blend},       {query_arg("size"), StyleAttribute::Size},
    {query_arg("height"), StyleAttribute::Height},     {query_arg("bold"), StyleAttribute::Bold},
};

// A font number 1..N named by argument `id` of `command`; reports and returns false
// otherwise.
bool check_font_number(vm::Vm& vm, const Text& text, int command, int id, int64_t n) {
  // A number below 1 is reported with the command name, the argument name, the value and the
  // minimum 1; for example, font 0 fails here.
  if (n < 1) {
    vm.fail_formatted(kErrorBelowMinimum, {vm.command_name(command), vm.argument_name(command, id), n, 1});
    return false;
  }
  // Numbers are 1-based: with 5 fonts, 5 passes and 6 is reported together with the count.
  if (n > text.fonts().size()) {
    vm.fail_formatted(kErrorFontNumber, {n, text.fonts().size()});
    return false;
  }
  return true;
}

int cmd_text_style(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  Text& text = *ctx.text;
  // A decoding failure has already been reported, so the handler only returns -1.
  if (vm.decode_arguments(vm::Cmd::kTextStyle) != 0) return -1;
  // Without a slot argument the command works on slot 0.
  int slot = 0;
  if (vm.given(style_arg("slot"))) {
    // The definition lets 8 through; slots are 0..7.
    const int64_t s = vm.arg_int(style_arg("slot"));
    if (!Text::valid_slot(s))
      return vm.fail_formatted(kErrorOutOfRange, {vm.command_name(kCommandTextStyle),
                                                  vm.argument_name(kCommandTextStyle, style_arg("slot")), s, 0, 7});
    slot = int(s);
  }
  text.select_slot(slot);
  // The destructor resets the current slot to 0 on every return below, including the failure
  // return after a bad font number.
  struct BackToSlotZero {
    Text& text;
    ~BackToSlotZero() { text.reset_slot(); }
  } back{text};

  if (vm.given(style_arg("font"))) {
    const int64_t n = vm.arg_int(style_arg("font"));
    if (!check_font_number(vm, text, kCommandTextStyle, style_arg("font"), n)) return -1;
    // Scripts number fonts from 1 and the slot stores the table index, so font 3 stores 2.
    text.slot(slot).font = int(n - 1);
  }
  if (vm.given(style_arg("face"))) {
    // An unknown face name leaves the font unchanged and reports nothing; when both are given,
    // face is applied after font and wins.
    const int index = text.fonts().find(vm.arg_text(style_arg("face")));
    if (index >= 0) text.slot(slot).font = index;
  }
  // Antialias is written directly, without an operator, so only its low byte matters.
  if (vm.given(style_arg("antialias"))) text.set_antialias(slot, vm.arg_int(style_arg("antialias")));
  for (const OperatorParameter& p : kStyleParameters) {
    if (!vm.given(p.id)) continue;
    const int op = vm.arg_op(p.id);
    // Relative changes start from slot 0's value as scripts see it, whatever slot is
    // selected.
    const int64_t current = style_attribute(text.message().style, p.attribute);
    // set_attribute also writes the record when the target is slot 0. For example, size += 4 with
    // a record size of 20 writes 24 to slot 3 even if slot 3 held 30.
    text.set_attribute(slot, p.attribute, combine_attribute(p.attribute, op, current, vm.arg_int(p.id)));
  }
  return 0;
}

int cmd_text_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  Text& text = *ctx.text;
  if (vm.decode_arguments(vm::Cmd::kTextQuery) != 0) return -1;
  // Without a target the remaining arguments are never looked at.
  if (!vm.given(query_arg("into"))) return 0;  // nowhere to store the answer
  const vm::ReferenceRegister target = vm.arg_ref(query_arg("into"));
  auto store = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  const TextStyle& record = text.message().style;

  // Only the first request found is answered: antialias, then the eight attributes in table order,
  // then count, zero, the measures, and face or script.
  if (vm.given(query_arg("antialias"))) return store(record.antialias);
  for (const OperatorParameter& p : kQueryParameters)
    if (vm.given(p.id)) return store(style_attribute(record, p.attribute));
  // Count is answered only for the value 1; any other value falls through to the later checks.
  if (vm.given(query_arg("count")) && vm.arg_int(query_arg("count")) == 1) return store(text.fonts().size());
  if (vm.given(query_arg("zero"))) return store(0);
  if (vm.given(query_arg("advance")) || vm.given(query_arg("glyph_height"))) {
    const GlyphMetrics m = text.measure_first(vm.arg_text(query_arg("text")));
    // When both advance and glyph_height are given, the advance is stored.
    return store(vm.given(query_arg("advance")) ? m.advance : m.height_measure);
  }
  const bool face = vm.given(query_arg("face")) && vm.arg_int(query_arg("face")) == 1;
  const bool script = vm.given(query_arg("script")) && vm.arg_int(query_arg("script")) == 1;
  if (face || script) {
    const bool numbered = vm.given(query_arg("font"));
    // Without an explicit font number the current slot's font is reported, converted back to the
    // 1-based number.
    const int64_t n = numbered ? vm.arg_int(query_arg("font")) : text.slot(text.current_slot()).font + 1;
    // An error names the argument that supplied the number: font when it was given, otherwise face
    // or script.
    if (!check_font_number(vm, text, kCommandTextQuery,
                           numbered ? query_arg("font") : (face ? query_arg("face") : query_arg("script")), n))
      return -1;
    const FontEntry& entry = text.fonts().entry(int(n - 1));
    // Face stores the entry's name as text; script stores the entry's script as an integer.
    if (face) return vm.write_text(target.variable, target.offset, entry.name);
    return store(entry.script);
  }
  // A query that asks for nothing recognised stores 0.
  return store(0);
}

int cmd_message_text(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMessageText) != 0) return -1;
  const vm::RawExpr raw = vm.arg_raw(arg_id(Cmd::kMessageText, "text"));
  // The raw expression bytes are taken as the literal text itself, without being evaluated; a
  // missing expression appends an empty text.
  const std::string_view literal =
      raw.expr ? std::string_view(reinterpret_cast<const char*>(raw.expr), size_t(raw.length)) : std::string_view();
  return append_message_text(ctx.text->message(), literal, *ctx.errors) == 0 ? 0 : -1;
}

int cmd_message_value(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMessageValue) != 0) return -1;
  constexpr int kValue = arg_id(Cmd::kMessageValue, "value");
  const vm::RawExpr raw = vm.arg_raw(kValue);
  MessageValue value;
  // The text result is evaluated into this stack buffer, and the appended value views it.
  char buffer[vm::kTextBuffer];
  // The compiler marks the expression's type in its kind: 1 integer, 2 real, 3 and 4 text.
  switch (raw.kind) {
    case 3:
    case 4: {
      int32_t length = 0;
      if (!vm.evaluator().eval_text(raw.kind, raw.expr, raw.length, buffer, length)) return -1;
      // The reported length is clamped to 0..kTextBuffer-1, so a negative or oversized count
      // cannot reach outside the buffer.
      value = std::string_view(buffer, size_t(std::clamp(length, 0, vm::kTextBuffer - 1)));
      break;
    }
    case 2: {
      double d = 0;
      if (!vm.raw_double(kValue, d)) return -1;
      value = d;
      break;
    }
    // Kind 1 and every kind not listed above are read as integers.
    default: {
      int64_t i = 0;
      if (!vm.raw_int(kValue, i)) return -1;
      value = i;
      break;
    }
  }
  return append_message_value(ctx.text->message(), value, *ctx.errors) == 0 ? 0 : -1;
}

int cmd_message_end(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kMessageEnd) != 0) return -1;
  // Without a current task the ids are not stored, but the message is still ended.
  if (vm::Task* task = vm.current_task()) {
    task->message_ids[0] = int32_t(vm.arg_int(arg_id(Cmd::kMessageEnd, "number")));
    task->message_ids[1] = int32_t(vm.arg_int(arg_id(Cmd::kMessageEnd, "line")));
    task->message_clear = 1;
  }
  end_message(ctx.text->message());
  return -1;  // the task waits for the next frame
}

// Both buffers can hold 8191 bytes, texts in expressions 4095: longer ones are cut on a
// character boundary.
int32_t copy_out(std::string_view s, char* out) {
  // Whole characters are counted while they fit in kTextBuffer-1 bytes, so a two-byte character is
  // never split; with one byte of room left, a two-byte character stops the copy.
  size_t n = 0;
  while (n < s.size()) {
    const size_t len = sjis::char_length(s, n);
    if (n + len > size_t(vm::kTextBuffer - 1)) break;
    n += len;
  }
  // `out` must hold kTextBuffer bytes; the terminator always fits because n stays below
  // kTextBuffer.
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return int32_t(n);
}

int32_t read_message_text(Context& ctx, uint32_t, int64_t, char* out) {
  const MessageRecord& r = ctx.text->message();
  // Up to the first NUL, as the buffer is read as a C string.
  std::string_view s = r.text_view();
  // text_view can reach past an embedded NUL; the strlen of the raw buffer cuts it at the first
  // NUL.
  s = s.substr(0, std::min(s.size(), std::strlen(r.text.data())));
  return copy_out(s, out);
}

int32_t read_message_codes(Context& ctx, uint32_t, int64_t, char* out) {
  const MessageRecord& r = ctx.text->message();
  // The codes buffer is read as a C string up to its first NUL.
  return copy_out(std::string_view(r.codes.data(), std::strlen(r.codes.data())), out);
}

}  // namespace

void register_text_commands(vm::Vm& vm, Text& text) {
  vm.register_command(vm::Cmd::kTextStyle, cmd_text_style);
  vm.register_command(vm::Cmd::kTextQuery, cmd_text_query);
  vm.register_command(vm::Cmd::kMessageText, cmd_message_text);
  vm.register_command(vm::Cmd::kMessageValue, cmd_message_value);
  vm.register_command(vm::Cmd::kMessageEnd, cmd_message_end);
  vm::SystemVariable message_text;
  message_text.read_text = read_message_text;
  message_text.type = vm::VarType::Text;
  // Both system variables are text-typed and read-only here: only a text reader is set.
  vm.register_system_variable(kSysVarMessageText, kSysVarMessageText, message_text);
  vm::SystemVariable message_codes;
  message_codes.read_text = read_message_codes;
  message_codes.type = vm::VarType::Text;
  vm.register_system_variable(kSysVarMessageCodes, kSysVarMessageCodes, message_codes);
  // The lambda captures `text` by reference, so the Text object must outlive the VM's use of this
  // callback.
  vm.set_message_clear([&text] { clear_message(text.message()); });
}

}  // namespace koromi::text
