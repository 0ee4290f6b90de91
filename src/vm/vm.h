#pragma once
// The script VM: compiled-project loading, the task tree and its runner, the 121-slot
// command table, the argument decoder, variables, flow control and system variables.
//
// Subsystems above the VM (graphics, sound, window, ...) register their command handlers
// with register_command() and their system variables with register_system_variable()
// when the engine starts; a handler reads its decoded arguments through the accessors
// below after calling decode_arguments() with its command code.
//
// Threads: everything here runs on the thread that runs frame steps, except pause() and
// resume(), which the host-event handling calls (the main thread in frame-thread mode);
// the pause state they change is atomic and read by the pausing handler.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "core/object_tree.h"
#include "format/bytes.h"
#include "format/kmbin.h"
#include "vm/command_api.h"
#include "vm/evaluator.h"
#include "vm/fast_op.h"
#include "vm/variables.h"

namespace koromi::platform {
class Clock;
}

namespace koromi::vm {

// Handler, Cmd and the handlers' view of the VM (CommandArgs) are in vm/command_api.h.
inline constexpr int kCommandSlots = format::kmbin::kCommandSlots;
inline constexpr int kMaxNesting = 64;
inline constexpr int kMaxArgPositions = 256;  // argument count is a byte
inline constexpr int kArgIds = 100;
inline constexpr int kCallValues = 16;

// ----- scripts ------------------------------------------------------------------------

// One loaded kmtNNNNN.kbn: the unscrambled image and the per-instruction tables. Each
// handler array has one entry past the last instruction (the end-of-script handler), so
// running off the end of a script cannot leave the tables.
struct Script {
  int32_t count = 0;
  std::vector<uint8_t> image;
  std::vector<Handler> handlers[2];
  std::vector<uint16_t> extra;
  std::vector<uint8_t> arg_count;
  std::vector<uint8_t*> args;          // per instruction: its first argument record
  std::vector<uint32_t> first_record;  // per instruction: index of its first record
  std::vector<Shape> shapes;           // per argument record
  std::vector<FastOp> fast;            // per instruction, plus a Leave past the end
  std::vector<ProgramItem> programs;   // the expressions of fast forms that are not Shapes
  // The values of call and return fast forms: each a value as a FastOp holds it, with the
  // value's number (1..16) in `target`.
  std::vector<FastOp> call_values;
  std::vector<Handler> ordinary;  // per instruction: its handler without the fast form
  const uint8_t* expr = nullptr;
  uint32_t expr_size = 0;
  std::vector<int32_t> lines;
};

// ----- tasks --------------------------------------------------------------------------

struct BlockFrame {
  int8_t saved_loop = 0;
  int32_t start = 0;
  int32_t end = 0;
};

struct LoopFrame {
  int8_t saved_block = 0;
  int32_t first = 0;
  int32_t end = 0;
  int64_t counter = 0;
  int64_t limit = 0;
};

// Values passed to or returned from a call: integers, floats and texts 1..16 with the
// count and "given" flags of each group (index 0 unused).
struct CallValues {
  int64_t ints[kCallValues + 1] = {};
  double floats[kCallValues + 1] = {};
  std::string texts[kCallValues + 1];
  uint8_t counts[3] = {};  // integers, floats, texts
  uint8_t given[3][kCallValues + 1] = {};
};

struct CallFrame {
  int8_t saved_block = 0;
  int8_t saved_loop = 0;
  int32_t return_position = 0;
  uint16_t return_script = 0;
  int32_t line = 0;
  CallValues params;   // received by this frame
  CallValues returns;  // received from the last call made from this frame
};

struct Task {
  uint64_t frame_stamp = 0;
  uint8_t is_system = 0;
  uint8_t message_clear = 0;
  int32_t message_ids[2] = {};
  uint8_t run_a = 1;
  uint8_t run_b = 1;
  int32_t wait_frames = 0;
  uint32_t wait_deadline = 0;
  int32_t position = 0;
  Handler* handlers[2] = {nullptr, nullptr};  // of the current script
  Script* script = nullptr;
  uint16_t script_number = 0;
  int8_t block_depth = 0;
  int8_t call_depth = 0;
  int8_t loop_depth = 0;
  std::array<BlockFrame, kMaxNesting> blocks{};
  std::array<LoopFrame, kMaxNesting> loops{};
  std::unique_ptr<CallFrame> calls[kMaxNesting];
  int64_t param_ints[17] = {};
  double param_floats[17] = {};
  std::string param_texts[17];
};

// ----- decoded arguments ----------------------------------------------------------------

struct DecodedArgs {
  int count = 0;
  uint8_t map[kArgIds] = {};
  uint8_t mapped[kMaxArgPositions] = {};  // ids set by the last decode, to clear them
  int32_t id[kMaxArgPositions] = {};
  int32_t kind[kMaxArgPositions] = {};
  int32_t op[kMaxArgPositions] = {};
  int32_t length[kMaxArgPositions] = {};
  int32_t offset[kMaxArgPositions] = {};
  int64_t value[kMaxArgPositions] = {};
  std::unique_ptr<char[]> text[kMaxArgPositions];
  int32_t text_length[kMaxArgPositions] = {};
  const uint8_t* raw[kMaxArgPositions] = {};
  ReferenceRegister ref[kMaxArgPositions] = {};
};

// A raw argument: the expression the command evaluates itself.
struct RawExpr {
  const uint8_t* expr = nullptr;
  int32_t length = 0;
  uint8_t kind = 0;
};

// ----- system variables -----------------------------------------------------------------

// A value assigned to a system variable, evaluated according to the variable's type.
struct SysValue {
  int64_t i = 0;
  double f = 0.0;
  const char* text = "";
  int32_t text_length = 0;
};

// The readers and writer of a range of system variable numbers. A missing reader reads
// 0 (or the empty text); a missing writer makes the variable read-only (error 101150).
// Writers return 0, or -1 after reporting.
struct SystemVariable {
  int64_t (*read_int)(Context&, uint32_t number, int64_t offset) = nullptr;
  double (*read_float)(Context&, uint32_t number, int64_t offset) = nullptr;
  int32_t (*read_text)(Context&, uint32_t number, int64_t offset, char* out /*kTextBuffer*/) = nullptr;
  int (*write)(Context&, uint32_t number, int64_t offset, uint8_t op, const SysValue& value) = nullptr;
  VarType type = VarType::Integer;  // used when kmv.kbn declares no type for the number
};

// What the frame-rate command changes; the shell's frame pacer implements it.
class FramePacerControl {
 public:
  virtual ~FramePacerControl() = default;
  virtual void set_frame_rate(int32_t frames_per_second) = 0;
  virtual void set_frame_skip(int32_t enabled) = 0;
};

// Reads a whole game file ("kmbin\\kmc.kbn", ...). Returns false after the file layer
// has reported the failure itself.
using FileReader = std::function<bool(const std::string& name, std::vector<uint8_t>& out)>;

// ----- the VM -----------------------------------------------------------------------------

class Vm {
 public:
  explicit Vm(Context& ctx);
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  Context& context() { return m_ctx; }
  void set_file_reader(FileReader reader) { m_read_file = std::move(reader); }
  void set_clock(platform::Clock* clock) { m_clock = clock; }
  void set_frame_pacer(FramePacerControl* pacer) { m_pacer = pacer; }
  // Seeds the MT19937 of the random function (start-up uses the millisecond time).
  void seed_random(uint32_t seed);

