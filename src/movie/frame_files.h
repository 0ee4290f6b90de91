#pragma once
// Frame files attached to layers: the frame file, release and query commands, and the
// decoding of one frame into its layer.
//
// Threads: main thread (command handlers).
#include <cstdint>
#include <memory>
#include <string>

#include "data/file_layer_request.h"
#include "format/kcg_frames.h"

namespace koromi {
struct Context;
}
namespace koromi::vm {
class Vm;
}

namespace koromi::movie {

inline constexpr int kFramesCommand = 109;
inline constexpr int kFramesReleaseCommand = 110;
inline constexpr int kFramesQueryCommand = 111;

// A frame file in memory, attached to a layer record (LayerRecord::frame_file); its
// pictures are unscrambled once, when it is attached.
struct AttachedFrameFile {
  std::string name;
  data::OwnedBytes image;
  format::FrameFile table;
};

void register_frame_file_commands(vm::Vm& vm);

}  // namespace koromi::movie
