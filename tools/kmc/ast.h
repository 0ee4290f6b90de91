#pragma once
// The syntax tree of one script (after includes are spliced in).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace koromi::kmc {

enum class ValueType : uint8_t { kInteger, kFloat, kText };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind : uint8_t {
  kInteger,    // value.i
  kFloat,      // value.f
  kText,       // text (Shift-JIS, escapes resolved)
  kName,       // name, optional indices: a variable, a constant or a system value ($name)
  kReference,  // sigil (1 or 2) applied to operand (a kName)
  kUnary,      // op: '-', '!', '~'
  kBinary,     // op: token text ("+", "==", "&&", ...)
  kConvert,    // name: "int", "float" or "text"; operand
};

struct Expr {
  ExprKind kind = ExprKind::kInteger;
  SourcePos pos;
  int64_t int_value = 0;
  double float_value = 0.0;
  std::string text;           // literal text, or the name for kName / kConvert
  std::string op;             // operator for kUnary / kBinary
  bool system = false;        // kName written with '$'
  int sigil = 0;              // kReference: 1 for '@', 2 for '@@'
  std::vector<ExprPtr> args;  // indices (kName), operands (others)
  int depth = 1;              // levels of this tree: 1 + the deepest operand's
};

enum class StmtKind : uint8_t {
  kDeclare,  // [scope] type name[dims] [= init]; is_dim: run-time definition
  kConst,    // const name = expr
  kAssign,   // target op value
  kCommand,  // name args
  kLabel,
  kJump,       // target
  kCall,       // target, values
  kReturn,     // values
  kIf,         // conditions[i] with bodies[i]; a final else has a null condition
  kWhile,      // conditions[0], bodies[0]
  kLoop,       // count (may be null: endless), bodies[0]
  kBreak,      // levels
  kNext,       // levels
  kEnd,        // optional restart value (in args)
  kMessage,    // one text line: segments
  kPage,       // explicit end of message
  kBlankLine,  // a blank line (ends an open message)
};

struct CommandArg {
  SourcePos pos;
  std::string name;  // empty for the positional argument
  std::string op;    // "=", "+=", "-=", "*=", "/=", or "" for a bare flag
  ExprPtr value;     // null for a bare flag
};

struct MessageSegment {
  SourcePos pos;
  std::string text;  // literal bytes when value is null
  ExprPtr value;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct Stmt {
  StmtKind kind = StmtKind::kCommand;
  SourcePos pos;
  int line = 0;         // the line the engine reports: pos.line, or for a statement of an
                        // included file the line of the script's include statement
  std::string file;     // source file of this statement (includes differ from the script)
  std::string excerpt;  // its source line, UTF-8, for messages
  std::string name;     // declaration, constant, label, command name
  std::string op;       // assignment operator
  int scope = 0;        // declarations: 0 default, 1 global, 2 local, 3 persistent
  int var_class = 1;    // declarations: class 1..4
  ValueType type = ValueType::kInteger;
  bool is_dim = false;
  int levels = 1;  // break / next
  std::vector<ExprPtr> dims;
  ExprPtr target;               // assignment target, jump/call target, loop count
  ExprPtr value;                // assignment value, declaration initial value, constant value
  std::vector<ExprPtr> values;  // call / return values, end restart
  std::vector<CommandArg> args;
  std::vector<ExprPtr> conditions;
  std::vector<SourcePos> branches;  // kIf: where each "else" is written
  std::vector<Block> bodies;
  std::vector<MessageSegment> segments;
};

struct ScriptAst {
  std::string name;  // as listed in kmt_list.kbn
  Block body;
};

}  // namespace koromi::kmc
