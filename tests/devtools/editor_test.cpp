// The command lines that open a script at a line in each editor, and the choice of editor.
#include <gtest/gtest.h>

#include <set>

#include "devtools/editor.h"

namespace koromi::devtools {
namespace {

using Argv = std::vector<std::string>;
// The space in the folder name must survive inside one argument in every command line below.
const std::string kFile = "/games/my game/start.kms";

struct EditorCase {
  const char* program;
  Argv expected;
};

// Editors are recognised by the program's base name, whatever its folder or the case of its
// extension (C:/Tools/terapad.EXE), and words after the program, as in code --wait, stay in front
// of the editor's line arguments.
TEST(Editor, CommandLineOfEachEditor) {
  const EditorCase cases[] = {
      {"TeraPad.exe", {"TeraPad.exe", "/jl=12", kFile}},
      {"C:/Tools/terapad.EXE", {"C:/Tools/terapad.EXE", "/jl=12", kFile}},
      {"apsaly.exe", {"apsaly.exe", "/j12", kFile}},
      {"EmEditor.exe", {"EmEditor.exe", kFile, "/l", "12"}},
      {"Ginnie.exe", {"Ginnie.exe", kFile, "/r12"}},
      {"GinnieFE.exe", {"GinnieFE.exe", kFile, "/r12"}},
      {"Jcref.exe", {"Jcref.exe", kFile, "/r12"}},
      {"JmEdit2.exe", {"JmEdit2.exe", kFile + "/12"}},
      {"K2Editor.exe", {"K2Editor.exe", kFile, "/j12"}},
      {"MIW.exe", {"MIW.exe", kFile + "+12"}},
      {"oseditor2.exe", {"oseditor2.exe", "/j12", kFile}},
      {"otbedit.exe", {"otbedit.exe", kFile, "/r12"}},
      {"QXW32.exe", {"QXW32.exe", "-J12", kFile}},
      {"tepa.exe", {"tepa.exe", "/j12", kFile}},
      {"whinny.exe", {"whinny.exe", kFile + "/12"}},
      {"WZEDITOR.exe", {"WZEDITOR.exe", kFile, "/j12"}},
      {"sakura.exe", {"sakura.exe", kFile, "-Y=12"}},
      {"hidemaru.exe", {"hidemaru.exe", "/j12", kFile}},
      {"code", {"code", "-g", kFile + ":12"}},
      {"/usr/bin/codium", {"/usr/bin/codium", "-g", kFile + ":12"}},
      {"code --wait", {"code", "--wait", "-g", kFile + ":12"}},
      {"vim", {"vim", "+12", kFile}},
      {"nvim", {"nvim", "+12", kFile}},
      {"emacs", {"emacs", "+12", kFile}},
      {"emacsclient -c", {"emacsclient", "-c", "+12", kFile}},
      {"nano", {"nano", "+12", kFile}},
      {"gedit", {"gedit", "+12", kFile}},
      {"kate", {"kate", "--line", "12", kFile}},
      {"notepadqq", {"notepadqq", kFile}},  // unknown: the file alone
  };
  for (const EditorCase& c : cases) {
    // The trace names the program, so a failure points at its row.
    SCOPED_TRACE(c.program);
    EXPECT_EQ(editor_command(c.program, kFile, 12), c.expected);
  }
}

// Quotes, semicolons, $( ) and backquotes pass through untouched, both as a separate argument
// (vim) and when the line number is glued onto the file name (MIW.exe).
TEST(Editor, FileNamesWithShellCharactersStayOneArgument) {
  const std::string odd = "/tmp/a b;$(x) `y`.kms";
  EXPECT_EQ(editor_command("vim", odd, 3), (Argv{"vim", "+3", odd}));
  EXPECT_EQ(editor_command("MIW.exe", odd, 3), (Argv{"MIW.exe", odd + "+3"}));
}

// Builds an environment whose installed check answers from the given set; the lambda holds its own
// copy of the set, so the check stays valid after this function returns.
EditorEnvironment environment(std::string visual, std::string editor, std::set<std::string> installed) {
  EditorEnvironment env;
  env.visual = std::move(visual);
  env.editor = std::move(editor);
  env.installed = [installed](const std::string& name) { return installed.count(name) > 0; };
  return env;
}

struct ChoiceCase {
  const char* name;
  EditorEnvironment env;
  Argv expected;
};

// The rows trace the order of choice: $VISUAL, then $EDITOR, each passed over when not installed,
// then a fixed list of editors. A terminal editor is wrapped in x-terminal-emulator -e only when
// that is installed (vim alone comes back bare), and no editor at all gives an empty vector.
TEST(Editor, ChoiceOfEditor) {
  const ChoiceCase cases[] = {
      {"$VISUAL first", environment("gedit", "vim", {"gedit", "vim"}), {"gedit", "+7", kFile}},
      {"$EDITOR next", environment("", "kate", {"kate"}), {"kate", "--line", "7", kFile}},
      {"a $VISUAL that is not installed is passed over", environment("subl", "nano", {"nano"}), {"nano", "+7", kFile}},
      {"the usual editors in order", environment("", "", {"vim", "gedit"}), {"vim", "+7", kFile}},
      {"a terminal editor gets a terminal window",
       environment("", "nano", {"nano", "x-terminal-emulator"}),
       {"x-terminal-emulator", "-e", "nano", "+7", kFile}},
      {"no editor at all", environment("", "", {}), {}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_editor_command(c.env, kFile, 7), c.expected);
  }
}

}  // namespace
}  // namespace koromi::devtools
