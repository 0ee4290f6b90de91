/*
 * Binds the script machine's host commands: clipboard set and get, reading a text file into a text
 * array as comma fields or as lines, counting fields, the file command (preload, saving a layer as
 * an image, folders, copy, delete, open or run) and file queries (exists, size, associated
 * program) and registry reads. Each command decodes its arguments first and returns -1 when that
 * fails, then acts only on the arguments given, storing results through the referenced variable
 * with store_number or write_text. Script paths are Shift-JIS, normalised with
 * sjis::normalize_path and resolved by HostPaths against the data folder. split_fields and
 * split_lines feed each element to a sink that stops them by returning false. Commands return 0 to
 * go on, -1 on failure and 1 to wait for the next frame.
 */
#include "persist/host_commands.h"

#include <algorithm>
#include <array>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "core/pixel_buffer.h"
#include "core/sjis.h"
#include "data/file_layer.h"
#include "data/image_encode.h"
#include "data/image_files.h"
#include "data/image_loader.h"
#include "format/kmbin_command_table.h"
#include "platform/desktop.h"
#include "platform/file_write.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"

namespace koromi::persist {

namespace {

// clipboard_sjis keeps whole characters, so the result may stop a byte short of this limit.
constexpr size_t kClipboardLimit = 1024;      // bytes a script receives from the clipboard
// A value is accepted only while its size is below this, so at most 1023 bytes.
constexpr size_t kRegistryValueLimit = 1024;  // value bytes with their terminator

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Both clipboard commands read slot 1: set reads it as text, get as the reference to write into.
enum ClipboardArg { kClipNow = 0, kClipText = 1, kClipInto = 1 };
enum FieldsArg {
  // Ids come from arg_id on the command table by argument name, so they follow the table's layout.
  kFieldsFile = arg_id(Cmd::kTextFileFields, "file"),
  kFieldsInto = arg_id(Cmd::kTextFileFields, "into")
};
enum FieldCountArg {
  kCountFile = arg_id(Cmd::kTextFileFieldCount, "file"),
  kCountNow = arg_id(Cmd::kTextFileFieldCount, "now"),
  kCountInto = arg_id(Cmd::kTextFileFieldCount, "into")
};
enum LinesArg {
  kLinesFile = arg_id(Cmd::kTextFileLines, "file"),
  kLinesInto = arg_id(Cmd::kTextFileLines, "into"),
  kLinesClearMessage = arg_id(Cmd::kTextFileLines, "clear_message")
};
enum FileArg {
  kPath = arg_id(Cmd::kFile, "path"),
  kPath2 = arg_id(Cmd::kFile, "path2"),
  kFolder = arg_id(Cmd::kFile, "folder"),
  kMakeFolder = arg_id(Cmd::kFile, "make_folder"),
  kCopy = arg_id(Cmd::kFile, "copy"),
  kDelete = arg_id(Cmd::kFile, "delete"),
  kOpen = arg_id(Cmd::kFile, "open"),
  kRun = arg_id(Cmd::kFile, "run"),
  kParams = arg_id(Cmd::kFile, "params"),
  kQuality = arg_id(Cmd::kFile, "quality"),
  kLayer = arg_id(Cmd::kFile, "layer"),
  kLayerIndex = arg_id(Cmd::kFile, "index"),
  kBmp = arg_id(Cmd::kFile, "bmp"),
  kPng = arg_id(Cmd::kFile, "png"),
  kJpeg = arg_id(Cmd::kFile, "jpeg"),
  kWebp = arg_id(Cmd::kFile, "webp"),
  kPreload = arg_id(Cmd::kFile, "preload"),
};
enum QueryArg {
  kQueryFolder = arg_id(Cmd::kFileQuery, "folder"),
  kQueryFile = arg_id(Cmd::kFileQuery, "file"),
  kQueryImage = arg_id(Cmd::kFileQuery, "image"),
  kQuerySound = arg_id(Cmd::kFileQuery, "sound"),
  kQueryExists = arg_id(Cmd::kFileQuery, "exists"),
  kQuerySize = arg_id(Cmd::kFileQuery, "size"),
  kQueryProgram = arg_id(Cmd::kFileQuery, "program"),
  kQueryInto = arg_id(Cmd::kFileQuery, "into"),
};
enum RegistryArg {
  kRegKey = arg_id(Cmd::kRegistryRead, "key"),
  kRegValue = arg_id(Cmd::kRegistryRead, "value"),
  kRegInto = arg_id(Cmd::kRegistryRead, "into")
};

// ----- text files ------------------------------------------------------------------------

bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

// Length of the character at s[i]: a lead byte takes the next byte with it, unless that
// byte ends a line (a broken character must not swallow the line end after it).
size_t text_char_length(std::string_view s, size_t i) {
  // Example: a lead byte followed by LF gives 1, so the LF is still seen as a line end; a lead
  // byte in the last position also gives 1.
  return sjis::is_lead_byte(uint8_t(s[i])) && i + 1 < s.size() && !is_line_end(uint8_t(s[i + 1])) ? 2 : 1;
}

// The length of the line end at s[i] (CR LF, CR or LF).
size_t line_end_length(std::string_view s, size_t i) {
  // LF CR counts as two line ends, CR LF as one.
  return s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

// Reads a script-named text file through the file access layer (which reports failures).
bool read_text_file(Context& ctx, std::string_view script_name, data::ReadResult& out) {
  // Without a file access layer the read fails with nothing reported.
  if (!ctx.files) return false;
  out = ctx.files->read_file(sjis::normalize_path(script_name));
  return out.ok();
}

// A view into r's bytes; it is valid only while r lives.
std::string_view view_of(const data::ReadResult& r) {
  return {reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()};
}

// A sink writing consecutive elements of a text array from the referenced element on,
// stopping at the array's end.
struct ArraySink {
  vm::Vm& vm;
  vm::ReferenceRegister target;
  // Elements written so far, used as the offset past the reference.
  int64_t next = 0;
  // 0, or the nonzero result of a failed write; the commands return it.
  int failed = 0;

  // Returns false to stop the splitter, at the array's end or on a failed write.
  bool store(std::string_view element) {
    const vm::Variable* v = vm.variables().get(target.variable);
    // Example: a reference to a[3] puts the third element (next 2) into a[5].
    const int64_t offset = target.offset + next;
    if (!v || !v->in_range(offset)) {
      // Still a type check for a reference past the end, so a number array is never
      // taken for a text array silently.
      if (v && v->type != vm::VarType::Text && next == 0) failed = vm.write_text(target.variable, offset, element);
      return false;
    }
    // Any failed write stops the split and marks the command failed.
    if (vm.write_text(target.variable, offset, element) != 0) {
      failed = -1;
      return false;
    }
    ++next;
    return true;
  }
};

// ----- variables -------------------------------------------------------------------------

// A number into an integer or floating element; a text element is error 101140.
int store_number(vm::Vm& vm, const vm::ReferenceRegister& r, int64_t value) {
  // Float elements take the value converted; any other type goes to write_int, which reports a
  // text element.
  if (vm.variable_type(r.variable) == vm::VarType::Float) return vm.write_double(r.variable, r.offset, double(value));
  return vm.write_int(r.variable, r.offset, value);
}

// ----- paths -------------------------------------------------------------------------------

// A script path: Shift-JIS, relative to the data folder unless it starts with a separator.
struct HostPaths {
  platform::PathFinder finder;
  // Without a file layer, relative paths resolve from the current folder.
  explicit HostPaths(Context& ctx) : finder(ctx.files ? ctx.files->data_folder() : std::string(".")) {}

  // The host path of an existing entry (case-insensitive), or empty.
  std::string existing(std::string_view normalised, platform::EntryType* type = nullptr) {
    std::string path;
    platform::EntryType t = platform::EntryType::Missing;
    // A leading separator means the rest is looked up from the file system root.
    if (!normalised.empty() && (normalised[0] == '\\' || normalised[0] == '/')) {
      platform::PathFinder root("/");
      t = root.find(normalised.substr(1), &path);
    } else {
      t = finder.find(normalised, &path);
    }
    if (type) *type = t;
    // Empty whenever nothing is found, whatever find left in path.
    return t == platform::EntryType::Missing ? std::string() : path;
  }
  // Where the entry is or would be created.
  std::string place(std::string_view normalised) { return finder.place(normalised); }
};

bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
  // Only the end of s is folded; tail is compared as given, so callers pass it already folded.
  return s.size() >= tail.size() && platform::fold_ascii_case(s.substr(s.size() - tail.size())) == tail;
}

void show_message(Context& ctx, const std::string& utf8) { data::plain_box_messages(ctx)(utf8); }

// ----- clipboard ---------------------------------------------------------------------------

int cmd_clipboard_set(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kClipboardSet) != 0) return -1;
  if (!vm.given(kClipNow) || !ctx.host) return 0;
  // The clipboard's text ends at the first NUL, as a C string would.
  std::string_view text = vm.arg_text(kClipText);
  // Example: "ab\0cd" puts "ab" on the clipboard.
  text = text.substr(0, text.find('\0'));
  ctx.host->clipboard().set_text(platform::sjis_to_utf8(text));
  return 0;
}

