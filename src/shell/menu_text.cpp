// The characters of the menus, the input dialog and the edit box: drawn by the engine's own glyph renderer with the
// default face, so Japanese captions show whatever the desktop has. A renderer of its own keeps the scripts' text style
// slots untouched.
#include <memory>

#include "shell/engine.h"
#include "shell/subsystems.h"
#include "text/glyph_renderer.h"
#include "text/stamp.h"
#include "text/text.h"
#include "window/main_window.h"
#include "window/menu_ui.h"

namespace koromi::shell {

void connect_menu_text(Engine& e) {
  Subsystems& s = e.subsystems();
  if (!s.windows || !s.text) return;
  // The face the text styles start with: a Japanese system face where one is installed.
  const int font = s.text->fonts().default_entry();
  if (font < 0) return;  // no fonts: the menus show their frames and highlights only
  auto renderer = std::make_shared<text::GlyphRenderer>(s.text->fonts(), e.errors(), 1);
  const window::MenuCharacterPainter painter = [renderer, font](PixelBuffer& frame, int x, int y,
                                                                std::string_view character, uint32_t rgb, int size) {
    const text::GlyphMetrics m = renderer->render(0, character, {font, size, size, 0, 1});
    if (!m.rendered) return;
    text::StampStyle style;
    style.size = size;
    style.height = size;
    style.colour1 = rgb;
    style.colour2 = -1;
    style.blend = 1;
    text::stamp_glyph(frame, renderer->image(0), style, x, y);
  };
  s.windows->menu_ui().set_painter(painter);
  s.windows->dialog().set_painter(painter);
  s.windows->edit_box().set_painter(painter);
}

}  // namespace koromi::shell
