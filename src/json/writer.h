// The JSON writer every answer goes through.
//
// Conventions: object members are written in the order the caller gives
// them; callers write them in byte order of their keys (WriteJson of an
// nlohmann::json does, since its objects are sorted maps). Inside strings
// '<', '>' and '&' are written as \u003c, \u003e, \u0026, U+2028 and U+2029
// as \u2028 and \u2029, control characters escaped, and invalid UTF-8
// replaced by U+FFFD. Integers are exact to 64 bits. Floating-point numbers
// take their shortest form that reads back to the same double, without a
// fraction for whole values (3, not 3.0), in exponent form (1e-7, 1e+21)
// only below 1e-6 or from 1e21 on; NaN and infinities are written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace rd::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next member's key; the value follows with one of the calls below.
  void Key(std::string_view key);
  // The same, for a key already in the form QuoteKey gives it: a key
  // written many times over (the column names of a page's rows) is
  // escaped once.
  void QuotedKey(std::string_view quoted);

  void Null();
  void Bool(bool b);
  void Int(int64_t n);
  void Uint(uint64_t n);
  void Double(double d);
  void String(std::string_view s);
  // Text that is already JSON, written as it is.
  void Raw(std::string_view json);
  // Any nlohmann value, objects in byte order of their keys.
  void Value(const nlohmann::json& value);

 private:
  void Separate();

  std::string& out_;
  // Per nesting level: whether a value was already written at that level.
  std::string first_;  // '1' = nothing written yet at this level
  bool after_key_ = false;
};

// A key as Key writes it: the quoted, escaped text and the ':'.
std::string QuoteKey(std::string_view key);

// A whole value as text.
std::string Dump(const nlohmann::json& value);

// Shortest text of a double as JSON writes it.
std::string FormatJsonNumber(double d);

// Shortest text of a double in the general form used for workbook cells and
// logs: exponent form (mantissa, "e", sign, at least two digits: 1.2345675e+06)
// when the decimal exponent is below -4 or at least 6, plain otherwise;
// "NaN", "+Inf", "-Inf" for the special values.
std::string FormatGeneralNumber(double d);

}  // namespace rd::json
