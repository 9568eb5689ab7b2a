#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

namespace rd::json {
namespace {

// Large enough for any double in either layout: at most 17 significant
// digits, plus sign, point, up to 20 padding zeros or a 5-character exponent.
constexpr size_t kNumberBuf = 64;

// Shortest round-trip digits of a finite double, split apart so both text
// layouts can be produced from one conversion.
struct Decimal {
  bool negative = false;
  char digits[20];  // significant digits, no point
  int count = 0;
  int exponent = 0;  // d = digits[0].digits[1..] x 10^exponent
  // The scientific text as std::to_chars produced it ("-1.5e-07").
  char sci[32];
  int sci_len = 0;
};

Decimal Decompose(double d) {
  Decimal r;
  auto res = std::to_chars(r.sci, r.sci + sizeof r.sci, d, std::chars_format::scientific);
  r.sci_len = static_cast<int>(res.ptr - r.sci);
  const char* p = r.sci;
  const char* end = res.ptr;
  if (*p == '-') {
    r.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') r.digits[r.count++] = *p;
  }
  // p at 'e'; the exponent always carries a sign.
  ++p;
  bool neg_exp = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  r.exponent = neg_exp ? -e : e;
  return r;
}

// Plain decimal layout of the shortest digits: 1.2345e3 -> 1234.5,
// 1.5e-3 -> 0.0015, 1.2e20 -> 120000000000000000000.
size_t LayOutPlain(const Decimal& r, char* out) {
  char* o = out;
  if (r.negative) *o++ = '-';
  int x = r.exponent;
  if (x < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -x - 1; ++i) *o++ = '0';
    std::memcpy(o, r.digits, r.count);
    o += r.count;
  } else if (r.count <= x + 1) {
    std::memcpy(o, r.digits, r.count);
    o += r.count;
    for (int i = r.count; i < x + 1; ++i) *o++ = '0';
  } else {
    std::memcpy(o, r.digits, x + 1);
    o += x + 1;
    *o++ = '.';
    std::memcpy(o, r.digits + x + 1, r.count - x - 1);
    o += r.count - x - 1;
  }
  return static_cast<size_t>(o - out);
}

// JSON text of a finite or non-finite double; returns the length written.
size_t JsonNumber(double d, char* out) {
  if (!std::isfinite(d)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  Decimal r = Decompose(d);
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    size_t n = static_cast<size_t>(r.sci_len);
    std::memcpy(out, r.sci, n);
    // "e-07" reads better as "e-7"; positive exponents keep their two digits.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
      out[n - 2] = out[n - 1];
      --n;
    }
    return n;
  }
  return LayOutPlain(r, out);
}

// Bytes that cannot be copied into a string unchanged: control characters,
// the quote and backslash, the HTML-sensitive '<', '>', '&', and every
// non-ASCII byte (which needs a UTF-8 check).
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0
// when it is not one: overlong forms, surrogates, code points above U+10FFFF
// and truncated sequences are all invalid.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    return left >= 2 && cont(i + 1) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char c1 = b(i + 1);
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return c1 >= lo && c1 <= hi && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char c1 = b(i + 1);
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return c1 >= lo && c1 <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = Utf8Length(s, i);
      if (len != 0) {
        // U+2028 and U+2029 end lines in JavaScript source.
        bool line_sep = len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
        if (!line_sep) {
          i += len;
          continue;
        }
        out.append(s.data() + run, i - run);
        out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
        i += 3;
      } else {
        out.append(s.data() + run, i - run);
        out.append("\\ufffd", 6);
        ++i;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

}  // namespace

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;  // a top-level value
  if (first_.back() == '1') {
    first_.back() = '0';
  } else {
    out_.push_back(',');
  }
}

void Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  first_.push_back('1');
}

void Writer::EndObject() {
  if (!first_.empty()) first_.pop_back();
  out_.push_back('}');
}

void Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  first_.push_back('1');
}

void Writer::EndArray() {
  if (!first_.empty()) first_.pop_back();
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::QuotedKey(std::string_view quoted) {
  Separate();
  out_.append(quoted);
  after_key_ = true;
}

std::string QuoteKey(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 3);
  AppendQuoted(out, key);
  out.push_back(':');
  return out;
}

void Writer::Null() {
  Separate();
  out_.append("null", 4);
}

void Writer::Bool(bool b) {
  Separate();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::Int(int64_t n) {
  Separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::Uint(uint64_t n) {
  Separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::Double(double d) {
  Separate();
  char buf[kNumberBuf];
  out_.append(buf, JsonNumber(d, buf));
}

void Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
}

void Writer::Raw(std::string_view json) {
  Separate();
  out_.append(json);
}

void Writer::Value(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      Null();
      break;
    case json::value_t::boolean:
      Bool(*value.get_ptr<const json::boolean_t*>());
      break;
    case json::value_t::number_integer:
      Int(*value.get_ptr<const json::number_integer_t*>());
      break;
    case json::value_t::number_unsigned:
      Uint(*value.get_ptr<const json::number_unsigned_t*>());
      break;
    case json::value_t::number_float:
      Double(*value.get_ptr<const json::number_float_t*>());
      break;
    case json::value_t::string:
      String(*value.get_ptr<const json::string_t*>());
      break;
    case json::value_t::array:
      BeginArray();
      for (const auto& item : *value.get_ptr<const json::array_t*>()) Value(item);
      EndArray();
      break;
    case json::value_t::object:
      // std::map iteration order is byte order of the keys.
      BeginObject();
      for (const auto& [k, v] : *value.get_ptr<const json::object_t*>()) {
        Key(k);
        Value(v);
      }
      EndObject();
      break;
    case json::value_t::binary:
      BeginArray();
      for (uint8_t byte : *value.get_ptr<const json::binary_t*>()) Uint(byte);
      EndArray();
      break;
  }
}

std::string Dump(const nlohmann::json& value) {
  std::string out;
  Writer w(out);
  w.Value(value);
  return out;
}

std::string FormatJsonNumber(double d) {
  char buf[kNumberBuf];
  return std::string(buf, JsonNumber(d, buf));
}

std::string FormatGeneralNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  Decimal r = Decompose(d);
  if (r.exponent < -4 || r.exponent >= 6) return std::string(r.sci, r.sci_len);
  char buf[kNumberBuf];
  return std::string(buf, LayOutPlain(r, buf));
}

}  // namespace rd::json
