/*
 * Builds the argument vector that opens a file at a given line in an external editor.
 * choose_editor_command picks the program: the value of $VISUAL, then $EDITOR, is used if its
 * first word is installed; otherwise the first installed entry of kFallbacks is used.
 * editor_command splits that program at blanks and looks up the first word's base name in kRules,
 * ignoring case. For a known editor it appends the rule's pattern words with the file and line
 * filled in; for an unknown one it appends the file alone. Editors marked terminal are prefixed
 * with x-terminal-emulator -e when that program is installed.
 */
#include "devtools/editor.h"

#include <cstdlib>

#include "platform/process.h"

namespace koromi::devtools {

namespace {

// How an editor takes a file and a line. A Windows editor's pattern is its switch text,
// blanks separating arguments: %s the file, %d the line, %c a quote (not needed in an
// argument vector, so dropped).
struct EditorRule {
  std::string_view name;  // file name, compared ignoring ASCII case
  std::string_view pattern;
  // Read by editor_needs_terminal, which lets choose_editor_command wrap the command in a
  // terminal.
  bool terminal = false;
};

// rule_for searches front to back and the first match wins.
constexpr EditorRule kRules[] = {
    {"apsaly.exe", "/j%d %s"},
    {"EmEditor.exe", "%c%s%c /l %d"},
    {"Ginnie.exe", "%c%s%c /r%d"},
    {"GinnieFE.exe", "%c%s%c /r%d"},
    {"Jcref.exe", "%c%s%c /r%d"},
    {"JmEdit2.exe", "%c%s%c/%d"},
    {"K2Editor.exe", "%s /j%d"},
    {"MIW.exe", "%c%s+%d%c"},
    {"oseditor2.exe", "/j%d %s"},
    {"otbedit.exe", "%s /r%d"},
    {"QXW32.exe", "-J%d %c%s%c"},
    {"tepa.exe", "/j%d %c%s%c"},
    {"TeraPad.exe", "/jl=%d %s"},
    {"whinny.exe", "%c%s/%d%c"},
    {"WZEDITOR.exe", "%s /j%d"},
    {"sakura.exe", "%c%s%c -Y=%d"},
    {"hidemaru.exe", "/j%d %c%s%c"},
    // Editors of this host.
    {"code", "-g %s:%d"},
    {"code-insiders", "-g %s:%d"},
    {"codium", "-g %s:%d"},
    {"code-oss", "-g %s:%d"},
    {"subl", "%s:%d"},
    {"gvim", "+%d %s"},
    {"emacs", "+%d %s"},
    {"emacsclient", "+%d %s"},
    {"gedit", "+%d %s"},
    {"gnome-text-editor", "+%d %s"},
    {"mousepad", "--line %d %s"},
    {"pluma", "+%d %s"},
    {"xed", "+%d %s"},
    {"kate", "--line %d %s"},
    {"kwrite", "--line %d %s"},
    {"geany", "--line %d %s"},
    {"vim", "+%d %s", true},
    {"vi", "+%d %s", true},
    {"nvim", "+%d %s", true},
    {"nano", "+%d %s", true},
    {"micro", "%s:%d", true},
    {"kak", "+%d %s", true},
};

// Tried in this order when neither $VISUAL nor $EDITOR names an editor.
constexpr std::string_view kFallbacks[] = {"code", "vim", "emacs", "nano", "gedit", "kate"};

// Only ASCII letters are folded; other bytes must match exactly, and different lengths never
// match.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits at spaces and tabs only, with no quoting; runs of blanks give no empty words, so "code
// --wait " gives "code" and "--wait".
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Takes the text after the last '/' or '\', so both host and Windows paths work.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Returns a pointer into the static table, or null when no rule matches.
const EditorRule* rule_for(std::string_view program) {
  const std::string_view name = base_name(program);
  for (const EditorRule& r : kRules)
    if (equal_ignoring_case(r.name, name)) return &r;
  return nullptr;
}

// One argument of a pattern with the file and the line put in.
std::string fill_in(std::string_view word, const std::string& file, int line) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    // A '%' that ends the word is kept literally.
    if (word[i] != '%' || i + 1 == word.size()) {
      out += word[i];
      continue;
    }
    // Consumes the byte after '%': %s gives the file, %d the line in decimal, %c nothing, and any
    // other byte itself, so "%%" gives "%".
    const char c = word[++i];
    if (c == 's')
      out += file;
    else if (c == 'd')
      out += std::to_string(line);
    else if (c != 'c')
      out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> editor_command(std::string_view program, const std::string& file, int line) {
  std::vector<std::string> argv = split_words(program);
  // An empty or all-blank program gives an empty vector, which callers read as no command.
  if (argv.empty()) return argv;
  const EditorRule* rule = rule_for(argv[0]);
  if (!rule) {
    argv.push_back(file);
    return argv;
  }
  for (const std::string& word : split_words(rule->pattern)) argv.push_back(fill_in(word, file, line));
  return argv;
}

bool editor_needs_terminal(std::string_view program) {
  const std::vector<std::string> words = split_words(program);
  if (words.empty()) return false;
  // Only the first word decides, so "vim -p" still needs a terminal.
  const EditorRule* rule = rule_for(words[0]);
  return rule && rule->terminal;
}

EditorEnvironment current_editor_environment() {
  EditorEnvironment env;
  if (const char* v = std::getenv("VISUAL")) env.visual = v;
  if (const char* e = std::getenv("EDITOR")) env.editor = e;
  env.installed = [](const std::string& name) { return !platform::find_program(name).empty(); };
  return env;
}

std::vector<std::string> choose_editor_command(const EditorEnvironment& env, const std::string& file, int line) {
  std::string program;
  // A variable is used whole, extra words included, only when its first word is installed.
  for (const std::string* named : {&env.visual, &env.editor}) {
    const std::vector<std::string> words = split_words(*named);
    // Without an installed function every candidate counts as not found.
    if (!words.empty() && env.installed && env.installed(words[0])) {
      program = *named;
      break;
    }
  }
  if (program.empty()) {
    for (std::string_view name : kFallbacks) {
      if (env.installed && env.installed(std::string(name))) {
        program = name;
        break;
      }
    }
  }
  if (program.empty()) return {};
  std::vector<std::string> argv = editor_command(program, file, line);
  // With no x-terminal-emulator the bare command is returned, e.g. "vim", "+12", "f.txt".
  if (editor_needs_terminal(program) && env.installed && env.installed("x-terminal-emulator"))
    argv.insert(argv.begin(), {"x-terminal-emulator", "-e"});
  return argv;
}

}  // namespace koromi::devtools
