/*
 * Turns one script's source into a tree of statements and expressions. A Lexer turns each
 * Shift-JIS line into tokens: a message line becomes one token, block comments may span lines, and
 * every line ends in a newline token marked when it held nothing. A Parser lexes its whole file on
 * construction and then descends recursively over the tokens. On any syntax error it records a
 * diagnostic, throws ParseError, and parse_statement skips to the end of the line, so one run
 * reports many errors. An include runs a nested Parser over the resolved text, which appends into
 * the same block and shares the stack of open includes. The {...} parts of a message are lexed
 * apart and parsed by swapping the token vector for a while.
 */
#include "parser.h"
#include "format/sjis_lead.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "format/kmbin_commands.h"
#include "suggest.h"

namespace koromi::kmc {

namespace {
// The commands a script may call by name, for "did you mean".
std::vector<std::string_view> callable_commands() {
  // Commands marked statement_only are left out, since only the rest can be called by name.
  std::vector<std::string_view> names;
  for (const format::kmbin::CommandSpec& c : format::kmbin::standard_commands())
    if (!c.statement_only) names.push_back(c.name);
  return names;
}
}  // namespace
namespace {

namespace kb = format::kmbin;

// Declared here because Lexer::prose_line needs it before its definition below.
const std::set<std::string>& keywords();

// All character classes are ASCII only; bytes from 0x80 up are never letters or digits.
bool is_lead(unsigned char c) { return format::is_sjis_lead_byte(c); }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// kSysName is a "$name", whose token text drops the '$'. kMessage is the rest of a message line,
// taken whole.
enum class Tok : uint8_t { kIdent, kSysName, kInt, kFloat, kText, kPunct, kMessage, kNewline, kEof };

struct Token {
  Tok kind = Tok::kEof;
  SourcePos pos;
  std::string text;  // identifier, punctuation, literal text, message content
  int64_t int_value = 0;
  double float_value = 0.0;
  bool blank = false;  // kNewline: the line held nothing but white space
};

// Column (1-based, characters) of byte `at` in a Shift-JIS line.
int column_of(const std::string& line, size_t at) {
  // A lead byte and its trail byte count as one character; for the bytes 0x82 0xA0 'x', byte 2 is
  // column 2.
  int col = 1;
  for (size_t i = 0; i < at && i < line.size(); ++i, ++col)
    if (is_lead(static_cast<unsigned char>(line[i]))) ++i;
  return col;
}

class Lexer {
 public:
  // Column of byte `at` of line `s`, counted on from the previous call on the same line so
  // that a long line costs linear time.
  int col(const std::string& s, size_t at) {
    // The cache is keyed by the string's address and restarts when the string changes or `at`
    // moves backwards.
    if (&s != m_col_text || at < m_col_byte) {
      m_col_text = &s;
      m_col_byte = 0;
      m_col_value = 1;
    }
    while (m_col_byte < at && m_col_byte < s.size()) {
      m_col_byte += is_lead(static_cast<unsigned char>(s[m_col_byte])) ? 2 : 1;
      ++m_col_value;
    }
    return m_col_value;
  }

  Lexer(const SourceText& src, Diagnostics& diag) : m_src(src), m_diag(diag) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (size_t n = 0; n < m_src.lines.size(); ++n) lex_line(int(n) + 1, m_src.lines[n].sjis, out);
    if (m_in_comment) error(m_comment_pos, "comment is not closed");
    Token eof;
    eof.kind = Tok::kEof;
    eof.pos = {int(m_src.lines.size()) + 1, 1};
    out.push_back(eof);
    return out;
  }

  // Lexes an expression embedded in a message line ({...}), positioned at `line`/`col0`.
  std::vector<Token> run_fragment(int line, const std::string& text, size_t begin, size_t end) {
    std::vector<Token> out;
    lex_range(line, text, begin, end, out);
    Token eof;
    eof.kind = Tok::kEof;
    // The end token sits at the column of `end`, so an error such as a missing ')' points at the
    // closing brace.
    eof.pos = {line, col(text, end)};
    out.push_back(eof);
    return out;
  }

 private:
  void error(SourcePos pos, std::string msg) {
    // A position past the last line, such as the end token's, gets an empty excerpt.
    const std::string& ex = pos.line >= 1 && size_t(pos.line) <= m_src.lines.size()
                                ? m_src.lines[size_t(pos.line) - 1].utf8
                                : std::string();
    m_diag.error(m_src.name, pos, std::move(msg), ex);
  }

  // After leading blanks, a '>' or any byte from 0x80 up makes the whole line a message; the '>'
  // and one following space are dropped, so ">  hi" gives " hi". A line that starts inside an open
  // comment is never a message.
  void lex_line(int line_no, const std::string& s, std::vector<Token>& out) {
    size_t i = 0;
    bool any = false;
    if (!m_in_comment) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      const unsigned char c = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
      if (c == '>' || c >= 0x80) {
        size_t begin = i;
        if (c == '>') {
          ++begin;
          if (begin < s.size() && s[begin] == ' ') ++begin;
        }
        Token t;
        t.kind = Tok::kMessage;
        t.pos = {line_no, col(s, begin)};
        t.text = s.substr(begin);
        out.push_back(t);
        any = true;
        i = s.size();
      }
    }
    if (!any && !m_in_comment && prose_line(line_no, s, i)) i = s.size();
    // The newline token is blank only when the line made no token and held no comment, so a
    // comment-only line does not count as a blank line.
    if (i < s.size() || m_in_comment) any |= lex_range(line_no, s, i, s.size(), out);
    Token nl;
    nl.kind = Tok::kNewline;
    nl.pos = {line_no, col(s, s.size())};
    nl.blank = !any && !m_line_had_comment;
    m_line_had_comment = false;
    out.push_back(nl);
  }

