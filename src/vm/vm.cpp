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
#include "platform/text_encoding.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

namespace {
// "The data has the wrong format": a compiled file damaged in a way no other code names.
constexpr int kDamagedData = 900000;
}  // namespace

namespace {

void release_task(ObjectNode& node, void*) {
  delete static_cast<Task*>(node.payload);
  node.payload = nullptr;
}

// A clock for a VM built without a host (unit tests that do not care about time).
class StillClock : public platform::Clock {
 public:
  uint32_t now_ms() override { return 0; }
  void sleep_ms(uint32_t) override {}
};
StillClock g_still_clock;

}  // namespace

int undefined_command(Context& ctx) { return ctx.vm->fail(900050); }

int end_of_script(Context& ctx) {
  // Running past the last instruction ends the task like a return at its top level; for
  // SYSTEM, which cannot end, it ends the program.
  Vm& vm = *ctx.vm;
  Task* task = vm.current_task();
  if (task->is_system) {
    ctx.run.quit = true;
    return 1;
  }
  vm.end_task(vm.current_node());
  return 1;
}

void local_time_fields(int64_t out[8]) {
  const auto now = std::chrono::system_clock::now();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) {
    for (int i = 0; i < 8; ++i) out[i] = 0;
    return;
  }
  out[0] = tm.tm_year + 1900;
  out[1] = tm.tm_mon + 1;
  out[2] = tm.tm_mday;
  out[3] = tm.tm_wday;
  out[4] = tm.tm_hour;
  out[5] = tm.tm_min;
  out[6] = tm.tm_sec;
  out[7] = ms % 1000;
}

Vm::Vm(Context& ctx)
    : m_ctx(ctx), m_eval(std::make_unique<Evaluator>(*this)), m_internal(std::make_unique<Internal>()),
      m_sysvars(kFirstUserVariable), m_task_tree(ctx.errors, release_task, nullptr) {
  m_pause_handler = pausing_handler;
  for (auto& c : m_commands) c = undefined_command;
  for (auto& o : m_options) o = 1;
  if (ctx.config && ctx.config->width > 0 && ctx.config->height > 0) {
    m_internal->screen_width = ctx.config->width;
    m_internal->screen_height = ctx.config->height;
  }
  // The task tree: a group with the empty name and SYSTEM, both at priority 100. SYSTEM is
  // the later sibling, so it runs first.
  ObjectNode* group = m_task_tree.create_node(m_task_tree.root(), "", NodeKind::Set, 100);
  if (group) attach_task(group);
  m_system_node = m_task_tree.create_node(m_task_tree.root(), "SYSTEM", NodeKind::Leaf, 100);
  if (m_system_node) {
    Task* t = attach_task(m_system_node);
    if (t) t->is_system = 1;
  }
  register_own_commands();
  register_own_system_variables();
  if (ctx.errors) {
    ctx.errors->set_location_source([this](std::string& name, int& line) { return location(name, line); });
  }
  start_timers();
  ctx.vm = this;
}

Vm::~Vm() {
  if (m_ctx.errors) m_ctx.errors->set_location_source(nullptr);
  if (m_ctx.vm == this) m_ctx.vm = nullptr;
}

void Vm::register_own_commands() {
  register_flow_commands(*this);
  register_variable_commands(*this);
  register_task_commands(*this);
  register_misc_commands(*this);
}

void Vm::register_own_system_variables() { register_builtin_system_variables(*this); }

void Vm::seed_random(uint32_t seed) { m_internal->random.seed(seed); }
uint32_t Vm::random_u32() { return uint32_t(m_internal->random()); }

uint32_t Vm::now_ms() {
  if (m_clock) return m_clock->now_ms();
  if (m_ctx.host) return m_ctx.host->clock().now_ms();
  return g_still_clock.now_ms();
}

void Vm::register_command(int code, Handler handler) {
  if (code < 0 || code >= kCommandSlots) return;
  m_commands[code] = handler ? handler : undefined_command;
}

