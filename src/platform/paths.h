#pragma once
// Where things are on this machine: the executable and the user's folders.
// Every path is a UTF-8 host path without a trailing '/'.
#include <string>

namespace koromi::platform {

// Full path of the running executable (/proc/self/exe); empty if it cannot be read.
std::string executable_path();
// $HOME, else the password database's home folder, else "/tmp".
std::string home_dir();
// $XDG_RUNTIME_DIR when it names a folder, else "/tmp": where instance locks live.
std::string runtime_dir();
// $XDG_DATA_HOME when absolute, else ~/.local/share: stands in for the application-data
// folder.
std::string data_home();
// The documents folder: `xdg-user-dir DOCUMENTS` when it names a folder other than home,
// else ~/Documents.
std::string documents_dir();
// The folder part of a path ("/a/b/c" -> "/a/b", "c" -> ".").
std::string parent_folder(const std::string& path);

}  // namespace koromi::platform