// The clipboard's UTF-8 as Shift-JIS, at most `limit` bytes, characters never split; a
// character Shift-JIS lacks becomes '?'.
std::string clipboard_sjis(std::string_view utf8, size_t limit) {
  std::string out, one;
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t c = uint8_t(utf8[i]);
    // The UTF-8 lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3 (0xE3 >> 4
    // is 14), 11110xxx 4; a stray continuation byte counts as 1.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end is clipped so it never reads past the input.
    n = std::min(n, utf8.size() - i);
    // ASCII is copied as is; every other sequence goes through utf8_to_sjis and a failed
    // conversion becomes '?'.
    if (n == 1 && c < 0x80) {
      one.assign(1, char(c));
    } else if (!platform::utf8_to_sjis(utf8.substr(i, n), one)) {
      one = "?";
    }
    i += n;
    // Stops at the first character that would overflow: with 1023 bytes out and a 2-byte character
    // next, the result stays 1023 bytes and the rest is dropped.
    if (out.size() + one.size() > limit) break;
    out += one;
  }
  return out;
}

int cmd_clipboard_get(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kClipboardGet) != 0) return -1;
  // Without "now", a target or a host the command succeeds and does nothing.
  if (!vm.given(kClipNow) || !vm.given(kClipInto) || !ctx.host) return 0;
  std::string utf8;
  // No text on the clipboard: the task waits for the next frame and nothing is stored.
  if (!ctx.host->clipboard().get_text(utf8)) return 1;
  const std::string sjis = clipboard_sjis(utf8, kClipboardLimit);
  std::string kept;
  kept.reserve(sjis.size());
  // Single-byte control characters below 32 are dropped and two-byte characters kept whole;
  // "a\r\nb" is stored as "ab".
  for (size_t i = 0; i < sjis.size();) {
    const size_t n = sjis::char_length(sjis, i);
    if (n == 2 || uint8_t(sjis[i]) >= 32) kept.append(sjis, i, n);
    i += n;
  }
  const vm::ReferenceRegister& r = vm.arg_ref(kClipInto);
  return vm.write_text(r.variable, r.offset, kept);
}

