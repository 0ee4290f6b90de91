#pragma once
// Opening a script at a line in the author's text editor (the error dialog's edit button).
//
// The editor is the program named by $VISUAL, else $EDITOR, else the first of a list of
// common editors found in PATH. Its arguments follow its file name: the Windows editors
// that authors of this engine's games use keep their own line switches (they run under a
// compatibility layer, named by their .exe), the usual Linux editors theirs. Everything is
// an argument vector; no shell ever sees the file name.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::devtools {

// The command line that opens `file` at `line` with `program` (a name or a path; the
// choice of switches goes by its file name, ignoring case). An editor that is not known
// gets the file alone. A program that names several words ("code --wait") is split at
// blanks, the first word being the program.
std::vector<std::string> editor_command(std::string_view program, const std::string& file, int line);

// Terminal editors (vi, vim, nvim, nano...) need a terminal window of their own: the
// editor is started in its own session, away from any terminal the game runs in.
bool editor_needs_terminal(std::string_view program);

// Where the engine looks for an editor.
struct EditorEnvironment {
  std::string visual;  // $VISUAL
  std::string editor;  // $EDITOR
  // Whether a program of that name can be started (PATH search).
  std::function<bool(const std::string& name)> installed;
};
EditorEnvironment current_editor_environment();

// The full command line for the script at the line, or empty when no editor is found.
std::vector<std::string> choose_editor_command(const EditorEnvironment& env, const std::string& file, int line);

}  // namespace koromi::devtools
