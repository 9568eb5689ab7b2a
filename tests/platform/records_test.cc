// Decoding the platform's answers, the form push's outcome, and the pen
// weight rule.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "platform/client.h"
#include "platform/pull.h"
#include "platform/records.h"
#include "platform/values.h"

namespace rd::platform {
namespace {

TEST(Records, DecodeLeniently) {
  // Member names match without regard to case, so "FID" fills FId, and the unknown "extra" is
  // passed over.
  const Feed feed = *DecodeFeed(R"({"STATUS":0,"Message":"ok","extra":[1,2],"data":[
      {"FID":"F1","fname":"玉米青贮","dryMatter":"32.5","price":1.5,"modifiedAt":null},
      7,
      {"fName":"a","FNAME":"b"}]})");
  EXPECT_EQ(feed.Status, 0);
  EXPECT_EQ(feed.Message, "ok");
  // The bare 7 still takes up a place, so later records keep their positions in the list.
  ASSERT_EQ(feed.Data.size(), 3u);
  EXPECT_EQ(feed.Data[0].FId, "F1");
  EXPECT_EQ(feed.Data[0].FName, "玉米青贮");
  EXPECT_EQ(feed.Data[0].DryMatter, "32.5");
  EXPECT_EQ(feed.Data[0].Price, "") << "a number where a text belongs stays empty";
  EXPECT_EQ(feed.Data[1].FId, "") << "a non-object element is a zero record";
  EXPECT_EQ(feed.Data[2].FName, "b") << "of repeated members the last wins";

  const Feedp pens = *DecodeFeedp(R"({"status":1,"returnCode":"E1","messageType":2,"data":[
      {"penId":"P1","cowCount":120,"ccountRatio":"35%"},{"penId":"P2","cowCount":1.5},{"cowCount":"7"}]})");
  EXPECT_EQ(pens.Status, 1);
  EXPECT_EQ(pens.ReturnCode, "E1");
  EXPECT_EQ(pens.MessageType, 2);
  ASSERT_EQ(pens.Data.size(), 3u);
  EXPECT_EQ(pens.Data[0].CowCount, 120);
  EXPECT_EQ(pens.Data[0].CcountRatio, "35%");
  EXPECT_EQ(pens.Data[1].CowCount, 0) << "1.5 is no whole number";
  EXPECT_EQ(pens.Data[2].CowCount, 0) << "\"7\" is a text";

  const FeedTemplet formulas = *DecodeFeedTemplet(
      R"({"data":[{"ftId":"T1","ftName":"泌乳","feedList":[{"fId":"F1","fodderWeight":"25","autosecond":"2"}]}]})");
  ASSERT_EQ(formulas.Data.size(), 1u);
  ASSERT_EQ(formulas.Data[0].FeedList.size(), 1u);
  EXPECT_EQ(formulas.Data[0].FeedList[0].FodderWeight, "25");
  EXPECT_EQ(formulas.Data[0].FeedList[0].Autosecond, "2");
}

TEST(Records, BodiesThatAreNoObjectDecodeToZero) {
  // The bodies are in turn empty, HTML, an array, null, cut off, and an object whose number
  // exceeds 64 bits. Each decodes successfully to Status 0 with no data, so a caller cannot take
  // Status 0 alone as proof of a well-formed answer.
  for (const char* body : {"", "<html>502</html>", "[1,2]", "null", "{\"status\":", "{\"status\":99999999999999999999}"}) {
    auto r = DecodeFeedClass(body);
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_EQ(r->Status, 0) << body;
    EXPECT_TRUE(r->Data.empty()) << body;
  }
  EXPECT_TRUE(DecodeCowClass(R"({"data":{"a":1}})")->Data.empty()) << "data of the wrong kind";
}

// Unlike malformed bodies, which decode to zero records, an answer over a parser limit is returned
// as an error.
TEST(Records, AnswersBeyondTheParsersBoundsFail) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string many = R"({"status":0,"data":[)";
  // The loop adds kMaxValues empty objects and the closing text adds one more, so the elements
  // alone already exceed the limit.
  for (std::size_t i = 0; i < json::kMaxValues; ++i) many += "{},";
  many += "{}]}";
  struct Case {
    std::string body;
    const char* message;
  } cases[] = {
      {R"({"status":0,"data":)" + deep + "}", "the answer nests deeper than 512 levels"},
      {many, "the answer holds more than 200000 values"},
  };
  for (const Case& c : cases) {
    const auto pens = DecodeFeedp(c.body);
    ASSERT_FALSE(pens.ok()) << c.message;
    EXPECT_EQ(pens.status().message(), c.message);
    EXPECT_EQ(DecodeFeedTemplet(c.body).status().message(), c.message);
  }
}

