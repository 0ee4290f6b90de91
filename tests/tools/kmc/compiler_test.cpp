// The compiler end to end: small programs compiled and decoded back with the dumper,
// the tables it writes, and the errors authors see.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "format/kmbin.h"
#include "format/kmbin_commands.h"
#include "format/kmbin_names.h"
#include "format/kpf.h"
#include "format/project_config.h"
#include "kmc/compiler.h"
#include "kmc/dump.h"
#include "kmc/messages.h"
#include "kmc/project.h"
#include "kmc/source.h"
#include "kmc/sysvars.h"

namespace kb = koromi::format::kmbin;
using namespace koromi::kmc;

namespace {

// Every single-file test compiles one source named test.kms, which is why error positions read
// "test.kms:line:column".
CompileResult build(const std::string& source, CompileOptions options = {}) {
  return compile({{"test.kms", source}}, options);
}

// Formats and joins all diagnostics. An empty string means there were none, so the result doubles
// as a readable failure message after ASSERT_TRUE(r.ok()).
std::string errors_of(const CompileResult& r) {
  std::string out;
  for (const Diagnostic& d : r.diagnostics.items()) out += format_diagnostic(d);
  return out;
}

// Script 0 lives in kmt00000.kbn and is decoded with script_key before dumping. "<no script>" is
// returned when the file is absent or does not parse, so a golden comparison fails with text
// instead of crashing.
std::string dump_script0(const CompileResult& r) {
  kb::ScriptData s;
  const auto it = r.files.find("kmt00000.kbn");
  if (it == r.files.end() || !kb::parse_script(it->second, kb::script_key(), s)) return "<no script>";
  return dump_script(s, kb::standard_command_file());
}

// A golden program and the dump it must produce. Each dump line gives the instruction index, L
// plus the source line, the command name, then records written as name/k<kind>=[postfix
// expression], with =>n naming a target instruction.
struct Golden {
  const char* name;
  const char* what;
  const char* source;
  const char* dump;
};

// Every program also ends with the implicit end of program that keeps a task from running
// off its script.
const Golden kGolden[] = {
    {"flow", "if / else-if / else, while, counted loop, break to an outer while, next, label depths",
     "label SYSTEM_START\n"
     "int a = 0\n"
     "if a == 1 {\n"
     "  a = 2\n"
     "} else if a == 2 {\n"
     "  a = 3\n"
     "} else {\n"
     "  a = 4\n"
     "}\n"
     "while a < 10 {\n"
     "  loop 3 {\n"
     "    if a == 5 {\n"
     "      break 2\n"
     "    }\n"
     "    next\n"
     "  }\n"
     "  label inner\n"
     "  a += 1\n"
     "}\n"
     "end\n",
     "0000 L3 if condition/k1=[$1000 1 =] else=>3 end=>8\n"
     "0001 L4 assign target/k1=[$1000] value/k1=[2]\n"
     "0002 L5 skip\n"
     "0003 L5 else condition/k1=[$1000 2 =] next=>6\n"
     "0004 L6 assign target/k1=[$1000] value/k1=[3]\n"
     "0005 L7 skip\n"
     "0006 L7 else\n"
     "0007 L8 assign target/k1=[$1000] value/k1=[4]\n"
     "0008 L3 end.block\n"
     "0009 L10 if condition/k1=[$1000 10 <] else=>0 end=>18\n"
     "0010 L11 loop count/k1=[3] end=>15\n"
     "0011 L12 if condition/k1=[$1000 5 =] else=>0 end=>13\n"
     "0012 L13 break.block levels/k1=[2]\n"
     "0013 L12 end.block\n"
     "0014 L15 next.loop\n"
     "0015 L11 end.loop\n"
     "0016 L18 assign target/k1+=[$1000] value/k1=[1]\n"
     "0017 L10 restart.block\n"
     "0018 L10 end.block\n"
     "0019 L20 end\n"
     "0020 L20 end\n"},
    {"calls", "call and return values grouped by type, parameter counts, computed labels",
     "label SYSTEM_START\n"
     "float f = 0.5\n"
     "call sub(1, f, \"t\", 2, 3.0)\n"
     "call \"sub\"\n"
     "jump (\"s\" + \"ub\")\n"
     "label sub\n"
     "return 7, \"x\", $farg[1] * 2.0\n",
     "0000 L3 call {i2 f2 t1} label/k3=[\"sub\"] i1/k1=[1] f1/k2=[$1000] t1/k3=[\"t\"] i2/k1=[2] f2/k2=[3f]\n"
     "0001 L4 call {i0 f0 t0} label/k3=[\"sub\"]\n"
     "0002 L5 jump label/k3=[\"s\" \"ub\" +]\n"
     "0003 L7 return {i1 f1 t1} i1/k1=[7] t1/k3=[\"x\"] f1/k2=[V$54[ 1 ] 2f *]\n"
     "0004 L7 end\n"},
    {"expr", "precedence, every operator, conversions, quoting, references, whole arrays, dereference",
     "label SYSTEM_START\n"
     "int a = 1\n"
     "int arr[4][2]\n"
     "float f = 0.0\n"
     "text s = \"\"\n"
     "a = 1 + 2 * 3 - -a\n"
     "a = (a | 2) ^ 4 & 7 % 3\n"
     "a = !a || a <= 3 && a >= 1\n"
     "a = ~a\n"
     "f = a / 2.0\n"
     "s = \"q\\\"uo'te`|~^#\\\\\" + text(a) + text(f)\n"
     "a = int(\"0x1F\") + 1\n"
     "a = int(f)\n"
     "arr = 5\n"
     "arr[a][1] -= 2\n"
     "a = @arr[1][0]\n"
     "a = @@a\n"
     "a = $int_at[@a]\n"
     "a = 40000 + 3000000000\n"
     "$int_at[@arr[0][0]] += 1\n",
     "0000 L6 assign target/k1=[$1000] value/k1=[1 2 3 * + $1000 neg -]\n"
     "0001 L7 assign target/k1=[$1000] value/k1=[$1000 2 O 4 7 3 % A ^]\n"
     "0002 L8 assign target/k1=[$1000] value/k1=[$1000 0 = $1000 3 S $1000 1 Z & |]\n"
     "0003 L9 assign target/k1=[$1000] value/k1=[$1000 -1 ^]\n"
     "0004 L10 assign target/k1=[$1002] value/k2=[$1000 2f /]\n"
     "0005 L11 assign target/k1=[$1003] value/k4=[\"q\\\"uo'te`|~^#\\\\\" $1000 totext + $1002 totext +]\n"
     "0006 L12 assign target/k1=[$1000] value/k1=[\"0x1F\" toint 1 +]\n"
     "0007 L13 assign target/k1=[$1000] value/k2=[$1002]\n"
     "0008 L14 assign target/k1=[v$1001] value/k1=[5]\n"
     "0009 L15 assign target/k1-=[V$1001[ $1000 1 ]] value/k1=[2]\n"
     "0010 L16 assign target/k1=[$1000] value/k1=[V@1001[ 1 0 ]]\n"
     "0011 L17 assign target/k1=[$1000] value/k1=[@@1000]\n"
     "0012 L18 assign target/k1=[$1000] value/k1=[V$50[ @1000 ]]\n"
     "0013 L19 assign target/k1=[$1000] value/k1=[40000 3000000000L +]\n"
     "0014 L20 assign target/k1+=[V$50[ V@1001[ 0 0 ] ]] value/k1=[1]\n"
     "0015 L20 end\n"},
    {"cmds", "named, positional, flag, compound and always-given arguments; the absolute-value kinds",
     "label SYSTEM_START\n"
     "int n\n"
     "float x\n"
     "layer.set \"bg\", x += 10, visible, mask_softness = 3\n"
     "math into = x, value = -5, abs\n"
     "math into = x, value = 2.5, sin\n"
     "sound.query \"bgm\", playing, into = n\n"
     "clipboard.set text = \"hi\"\n"
     "wait 2\n"
     "task name = \"t\", label = \"SYSTEM_START\", priority -= 1\n",
     "0000 L4 layer.set name/k3=[\"bg\"] visible/k1=[1] x/k1+=[10] mask_softness/k1=[3]\n"
     "0001 L5 math into/k1=[$1001] value/k0=[-5] abs/k1=[1]\n"
     "0002 L6 math into/k1=[$1001] value/k2=[2.5f] sin/k1=[1]\n"
     "0003 L7 sound.query path/k3=[\"bgm\"] playing/k1=[1] into/k1=[$1000]\n"
     "0004 L8 clipboard.set now/k1=[1] text/k3=[\"hi\"]\n"
     "0005 L9 wait frames/k1=[2]\n"
     "0006 L10 task name/k3=[\"t\"] priority/k1-=[1] label/k3=[\"SYSTEM_START\"]\n"
     "0007 L10 end\n"},
    {"msg", "message lines, inserted values, pages at blank lines and at page",
     "label SYSTEM_START\n"
     "int n = 3\n"
     "> Hello {n} times\n"
     "> {text(n) + \"!\"} second\n"
     "if n {\n"
     "  > inside\n"
     "}\n"
     "\n"
     "> after {{braces}}\n"
     "page\n",
     "0000 L3 message text/k3=\"Hello \"\n"
     "0001 L3 message.value value/k1=[$1000]\n"
     "0002 L3 message text/k3=\" times\"\n"
     "0003 L4 message text/k3=\"\\n\"\n"
     "0004 L4 message.value value/k3=[$1000 totext \"!\" +]\n"
     "0005 L4 message text/k3=\" second\"\n"
     "0006 L5 if condition/k1=[$1000] else=>0 end=>8\n"
     "0007 L6 message text/k3=\"\\ninside\"\n"
     "0008 L5 end.block\n"
     "0009 L8 page number/k1=[1] line/k1=[3]\n"
     "0010 L9 message text/k3=\"after {braces}\"\n"
     "0011 L10 page number/k1=[2] line/k1=[9]\n"
     "0012 L10 end\n"},
    {"return-in-block", "a return inside blocks and loops jumps to its own return after the end; at depth 0 it stays",
     "label SYSTEM_START\n"
     "int a = 1\n"
     "call f(2)\n"
     "end\n"
     "label f\n"
     "if a {\n"
     "  > bye\n"
     "  return $iarg[1], \"x\"\n"
     "}\n"
     "while a {\n"
     "  loop 2 {\n"
     "    return\n"
     "  }\n"
     "}\n"
     "return 1.5\n",
     "0000 L3 call {i1 f0 t0} label/k3=[\"f\"] i1/k1=[2]\n"
     "0001 L4 end\n"
     "0002 L6 if condition/k1=[$1000] else=>0 end=>6\n"
     "0003 L7 message text/k3=\"bye\"\n"
     "0004 L8 page number/k1=[1] line/k1=[7]\n"
     "0005 L8 jump label/k3=[\"#return.0.1\"]\n"
     "0006 L6 end.block\n"
     "0007 L10 if condition/k1=[$1000] else=>0 end=>12\n"
     "0008 L11 loop count/k1=[2] end=>10\n"
     "0009 L12 jump label/k3=[\"#return.0.2\"]\n"
     "0010 L11 end.loop\n"
     "0011 L10 restart.block\n"
     "0012 L10 end.block\n"
     "0013 L15 return {i0 f1 t0} f1/k2=[1.5f]\n"
     "0014 L15 end\n"
     "0015 L8 return {i1 f0 t1} i1/k1=[V$53[ 1 ]] t1/k3=[\"x\"]\n"
     "0016 L12 return {i0 f0 t0}\n"},
};

// In "flow", the if at 0000 has else=>3 and end=>8. A while compiles to an if whose block ends in
// restart.block (0017) before end.block (0018). `break 2` becomes break.block with levels 2, and
// `label inner` makes no instruction. The written end at 0019 is followed by the implicit one at
// 0020. In "expr", `int a` is $1000 and `1 + 2 * 3 - -a` becomes `1 2 3 * + $1000 neg -`.
TEST(CompilerGolden, ProgramsDecodeToTheExpectedInstructions) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(std::string(g.name) + ": " + g.what);
    const CompileResult r = build(g.source);
    ASSERT_TRUE(r.ok()) << errors_of(r);
    EXPECT_EQ(dump_script0(r), g.dump);
  }
}

