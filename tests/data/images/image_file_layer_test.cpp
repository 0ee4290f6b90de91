// The image loader over the engine's real file layer: names completed by the resolver,
// bytes read on the reader thread, and the caches found by the file layer's locate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/context.h"
#include "data/file_layer.h"
#include "data/image_files.h"
#include "data/image_loader.h"
#include "image_fixtures.h"
#include "platform/message_box.h"

namespace koromi::data {
namespace {

// Keeps the text of each message box it is asked to show and answers 0, so a test can check that
// no box appeared or exactly which text did.
class RecordingBoxes final : public platform::MessageBoxes {
 public:
  int show(const platform::MessageBoxRequest& request) override {
    texts.push_back(request.text);
    return 0;
  }
  std::vector<std::string> texts;
};

class FileLayerLoaderTest : public testing::Test {
 protected:
  // Members are built in declaration order (m_dir, ctx, errors, boxes, files, image_files,
  // images), so each constructor here gets objects that already exist. The random number gives
  // each fixture its own folder. The loader's message sink also goes to `boxes`, so loader and
  // file-layer messages land in the same `texts`.
  FileLayerLoaderTest()
      : m_dir(std::filesystem::temp_directory_path() / ("koromi_images_" + std::to_string(std::random_device{}()))),
        files(ctx),
        image_files(files),
        images(errors, image_files, [this](const std::string& t) {
          boxes.show({"", t});
        }) {
    ctx.errors = &errors;
    std::filesystem::create_directories(m_dir / "BG");
    files.set_data_folder(m_dir.string());
    files.set_message_boxes(&boxes);
    // Ties the layer's locate to the loader's preload caches. The second test depends on this when
    // it finds a cached name through `files.locate`.
    connect_image_cache(files, images);
    files.start_reader();
    images.start(Images::Preloader::Manual);
  }
  // Teardown runs in reverse of setup: the loader stops first, then the reader thread, and the
  // folder is removed last.
  ~FileLayerLoaderTest() override {
    images.stop();
    files.stop_reader();
    std::filesystem::remove_all(m_dir);
  }
  // Paths are relative to the temporary folder. Only `BG` exists as a subfolder, because the
  // constructor created it.
  void write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::ofstream(m_dir / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::filesystem::path m_dir;
  Context ctx;
  ErrorReporter errors{ctx.run};
  RecordingBoxes boxes;
  FileLayer files;
  FileLayerImageFiles image_files;
  Images images;
};

std::vector<uint8_t> room_bmp() {
  test::BmpSpec spec = test::bmp_spec(4, 3, 24);
  spec.picture = test::gradient(4, 3, false);
  return test::make_bmp(spec);
}

TEST_F(FileLayerLoaderTest, ResolverCompletesTheNameAndTheReaderThreadReadsIt) {
  write("BG/Room.bmp", room_bmp());
  DecodedImage out;
  // The script asks for lower-case "bg/room" with no extension, while the disk holds
  // "BG/Room.bmp". The resolver has to supply both the extension and the case.
  ASSERT_EQ(images.load_image("lset", "bg/room", out),
            Images::Load::Loaded);  // the default order tries .png, then .bmp
  EXPECT_EQ(out.width(), 4);
  // A 24-bit BMP carries no alpha, so the decoded pixel is expected to be fully opaque.
  EXPECT_EQ(test::pixel(out.pixels, 3, 2), test::gradient(4, 3, false).at(3, 2) | 0xFF000000u);

  DecodedImage missing;
  // An unknown name is still reported as Loaded, with a 1x1 picture, and no message box is shown.
  EXPECT_EQ(images.load_image("lset", "bg/none", missing), Images::Load::Loaded);
  EXPECT_EQ(missing.width(), 1);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(FileLayerLoaderTest, LocateFindsPreloadedImagesInTheCaches) {
  write("BG/Room.bmp", room_bmp());
  // Queues the file into cache 3. The manual preloader only works when `preload_step` is called,
  // and it returns false once the queue is empty.
  images.queue_preload("bg/room.bmp", 3);
  while (images.preload_step()) {
  }
  ASSERT_EQ(images.cache_count(3), 1);
  // The cache keeps the name in lower case with a backslash separator.
  EXPECT_EQ(images.cached_name(3, 0), "bg\\room.bmp");

  FileRequest request;
  // Locate finds the cached entry even with upper case, and it reports the cache number and the
  // BMP kind instead of a disk file.
  EXPECT_EQ(files.locate(request, "BG\\ROOM.BMP", AssignKind::Yes), Lookup::Found);
  EXPECT_EQ(request.state, FileState::Cache);
  EXPECT_EQ(request.cache_number, 3);
  EXPECT_EQ(request.kind, kKindBmp);

  // The file is gone from disk: the layer still gets the cached pixels.
  std::filesystem::remove(m_dir / "BG/Room.bmp");
  DecodedImage out;
  ASSERT_EQ(images.load_image("lset", "bg/room.bmp", out), Images::Load::Loaded);
  EXPECT_EQ(out.width(), 4);

  // Reading a cached name as a file is the cache-read error.
  FileRequest read;
  // Reading a cached name directly fails with -1 and shows the cache-read error text.
  EXPECT_EQ(files.read_file(read, "bg\\room.bmp", ReportErrors::Yes, LocateFirst::Yes), -1);
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"キャッシュ読み込みエラーです。"});
}

}  // namespace
}  // namespace koromi::data