// Acceptance needs both a successful HTTP code and a numeric status whose whole part is 0: -0.5 is
// accepted, while 1.9 is refused. An answer without a usable status, or a status 0 sent with HTTP
// 502, gives no verdict instead of a refusal.
TEST(FormPush, OnlyAnAcceptingAnswerIsAccepted) {
  // A second brace directly after the first is already a syntax error, as a member name must come
  // there, yet the expected reason is the depth. The nesting limit therefore has to be reported
  // ahead of the syntax error.
  const std::string deep = std::string(100000, '{') + std::string(100000, '}');
  const auto kAccepted = FormVerdict::kAccepted;
  const auto kRefused = FormVerdict::kRefused;
  const auto kNoVerdict = FormVerdict::kNoVerdict;
  struct Case {
    long http;
    std::string body;
    FormVerdict::Kind kind;
    const char* reason;  // the reason, or for kNoVerdict a part of it
  } cases[] = {
      {200, R"({"status":0,"message":"ok"})", kAccepted, "ok"},
      {201, R"({"status":-0.5})", kAccepted, ""},
      {200, R"({"status":1,"message":"ID已存在"})", kRefused, "ID已存在"},
      {200, R"({"status":1.9,"message":"bad"})", kRefused, "bad"},
      {200, R"({"status":1,"message":12.5})", kRefused, "12.5"},
      {200, R"({"status":1,"message":true})", kRefused, "true"},
      {200, R"({"status":1})", kRefused, ""},
      {200, R"({"status":2,"message":"other"})", kRefused, "other"},
      {200, R"({"status":"0","message":"text"})", kNoVerdict, "no numeric status"},
      {200, R"({"message":"no status"})", kNoVerdict, "no numeric status"},
      {200, "[0]", kNoVerdict, "not a JSON object"},
      {502, "<html><body>502 Bad Gateway</body></html>", kNoVerdict, "HTTP 502, the answer is not JSON"},
      {200, "<html><body>ok</body></html>", kNoVerdict, "HTTP 200, the answer is not JSON"},
      {200, "", kNoVerdict, "is not JSON"},
      {502, R"({"status":0,"message":"ok"})", kNoVerdict, "HTTP 502, status 0 but not a success"},
      {200, deep, kNoVerdict, "the answer nests deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    const FormVerdict v = JudgeFormAnswer(c.http, c.body);
    const std::string shown = c.body.substr(0, 60);
    EXPECT_EQ(v.kind, c.kind) << c.http << " " << shown;
    // Reasons for a missing verdict carry details around the fixed wording, so only a part is
    // compared; the other kinds must give the answer's message exactly. The size bound matters for
    // the deep body, which is 200000 characters long.
    if (c.kind == kNoVerdict) {
      EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
      EXPECT_LT(v.reason.size(), 1000u) << "an excerpt of the answer, not all of it";
    } else {
      EXPECT_EQ(v.reason, c.reason) << shown;
    }
  }
}

TEST(FormPush, MultipartBodyHoldsOneFieldPerEntry) {
  const std::string body = MultipartForm({{"formData", R"({"id":"1"})"}}, "B0UND");
  // The blank line directly after the quoted name is the layout FakeRequest::FormField searches
  // for, and the last boundary ends with two extra dashes.
  EXPECT_EQ(body, "--B0UND\r\nContent-Disposition: form-data; name=\"formData\"\r\n\r\n{\"id\":\"1\"}\r\n--B0UND--\r\n");
  EXPECT_EQ(FormContentType("B0UND"), "multipart/form-data; boundary=B0UND");
  // A quote inside a field name is escaped with a backslash, since it would otherwise end the name
  // early.
  EXPECT_NE(MultipartForm({{"a\"b", "x"}}, "B").find("name=\"a\\\"b\""), std::string::npos);
}

TEST(Pull, PenBaseWeight) {
  // The first sum is the total of the other two, 40 = 30 + 10. Option 0 multiplies it by the third
  // argument: 40 * 42 = 1680. Option 1 splits it, 30 * 42 + 10 * 120 = 2460, and a missing option
  // is treated like 1.
  const FormulaSums sums{40, 30, 10};  // all, islockcount 0, islockcount 1
  EXPECT_DOUBLE_EQ(PenBaseWeight(0.0, sums, 42, 120), 40 * 42);
  EXPECT_DOUBLE_EQ(PenBaseWeight(1.0, sums, 42, 120), 30 * 42 + 10 * 120);
  EXPECT_DOUBLE_EQ(PenBaseWeight(std::nullopt, sums, 42, 120), 30 * 42 + 10 * 120) << "no option: by cow count";
  EXPECT_DOUBLE_EQ(PenBaseWeight(0.0, FormulaSums{}, 42, 120), 0);
}

TEST(Values, Numbers) {
  // A text counts as a number only if all of it is a finite decimal. The C library's strtod would
  // also take "inf", "0x10" and the leading part of "12kg", and turns "1e999" into infinity, so
  // its bare result would not satisfy these rows.
  struct Case {
    db::Value v;
    std::optional<double> n;
  } cases[] = {
      {db::TextValue("12.50"), 12.5}, {db::TextValue("-3"), -3.0},   {db::TextValue("1e3"), 1000.0},
      {db::TextValue("+2"), 2.0},     {db::TextValue(""), std::nullopt}, {db::TextValue("~"), std::nullopt},
      {db::TextValue("12kg"), std::nullopt}, {db::TextValue("inf"), std::nullopt}, {db::TextValue("0x10"), std::nullopt},
      {db::TextValue("1e999"), std::nullopt}, {db::Null{}, std::nullopt}, {int64_t{7}, 7.0},
  };
  // Both sides are optionals, so a value that is no number must come back empty; a 0 in its place
  // would fail.
  for (const Case& c : cases) EXPECT_EQ(ValueNumber(c.v), c.n) << ValueText(c.v).value_or("NULL");
  // Blank text becomes NULL and not zero, which keeps "not given" apart from a real 0.
  EXPECT_TRUE(db::IsNull(NumberArg("  ")));
  EXPECT_EQ(ValueText(NumberArg("25")), "25");
  EXPECT_EQ(ValueText(db::DateTime{2026, 12, 1, 6, 5, 0}), "2026-12-01 06:05:00");
}

}  // namespace
}  // namespace rd::platform
