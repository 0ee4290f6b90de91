// Loading: the compiled project tables, the scripts with their per-instruction tables, the
// global variables, and the start of the system task.
#include "vm/vm.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "core/error_reporter.h"
#include "format/hash.h"
#include "format/project_config.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

// ----- loading -------------------------------------------------------------------------------

namespace {
// These are the project tables load_project reads, in that order; the backslash-separated relative
// names are passed unchanged to m_read_file.
constexpr const char* kKme = "kmbin\\kme.kbn";
constexpr const char* kKmc = "kmbin\\kmc.kbn";
constexpr const char* kKmt = "kmbin\\kmt.kbn";
constexpr const char* kKmtList = "kmbin\\kmt_list.kbn";
constexpr const char* kKmv = "kmbin\\kmv.kbn";
constexpr const char* kKml = "kmbin\\kml.kbn";
// Variable numbers are 16 bits wide in the byte code and in kmv.kbn.
constexpr int32_t kHighestAddressableVariable = 65535;
}  // namespace

// Each file is read into the same buffer, parsed, and the first failure ends loading. The order
// matters: the script table sizes m_vars before kmv.kbn entries are checked against it, and the
// script list sizes m_scripts before any script loads.
int Vm::load_project() {
  if (!m_read_file) return fail(100010);
  std::vector<uint8_t> data;
  // A damaged file is reported as unreadable, with its name.
  auto damaged = [this](const char* name, const kb::ParseStatus& status) { return report_damage(name, status); };

  // A read failure returns -1 without a report of its own here.
  if (!m_read_file(kKme, data)) return -1;
  {
    std::vector<kb::MessageEntry> messages;
    kb::MessageLanguage language = kb::MessageLanguage::kJapanese;
    // language starts as Japanese, and English messages are selected only when the parser reports
    // English.
    if (auto st = kb::parse_message_file(data, messages, &language); !st) return damaged(kKme, st);
    std::vector<std::pair<int, std::string>> table;
    for (auto& m : messages) table.emplace_back(m.code, std::move(m.text));
    // The messages are dropped when no error reporter is attached.
    if (m_ctx.errors) {
      m_ctx.errors->set_messages(std::move(table));
      m_ctx.errors->set_english(language == kb::MessageLanguage::kEnglish);
    }
  }

  if (!m_read_file(kKmc, data)) return -1;
  {
    kb::CommandFile kmc;
    if (auto st = kb::parse_command_file(data, kmc); !st) return damaged(kKmc, st);
    m_kmc = std::move(kmc);
  }

  if (!m_read_file(kKmt, data)) return -1;
  {
    kb::ScriptTable table;
    if (auto st = kb::parse_script_table(data, table); !st) return damaged(kKmt, st);
    if (table.version != kb::kScriptTableVersion) return fail(105000);
    int32_t highest = table.highest_variable;
    if (highest < 0) highest = 0;
    // The highest variable number is clamped to 0..65535, so -5 becomes 0 and 70000 becomes 65535.
    if (highest > kHighestAddressableVariable) highest = kHighestAddressableVariable;
    m_vars.reset(highest);
    m_project_value = table.project_value;
  }

  if (!m_read_file(kKmtList, data)) return -1;
  {
    std::vector<kb::ScriptListEntry> entries;
    if (auto st = kb::parse_script_list(data, entries); !st) return damaged(kKmtList, st);
    size_t count = entries.size();
    m_script_names.assign(count, std::string());
    m_script_values.clear();
    for (auto& e : entries) {
      // Names are placed by each entry's number, and a repeated number overwrites the earlier
      // name. Values, however, are appended in file order.
      if (e.number < 0 || size_t(e.number) >= count) return fail(901030);
      m_script_names[size_t(e.number)] = e.name;
      m_script_values.push_back(e.value);
    }
    m_scripts.clear();
    // Each script slot starts empty; load_script fills it on first use.
    m_scripts.resize(count);
  }

  if (!m_read_file(kKmv, data)) return -1;
  if (auto st = kb::parse_variable_file(data, m_kmv); !st) return damaged(kKmv, st);
  // Key -1 initialises the global entries of kmv.kbn.
  if (initialise_variables(-1) != 0) return -1;

  if (!m_read_file(kKml, data)) return -1;
  if (auto st = kb::parse_label_file(data, m_labels); !st) return damaged(kKml, st);
  return 0;
}

