/*
 * Pins the exact text produced by Writer, the number formatters, QuoteKey and Dump. Writer appends
 * to a string the caller owns and places commas and colons itself, so the tests make plain
 * sequences of calls and compare the whole string. Where the text can be read back, a second check
 * parses it: from_chars for doubles, nlohmann for strings and documents.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace rd::json {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// json is what FormatJsonNumber and Writer::Double must give, general what FormatGeneralNumber
// must give. They differ in where exponents begin and in how those are padded: 1e-7 is "1e-7" in
// the first and "1e-07" in the second.
struct NumberCase {
  double value;
  const char* json;
  const char* general;
};

TEST(WriterNumbers, DoubleFormatsAndRoundTrip) {
  // The values sit on both sides of the switch to exponents. JSON text stays plain from 0.000001
  // up to, but not including, 1e21; general text from 0.0001 up to, but not including, 1000000. So
  // 999999.5 is the same in both, while 1000000 becomes "1e+06" in the general form only. 1.1f
  // shows the digits a float gains when widened to double.
  const std::vector<NumberCase> cases = {
      {3.0, "3", "3"},
      {-0.0, "-0", "-0"},
      {0.0, "0", "0"},
      {0.1, "0.1", "0.1"},
      {2.5, "2.5", "2.5"},
      {-123.456, "-123.456", "-123.456"},
      {static_cast<double>(1.1f), "1.100000023841858", "1.100000023841858"},
      {0.000001, "0.000001", "1e-06"},
      {1e-7, "1e-7", "1e-07"},
      {-1.5e-7, "-1.5e-7", "-1.5e-07"},
      {-1.5e-10, "-1.5e-10", "-1.5e-10"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-05"},
      {0.00012, "0.00012", "0.00012"},
      {100000, "100000", "100000"},
      {999999.5, "999999.5", "999999.5"},
      {1000000, "1000000", "1e+06"},
      {1234567.5, "1234567.5", "1.2345675e+06"},
      {1e20, "100000000000000000000", "1e+20"},
      {1.2345678901234568e20, "123456789012345680000", "1.2345678901234568e+20"},
      {1e21, "1e+21", "1e+21"},
      {1.2345e25, "1.2345e+25", "1.2345e+25"},
      {1e100, "1e+100", "1e+100"},
      {1e-100, "1e-100", "1e-100"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(FormatJsonNumber(c.value), c.json);
    EXPECT_EQ(FormatGeneralNumber(c.value), c.general);
    std::string out;
    Writer(out).Double(c.value);
    EXPECT_EQ(out, c.json);
    // Shortest digits must still read back to the very same double.
    // (from_chars, not nlohmann, which reads "-0" as the integer 0.)
    double back = 0;
    auto res = std::from_chars(out.data(), out.data() + out.size(), back);
    // The whole text must be consumed; otherwise a number followed by stray characters would pass.
    EXPECT_EQ(res.ptr, out.data() + out.size());
    EXPECT_EQ(back, c.value);
    // -0.0 == 0.0 holds, so the comparison above can't notice a lost minus sign.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
  }
}

TEST(WriterNumbers, SpecialValuesAndIntegerExtremes) {
  // JSON has no spelling for these, so they are kept out of the round-trip table: null doesn't
  // read back as a number.
  for (double d : {kNaN, kInf, -kInf}) EXPECT_EQ(FormatJsonNumber(d), "null");
  EXPECT_EQ(FormatGeneralNumber(kNaN), "NaN");
  EXPECT_EQ(FormatGeneralNumber(kInf), "+Inf");
  EXPECT_EQ(FormatGeneralNumber(-kInf), "-Inf");

  std::string out;
  Writer w(out);
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(std::numeric_limits<int64_t>::max());
  w.Int(0);
  w.Uint(std::numeric_limits<uint64_t>::max());
  // The null still counts as an element and gets its comma.
  w.Double(kNaN);
  w.EndArray();
  EXPECT_EQ(out, "[-9223372036854775808,9223372036854775807,0,18446744073709551615,null]");
}

TEST(WriterStrings, Escaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      // Neighbours of U+2028/2029 are ordinary characters.
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"caf\u00e9 \u4e2d \U0001F404", "\"caf\u00e9 \u4e2d \U0001F404\""},
      {"\U0010FFFF", "\"\U0010FFFF\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},
      {"\xe4\xb8x", R"("\ufffd\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xf0\x9f\x90", R"("\ufffd\ufffd\ufffd")"},
      {"\x80" "ok\xe2\x82\xac", "\"\\ufffdok\u20ac\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    Writer(out).String(c.in);
    EXPECT_EQ(out, c.out);
    // Whatever went in, the result is valid JSON (nlohmann rejects bad UTF-8).
    EXPECT_TRUE(nlohmann::json::accept(out));
  }
}

TEST(WriterStructure, SeparatorsNestingAndRaw) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("rows");
  w.BeginArray();
  w.BeginObject();
  w.Key("id");
  w.Int(1);
  w.Key("tags");
  w.BeginArray();
  w.EndArray();
  w.Key("meta");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  w.BeginArray();
  w.Null();
  w.Bool(true);
  w.Bool(false);
  w.EndArray();
  w.String("s");
  w.EndArray();
  w.Key("pre");
  // Raw text is copied unchanged, but the separators around it are still the writer's work.
  w.Raw(R"({"x":[1,2]})");
  w.Key("<k>");
  w.Raw("7");
  w.EndObject();
  EXPECT_EQ(out,
            R"({"rows":[{"id":1,"tags":[],"meta":{}},[null,true,false],"s"],)"
            R"("pre":{"x":[1,2]},"\u003ck\u003e":7})");

  // The writer appends to whatever the string already holds, and a bare
  // top-level value takes no separator.
  std::string top = "x=";
  Writer(top).String("v");
  EXPECT_EQ(top, R"(x="v")");
  std::string arr;
  Writer(arr).Uint(5);
  EXPECT_EQ(arr, "5");

  // A key quoted once and written many times reads as Key writes it.
  std::string by_key, by_quoted;
  Writer a(by_key), b(by_quoted);
  a.BeginArray();
  b.BeginArray();
  // Two rounds put the keys both in the first object and in one that follows a comma; the first
  // key of the second object must again take no comma.
  for (int i = 0; i < 2; ++i) {
    a.BeginObject();
    b.BeginObject();
    for (const char* k : {"id", "<\"k\">"}) {
      a.Key(k);
      a.Int(i);
      // QuoteKey has already added the quotes and escapes, so QuotedKey must not escape again.
      b.QuotedKey(QuoteKey(k));
      b.Int(i);
    }
    a.EndObject();
    b.EndObject();
  }
  a.EndArray();
  b.EndArray();
  EXPECT_EQ(by_quoted, by_key);
  EXPECT_EQ(by_key, R"([{"id":0,"\u003c\"k\"\u003e":0},{"id":1,"\u003c\"k\"\u003e":1}])");
}

TEST(WriterValue, NlohmannDocuments) {
  using nlohmann::json;
  const std::vector<json> docs = {
      json(nullptr),
      json(true),
      json(-42),
      json(std::numeric_limits<uint64_t>::max()),
      json(3.0),
      json("<tag> & \u2028"),
      json::array(),
      json::object(),
      json::parse(R"({"cow":{"id":17,"weight":612.5,"names":["Bella","B\u00e9"],)"
                  R"("milk":[28.4,-0.0,1e-9,1e22],"dry":false,"note":null},"n":18446744073709551615})"),
      json::parse(R"([[[]],[{}],{"a":[{"b":{"c":[1,2,3]}}]}])"),
  };
  for (const auto& doc : docs) {
    std::string text = Dump(doc);
    SCOPED_TRACE(text);
    // nlohmann compares numbers by value across its integer and float types. That lets 3.0 match
    // after being written as "3", and -0.0 match after "-0" reads back as integer 0.
    EXPECT_EQ(json::parse(text), doc);
  }

  // Whole floats lose their fraction; ordinary numbers match nlohmann's text.
  EXPECT_EQ(Dump(json::parse(R"({"a":3.0,"b":[0.5,-7,12]})")), R"({"a":3,"b":[0.5,-7,12]})");

  // Keys come out in byte order whatever order they were added in; UTF-8
  // keys sort after ASCII because their lead bytes are >= 0x80.
  json obj;
  obj["b"] = 1;
  obj["\u00e9"] = 2;
  obj["a"] = 3;
  obj["Z"] = 4;
  obj["aa"] = 5;
  // Z (0x5A) precedes a (0x61), and "a" precedes the longer "aa" that it begins.
  EXPECT_EQ(Dump(obj), "{\"Z\":4,\"a\":3,\"aa\":5,\"b\":1,\"\u00e9\":2}");

  // Binary values become arrays of byte numbers.
  EXPECT_EQ(Dump(json::binary({0x00, 0x7f, 0xff})), "[0,127,255]");

  // Value() inside a writer obeys the surrounding separators.
  std::string out;
  Writer w(out);
  w.BeginArray();
  w.Int(1);
  w.Value(json::parse(R"({"k":[2]})"));
  w.Value(json("s"));
  w.EndArray();
  EXPECT_EQ(out, R"([1,{"k":[2]},"s"])");
}

}  // namespace
}  // namespace rd::json
