// The standard command set against the argument ids, types and ranges the engine's
// commands read. The expectations below are written from the commands' descriptions,
// independently of the table in src/format/kmbin_commands.cpp.
#include <gtest/gtest.h>

#include <set>

#include "format/kmbin_commands.h"

namespace kb = koromi::format::kmbin;

namespace {

// One expected argument of one command, written independently of the table under test.
struct Expect {
  int code;
  int id;
  char type;  // 'I' integer, 'S' text, 'R' raw
  int check;  // expected check kind, or -1 when the command states no range
  // Used only in the trace, so a failure names the argument in words.
  const char* what;
};

// Each row gives a command code, an argument id, a type letter, a check kind and a description. A
// check kind is a number that check_range turns into a range. Alpha (1/3) has kind 12, which the
// last test pins to 0..256, matching the compiler's "must be 0 to 256" error for alpha = 300. Pan
// and speed use kind 14 (0..512), and window 1..3 uses kind 6 (1..3). Kinds 0, 1, 2, 24 and 25 are
// absent from that range list, so here they are only compared as numbers.
constexpr Expect kExpected[] = {
    // frame rate
    {28, 0, 'I', 2, "frames per second (a rate of 0 would divide by zero)"},
    {28, 1, 'I', 3, "frame skip"},
    // variables
    {25, 0, 'R', -1, "float definition: declaration"},
    {25, 1, 'R', -1, "float definition: value"},
    {50, 0, 'R', -1, "int definition: declaration"},
    {50, 1, 'R', -1, "int definition: value"},
    {92, 0, 'R', -1, "text definition: declaration"},
    {92, 1, 'R', -1, "text definition: value"},
    {53, 0, 'R', -1, "assignment target"},
    {53, 1, 'R', -1, "assignment value"},
    {60, 0, 'I', -1, "math target"},
    {60, 1, 'R', -1, "math value"},
    {60, 2, 'R', -1, "math second value"},
    {60, 3, 'S', -1, "math text"},
    {60, 4, 'I', -1, "sine"},
    {60, 15, 'I', -1, "abs"},
    {60, 20, 'I', -1, "random"},
    {60, 22, 'I', -1, "text arithmetic"},
    {102, 0, 'I', -1, "array source"},
    {102, 1, 'I', -1, "array destination"},
    {102, 6, 'I', -1, "convert"},
    {102, 13, 'I', -1, "resize"},
    {102, 16, 'I', -1, "reset globals"},
    {102, 28, 'I', -1, "reset text class 4"},
    {103, 0, 'I', -1, "examined variable"},
    {103, 1, 'I', -1, "target"},
    {103, 17, 'I', -1, "find integer"},
    {103, 18, 'R', -1, "find double"},
    {103, 19, 'S', -1, "find text"},
    {103, 21, 'I', -1, "search end"},
    // flow control and tasks
    {42, 0, 'S', -1, "jump label"},
    {43, 0, 'S', -1, "call label"},
    {43, 1, 'I', -1, "int param 1"},
    {43, 16, 'I', -1, "int param 16"},
    {43, 17, 'R', -1, "float param 1"},
    {43, 32, 'R', -1, "float param 16"},
    {43, 33, 'S', -1, "text param 1"},
    {43, 48, 'S', -1, "text param 16"},
    {79, 0, 'I', -1, "return int 1"},
    {79, 15, 'I', -1, "return int 16"},
    {79, 16, 'R', -1, "return float 1"},
    {79, 31, 'R', -1, "return float 16"},
    {79, 32, 'S', -1, "return text 1"},
    {79, 47, 'S', -1, "return text 16"},
    {44, 0, 'I', -1, "block condition"},
    {44, 1, 'R', -1, "next else"},
    {44, 2, 'R', -1, "block end"},
    {11, 0, 'I', -1, "else-if condition"},
    {11, 1, 'R', -1, "next else"},
    {55, 0, 'I', -1, "loop limit"},
    {55, 1, 'R', -1, "loop end"},
    {46, 0, 'I', -1, "levels"},
    {47, 0, 'I', -1, "levels"},
    {56, 0, 'I', -1, "levels"},
    {57, 0, 'I', -1, "levels"},
    {13, 0, 'I', -1, "restart"},
    {14, 3, 'I', -1, "option switch 1"},
    {14, 99, 'I', -1, "option switch 97 (highest mappable id)"},
    {52, 0, 'S', -1, "label name"},
    {52, 1, 'I', -1, "target"},
    {52, 2, 'I', -1, "switch"},
    {94, 4, 'I', -1, "script number"},
    {94, 5, 'I', -1, "target"},
    {94, 0, 'I', -1, "name selector"},
    {95, 0, 'S', -1, "task name"},
    {95, 1, 'I', -1, "run flag A"},
    {95, 2, 'I', -1, "run flag B"},
    {95, 3, 'I', -1, "priority"},
    {95, 4, 'I', -1, "int param 1"},
    {95, 13, 'I', -1, "int param 10"},
    {95, 14, 'I', -1, "float param 1 (given as integer)"},
    {95, 23, 'I', -1, "float param 10"},
    {95, 34, 'S', -1, "label"},
    {95, 35, 'S', -1, "task state"},
    {95, 37, 'I', -1, "run now"},
    {96, 0, 'S', -1, "task name"},
    {97, 0, 'S', -1, "task name"},
    {97, 1, 'I', -1, "target"},
    {97, 19, 'I', -1, "state selector"},
    {104, 0, 'I', 1, "frames (negative would wait for ever)"},
    {104, 1, 'I', 1, "milliseconds"},
    // layers
    {1, 0, 'S', -1, "layer name"},
    {1, 1, 'I', -1, "index"},
    {1, 2, 'I', 3, "visible"},
    {1, 3, 'I', 12, "alpha"},
    {1, 4, 'I', 0, "x"},
    {1, 5, 'I', 0, "y"},
    {1, 6, 'I', -1, "priority"},
    {1, 7, 'I', 12, "saturation"},
    {1, 8, 'I', 25, "tone"},
    {1, 9, 'I', -1, "width"},
    {1, 10, 'I', -1, "height"},
    {1, 28, 'I', 0, "fine x"},
    {1, 29, 'I', 0, "fine y"},
    {1, 43, 'S', -1, "cross-fade partner"},
    {1, 44, 'I', 12, "cross-fade amount"},
    {1, 45, 'I', 3, "reuse buffer"},
    {1, 46, 'S', -1, "image"},
    {1, 47, 'S', -1, "share"},
    {1, 48, 'S', -1, "alpha source"},
    {1, 50, 'I', 12, "mask level"},
    {1, 51, 'S', -1, "mask name"},
    {1, 52, 'I', -1, "mask index"},
    {1, 54, 'I', -1, "blend mode (98 and 100 exist too)"},
    {1, 56, 'I', -1, "user A"},
    {1, 57, 'I', -1, "user B"},
    {2, 0, 'S', -1, "source"},
    {2, 3, 'S', -1, "third destination"},
    {2, 4, 'I', -1, "source index"},
    {2, 7, 'I', -1, "third index"},
    {2, 9, 'R', -1, "V"},
    {2, 10, 'R', -1, "W"},
    {2, 11, 'S', -1, "text"},
    {2, 12, 'I', -1, "x0"},
    {2, 23, 'I', -1, "fine destination height"},
    {2, 24, 'I', -1, "scale selector"},
    {2, 64, 'I', -1, "text mode"},
    {2, 70, 'I', -1, "GPU render"},
    {3, 0, 'S', -1, "name"},
    {3, 1, 'I', -1, "index"},
    {4, 0, 'S', -1, "name"},
    {4, 1, 'I', -1, "index"},
    {4, 2, 'I', -1, "exists"},
    {4, 10, 'I', -1, "mask name selector"},
    {4, 21, 'I', 6, "window 1..3"},
    {4, 33, 'I', -1, "target"},
    {4, 34, 'I', -1, "x"},
    {4, 35, 'I', -1, "y"},
    // E-mote
    {12, 0, 'S', -1, "layer"},
    {12, 1, 'I', -1, "index"},
    {12, 12, 'S', -1, "timeline"},
    {12, 13, 'I', -1, "play"},
    {12, 15, 'I', -1, "names array"},
    {12, 16, 'I', -1, "values array"},
    {12, 17, 'I', -1, "count"},
    // text
    {26, 0, 'I', -1, "slot"},
    {26, 1, 'I', -1, "font number"},
    {26, 2, 'S', -1, "face"},
    {26, 3, 'I', -1, "antialias"},
    {26, 4, 'I', 25, "colour 1"},
    {26, 5, 'I', 24, "colour 2 or -1"},
    {26, 6, 'I', 8, "gradient 0..8"},
    {26, 7, 'I', 8, "orientation 0..8"},
    {26, 8, 'I', 3, "blend"},
    {26, 9, 'I', 12, "size"},
    {26, 10, 'I', 12, "height"},
    {26, 11, 'I', 3, "bold"},
    {27, 0, 'I', -1, "font number"},
    {27, 17, 'S', -1, "measured text"},
    {27, 18, 'I', -1, "target"},
    {108, 0, 'R', -1, "message text"},
    {112, 0, 'R', -1, "message value"},
    {81, 0, 'I', -1, "first message identifier"},
    {81, 1, 'I', -1, "second message identifier"},
    // sound
    {89, 0, 'S', -1, "path"},
    {89, 1, 'I', -1, "enabled"},
    {89, 2, 'S', -1, "file"},
    {89, 3, 'I', -1, "play"},
    {89, 4, 'I', -1, "pause"},
    {89, 5, 'I', -1, "fade"},
    {89, 9, 'I', -1, "plays"},
    {89, 10, 'I', 12, "volume 0..256"},
    {89, 11, 'I', 14, "pan 0..512"},
    {89, 12, 'I', 14, "speed 0..512"},
    {89, 13, 'I', -1, "check"},
    {90, 0, 'S', -1, "path"},
    {91, 0, 'S', -1, "path"},
    {91, 8, 'I', -1, "file name selector"},
    {91, 23, 'I', -1, "target"},
    // save and load
    {86, 0, 'S', -1, "file"},
    {86, 1, 'I', -1, "slot"},
    {86, 2, 'I', -1, "DNO"},
    {86, 3, 'I', -1, "variable"},
    {86, 4, 'S', -1, "layer"},
    {86, 5, 'I', -1, "index"},
    {86, 6, 'I', -1, "ints class 1"},
    {86, 17, 'I', -1, "texts class 4"},
    {54, 0, 'S', -1, "file"},
    {54, 1, 'I', -1, "slot"},
    {54, 2, 'I', -1, "DNO"},
    {54, 3, 'I', -1, "variable"},
    {54, 4, 'S', -1, "layer"},
    {54, 5, 'I', -1, "index"},
    // host files
    {5, 0, 'I', -1, "must be given"},
    {5, 1, 'S', -1, "text"},
    {6, 0, 'I', -1, "must be given"},
    {6, 1, 'I', -1, "target"},
    {7, 0, 'S', -1, "file"},
    {7, 1, 'I', -1, "array"},
    {8, 0, 'S', -1, "file"},
    {8, 1, 'I', -1, "must be given"},
    {8, 2, 'I', -1, "target"},
    {20, 0, 'S', -1, "path"},
    {20, 1, 'S', -1, "second path"},
    {20, 2, 'S', -1, "folder"},
    {20, 8, 'S', -1, "parameters"},
    {20, 9, 'I', -1, "quality"},
    {20, 10, 'S', -1, "layer"},
    {20, 16, 'I', -1, "preload"},
    {21, 0, 'S', -1, "folder"},
    {21, 3, 'S', -1, "sound"},
    {21, 4, 'I', -1, "exists"},
    {21, 7, 'I', -1, "target"},
    {78, 0, 'S', -1, "key"},
    {78, 1, 'S', -1, "value name"},
    {78, 2, 'I', -1, "target"},
    {98, 0, 'S', -1, "file"},
    {98, 1, 'I', -1, "array"},
    {98, 2, 'I', -1, "clear message"},
    // window, input, menus
    {93, 0, 'I', -1, "screen saver"},
    {93, 3, 'I', -1, "height"},
    {93, 4, 'I', -1, "timer 1"},
    {93, 7, 'I', -1, "timer 4"},
    {49, 0, 'I', -1, "keyboard"},
    {49, 2, 'I', -1, "mouse"},
    {69, 0, 'I', 4, "cursor mode 0..2"},
    {69, 7, 'I', -1, "system cursor"},
    {69, 10, 'S', -1, "cursor layer"},
    {105, 0, 'I', 5, "window index 0..3"},
    {105, 1, 'S', -1, "title"},
    {105, 6, 'I', 5, "z-order 0..3"},
    {105, 18, 'I', 5, "close behaviour 0..3"},
    {105, 21, 'S', -1, "layer set"},
    {105, 22, 'S', -1, "menu"},
    {105, 23, 'S', -1, "shape"},
    {105, 24, 'S', -1, "drag layer"},
    {105, 25, 'I', -1, "resizable"},
    {106, 0, 'I', 5, "index"},
    {107, 0, 'I', 5, "index"},
    {107, 1, 'I', -1, "target"},
    {107, 17, 'I', -1, "minimised"},
    {10, 0, 'S', -1, "caption"},
    {10, 1, 'S', -1, "text"},
    {10, 9, 'S', -1, "default input"},
    {10, 10, 'I', -1, "text result"},
    {10, 11, 'I', -1, "number result"},
    {10, 19, 'I', 7, "icon"},
    {10, 20, 'I', -1, "silent"},
    {62, 0, 'S', -1, "item path"},
    {62, 1, 'S', -1, "text"},
    {62, 2, 'I', -1, "order"},
    {62, 6, 'I', -1, "command"},
    {63, 0, 'S', -1, "group path"},
    {63, 1, 'I', -1, "must be 1"},
    {64, 0, 'S', -1, "path"},
    {65, 0, 'I', -1, "target"},
    {65, 1, 'S', -1, "item"},
    {65, 8, 'I', -1, "command selector"},
    {100, 0, 'I', -1, "action"},
    {100, 1, 'S', -1, "tip"},
    {100, 2, 'S', -1, "layer"},
    {100, 3, 'S', -1, "menu"},
    // movies and frame files
    {70, 0, 'S', -1, "file"},
    {70, 1, 'I', -1, "play"},
    {70, 6, 'I', 12, "volume 0..256"},
    {72, 6, 'S', -1, "file for the MPEG kind"},
    {72, 7, 'I', -1, "target"},
    {73, 0, 'S', -1, "layer"},
    {73, 2, 'S', -1, "file"},
    {73, 5, 'I', -1, "height"},
    {75, 4, 'S', -1, "file"},
    {75, 5, 'I', -1, "target"},
    {22, 0, 'S', -1, "swf"},
    {22, 6, 'I', -1, "value"},
    {24, 9, 'I', -1, "target"},
    {109, 0, 'S', -1, "layer"},
    {109, 2, 'S', -1, "frame file"},
    {109, 3, 'I', -1, "frame"},
    {110, 0, 'S', -1, "layer"},
    {111, 2, 'I', -1, "target"},
    {111, 6, 'I', -1, "header 3"},
    // utility
    {116, 0, 'I', -1, "function"},
    {116, 1, 'I', -1, "result"},
    {116, 2, 'I', -1, "int 1"},
    {116, 5, 'I', -1, "int 4"},
    {116, 22, 'S', -1, "string 1"},
    {116, 24, 'S', -1, "string 3"},
    {61, 0, 'I', -1, "zoom source"},
    {61, 1, 'I', -1, "zoom target"},
};

// For each row, the command is fetched by code and the argument by id. A missing argument ends the
// whole test at that row, because ASSERT returns from the test body.
TEST(CommandTable, EveryStatedArgumentHasItsIdTypeAndRange) {
  for (const Expect& e : kExpected) {
    SCOPED_TRACE(std::to_string(e.code) + "/" + std::to_string(e.id) + " " + e.what);
    // command_spec takes the code as uint8_t. Every code in the table is below 121, the size of
    // the standard set.
    const kb::CommandSpec& cmd = kb::command_spec(uint8_t(e.code));
    const kb::ArgSpec* a = kb::find_arg(cmd, uint8_t(e.id));
    ASSERT_NE(a, nullptr);
    // Only integer and text map to their own letters. Any other type reads as 'R', so an 'R' row
    // passes for every type that is neither.
    const char type = a->type == kb::ArgType::kInteger ? 'I' : a->type == kb::ArgType::kText ? 'S' : 'R';
    EXPECT_EQ(type, e.type);
    // Rows marked -1 skip the check comparison; their type is still compared.
    if (e.check >= 0) {
      EXPECT_EQ(a->check, e.check);
    }
  }
}

// The 26 listed codes have no command. The set still needs a uniquely named entry for each, with
// no arguments and marked statement_only.
TEST(CommandTable, CodesNamesAndGaps) {
  const std::set<int> undefined = {16, 17, 18, 19, 29, 30, 31,  32,  33,  34,  35,  36,  37,
                                   38, 39, 40, 41, 59, 85, 113, 114, 115, 117, 118, 119, 120};
  // 121 entries, each of which must carry its own index as its code, so the vector can be indexed
  // by code.
  const auto cmds = kb::standard_commands();
  ASSERT_EQ(cmds.size(), 121u);
  std::set<std::string_view> names;
  for (size_t code = 0; code < cmds.size(); ++code) {
    const kb::CommandSpec& c = cmds[code];
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.code, code);
    EXPECT_FALSE(c.name.empty());
    // Names must be unique across all 121 entries, the empty slots included.
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate command name";
    if (undefined.count(int(code))) {
      EXPECT_TRUE(c.args.empty());
      EXPECT_TRUE(c.statement_only);
    }
    std::set<std::string_view> arg_names;
    // last starts at -1 so that id 0 can be the first argument.
    int last = -1;
    for (const kb::ArgSpec& a : c.args) {
      // Ids must rise strictly within a command, which also rules out two arguments sharing an id.
      EXPECT_GT(int(a.id), last) << "ids ascend";
      last = a.id;
      // The argument decoder maps ids 0..99.
      EXPECT_LT(a.id, 100);
      // No argument may use a check kind above 28.
      EXPECT_LE(a.check, 28);
      EXPECT_TRUE(arg_names.insert(a.name).second) << "duplicate argument " << a.name;
      // An argument flagged kUseRef may not be raw, and one flagged kUseOps must be an integer.
      if (a.use & kb::kUseRef) {
        EXPECT_NE(a.type, kb::ArgType::kRaw);
      }
      if (a.use & kb::kUseOps) {
        EXPECT_EQ(a.type, kb::ArgType::kInteger);
      }
    }
  }
  // Commands authors call by name resolve; statements do not.
  EXPECT_NE(kb::find_command("layer.set"), nullptr);
  EXPECT_EQ(kb::find_command("if"), nullptr);
  EXPECT_EQ(kb::find_command("reserved16"), nullptr);
}