int Vm::count_error(CountStatus status) {
  if (status == CountStatus::TooMany) return fail_formatted(101100, {4000000});
  if (status == CountStatus::Empty) return fail(101110);
  return 0;
}

// Key -1 selects scope 1 and 3 entries; any other key selects scope 2 entries owned by that
// script. Every entry is checked against m_vars.size() before selection, so one out-of-range entry
// fails even an unrelated key.
int Vm::initialise_variables(int key) {
  for (const auto& e : m_kmv) {
    if (e.number >= m_vars.size()) return fail(900070);
    bool selected = key == -1 ? (e.scope == 1 || e.scope == 3) : (e.scope == 2 && e.owner_script == key);
    if (!selected) continue;
    if (e.dimensions.size() > size_t(kMaxDimensions) || e.type < 1 || e.type > 3)
      return report_damage(
          kKmv, kb::ParseStatus::failure(0, "variable " + std::to_string(e.number) + " has no valid type", 900070));
    Variable& v = *m_vars.get(e.number);
    v.cls = e.kind;
    v.dims = uint8_t(e.dimensions.size());
    // Sizes past the entry's dimension count are zeroed so none remain from an earlier shape.
    for (int d = 0; d < kMaxDimensions; ++d) v.sizes[d] = d < v.dims ? e.dimensions[size_t(d)] : 0;
    CountStatus status = CountStatus::Ok;
    switch (VarType(e.type)) {
      case VarType::Integer:
        status = m_vars.initialise_int(v, e.int_value);
        break;
      case VarType::Float:
        status = m_vars.initialise_float(v, e.float_value);
        break;
      default: {
        char* buf = m_internal->text_a;
        int32_t n = 0;
        buf[0] = 0;
        // Text initial values are evaluated with kind 3 into the shared scratch buffer; an empty
        // expression gives empty text.
        if (!e.text_expression.empty()) {
          m_eval->eval_text(3, e.text_expression.data(), int32_t(e.text_expression.size()), buf, n);
        }
        status = m_vars.initialise_text(v, std::string_view(buf, size_t(n)));
        break;
      }
    }
    if (status != CountStatus::Ok) return count_error(status);
    // Stops once an evaluation has set the stop flag.
    if (m_ctx.run.quit) return -1;
  }
  return 0;
}

// Re-initialises only scope 1 entries whose kind is 1..4. ic, fc and tc, for types 1, 2 and 3, are
// indexed by kind - 1 to choose which entries to reset. Entries with an invalid type or too many
// dimensions are skipped silently here, whereas initialise_variables reports them.
int Vm::reset_globals(const bool ic[4], const bool fc[4], const bool tc[4]) {
  for (const auto& e : m_kmv) {
    if (e.number >= m_vars.size()) return fail(900070);
    if (e.scope != 1 || e.kind < 1 || e.kind > 4) continue;
    const bool* sel = e.type == 1 ? ic : e.type == 2 ? fc : e.type == 3 ? tc : nullptr;
    if (!sel || !sel[e.kind - 1] || e.dimensions.size() > size_t(kMaxDimensions)) continue;
    Variable& v = *m_vars.get(e.number);
    v.cls = e.kind;
    v.dims = uint8_t(e.dimensions.size());
    for (int d = 0; d < kMaxDimensions; ++d) v.sizes[d] = d < v.dims ? e.dimensions[size_t(d)] : 0;
    CountStatus status;
    if (e.type == 1)
      status = m_vars.initialise_int(v, e.int_value);
    else if (e.type == 2)
      status = m_vars.initialise_float(v, e.float_value);
    else {
      char* buf = m_internal->text_a;
      int32_t n = 0;
      buf[0] = 0;
      if (!e.text_expression.empty())
        m_eval->eval_text(3, e.text_expression.data(), int32_t(e.text_expression.size()), buf, n);
      status = m_vars.initialise_text(v, std::string_view(buf, size_t(n)));
    }
    if (status != CountStatus::Ok) return count_error(status);
  }
  return 0;
}

Script* Vm::script(int number) {
  // Returns null both for an out-of-range number and for a script not loaded yet.
  if (number < 0 || size_t(number) >= m_scripts.size()) return nullptr;
  return m_scripts[size_t(number)].get();
}

