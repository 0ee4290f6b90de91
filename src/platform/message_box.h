#pragma once
// Modal message boxes: start-up failures, the error dialog, confirmations.
//
// Texts are UTF-8 here; the engine converts its Shift-JIS text at the call. Any thread
// may show a box (loader threads report errors too); implementations serialise them.
#include <string>
#include <vector>

namespace koromi::platform {

enum class BoxIcon { None, Information, Warning, Error, Question };

struct MessageBoxRequest {
  std::string caption{};  // may be empty: most start-up boxes have no title
  std::string text{};
  std::vector<std::string> buttons{};  // labels; "(&X)" marks a mnemonic. Empty means one "OK"
  BoxIcon icon = BoxIcon::None;
  int default_button = 0;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and waits; returns the index of the chosen button (the default one
  // when the box could not be shown or was dismissed).
  virtual int show(const MessageBoxRequest& request) = 0;
};

// The label as it is shown: "終了(&X)" -> "終了(X)", "&&" -> "&".
std::string strip_mnemonic(const std::string& label);

}  // namespace koromi::platform