  // A line of words that is neither a statement nor a message: text meant to be shown,
  // written without its '>'. It gets one error that says so, instead of one for its first
  // word and more for its punctuation; the line is skipped. The test: a first word that is
  // no keyword and no command, then a second word not followed by '=' (an assignment or a
  // misspelt command's argument).
  bool prose_line(int line_no, const std::string& s, size_t i) {
    auto word_end = [&](size_t j) {
      while (j < s.size() && is_ident_char(s[j])) ++j;
      return j;
    };
    auto skip_spaces = [&](size_t j) {
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      return j;
    };
    if (i >= s.size() || !is_ident_start(s[i])) return false;
    const size_t first_end = word_end(i);
    const std::string first = s.substr(i, first_end - i);
    if (first_end < s.size() && s[first_end] != ' ' && s[first_end] != '\t') return false;
    if (keywords().count(first) || kb::find_command(first)) return false;
    const size_t second = skip_spaces(first_end);
    if (second == first_end || second >= s.size() || !is_ident_start(s[second])) return false;
    const size_t after = skip_spaces(word_end(second));
    // "Hello there friend" is taken as prose, while "foo x = 1" and "foo x[2]" are left to the
    // statement parser.
    if (after < s.size() && (s[after] == '=' || s[after] == '[')) return false;
    const std::string suggestion = did_you_mean(first, callable_commands());
    error({line_no, col(s, i)}, "unknown command or statement '" + first + "'" +
                                    (suggestion.empty() ? "; a line of text to show starts with '>'" : suggestion));
    return true;
  }