  // Steps 1-6 of the start of the script: kme, kmc (and the command table), kmt,
  // kmt_list, kmv with the global variables, kml. Returns 0, or nonzero after reporting.
  int load_project();
  // Step 7: SYSTEM starts at the label SYSTEM_START. Returns 0, or nonzero after reporting.
  int start_script();
  // One frame's run of the task tree (repeated while a rerun was requested). Returns
  // nonzero when the quit flag is set.
  int run_tasks();

  // ----- command table
  void register_command(int code, Handler handler);
  void register_command(Cmd code, Handler handler) { register_command(int(code), handler); }
  Handler command(int code) const { return code >= 0 && code < kCommandSlots ? m_commands[code] : nullptr; }
  // Whether a subsystem registered the code (the rest stop a game with "undefined command").
  bool has_command(int code) const;

  // ----- decoded arguments (valid right after decode_arguments)
  int decode_arguments(int code);
  int decode_call_arguments(int code);
  int decode_arguments(Cmd code) { return decode_arguments(int(code)); }
  int decode_call_arguments(Cmd code) { return decode_call_arguments(int(code)); }
  const DecodedArgs& args() const { return m_args; }
  bool given(int id) const { return id >= 0 && id < kArgIds && m_args.map[id] != 0; }
  int position(int id) const { return given(id) ? m_args.map[id] : 0; }
  int64_t arg_int(int id) const { return m_args.value[position(id)]; }
  // The same accessors with a command's enum of argument ids.
  template <typename Id>
  requires std::is_enum_v<Id>
  bool given(Id id) const { return given(int(id)); }
  template <typename Id>
  requires std::is_enum_v<Id> int64_t arg_int(Id id)
  const { return arg_int(int(id)); }
  template <typename Id>
  requires std::is_enum_v<Id> std::string_view arg_text(Id id)
  const { return arg_text(int(id)); }
  template <typename Id>
  requires std::is_enum_v<Id>
  int arg_op(Id id) const { return arg_op(int(id)); }
  template <typename Id>
  requires std::is_enum_v<Id>
  const ReferenceRegister& arg_ref(Id id) const { return arg_ref(int(id)); }
  std::string_view arg_text(int id) const;
  int arg_op(int id) const { return m_args.op[position(id)]; }
  const ReferenceRegister& arg_ref(int id) const { return m_args.ref[position(id)]; }
  RawExpr arg_raw(int id) const;
  // Evaluates a raw argument as an integer / double (kind + 5) / text; false after reporting.
  bool raw_int(int id, int64_t& out);
  bool raw_double(int id, double& out);

