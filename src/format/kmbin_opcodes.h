#pragma once
// The reference of the compiled byte code: expression opcodes, evaluator kinds,
// assignment operators, command codes, and what the flow-control instructions carry.
// The compiler (tools/kmc) writes exactly this; the VM (src/vm) executes exactly this.
#include <array>
#include <cstdint>
#include <string_view>

namespace koromi::format::kmbin {

// ---------------------------------------------------------------------------------
// Expression byte code. An expression is a run of items; each item is
//   opcode (u8), operand length n (u16), operand (n bytes)
// and the evaluator advances by 3 + n. The opcodes are listed in kmbin_expr_ops.def.
// ---------------------------------------------------------------------------------
enum class ExprOp : uint8_t {
#define KOROMI_EXPR_OP(name, byte, form, operand, token, mnemonic) name = byte,
#include "format/kmbin_expr_ops.def"
#undef KOROMI_EXPR_OP
};

// What the evaluator does with an opcode.
enum class ExprForm : uint8_t {
  Undefined = 0,  // not an opcode: a damaged expression
  Binary,         // pop b, a = a op b (format/arithmetic.h)
  Separator,
  CloseElement,
  PushInteger,  // a little-endian signed constant of the operand's width
  PushFloat,
  PushVariable,
  OpenElement,
  VarTarget,
  PushText,
  Negate,
  ToNumber,
  ToText,
};

struct ExprOpInfo {
  ExprForm form = ExprForm::Undefined;
  int8_t operand = 0;         // exact operand length, -1: varies
  const char* token = "";     // the script language's binary operator
  const char* mnemonic = "";  // disassembly of an opcode without operand
};

// The information of every byte value, indexed by opcode.
inline constexpr std::array<ExprOpInfo, 256> kExprOps = [] {
  std::array<ExprOpInfo, 256> t{};
#define KOROMI_EXPR_OP(name, byte, form, operand, token, mnemonic) \
  t[uint8_t(byte)] = ExprOpInfo{ExprForm::form, int8_t(operand), token, mnemonic};
#include "format/kmbin_expr_ops.def"
#undef KOROMI_EXPR_OP
  return t;
}();

inline constexpr const ExprOpInfo& expr_op_info(uint8_t byte) { return kExprOps[byte]; }
inline constexpr const ExprOpInfo& expr_op_info(ExprOp op) { return kExprOps[uint8_t(op)]; }

// The opcode of a binary operator of the script language; false when `token` is none.
inline constexpr bool binary_opcode(std::string_view token, ExprOp& out) {
  for (int b = 0; b < 256; ++b) {
    if (kExprOps[size_t(b)].form == ExprForm::Binary && token == kExprOps[size_t(b)].token) {
      out = ExprOp(b);
      return true;
    }
  }
  return false;
}

// Size of the item header (opcode + operand length).
inline constexpr int kExprItemHeader = 3;

// First operand byte of `H`, `V`, `v`. The plain sigil reads values; the two reference
// sigils yield "variable number * 2^32 + element offset" instead.
inline constexpr uint8_t kSigilValue = '$';      // kind 0: the value
inline constexpr uint8_t kSigilReference = '`';  // kind 1: a reference value
inline constexpr uint8_t kSigilAddress = '#';    // kind 2: a reference value

// Text literal escapes, as the evaluator decodes them: "\\" -> '\', "\n" -> LF,
// "\t" -> TAB, '\' before any other byte drops the backslash. A backslash does not
// protect the quote byte, so the compiler chooses a quote byte absent from the text.
// A Shift-JIS lead byte (0x81-0x9F, 0xE0-0xFC) is copied with its trail byte.

// Variable numbers below this are system variables computed by the engine.
inline constexpr uint32_t kFirstUserVariable = 1000;

// ---------------------------------------------------------------------------------
// Evaluator kinds (byte 2 of an argument record).
// ---------------------------------------------------------------------------------
enum class EvalKind : uint8_t {
  kInteger = 1,          // integer table: integer arithmetic, i64 result; string table: text, numbers as integers
  kFloat = 2,            // integer table: float arithmetic, truncated to i64; string table: as kInteger
  kText = 3,             // string table: text, integer arithmetic
  kTextFloat = 4,        // string table: text, float arithmetic
  kIntegerAsDouble = 6,  // double-returning: integer arithmetic, result as a double (kInteger + 5)
  kFloatAsDouble = 7,    // double-returning: float arithmetic, result as a double (kFloat + 5)
};
// Raw arguments (type 2) are evaluated by their command; their kind byte tells the static
// type of the expression: 1 integer, 2 float, 3 text (integer arithmetic), 4 text (float
// arithmetic). Commands that need a double use kind + 5.
inline constexpr uint8_t kDoubleKindOffset = 5;

// ---------------------------------------------------------------------------------
// Assignment operator codes (byte 3 of an argument record). Arguments of commands that
// accept relative values use 0..4; the assignment command (53) also uses 5..8.
// ---------------------------------------------------------------------------------
enum class AssignOp : uint8_t {
  kSet = 0,
  kAdd = 1,
  kSubtract = 2,
  kMultiply = 3,
  kDivide = 4,
  kRemainder = 5,
  kBitAnd = 6,
  kBitOr = 7,
  kBitXor = 8,
};

// ---------------------------------------------------------------------------------
// Command codes: the position of a definition in kmc.kbn and the slot in the 121-entry
// command table. Codes not named here (16-19, 29-41, 59, 85, 113-115, 117-120) are
// undefined and raise error 900050 when executed.
// ---------------------------------------------------------------------------------
inline constexpr int kCommandSlots = 121;

enum class Cmd : uint8_t {
  kNop = 0,  // no operation
  kLayerSet = 1,
  kLayerImage = 2,
  kLayerDelete = 3,
  kLayerQuery = 4,
  kClipboardSet = 5,
  kClipboardGet = 6,
  kTextFileFields = 7,
  kTextFileFieldCount = 8,
  kNop9 = 9,
  kMessageBox = 10,
  kElse = 11,  // rec0 condition (absent for a plain else); rec1 length = next else-branch or 0
  kEmote = 12,
  kEnd = 13,  // id0 restart flag (optional)
  kOptions = 14,
  kCheckOnly15 = 15,
  kFile = 20,
  kFileQuery = 21,
  kFlash = 22,
  kFlashStop = 23,
  kFlashQuery = 24,
  kDefineFloat = 25,  // rec0 declaration (declaration mode), rec1 initial value
  kTextStyle = 26,
  kTextQuery = 27,
  kFrameRate = 28,
  kJump = 42,            // rec0 label name (string); length >= 0x10000000 once pre-resolved
  kCall = 43,            // id0 label, ids 1..16 int, 17..32 float (raw), 33..48 text; extra = counts
  kBlock = 44,           // rec0 condition; rec1 length = next else-branch or 0; rec2 length = end of block
  kSkipToBlockEnd = 45,  // placed before each else-branch
  kBreakBlock = 46,      // id0 levels (optional, default 1)
  kBlockRestart = 47,    // id0 levels (optional); closes every while body
  kBlockEnd = 48,
  kInputSettings = 49,
  kDefineInt = 50,      // rec0 declaration, rec1 initial value
  kDefineKeyword = 51,  // no effect at run time
  kLabelExists = 52,
  kAssign = 53,  // rec0 target (byte 3 = AssignOp 0..8), rec1 value; read directly, no decoder
  kLoad = 54,
  kLoop = 55,       // rec0 iteration limit (-1 endless); rec1 length = the end-of-loop instruction
  kBreakLoop = 56,  // id0 levels (optional)
  kNextLoop = 57,   // id0 levels (optional)
  kLoopEnd = 58,
  kMath = 60,
  kZoom = 61,
  kMenuItem = 62,
  kMenuPopup = 63,
  kMenuDelete = 64,
  kMenuQuery = 65,
  kCheckOnly66 = 66,  // decode arguments only
  kCheckOnly67 = 67,
  kCheckOnly68 = 68,
  kCursor = 69,
  kVideo = 70,
  kVideoClose = 71,
  kVideoQuery = 72,
  kTheora = 73,
  kTheoraStop = 74,
  kTheoraQuery = 75,
  kCheckOnly76 = 76,
  kNop77 = 77,
  kRegistryRead = 78,
  kReturn = 79,  // ids 0..15 int, 16..31 float (raw), 32..47 text; extra = counts
  kNop80 = 80,
  kMessageEnd = 81,  // id0 message number, id1 source line (the task's two message identifiers)
  kNop82 = 82,
  kNop83 = 83,
  kNop84 = 84,
  kSave = 86,
  kDataRelease = 87,
  kCheckOnly88 = 88,
  kSound = 89,
  kSoundDelete = 90,
  kSoundQuery = 91,
  kDefineText = 92,  // rec0 declaration, rec1 initial value
  kWindowSettings = 93,
  kScriptInfo = 94,
  kTask = 95,
  kTaskEnd = 96,
  kTaskInfo = 97,
  kTextFileLines = 98,
  kCheckOnly99 = 99,
  kTrayIcon = 100,
  kCheckOnly101 = 101,
  kArray = 102,
  kVariableInfo = 103,
  kWait = 104,  // id0 frames, id1 milliseconds
  kWindow = 105,
  kWindowHide = 106,
  kWindowQuery = 107,
  kMessageText = 108,  // id0 raw: the expression bytes are the literal Shift-JIS text, length = bytes
  kFrameFile = 109,
  kFrameFileRelease = 110,
  kFrameFileQuery = 111,
  kMessageValue = 112,  // id0 raw: expression; kind 1 integer, 2 float, 3/4 text
  kUtility = 116,
};

inline constexpr uint8_t code(Cmd c) { return static_cast<uint8_t>(c); }

// ---------------------------------------------------------------------------------
// Flow control. Block and loop instructions carry instruction indices (jump targets) in
// the length field of an argument record of type raw; such a record's offset is 0 and it
// has no expression. Targets are indices into the same script.
//   kBlock   (44): rec0 = condition, rec1.length = first else/else-if instruction (0: none),
//                  rec2.length = the block's end instruction (kBlockEnd)
//   kElse    (11): else-if: rec0 = condition, rec1.length = next else/else-if (0: none);
//                  plain else: no records
//   kLoop    (55): rec0 = limit, rec1.length = the loop's kLoopEnd instruction
// A while loop is a kBlock whose body ends with kBlockRestart (levels absent) followed by
// its kBlockEnd. Each else-branch is preceded by kSkipToBlockEnd.
// ---------------------------------------------------------------------------------
inline constexpr int32_t kPreResolvedLabel = 0x10000000;  // jump: length = label index + this
inline constexpr int32_t kPreResolvedMask = 0x0FFFFFFF;

// Call (43) and return (79) parameter counts in the extra field:
//   integer count = bits 3..7; text count = bits 9..13;
//   float count = (bits 0..2) * 4 + (bits 14..15). Each count is at most 16.
inline constexpr int kMaxCallValues = 16;

struct CallCounts {
  int integers = 0;
  int floats = 0;
  int texts = 0;
};

inline constexpr uint16_t encode_call_counts(CallCounts c) {
  const unsigned f = unsigned(c.floats);
  return uint16_t(((f >> 2) & 7u) | ((unsigned(c.integers) & 31u) << 3) | ((unsigned(c.texts) & 31u) << 9) |
                  ((f & 3u) << 14));
}

inline constexpr CallCounts decode_call_counts(uint16_t extra) {
  CallCounts c;
  c.integers = (extra >> 3) & 31;
  c.texts = (extra >> 9) & 31;
  c.floats = (extra & 7) * 4 + ((extra >> 14) & 3);
  return c;
}

// Argument ids of call and return values: call takes the label as id 0 and value i
// (1-based) as kCallIntegerBase + i etc.; return has no label and is shifted down by one.
inline constexpr int kCallIntegerBase = 0;  // integer i -> id i
inline constexpr int kCallFloatBase = 16;   // float i   -> id 16 + i
inline constexpr int kCallTextBase = 32;    // text i    -> id 32 + i
inline constexpr int kReturnIntegerBase = -1;
inline constexpr int kReturnFloatBase = 15;
inline constexpr int kReturnTextBase = 31;

}  // namespace koromi::format::kmbin
