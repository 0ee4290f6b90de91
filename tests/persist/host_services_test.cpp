// The pieces under the host commands: the text-file splitters, the image encoders (read
// back with independent decoders), the registry store, parameter splitting and desktop
// entries.
#include <gtest/gtest.h>

#include <cstdio>  // before jpeglib.h

#include <jpeglib.h>
#include <spng.h>
#include <webp/decode.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/image_encode.h"
#include "persist/host_commands.h"
#include "persist/registry_store.h"
#include "platform/desktop.h"
#include "platform/temp_folder.h"

namespace koromi::persist {
namespace {

// Collects every field; the sink returns true so splitting never stops early.
std::vector<std::string> fields(std::string_view bytes) {
  std::vector<std::string> out;
  split_fields(bytes, [&out](std::string_view e) {
    out.emplace_back(e);
    return true;
  });
  return out;
}

// Collects every entry split_lines emits, again never stopping early.
std::vector<std::string> lines(std::string_view bytes) {
  std::vector<std::string> out;
  split_lines(bytes, [&out](std::string_view e) {
    out.emplace_back(e);
    return true;
  });
  return out;
}

using Strings = std::vector<std::string>;

TEST(TextFileSplitting, Fields) {
  struct Case {
    std::string bytes;
    Strings expected;
  };
  // Line ends separate fields just like commas, so \n followed by \r between d and e gives one
  // empty field. Leading blanks and tabs are trimmed, while trailing ones stay.
  const Case cases[] = {
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {"", {""}},
      {"x, y,\"a,b\"", {"x", "y", "\"a,b\""}},  // quotes stay, their comma is text
      {"'it,s',z", {"'it,s'", "z"}},            // single quotes group too
      {",a", {"", "", "a"}},                    // a leading comma stores one field at once
      {"abc", {"abc"}},                         // a line without commas is one field
      {"a,b\r\nc,d\n\re", {"a", "b", "c", "d", "", "e"}},
      {"a,b\r\n", {"a", "b", ""}},  // the appended line end makes an empty line
      {"  \t lead, trail  ", {"lead", "trail  "}},
      {"\"open,\r\nx,y", {"\"open,", "x", "y"}},        // a line end clears the double quote
      {"'open\r\nx,y'", {"'open", "x,y'"}},             // ...but not the single quote
      {"\x83\x5c,\x95\x5c", {"\x83\x5c", "\x95\x5c"}},  // trail bytes 0x5C stay inside characters
      {"\x82\r\nb", {"\x82", "b"}},                     // a lead byte before a line end stays alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fields(c.bytes), c.expected) << c.bytes;
    // count_fields must agree with the number of fields the splitter emits, in every case.
    EXPECT_EQ(count_fields(c.bytes), c.expected.size()) << c.bytes;
  }
}

TEST(TextFileSplitting, Lines) {
  struct Case {
    std::string bytes;
    Strings expected;
  };
  // Each line gets a carriage return in place of its end, and two empty entries follow the last
  // line. \r\n counts as one line end, while a lone \r or \n counts as one each. A line end right
  // after the last one adds an empty line holding only \r.
  const Case cases[] = {
      {"a\r\nb", {"a\r", "b\r", "", ""}},
      {"a\r\n", {"a\r", "\r", "", ""}},
      {"", {"\r", "", ""}},
      {"a\rb\nc", {"a\r", "b\r", "c\r", "", ""}},
      {"a\n\nb", {"a\r", "\r", "b\r", "", ""}},
      {"\x81\x0a\n", {"\x81\r", "\r", "\r", "", ""}},  // a broken character never swallows a line end
      {"\x88\x9f\x82\xa0", {"\x88\x9f\x82\xa0\r", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.bytes), c.expected) << c.bytes;
}

TEST(TextFileSplitting, StopsWhenTheSinkIsFull) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "row,row\n";
  int stored = 0;
  // The sink returns true after the first and second entries and false after the third, so
  // splitting stops at three despite 100000 rows.
  split_lines(big, [&stored](std::string_view) { return ++stored < 3; });
  EXPECT_EQ(stored, 3);
}

// ----- encoders ----------------------------------------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  // Rows are packed tightly: the stride is exactly width × 4 bytes.
  data::PixelView view() const { return {bgra.data(), width, height, size_t(width) * 4}; }
};

// A picture with every channel varying, half transparent at the right.
Image test_image(int w, int h) {
  // Blue follows x and y, green follows y and red falls with x; values wrap through uint8_t. The
  // left half is opaque, while the right half's alpha is x × 11, wrapped.
  Image img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
      p[0] = uint8_t(x * 7 + y);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t(200 - x * 3);
      p[3] = x < w / 2 ? 255 : uint8_t(x * 11);
    }
  return img;
}