// The order of the list gives the script numbers: a.kms is script 0 and b.kms is script 1. In
// b.kms, `while` becomes instruction 0 and `loop` instruction 1, so `deep` points at instruction 2
// with one block and one loop open.
TEST(CompilerGolden, LabelsVariablesAndScriptsAcrossFiles) {
  const CompileResult r = compile({{"a.kms",
                                    "global(2) int shared_count[3] = 7\n"
                                    "persistent text title = \"t\"\n"
                                    "label SYSTEM_START\n"
                                    "call b_entry\n"
                                    "shared_count[2] = 1\n"},
                                   {"b.kms",
                                    "local float speed = 2\n"
                                    "label b_entry\n"
                                    "while 1 {\n"
                                    "  loop {\n"
                                    "    label deep\n"
                                    "    break\n"
                                    "  }\n"
                                    "  break\n"
                                    "}\n"
                                    "> one page\n"
                                    "return\n"}},
                                  {});
  ASSERT_TRUE(r.ok()) << errors_of(r);
  kb::LabelFile labels;
  ASSERT_TRUE(kb::parse_label_file(r.files.at("kml.kbn"), labels));
  const int deep = kb::find_label(labels, "deep");
  ASSERT_GE(deep, 0);
  EXPECT_EQ(labels.labels[size_t(deep)].script, 1);
  EXPECT_EQ(labels.labels[size_t(deep)].instruction, 2);
  EXPECT_EQ(labels.labels[size_t(deep)].block_depth, 1);
  EXPECT_EQ(labels.labels[size_t(deep)].loop_depth, 1);
  EXPECT_EQ(labels.labels[size_t(kb::find_label(labels, "SYSTEM_START"))].script, 0);

  // Variable numbers start at 1000. The globals of every script come first (shared_count 1000,
  // title 1001), then the script-local ones (speed 1002).
  std::vector<kb::VariableEntry> vars;
  ASSERT_TRUE(kb::parse_variable_file(r.files.at("kmv.kbn"), vars));
  const kb::VariableEntry* count = nullptr;
  const kb::VariableEntry* title = nullptr;
  const kb::VariableEntry* speed = nullptr;
  for (const auto& v : vars) {
    if (v.number == 1000) count = &v;
    if (v.number == 1001) title = &v;
    if (v.number == 1002) speed = &v;
  }
  ASSERT_TRUE(count && title && speed);
  // global(2) gives scope 1 with the number in parentheses as kind 2, just as global(3) shows
  // class 3 in the dump test. persistent gives scope 3. local gives scope 2 with an owner script,
  // and type 2 is float.
  EXPECT_EQ(count->scope, 1);
  EXPECT_EQ(count->kind, 2);
  EXPECT_EQ(count->dimensions, (std::vector<int32_t>{3}));
  EXPECT_EQ(count->int_value, 7);
  EXPECT_EQ(title->scope, 3);
  // A text initial value is stored as an expression, which dump_expression prints back as the
  // quoted literal.
  EXPECT_EQ(dump_expression(title->text_expression), "\"t\"");
  EXPECT_EQ(speed->scope, 2);
  EXPECT_EQ(speed->owner_script, 1);
  EXPECT_EQ(speed->type, 2);
  EXPECT_EQ(speed->float_value, 2.0);

  std::vector<kb::ScriptListEntry> list;
  ASSERT_TRUE(kb::parse_script_list(r.files.at("kmt_list.kbn"), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "b.kms");
  EXPECT_EQ(list[1].value, 1);  // one message page
  kb::ScriptTable table;
  ASSERT_TRUE(kb::parse_script_table(r.files.at("kmt.kbn"), table));
  // The dump test shows version 555 as well. highest_variable is the largest number handed out,
  // here speed's 1002.
  EXPECT_EQ(table.version, 555);
  EXPECT_EQ(table.highest_variable, 1002);
}

// A return inside a block or loop compiles to a jump to a hidden label "#return.<script>.<n>",
// with n counting from 1 in each script. The label sits on a real return placed after the script's
// end. The "return-in-block" golden shows the jumps at 0005 and 0009 and the returns at 0015 and
// 0016.
TEST(CompilerReturns, HiddenLabelsAreUniqueAtDepthZeroAndLeadToTheirReturn) {
  const std::vector<SourceFile> sources = {{"a.kms",
                                            "label SYSTEM_START\n"
                                            "call b_entry\n"
                                            "end\n"
                                            "label a_sub\n"
                                            "if 1 {\n"
                                            "  return 1\n"
                                            "} else {\n"
                                            "  return 2\n"
                                            "}\n"},
                                           {"b.kms",
                                            "label b_entry\n"
                                            "loop 3 {\n"
                                            "  while 1 {\n"
                                            "    if 1 {\n"
                                            "      label deep\n"
                                            "      return \"t\"\n"
                                            "    }\n"
                                            "  }\n"
                                            "}\n"
                                            // Only a counted loop keeps $loop_count from being returned.
                                            "while 1 {\n"
                                            "  return $loop_count\n"
                                            "}\n"}};
  const CompileResult r = compile(sources, {});
  ASSERT_TRUE(r.ok()) << errors_of(r);
  kb::LabelFile labels;
  ASSERT_TRUE(kb::parse_label_file(r.files.at("kml.kbn"), labels));
  std::set<std::string> hidden;
  for (const kb::LabelRecord& l : labels.labels) {
    // Hidden labels are the ones starting with '#', a name that source cannot declare, as the end
    // of this test checks.
    if (l.name[0] != '#') continue;
    SCOPED_TRACE(l.name);
    EXPECT_TRUE(hidden.insert(l.name).second);
    EXPECT_EQ(l.block_depth, 0);
    EXPECT_EQ(l.loop_depth, 0);
    // find_label returns an index into labels, so it must resolve to this very record and not to
    // another with the same name.
    EXPECT_EQ(kb::find_label(labels, l.name), &l - labels.labels.data());
    // The label sits on a return after the script's end instruction.
    kb::ScriptData s;
    ASSERT_TRUE(kb::parse_script(r.files.at(kb::script_file_name(l.script)), kb::script_key(), s));
    ASSERT_LT(size_t(l.instruction), s.instructions.size());
    EXPECT_EQ(s.instructions[size_t(l.instruction)].code, kb::code(kb::Cmd::kReturn));
    bool end_before = false;
    // Any end instruction before the label is enough, since the returns are appended after the
    // script body.
    for (int32_t i = 0; i < l.instruction; ++i) end_before |= s.instructions[size_t(i)].code == kb::code(kb::Cmd::kEnd);
    EXPECT_TRUE(end_before);
  }
  // Two returns inside blocks in each script give two labels per script.
  EXPECT_EQ(hidden, (std::set<std::string>{"#return.0.1", "#return.0.2", "#return.1.1", "#return.1.2"}));
  // Labels inside blocks still record their own depths.
  EXPECT_EQ(labels.labels[size_t(kb::find_label(labels, "deep"))].block_depth, 2);
  EXPECT_EQ(labels.labels[size_t(kb::find_label(labels, "deep"))].loop_depth, 1);

  // Every jump of the scripts names one of them (the scripts have no jump of their own).
  size_t jumps = 0;
  for (int n : {0, 1}) {
    kb::ScriptData s;
    ASSERT_TRUE(kb::parse_script(r.files.at(kb::script_file_name(n)), kb::script_key(), s));
    size_t rec = 0;
    // Argument records of all instructions are stored one after another, so an instruction's
    // records start at the sum of the earlier arg_count values. A jump's first record holds its
    // label expression.
    for (const kb::Instruction& ins : s.instructions) {
      if (ins.code == kb::code(kb::Cmd::kJump)) {
        ++jumps;
        const kb::ArgRecord& a = s.args[rec];
        const std::vector<uint8_t> e(s.expressions.begin() + a.offset, s.expressions.begin() + a.offset + a.length);
        const std::string text = dump_expression(e);
        // dump_expression prints the label as quoted text; the quotes are stripped before looking
        // the name up.
        EXPECT_TRUE(text.size() > 2 && hidden.count(text.substr(1, text.size() - 2))) << text;
      }
      rec += ins.arg_count;
    }
  }
  // One jump per hidden label: four returns inside blocks, four jumps.
  EXPECT_EQ(jumps, hidden.size());

  // Authors cannot name them: not as a label, not as a literal jump target.
  EXPECT_FALSE(build("label SYSTEM_START\nlabel #return.0.1\n").ok());
  // A literal jump target is resolved while compiling and gets the ordinary unknown-label error,
  // even though this source does create #return.0.1.
  const std::string e = errors_of(build("label SYSTEM_START\nif 1 {\n  return\n}\njump \"#return.0.1\"\n"));
  EXPECT_NE(e.find("unknown label '#return.0.1'"), std::string::npos) << e;
}

TEST(CompilerCommands, EveryArgumentOfEveryCommandCanBeWrittenByName) {
  // One statement per argument; the instruction must carry exactly that id (plus the
  // arguments the compiler supplies), with the evaluator kind of the argument's type.
  std::string src = "label SYSTEM_START\nlabel x\nint v\ntext tv\n";
  // The code, the id and the evaluator kind that the instruction's record must carry.
  struct Want {
    uint8_t code;
    uint8_t id;
    uint8_t kind;
  };
  std::vector<Want> wants;
  for (const kb::CommandSpec& c : kb::standard_commands()) {
    // Statement-only commands are skipped, and so are kUseAlways arguments, which the compiler
    // fills in itself.
    if (c.statement_only) continue;
    for (const kb::ArgSpec& a : c.args) {
      if (a.use & kb::kUseAlways) continue;
      std::string value;
      uint8_t kind = 1;
      // Reference arguments need a variable: tv for text and v for everything else. Kind 3 marks
      // text and kind 1 the rest.
      if (a.use & kb::kUseRef) {
        value = a.type == kb::ArgType::kText ? "tv" : "v";
        kind = a.type == kb::ArgType::kText ? 3 : 1;
      } else if (a.type == kb::ArgType::kText) {
        value = "\"x\"";
        kind = 3;
      } else {
        // A number argument gets the smallest value its check allows, for example 0 for alpha
        // (kind 12, 0..256). kPositive uses 1.
        const kb::CheckRange r = kb::check_range(a.check);
        value = std::to_string(a.check == kb::kPositive ? 1 : r.min);
      }
      // Each statement names one argument. Labels and the value-less `int v` and `text tv` produce
      // no instruction, as `int n` shows in the "cmds" golden, so instruction i belongs to
      // wants[i].
      src += std::string(c.name) + " " + std::string(a.name) + " = " + value + "\n";
      wants.push_back({c.code, a.id, kind});
    }
  }
  const CompileResult r = build(src);
  ASSERT_TRUE(r.ok()) << errors_of(r);
  kb::ScriptData s;
  ASSERT_TRUE(kb::parse_script(r.files.at("kmt00000.kbn"), kb::script_key(), s));
  ASSERT_GE(s.instructions.size(), wants.size());
  size_t rec = 0;
  for (size_t i = 0; i < wants.size(); ++i) {
    const kb::Instruction& ins = s.instructions[i];
    SCOPED_TRACE(std::string(kb::command_spec(wants[i].code).name) + " id " + std::to_string(wants[i].id));
    EXPECT_EQ(ins.code, wants[i].code);
    bool found = false;
    for (int k = 0; k < ins.arg_count; ++k) {
      const kb::ArgRecord& a = s.args[rec + size_t(k)];
      // The wanted id must be present. Every other record must be one the table marks kUseAlways,
      // like `now` in the clipboard.set golden line.
      if (a.id == wants[i].id) {
        found = true;
        EXPECT_EQ(a.kind, wants[i].kind);
      } else {
        // Any other record is one the compiler must supply.
        const kb::ArgSpec* spec = kb::find_arg(kb::command_spec(ins.code), a.id);
        ASSERT_NE(spec, nullptr);
        EXPECT_TRUE(spec->use & kb::kUseAlways);
      }
    }
    EXPECT_TRUE(found);
    // Skips this instruction's records so that rec points at the next instruction's first record.
    rec += ins.arg_count;
  }
}

// The bare flag `count` shares its name with the int variable. Its record comes first in the dump,
// which lists records in id order here, as in the layer.set golden line where visible (id 2)
// precedes x (id 4) though the source gives x first.
TEST(CompilerCommands, SelectorFlagsMayShareAVariablesName) {
  // Only the first argument can be positional; later bare names are always flags.
  const CompileResult r = build("label SYSTEM_START\nint count\nscript.info into = count, count\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(dump_script0(r), "0000 L3 script.info count/k1=[1] into/k1=[$1000]\n0001 L3 end\n");
}

// Even an empty program declares the system variables. needs gives each number's type and the
// smallest first dimension, where size 0 means a plain variable with no dimensions. $iarg and
// $farg compile to V$53 and V$54 in the goldens, and a call carries at most 16 values, so index 16
// needs 17 entries.
TEST(CompilerOutput, SystemVariablesAreDeclaredLargeEnoughForEveryOffset) {
  const CompileResult r = build("label SYSTEM_START\n");
  ASSERT_TRUE(r.ok());
  std::vector<kb::VariableEntry> vars;
  ASSERT_TRUE(kb::parse_variable_file(r.files.at("kmv.kbn"), vars));
  std::map<int, const kb::VariableEntry*> by_number;
  for (const auto& v : vars) {
    // A number declared twice would leave by_number with only its first entry, so duplicates are
    // caught here instead.
    EXPECT_TRUE(by_number.emplace(v.number, &v).second) << "declared twice: " << v.number;
  }
  // number -> (type, smallest size the engine's offsets need)
  const struct {
    int number, type, size;
  } needs[] = {{0, 1, 16},     {1, 1, 5},    {10, 2, 0},   {12, 3, 9},   {53, 1, 17},   {54, 2, 17},     {55, 3, 17},
               {60, 1, 17},    {61, 2, 17},  {62, 3, 17},  {66, 1, 17},  {67, 1, 17},   {69, 3, 17},     {50, 1, 0},
               {51, 2, 0},     {52, 3, 0},   {70, 1, 0},   {108, 1, 0},  {122, 3, 0},   {127, 3, 65536}, {131, 3, 0},
               {144, 1, 1024}, {147, 1, 0},  {275, 1, 0},  {276, 1, 16}, {280, 1, 512}, {408, 1, 0},     {414, 1, 512},
               {542, 1, 0},    {546, 1, 16}, {547, 1, 512}};
  for (const auto& n : needs) {
    SCOPED_TRACE(n.number);
    ASSERT_TRUE(by_number.count(n.number));
    const kb::VariableEntry& v = *by_number[n.number];
    EXPECT_EQ(v.type, n.type);
    if (n.size == 0) {
      EXPECT_TRUE(v.dimensions.empty());
    } else {
      ASSERT_EQ(v.dimensions.size(), 1u);
      // The dimension must be at least the size the engine needs; a larger one passes.
      EXPECT_GE(v.dimensions[0], n.size);
    }
  }
}

TEST(CompilerOutput, ErrorTextsMatchTheArgumentsTheEngineFormats) {
  // Each text's conversions in order: s (text), d / L (integers of 32 / 64 bits).
  auto conversions = [](std::string_view f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i] != '%') continue;
      ++i;
      if (i < f.size() && f[i] == '%') continue;
      bool wide = false;
      while (i < f.size() && std::strchr("-+ #0123456789.lhI", f[i])) {
        if (f[i] == 'l' || f[i] == 'I') wide = true;
        ++i;
      }
      if (i >= f.size()) return std::string("?");
      const char c = f[i];
      out += c == 's' ? 's' : std::strchr("dixXu", c) ? (wide ? 'L' : 'd') : '?';
    }
    return out;
  };
  std::set<int> codes;
  // Codes with texts built into the engine must not be shadowed by the project.
  const std::set<int> built_in = {100000, 100010, 104010, 104030, 104060, 104100, 104110, 104111,
                                  104120, 104130, 104140, 104150, 106010, 900040, 901040};
  for (const ErrorText& t : error_texts()) {
    SCOPED_TRACE(t.code);
    // Codes must be unique, and none may reuse a code the engine already has text for.
    EXPECT_TRUE(codes.insert(t.code).second);
    EXPECT_FALSE(built_in.count(t.code));
    // Both language texts must take the same arguments, in the same order, as the signature. The
    // Japanese text must also convert to Shift-JIS.
    EXPECT_EQ(conversions(t.japanese), t.signature);
    EXPECT_EQ(conversions(t.english), t.signature);
    std::string sjis;
    EXPECT_TRUE(utf8_to_sjis(t.japanese, sjis));
  }
  // The arguments the engine passes with the codes it formats.
  const std::map<int, std::string> stated = {
      {101000, "ssLdd"}, {101010, "ssLd"}, {101020, "ssL"},  {101030, "ssL"}, {101100, "d"},     {101210, "ssLd"},
      {101220, "ssL"},   {101293, "ss"},   {101300, "sss"},  {101400, "ss"},  {101420, "s"},     {101450, "ss"},
      {101600, "ssd"},   {102130, "ss"},   {108180, "s"},    {107010, "sLd"}, {160010, ""},      {900050, ""},
      {102100, "sss"},   {102110, "ss"},   {102140, "ssds"}, {102170, "ssd"}, {100310, "sddsdd"}};
  for (const auto& [code, sig] : stated) {
    bool found = false;
    for (const ErrorText& t : error_texts())
      if (t.code == code) {
        found = true;
        EXPECT_EQ(t.signature, sig) << code;
      }
    EXPECT_TRUE(found) << code;
  }
  // The table may not hold more entries than the message file allows.
  EXPECT_LE(error_texts().size(), size_t(kb::kMaxMessageEntries));

  CompileOptions en;
  en.messages = MessageLanguage::kEnglish;
  // With English selected, the first entry of kme.kbn is the English text of the first table
  // entry.
  const CompileResult r = build("label SYSTEM_START\n", en);
  std::vector<kb::MessageEntry> msgs;
  ASSERT_TRUE(kb::parse_message_file(r.files.at("kme.kbn"), msgs));
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].text, std::string(error_texts()[0].english));
}

