#include "json/parse.h"

#include <string>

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

// Which bound the text passes first; kNone when it is within them.
Refusal Beyond(std::string_view text, const Bounds& bounds) {
  if (text.size() > bounds.max_bytes) return Refusal::kTooLarge;
  const Shape shape = Measure(text, bounds.max_depth, bounds.max_values);
  if (shape.depth > bounds.max_depth) return Refusal::kTooDeep;
  if (shape.values > bounds.max_values) return Refusal::kTooManyValues;
  return Refusal::kNone;
}

std::string Describe(Refusal refusal, const Bounds& bounds) {
  switch (refusal) {
    case Refusal::kTooLarge:
      return "is larger than " + std::to_string(bounds.max_bytes) + " bytes";
    case Refusal::kTooDeep:
      return "nests deeper than " + std::to_string(bounds.max_depth) + " levels";
    case Refusal::kTooManyValues:
      return "holds more than " + std::to_string(bounds.max_values) + " values";
    default:
      return "is not JSON";
  }
}

// The parser's reason without its "[json.exception...] " tag, cut to a few
// hundred bytes on a character boundary: it quotes the text it stopped at,
// which may be a long string of the peer's.
std::string Reason(const char* what) {
  constexpr std::size_t kMaxReason = 300;
  std::string_view reason(what);
  if (reason.rfind("[json.exception.", 0) == 0) {
    if (auto end = reason.find("] "); end != std::string_view::npos) reason.remove_prefix(end + 2);
  }
  if (reason.size() <= kMaxReason) return std::string(reason);
  std::size_t cut = kMaxReason;
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  return std::string(reason.substr(0, cut)) + "...";
}

}  // namespace

template <typename Json>
Result<Json> ParseChecked(std::string_view text, const Bounds& bounds, Refusal* refusal) {
  Refusal why = Beyond(text, bounds);
  if (refusal != nullptr) *refusal = why;
  if (why != Refusal::kNone) return Status::Error(Describe(why, bounds));
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    if (refusal != nullptr) *refusal = Refusal::kNotJson;
    return Status::Error(Describe(Refusal::kNotJson, bounds) + ": " + Reason(e.what()));
  }
}

template Result<nlohmann::json> ParseChecked(std::string_view, const Bounds&, Refusal*);
template Result<nlohmann::ordered_json> ParseChecked(std::string_view, const Bounds&, Refusal*);

nlohmann::json Parse(std::string_view text, int max_depth, std::size_t max_values) {
  // Request bodies that are not JSON are common (an empty body): no
  // exception and no reason for them.
  if (Beyond(text, {max_depth, max_values}) != Refusal::kNone) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace rd::json