// spng expands any stored format to RGBA8, so files written with and without alpha compare in the
// same layout. Returns false on the first libspng error.
bool decode_png(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba, int& w, int& h) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0) return false;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return false;
  rgba.resize(size);
  w = int(ihdr.width);
  h = int(ihdr.height);
  return spng_decode_image(ctx.get(), rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
}

TEST(ImageEncoders, PngIsExactWithAndWithoutAlpha) {
  const Image img = test_image(37, 21);
  for (bool alpha : {true, false})
    for (int level : {-3, 0, 5, 9, 12}) {
      std::vector<uint8_t> file, rgba;
      ASSERT_TRUE(data::encode_png(img.view(), level, alpha, file));
      int w = 0, h = 0;
      ASSERT_TRUE(decode_png(file, rgba, w, h));
      ASSERT_EQ(w, img.width);
      ASSERT_EQ(h, img.height);
      for (size_t i = 0; i < size_t(w * h); ++i) {
        const uint8_t* s = &img.bgra[i * 4];
        const uint8_t* d = &rgba[i * 4];
        // The source is BGRA and the decoded file RGBA, so red and blue trade places.
        ASSERT_EQ(d[0], s[2]);
        ASSERT_EQ(d[1], s[1]);
        ASSERT_EQ(d[2], s[0]);
        // Without alpha the file is opaque: every decoded alpha is 255.
        ASSERT_EQ(d[3], alpha ? s[3] : 255) << "alpha " << alpha << " level " << level;
      }
    }
}

TEST(ImageEncoders, BmpIsBottomUpBgrWithPaddedRows) {
  const Image img = test_image(5, 3);  // 15-byte rows padded to 16
  std::vector<uint8_t> file;
  ASSERT_TRUE(data::encode_bmp(img.view(), file));
  // A 54-byte header plus three 16-byte rows.
  ASSERT_EQ(file.size(), 54u + 16u * 3u);
  auto u32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
  };
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // The file size is at offset 2 and the pixel data offset at 10. The info header size, 40, is at
  // 14, and width and height at 18 and 22. A positive height marks bottom-up rows.
  EXPECT_EQ(u32(2), file.size());
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 5u);
  EXPECT_EQ(u32(22), 3u);
  EXPECT_EQ(file[26] | file[27] << 8, 1);
  EXPECT_EQ(file[28] | file[29] << 8, 24);
  // The rest of the info header, bytes 30 to 53, is all zeros.
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(file[54 + size_t(2 - y) * 16 + size_t(x) * 3 + size_t(c)],
                  img.bgra[(size_t(y) * 5 + size_t(x)) * 4 + size_t(c)]);
  // The sixteenth byte of each row is padding and is zero.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(file[54 + size_t(y) * 16 + 15], 0);
}

TEST(ImageEncoders, WebpLosslessIsExactAndLossyIsClose) {
  const Image img = test_image(40, 24);
  std::vector<uint8_t> file;
  // The true flag keeps alpha, so the decoded BGRA, alpha included, must match byte for byte.
  ASSERT_TRUE(data::encode_webp(img.view(), data::kWebpLossless, true, file));
  int w = 0, h = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> decoded(WebPDecodeBGRA(file.data(), file.size(), &w, &h), WebPFree);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 24);
  EXPECT_EQ(std::vector<uint8_t>(decoded.get(), decoded.get() + img.bgra.size()), img.bgra);

  // Without the alpha channel the image is stored opaque.
  ASSERT_TRUE(data::encode_webp(img.view(), 90, false, file));
  // reset keeps the WebPFree deleter given at construction.
  decoded.reset(WebPDecodeBGRA(file.data(), file.size(), &w, &h));
  ASSERT_TRUE(decoded);
  for (size_t i = 0; i < img.bgra.size(); i += 4) ASSERT_EQ(decoded.get()[i + 3], 255);
  // A lower quality gives a smaller file.
  std::vector<uint8_t> small;
  ASSERT_TRUE(data::encode_webp(img.view(), 5, false, small));
  // Quality 5 against 90 on the same image.
  EXPECT_LT(small.size(), file.size());
}