void Vm::register_system_variable(uint32_t first, uint32_t last, const SystemVariable& ops) {
  for (uint32_t n = first; n <= last && n < kFirstUserVariable; ++n) m_sysvars[n] = ops;
}

int Vm::fail(int code) {
  if (m_ctx.errors) return m_ctx.errors->report(code, Stop::Yes);
  m_ctx.run.quit = true;
  return -1;
}

int Vm::report_damage(std::string_view name, const kb::ParseStatus& status) {
  // The file was read: it is damaged, not missing or unreadable. The code says what kind of
  // damage where the engine has one for it, else that the data has the wrong format; the
  // place and the finding go to the author's log, since the numbered texts carry no name.
  if (m_ctx.errors)
    m_ctx.errors->warn(platform::sjis_to_utf8(name) + " is damaged at byte " + std::to_string(status.offset) + ": " +
                           status.message,
                       false);
  return fail(status.code != 0 ? status.code : kDamagedData);
}

int Vm::fail_formatted(int code, FormatArgs args) {
  if (m_ctx.errors) return m_ctx.errors->report_formatted(code, Stop::Yes, args);
  m_ctx.run.quit = true;
  return -1;
}

bool Vm::location(std::string& name, int& line) {
  if (std::this_thread::get_id() != m_script_thread.load(std::memory_order_relaxed)) return false;
  if (!m_current_task || m_script_names.empty() || !m_current_task->script) return false;
  name = std::string(script_name(m_current_task->script_number));
  const Script* s = m_current_task->script;
  line = (m_current_index >= 0 && m_current_index < s->count) ? s->lines[size_t(m_current_index)] : 0;
  return true;
}

// ----- tables -------------------------------------------------------------------------------

std::string_view Vm::command_name(int code) const {
  if (code < 0 || size_t(code) >= m_kmc.commands.size()) return {};
  return m_kmc.commands[size_t(code)].name;
}

std::string_view Vm::argument_name(int code, int id) const {
  if (code < 0 || size_t(code) >= m_kmc.commands.size()) return {};
  const auto& args = m_kmc.commands[size_t(code)].args;
  if (id < 0 || size_t(id) >= args.size()) return {};
  return args[size_t(id)].name;
}

std::string_view Vm::script_name(int number) const {
  if (number < 0 || size_t(number) >= m_script_names.size()) return {};
  return m_script_names[size_t(number)];
}

int Vm::find_label(std::string_view name) const {
  const auto& labels = m_labels.labels;
  if (labels.empty()) return -1;
  uint32_t h = format::murmur2(name);
  uint32_t b = h >> 24;
  int32_t start = b == 0 ? 0 : m_labels.buckets[b];
  if (start < 0 || size_t(start) > labels.size()) start = 0;
  for (size_t i = size_t(start); i < labels.size(); ++i) {
    if (labels[i].hash == h && labels[i].name == name) return int(i);
  }
  return -1;
}

void Vm::set_command_file(kb::CommandFile kmc) { m_kmc = std::move(kmc); }

// ----- loading -------------------------------------------------------------------------------

namespace {
constexpr const char* kKme = "kmbin\\kme.kbn";
constexpr const char* kKmc = "kmbin\\kmc.kbn";
constexpr const char* kKmt = "kmbin\\kmt.kbn";
constexpr const char* kKmtList = "kmbin\\kmt_list.kbn";
constexpr const char* kKmv = "kmbin\\kmv.kbn";
constexpr const char* kKml = "kmbin\\kml.kbn";
// Variable numbers are 16 bits wide in the byte code and in kmv.kbn.
constexpr int32_t kHighestAddressableVariable = 65535;
}  // namespace

