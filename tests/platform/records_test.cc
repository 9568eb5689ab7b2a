// Decoding the platform's answers, the form push's outcome, and the pen
// weight rule.
#include <gtest/gtest.h>

#include "platform/client.h"
#include "platform/pull.h"
#include "platform/records.h"
#include "platform/values.h"

namespace rd::platform {
namespace {

TEST(Records, DecodeLeniently) {
  const Feed feed = DecodeFeed(R"({"STATUS":0,"Message":"ok","extra":[1,2],"data":[
      {"FID":"F1","fname":"玉米青贮","dryMatter":"32.5","price":1.5,"modifiedAt":null},
      7,
      {"fName":"a","FNAME":"b"}]})");
  EXPECT_EQ(feed.Status, 0);
  EXPECT_EQ(feed.Message, "ok");
  ASSERT_EQ(feed.Data.size(), 3u);
  EXPECT_EQ(feed.Data[0].FId, "F1");
  EXPECT_EQ(feed.Data[0].FName, "玉米青贮");
  EXPECT_EQ(feed.Data[0].DryMatter, "32.5");
  EXPECT_EQ(feed.Data[0].Price, "") << "a number where a text belongs stays empty";
  EXPECT_EQ(feed.Data[1].FId, "") << "a non-object element is a zero record";
  EXPECT_EQ(feed.Data[2].FName, "b") << "of repeated members the last wins";

  const Feedp pens = DecodeFeedp(R"({"status":1,"returnCode":"E1","messageType":2,"data":[
      {"penId":"P1","cowCount":120,"ccountRatio":"35%"},{"penId":"P2","cowCount":1.5},{"cowCount":"7"}]})");
  EXPECT_EQ(pens.Status, 1);
  EXPECT_EQ(pens.ReturnCode, "E1");
  EXPECT_EQ(pens.MessageType, 2);
  ASSERT_EQ(pens.Data.size(), 3u);
  EXPECT_EQ(pens.Data[0].CowCount, 120);
  EXPECT_EQ(pens.Data[0].CcountRatio, "35%");
  EXPECT_EQ(pens.Data[1].CowCount, 0) << "1.5 is no whole number";
  EXPECT_EQ(pens.Data[2].CowCount, 0) << "\"7\" is a text";

  const FeedTemplet formulas = DecodeFeedTemplet(
      R"({"data":[{"ftId":"T1","ftName":"泌乳","feedList":[{"fId":"F1","fodderWeight":"25","autosecond":"2"}]}]})");
  ASSERT_EQ(formulas.Data.size(), 1u);
  ASSERT_EQ(formulas.Data[0].FeedList.size(), 1u);
  EXPECT_EQ(formulas.Data[0].FeedList[0].FodderWeight, "25");
  EXPECT_EQ(formulas.Data[0].FeedList[0].Autosecond, "2");
}

TEST(Records, BodiesThatAreNoObjectDecodeToZero) {
  for (const char* body : {"", "<html>502</html>", "[1,2]", "null", "{\"status\":", "{\"status\":99999999999999999999}"}) {
    const FeedClass r = DecodeFeedClass(body);
    EXPECT_EQ(r.Status, 0) << body;
    EXPECT_TRUE(r.Data.empty()) << body;
  }
  EXPECT_TRUE(DecodeCowClass(R"({"data":{"a":1}})").Data.empty()) << "data of the wrong kind";
}

TEST(FormPush, AnswerOutcome) {
  struct Case {
    const char* body;
    bool ok;
    const char* message;
  } cases[] = {
      {R"({"status":0,"message":"ok"})", true, ""},
      {R"({"status":1,"message":"ID已存在"})", false, "ID已存在"},
      {R"({"status":1.9,"message":"bad"})", false, "bad"},
      {R"({"status":-0.5,"message":"bad"})", true, ""},
      {R"({"status":"1","message":"bad"})", true, ""},
      {R"({"status":1,"message":12.5})", false, "12.5"},
      {R"({"status":1,"message":true})", false, "true"},
      {R"({"status":1})", false, ""},
      {R"({"status":2,"message":"other"})", true, ""},
      {R"({"message":"no status"})", true, ""},
      {"<html><body>502 Bad Gateway</body></html>", true, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    Status s = FormAnswerStatus(c.body);
    EXPECT_EQ(s.ok(), c.ok) << c.body;
    EXPECT_EQ(s.message(), c.message) << c.body;
  }
}

TEST(FormPush, MultipartBodyHoldsOneFieldPerEntry) {
  const std::string body = MultipartForm({{"formData", R"({"id":"1"})"}}, "B0UND");
  EXPECT_EQ(body, "--B0UND\r\nContent-Disposition: form-data; name=\"formData\"\r\n\r\n{\"id\":\"1\"}\r\n--B0UND--\r\n");
  EXPECT_EQ(FormContentType("B0UND"), "multipart/form-data; boundary=B0UND");
  EXPECT_NE(MultipartForm({{"a\"b", "x"}}, "B").find("name=\"a\\\"b\""), std::string::npos);
}

TEST(Pull, PenBaseWeight) {
  const FormulaSums sums{40, 30, 10};  // all, islockcount 0, islockcount 1
  EXPECT_DOUBLE_EQ(PenBaseWeight(0.0, sums, 42, 120), 40 * 42);
  EXPECT_DOUBLE_EQ(PenBaseWeight(1.0, sums, 42, 120), 30 * 42 + 10 * 120);
  EXPECT_DOUBLE_EQ(PenBaseWeight(std::nullopt, sums, 42, 120), 30 * 42 + 10 * 120) << "no option: by cow count";
  EXPECT_DOUBLE_EQ(PenBaseWeight(0.0, FormulaSums{}, 42, 120), 0);
}

TEST(Values, Numbers) {
  struct Case {
    db::Value v;
    std::optional<double> n;
  } cases[] = {
      {db::TextValue("12.50"), 12.5}, {db::TextValue("-3"), -3.0},   {db::TextValue("1e3"), 1000.0},
      {db::TextValue("+2"), 2.0},     {db::TextValue(""), std::nullopt}, {db::TextValue("~"), std::nullopt},
      {db::TextValue("12kg"), std::nullopt}, {db::TextValue("inf"), std::nullopt}, {db::TextValue("0x10"), std::nullopt},
      {db::TextValue("1e999"), std::nullopt}, {db::Null{}, std::nullopt}, {int64_t{7}, 7.0},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueNumber(c.v), c.n) << ValueText(c.v).value_or("NULL");
  EXPECT_TRUE(db::IsNull(NumberArg("  ")));
  EXPECT_EQ(ValueText(NumberArg("25")), "25");
  EXPECT_EQ(ValueText(db::DateTime{2026, 12, 1, 6, 5, 0}), "2026-12-01 06:05:00");
}

}  // namespace
}  // namespace rd::platform