TEST(CompilerOutput, ProjectConfigurationAndShiftJisText) {
  CompileOptions o;
  o.config.width = 1024;
  o.config.height = 768;
  // The caption is given in UTF-8 and must come back from kmcfg.kbn as Shift-JIS bytes.
  o.config.caption = "ゲーム";
  const CompileResult r = build("label SYSTEM_START\n> 表示\n", o);
  ASSERT_TRUE(r.ok()) << errors_of(r);
  koromi::format::ProjectConfig cfg;
  ASSERT_EQ(koromi::format::parse_project_config(r.files.at("kmcfg.kbn"), cfg),
            koromi::format::ProjectConfigError::None);
  EXPECT_EQ(cfg.width, 1024);
  EXPECT_EQ(cfg.caption, "\x83\x51\x81\x5B\x83\x80");
  kb::ScriptData s;
  ASSERT_TRUE(kb::parse_script(r.files.at("kmt00000.kbn"), kb::script_key(), s));
  // 表 is 0x95 0x5C: its trail byte equals a backslash and must reach the message as is.
  const std::string text(s.expressions.begin(), s.expressions.begin() + s.args[0].length);
  EXPECT_EQ(text, "\x95\x5C\x8E\xA6");

  // The same script given in Shift-JIS with the option.
  CompileOptions sj;
  sj.encoding = SourceEncoding::kShiftJis;
  const CompileResult r2 = build("label SYSTEM_START\n> \x95\x5C\x8E\xA6\n", sj);
  ASSERT_TRUE(r2.ok()) << errors_of(r2);
  // The Shift-JIS source holds the same bytes as the converted message, so both compiled scripts
  // must be identical.
  EXPECT_EQ(r2.files.at("kmt00000.kbn"), r.files.at("kmt00000.kbn"));
}