  // ----- evaluation helpers for commands reading records themselves
  Evaluator& evaluator() { return *m_eval; }
  // The expression of record `index` of the current instruction, checked against the
  // expression section. False after reporting.
  bool record_expression(int index, const uint8_t*& expr, int32_t& length) {
    const Script* s = m_current_task->script;
    if (index >= s->arg_count[size_t(m_current_index)]) {
      expr = nullptr;
      length = 0;
      return true;
    }
    const uint8_t* r = record(index);
    const int32_t len = int32_t(format::load_u32(r + 4));
    const int32_t off = int32_t(format::load_u32(r + 8));
    if (len < 0 || off < 0 || uint64_t(off) + uint64_t(len) > s->expr_size) return fail(900030) == 0;
    expr = s->expr + off;
    length = len;
    return true;
  }
  // The shape of record `index` of the current instruction (see Shape).
  const Shape& record_shape(int index) const {
    const Script* s = m_current_task->script;
    return s->shapes[s->first_record[size_t(m_current_index)] + size_t(index)];
  }
  // The raw 12-byte record `index` of the current instruction.
  const uint8_t* record(int index) const {
    return m_current_task->script->args[size_t(m_current_index)] + format::kmbin::kArgRecordSize * size_t(index);
  }

  // ----- variables
  Variables& variables() { return m_vars; }
  VarType variable_type(uint32_t number) const;
  int64_t read_int(uint32_t number, int64_t offset);
  double read_float(uint32_t number, int64_t offset);
  // Writes the text of a variable element (system variables through their reader) into
  // `out` (kTextBuffer bytes); returns its length.
  int32_t read_text(uint32_t number, int64_t offset, char* out);
  // Element writes with error 101140 on a type mismatch; 0 or -1.
  int write_int(uint32_t number, int64_t offset, int64_t value);
  int write_double(uint32_t number, int64_t offset, double value);
  int write_text(uint32_t number, int64_t offset, std::string_view text);
  // kmv.kbn: key -1 initialises scopes 1 and 3, a script number that script's scope 2.
  int initialise_variables(int key);
  // The reset operation of the array command: scope-1 entries selected by class and type.
  int reset_globals(const bool integer_classes[4], const bool float_classes[4], const bool text_classes[4]);
  // Reports 101100 / 101110 for a failed count; returns 0 or -1.
  int count_error(CountStatus status);

  // ----- system variables
  void register_system_variable(uint32_t first, uint32_t last, const SystemVariable& ops);
  const SystemVariable& system_variable(uint32_t number) const { return m_sysvars[number]; }
  // Sets every timer's start tick and the recorded start time to now (start-up).
  void start_timers();
  // Timers: switch of timer k (1..4), background pause and the utility command's pause.
  void set_timer_switch(int k, int64_t value);
  uint32_t timer_reading(int k);
  void pause();
  void resume();
  void set_timer_pause(bool on);
  uint32_t now_ms();