// The standard command file is written, parsed back and compared with standard_commands entry by
// entry. Each entry is found by its code, so the parsed list must keep code order.
TEST(CommandTable, CommandFileRoundTripKeepsEveryDefinition) {
  const kb::CommandFile file = kb::standard_command_file();
  kb::CommandFile back;
  ASSERT_TRUE(kb::parse_command_file(kb::write_command_file(file), back));
  ASSERT_EQ(back.commands.size(), 121u);
  for (const kb::CommandSpec& c : kb::standard_commands()) {
    const kb::CommandDef& d = back.commands[c.code];
    EXPECT_EQ(d.name, c.name);
    // d.args is indexed by argument id, so it has arg_slot_count(c) slots rather than one per
    // defined argument. Each defined id must keep its name, type and check in its slot.
    ASSERT_EQ(int(d.args.size()), kb::arg_slot_count(c));
    for (const kb::ArgSpec& a : c.args) {
      EXPECT_EQ(d.args[a.id].name, a.name);
      EXPECT_EQ(d.args[a.id].type, a.type);
      EXPECT_EQ(d.args[a.id].check, a.check);
    }
  }
  // Key-code table: script key numbers map to the virtual keys they are named after.
  EXPECT_EQ(back.key_codes[14], 0x20);  // space
  EXPECT_EQ(back.key_codes[9], 0x0D);   // enter
  EXPECT_EQ(back.key_codes[35], 'A');
}

// Each kind maps to a minimum and a maximum. For example, kind 17 is 128..1024 and kind 22 is
// 16..8192. Kinds outside 3..23 are not checked here.
TEST(CommandTable, CheckRangesMatchTheDecoderTable) {
  const struct {
    int kind, min, max;
  } ranges[] = {{3, 0, 1},     {4, 0, 2},      {5, 0, 3},       {6, 1, 3},     {7, 0, 4},     {8, 0, 8},
                {9, 1, 8},     {10, 0, 15},    {11, 0, 18},     {12, 0, 256},  {13, 1, 256},  {14, 0, 512},
                {15, 0, 1024}, {16, 1, 1024},  {17, 128, 1024}, {18, 0, 2048}, {19, 1, 2048}, {20, 0, 8192},
                {21, 1, 8192}, {22, 16, 8192}, {23, 128, 8192}};
  for (const auto& r : ranges) {
    // check_range takes the kind as uint8_t. A mismatch prints the kind, so the failing row can be
    // found.
    const kb::CheckRange got = kb::check_range(uint8_t(r.kind));
    EXPECT_EQ(got.min, r.min) << r.kind;
    EXPECT_EQ(got.max, r.max) << r.kind;
  }
}

}  // namespace