// ----- text file commands --------------------------------------------------------------------

int cmd_file_fields(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kTextFileFields) != 0) return -1;
  // Without a target the file is not even read, so a missing file goes unreported.
  if (!vm.given(kFieldsInto)) return 0;
  data::ReadResult file;
  if (!read_text_file(ctx, vm.arg_text(kFieldsFile), file)) return -1;
  ArraySink sink{vm, vm.arg_ref(kFieldsInto)};
  // The split stops at the array's end; the rest of the file's fields are dropped.
  split_fields(view_of(file), [&sink](std::string_view e) { return sink.store(e); });
  return sink.failed;
}

int cmd_file_field_count(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kTextFileFieldCount) != 0) return -1;
  // Counting needs both "now" and a target.
  if (!vm.given(kCountNow) || !vm.given(kCountInto)) return 0;
  data::ReadResult file;
  if (!read_text_file(ctx, vm.arg_text(kCountFile), file)) return -1;
  return store_number(vm, vm.arg_ref(kCountInto), int64_t(count_fields(view_of(file))));
}

int cmd_file_lines(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kTextFileLines) != 0) return -1;
  data::ReadResult file;
  // The file is read before anything else, so a missing file fails the command even when only
  // clear_message is given.
  if (!read_text_file(ctx, vm.arg_text(kLinesFile), file)) return -1;
  if (vm.given(kLinesInto)) {
    ArraySink sink{vm, vm.arg_ref(kLinesInto)};
    split_lines(view_of(file), [&sink](std::string_view e) { return sink.store(e); });
    // A failed write returns before the message is cleared.
    if (sink.failed) return -1;
  }
  if (vm.given(kLinesClearMessage) && vm.arg_int(kLinesClearMessage) == 1 && ctx.host_services &&
      ctx.host_services->clear_message)
    ctx.host_services->clear_message();
  return 0;
}

