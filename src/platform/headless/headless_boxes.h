#pragma once
// Message boxes without a screen. Each box is answered from a table the caller gives
// (default: the first button), written to standard error as one UTF-8 line
// "[box] caption: text -> answer" (the text's later lines indented by two spaces), and recorded.
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace koromi::platform {

class HeadlessMessageBoxes final : public MessageBoxes {
 public:
  struct Shown {
    std::string caption;
    std::string text;
    int answer = 0;
    std::string answer_label;
  };
  enum class Echo { StandardError, Silent };

  int show(const MessageBoxRequest& request) override;

  // Boxes whose text contains `text_part` (every box when empty) are answered with the
  // button at `button`. The first matching entry wins; an index past the box's buttons
  // falls back to the first button.
  void answer(std::string text_part, int button);
  void set_echo(Echo echo) { m_echo = echo; }
  std::vector<Shown> shown() const;
  size_t count() const;

  // The one-line form written to standard error.
  static std::string line_for(const Shown& box);

 private:
  struct Answer {
    std::string text_part;
    int button;
  };
  mutable std::mutex m_mutex;
  std::vector<Answer> m_answers;
  std::vector<Shown> m_shown;
  Echo m_echo = Echo::StandardError;
};

}  // namespace koromi::platform
