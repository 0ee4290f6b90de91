// The fuzz input is the body of a compiled script: its instruction, argument-record,
// expression and line sections in that order, split by four leading size bytes. The
// harness writes the header, scrambles the sections with the script key like the
// compiler, and runs the script as SYSTEM for a few frames with an instruction budget.
// Any outcome but a crash, a hang or a sanitizer report is fine.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "format/bytes.h"
#include "format/kmbin.h"
#include "format/kmbin_commands.h"
#include "instruction_budget.h"
#include "vm/vm.h"

namespace kb = koromi::format::kmbin;

namespace {

std::map<std::string, std::vector<uint8_t>> project_files() {
  std::map<std::string, std::vector<uint8_t>> f;
  f["kmbin\\kmc.kbn"] = kb::write_command_file(kb::standard_command_file());
  f["kmbin\\kmt.kbn"] = kb::write_script_table({555, 3000, 0});
  kb::ScriptListEntry e;
  e.number = 0;
  e.name = "fuzz.kms";
  f["kmbin\\kmt_list.kbn"] = kb::write_script_list({e});
  kb::VariableEntry v;
  v.number = 1000;
  v.type = 1;
  v.dimensions = {8};
  kb::VariableEntry t;
  t.number = 1001;
  t.type = 3;
  t.dimensions = {4};
  f["kmbin\\kmv.kbn"] = kb::write_variable_file({v, t});
  std::vector<kb::LabelRecord> labels(2);
  labels[0].name = "SYSTEM_START";
  labels[1].name = "L";
  labels[1].instruction = 1;
  f["kmbin\\kml.kbn"] = kb::write_label_file(kb::build_label_file(labels));
  f["kmbin\\kme.kbn"] = kb::write_message_file({});
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto base = project_files();
  if (size < 4) return 0;
  // Section sizes from the first four bytes (instructions in whole records).
  const size_t body = size - 4;
  size_t n_ins = (size_t(data[0]) * 4) % (body + 1);
  n_ins -= n_ins % 4;
  size_t n_args = size_t(data[1]) * 12 % (body - n_ins + 1);
  size_t rest = body - n_ins - n_args;
  size_t n_lines = (n_ins < rest) ? n_ins : rest - rest % 4;
  size_t n_expr = rest - n_lines;
  std::vector<uint8_t> file(32, 0);
  koromi::format::store_u32(file.data() + 8, uint32_t(n_ins / 4));
  koromi::format::store_u32(file.data() + 12, uint32_t(n_ins));
  koromi::format::store_u32(file.data() + 16, uint32_t(n_args));
  koromi::format::store_u32(file.data() + 20, uint32_t(n_expr));
  koromi::format::store_u32(file.data() + 24, uint32_t(n_lines));
  // Argument records, expressions and lines from the input; lines past the input are 0.
  file.insert(file.end(), data + 4, data + size);
  const auto key = kb::script_key();
  size_t at = 32;
  for (size_t part : {n_ins, n_args, n_expr, n_lines}) {
    kb::scramble(std::span<uint8_t>(file.data() + at, part), key);
    at += part;
  }

  koromi::Context ctx;
  koromi::ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  koromi::vm::Vm vm(ctx);
  koromi::vm::test::InstructionBudget::install(vm, 5000);
  auto files = base;
  files["kmbin\\kmt00000.kbn"] = std::move(file);
  vm.set_file_reader([&files](const std::string& name, std::vector<uint8_t>& out) {
    auto it = files.find(name);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  });
  if (vm.load_project() != 0 || vm.start_script() != 0) return 0;
  for (int frame = 0; frame < 4 && !ctx.run.quit; ++frame) vm.run_tasks();
  return 0;
}