TEST(CompilerOutput, VariableNamesFileNamesEveryDeclaredVariable) {
  // Globals, script-local variables of the same name in two scripts, run-time definitions
  // and a name too long for the file (left out: the dump shows it without a name).
  const std::string long_name(256, 'n');
  const CompileResult r = compile({{"a.kms",
                                    "global int score\n"
                                    "int count\n"
                                    "label SYSTEM_START\n"
                                    "dim float grid[count] = 0\n"},
                                   {"b.kms", "persistent text who = \"\"\nint count\nint " + long_name + "\n"}},
                                  {});
  ASSERT_TRUE(r.ok()) << errors_of(r);
  std::vector<kb::VariableName> names;
  ASSERT_TRUE(kb::parse_variable_names(r.files.at("kmvname.kbn"), names));
  std::vector<std::pair<int, std::string>> got;
  // Pairs of number and name in file order. b.kms's persistent `who` is numbered with the globals,
  // ahead of both scripts' own `count`. `grid`, created by dim, still gets a number and a name.
  for (const auto& n : names) got.emplace_back(n.number, n.name);
  // Globals are numbered first (every script's), then each script's own variables.
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {1000, "score"}, {1001, "who"}, {1002, "count"}, {1003, "grid"}, {1004, "count"}}));
  // The dump of kmvname.kbn gives the name count and lists each name under its variable number.
  EXPECT_NE(dump_files(r.files).find("== kmvname.kbn: 5 names\n  $1000 score\n"), std::string::npos)
      << dump_files(r.files);
}