// ----- the file command ------------------------------------------------------------------------

enum class ImageFormat { Bmp, Png, Jpeg, Webp };

// path is taken by value because the extension may be appended. Returns -1 only when the layer
// lookup fails; a PNG encoder failure goes through vm.fail and other failures show a message and
// return 0.
int save_layer_image(Context& ctx, HostPaths& paths, std::string path) {
  vm::Vm& vm = *ctx.vm;
  std::string name(vm.arg_text(kLayer));
  // Example: layer "bg" with index 2 is looked up as "bg.2".
  if (vm.given(kLayerIndex)) name += "." + std::to_string(vm.arg_int(kLayerIndex));
  const PixelBuffer* pixels = nullptr;
  bool use_alpha = false;
  // Without a layer service nothing is saved and the command goes on.
  if (!ctx.host_services || !ctx.host_services->layer_image) return 0;
  if (ctx.host_services->layer_image(name, pixels, use_alpha) != 0) return -1;

  ImageFormat format = ImageFormat::Png;
  const std::array<std::pair<int, ImageFormat>, 4> selectors{
      {{kBmp, ImageFormat::Bmp}, {kPng, ImageFormat::Png}, {kJpeg, ImageFormat::Jpeg}, {kWebp, ImageFormat::Webp}}};
  // Selectors are tried in order, so the last one set to 1 wins: png and jpeg both 1 gives JPEG;
  // none gives PNG.
  for (const auto& [id, f] : selectors)
    if (vm.given(id) && vm.arg_int(id) == 1) format = f;
  static constexpr std::string_view kExtensions[] = {".bmp", ".png", ".jpg", ".webp"};
  // Indexed by the enum's order, which must stay Bmp, Png, Jpeg, Webp.
  const std::string_view extension = kExtensions[int(format)];
  // Example: "shot" becomes "shot.png", "SHOT.PNG" is kept, and "a.jpeg" saved as JPEG becomes
  // "a.jpeg.jpg".
  if (!ends_with_ignoring_case(path, extension)) path += extension;

  data::PixelView view;
  // No layer pixels, or an empty buffer, leaves the view default for the encoder.
  if (pixels && !pixels->empty()) view = {pixels->data(), pixels->width(), pixels->height(), pixels->pitch()};
  const std::string host_path = paths.place(path);
  const std::string utf8_name = platform::sjis_to_utf8(path);
  std::vector<uint8_t> bytes;
  // An empty place counts as a failed write.
  auto write = [&] { return !host_path.empty() && platform::write_file_atomic(host_path, bytes); };
  const bool quality_given = vm.given(kQuality);
  const int64_t quality = vm.arg_int(kQuality);
  switch (format) {
    case ImageFormat::Bmp:
      if (!data::encode_bmp(view, bytes) || !write()) show_message(ctx, "File Create Error.");
      return 0;
    case ImageFormat::Png: {
      // PNG level 0 to 9, default 5; 12 becomes 9.
      const int level = int(std::clamp<int64_t>(quality_given ? quality : 5, 0, 9));
      if (!data::encode_png(view, level, use_alpha, bytes)) return vm.fail(kErrorPngEncoder);
      if (!write()) show_message(ctx, "[SavePNG] File Create Error.\r\n\r\n" + utf8_name);
      return 0;
    }
    case ImageFormat::Jpeg: {
      // JPEG quality 1 to 100, default 90; 0 becomes 1.
      const int q = int(std::clamp<int64_t>(quality_given ? quality : 90, 1, 100));
      if (!data::encode_jpeg(view, q, bytes) || !write()) show_message(ctx, "File Create Error.");
      return 0;
    }
    case ImageFormat::Webp: {
      // WebP quality 0 to 101, default 90; 101 or more means lossless.
      int q = int(std::clamp<int64_t>(quality_given ? quality : 90, 0, 101));
      if (q == 101) q = data::kWebpLossless;
      // An encoder failure shows its own message and skips the write.
      if (!data::encode_webp(view, q, use_alpha, bytes)) {
        show_message(ctx, "エンコードエラー.");
        return 0;
      }
      if (!write()) show_message(ctx, "[SaveWEBP] File Create Error.\r\n\r\n" + utf8_name);
      return 0;
    }
  }
  return 0;
}