int Vm::load_project() {
  if (!m_read_file) return fail(100010);
  std::vector<uint8_t> data;
  auto damaged = [this](const char* name, const kb::ParseStatus& status) { return report_damage(name, status); };

  if (!m_read_file(kKme, data)) return -1;
  {
    std::vector<kb::MessageEntry> messages;
    kb::MessageLanguage language = kb::MessageLanguage::kJapanese;
    if (auto st = kb::parse_message_file(data, messages, &language); !st) return damaged(kKme, st);
    std::vector<std::pair<int, std::string>> table;
    for (auto& m : messages) table.emplace_back(m.code, std::move(m.text));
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
      if (e.number < 0 || size_t(e.number) >= count) return fail(901030);
      m_script_names[size_t(e.number)] = e.name;
      m_script_values.push_back(e.value);
    }
    m_scripts.clear();
    m_scripts.resize(count);
  }

  if (!m_read_file(kKmv, data)) return -1;
  if (auto st = kb::parse_variable_file(data, m_kmv); !st) return damaged(kKmv, st);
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

int Vm::initialise_variables(int key) {
  for (const auto& e : m_kmv) {
    if (e.number >= m_vars.size()) return fail(900070);
    bool selected = key == -1 ? (e.scope == 1 || e.scope == 3) : (e.scope == 2 && e.owner_script == key);
    if (!selected) continue;
    if (e.dimensions.size() > size_t(kMaxDimensions) || e.type < 1 || e.type > 3)
      return report_damage(kKmv, kb::ParseStatus::failure(0, "variable " + std::to_string(e.number) + " has no valid type", 900070));
    Variable& v = *m_vars.get(e.number);
    v.cls = e.kind;
    v.dims = uint8_t(e.dimensions.size());
    for (int d = 0; d < kMaxDimensions; ++d) v.sizes[d] = d < v.dims ? e.dimensions[size_t(d)] : 0;
    CountStatus status = CountStatus::Ok;
    switch (VarType(e.type)) {
      case VarType::Integer: status = m_vars.initialise_int(v, e.int_value); break;
      case VarType::Float: status = m_vars.initialise_float(v, e.float_value); break;
      default: {
        char* buf = m_internal->text_a;
        int32_t n = 0;
        buf[0] = 0;
        if (!e.text_expression.empty()) {
          m_eval->eval_text(3, e.text_expression.data(), int32_t(e.text_expression.size()), buf, n);
        }
        status = m_vars.initialise_text(v, std::string_view(buf, size_t(n)));
        break;
      }
    }
    if (status != CountStatus::Ok) return count_error(status);
    if (m_ctx.run.quit) return -1;
  }
  return 0;
}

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
    if (e.type == 1) status = m_vars.initialise_int(v, e.int_value);
    else if (e.type == 2) status = m_vars.initialise_float(v, e.float_value);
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
  if (number < 0 || size_t(number) >= m_scripts.size()) return nullptr;
  return m_scripts[size_t(number)].get();
}