TEST(ImageEncoders, JpegDecodesCloseToTheColours) {
  // A smooth picture: the 4:2:0 JPEG keeps it within a few levels.
  Image img{64, 32, std::vector<uint8_t>(64 * 32 * 4)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &img.bgra[(size_t(y) * 64 + size_t(x)) * 4];
      p[0] = uint8_t(40 + x);
      p[1] = uint8_t(90 + y * 2);
      p[2] = uint8_t(180 - x);
      p[3] = 0;  // ignored
    }
  std::vector<uint8_t> file, low;
  // Quality 95 is the file decoded below; quality 1 only has to come out smaller.
  ASSERT_TRUE(data::encode_jpeg(img.view(), 95, file));
  ASSERT_TRUE(data::encode_jpeg(img.view(), 1, low));
  EXPECT_LT(low.size(), file.size());
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  // A libjpeg-turbo colour space that yields BGRA, so the output lines up with img.bgra.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  ASSERT_EQ(info.output_width, 64u);
  ASSERT_EQ(info.output_height, 32u);
  std::vector<uint8_t> out(64 * 32 * 4);
  // Reads one scanline per call into its own row of out.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data() + size_t(info.output_scanline) * 64 * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Only the colour channels are compared, each within 6 levels.
  for (size_t i = 0; i < out.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) ASSERT_NEAR(int(out[i + c]), int(img.bgra[i + c]), 6) << i;
}

TEST(ImageEncoders, EmptyImagesAreRefused) {
  std::vector<uint8_t> out;
  // A value-initialised view has no pixels and no size, and every encoder must return false for
  // it.
  const data::PixelView none{};
  EXPECT_FALSE(data::encode_bmp(none, out));
  EXPECT_FALSE(data::encode_png(none, 5, true, out));
  EXPECT_FALSE(data::encode_jpeg(none, 90, out));
  EXPECT_FALSE(data::encode_webp(none, 90, true, out));
}

// ----- registry store ---------------------------------------------------------------------

