#pragma once
// The sound commands (sound 89, sound.delete 90, sound.query 91) and system variable 4.
//
// Threads: script thread. The handlers reach the engine through ctx.sound.
namespace koromi::vm {
class Vm;
}

namespace koromi::sound {

void register_sound_commands(vm::Vm& vm);

}  // namespace koromi::sound
