// kcg: converts pictures to the engine's .kcg container and back.
//
//   kcg encode [--encoding raw|zlib|snappy|webp] [--quality N] INPUT OUTPUT.kcg
//   kcg decode INPUT.kcg OUTPUT.png
//   kcg info FILE.kcg
//   kcg frames [--quality N] [--alpha] [--values A,B,C] OUTPUT PICTURE...
//   kcg theora [--quality 0-63] [--fps N] [--keyframe N] OUTPUT.ogv PICTURE...
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/kcg_frames.h"
#include "kcg_codec.h"
#include "theora_writer.h"
#include "platform/file_write.h"

namespace {

using namespace koromi;

// Prints the usage text to `to` and returns the exit status main hands back directly: 2 when it
// goes to stderr because the command line did not match any form, 0 when `--help` asked for it on
// stdout.
int usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: kcg encode [--encoding raw|zlib|snappy|webp] [--quality 0-100] INPUT OUTPUT.kcg\n"
               "       kcg decode INPUT.kcg OUTPUT.png\n"
               "       kcg info FILE.kcg\n"
               "       kcg frames [--quality 1-100] [--alpha] [--values A,B,C] OUTPUT PICTURE...\n"
               "       kcg theora [--quality 0-63] [--fps N] [--keyframe N] OUTPUT.ogv PICTURE...\n"
               "INPUT may be a BMP, PNG, JPEG, GIF or WebP picture. The default encoding is zlib;\n"
               "WebP parts are lossless unless a quality is given. `frames` writes a frame file of\n"
               "the pictures in order as JPEG (quality 90 by default), each with a greyscale alpha\n"
               "picture when --alpha is given; the three header values default to 0. `theora` writes\n"
               "an Ogg Theora movie of the pictures in order, one per frame (quality 48, 30 frames\n"
               "per second and a keyframe every 64 frames by default).\n");
  return to == stderr ? 2 : 0;
}

// Looks at every argument, not only the first, so "kcg encode --help" prints help too; main checks
// this before parsing, so help wins over any bad option on the same line.
bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") return true;
  return false;
}

// Reads the whole file as bytes. Reaching the end sets eof and fail, which is expected, so only
// `bad()` (a real read error) counts as failure; an empty file gives an empty vector and true.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The output replaces the file whole or not at all; `why` names the file and the reason.
bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& why) {
  return koromi::platform::write_file_atomic(path, data, why);
}

// Writes the message with the tool's prefix and returns exit status 1, so callers can write
// `return fail(...)`.
int fail(const std::string& text) {
  std::fprintf(stderr, "kcg: %s\n", text.c_str());
  return 1;
}

// Returns 0 on success or the nonzero exit status of `fail`, which is why callers write `if (int
// rc = load(...)) return rc;`. The picture's kind comes from its first bytes, not from the name.
int load(const std::string& path, kcgtool::Image& image) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) return fail(path + ": cannot be read");
  kcgtool::Status s = kcgtool::decode_picture(path, bytes, image);
  return s.ok ? 0 : fail(s.error);
}

}  // namespace

