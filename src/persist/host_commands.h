#pragma once
// The script commands that reach the host: clipboard text, text files read as fields or
// lines, files and folders (copy, delete, create, open, run, sizes, the program that
// opens a file), saving a layer's image as an image file, image preloading, and the
// registry store.
//
// Threads: script thread.
#include <functional>
#include <string>
#include <string_view>

#include "persist/registry_store.h"

namespace koromi {
struct Context;
class PixelBuffer;
}  // namespace koromi
namespace koromi::vm {
class Vm;
}

namespace koromi::persist {

inline constexpr int kCommandClipboardSet = 5;
inline constexpr int kCommandClipboardGet = 6;
inline constexpr int kCommandFileFields = 7;
inline constexpr int kCommandFileFieldCount = 8;
inline constexpr int kCommandFile = 20;
inline constexpr int kCommandFileQuery = 21;
inline constexpr int kCommandRegistryRead = 78;
inline constexpr int kCommandFileLines = 98;

// What the commands need from subsystems beside them; the shell fills it in.
struct HostServices {
  RegistryStore registry;
  // The base pixels and use-alpha flag of the layer a script names (the name already
  // carries its index). Returns 0, or -1 after reporting (a missing layer is 101250).
  std::function<int(std::string_view layer_name, const PixelBuffer*& pixels, bool& use_alpha)> layer_image;
  // Empties the message record's text and code string.
  std::function<void()> clear_message;
};

// Registers the commands; they find `services` through the context.
void register_host_commands(vm::Vm& vm);

// The text-file readers, on bytes already read (exposed for the benchmarks). `store`
// receives each element in order and returns false to stop the scan.
using ElementSink = std::function<bool(std::string_view element)>;
void split_fields(std::string_view bytes, const ElementSink& store);
size_t count_fields(std::string_view bytes);
void split_lines(std::string_view bytes, const ElementSink& store);

}  // namespace koromi::persist