// pack_files builds a kpf archive. Entries are read from offset 32, after the header, and each
// compiled file must appear under "kmbin\" with a backslash separator.
TEST(CompilerOutput, PackedIntoAnArchiveUnderKmbin) {
  const CompileResult r = build("label SYSTEM_START\n");
  ASSERT_TRUE(r.ok());
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(pack_files(r.files, archive, error)) << error;
  koromi::format::kpf::Header header;
  ASSERT_TRUE(koromi::format::kpf::parse_header(archive, header));
  // One archive entry per compiled file.
  EXPECT_EQ(header.entry_count, r.files.size());
  koromi::format::Reader rd(archive);
  rd.seek(32);
  std::set<std::string> names;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    koromi::format::kpf::Entry e;
    ASSERT_TRUE(koromi::format::kpf::read_entry(rd, e));
    names.insert(e.name);
  }
  EXPECT_TRUE(names.count("kmbin\\kmc.kbn"));
  EXPECT_TRUE(names.count("kmbin\\kmt00000.kbn"));
  EXPECT_TRUE(names.count("kmbin\\kmvname.kbn"));
}

TEST(CompilerOutput, DumpShowsTheTablesAndSurvivesDamage) {
  const CompileResult r = build("global(3) int g[2] = 5\nlabel SYSTEM_START\nloop {\n  label spin\n  wait 1\n}\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  const std::string all = dump_files(r.files);
  // The full dump must contain the command count, the script list, the version line, the global
  // with its scope and class, the label with its depths, and script 0's size. Script 0 has four
  // instructions: loop, wait 1 at index 1, end.loop and the implicit end.
  for (const char* want : {"== kmc.kbn: 121 commands\n", "  0 test.kms value=0\n", "version 555, highest variable 1000",
                           "  $1000 scope 1 class 3 int[2] = 5\n", "  spin script 0 at 1 blocks 0 loops 1\n",
                           "== kmt00000.kbn (test.kms): 4 instructions\n", "0001 L5 wait frames/k1=[1]\n"}) {
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
  }
  // Every file cut short or with a flipped byte is reported, not trusted.
  for (const auto& [name, bytes] : r.files) {
    // Files are cut at 0, 9, half and one byte short. std::min keeps files shorter than 9 from
    // growing. For an empty file, size() - 1 wraps to the largest size_t, and min turns that into
    // no change.
    for (size_t cut : {size_t(0), size_t(9), bytes.size() / 2, bytes.size() - 1}) {
      std::map<std::string, std::vector<uint8_t>> damaged = r.files;
      damaged[name].resize(std::min(cut, bytes.size()));
      const std::string d = dump_files(damaged);
      // Each damaged set must still produce some dump text rather than stopping the dumper.
      EXPECT_FALSE(d.empty());
    }
  }
  std::map<std::string, std::vector<uint8_t>> flipped = r.files;
  flipped["kmt00000.kbn"][32 + 4 + 1] ^= 0xFF;  // argument count of instruction 1
  // A flipped byte in script 0 must be reported by marking that script as damaged.
  EXPECT_NE(dump_files(flipped).find("kmt00000.kbn (test.kms): damaged"), std::string::npos);
}

TEST(CompilerOutput, IncludedStatementsReportTheIncludeLine) {
  // The engine names the script in its error header, so an instruction from an included
  // file carries the line of the include statement.
  CompileOptions o;
  o.include_files["part.kmh"] = "int x\n\nx = 1\nx = 2\n";
  const CompileResult r = build("label SYSTEM_START\n\ninclude \"part.kmh\"\nwait 1\n", o);
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(dump_script0(r),
            "0000 L3 assign target/k1=[$1000] value/k1=[1]\n"
            "0001 L3 assign target/k1=[$1000] value/k1=[2]\n"
            "0002 L4 wait frames/k1=[1]\n"
            "0003 L4 end\n");
  // Compile errors still point into the included file itself.
  o.include_files["part.kmh"] = "int x\nx = \"t\"\n";
  const std::string e = errors_of(build("label SYSTEM_START\ninclude \"part.kmh\"\n", o));
  EXPECT_NE(e.find("part.kmh:2:5: error:"), std::string::npos) << e;
}

TEST(CompilerOutput, TextLiteralsSurviveTheEvaluatorsQuoting) {
  // Every printable byte and a Shift-JIS pair whose trail byte is a backslash: the
  // literal is split when no quote byte is left.
  std::string all;
  for (int c = 0x20; c < 0x7F; ++c) all += char(c);
  // The literal holds all 95 printable bytes, with quote and backslash escaped in the source.
  std::string source = "label SYSTEM_START\ntext s = \"";
  for (char c : all) source += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  source += "\"\ns = \"a\\\\q\\n表\"\n";
  const CompileResult r = build(source);
  ASSERT_TRUE(r.ok()) << errors_of(r);
  std::vector<kb::VariableEntry> vars;
  ASSERT_TRUE(kb::parse_variable_file(r.files.at("kmv.kbn"), vars));
  // The test takes the last entry of the variable file as s and dumps its initial value.
  const std::string dumped = dump_expression(vars.back().text_expression);
  std::string expected = all;
  std::string escaped;
  for (char c : expected) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  // Split literals show as two texts joined by '+'; rejoin them for the comparison.
  std::string joined;
  // Each `" "` (closing quote, space, opening quote) is dropped and the trailing " +" removed, so
  // `"ab" "cd" +` becomes `"abcd"`.
  for (size_t i = 0; i < dumped.size(); ++i) {
    if (dumped.compare(i, 3, "\" \"") == 0) {
      i += 2;
      continue;
    }
    joined += dumped[i];
  }
  if (joined.size() >= 2 && joined.compare(joined.size() - 2, 2, " +") == 0) joined.resize(joined.size() - 2);
  EXPECT_EQ(joined, "\"" + escaped + "\"");
  EXPECT_NE(dump_script0(r).find("value/k3=[\"a\\\\q\\n表\"]"), std::string::npos) << dump_script0(r);
}

TEST(ProjectFile, SettingsReachKmcfgAndBadLinesArePositioned) {
  Diagnostics diag;
  // Settings are key = value lines. A // comment after a value is not part of it, as the caption
  // shows.
  const ProjectSettings p = parse_project_file("project.kmp",
                                               "caption = 港の灯 // title\n"
                                               "width = 1280\nheight = 720\n"
                                               "image_order = webp, png\nsound_order = wav\n"
                                               "debug = 1\nframe_thread = 1\nmessages = en\n"
                                               "scripts = b.kms, a.kms\nproject_value = -3\n",
                                               diag);
  ASSERT_FALSE(diag.has_errors()) << format_diagnostic(diag.items()[0]);
  EXPECT_EQ(p.options.config.caption, "港の灯");
  EXPECT_EQ(p.options.config.width, 1280);
  // webp is listed first and png second, and the third slot holds 0; sound_order's single wav
  // fills the first slot with 2.
  EXPECT_EQ(p.options.config.image_extension_order[0], 6);
  EXPECT_EQ(p.options.config.image_extension_order[1], 1);
  EXPECT_EQ(p.options.config.image_extension_order[2], 0);
  EXPECT_EQ(p.options.config.sound_extension_order[0], 2);
  EXPECT_EQ(p.options.config.debug_mode, 1);
  EXPECT_EQ(p.options.config.frame_thread_mode, 1);
  EXPECT_EQ(p.options.messages, MessageLanguage::kEnglish);
  EXPECT_EQ(p.scripts, (std::vector<std::string>{"b.kms", "a.kms"}));
  EXPECT_EQ(p.options.project_value, -3);

  const struct {
    const char* text;
    int line;
    const char* message;
  } bad[] = {
      {"width = 9000\n", 1, "from 0 to 8192"},
      {"\nimage_order = png, tiff\n", 2, "unknown extension 'tiff'"},
      {"colour = red\n", 1, "unknown setting 'colour'"},
      {"width\n", 1, "expected 'key = value'"},
      {"width = 0\nheight = 600\n", 0, "0 x 0 (the desktop size)"},
      // A caption written in Shift-JIS: the file's encoding, at its line, once.
      {"width = 640\ncaption = \x83\x65\x83\x58\x83\x67\n", 2, "this file is not UTF-8; save project.kmp as UTF-8"},
  };
  // Only the first diagnostic of each file is compared.
  for (const auto& b : bad) {
    Diagnostics d;
    parse_project_file("project.kmp", b.text, d);
    ASSERT_TRUE(d.has_errors()) << b.text;
    EXPECT_EQ(d.items()[0].pos.line, b.line) << b.text;
    EXPECT_NE(d.items()[0].message.find(b.message), std::string::npos) << d.items()[0].message;
  }
}

// The project is written to a temporary folder. The include path is resolved from that folder, the
// scripts come back with a.kms first, and the second script compiles to kmt00001.kbn.
TEST(ProjectFile, LoadsAFolderAndCompilesItsScriptsInOrder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kmc_project_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "inc");
  auto write = [&](const char* name, const char* text) { std::ofstream(dir / name, std::ios::binary) << text; };
  write("project.kmp", "caption = Demo\n");
  write("b.kms", "label other\nreturn\n");
  write("a.kms", "include \"inc/common.kmh\"\nlabel SYSTEM_START\ncall other\nvalue = LIMIT\n");
  write("inc/common.kmh", "const LIMIT = 9\nglobal int value\n");
  Diagnostics diag;
  ProjectSettings settings;
  std::vector<SourceFile> scripts;
  ASSERT_TRUE(load_project(dir.string(), settings, scripts, diag));
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].name, "a.kms");
  const CompileResult r = compile(scripts, settings.options);
  EXPECT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.files.count("kmt00001.kbn"), 1u);
  fs::remove_all(dir);
}

