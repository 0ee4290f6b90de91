#pragma once
// The script side of the text subsystem: the text style command (26), the text query
// command (27), the message commands (108 text, 112 value, 81 end of message), system
// variables 122 (message text) and 123 (message codes), and the clearing of the message
// record when a task that waited at the end of a message runs again.
//
// Handlers reach the subsystem through Context::text, which must be set before the
// script starts.

namespace koromi::vm {
class Vm;
}

namespace koromi::text {

class Text;

inline constexpr int kCommandTextStyle = 26;
inline constexpr int kCommandTextQuery = 27;
inline constexpr int kCommandMessageEnd = 81;
inline constexpr int kCommandMessageText = 108;
inline constexpr int kCommandMessageValue = 112;
inline constexpr unsigned kSysVarMessageText = 122;
inline constexpr unsigned kSysVarMessageCodes = 123;

void register_text_commands(vm::Vm& vm, Text& text);

}  // namespace koromi::text