// What a script names to open or run: an address as written, a file found on disk, a
// program found in PATH, or the place the name stands for.
std::string start_target(HostPaths& paths, std::string_view raw, const std::string& normalised) {
  std::string utf8 = platform::sjis_to_utf8(raw);
  // Addresses pass through unchanged, still as UTF-8.
  if (platform::looks_like_address(utf8)) return utf8;
  std::string found = paths.existing(normalised);
  if (!found.empty()) return found;
  // Only names without a backslash are searched in PATH: "notepad" can be, "tools\x.exe" is not.
  if (normalised.find('\\') == std::string::npos) {
    std::string program = platform::find_in_path(utf8);
    if (!program.empty()) return program;
  }
  // The place the name would have, even when nothing is there.
  return paths.place(normalised);
}

int cmd_file(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFile) != 0) return -1;
  const std::string path = sjis::normalize_path(vm.arg_text(kPath));
  const std::string path2 = sjis::normalize_path(vm.arg_text(kPath2));
  std::string folder = sjis::normalize_path(vm.arg_text(kFolder));
  // A given folder gets a trailing backslash: "save" becomes "save\".
  if (vm.given(kFolder) && (folder.empty() || folder.back() != '\\')) folder += '\\';
  HostPaths paths(ctx);

  // Preload 1 to 4 queues into cache 0 to 3; 0 or anything above 4 is ignored.
  if (vm.given(kPreload) && vm.arg_int(kPreload) >= 1 && ctx.images) {
    const int64_t cache = vm.arg_int(kPreload) - 1;
    if (cache <= 3) ctx.images->queue_preload(path, int(cache));
  }
  // A failed layer save stops the command before the remaining actions.
  if (vm.given(kLayer) && save_layer_image(ctx, paths, path) != 0) return -1;
  // Host failures from here on are silent: the script asked for something the machine
  // did not do, and it can look for the result itself.
  if (vm.given(kMakeFolder) && vm.given(kFolder)) platform::make_folders(paths.place(folder));
  if (vm.given(kCopy)) {
    const std::string from = paths.existing(path);
    // Copies only from an existing source, to where path2 would be.
    if (!from.empty() && !path2.empty()) platform::copy_file(from, paths.place(path2));
  }
  if (vm.given(kDelete)) {
    // The file is deleted only when a non-empty path was given and found.
    if (vm.given(kPath) && !path.empty()) {
      const std::string file = paths.existing(path);
      if (!file.empty()) platform::remove_file(file);
    }
    if (vm.given(kFolder)) {
      platform::EntryType type = platform::EntryType::Missing;
      const std::string found = paths.existing(folder, &type);
      // Only a found entry of folder type is passed on for removal.
      if (type == platform::EntryType::Folder) platform::remove_empty_folder(found);
    }
  }
  const bool open = vm.given(kOpen), run = vm.given(kRun);
  // Open wins over run when both are given.
  if ((open || run) && !path.empty()) {
    const std::string target = start_target(paths, vm.arg_text(kPath), path);
    // Parameters are converted to UTF-8 and then split.
    const std::vector<std::string> params = platform::split_parameters(platform::sjis_to_utf8(vm.arg_text(kParams)));
    if (open)
      platform::open_with_desktop(target, params);
    else
      platform::run_with_desktop(target, params);
  }
  return 0;
}