int Vm::load_script(int number) {
  if (number < 0 || size_t(number) >= m_scripts.size()) {
    std::string name = kb::script_file_name(number < 0 ? 0 : number);
    fail_formatted(104060, {"kmbin\\" + name});
    return 0;
  }
  if (m_scripts[size_t(number)]) return 1;
  std::string name = "kmbin\\" + kb::script_file_name(number);
  auto script = std::make_unique<Script>();
  if (!m_read_file || !m_read_file(name, script->image)) return 0;
  kb::ScriptSections sec;
  if (auto st = kb::open_script(script->image, kb::script_key(), sec); !st) {
    report_damage(name, st);
    return 0;
  }
  Script& s = *script;
  s.count = sec.instruction_count;
  const size_t n = size_t(s.count);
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
    rec += kb::kArgRecordSize * ins.arg_count;
    s.arg_count[i] = ins.arg_count;
    s.extra[i] = ins.extra;
    s.lines[i] = int32_t(format::load_u32(sec.lines.data() + 4 * i));
    s.handlers[0][i] = m_pause_handler;
    s.handlers[1][i] = ins.code < kCommandSlots ? m_commands[ins.code] : undefined_command;
  }
  s.args[n] = rec;
  s.first_record[n] = record_index;
  s.shapes.resize(record_index + 1);
  for (uint32_t r = 0; r < record_index; ++r) {
    const uint8_t* p = sec.args.data() + kb::kArgRecordSize * r;
    const int32_t len = int32_t(format::load_u32(p + 4));
    const int32_t off = int32_t(format::load_u32(p + 8));
    if (len > 0 && off >= 0 && uint64_t(off) + uint64_t(len) <= s.expr_size) s.shapes[r] = shape_of(s.expr + off, len);
  }
  s.handlers[0][n] = m_pause_handler;
  s.handlers[1][n] = end_of_script;
  // Instructions with a fast form run through the fast runner; the handler from the table
  // stays at hand for what the fast form leaves to it.
  s.fast.assign(n + 1, FastOp{});
  s.ordinary = s.handlers[1];
  for (size_t i = 0; i < n; ++i) {
    s.fast[i] = fast_form(s, i, kb::read_instruction(sec, int32_t(i)).code, s.ordinary[i]);
    if (s.fast[i].kind != FastKind::Leave) s.handlers[1][i] = run_fast;
  }

  // Constant label names of jumps and calls are resolved once here.
  m_eval->set_constant_only(true);
  char* buf = m_internal->text_a;
  for (size_t i = 0; i < n; ++i) {
    kb::Instruction ins = kb::read_instruction(sec, int32_t(i));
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
      }
    }
  }
  m_eval->set_constant_only(false);
  m_scripts[size_t(number)] = std::move(script);
  if (initialise_variables(number) != 0) return 0;
  return m_ctx.run.quit ? 0 : 1;
}

int Vm::enter_script(Task& task, uint16_t number) {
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
  t.block_depth = int8_t(l.block_depth < kMaxNesting ? l.block_depth : 0);
  t.loop_depth = int8_t(l.loop_depth < kMaxNesting ? l.loop_depth : 0);
  // The script timers start with the script.
  start_timers();
  return 0;
}

// ----- variables -------------------------------------------------------------------------------

VarType Vm::variable_type(uint32_t number) const {
  VarType t = m_vars.type_of(number);
  if (t == VarType::None && number < kFirstUserVariable) return m_sysvars[number].type;
  return t;
}

int64_t Vm::read_int(uint32_t number, int64_t offset) {
  if (number < kFirstUserVariable) {
    const SystemVariable& sv = m_sysvars[number];
    return sv.read_int ? sv.read_int(m_ctx, number, offset) : 0;
  }
  return m_vars.read_int(number, offset);
}

double Vm::read_float(uint32_t number, int64_t offset) {
  if (number < kFirstUserVariable) {
    const SystemVariable& sv = m_sysvars[number];
    return sv.read_float ? sv.read_float(m_ctx, number, offset) : 0.0;
  }
  return m_vars.read_float(number, offset);
}

int32_t Vm::read_text(uint32_t number, int64_t offset, char* out) {
  out[0] = 0;
  if (number < kFirstUserVariable) {
    const SystemVariable& sv = m_sysvars[number];
    int32_t n = sv.read_text ? sv.read_text(m_ctx, number, offset, out) : 0;
    if (n < 0) n = 0;
    if (n > kTextBuffer - 1) n = kTextBuffer - 1;
    out[n] = 0;
    return n;
  }
  std::string_view s = m_vars.read_text(number, offset);
  size_t n = strnlen(s.data(), s.size());
  if (n > size_t(kTextBuffer - 1)) n = kTextBuffer - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return int32_t(n);
}