  // Returns whether any token was produced.
  bool lex_range(int line_no, const std::string& s, size_t i, size_t end, std::vector<Token>& out) {
    bool any = false;
    while (i < end) {
      if (m_in_comment) {
        m_line_had_comment = true;
        const size_t close = s.find("*/", i);
        if (close == std::string::npos || close + 2 > end) return any;
        m_in_comment = false;
        i = close + 2;
        continue;
      }
      const char c = s[i];
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      const SourcePos pos{line_no, col(s, i)};
      // "//" ends the line's tokens, so nothing after it is lexed.
      if (c == '/' && i + 1 < end && s[i + 1] == '/') {
        m_line_had_comment = true;
        return any;
      }
      if (c == '/' && i + 1 < end && s[i + 1] == '*') {
        m_in_comment = true;
        m_line_had_comment = true;
        // Remembered so that a comment never closed can be reported where it opened.
        m_comment_pos = pos;
        i += 2;
        continue;
      }
      Token t;
      t.pos = pos;
      any = true;
      // A dot stays inside a name only when a letter or '_' follows it, so "a.b" is one token
      // while "a." ends before the dot. "$" directly followed by a letter gives a system name.
      if (is_ident_start(c) || (c == '$' && i + 1 < end && is_ident_start(s[i + 1]))) {
        const bool sys = c == '$';
        size_t j = sys ? i + 1 : i;
        while (j < end && (is_ident_char(s[j]) || (s[j] == '.' && j + 1 < end && is_ident_start(s[j + 1])))) ++j;
        t.kind = sys ? Tok::kSysName : Tok::kIdent;
        t.text = s.substr(sys ? i + 1 : i, j - (sys ? i + 1 : i));
        i = j;
      } else if (is_digit(c) || (c == '.' && i + 1 < end && is_digit(s[i + 1]))) {
        i = lex_number(s, i, end, t);
      } else if (c == '"') {
        i = lex_text(s, i, end, t);
      } else {
        static const char* const kPuncts[] = {
            "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "++", "--", "@@"};
        t.kind = Tok::kPunct;
        for (const char* p : kPuncts) {
          // Two-character punctuation is tried first, so "<=" is not split into '<' and '='. The i
          // + 2 <= end test keeps a fragment from taking a character past its end.
          if (s.compare(i, 2, p) == 0 && i + 2 <= end) {
            t.text = p;
            break;
          }
        }
        if (t.text.empty()) {
          // std::strchr also matches the string's terminating null, which is why a zero byte is
          // ruled out separately.
          if (std::strchr("+-*/%&|^~!<>=()[]{},:@", c) && c != 0) {
            t.text = std::string(1, c);
          } else {
            // Characters from 0x80 up are shown as '?', and a lead byte is skipped with its trail
            // so the trail is not lexed as a character of its own.
            error(pos, std::string("unexpected character '") +
                           (static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "?") + "'");
            ++i;
            if (is_lead(static_cast<unsigned char>(c))) ++i;
            continue;
          }
        }
        i += t.text.size();
      }
      out.push_back(std::move(t));
    }
    return any;
  }

  size_t lex_number(const std::string& s, size_t i, size_t end, Token& t) {
    size_t j = i;
    if (s[i] == '0' && i + 1 < end && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      j = i + 2;
      uint64_t v = 0;
      bool overflow = false;
      const size_t digits_at = j;
      while (j < end && std::isxdigit(static_cast<unsigned char>(s[j]))) {
        // A top nibble already set means the next shift by four loses bits, so 17 significant hex
        // digits are reported. The value is still kept, wrapped.
        if (v >> 60) overflow = true;
        v = v * 16 +
            uint64_t(std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(s[j]) - 'a' + 10));
        ++j;
      }
      if (j == digits_at) error(t.pos, "hexadecimal number without digits");
      if (overflow) error(t.pos, "number does not fit in 64 bits");
      t.kind = Tok::kInt;
      t.int_value = int64_t(v);
    } else {
      bool is_float = false;
      while (j < end && is_digit(s[j])) ++j;
      // A dot followed by another dot does not make a float, so "1..2" lexes 1 as an integer; "1."
      // alone is a float.
      if (j < end && s[j] == '.' && (j + 1 >= end || s[j + 1] != '.')) {
        is_float = true;
        ++j;
        while (j < end && is_digit(s[j])) ++j;
      }
      if (j < end && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < end && (s[k] == '+' || s[k] == '-')) ++k;
        // An exponent counts only when digits follow. "1e" stays the integer 1, and its 'e' is
        // then reported as a letter after a number.
        if (k < end && is_digit(s[k])) {
          is_float = true;
          j = k;
          while (j < end && is_digit(s[j])) ++j;
        }
      }
      const std::string num = s.substr(i, j - i);
      errno = 0;
      if (is_float) {
        t.kind = Tok::kFloat;
        t.float_value = std::strtod(num.c_str(), nullptr);
        // strtod gives infinity for a value too large for a double, which is reported here.
        if (!std::isfinite(t.float_value)) error(t.pos, "number is too large");
      } else {
        t.kind = Tok::kInt;
        const unsigned long long v = std::strtoull(num.c_str(), nullptr, 10);
        // 9223372036854775808 is allowed so that its negation is the smallest integer.
        if (errno == ERANGE || v > 9223372036854775808ull) error(t.pos, "number does not fit in 64 bits");
        // 2^63 is stored wrapped to the smallest int64; parse_unary accepts it only directly after
        // a minus, and parse_primary reports it anywhere else.
        t.int_value = int64_t(v);
      }
    }
    // Only one error is given, and all the trailing letters are consumed, so "12abc" stays a
    // single token.
    if (j < end && is_ident_char(s[j])) error({t.pos.line, col(s, j)}, "unexpected letter after a number");
    while (j < end && is_ident_char(s[j])) ++j;
    return j;
  }

  size_t lex_text(const std::string& s, size_t i, size_t end, Token& t) {
    t.kind = Tok::kText;
    size_t j = i + 1;
    while (j < end) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c == '"') {
        if (t.text.size() > 4095) error(t.pos, "text is longer than 4095 bytes");
        return j + 1;
      }
      // A lead byte and its trail are copied together, so a trail byte equal to '\' or '"' is
      // never taken as an escape or as the closing quote.
      if (is_lead(c) && j + 1 < end) {
        t.text += s.substr(j, 2);
        j += 2;
        continue;
      }
      if (c == '\\' && j + 1 < end) {
        const char e = s[j + 1];
        switch (e) {
          case 'n':
            t.text += '\n';
            break;
          case 't':
            t.text += '\t';
            break;
          case '\\':
            t.text += '\\';
            break;
          case '"':
            t.text += '"';
            break;
          default:
            // An unknown escape is reported and produces no character, and both of its bytes are
            // skipped.
            error({t.pos.line, col(s, j)}, std::string("unknown escape '\\") +
                                               (static_cast<unsigned char>(e) < 0x80 ? std::string(1, e) : "?") + "'");
        }
        j += 2;
        continue;
      }
      t.text += char(c);
      ++j;
    }
    // An unclosed text takes the rest of the range, so no further tokens come from that line.
    error(t.pos, "text is not closed");
    return end;
  }

  const SourceText& m_src;
  Diagnostics& m_diag;
  // The state of col(): the line last measured, the byte reached on it and the column of that
  // byte.
  const std::string* m_col_text = nullptr;
  size_t m_col_byte = 0;
  int m_col_value = 1;
  // Stays set across lines while a block comment is open.
  bool m_in_comment = false;
  bool m_line_had_comment = false;
  SourcePos m_comment_pos;
};

// These words cannot be variable names (parse_declaration) or values (parse_postfix_name), and
// prose_line never treats a line that starts with one as prose.
const std::set<std::string>& keywords() {
  static const std::set<std::string> k = {"label", "const", "global", "local",  "persistent", "int",  "float",
                                          "text",  "dim",   "if",     "else",   "while",      "loop", "break",
                                          "next",  "jump",  "call",   "return", "end",        "page", "include"};
  return k;
}

class Parser {
 public:
  // The source is lexed whole here. A non-zero include_line marks an included file and holds the
  // line of the outermost include statement.
  Parser(const SourceText& src, const IncludeResolver& resolve, Diagnostics& diag, int depth,
         std::vector<std::string>& include_stack, int include_line = 0)
      : m_src(src),
        m_resolve(resolve),
        m_diag(diag),
        m_depth(depth),
        m_include_stack(include_stack),
        m_include_line(include_line) {
    Lexer lx(src, diag);
    m_toks = lx.run();
  }

  // Parses the whole file into `out`.
  void parse_file(Block& out) {
    // A '}' at file level has no block to close, so it is reported and skipped.
    while (!at(Tok::kEof)) {
      if (is_punct("}")) {
        error(peek().pos, "'}' without an open block");
        next();
        continue;
      }
      parse_statement(out);
    }
  }

