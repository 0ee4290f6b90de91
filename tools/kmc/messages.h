#pragma once
// The project's error texts (kme.kbn): one printf format per error code that the engine
// raises without a built-in text. Each format's conversions follow, in order and kind,
// the arguments the engine passes with that code (the signature below).
#include <span>
#include <string_view>

namespace koromi::kmc {

enum class MessageLanguage { kJapanese, kEnglish };

struct ErrorText {
  int code;
  // Arguments in order: 's' text, 'd' 32-bit integer, 'L' 64-bit integer.
  std::string_view signature;
  std::string_view japanese;  // UTF-8
  std::string_view english;
};

std::span<const ErrorText> error_texts();

}  // namespace koromi::kmc