TEST(RegistryStore, ReadsWritesAndDeletesKeys) {
  koromi::testing::TempFolder dir;
  // A comment line, three sections and values with doubled backslashes, spaces, UTF-8 text and a
  // CRLF line end.
  const std::string text =
      "; settings of a game\n"
      "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\n"
      "Volume=80\n"
      "Path=C:\\\\Games\\\\x\n"
      "Spaced=  two words \n"
      "Title=\xe3\x81\x82\n"  // あ in UTF-8
      "[HKEY_CURRENT_USER\\Software\\Maker\\Game\\Sub]\n"
      "Deep=1\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Maker\\Game]\n"
      "Volume=10\n";
  dir.write("registry.ini", std::vector<uint8_t>(text.begin(), text.end()));
  RegistryStore store(dir.file("registry.ini"));
  struct Case {
    std::string key, name;
    bool found;
    std::string value;
  };
  // Key parts and value names match regardless of case, except the root name, and a trailing
  // separator is ignored. Doubled backslashes read as one, the spaces around a value are kept, and
  // UTF-8 comes back as Shift-JIS bytes.
  const Case cases[] = {
      {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Volume", true, "80"},
      {"HKEY_CURRENT_USER\\software\\maker\\game\\", "volume", true, "80"},  // case and a trailing separator
      {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Path", true, "C:\\Games\\x"},
      {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Spaced", true, "  two words "},
      {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Title", true, "\x82\xa0"},
      {"HKEY_CURRENT_USER\\Software\\Maker\\Game\\Sub", "Deep", true, "1"},
      {"HKEY_LOCAL_MACHINE\\Software\\Maker\\Game", "Volume", true, "10"},
      {"hkey_current_user\\Software\\Maker\\Game", "Volume", false, ""},  // the root is exact
      {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Missing", false, ""},
      {"HKEY_CURRENT_USER\\Software\\Maker", "Volume", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(store.read(c.key, c.name, value), c.found) << c.key << " " << c.name;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }

  ASSERT_TRUE(store.write("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Volume", "55"));
  // A value with a line end and a backslash must round-trip, so write escapes what read unescapes.
  ASSERT_TRUE(store.write("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Line", "a\r\nb\\c"));
  // Writing to a key that does not exist yet adds it.
  ASSERT_TRUE(store.write("HKEY_USERS\\New", "x", "y"));
  std::string value;
  EXPECT_TRUE(store.read("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Volume", value));
  EXPECT_EQ(value, "55");
  EXPECT_TRUE(store.read("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Line", value));
  EXPECT_EQ(value, "a\r\nb\\c");
  EXPECT_TRUE(store.read("HKEY_USERS\\New", "x", value));
  EXPECT_EQ(value, "y");

  // Deleting a key takes the keys below it and leaves its neighbours.
  ASSERT_TRUE(store.delete_key("HKEY_CURRENT_USER\\Software\\Maker\\Game"));
  EXPECT_FALSE(store.read("HKEY_CURRENT_USER\\Software\\Maker\\Game", "Volume", value));
  EXPECT_FALSE(store.read("HKEY_CURRENT_USER\\Software\\Maker\\Game\\Sub", "Deep", value));
  EXPECT_TRUE(store.read("HKEY_LOCAL_MACHINE\\Software\\Maker\\Game", "Volume", value));
  // Deleting a key that does not exist still succeeds.
  EXPECT_TRUE(store.delete_key("HKEY_CURRENT_USER\\Nothing"));

  // A missing file reads nothing, and writing creates it with its folders.
  RegistryStore fresh(dir.file("deeper/koromi/registry.ini"));
  // A store whose file and folders do not exist reads nothing; the write below creates them.
  EXPECT_FALSE(fresh.read("HKEY_USERS\\a", "b", value));
  EXPECT_TRUE(fresh.write("HKEY_USERS\\a", "b", "c"));
  EXPECT_TRUE(fresh.read("HKEY_USERS\\a", "b", value));
}

// ----- programs ---------------------------------------------------------------------------

TEST(Desktop, ParametersSplitWithoutAShell) {
  struct Case {
    std::string params;
    Strings expected;
  };
  // Words split on blanks and tabs. Double quotes group words and are removed, and an empty pair
  // gives an empty argument. Backslash-quote gives a plain quote, shell characters stay as text,
  // and single quotes do not group.
  const Case cases[] = {
      {"", {}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {"\"two words\" x", {"two words", "x"}},
      {"a;rm -rf x", {"a;rm", "-rf", "x"}},
      {"$(id) `id` |&> *", {"$(id)", "`id`", "|&>", "*"}},
      {"say\\\"hi\\\"", {"say\"hi\""}},
      {"\"\" end", {"", "end"}},
      {"'single quoted'", {"'single", "quoted'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::split_parameters(c.params), c.expected) << c.params;
}

TEST(Desktop, AddressesAndDesktopEntries) {
  // A name followed by a colon counts as an address. A bare path, a missing name or a one-letter
  // drive such as c: does not.
  EXPECT_TRUE(platform::looks_like_address("https://example.com/Page?q=1"));
  EXPECT_TRUE(platform::looks_like_address("mailto:someone@example.com"));
  EXPECT_FALSE(platform::looks_like_address("docs/readme.txt"));
  EXPECT_FALSE(platform::looks_like_address("://x"));
  EXPECT_FALSE(platform::looks_like_address("c:\\games"));

  // sh is expected on the search path, and the result is an absolute path.
  const std::string sh = platform::find_in_path("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.front(), '/');
  // The first word of Exec in the Desktop Entry section is looked up on the search path; %f and
  // the rest are dropped.
  EXPECT_EQ(platform::program_of_desktop_entry("[Desktop Entry]\nName=Shell\nExec=sh -c %f\n"), sh);
  EXPECT_EQ(
      platform::program_of_desktop_entry("[Desktop Action x]\nExec=sh\n[Desktop Entry]\nExec=\"" + sh + "\" %U\n"), sh);
  // An Exec program that cannot be found gives an empty string, as does an entry without Exec.
  EXPECT_EQ(platform::program_of_desktop_entry("[Desktop Entry]\nExec=no-such-program-here %f\n"), "");
  EXPECT_EQ(platform::program_of_desktop_entry("[Desktop Entry]\nName=No exec\n"), "");
  EXPECT_EQ(platform::find_in_path("no-such-program-here"), "");
}

}  // namespace
}  // namespace koromi::persist
