// The bounded parser: which bound refuses a text, and how it says so.
#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"

namespace rd::json {
namespace {

std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseChecked, EachBoundRefusesWithItsReason) {
  std::string values = "[";
  for (int i = 0; i < 9; ++i) values += "1,";
  values += "1]";  // 11 values: the array and its 10 elements
  const Bounds small{4, 11, 64};
  struct Case {
    std::string text;
    Refusal refusal;
    const char* message;  // the start of it
  } cases[] = {
      {Nested(4), Refusal::kNone, ""},
      {Nested(5), Refusal::kTooDeep, "nests deeper than 4 levels"},
      {values, Refusal::kNone, ""},
      {"[0," + values.substr(1), Refusal::kTooManyValues, "holds more than 11 values"},
      {"\"" + std::string(62, ',') + "\"", Refusal::kNone, ""},  // commas in a text are no values
      {"\"" + std::string(63, 'x') + "\"", Refusal::kTooLarge, "is larger than 64 bytes"},
      {"[1,]", Refusal::kNotJson, "is not JSON: parse error at line 1, column 4"},
      {"", Refusal::kNotJson, "is not JSON: "},
  };
  for (const Case& c : cases) {
    Refusal refusal = Refusal::kNotJson;
    auto parsed = ParseChecked(c.text, small, &refusal);
    EXPECT_EQ(refusal, c.refusal) << c.text;
    EXPECT_EQ(parsed.ok(), c.refusal == Refusal::kNone) << c.text;
    if (!parsed.ok()) EXPECT_EQ(parsed.status().message().rfind(c.message, 0), 0u) << parsed.status().message();
  }
  // The defaults: 512 levels pass, 513 do not; no bound on bytes.
  EXPECT_TRUE(ParseChecked(Nested(kMaxDepth)).ok());
  EXPECT_EQ(ParseChecked(Nested(100000)).status().message(), "nests deeper than 512 levels");
  EXPECT_TRUE(Parse(Nested(100000)).is_discarded()) << "the plain form refuses the same texts";
}

TEST(ParseChecked, ReasonsQuoteLittleOfTheText) {
  // The parser quotes the token it stopped in: a long string of the peer's.
  auto parsed = ParseChecked("[\"" + std::string(1 << 20, 'x') + "\x01\"]");
  ASSERT_FALSE(parsed.ok());
  EXPECT_LT(parsed.status().message().size(), 400u);
}

TEST(ParseChecked, OrderedDocumentsKeepTheOrderOfTheText) {
  auto parsed = ParseChecked<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->begin().key(), "b");
}

}  // namespace
}  // namespace rd::json