int Vm::write_int(uint32_t number, int64_t offset, int64_t value) {
  if (m_vars.write_int(number, offset, value) != Variables::WriteStatus::Ok) return fail(101140);
  return 0;
}
int Vm::write_double(uint32_t number, int64_t offset, double value) {
  if (m_vars.write_double(number, offset, value) != Variables::WriteStatus::Ok) return fail(101140);
  return 0;
}
int Vm::write_text(uint32_t number, int64_t offset, std::string_view text) {
  if (m_vars.write_text(number, offset, text) != Variables::WriteStatus::Ok) return fail(101140);
  return 0;
}

// ----- decoded arguments ----------------------------------------------------------------------------

std::string_view Vm::arg_text(int id) const {
  int p = position(id);
  if (!m_args.text[p]) return {};
  return std::string_view(m_args.text[p].get(), size_t(m_args.text_length[p]));
}

RawExpr Vm::arg_raw(int id) const {
  int p = position(id);
  return RawExpr{m_args.raw[p], m_args.raw[p] ? m_args.length[p] : 0, uint8_t(m_args.kind[p])};
}

bool Vm::raw_int(int id, int64_t& out) {
  RawExpr r = arg_raw(id);
  return m_eval->eval_integer(r.kind, r.expr, r.length, out);
}

bool Vm::raw_double(int id, double& out) {
  RawExpr r = arg_raw(id);
  return m_eval->eval_double(uint8_t(r.kind + kb::kDoubleKindOffset), r.expr, r.length, out);
}

int Vm::decode_arguments(int code) { return decode(code, false); }
int Vm::decode_call_arguments(int code) { return decode(code, true); }

namespace {
struct Range {
  int32_t min, max;
};
// Check kinds 3..23.
constexpr Range kRanges[] = {{0, 1},    {0, 2},    {0, 3},    {1, 3},      {0, 4},    {0, 8},    {1, 8},
                             {0, 15},   {0, 18},   {0, 256},  {1, 256},    {0, 512},  {0, 1024}, {1, 1024},
                             {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192}};
}  // namespace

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
  const kb::CommandDef* def = size_t(code) < m_kmc.commands.size() ? &m_kmc.commands[size_t(code)] : nullptr;
  for (int p = 1; p <= n; ++p, rec += kb::kArgRecordSize) {
    const uint8_t id = rec[0];
    a.id[p] = id;
    a.kind[p] = rec[2];
    a.op[p] = rec[3];
    const int32_t len = int32_t(format::load_u32(rec + 4));
    const int32_t off = int32_t(format::load_u32(rec + 8));
    a.length[p] = len;
    a.offset[p] = off;
    // An argument the command does not define, or an expression outside its section,
    // can only come from a damaged script.
    if (id >= kArgIds || !def || id >= def->args.size()) return fail(900030);
    if (len < 0 || off < 0 || uint64_t(off) + uint64_t(len) > s->expr_size) return fail(900030);
    a.map[id] = uint8_t(p);
    a.mapped[a.count++] = id;
    const kb::ArgDef& ad = def->args[id];
    const uint8_t* expr = s->expr + off;
    switch (ad.type) {
      case kb::ArgType::kInteger:
        a.raw[p] = nullptr;
        m_eval->eval_integer(rec[2], s->shapes[s->first_record[i] + size_t(p - 1)], expr, len, a.value[p]);
        a.ref[p] = m_eval->reference();
        break;
      case kb::ArgType::kText: {
        if (!a.text[p]) {
          a.text[p].reset(new (std::nothrow) char[kTextBuffer]);
          if (!a.text[p]) return fail(100010);
        }
        a.raw[p] = nullptr;
        m_eval->eval_text(call_variant ? 3 : rec[2], expr, len, a.text[p].get(), a.text_length[p]);
        a.ref[p] = m_eval->reference();
        break;
      }
      default:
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
    if (check == 1) {
      if (v < 0) return fail_formatted(101010, {cn, an, (long long)v, 0});
    } else if (check == 2) {
      if (v < 1) return fail_formatted(101010, {cn, an, (long long)v, 1});
    } else if (check <= 23) {
      const Range r = kRanges[check - 3];
      if (uint32_t(lo - uint32_t(r.min)) > uint32_t(r.max - r.min))
        return fail_formatted(101000, {cn, an, (long long)v, r.min, r.max});
    } else if (check == 24) {
      if (uint32_t(lo + 1u) > 0x1000000u) return fail_formatted(101020, {cn, an, (long long)v});
    } else if (check == 25) {
      if (lo > 0xFFFFFFu) return fail_formatted(101030, {cn, an, (long long)v});
    } else if (check == 26 || check == 27) {
      int32_t limit = (check == 26 ? m_internal->screen_width : m_internal->screen_height) - 1;
      if (lo > uint32_t(limit)) return fail_formatted(101000, {cn, an, (long long)v, 0, limit});
    } else if (check == 28) {
      if (v < 0) return fail_formatted(101220, {cn, an, (long long)v});
      if (v >= 4) return fail_formatted(101210, {cn, an, (long long)v, 3});
    }
  }
  return 0;
}

