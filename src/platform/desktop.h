#pragma once
// Files, folders and programs on the host desktop: the operations scripts ask for by path
// (copy, delete, create folders, sizes), opening a file or address with the desktop's
// handler, running a program and waiting for it, and finding the program that opens a
// file. Paths here are UTF-8 host paths. Programs are always started with an argument
// vector; nothing passes through a shell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::platform {

// Copies a regular file over `to` (replacing it) through a new file renamed into place,
// so a reader never sees half a copy. False when the source is no regular file or the
// target cannot be written.
bool copy_file(const std::string& from, const std::string& to);
// Deletes a file (not a folder). False when it is missing or cannot be deleted.
bool remove_file(const std::string& path);
// Removes an empty folder. False otherwise.
bool remove_empty_folder(const std::string& path);
// Creates the folder and every missing folder above it. True when it exists afterwards.
bool make_folders(const std::string& path);
// Size in bytes of a regular file; -1 for a folder, something else or nothing.
int64_t regular_file_size(const std::string& path);

// A parameter text as one program argument list: blanks separate arguments, double
// quotes group (and are dropped), \" is a literal quote; ';', '&', '|', '$' and every
// other character are plain text.
std::vector<std::string> split_parameters(std::string_view params);

// Whether `target` reads as an address for the desktop's handler (scheme "xxx:" with
// "//" following, or mailto:).
bool looks_like_address(std::string_view target);

// Opens `target` without waiting: an executable file is started with `params` as its
// arguments; any other file or an address goes to the desktop's handler (xdg-open).
bool open_with_desktop(const std::string& target, const std::vector<std::string>& params);
// As open_with_desktop, waiting until the started program (or the handler) ends. Returns
// its exit status, or -1 when it could not be started.
int run_with_desktop(const std::string& target, const std::vector<std::string>& params);

// The full path of the program that opens `path` on this desktop (xdg-mime's default
// application for the file's type and the program of its desktop entry); empty when there
// is none or the desktop's tools are missing.
std::string associated_program(const std::string& path);
// The program of a desktop entry's text: the first word of "Exec=" in its "[Desktop
// Entry]" group, looked up in PATH unless it holds a '/'. Empty when there is none.
std::string program_of_desktop_entry(std::string_view entry_text);
// The full path of an executable named without a folder, searched in PATH; empty if none.
std::string find_in_path(std::string_view name);

}  // namespace koromi::platform