// ----- the file query command --------------------------------------------------------------------

int cmd_file_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kFileQuery) != 0) return -1;
  int path_class = -1;
  // The last class given wins, in the order folder, file, image, sound: file and sound gives
  // sound.
  for (int id : {kQueryFolder, kQueryFile, kQueryImage, kQuerySound})
    if (vm.given(id)) path_class = id;
  // Without a path class or a target the query does nothing and succeeds.
  if (path_class < 0 || !vm.given(kQueryInto)) return 0;
  // The path is the text of whichever class argument was chosen.
  std::string path = sjis::normalize_path(vm.arg_text(path_class));
  const vm::ReferenceRegister& into = vm.arg_ref(kQueryInto);
  const vm::VarType type = vm.variable_type(into.variable);
  const vm::Variable* var = vm.variables().get(into.variable);
  HostPaths paths(ctx);

  // Only the first given action runs: exists, then size, then program.
  if (vm.given(kQueryExists)) {
    bool found = false;
    if (path_class == kQueryFolder) {
      while (!path.empty() && path.back() == '\\') path.pop_back();
      platform::EntryType t = platform::EntryType::Missing;
      paths.existing(path, &t);
      found = t == platform::EntryType::Folder;
    } else if (ctx.files) {
      // Files, images and sounds are looked up through the file layer's media name resolution;
      // without a file layer found stays false.
      const data::MediaClass media = path_class == kQueryFile    ? data::MediaClass::Any
                                     : path_class == kQueryImage ? data::MediaClass::Image
                                                                 : data::MediaClass::Sound;
      data::FileRequest request;
      std::string resolved;
      found = ctx.files->resolve_media_name(request, path, resolved, media) == data::Lookup::Found;
    }
    // A text target fails with 101140, after the lookup.
    if (type == vm::VarType::Text) return vm.fail(101140);
    // A reference past the array's end stores nothing and succeeds.
    if (var && !var->in_range(into.offset)) return 0;
    return store_number(vm, into, found ? 1 : 0);
  }
  if (vm.given(kQuerySize)) {
    int64_t size = 0;
    if (path_class == kQueryFile) {
      platform::EntryType t = platform::EntryType::Missing;
      const std::string found = paths.existing(path, &t);
      // Only an existing regular file under the file class has a size; a negative size becomes 0
      // and every other case stores 0.
      if (t == platform::EntryType::File) size = std::max<int64_t>(0, platform::regular_file_size(found));
    }
    return store_number(vm, into, size);
  }
  if (vm.given(kQueryProgram)) {
    std::string program;
    if (path_class != kQueryFolder) {
      platform::EntryType t = platform::EntryType::Missing;
      const std::string found = paths.existing(path, &t);
      if (t == platform::EntryType::File) {
        const std::string utf8 = platform::associated_program(found);
        // A program name Shift-JIS cannot hold becomes empty.
        if (!utf8.empty() && !platform::utf8_to_sjis(utf8, program)) program.clear();
      }
    }
    // A text target gets the name, empty when none was found; a number target always gets 0.
    if (type == vm::VarType::Text) return vm.write_text(into.variable, into.offset, program);
    return store_number(vm, into, 0);
  }
  return 0;
}

// ----- the registry ------------------------------------------------------------------------------

constexpr std::string_view kRegistryRoots[] = {
    "HKEY_CLASSES_ROOT\\",     "HKEY_CURRENT_USER\\",   "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
    "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\",
};