// ----- tasks ---------------------------------------------------------------------------------------

Task* Vm::attach_task(ObjectNode* node) {
  Task* t = new (std::nothrow) Task();
  if (!t) {
    fail(100010);
    return nullptr;
  }
  node->payload = t;
  return t;
}

void Vm::end_task(ObjectNode* node) {
  if (!node) return;
  if (node == m_current_node) {
    // The runner still reads the current task after the handler returns; it is freed
    // once its run is over.
    remove_node(node);
    m_ended_current = node;
    return;
  }
  m_task_tree.free_node(node);
}

int Vm::run_group(ObjectNode* group) {
  const int n = group->child_count;
  // Tasks are taken by their place from the top, so that tasks started or ended by the
  // ones that run shift the walk as they would shift a count. Counting from the first
  // child for every place made a frame quadratic in the number of tasks: while nothing
  // was linked or unlinked since the last place, the next one down is its lower sibling.
  ObjectNode* last = nullptr;
  uint32_t last_changes = 0;
  for (int k = n; k >= 1; --k) {
    ObjectNode* node =
        last && group->sibling_changes == last_changes ? last->prev_sibling : nth_child(group, k);
    last = node;
    last_changes = group->sibling_changes;
    if (!node) continue;
    if (m_rerun == 0 && m_resume_priority != 0) {
      if (node->priority > m_resume_priority) continue;
      m_resume_priority = 0;
    }
    Task* task = static_cast<Task*>(node->payload);
    if (!task || (task->run_a & task->run_b) == 0) continue;
    if (node->is_set()) {
      run_group(node);
      continue;
    }
    m_current_task = task;
    m_current_node = node;
    task->frame_stamp = m_ctx.run.frame_counter;
    if (task->message_clear) {
      task->message_clear = 0;
      if (m_message_clear) m_message_clear();
    }
    if (task->wait_frames != 0) --task->wait_frames;
    if (task->wait_deadline != 0 && int32_t(now_ms() - task->wait_deadline) >= 0) task->wait_deadline = 0;
    if (task->wait_frames != 0 || task->wait_deadline != 0 || !task->script) {
      m_current_task = nullptr;
      m_current_node = nullptr;
      continue;
    }
    m_last_result = 0;
    while (!m_ctx.run.quit) {
      const int32_t i = task->position;
      task->position = i + 1;
      m_current_index = i;
      const int m = m_run_while_inactive | (m_pause_state.load(std::memory_order_relaxed) == 0);
      m_last_result = uint8_t(task->handlers[m][i](m_ctx));
      if (m_sample_period != 0 && ++m_executed >= m_next_sample) {
        m_next_sample = m_executed + m_sample_period;
        m_sampler();
      }
      if (m_last_result != 0) break;
    }
    m_current_task = nullptr;
    m_current_node = nullptr;
    if (m_ended_current) {
      m_task_tree.free_node(m_ended_current);
      m_ended_current = nullptr;
    }
  }
  return 0;
}

