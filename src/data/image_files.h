#pragma once
// What the image loader needs of the file access layer: resolve a script's image name
// (completing the extension, searching the decoded-image caches first) and read a located
// file's bytes. FileLayerImageFiles serves it from the engine's FileLayer; tests give a
// table of files.
//
// Threads: called from the script thread and the preloader thread at the same time.
#include <string>
#include <string_view>

#include "data/file_layer_request.h"
#include "data/image_types.h"

namespace koromi::data {

class FileLayer;
class Images;

// A resolved image name and the locate result behind it (state, kind, cache number and
// the position fields the file layer needs to read without locating again).
struct ImageLocation {
  std::string name;  // normalised form
  FileRequest request;
};

class ImageFiles {
 public:
  virtual ~ImageFiles() = default;
  // Resolves `script_name` as an image (Found fills `out`).
  virtual Lookup resolve_image(std::string_view script_name, ImageLocation& out) = 0;
  // Reads the bytes of a loose, archive or memory file located by resolve_image, under
  // the file-read lock, reporting errors. 0, or negative on failure.
  virtual int read_located(ImageLocation& where, OwnedBytes& out) = 0;
};

class FileLayerImageFiles final : public ImageFiles {
 public:
  explicit FileLayerImageFiles(FileLayer& files) : m_files(files) {}
  Lookup resolve_image(std::string_view script_name, ImageLocation& out) override;
  int read_located(ImageLocation& where, OwnedBytes& out) override;

 private:
  FileLayer& m_files;
};

// Makes the file layer's locate search the image loader's caches first.
void connect_image_cache(FileLayer& files, const Images& images);

// The loader's messages as the engine's plain message boxes (empty caption, OK).
MessageFn plain_box_messages(Context& ctx);

}  // namespace koromi::data
