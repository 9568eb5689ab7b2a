#include "json/parse.h"

namespace rd::json {

namespace {

// The deepest nesting of arrays and objects and the number of values,
// strings skipped; stops counting once either passes its limit.
struct Shape {
  int depth = 0;
  std::size_t values = 0;
};

Shape Measure(std::string_view text, int max_depth, std::size_t max_values) {
  Shape shape;
  shape.values = 1;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > shape.depth) shape.depth = depth;
      if (shape.depth > max_depth || ++shape.values > max_values) return shape;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      if (++shape.values > max_values) return shape;
    }
  }
  return shape;
}

}  // namespace

nlohmann::json Parse(std::string_view text, int max_depth, std::size_t max_values) {
  const Shape shape = Measure(text, max_depth, max_values);
  if (shape.depth > max_depth || shape.values > max_values) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace rd::json
