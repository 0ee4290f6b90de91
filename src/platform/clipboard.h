#pragma once
// The desktop clipboard's text, in UTF-8. The engine converts to and from its Shift-JIS
// at the call.
#include <mutex>
#include <string>
#include <string_view>

namespace koromi::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with the text. False when the host refused it.
  virtual bool set_text(std::string_view utf8) = 0;
  // The clipboard's text; false when it holds no text (empty, or only an image).
  virtual bool get_text(std::string& utf8) = 0;
};

// A clipboard of the process's own: the headless host's, and what a host without a
// desktop clipboard falls back to. Tests fill and read it directly.
class MemoryClipboard final : public Clipboard {
 public:
  bool set_text(std::string_view utf8) override {
    std::lock_guard lock(m_mutex);
    m_text.assign(utf8);
    m_has_text = true;
    return true;
  }
  bool get_text(std::string& utf8) override {
    std::lock_guard lock(m_mutex);
    if (!m_has_text) return false;
    utf8 = m_text;
    return true;
  }
  // Leaves the clipboard without text (as after another program put an image there).
  void clear() {
    std::lock_guard lock(m_mutex);
    m_text.clear();
    m_has_text = false;
  }

 private:
  std::mutex m_mutex;
  std::string m_text;
  bool m_has_text = false;
};

}  // namespace koromi::platform