// Parses all options first, whatever the command, then dispatches on the command word and the
// count of remaining file names; a command that gets the wrong count falls through to the usage
// text.
int main(int argc, char** argv) {
  if (asks_for_help(argc, argv)) return usage(stdout);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  format::KcgEncoding encoding = format::KcgEncoding::Zlib;
  // kLossless (-1) here means "no --quality given": encode passes it on as lossless WebP, frames
  // turns it into JPEG quality 90, and theora keeps the movie's default of 48.
  int quality = kcgtool::kLossless;
  bool with_alpha = false;
  std::array<int32_t, 3> values{};
  std::vector<std::string> files;
  kcgtool::TheoraOptions movie;
  // Options may stand anywhere among the file names. Any argument that is not a recognised option
  // becomes a file name, including an option left without its value at the end: "kcg encode a.png
  // b.kcg --quality" gives three files, so encode does not match and usage is printed.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--encoding" && i + 1 < args.size()) {
      if (!kcgtool::parse_encoding(args[++i], encoding)) return fail("unknown encoding " + args[i]);
    } else if (args[i] == "--quality" && i + 1 < args.size()) {
      // `atoi` yields 0 for text that is not a number, so "--quality x" is taken as quality 0 and
      // passes the range check.
      quality = std::atoi(args[++i].c_str());
      if (quality < 0 || quality > 100) return fail("quality must be 0-100");
    } else if (args[i] == "--fps" && i + 1 < args.size()) {
      // Neither the frame rate nor the keyframe interval is checked here; `encode_theora` refuses
      // values below 1 with "bad movie options".
      movie.fps = std::atoi(args[++i].c_str());
    } else if (args[i] == "--keyframe" && i + 1 < args.size()) {
      movie.keyframe_every = std::atoi(args[++i].c_str());
    } else if (args[i] == "--alpha") {
      with_alpha = true;
    } else if (args[i] == "--values" && i + 1 < args.size()) {
      // Exactly three integers must be matched; anything after the third one is ignored.
      if (std::sscanf(args[++i].c_str(), "%d,%d,%d", &values[0], &values[1], &values[2]) != 3)
        return fail("--values takes three integers: A,B,C");
    } else {
      files.push_back(args[i]);
    }
  }

  if (command == "encode" && files.size() == 2) {
    kcgtool::Image image;
    if (int rc = load(files[0], image)) return rc;
    std::vector<uint8_t> out;
    kcgtool::Status s = kcgtool::encode_kcg(image, encoding, quality, out);
    if (!s.ok) return fail(files[0] + ": " + s.error);
    if (std::string why; !write_file(files[1], out, why)) return fail(why);
    return 0;
  }
  // `load` accepts any picture the engine decodes, so decode also turns a BMP, JPEG, GIF or WebP
  // into PNG, not only a .kcg.
  if (command == "decode" && files.size() == 2) {
    kcgtool::Image image;
    if (int rc = load(files[0], image)) return rc;
    image.use_alpha = true;  // .kcg images always draw with their alpha channel
    std::vector<uint8_t> out;
    kcgtool::Status s = kcgtool::encode_png(image, out);
    // The failure lies in encoding the PNG, so the message names the output file.
    if (!s.ok) return fail(files[1] + ": " + s.error);
    if (std::string why; !write_file(files[1], out, why)) return fail(why);
    return 0;
  }
  if (command == "frames" && files.size() >= 2) {
    // JPEG quality runs 1-100, so a given 0 becomes 1; with no --quality the frames are written at
    // 90.
    const int jpeg_quality = quality == kcgtool::kLossless ? 90 : std::max(quality, 1);
    std::vector<format::FramePictures> frames;
    for (size_t i = 1; i < files.size(); ++i) {
      kcgtool::Image image;
      if (int rc = load(files[i], image)) return rc;
      format::FramePictures f;
      kcgtool::Status s = kcgtool::encode_jpeg(image, jpeg_quality, f.colour);
      // The alpha picture is only tried when the colour picture succeeded; either failure is
      // reported with the input's name.
      if (s.ok && with_alpha) s = kcgtool::encode_alpha_jpeg(image, jpeg_quality, f.alpha);
      if (!s.ok) return fail(files[i] + ": " + s.error);
      frames.push_back(std::move(f));
    }
    // The first file name is the output; the frame order is the order of the picture arguments.
    if (std::string why; !write_file(files[0], format::write_frame_file(frames, values), why)) return fail(why);
    return 0;
  }
  if (command == "theora" && files.size() >= 2) {
    // Quality 0-100 was already checked while parsing, so only values above 63 are refused here;
    // with no --quality the option's default stays.
    if (quality != kcgtool::kLossless) {
      if (quality > 63) return fail("a movie's quality is 0-63");
      movie.quality = quality;
    }
    // Every picture is loaded before encoding because `encode_theora` needs the whole list (it
    // checks that all share the first one's size).
    std::vector<kcgtool::Image> pictures(files.size() - 1);
    for (size_t i = 1; i < files.size(); ++i)
      if (int rc = load(files[i], pictures[i - 1])) return rc;
    std::vector<uint8_t> out;
    kcgtool::Status s = kcgtool::encode_theora(pictures, movie, out);
    if (!s.ok) return fail(files[0] + ": " + s.error);
    if (std::string why; !write_file(files[0], out, why)) return fail(why);
    return 0;
  }
  if (command == "info" && files.size() == 1) {
    std::vector<uint8_t> bytes;
    if (!read_file(files[0], bytes)) return fail(files[0] + ": cannot be read");
    format::KcgHeader h;
    if (format::read_kcg_header(bytes, h) != format::KcgHeaderStatus::Ok) return fail(files[0] + ": not a .kcg file");
    // Indexed by the header's encoding number; values outside 0-3 are printed as "unknown".
    static const char* kNames[] = {"raw", "zlib", "snappy", "webp"};
    std::printf("%d x %d, encoding %d (%s)\npart 0: %u bytes decoded, %u stored\npart 1: %u bytes decoded, %u stored\n",
                h.width, h.height, h.encoding, h.encoding >= 0 && h.encoding <= 3 ? kNames[h.encoding] : "unknown",
                h.parts[0].decoded_size, h.parts[0].stored_size, h.parts[1].decoded_size, h.parts[1].stored_size);
    // The layout is checked after the header is printed, so a damaged file still shows its header
    // before the failure (exit status 1).
    if (format::check_kcg_layout(h, bytes.size()) != format::KcgLayoutStatus::Ok)
      return fail(files[0] + ": the part sizes do not fit the file or the image");
    return 0;
  }
  return usage();
}
