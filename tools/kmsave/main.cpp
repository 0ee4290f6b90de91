// kmsave: lists what a save file (.sd) holds.
//   kmsave [--all] FILE...
// Every block with its DNO, record type and sizes; variable records with the variable
// number, type, dimensions and values (the first 16 per record, all with --all).
// Exit status: 0 when every file is a save file, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/save_listing.h"
#include "platform/file_write.h"

int main(int argc, char** argv) {
  koromi::format::save::ListingOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0)
      options.max_values = SIZE_MAX;
    else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs("usage: kmsave [--all] FILE...\n", stdout);
      return 0;
    } else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kmsave [--all] FILE...\n");
    return 2;
  }
  int status = 0;
  for (const std::string& path : files) {
    if (files.size() > 1) std::printf("%s:\n", path.c_str());
    std::vector<uint8_t> bytes;
    if (const int error = koromi::platform::read_whole_file(path, bytes); error != 0) {
      std::fprintf(stderr, "kmsave: %s: %s\n", path.c_str(), koromi::platform::error_text(error).c_str());
      status = 1;
      continue;
    }
    std::string listing;
    if (!koromi::format::save::list_save(bytes, options, listing)) status = 1;
    std::fputs(listing.c_str(), stdout);
  }
  return status;
}
