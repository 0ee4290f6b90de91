/*
 * Answers message boxes from a table the caller fills and records every box. show takes the first
 * Answer whose text part is empty or found in the box text. It uses that answer's button when the
 * index is in range, else button 0. It then stores the answer with its label stripped of mnemonics
 * and, unless silenced, echoes one line to standard error. One mutex guards the table and the
 * record, so answer, shown and count can run on other threads; the echo happens outside the lock.
 */
#include "platform/headless/headless_boxes.h"

#include <cstdio>

namespace koromi::platform {

int HeadlessMessageBoxes::show(const MessageBoxRequest& request) {
  std::vector<std::string> buttons = request.buttons;
  // A box without buttons gets a single "OK", so index 0 always names a label below.
  if (buttons.empty()) buttons.push_back("OK");
  Shown box{request.caption, request.text, 0, {}};
  {
    std::lock_guard lock(m_mutex);
    for (const Answer& a : m_answers) {
      if (a.text_part.empty() || request.text.find(a.text_part) != std::string::npos) {
        // For example, with buttons {"&Yes", "&No"} an answer of 1 gives 1, while 5 or -1 gives 0.
        box.answer = (a.button >= 0 && size_t(a.button) < buttons.size()) ? a.button : 0;
        break;
      }
    }
    // "&Yes" is recorded as "Yes".
    box.answer_label = strip_mnemonic(buttons[size_t(box.answer)]);
    m_shown.push_back(box);
  }
  if (m_echo == Echo::StandardError) {
    std::string line = line_for(box) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return box.answer;
}

void HeadlessMessageBoxes::answer(std::string text_part, int button) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back({std::move(text_part), button});
}

std::vector<HeadlessMessageBoxes::Shown> HeadlessMessageBoxes::shown() const {
  std::lock_guard lock(m_mutex);
  return m_shown;
}

size_t HeadlessMessageBoxes::count() const {
  std::lock_guard lock(m_mutex);
  return m_shown.size();
}

std::string HeadlessMessageBoxes::line_for(const Shown& box) {
  // The text keeps its line breaks; the lines after the first are indented, so that a
  // reader (or a script) can tell where the box ends.
  std::string line = "[box] " + box.caption + ": ";
  for (size_t i = 0; i < box.text.size(); ++i) {
    const char c = box.text[i];
    if (c == '\r') continue;
    line += c;
    // Carriage returns are dropped and a line break is indented only when a non-empty line
    // follows. For example, "a\n\nb" becomes "a\n\n  b", and a trailing "\n" gets no indent.
    const bool more = i + 1 < box.text.size() && box.text[i + 1] != '\n' && box.text[i + 1] != '\r';
    if (c == '\n' && more) line += "  ";
  }
  line += " -> " + box.answer_label;
  return line;
}

}  // namespace koromi::platform
