// Arbitrary bytes through every kmbin parser the engine uses: none may read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/kmbin.h"
#include "format/kmbin_names.h"

namespace kb = koromi::format::kmbin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One read-only view of the input is shared by every parser. Their results are discarded; only
  // how they touch memory matters here.
  const koromi::format::Bytes bytes(data, size);
  kb::CommandFile cmds;
  (void)kb::parse_command_file(bytes, cmds);
  kb::ScriptTable table;
  (void)kb::parse_script_table(bytes, table);
  std::vector<kb::ScriptListEntry> list;
  (void)kb::parse_script_list(bytes, list);
  std::vector<kb::VariableEntry> vars;
  (void)kb::parse_variable_file(bytes, vars);
  kb::LabelFile labels;
  // find_label runs only on a label file that parsed successfully.
  if (kb::parse_label_file(bytes, labels)) (void)kb::find_label(labels, "SYSTEM_START");
  std::vector<kb::MessageEntry> msgs;
  (void)kb::parse_message_file(bytes, msgs);
  std::vector<kb::VariableName> names;
  (void)kb::parse_variable_names(bytes, names);
  // open_script takes a vector, so it is given its own copy of the input.
  std::vector<uint8_t> image(data, data + size);
  kb::ScriptSections sections;
  if (kb::open_script(image, kb::script_key(), sections)) {
    // Reads every instruction index from 0 to the count that open_script reported.
    for (int32_t i = 0; i < sections.instruction_count; ++i) (void)kb::read_instruction(sections, i);
  }
  (void)kb::check_expression(bytes);
  return 0;
}