int Vm::run_tasks() {
  m_script_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  bool rerun_walk = false;
  do {
    m_rerun = 0;
    ++m_ctx.run.frame_counter;
    run_group(m_task_tree.root());
    // A resume priority belongs to the rerun it was given for. When no task is at or below
    // it, that walk ends with it still set, and every later walk would skip every task.
    if (rerun_walk && m_rerun == 0) m_resume_priority = 0;
    rerun_walk = true;
  } while (m_rerun != 0 && !m_ctx.run.quit);
  return m_ctx.run.quit ? 1 : 0;
}

// ----- pause and timers ------------------------------------------------------------------------------

int pausing_handler(Context& ctx) {
  Vm& vm = *ctx.vm;
  while (vm.paused()) {
    vm.pause_poll();
    if (!ctx.run.running || ctx.run.quit) return 1;
    if (!vm.paused()) break;
    vm.sleep_ms(10);
  }
  Task* t = vm.current_task();
  const int m = vm.run_while_inactive() | (vm.paused() ? 0 : 1);
  return t->handlers[m][vm.current_index()](ctx);
}

void Vm::pause_poll() {
  if (m_run_while_inactive) {
    resume();
    return;
  }
  if (m_pause_poll) m_pause_poll();
}

void Vm::sleep_ms(uint32_t ms) {
  if (m_clock) m_clock->sleep_ms(ms);
  else if (m_ctx.host) m_ctx.host->clock().sleep_ms(ms);
}

void Vm::set_screen_size(int32_t width, int32_t height) {
  m_internal->screen_width = width;
  m_internal->screen_height = height;
}

void Vm::pause() {
  std::lock_guard lock(m_timer_lock);
  if (m_pause_state.load()) return;
  m_pause_state.store(1);
  m_timers.background = 1;
  m_timers.background_start = now_ms();
}

void Vm::resume() {
  std::lock_guard lock(m_timer_lock);
  if (!m_pause_state.load()) return;
  m_pause_state.store(0);
  if (m_timers.background) {
    uint32_t spent = now_ms() - m_timers.background_start;
    for (int k = 1; k <= 4; ++k)
      if (m_timers.running[k]) m_timers.start[k] += spent;
    m_timers.background = 0;
  }
}

void Vm::set_timer_pause(bool on) {
  std::lock_guard lock(m_timer_lock);
  if (on) {
    if (m_timers.manual) return;
    m_timers.manual = 1;
    m_timers.manual_start = now_ms();
    return;
  }
  if (!m_timers.manual) return;
  uint32_t spent = now_ms() - m_timers.manual_start;
  for (int k = 1; k <= 4; ++k)
    if (m_timers.running[k]) m_timers.start[k] += spent;
  m_timers.manual = 0;
}

void Vm::start_timers() {
  std::lock_guard lock(m_timer_lock);
  uint32_t now = now_ms();
  for (int k = 1; k <= 4; ++k) m_timers.start[k] = now;
  local_time_fields(m_internal->start_time);
}

void Vm::set_timer_switch(int k, int64_t value) {
  if (k < 1 || k > 4) return;
  std::lock_guard lock(m_timer_lock);
  uint32_t now = now_ms();
  if (m_timers.running[k] == 1 && value == 0) {
    m_timers.running[k] = 0;
    m_timers.stopped_at[k] = now;
  } else if (m_timers.running[k] == 0 && value == 1) {
    m_timers.start[k] += now - m_timers.stopped_at[k];
    m_timers.stopped_at[k] = 0;
    m_timers.running[k] = 1;
  }
}

uint32_t Vm::timer_reading(int k) {
  if (k < 1 || k > 4) return 0;
  std::lock_guard lock(m_timer_lock);
  uint32_t end = m_timers.running[k] ? now_ms() : m_timers.stopped_at[k];
  return end - m_timers.start[k];
}

}  // namespace koromi::vm
