#pragma once
// Developer support: the utility command's state and the host services it reaches, and
// the log file. The shell makes one Devtools when it brings the VM up, publishes it in
// Context::devtools, and connects the services that belong to other subsystems through
// the hooks below (a hook left empty makes its function do nothing, or return 0).
//
// Threads: main thread (the script thread), like the commands.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devtools/debug_log.h"

namespace koromi {
struct Context;
namespace vm {
class Vm;
}
}  // namespace koromi

namespace koromi::devtools {

inline constexpr int kUtilCommand = 116;
inline constexpr size_t kMaxListedNames = 8192;
inline constexpr int kUtilVersion = 502;

// A text the player is asked for in the engine's input dialog (texts Shift-JIS).
struct TextQuestion {
  std::string caption;
  std::string prompt;
  std::string text;    // the field's text at the start
  size_t limit = 256;  // bytes the field takes
  bool cancel = true;  // a Cancel button besides OK
};
inline constexpr int kAskWaiting = -1;  // not answered yet: the command runs again next frame
inline constexpr int kAskCancelled = 0;
inline constexpr int kAskOk = 1;

struct DevtoolsHooks {
  // Asks the player for a text on behalf of `owner` at `place` (the task and its
  // instruction): kAskWaiting until answered, then kAskOk with `answer` or kAskCancelled.
  std::function<int(const void* owner, int64_t place, const TextQuestion& question, std::string& answer)> ask_text;
  // Replaces the dropped-file list with names (UTF-8 as on disk; folders end in '/').
  std::function<void(std::vector<std::string> names)> set_file_list;
  // The debug-console option of the engine settings, and its change (saved at once).
  std::function<int64_t()> read_console_option;
  std::function<void(int64_t value)> save_console_option;
  // The save-folder mode of the settings files.
  std::function<int64_t()> read_save_folder_mode;
  std::function<void(bool shown)> show_main_window;
  // The project came packed (a release build of the game's data).
  std::function<bool()> release_data;
  // The registry store under HKEY_CURRENT_USER (key Shift-JIS, '\' separators, relative to
  // that root): one value, or one key that has no keys below it. False when nothing could
  // be deleted that was there.
  std::function<bool(const std::string& key, const std::string& value)> delete_registry_value;
  std::function<bool(const std::string& key)> delete_registry_key;
  // The edit box on the main window (client pixels; texts Shift-JIS): opening it (or
  // moving an open one), closing it, replacing its text, reading it ("" when it is
  // closed), giving it the focus or taking it away.
  struct EditBoxPlace {
    int64_t x = 0, y = 0, width = 0, height = 0;
  };
  std::function<void(const EditBoxPlace& place, const std::string& text)> open_edit_box;
  std::function<void()> close_edit_box;
  std::function<void(const std::string& text)> set_edit_box_text;
  std::function<std::string()> edit_box_text;
  std::function<void(bool focus)> focus_edit_box;
  // Starts a program without waiting (web pages go to the desktop's opener).
  std::function<bool(const std::vector<std::string>& argv)> start_program;
};

class Devtools {
 public:
  // `game_folder` is the host folder of the game (UTF-8, no trailing '/').
  Devtools(Context& ctx, std::string game_folder);

  Context& context() { return m_ctx; }
  DebugLog& log() { return m_log; }
  DevtoolsHooks& hooks() { return m_hooks; }
  const std::string& game_folder() const { return m_game_folder; }

  // Shows a message (Shift-JIS) in a box with an empty caption.
  void box(const std::string& text_sjis);

  // --- state the utility command keeps ---
  bool draw_layers_during_video = false;  // functions 27, 28 (read by the movie player)
  bool switch_b = false;                  // functions 80, 81
  bool pause_while_dragging = false;      // functions 20011, 20012 (read by the window procedure)
  std::string edit_dialog_text;           // function 10205: the last text confirmed with OK

 private:
  Context& m_ctx;
  std::string m_game_folder;
  DebugLog m_log;
  DevtoolsHooks m_hooks;
};

// Deletes "info.txt" in the current folder (the GPU path's system information file).
inline constexpr const char* kInformationFile = "info.txt";
void remove_information_file();

// Registers the utility command (116).
void register_util_command(vm::Vm& vm);

// Function 22: the tokens of one line of script source. Kinds: 1 number, 2 name, 3 text
// literal (with its quotes), 4 operator, 5 comment.
struct SourceToken {
  int kind = 0;
  std::string text;
};
inline constexpr int kTokenNumber = 1;
inline constexpr int kTokenName = 2;
inline constexpr int kTokenText = 3;
inline constexpr int kTokenOperator = 4;
inline constexpr int kTokenComment = 5;
std::vector<SourceToken> tokenize_source_line(std::string_view line_sjis);

}  // namespace koromi::devtools