 private:
  // ----- token helpers -----
  const Token& peek(size_t k = 0) const { return m_toks[std::min(m_pos + k, m_toks.size() - 1)]; }
  bool at(Tok k) const { return peek().kind == k; }
  bool is_punct(const char* p, size_t k = 0) const { return peek(k).kind == Tok::kPunct && peek(k).text == p; }
  bool is_ident(const char* w, size_t k = 0) const { return peek(k).kind == Tok::kIdent && peek(k).text == w; }
  const Token& next() {
    const Token& t = peek();
    // next never moves past the end token, so error recovery cannot run off the vector.
    if (m_pos < m_toks.size() - 1) ++m_pos;
    return t;
  }
  std::string excerpt(int line) const {
    return line >= 1 && size_t(line) <= m_src.lines.size() ? m_src.lines[size_t(line) - 1].utf8 : std::string();
  }
  void error(SourcePos pos, std::string msg) { m_diag.error(m_src.name, pos, std::move(msg), excerpt(pos.line)); }

  // Carries nothing, because the diagnostic is always recorded before the throw.
  struct ParseError {};
  // Skips to the end of the current line after an error.
  void recover() {
    while (!at(Tok::kNewline) && !at(Tok::kEof)) next();
  }
  void expect_punct(const char* p) {
    if (!is_punct(p)) {
      error(peek().pos, std::string("expected '") + p + "'" + describe_found());
      throw ParseError{};
    }
    next();
  }
  std::string describe_found() const {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::kNewline:
        return " before the end of the line";
      case Tok::kEof:
        return " before the end of the file";
      case Tok::kIdent:
        return ", found '" + t.text + "'";
      case Tok::kPunct:
        return ", found '" + t.text + "'";
      default:
        return "";
    }
  }
  std::string expect_ident(const char* what) {
    // Dotted names are command names, so they are refused wherever a plain name is declared.
    if (!at(Tok::kIdent) || peek().text.find('.') != std::string::npos) {
      error(peek().pos, std::string("expected ") + what + describe_found());
      throw ParseError{};
    }
    return next().text;
  }
  void end_of_statement() {
    if (at(Tok::kNewline)) {
      next();
      return;
    }
    // The end of the file and a closing brace end a statement without being consumed; parse_body
    // needs the '}' itself.
    if (at(Tok::kEof) || is_punct("}")) return;
    error(peek().pos, "unexpected text after the statement" + describe_found());
    throw ParseError{};
  }

  StmtPtr make(StmtKind k, const Token& at_tok) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->pos = at_tok.pos;
    // Statements of an included file take the outer include's line, but keep their own file name
    // and excerpt.
    s->line = m_include_line > 0 ? m_include_line : at_tok.pos.line;
    s->file = m_src.name;
    s->excerpt = excerpt(at_tok.pos.line);
    return s;
  }

  // ----- statements -----
  void parse_statement(Block& out) {
    const Token& t = peek();
    if (t.kind == Tok::kNewline) {
      // Only wholly blank lines become statements; a line that held only a comment does not.
      if (t.blank) out.push_back(make(StmtKind::kBlankLine, t));
      next();
      return;
    }
    const size_t start = m_pos;
    try {
      parse_statement_inner(out);
    } catch (const ParseError&) {
      // When the statement failed on its first token, one token is skipped so that recovery always
      // moves forward.
      if (m_pos == start) next();
      recover();
      if (at(Tok::kNewline)) next();
    }
  }

  void parse_statement_inner(Block& out) {
    const Token& t = peek();
    if (t.kind == Tok::kMessage) {
      out.push_back(parse_message(next()));
      end_of_statement();
      return;
    }
    if (t.kind == Tok::kSysName) {
      out.push_back(parse_assignment());
      end_of_statement();
      return;
    }
    if (t.kind != Tok::kIdent) {
      error(t.pos, "expected a statement" + describe_found());
      throw ParseError{};
    }
    const std::string& w = t.text;
    // parse_include checks the end of the statement itself, so it returns before the shared check
    // below.
    if (w == "include") return parse_include(out);
    if (w == "label") {
      auto s = make(StmtKind::kLabel, next());
      s->name = expect_ident("a label name");
      out.push_back(std::move(s));
    } else if (w == "const") {
      auto s = make(StmtKind::kConst, next());
      s->name = expect_ident("a constant name");
      expect_punct("=");
      s->value = parse_expr();
      out.push_back(std::move(s));
    } else if (w == "global" || w == "local" || w == "persistent" || w == "int" || w == "float" || w == "text" ||
               w == "dim") {
      out.push_back(parse_declaration());
    } else if (w == "if") {
      out.push_back(parse_if());
      return;
    } else if (w == "while") {
      auto s = make(StmtKind::kWhile, next());
      s->conditions.push_back(parse_expr());
      s->bodies.emplace_back();
      parse_body(s->bodies.back());
      out.push_back(std::move(s));
      end_of_statement();
      return;
    } else if (w == "loop") {
      auto s = make(StmtKind::kLoop, next());
      // Without an expression the loop is written "loop {".
      if (!is_punct("{")) s->target = parse_expr();
      s->bodies.emplace_back();
      parse_body(s->bodies.back());
      out.push_back(std::move(s));
      end_of_statement();
      return;
    } else if (w == "break" || w == "next") {
      auto s = make(w == "break" ? StmtKind::kBreak : StmtKind::kNext, next());
      if (at(Tok::kInt)) {
        const Token& n = next();
        // An out-of-range count is reported but stored anyway, and parsing goes on. The range 1 to
        // 63 matches the nesting limit of parse_body.
        if (n.int_value < 1 || n.int_value > 63) error(n.pos, "levels must be 1 to 63");
        s->levels = int(n.int_value);
      }
      out.push_back(std::move(s));
    } else if (w == "jump") {
      auto s = make(StmtKind::kJump, next());
      s->target = parse_label_target();
      out.push_back(std::move(s));
    } else if (w == "call") {
      auto s = make(StmtKind::kCall, next());
      s->target = parse_label_target();
      // The parenthesised argument list is optional, and "call x()" gives no values.
      if (is_punct("(")) {
        next();
        if (!is_punct(")")) {
          for (;;) {
            s->values.push_back(parse_expr());
            if (!is_punct(",")) break;
            next();
          }
        }
        expect_punct(")");
      }
      out.push_back(std::move(s));
    } else if (w == "return") {
      auto s = make(StmtKind::kReturn, next());
      // return and end take values only when something other than the line's end or a closing
      // brace follows.
      if (!at(Tok::kNewline) && !at(Tok::kEof) && !is_punct("}")) {
        for (;;) {
          s->values.push_back(parse_expr());
          if (!is_punct(",")) break;
          next();
        }
      }
      out.push_back(std::move(s));
    } else if (w == "end") {
      auto s = make(StmtKind::kEnd, next());
      if (!at(Tok::kNewline) && !at(Tok::kEof) && !is_punct("}")) s->values.push_back(parse_expr());
      out.push_back(std::move(s));
    } else if (w == "page") {
      out.push_back(make(StmtKind::kPage, next()));
    } else if (w == "else") {
      error(t.pos, "'else' without 'if'");
      throw ParseError{};
    } else if (kb::find_command(w)) {
      out.push_back(parse_command());
    } else if (w.find('.') != std::string::npos) {
      error(t.pos, "unknown command '" + w + "'" + did_you_mean(w, callable_commands()));
      throw ParseError{};
    } else if (is_punct("=", 1) || is_punct("[", 1) || is_punct("+=", 1) || is_punct("-=", 1) || is_punct("*=", 1) ||
               is_punct("/=", 1) || is_punct("%=", 1) || is_punct("&=", 1) || is_punct("|=", 1) || is_punct("^=", 1) ||
               is_punct("++", 1) || is_punct("--", 1)) {
      out.push_back(parse_assignment());
    } else {
      error(t.pos, "unknown command or statement '" + w + "'" + did_you_mean(w, callable_commands()));
      throw ParseError{};
    }
    end_of_statement();
  }

  void parse_include(Block& out) {
    const Token& kw = next();
    if (!at(Tok::kText)) {
      error(peek().pos, "expected the file name in quotes after 'include'");
      throw ParseError{};
    }
    const Token& path = next();
    // The statement's end is checked before the include is resolved, so the failures below return
    // rather than throw, and the parse goes on at the next line.
    end_of_statement();
    if (m_depth >= 16) {
      error(kw.pos, "includes are nested too deeply");
      return;
    }
    for (const std::string& open : m_include_stack) {
      // Cycles are found by comparing the path text exactly as written in the include statements.
      if (open == path.text) {
        error(path.pos, "'" + path.text + "' includes itself");
        return;
      }
    }
    // With no resolver set, every include is reported as unreadable.
    std::optional<SourceText> text = m_resolve ? m_resolve(m_src.name, path.text) : std::nullopt;
    if (!text) {
      error(path.pos, "cannot read included file '" + path.text + "'");
      return;
    }
    if (!text->unreadable.empty()) {
      error(path.pos, "cannot include '" + path.text + "': it " + text->unreadable);
      return;
    }
    m_include_stack.push_back(path.text);
    // Error locations of the engine name the script, so statements of an included file
    // report the line of the include statement.
    Parser inner(*text, m_resolve, m_diag, m_depth + 1, m_include_stack,
                 m_include_line > 0 ? m_include_line : kw.pos.line);
    // The included file's statements are appended straight into the including block.
    inner.parse_file(out);
    m_include_stack.pop_back();
  }

  // A plain name that is not a keyword, has no dot and is not followed by '[' or '+' becomes a
  // text literal, so "jump start" targets the label "start". "jump start + 1" or an element is
  // parsed as an expression instead.
  ExprPtr parse_label_target() {
    // A bare name is the label itself; anything else is a text expression.
    if (at(Tok::kIdent) && !keywords().count(peek().text) && peek().text.find('.') == std::string::npos &&
        !is_punct("[", 1) && !is_punct("+", 1)) {
      const Token& n = next();
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kText;
      e->pos = n.pos;
      e->text = n.text;
      return e;
    }
    return parse_expr();
  }

  void parse_body(Block& body) {
    // At most 63 blocks may nest. Depth restores the count on every exit, including when
    // ParseError is thrown.
    if (m_blocks >= 63) {
      error(peek().pos, "blocks are nested more than 63 deep");
      throw ParseError{};
    }
    struct Depth {
      int& d;
      explicit Depth(int& v) : d(v) { ++d; }
      ~Depth() { --d; }
    } depth(m_blocks);
    const SourcePos opened = peek().pos;
    expect_punct("{");
    // A '{' must end its line, so "if x { a = 1 }" on one line is refused.
    if (!at(Tok::kNewline)) {
      error(peek().pos, "a block's statements start on the line after '{'");
      throw ParseError{};
    }
    next();
    while (!is_punct("}")) {
      if (at(Tok::kEof)) {
        // A body that runs to the end of the file is reported at its opening brace.
        error(opened, "the block opened here is not closed with '}' before the end of the file");
        throw ParseError{};
      }
      parse_statement(body);
    }
    next();
  }

  StmtPtr parse_if() {
    auto s = make(StmtKind::kIf, next());
    s->conditions.push_back(parse_expr());
    s->bodies.emplace_back();
    parse_body(s->bodies.back());
    for (;;) {
      // "else" may follow the closing brace or start the next line.
      size_t k = 0;
      while (peek(k).kind == Tok::kNewline && !peek(k).blank) ++k;
      if (!is_ident("else", k)) break;
      m_pos += k;
      s->branches.push_back(next().pos);
      if (is_ident("if")) {
        next();
        s->conditions.push_back(parse_expr());
      } else {
        // conditions and bodies run side by side, with a null condition marking a plain else;
        // branches holds the position of each else. A plain else ends the chain.
        s->conditions.push_back(nullptr);
      }
      s->bodies.emplace_back();
      parse_body(s->bodies.back());
      if (!s->conditions.back()) break;
    }
    end_of_statement();
    return s;
  }

  StmtPtr parse_declaration() {
    // The order is: optional "dim", an optional scope with an optional class in parentheses, the
    // type, the name, any bracketed sizes, then an optional initial value.
    auto s = make(StmtKind::kDeclare, peek());
    if (is_ident("dim")) {
      next();
      s->is_dim = true;
    }
    if (is_ident("global") || is_ident("local") || is_ident("persistent")) {
      const std::string w = next().text;
      // Scopes are numbered global 1, local 2, persistent 3; with no scope word the field keeps
      // its default.
      s->scope = w == "global" ? 1 : w == "local" ? 2 : 3;
      if (is_punct("(")) {
        next();
        if (!at(Tok::kInt) || peek().int_value < 1 || peek().int_value > 4) {
          error(peek().pos, "variable class must be 1 to 4");
          throw ParseError{};
        }
        s->var_class = int(next().int_value);
        expect_punct(")");
      }
    }
    if (is_ident("int"))
      s->type = ValueType::kInteger;
    else if (is_ident("float"))
      s->type = ValueType::kFloat;
    else if (is_ident("text"))
      s->type = ValueType::kText;
    else {
      error(peek().pos, "expected 'int', 'float' or 'text'" + describe_found());
      throw ParseError{};
    }
    next();
    const Token& name_tok = peek();
    s->name = expect_ident("a variable name");
    if (keywords().count(s->name) || kb::find_command(s->name)) {
      // A reserved name is reported without a throw, so the rest of the declaration is still
      // parsed.
      error(name_tok.pos, "'" + s->name + "' is a reserved word");
    }
    s->pos = name_tok.pos;
    while (is_punct("[")) {
      next();
      s->dims.push_back(parse_expr());
      expect_punct("]");
    }
    // More than eight sizes are all parsed first and then reported once.
    if (s->dims.size() > 8) error(name_tok.pos, "a variable has at most 8 dimensions");
    if (is_punct("=")) {
      next();
      s->value = parse_expr();
    }
    return s;
  }

  StmtPtr parse_assignment() {
    auto s = make(StmtKind::kAssign, peek());
    s->target = parse_postfix_name();
    const Token& op = peek();
    static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    for (const char* o : kOps) {
      if (is_punct(o)) {
        next();
        s->op = o;
        s->value = parse_expr();
        return s;
      }
    }
    if (is_punct("++") || is_punct("--")) {
      // "x++" becomes "x += 1", with the literal 1 placed at the operator.
      s->op = is_punct("++") ? "+=" : "-=";
      next();
      auto one = std::make_unique<Expr>();
      one->kind = ExprKind::kInteger;
      one->pos = op.pos;
      one->int_value = 1;
      s->value = std::move(one);
      return s;
    }
    error(op.pos, "expected an assignment operator" + describe_found());
    throw ParseError{};
  }

  StmtPtr parse_command() {
    const Token& name_tok = next();
    auto s = make(StmtKind::kCommand, name_tok);
    s->name = name_tok.text;
    const kb::CommandSpec* cmd = kb::find_command(s->name);
    bool first = true;
    while (!at(Tok::kNewline) && !at(Tok::kEof) && !is_punct("}")) {
      if (!first) expect_punct(",");
      CommandArg arg;
      arg.pos = peek().pos;
      // A name followed by an operator is an argument name even when the command has no
      // such argument (the compiler says so); a bare name is a flag only if it is one.
      const bool with_op =
          is_punct("=", 1) || is_punct("+=", 1) || is_punct("-=", 1) || is_punct("*=", 1) || is_punct("/=", 1);
      const bool bare =
          peek(1).kind == Tok::kNewline || peek(1).kind == Tok::kEof || is_punct(",", 1) || is_punct("}", 1);
      const bool named = at(Tok::kIdent) && (with_op || (bare && cmd && kb::find_arg(*cmd, peek().text)));
      if (named) {
        arg.name = next().text;
        if (is_punct("=") || is_punct("+=") || is_punct("-=") || is_punct("*=") || is_punct("/=")) {
          arg.op = next().text;
          arg.value = parse_expr();
        }
      } else if (first) {
        arg.op = "=";
        arg.value = parse_expr();
      } else {
        error(arg.pos, "expected an argument name of '" + s->name + "'" + describe_found());
        throw ParseError{};
      }
      s->args.push_back(std::move(arg));
      first = false;
    }
    return s;
  }

  StmtPtr parse_message(const Token& t) {
    auto s = make(StmtKind::kMessage, t);
    const std::string& text = t.text;
    // The engine's message buffer holds 8190 bytes; a longer line could never be shown.
    if (text.size() > 8190) {
      error(t.pos, "message line is longer than 8190 bytes");
      throw ParseError{};
    }
    const std::string& line = m_src.lines[size_t(t.pos.line) - 1].sjis;
    // The message text is the end of its source line, so base is the byte offset where it starts;
    // it turns offsets in the text into columns on the line.
    const size_t base = line.size() - text.size();
    std::string lit;
    SourcePos lit_pos = t.pos;
    auto flush = [&](size_t at) {
      if (!lit.empty()) s->segments.push_back({lit_pos, lit, nullptr});
      lit.clear();
      lit_pos = {t.pos.line, column_of(line, base + at)};
    };
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (is_lead(c) && i + 1 < text.size()) {
        lit += text.substr(i, 2);
        i += 2;
      } else if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == char(c)) {
        lit += char(c);
        i += 2;
      } else if (c == '{') {
        size_t close = i + 1;
        // The scan for '}' steps over lead-byte pairs, so a trail byte cannot close the
        // expression.
        while (close < text.size() && text[close] != '}')
          close += is_lead(static_cast<unsigned char>(text[close])) ? 2 : 1;
        if (close >= text.size()) {
          error({t.pos.line, column_of(line, base + i)}, "'{' in message text is not closed (write '{{' for a brace)");
          throw ParseError{};
        }
        flush(i);
        // A fresh Lexer is used, so the fragment starts with no open comment.
        Lexer lx(m_src, m_diag);
        std::vector<Token> toks = lx.run_fragment(t.pos.line, line, base + i + 1, base + close);
        // The fragment's tokens take the place of the file's tokens while it is parsed. The
        // position is saved, and both are restored after the catch, so a ParseError inside braces
        // cannot leave the parser on the wrong vector.
        std::swap(toks, m_toks);
        const size_t saved = m_pos;
        m_pos = 0;
        MessageSegment seg;
        seg.pos = {t.pos.line, column_of(line, base + i + 1)};
        try {
          seg.value = parse_expr();
          if (!at(Tok::kEof)) error(peek().pos, "unexpected text in '{...}'" + describe_found());
        } catch (const ParseError&) {
        }
        std::swap(toks, m_toks);
        m_pos = saved;
        // A failed expression is left out; its error has already been recorded. Leftover text
        // after a parsed expression is reported, and the segment is still kept.
        if (seg.value) s->segments.push_back(std::move(seg));
        i = close + 1;
        lit_pos = {t.pos.line, column_of(line, base + i)};
      } else if (c == '}') {
        error({t.pos.line, column_of(line, base + i)}, "'}' in message text (write '}}' for a brace)");
        ++i;
      } else {
        lit += char(c);
        ++i;
      }
    }
    // "HP {hp}!" gives three segments: "HP ", the expression hp, then "!".
    flush(text.size());
    return s;
  }

  // ----- expressions -----
  static int precedence(const std::string& op) {
    if (op == "||") return 1;
    if (op == "&&") return 2;
    if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") return 3;
    if (op == "|") return 4;
    if (op == "^") return 5;
    if (op == "&") return 6;
    if (op == "+" || op == "-") return 7;
    if (op == "*" || op == "/" || op == "%") return 8;
    return 0;
  }

  // Every later walk of an expression (constant folding, type checks, the emitter, even
  // freeing the tree) recurses once per level, and a chain such as 1 + 1 + ... grows one
  // level per operator. Trees are refused here, once, before any walk could run out of
  // stack.
  static constexpr int kMaxExprDepth = 1500;
  // Children are settled when they are built, so a node's depth is one more than its deepest child
  // and no walk of the tree is needed.
  ExprPtr settle_depth(ExprPtr e) {
    int deepest = 0;
    for (const ExprPtr& a : e->args) deepest = std::max(deepest, a->depth);
    e->depth = deepest + 1;
    if (e->depth > kMaxExprDepth) {
      error(e->pos, "expression is too long: more than " + std::to_string(kMaxExprDepth) +
                        " operators in a row or levels of nesting");
      throw ParseError{};
    }
    return e;
  }

  ExprPtr parse_expr(int min_prec = 1) {
    ExprPtr left = parse_unary();
    for (;;) {
      if (!at(Tok::kPunct)) return left;
      const std::string op = peek().text;
      const int p = precedence(op);
      if (p == 0 || p < min_prec) return left;
      const SourcePos pos = next().pos;
      // The right side is parsed at p + 1, which makes operators of equal rank group to the left.
      // For "a - b - c", the inner call stops at the second '-', giving (a - b) - c.
      ExprPtr right = parse_expr(p + 1);
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kBinary;
      e->pos = pos;
      e->op = op;
      e->args.push_back(std::move(left));
      e->args.push_back(std::move(right));
      left = settle_depth(std::move(e));
    }
  }

  ExprPtr parse_unary() {
    // m_nesting counts parentheses, unary operators, conversions and indexes as the parser
    // recurses; parentheses build no node, so settle_depth alone would not bound this recursion.
    if (m_nesting > 200) {
      error(peek().pos, "expression is nested too deeply");
      throw ParseError{};
    }
    // The lexer has already wrapped 9223372036854775808 to the smallest integer, so the literal is
    // returned as it is.
    if (is_punct("-") && peek(1).kind == Tok::kInt && uint64_t(peek(1).int_value) == 9223372036854775808ull) {
      // The smallest integer is written as a minus sign and 9223372036854775808.
      const SourcePos pos = next().pos;
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kInteger;
      e->pos = pos;
      e->int_value = next().int_value;
      return e;
    }
    if (is_punct("-") || is_punct("!") || is_punct("~") || is_punct("+")) {
      const Token& t = next();
      ++m_nesting;
      ExprPtr operand = parse_unary();
      --m_nesting;
      // A unary plus leaves no node.
      if (t.text == "+") return operand;
      // Fold a minus into a numeric literal so that constants stay constants.
      if (t.text == "-" && operand->kind == ExprKind::kInteger) {
        // The negation is done in unsigned arithmetic, so negating a wrapped value cannot overflow
        // a signed integer; 5 becomes 0 - 5 modulo 2^64, read back as -5.
        operand->int_value = int64_t(0 - uint64_t(operand->int_value));
        operand->pos = t.pos;
        return operand;
      }
      if (t.text == "-" && operand->kind == ExprKind::kFloat) {
        operand->float_value = -operand->float_value;
        operand->pos = t.pos;
        return operand;
      }
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kUnary;
      e->pos = t.pos;
      e->op = t.text;
      e->args.push_back(std::move(operand));
      return settle_depth(std::move(e));
    }
    return parse_primary();
  }

  ExprPtr parse_primary() {
    const Token& t = peek();
    auto e = std::make_unique<Expr>();
    e->pos = t.pos;
    switch (t.kind) {
      case Tok::kInt:
        e->kind = ExprKind::kInteger;
        e->int_value = next().int_value;
        // The value is kept after the error, so parsing continues.
        if (uint64_t(e->int_value) == 9223372036854775808ull)
          error(t.pos, "9223372036854775808 is only allowed after a minus sign");
        return e;
      case Tok::kFloat:
        e->kind = ExprKind::kFloat;
        e->float_value = next().float_value;
        return e;
      case Tok::kText:
        e->kind = ExprKind::kText;
        e->text = next().text;
        return e;
      case Tok::kSysName:
      case Tok::kIdent: {
        // int, float and text convert only when '(' follows; otherwise they reach
        // parse_postfix_name, which refuses keywords.
        if (t.kind == Tok::kIdent && (t.text == "int" || t.text == "float" || t.text == "text") && is_punct("(", 1)) {
          e->kind = ExprKind::kConvert;
          e->text = next().text;
          next();
          ++m_nesting;
          e->args.push_back(parse_expr());
          --m_nesting;
          expect_punct(")");
          return settle_depth(std::move(e));
        }
        return parse_postfix_name();
      }
      case Tok::kPunct:
        if (t.text == "(") {
          next();
          ++m_nesting;
          ExprPtr inner = parse_expr();
          --m_nesting;
          expect_punct(")");
          // Parentheses only group and add no node.
          return inner;
        }
        if (t.text == "@" || t.text == "@@") {
          next();
          e->kind = ExprKind::kReference;
          // '@' gives sigil 1 and "@@" gives 2, each applied to a name or an element.
          e->sigil = t.text == "@" ? 1 : 2;
          e->args.push_back(parse_postfix_name());
          return settle_depth(std::move(e));
        }
        break;
      default:
        break;
    }
    error(t.pos, "expected a value" + describe_found());
    throw ParseError{};
  }

  ExprPtr parse_postfix_name() {
    const Token& t = peek();
    if (t.kind != Tok::kIdent && t.kind != Tok::kSysName) {
      error(t.pos, "expected a variable" + describe_found());
      throw ParseError{};
    }
    // Keywords and dotted names are refused here, so they cannot be used as values or as
    // assignment targets.
    if (t.kind == Tok::kIdent && (keywords().count(t.text) || t.text.find('.') != std::string::npos)) {
      error(t.pos, "'" + t.text + "' cannot be used as a value");
      throw ParseError{};
    }
    next();
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::kName;
    e->pos = t.pos;
    e->text = t.text;
    e->system = t.kind == Tok::kSysName;
    while (is_punct("[")) {
      next();
      ++m_nesting;
      // Each bracketed index becomes one argument of the name node, in order.
      e->args.push_back(parse_expr());
      --m_nesting;
      expect_punct("]");
    }
    return settle_depth(std::move(e));
  }

  const SourceText& m_src;
  const IncludeResolver& m_resolve;
  Diagnostics& m_diag;
  int m_depth;
  std::vector<std::string>& m_include_stack;
  int m_include_line = 0;
  std::vector<Token> m_toks;
  size_t m_pos = 0;
  // m_nesting limits expression recursion and m_blocks limits nested bodies; both are counted
  // separately.
  int m_nesting = 0;
  int m_blocks = 0;
};

}  // namespace

// Starts at include depth 0 with an empty include stack. Errors exist only in diag, and the tree
// holds whatever statements parsed.
ScriptAst parse_script(const SourceText& source, const IncludeResolver& resolve, Diagnostics& diag) {
  ScriptAst ast;
  ast.name = source.name;
  std::vector<std::string> stack;
  Parser p(source, resolve, diag, 0, stack);
  p.parse_file(ast.body);
  return ast;
}

}  // namespace koromi::kmc