// Returns 1 when the script is loaded or already was, and 0 on failure. An out-of-range number is
// reported with the file name of the number clamped at 0.
int Vm::load_script(int number) {
  if (number < 0 || size_t(number) >= m_scripts.size()) {
    std::string name = kb::script_file_name(number < 0 ? 0 : number);
    fail_formatted(104060, {"kmbin\\" + name});
    return 0;
  }
  if (m_scripts[size_t(number)]) return 1;
  std::string name = "kmbin\\" + kb::script_file_name(number);
  auto script = std::make_unique<Script>();
  // A missing read callback returns 0 without a report.
  if (!m_read_file || !m_read_file(name, script->image)) return 0;
  kb::ScriptSections sec;
  if (auto st = kb::open_script(script->image, kb::script_key(), sec); !st) {
    report_damage(name, st);
    return 0;
  }
  Script& s = *script;
  s.count = sec.instruction_count;
  const size_t n = size_t(s.count);
  // The tables hold n + 1 entries. The extra handler slot runs end_of_script when a task passes
  // the last instruction, and args[n] and first_record[n] mark the end of the records.
  s.handlers[0].assign(n + 1, nullptr);
  s.handlers[1].assign(n + 1, nullptr);
  s.extra.resize(n);
  s.arg_count.resize(n);
  s.args.resize(n + 1);
  s.first_record.resize(n + 1);
  s.lines.resize(n);
  s.expr = sec.expressions.data();
  s.expr_size = uint32_t(sec.expressions.size());
  uint8_t* rec = sec.args.data();
  uint32_t record_index = 0;
  for (size_t i = 0; i < n; ++i) {
    kb::Instruction ins = kb::read_instruction(sec, int32_t(i));
    s.args[i] = rec;
    s.first_record[i] = record_index;
    record_index += ins.arg_count;
    // Records are laid out back to back, so each instruction's records begin where the previous
    // instruction's end.
    rec += kb::kArgRecordSize * ins.arg_count;
    s.arg_count[i] = ins.arg_count;
    s.extra[i] = ins.extra;
    s.lines[i] = int32_t(format::load_u32(sec.lines.data() + 4 * i));
    s.handlers[0][i] = m_pause_handler;
    // Codes beyond kCommandSlots get undefined_command.
    s.handlers[1][i] = ins.code < kCommandSlots ? m_commands[ins.code] : undefined_command;
  }
  s.args[n] = rec;
  s.first_record[n] = record_index;
  // One shape is stored per record. Records with zero length or bounds outside the expression
  // section keep the default shape.
  s.shapes.resize(record_index + 1);
  for (uint32_t r = 0; r < record_index; ++r) {
    const uint8_t* p = sec.args.data() + kb::kArgRecordSize * r;
    const int32_t len = int32_t(format::load_u32(p + 4));
    const int32_t off = int32_t(format::load_u32(p + 8));
    if (len > 0 && off >= 0 && uint64_t(off) + uint64_t(len) <= s.expr_size) s.shapes[r] = shape_of(s.expr + off, len);
  }
  s.handlers[0][n] = m_pause_handler;
  s.handlers[1][n] = end_of_script;

  // Constant label names of jumps and calls are resolved once here.
  m_eval->set_constant_only(true);
  char* buf = m_internal->text_a;
  // The record keeps no label 0 (0 there means "not resolved"); the fast forms keep any.
  std::vector<int32_t> call_labels(n, -1);
  for (size_t i = 0; i < n; ++i) {
    kb::Instruction ins = kb::read_instruction(sec, int32_t(i));
    // Only the jump's first record is resolved, and its length field is overwritten with label +
    // kPreResolvedLabel; label 5, for example, is stored as kPreResolvedLabel + 5. Lengths already
    // at or above that marker are skipped. Names that read a variable stay unresolved.
    if (ins.code == kb::code(kb::Cmd::kJump) && ins.arg_count > 0) {
      uint8_t* r = s.args[i];
      int32_t len = int32_t(format::load_u32(r + 4));
      int32_t off = int32_t(format::load_u32(r + 8));
      if (len < 0 || len >= kb::kPreResolvedLabel || off < 0 || uint64_t(off) + uint64_t(len) > s.expr_size) continue;
      m_eval->set_constant_only(true);
      int32_t tn = 0;
      m_eval->eval_text(3, s.expr + off, len, buf, tn);
      if (m_eval->variable_used()) continue;
      int label = find_label(std::string_view(buf, size_t(tn)));
      if (label >= 0) format::store_u32(r + 4, uint32_t(label + kb::kPreResolvedLabel));
    } else if (ins.code == kb::code(kb::Cmd::kCall)) {
      // Only records with id 0 are resolved. Bytes 2 and 3, which decode reads as kind and op, are
      // zeroed and then hold the label when it is 1..0xFFFF. call_labels takes the found label
      // unfiltered, and when several id-0 records exist, the last one wins.
      for (int a = 0; a < ins.arg_count; ++a) {
        uint8_t* r = s.args[i] + kb::kArgRecordSize * size_t(a);
        if (r[0] != 0) continue;
        format::store_u16(r + 2, 0);
        int32_t len = int32_t(format::load_u32(r + 4));
        int32_t off = int32_t(format::load_u32(r + 8));
        if (len < 0 || off < 0 || uint64_t(off) + uint64_t(len) > s.expr_size) continue;
        m_eval->set_constant_only(true);
        int32_t tn = 0;
        m_eval->eval_text(3, s.expr + off, len, buf, tn);
        if (m_eval->variable_used()) continue;
        int label = find_label(std::string_view(buf, size_t(tn)));
        if (label > 0 && label <= 0xFFFF) format::store_u16(r + 2, uint16_t(label));
        call_labels[i] = label;
      }
    }
  }
  m_eval->set_constant_only(false);
  // Instructions with a fast form run through the fast runner; the handler from the table
  // stays at hand for what the fast form leaves to it. Calls take their labels as resolved
  // above.
  s.fast.assign(n + 1, FastOp{});
  // ordinary keeps the table handlers before run_fast replaces any of them, so a fast form can
  // fall back to the ordinary handler. The end slot n is not given a fast form.
  s.ordinary = s.handlers[1];
  for (size_t i = 0; i < n; ++i) {
    s.fast[i] = fast_form(*this, s, i, kb::read_instruction(sec, int32_t(i)).code, s.ordinary[i], call_labels[i]);
    if (s.fast[i].kind != FastKind::Leave) s.handlers[1][i] = run_fast;
  }
  // The script is stored before its own variables are initialised. If that initialisation fails,
  // load_script returns 0 but the script stays loaded, so a later call returns 1.
  m_scripts[size_t(number)] = std::move(script);
  if (initialise_variables(number) != 0) return 0;
  return m_ctx.run.quit ? 0 : 1;
}

