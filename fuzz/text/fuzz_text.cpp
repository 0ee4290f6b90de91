// One input = a style (slot attributes, position, effect, layer size) and a text. The
// text is drawn as a run and appended to the message record as text and as a value.
// Nothing may crash or touch memory outside the layer, whatever the values.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "text/message_record.h"
#include "text/text.h"

namespace {

using namespace koromi;

struct Input {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T take() {
    T v{};
    size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

struct World {
  RunState run;
  ErrorReporter errors{run};
  text::Text text{
      errors, text::FontTable::from_files(std::vector<std::string>{"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                                                                   "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Input in{data, size};
  text::Text& t = world.text;
  text::TextStyle& s = t.slot(in.take<uint8_t>() % text::kSlotCount);
  // Sizes mostly small so runs stay fast, with the odd hostile one.
  const int16_t size_raw = in.take<int16_t>();
  s.size = (size_raw & 0x4000) ? size_raw : size_raw % 64;
  const int16_t height_raw = in.take<int16_t>();
  s.height = (height_raw & 0x4000) ? height_raw : height_raw % 80;
  s.bold = in.take<uint8_t>() & 1;
  s.colour1 = in.take<int32_t>();
  s.colour2 = in.take<int32_t>();
  s.gradient = in.take<uint8_t>();
  s.orientation = in.take<uint8_t>() % 10;
  s.antialias = in.take<uint8_t>() % 3;
  s.blend = in.take<uint8_t>() % 3;
  s.font = in.take<uint8_t>() % (t.fonts().size() + 1);
  const int64_t effect = in.take<int8_t>();
  const int64_t x = in.take<int16_t>();
  const int64_t y = in.take<int16_t>();
  const int w = 1 + in.take<uint8_t>();
  const int h = 1 + in.take<uint8_t>();
  t.select_slot(int64_t(&s - &t.slot(0)));
  const std::string_view bytes(reinterpret_cast<const char*>(in.p), in.n);

  PixelBuffer layer;
  if (!layer.allocate(w, h)) return 0;
  t.draw_text(layer, bytes.substr(0, 64), x, y, effect);
  t.measure_first(bytes);
  text::MessageRecord& m = t.message();
  text::append_message_text(m, bytes, world.errors);
  text::append_message_value(m, text::MessageValue(bytes), world.errors);
  text::end_message(m);
  if (m.text_length > 6000) text::clear_message(m);
  world.run.quit = false;
  t.reset_slot();
  return 0;
}