  // ----- tasks and scheduling
  ObjectTree& tasks() { return m_task_tree; }
  ObjectNode* system_node() { return m_system_node; }
  Task* current_task() { return m_current_task; }
  ObjectNode* current_node() { return m_current_node; }
  int32_t current_index() const { return m_current_index; }
  // The fast runner moves the current instruction when it hands one to its ordinary handler.
  void set_current_index(int32_t index) { m_current_index = index; }
  uint8_t last_result() const { return m_last_result; }
  // Run-now: the tree is walked again in this frame. With a resume priority (0: none),
  // that walk skips the tasks above it until it reaches one at or below it.
  void request_rerun() { m_rerun = 1; }
  void request_rerun(int64_t resume_priority) {
    m_rerun = 1;
    m_resume_priority = resume_priority;
  }
  void set_run_while_inactive(bool on) { m_run_while_inactive = on ? 1 : 0; }
  // Instruction sampling (debug mode's corner-exit check, test budgets): with a sampler
  // set, every executed instruction is counted and the sampler runs after each `period`th
  // one.
  void set_instruction_sampler(uint64_t period, std::function<void()> sampler) {
    m_sample_period = sampler ? period : 0;
    m_next_sample = m_executed + m_sample_period;
    m_sampler = std::move(sampler);
  }
  bool sampling() const { return m_sample_period != 0; }
  uint64_t instructions_executed() const { return m_executed; }
  // For a handler that executes several instructions in one call (the fast runner): how
  // many it may execute before the runner must sample (unbounded without a sampler), and
  // the count of those beyond the one the runner counts for the call itself.
  uint64_t instructions_before_sample() const {
    return m_sample_period ? (m_next_sample > m_executed ? m_next_sample - m_executed : 1) : UINT64_MAX;
  }
  void count_extra_instructions(uint64_t n) { m_executed += n; }
  bool paused() const { return m_pause_state.load(std::memory_order_relaxed) != 0; }
  uint8_t run_while_inactive() const { return m_run_while_inactive; }
  // One round of the pausing handler's wait: re-evaluates the pause and drains the events.
  void pause_poll();
  void sleep_ms(uint32_t ms);
  void set_screen_size(int32_t width, int32_t height);
  // Called by the pausing handler while paused: re-evaluates the pause and drains the host's
  // events (the window subsystem supplies it).
  void set_pause_poll(std::function<void()> poll) { m_pause_poll = std::move(poll); }
  void set_message_clear(std::function<void()> clear) { m_message_clear = std::move(clear); }
  void set_emote_available(std::function<bool()> available) { m_emote_available = std::move(available); }
  // Creates a task record for a node (error 100010 when memory cannot be had).
  Task* attach_task(ObjectNode* node);
  // Ends a task: unlinks and frees its node.
  void end_task(ObjectNode* node);
  // Moves the task to a label / script position; loads the script. 0 or -1.
  int enter_script(Task& task, uint16_t script);
  int jump_to_label(Task& task, int label);

  // ----- compiled project tables
  const format::kmbin::CommandFile& commands() const { return m_kmc; }
  std::string_view command_name(int code) const;
  std::string_view argument_name(int code, int id) const;
  const std::vector<format::kmbin::LabelRecord>& labels() const { return m_labels.labels; }
  int find_label(std::string_view name) const;
  int script_count() const { return int(m_script_names.size()); }
  std::string_view script_name(int number) const;
  const std::vector<int32_t>& script_values() const { return m_script_values; }
  int32_t project_value() const { return m_project_value; }
  // Returns 1 when the script is loaded (or was), 0 after reporting.
  int load_script(int number);
  Script* script(int number);
  // Installs already-built project tables (tests and the memory files of development mode).
  void set_command_file(format::kmbin::CommandFile kmc);

  // ----- options and misc
  uint8_t option(int k) const { return k >= 1 && k <= kCommandSlots ? m_options[k] : 0; }
  void set_option(int k, uint8_t value) {
    if (k >= 1 && k <= kCommandSlots) m_options[k] = value;
  }
  bool emote_available() const { return m_emote_available && m_emote_available(); }
  FramePacerControl* frame_pacer() const { return m_pacer; }
  uint32_t random_u32();
  // Every defined user variable as plain text (format in docs/decisions.md); the engine
  // writes it for `--dump-variables FILE` when it ends. write_variable_dump returns false
  // when the file cannot be written.
  std::string dump_variables() const;
  bool write_variable_dump(const std::string& path) const;
  void set_command_line(std::vector<std::string> args);
  // Program, data, save, application-data and documents folders (system variables 103..107).
  void set_path(int which, std::string path);
  void set_variable_names(std::vector<std::pair<uint32_t, std::string>> names) { m_var_names = std::move(names); }
  // A variable as an error message names it: its declared name when the build kept the
  // names, else its number.
  std::string variable_label(uint32_t number) const;

