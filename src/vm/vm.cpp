// The VM object: construction, the command and system-variable tables, the error path and
// element access to variables.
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

// Builds the VM around a shared Context, fills every command slot with the undefined-command
// handler until subsystems register their own, and creates the task tree's unnamed group and
// SYSTEM node, each carrying a Task that release_task deletes when the tree frees the node. Errors
// go through fail, fail_formatted and report_damage: to the error reporter with a stop, or,
// without one, setting the quit flag and returning -1. The reporter asks location for the script
// name and line, which only the script thread gets. Reads split at kFirstUserVariable: lower
// numbers go to the registered system-variable readers, higher ones to the Variables store, and
// element writes answer a type mismatch with error 101140.
void release_task(ObjectNode& node, void*) {
  delete static_cast<Task*>(node.payload);
  node.payload = nullptr;
}

// A clock for a VM built without a host (unit tests that do not care about time).
class StillClock : public platform::Clock {
 public:
  // Time never advances here: every reading is 0 and sleeps return at once.
  uint32_t now_ms() override { return 0; }
  void sleep_ms(uint32_t) override {}
};
StillClock g_still_clock;

}  // namespace

// Besides reporting 900050, this function's address is the marker has_command compares slots
// against.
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

// Fills year, month 1..12, day, weekday, hour, minute, second and millisecond of local time, or
// eight zeros if the conversion fails.
void local_time_fields(int64_t out[8]) {
  const auto now = std::chrono::system_clock::now();
  // Milliseconds since the epoch: for 1234567, t is 1234 seconds and out[7] gets 567.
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
    : m_ctx(ctx),
      m_eval(std::make_unique<Evaluator>(*this)),
      m_internal(std::make_unique<Internal>()),
      m_sysvars(kFirstUserVariable),
      m_task_tree(ctx.errors, release_task, nullptr) {
  m_pause_handler = pausing_handler;
  // Every slot starts undefined, so an unregistered code reports 900050 instead of calling a null
  // handler.
  for (auto& c : m_commands) c = undefined_command;
  // The loop also sets index 0, which option() never reads.
  for (auto& o : m_options) o = 1;
  // The configured size is taken only when both sides are positive; otherwise Internal keeps its
  // own.
  if (ctx.config && ctx.config->width > 0 && ctx.config->height > 0) {
    m_internal->screen_width = ctx.config->width;
    m_internal->screen_height = ctx.config->height;
  }
  // The task tree: a group with the empty name and SYSTEM, both at priority 100. SYSTEM is
  // the later sibling, so it runs first.
  ObjectNode* group = m_task_tree.create_node(m_task_tree.root(), "", NodeKind::Set, 100);
  // A failed node creation is skipped here; the tree's reporter is the only trace.
  if (group) attach_task(group);
  m_system_node = m_task_tree.create_node(m_task_tree.root(), "SYSTEM", NodeKind::Leaf, 100);
  if (m_system_node) {
    Task* t = attach_task(m_system_node);
    // The flag makes end_of_script quit the program instead of ending this task.
    if (t) t->is_system = 1;
  }
  register_own_commands();
  register_own_system_variables();
  if (ctx.errors) {
    // The callback captures this, so the destructor must clear it before the VM goes.
    ctx.errors->set_location_source([this](std::string& name, int& line) { return location(name, line); });
  }
  start_timers();
  ctx.vm = this;
}

Vm::~Vm() {
  if (m_ctx.errors) m_ctx.errors->set_location_source(nullptr);
  // Cleared only when it still names this VM, so a newer VM on the same context keeps its pointer.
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
  // An explicit clock wins, then the host's, then the still clock at 0.
  if (m_clock) return m_clock->now_ms();
  if (m_ctx.host) return m_ctx.host->clock().now_ms();
  return g_still_clock.now_ms();
}

void Vm::register_command(int code, Handler handler) {
  // Out-of-range codes are ignored; a null handler restores the undefined one.
  if (code < 0 || code >= kCommandSlots) return;
  m_commands[code] = handler ? handler : undefined_command;
}

bool Vm::has_command(int code) const {
  return code >= 0 && code < kCommandSlots && m_commands[code] != undefined_command;
}

void Vm::register_system_variable(uint32_t first, uint32_t last, const SystemVariable& ops) {
  // The bound stops at the first user variable: registering 990..1005 fills only 990..999, and a
  // last of UINT32_MAX cannot wrap.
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
    m_ctx.errors->warn(
        platform::sjis_to_utf8(name) + " is damaged at byte " + std::to_string(status.offset) + ": " + status.message,
        false);
  // A parser status with code 0 falls back to the generic damaged-data code.
  return fail(status.code != 0 ? status.code : kDamagedData);
}

int Vm::fail_formatted(int code, FormatArgs args) {
  if (m_ctx.errors) return m_ctx.errors->report_formatted(code, Stop::Yes, args);
  m_ctx.run.quit = true;
  return -1;
}

bool Vm::location(std::string& name, int& line) {
  // Reports made from other threads carry no script location.
  if (std::this_thread::get_id() != m_script_thread.load(std::memory_order_relaxed)) return false;
  if (!m_current_task || m_script_names.empty() || !m_current_task->script) return false;
  name = std::string(script_name(m_current_task->script_number));
  const Script* s = m_current_task->script;
  line = (m_current_index >= 0 && m_current_index < s->count) ? s->lines[size_t(m_current_index)] : 0;
  return true;
}

// ----- tables -------------------------------------------------------------------------------

std::string_view Vm::command_name(int code) const {
  // Unknown codes give an empty name.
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
  // The top 8 bits of the hash pick a bucket, whose entry is the index where the scan starts;
  // bucket 0 always starts at 0.
  uint32_t h = format::murmur2(name);
  uint32_t b = h >> 24;
  int32_t start = b == 0 ? 0 : m_labels.buckets[b];
  // A bad bucket entry falls back to a scan from the start; a start equal to the size finds
  // nothing.
  if (start < 0 || size_t(start) > labels.size()) start = 0;
  for (size_t i = size_t(start); i < labels.size(); ++i) {
    if (labels[i].hash == h && labels[i].name == name) return int(i);
  }
  return -1;
}

void Vm::set_command_file(kb::CommandFile kmc) { m_kmc = std::move(kmc); }

// ----- variables -------------------------------------------------------------------------------

VarType Vm::variable_type(uint32_t number) const {
  VarType t = m_vars.type_of(number);
  // A user record without a type defers to the system variable's declared type, for numbers below
  // 1000 only.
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
  // Cleared first so every path leaves a terminated text.
  out[0] = 0;
  if (number < kFirstUserVariable) {
    const SystemVariable& sv = m_sysvars[number];
    int32_t n = sv.read_text ? sv.read_text(m_ctx, number, offset, out) : 0;
    // A reader's length is clamped to 0..kTextBuffer-1 before the terminator is written.
    if (n < 0) n = 0;
    if (n > kTextBuffer - 1) n = kTextBuffer - 1;
    out[n] = 0;
    return n;
  }
  std::string_view s = m_vars.read_text(number, offset);
  // The copy stops at the first zero byte inside the text, then is clamped to the buffer.
  size_t n = strnlen(s.data(), s.size());
  if (n > size_t(kTextBuffer - 1)) n = kTextBuffer - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return int32_t(n);
}

int Vm::write_int(uint32_t number, int64_t offset, int64_t value) {
  // A mismatch returns fail's result, -1 when no reporter exists.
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

}  // namespace koromi::vm