int cmd_registry_read(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kRegistryRead) != 0) return -1;
  if (!vm.given(kRegInto) || !ctx.host_services) return 0;
  std::string key(vm.arg_text(kRegKey));
  // Steps over whole characters so only single-byte slashes are turned into backslashes.
  for (size_t i = 0; i < key.size(); i += sjis::char_length(key, i))
    if (key[i] == '/') key[i] = '\\';
  // The key must start with a full root name and its backslash, case as written:
  // "HKEY_CURRENT_USER\Software" passes, "HKCU\Software" stores nothing and succeeds.
  const bool rooted = std::any_of(std::begin(kRegistryRoots), std::end(kRegistryRoots),
                                  [&key](std::string_view root) { return key.rfind(root, 0) == 0; });
  if (!rooted) return 0;
  const vm::ReferenceRegister& into = vm.arg_ref(kRegInto);
  std::string value;
  // A value that does not fit the reading buffer with its terminator fails to read.
  const bool ok =
      ctx.host_services->registry.read(key, vm.arg_text(kRegValue), value) && value.size() < kRegistryValueLimit;
  const vm::VarType type = vm.variable_type(into.variable);
  // A text target gets the value, or empty when the read failed.
  if (type == vm::VarType::Text) return vm.write_text(into.variable, into.offset, ok ? value : std::string());
  // A number target is left untouched on success and set to 0 on failure.
  if (ok) return 0;
  return store_number(vm, into, 0);
}

}  // namespace

// ----- text splitting ------------------------------------------------------------------------------

void split_fields(std::string_view s, const ElementSink& store) {
  size_t field_start = 0;
  // Blanks are skipped only before a field's first other character, so trailing blanks stay: "  a
  // ,b" gives "a " and "b".
  bool skipping = true;  // at the blanks that start a field
  bool double_quoted = false, single_quoted = false;
  // A leading comma stores an extra empty element before the loop stores the empty field it ends:
  // ",a" gives "", "", "a".
  if (!s.empty() && s[0] == ',' && !store({})) return;
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = uint8_t(s[i]);
    if (is_line_end(c)) {
      if (!store(s.substr(field_start, i - field_start))) return;
      i += line_end_length(s, i);
      field_start = i;
      skipping = true;
      // A line end closes an open double quote but leaves a single quote open into the next line.
      double_quoted = false;
      continue;
    }
    // Commas inside either kind of quote belong to the field.
    if (c == ',' && !double_quoted && !single_quoted) {
      if (!store(s.substr(field_start, i - field_start))) return;
      field_start = ++i;
      skipping = true;
      continue;
    }
    if ((c == ' ' || c == '\t') && skipping) {
      field_start = ++i;
      continue;
    }
    // Quote characters stay in the field's text.
    if (c == '"') double_quoted = !double_quoted;
    if (c == '\'') single_quoted = !single_quoted;
    skipping = false;
    // A two-byte character is stepped over whole, so its trail byte is never examined on its own.
    i += text_char_length(s, i);
  }
  // The line end appended after the file's bytes.
  store(s.substr(field_start));
}

// Splits with a counting sink; "a,b\n" counts 3, its final empty field included.
size_t count_fields(std::string_view bytes) {
  size_t count = 0;
  split_fields(bytes, [&count](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

// Each line is stored with a CR appended, whether it ended in LF, CR or CR LF.
void split_lines(std::string_view s, const ElementSink& store) {
  std::string line;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    if (is_line_end(uint8_t(s[i]))) {
      line.assign(s.substr(start, i - start));
      line += '\r';
      if (!store(line)) return;
      i += line_end_length(s, i);
      start = i;
      continue;
    }
    i += text_char_length(s, i);
  }
  // The appended line end closes the last line; after it come its empty remainder and
  // one more empty element.
  line.assign(s.substr(start));
  line += '\r';
  // Example: "x\ny" gives "x\r", "y\r", "" and ""; "x\n" gives "x\r", "\r", "" and "".
  if (!store(line)) return;
  if (!store({})) return;
  store({});
}

// Binds each command number to its handler; the machine can run these commands only after this
// call.
void register_host_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kClipboardSet, cmd_clipboard_set);
  vm.register_command(vm::Cmd::kClipboardGet, cmd_clipboard_get);
  vm.register_command(vm::Cmd::kTextFileFields, cmd_file_fields);
  vm.register_command(vm::Cmd::kTextFileFieldCount, cmd_file_field_count);
  vm.register_command(vm::Cmd::kFile, cmd_file);
  vm.register_command(vm::Cmd::kFileQuery, cmd_file_query);
  vm.register_command(vm::Cmd::kRegistryRead, cmd_registry_read);
  vm.register_command(vm::Cmd::kTextFileLines, cmd_file_lines);
}

}  // namespace koromi::persist
