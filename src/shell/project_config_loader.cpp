#include "shell/project_config_loader.h"

#include "core/error_reporter.h"

namespace koromi::shell {

namespace {
constexpr int kDamagedDataFormat = 900000;  // the data has the wrong format
}  // namespace

int check_project_config(const std::vector<uint8_t>& file, ErrorReporter& errors, format::ProjectConfig& out) {
  switch (format::parse_project_config(format::Bytes(file.data(), file.size()), out)) {
    case format::ProjectConfigError::None:
      return 0;
    case format::ProjectConfigError::Truncated:
      // The file was read: it is damaged, not unreadable (104010), like every other
      // compiled file; the finding goes to the author's log, as the numbered text names
      // no file.
      errors.warn("kmbin\\kmcfg.kbn is damaged: it ends before the settings or the caption it declares", false);
      return errors.report(kDamagedDataFormat, Stop::Yes);
    case format::ProjectConfigError::BadScreenSize:
    case format::ProjectConfigError::BadFrameThreadMode:
      return errors.report(901020, Stop::Yes);
    case format::ProjectConfigError::CaptionTooLong:
      return errors.report(901000, Stop::Yes);
  }
  return errors.report(901020, Stop::Yes);
}

int gpu_texture_extent(int logical) {
  for (int extent = 256; extent <= 4096; extent *= 2)
    if (extent >= logical) return extent;
  return 4096;
}

}  // namespace koromi::shell