  // Error helpers: report with stop flag and return -1.
  int fail(int code);
  int fail_formatted(int code, FormatArgs args);
  // A compiled file that was read but cannot be used: the parser's finding.
  int report_damage(std::string_view name, const format::kmbin::ParseStatus& status);

  // Internal state shared with the command files of this folder.
  struct Internal;
  Internal& internal() { return *m_internal; }

 private:
  friend struct Internal;
  friend class Evaluator;
  int run_group(ObjectNode* group);
  void register_own_commands();
  void register_own_system_variables();
  bool location(std::string& script_name, int& line);
  int decode(int code, bool call_variant);
  int fail_no_task(int code);

  Context& m_ctx;
  std::unique_ptr<Evaluator> m_eval;
  std::unique_ptr<Internal> m_internal;
  Handler m_commands[kCommandSlots];
  DecodedArgs m_args;
  Variables m_vars;
  std::vector<SystemVariable> m_sysvars;
  FileReader m_read_file;
  platform::Clock* m_clock = nullptr;
  FramePacerControl* m_pacer = nullptr;

  format::kmbin::CommandFile m_kmc;
  format::kmbin::LabelFile m_labels;
  std::vector<format::kmbin::VariableEntry> m_kmv;
  std::vector<std::string> m_script_names;
  std::vector<int32_t> m_script_values;
  std::vector<std::unique_ptr<Script>> m_scripts;
  int32_t m_project_value = 0;
  std::vector<std::pair<uint32_t, std::string>> m_var_names;

  ObjectTree m_task_tree;
  ObjectNode* m_system_node = nullptr;
  Task* m_current_task = nullptr;
  ObjectNode* m_current_node = nullptr;
  int32_t m_current_index = 0;
  uint8_t m_last_result = 0;
  uint64_t m_rerun = 0;
  int64_t m_resume_priority = 0;
  // Written by the window subsystem (possibly from the thread that pumps events while
  // frames run on the frame thread), read by the runner without a lock.
  std::atomic<uint8_t> m_pause_state{0};
  // Guards the timers, which pause and resume shift from the window's side.
  mutable std::mutex m_timer_lock;
  uint8_t m_run_while_inactive = 1;
  ObjectNode* m_ended_current = nullptr;  // unlinked during its own run, freed after it
  // The thread that runs the scripts; reports from other threads (the loaders) carry no
  // script location.
  std::atomic<std::thread::id> m_script_thread{std::this_thread::get_id()};
  Handler m_pause_handler;
  std::function<void()> m_pause_poll;
  std::function<void()> m_message_clear;
  std::function<bool()> m_emote_available;
  uint64_t m_sample_period = 0;
  uint64_t m_executed = 0;
  // The count at which the sampler runs next: a comparison per instruction, where a
  // remainder would cost a division (the sampler is always set: the watchdog uses it).
  uint64_t m_next_sample = 0;
  std::function<void()> m_sampler;

  uint8_t m_options[kCommandSlots + 1];

 public:
  // Script timers 1..4 (index 0 unused) and the two pauses; under m_timer_lock.
  struct Timers {
    uint32_t start[5] = {};
    uint8_t running[5] = {1, 1, 1, 1, 1};
    uint32_t stopped_at[5] = {};
    uint8_t background = 0;
    uint32_t background_start = 0;
    uint8_t manual = 0;
    uint32_t manual_start = 0;
  } m_timers;
};

// The handlers the VM registers for its own commands.
void register_flow_commands(Vm& vm);
void register_variable_commands(Vm& vm);
void register_task_commands(Vm& vm);
void register_misc_commands(Vm& vm);
void register_builtin_system_variables(Vm& vm);

// The task state text of a task (command 97 id 19) and its restoration (command 95 id 35).
std::string task_state_text(Vm& vm, const Task& task);
int restore_task_state(Vm& vm, Task& task, std::string_view text);

}  // namespace koromi::vm