int Vm::enter_script(Task& task, uint16_t number) {
  // Does nothing when the task is already on that script; otherwise it loads the script and points
  // the task's two handler arrays at its tables.
  if (task.script && task.script_number == number) return 0;
  if (!load_script(number)) return -1;
  Script* s = m_scripts[number].get();
  task.script = s;
  task.script_number = number;
  task.handlers[0] = s->handlers[0].data();
  task.handlers[1] = s->handlers[1].data();
  return 0;
}

int Vm::jump_to_label(Task& task, int label) {
  const auto& l = m_labels.labels[size_t(label)];
  if (enter_script(task, l.script) != 0) return -1;
  // The label index is not bounds-checked here. An instruction equal to count is accepted and
  // lands on the end-of-script slot.
  if (l.instruction < 0 || l.instruction > task.script->count) return fail_formatted(108180, {l.name});
  task.position = l.instruction;
  return 0;
}

int Vm::start_script() {
  int label = find_label("SYSTEM_START");
  // Neither a missing label nor a missing SYSTEM node has a message of its own; both are
  // reported as a label that cannot be found, with its name.
  if (label < 0 || !m_system_node || !m_system_node->payload) return fail_formatted(108180, {"SYSTEM_START"});
  Task& t = *static_cast<Task*>(m_system_node->payload);
  const auto& l = m_labels.labels[size_t(label)];
  if (jump_to_label(t, label) != 0) return -1;
  // Nesting depths stored with the label are used only when below kMaxNesting; larger values start
  // at 0.
  t.block_depth = int8_t(l.block_depth < kMaxNesting ? l.block_depth : 0);
  t.loop_depth = int8_t(l.loop_depth < kMaxNesting ? l.loop_depth : 0);
  // The script timers start with the script.
  start_timers();
  return 0;
}

}  // namespace koromi::vm