// Column 9 is the opening quote, just after the 8 characters of "include ".
TEST(ProjectFile, IncludesTakeRegularFilesOnly) {
  // A device would be read for ever, a folder would be read as nothing; both are refused
  // with a message naming the include.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kmc_include_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "folder.kmh");
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {"/dev/zero", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {"folder.kmh", "is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CompileOptions options;
    options.include_root = dir.string();
    const CompileResult r = build("include \"" + c.path + "\"\nlabel SYSTEM_START\nend\n", options);
    ASSERT_FALSE(r.ok());
    const std::string all = errors_of(r);
    EXPECT_NE(all.find("test.kms:1:9: error: cannot include '" + c.path + "': it " + c.message), std::string::npos)
        << all;
  }
  std::string bytes, why;
  // A missing include file gets its own reason text, separate from the device and folder cases.
  EXPECT_FALSE(read_source_file((dir / "none.kmh").string(), bytes, why));
  EXPECT_NE(why.find("cannot be opened"), std::string::npos) << why;
  fs::remove_all(dir);
}

TEST(CompilerErrors, AMessageWhoseTextOutgrowsTheRecordIsRefused) {
  // 82 lines of 99 bytes and their line feeds: 8199 bytes, past the 8190 the engine's
  // message record holds. Broken by a blank line, the same lines are two messages.
  std::string lines;
  for (int k = 0; k < 82; ++k) lines += "> " + std::string(99, 'x') + "\n";
  const CompileResult r = build("label SYSTEM_START\n" + lines + "end\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(errors_of(r).find("test.kms:83:3: error: the message has more than 8190 bytes"), std::string::npos)
      << errors_of(r).substr(0, 300);
  // Only one error per message, even though every later line is also past the limit.
  EXPECT_EQ(r.diagnostics.items().size(), 1u) << "one error per message";
  std::string split;
  for (int k = 0; k < 82; ++k) split += (k == 41 ? "\n> " : "> ") + std::string(99, 'x') + "\n";
  EXPECT_TRUE(build("label SYSTEM_START\n" + split + "end\n").ok());
  // Values are measured when the engine runs: the compiler lets them pass.
  EXPECT_TRUE(build("text t\nlabel SYSTEM_START\n> {t}{t}{t}\nend\n").ok());
}

TEST(CompilerErrors, LongAndDeepExpressionsGiveAnErrorInsteadOfExhaustingTheStack) {
  // chain("1", " + ", 3) gives "1 + 1 + 1"; terms counts the first value too.
  auto chain = [](const char* first, const char* op, int terms) {
    std::string e = first;
    for (int k = 1; k < terms; ++k) (e += op) += "1";
    return e;
  };
  struct Case {
    std::string name;
    std::string source;  // after "label SYSTEM_START\n"
    bool ok;
  } cases[] = {
      {"a flat sum of 60,000 terms", "int x\nx = " + chain("1", " + ", 60000) + "\n", false},
      {"a flat float sum", "float f\nf = " + chain("1.5", " + ", 60000) + "\n", false},
      {"a constant", "const C = " + chain("1", " * ", 60000) + "\n", false},
      {"a message value", "> {" + chain("1", "+", 3000) + "}\n", false},
      {"a command argument", "wait " + chain("1", " + ", 60000) + "\n", false},
      {"an index", "int a[2]\na[" + chain("0", " - ", 60000) + "] = 1\n", false},
      {"a long sum within the limit", "int x\nx = " + chain("1", " + ", 1400) + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompileResult r = build("label SYSTEM_START\n" + c.source);
    EXPECT_EQ(r.ok(), c.ok) << errors_of(r).substr(0, 400);
    if (!c.ok) {
      EXPECT_NE(errors_of(r).find("expression is too long"), std::string::npos) << errors_of(r).substr(0, 400);
    }
  }
}

// ----- errors -------------------------------------------------------------------------

struct ErrorCase {
  const char* source;   // "label SYSTEM_START\n" is prepended, so line 2 is the first line here
  const char* where;    // "line:column"
  const char* message;  // a part of the message
};

// Positions are where the offending token starts. In `layer.set "a", alpha = 300` the value 300
// starts at column 24 and, in the row before, `bogus` at column 16.
const ErrorCase kErrors[] = {
    {"x = 1\n", "2:1", "unknown variable 'x'"},
    {"frobnicate 1\n", "2:1", "unknown command or statement 'frobnicate'"},
    {"int a\na = \"t\"\n", "3:5", "takes a number"},
    {"text t\nt = 1\n", "3:5", "takes a text"},
    {"int a\na = 1 +\n", "3:8", "expected a value"},
    {"int a\nif a {\na = 1\n", "3:6", "the block opened here is not closed"},
    {"}\n", "2:1", "'}' without an open block"},
    {"else {\n}\n", "2:1", "'else' without 'if'"},
    {"break\n", "2:1", "not inside a loop"},
    {"loop {\n  break 2\n}\n", "3:3", "'break 2' is not inside 2 loops"},
    {"jump nowhere\n", "2:6", "unknown label 'nowhere'"},
    {"label SYSTEM_START\n", "2:1", "already defined"},
    {"layer.set \"a\", bogus = 1\n", "2:16", "has no argument 'bogus'"},
    {"layer.set \"a\", name = \"b\", name = \"c\"\n", "2:28", "given twice"},
    {"layer.set \"a\", image += 1\n", "2:16", "takes only '='"},
    {"layer.set \"a\", alpha = 300\n", "2:24", "must be 0 to 256"},
    {"const LOUD = 200 + 100\nsound \"bgm\", volume = LOUD\n", "3:23", "must be 0 to 256"},
    {"wait -1\n", "2:6", "must be 0 or more"},
    {"int frames = 3\nwait frames\n", "3:6", "both an argument of 'wait' and a variable"},
    {"sound.query \"a\", into = 3\n", "2:25", "needs a variable"},
    {"layer.bogus\n", "2:1", "unknown command 'layer.bogus'"},
    {"int v\nmath into = v, value = \"2\", sqrt\n", "3:24", "argument 'value' takes a number"},
    {"int a\na = \"x\" + 1\n", "3:9", "cannot combine a text and a number"},
    {"float f\nint a\na = (a & 1) + f\n", "4:8", "works only in integer arithmetic"},
    {"int a[2]\na = a\n", "3:5", "has 1 dimension(s), given 0"},
    {"int a\na = a[1]\n", "3:5", "is not an array"},
    {"int a[0]\n", "2:7", "1 to 4000000"},
    {"int a[2000][2001]\n", "2:13", "more than 4000000"},
    {"int n\nint a[n]\n", "3:7", "integer constant"},
    {"int a = 1.5\n", "2:9", "integer initial value"},
    {"const C = 1\nC = 2\n", "3:1", "is a constant"},
    {"global int G\nconst G = 1\n", "3:1", "already a global variable"},
    {"const C = nope\n", "2:11", "'nope' is not a constant"},
    {"int a\nint a\n", "3:5", "already declared"},
    {"int wait\n", "2:5", "reserved word"},
    {"global int g = 1\nglobal int g = 2\n", "3:12", "declared again differently"},
    {"int a\na = 9223372036854775808\n", "3:5", "only allowed after a minus sign"},
    {"$pi = 3.0\n", "2:1", "cannot be assigned"},
    {"$key_space += 1\n", "2:1", "takes only '='"},
    {"int a\na = $nothing\n", "3:5", "unknown system value"},
    {"int a\na = $date\n", "3:5", "needs an index"},
    {"text s = \"abc\n", "2:10", "text is not closed"},
    {"text s = \"a\\q\"\n", "2:12", "unknown escape"},
    {"int a = 99999999999999999999\n", "2:9", "does not fit in 64 bits"},
    {"int a\na = 12abc\n", "3:7", "unexpected letter after a number"},
    {"> brace { not closed\n", "2:9", "'{' in message text is not closed"},
    {"> {1 +}\n", "2:7", "expected a value"},
    {"/* never closed\n", "2:1", "comment is not closed"},
    {"call x(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)\nlabel x\n", "2:47", "at most 16 values"},
    {"int a\nif a {  a = 1\n}\n", "3:9", "start on the line after '{'"},
    {"include \"missing.kmh\"\n", "2:9", "cannot read included file"},
    {"int a\na = int(1.5) * 2\n", "3:5", "can only be the whole value"},
    {"int a\na = \"x\" < \"y\"\n", "3:9", "compared with == and !="},
    {"int a\na = ~1.5\n", "3:5", "'~' needs an integer"},
    {"int a\na = @$pi\n", "3:5", "system values have no references"},
    {"task label = \"missing\"\n", "2:14", "unknown label 'missing'"},
    {"loop 3 {\n  if 1 {\n    return 1, $loop_count + 1\n  }\n}\n", "4:15",
     "'$loop_count' cannot be returned from inside a counted loop"},
};

TEST(CompilerErrors, MalformedSourceGivesPositionedMessages) {
  for (const ErrorCase& e : kErrors) {
    SCOPED_TRACE(e.source);
    const CompileResult r = build(std::string("label SYSTEM_START\n") + e.source);
    ASSERT_FALSE(r.ok());
    // A failed compile returns no output files at all.
    EXPECT_TRUE(r.files.empty());
    const std::string all = errors_of(r);
    EXPECT_NE(all.find(std::string("test.kms:") + e.where + ": error: "), std::string::npos) << all;
    EXPECT_NE(all.find(e.message), std::string::npos) << all;
  }
}

TEST(CompilerErrors, EveryErrorOfARunIsReported) {
  const CompileResult r = build(
      "label SYSTEM_START\n"
      "x = 1\n"
      "int a = \"t\"\n"
      "wait bogus = 1\n"
      "jump nowhere\n");
  ASSERT_EQ(r.diagnostics.items().size(), 4u) << errors_of(r);
  EXPECT_EQ(r.diagnostics.items()[0].pos.line, 2);
  EXPECT_EQ(r.diagnostics.items()[3].pos.line, 5);
  // The message quotes the line and points at the column.
  EXPECT_NE(format_diagnostic(r.diagnostics.items()[3]).find("  jump nowhere\n       ^\n"), std::string::npos);
}

TEST(CompilerErrors, CharactersShiftJisCannotHoldAreReportedWhereTheyAre) {
  // Columns count characters, not bytes. The emoji is column 6 although it takes 4 UTF-8 bytes,
  // and the check mark is column 12.
  const CompileResult r = build("label SYSTEM_START\n> ok 😀 and ✓\n");
  ASSERT_EQ(r.diagnostics.items().size(), 2u) << errors_of(r);
  EXPECT_EQ(r.diagnostics.items()[0].pos.column, 6);
  EXPECT_EQ(r.diagnostics.items()[1].pos.column, 12);
  EXPECT_NE(r.diagnostics.items()[0].message.find("Shift-JIS"), std::string::npos);
}

TEST(CompilerErrors, CaptionMustFitShiftJisAnd128Bytes) {
  CompileOptions o;
  o.config.caption = std::string(64, 'a') + std::string(22, 'x') + "あいう";  // 86 + 6 = 92 bytes: fits
  EXPECT_TRUE(check({{"t.kms", "label SYSTEM_START\n"}}, o).ok());
  o.config.caption = std::string(127, 'a') + "あ";  // 129 bytes in Shift-JIS
  EXPECT_NE(errors_of(check({{"t.kms", "label SYSTEM_START\n"}}, o)).find("longer than 128 bytes"), std::string::npos);
  o.config.caption = "😀";
  EXPECT_NE(errors_of(check({{"t.kms", "label SYSTEM_START\n"}}, o)).find("cannot be written in Shift-JIS"),
            std::string::npos);
}

TEST(CompilerErrors, BrokenShiftJisInputIsReportedWhereItIs) {
  CompileOptions sj;
  sj.encoding = SourceEncoding::kShiftJis;
  // A lead byte at the end of a line, and one followed by a control character.
  const CompileResult r = build("label SYSTEM_START\n> ab\x82\n> \x95\x09x\n", sj);
  ASSERT_EQ(r.diagnostics.items().size(), 2u) << errors_of(r);
  EXPECT_EQ(r.diagnostics.items()[0].pos.line, 2);
  EXPECT_EQ(r.diagnostics.items()[0].pos.column, 5);
  EXPECT_EQ(r.diagnostics.items()[1].pos.line, 3);
  EXPECT_EQ(r.diagnostics.items()[1].pos.column, 3);
}

TEST(CompilerErrors, MissingStartLabelAndIncludeCycles) {
  EXPECT_NE(errors_of(build("int a\n")).find("SYSTEM_START is missing"), std::string::npos);
  CompileOptions o;
  o.include_files["a.kmh"] = "include \"b.kmh\"\n";
  o.include_files["b.kmh"] = "include \"a.kmh\"\n";
  const CompileResult r = build("label SYSTEM_START\ninclude \"a.kmh\"\n", o);
  EXPECT_NE(errors_of(r).find("includes itself"), std::string::npos) << errors_of(r);
  // A header included by two scripts declares its globals once.
  CompileOptions h;
  h.include_files["common.kmh"] = "const LIMIT = 4\nglobal int flags[LIMIT]\n";
  const CompileResult ok = compile({{"a.kms", "include \"common.kmh\"\nlabel SYSTEM_START\nflags[3] = LIMIT\n"},
                                    {"b.kms", "include \"common.kmh\"\nlabel other\nflags[0] = 1\n"}},
                                   h);
  EXPECT_TRUE(ok.ok()) << errors_of(ok);
  const CompileResult clash = compile({{"a.kms", "const N = 1\nlabel SYSTEM_START\n"}, {"b.kms", "const N = 2\n"}}, {});
  EXPECT_NE(errors_of(clash).find("b.kms:1:1: error: 'N' is already defined with another value"), std::string::npos)
      << errors_of(clash);
}

TEST(CompilerErrors, RandomInputNeverCrashes) {
  // Fragments of the language shuffled and damaged: the compiler reports and returns.
  const char* const pieces[] = {
      "if ",   "while ", "loop ",   "{",      "}",        "\n",     "else ", "int ",       "a",  "[",
      "]",     "(",      ")",       "\"",     "\\",       "{",      "> ",    "$date",      "@",  "@@",
      "+",     "-",      "=",       "==",     "&&",       "1",      "2.5",   "layer.set ", "x=", ",",
      "call ", "jump ",  "return ", "label ", "break ",   "next ",  "text(", "int(",       "/*", "*/",
      "//",    "\x82",   "\xA0",    "\xff",   "include ", "const ", "dim "};
  // The fixed seed makes every run try the same 300 sources, and odd rounds read them as
  // Shift-JIS. Results are ignored: the test only needs check to return.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string src;
    const int n = int(rng() % 60);
    for (int i = 0; i < n; ++i) src += pieces[rng() % std::size(pieces)];
    CompileOptions o;
    o.encoding = round % 2 ? SourceEncoding::kShiftJis : SourceEncoding::kUtf8;
    check({{"test.kms", src}}, o);
  }
  // Deep nesting is refused, not recursed into without bound.
  std::string deep = "label SYSTEM_START\n";
  // 5000 nested, unclosed ifs must be refused.
  for (int i = 0; i < 5000; ++i) deep += "if 1 {\n";
  EXPECT_FALSE(build(deep).ok());
  // Pending operands at every precedence level, 150 levels deep: more than the
  // evaluator's 1024 stack entries, refused when compiling.
  std::string wide = "label SYSTEM_START\nint a\na = ";
  for (int i = 0; i < 150; ++i) wide += "1 || 1 && 1 == 1 | 1 ^ 1 & 1 + 1 * (";
  wide += "1" + std::string(150, ')') + "\n";
  EXPECT_NE(errors_of(build(wide)).find("too complex"), std::string::npos);
  std::string parens = "label SYSTEM_START\nint a\na = ";
  for (int i = 0; i < 100000; ++i) parens += "(";
  // 100000 open parentheses with nothing inside must also be refused.
  EXPECT_FALSE(build(parens).ok());
}

}  // namespace
