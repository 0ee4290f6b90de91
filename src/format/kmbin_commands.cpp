/*
 * Serves the built-in command table, the key names and the C errno texts, and assembles them into
 * the default CommandFile, the contents of kmc.kbn. The lookups scan the table linearly and return
 * the first match or null. standard_command_file sizes the command list to kCommandSlots and gives
 * each argument slot, up to the highest declared id, a placeholder. It then lays the declared
 * arguments over those placeholders and fills the errno and key-code tables.
 */
#include "format/kmbin_commands.h"

#include "format/kmbin_command_table.h"

#include <algorithm>

namespace koromi::format::kmbin {
namespace {

using table::kCommands;

// Each entry gives a key number, its script name and the byte stored at that number in the
// key-code table. The numbers run 0..107 without gaps, well inside kKeyCodeTableSize.
constexpr KeyName kKeys[] = {
    {0, "any", 0},
    {1, "mouse_left", 1},
    {2, "mouse_right", 2},
    {3, "mouse_middle", 4},
    {4, "wheel_up", 5},
    {5, "wheel_down", 6},
    {6, "mouse_move", 7},
    {7, "backspace", 0x08},
    {8, "tab", 0x09},
    {9, "enter", 0x0D},
    {10, "shift", 0x10},
    {11, "ctrl", 0x11},
    {12, "alt", 0x12},
    {13, "escape", 0x1B},
    {14, "space", 0x20},
    {15, "page_up", 0x21},
    {16, "page_down", 0x22},
    {17, "end", 0x23},
    {18, "home", 0x24},
    {19, "left", 0x25},
    {20, "up", 0x26},
    {21, "right", 0x27},
    {22, "down", 0x28},
    {23, "insert", 0x2D},
    {24, "delete", 0x2E},
    {25, "0", 0x30},
    {26, "1", 0x31},
    {27, "2", 0x32},
    {28, "3", 0x33},
    {29, "4", 0x34},
    {30, "5", 0x35},
    {31, "6", 0x36},
    {32, "7", 0x37},
    {33, "8", 0x38},
    {34, "9", 0x39},
    {35, "a", 0x41},
    {36, "b", 0x42},
    {37, "c", 0x43},
    {38, "d", 0x44},
    {39, "e", 0x45},
    {40, "f", 0x46},
    {41, "g", 0x47},
    {42, "h", 0x48},
    {43, "i", 0x49},
    {44, "j", 0x4A},
    {45, "k", 0x4B},
    {46, "l", 0x4C},
    {47, "m", 0x4D},
    {48, "n", 0x4E},
    {49, "o", 0x4F},
    {50, "p", 0x50},
    {51, "q", 0x51},
    {52, "r", 0x52},
    {53, "s", 0x53},
    {54, "t", 0x54},
    {55, "u", 0x55},
    {56, "v", 0x56},
    {57, "w", 0x57},
    {58, "x", 0x58},
    {59, "y", 0x59},
    {60, "z", 0x5A},
    {61, "f1", 0x70},
    {62, "f2", 0x71},
    {63, "f3", 0x72},
    {64, "f4", 0x73},
    {65, "f5", 0x74},
    {66, "f6", 0x75},
    {67, "f7", 0x76},
    {68, "f8", 0x77},
    {69, "f9", 0x78},
    {70, "f10", 0x79},
    {71, "f11", 0x7A},
    {72, "f12", 0x7B},
    {73, "num0", 0x60},
    {74, "num1", 0x61},
    {75, "num2", 0x62},
    {76, "num3", 0x63},
    {77, "num4", 0x64},
    {78, "num5", 0x65},
    {79, "num6", 0x66},
    {80, "num7", 0x67},
    {81, "num8", 0x68},
    {82, "num9", 0x69},
    {83, "num_multiply", 0x6A},
    {84, "num_add", 0x6B},
    {85, "num_subtract", 0x6D},
    {86, "num_decimal", 0x6E},
    {87, "num_divide", 0x6F},
    {88, "left_shift", 0xA0},
    {89, "right_shift", 0xA1},
    {90, "left_ctrl", 0xA2},
    {91, "right_ctrl", 0xA3},
    {92, "left_alt", 0xA4},
    {93, "right_alt", 0xA5},
    {94, "pause", 0x13},
    {95, "caps_lock", 0x14},
    {96, "print_screen", 0x2C},
    {97, "semicolon", 0xBA},
    {98, "plus", 0xBB},
    {99, "comma", 0xBC},
    {100, "minus", 0xBD},
    {101, "period", 0xBE},
    {102, "slash", 0xBF},
    {103, "backquote", 0xC0},
    {104, "left_bracket", 0xDB},
    {105, "backslash", 0xDC},
    {106, "right_bracket", 0xDD},
    {107, "quote", 0xDE},
};

// Texts of the C run-time error numbers 0..36 (UTF-8 here; the compiler writes them in
// Shift-JIS). Numbers the C library leaves unassigned say so.
constexpr std::string_view kErrnoTextTable[kErrnoTexts] = {
    "エラーはありません。",
    "操作は許可されていません。",
    "ファイルまたはフォルダが見つかりません。",
    "プロセスが見つかりません。",
    "関数呼び出しが中断されました。",
    "入出力エラーです。",
    "デバイスまたはアドレスが見つかりません。",
    "引数リストが長すぎます。",
    "実行形式が正しくありません。",
    "ファイル記述子が正しくありません。",
    "子プロセスがありません。",
    "リソースが一時的に利用できません。",
    "メモリが足りません。",
    "アクセスが拒否されました。",
    "アドレスが正しくありません。",
    "不明なエラーです。",
    "デバイスまたはリソースが使用中です。",
    "ファイルが既に存在します。",
    "別のデバイスへのリンクはできません。",
    "デバイスが見つかりません。",
    "フォルダではありません。",
    "フォルダです。",
    "引数が正しくありません。",
    "システムで開いているファイルが多すぎます。",
    "開いているファイルが多すぎます。",
    "デバイスに対して不適切な入出力制御です。",
    "不明なエラーです。",
    "ファイルが大きすぎます。",
    "デバイスに空き領域がありません。",
    "シークが正しくありません。",
    "読み取り専用のファイルシステムです。",
    "リンクが多すぎます。",
    "パイプが壊れています。",
    "数値の引数が定義域の外です。",
    "結果が大きすぎます。",
    "不明なエラーです。",
    "デッドロックを回避しました。",
};

}  // namespace

std::span<const CommandSpec> standard_commands() { return kCommands; }

// Codes at or above kCommandSlots read entry 0 instead of indexing past the table.
const CommandSpec& command_spec(uint8_t code) { return kCommands[code < kCommandSlots ? code : 0]; }

const CommandSpec* find_command(std::string_view name) {
  // Commands marked statement_only are never found by name here; among the rest the first entry
  // with the name wins.
  for (const CommandSpec& c : kCommands)
    if (!c.statement_only && c.name == name) return &c;
  return nullptr;
}

const ArgSpec* find_arg(const CommandSpec& cmd, std::string_view name) {
  for (const ArgSpec& a : cmd.args)
    if (a.name == name) return &a;
  return nullptr;
}

// Matches the stored id rather than the position in args, since declared ids may skip numbers.
const ArgSpec* find_arg(const CommandSpec& cmd, uint8_t id) {
  for (const ArgSpec& a : cmd.args)
    if (a.id == id) return &a;
  return nullptr;
}

// Relies on args being ordered by ascending id, so the last holds the highest: ids 0 and 2 give 3
// slots, and a command without arguments gives 0.
int arg_slot_count(const CommandSpec& cmd) { return cmd.args.empty() ? 0 : cmd.args.back().id + 1; }

std::span<const KeyName> standard_keys() { return kKeys; }

std::span<const std::string_view> standard_errno_texts() { return kErrnoTextTable; }

CommandFile standard_command_file() {
  CommandFile file;
  // Codes that no spec names keep an empty name and no arguments, which marks an undefined code.
  file.commands.resize(kCommandSlots);
  for (const CommandSpec& c : kCommands) {
    CommandDef& def = file.commands[c.code];
    def.name = std::string(c.name);
    def.args.resize(size_t(arg_slot_count(c)));
    // Every slot first gets a placeholder such as "_1" of integer type with check 0, so gaps
    // between declared ids are still filled.
    for (size_t id = 0; id < def.args.size(); ++id) {
      // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "_" + string.
      std::string placeholder(1, '_');
      placeholder += std::to_string(id);
      def.args[id] = {std::move(placeholder), ArgType::kInteger, 0};
    }
    // Declared arguments then replace their placeholders, so this must run after the placeholder
    // loop.
    for (const ArgSpec& a : c.args) def.args[a.id] = {std::string(a.name), a.type, a.check};
  }
  for (size_t i = 0; i < file.errno_texts.size(); ++i) file.errno_texts[i] = std::string(kErrnoTextTable[i]);
  // Key-code entries that no key lists stay 0 from the zero-initialised array.
  for (const KeyName& k : kKeys) file.key_codes[k.number] = k.key_index;
  return file;
}

}  // namespace koromi::format::kmbin
