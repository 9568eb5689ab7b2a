// Requirements from formula rows, the cow group's decoding, the day list
// and the judgement list: everything that needs no database.
#include "nutrition/requirement.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "nutrition/judgement.h"
#include "nutrition/provision.h"
#include "support/support.h"

namespace rd::nutrition {
namespace {

using nlohmann::json;

// Takes the label first, unlike the member order of FormulaRow, where the formula precedes it. The
// leading true marks the type as not NULL.
FormulaRow Row(std::string nutrition, std::string formula, int64_t type = 1, std::string note = "") {
  return FormulaRow{true, type, std::move(formula), std::move(nutrition), std::move(note)};
}

// The map as JSON, for whole-map comparisons.
json AsJson(const NeedMap& need) {
  // Starts as an object so that an empty map compares as {} and not as JSON null.
  json out = json::object();
  for (const auto& [k, v] : need) {
    if (const double* d = std::get_if<double>(&v)) {
      out[k] = *d;
    } else {
      // A value is either a number or a text; std::get would throw on anything else and fail the
      // test.
      out[k] = std::get<std::string>(v);
    }
  }
  return out;
}

// These keys are present even without rows. Plain sums such as nm or dry are missing here because
// a row has to create them.
const json kEmptyNeed = {{"cpd", 0.0}, {"cad", 0.0}, {"pd", 0.0}, {"nuint", 0.0}, {"nmd", 0.0},
                         {"uprice", ""}, {"upriced", ""}, {"kprice", ""}};

TEST(CalNUR, NoRowsGiveTheDerivedZerosAndEmptyCosts) {
  EXPECT_EQ(AsJson(CalNUR({}, Nur{})), kEmptyNeed);
}

TEST(CalNUR, SumsDerivesAndRounds) {
  Nur nur;
  nur.Bw = 600;
  const NeedMap need = CalNUR({Row("能量", "20.5"), Row("能量", "10.25"), Row("干物质", "体重/30"),
                               Row("粗蛋白", "2000"), Row("钙", "120"), Row("磷", "1.23456*100"),
                               Row("脂肪", "1.23456")},
                              nur);
  // Rows with the same label add up: 20.5 + 10.25 = 30.75. Dry matter is 600 / 30 = 20, and the
  // shares are percentages of it with grams against kilograms: cpd is 2000 / 20 / 10 = 10, and pd
  // is 123.456 / 20 / 10 = 0.61728, rounded to three decimals as 0.617. nuint is 30.75 / 3.138,
  // about 9.799.
  json want = {{"nm", 30.75}, {"dry", 20.0}, {"cp", 2000.0}, {"ca", 120.0}, {"p", 123.456}, {"fat", 1.235},
               {"nuint", 9.799}, {"nmd", 0.367}, {"cpd", 10.0}, {"cad", 0.6}, {"pd", 0.617},
               {"uprice", ""}, {"upriced", ""}, {"kprice", ""}};
  EXPECT_EQ(AsJson(need), want);
}

// nuint is not divided by dry matter, yet it is zeroed with the rest; otherwise it would be about
// 6.373 here.
TEST(CalNUR, ZeroDryMatterMakesEveryDerivedValueZero) {
  const json need = AsJson(CalNUR({Row("能量", "20"), Row("干物质", "5-5")}, Nur{}));
  EXPECT_EQ(need["nm"], 20.0);
  EXPECT_EQ(need["dry"], 0.0);
  EXPECT_EQ(need["nuint"], 0.0) << "not 20 / 3.138";
  EXPECT_EQ(need["nmd"], 0.0);
}

// Numbers are stored under the key that belongs to the row's label, texts under the row's note.
// That is why a text with an empty note has nowhere to go, and why the text noted "dry" takes the
// place of the 18.
TEST(CalNUR, TextsTypeZeroRowsAndLabels) {
  const json need = AsJson(CalNUR(
      {
          Row("干物质", "18"),
          Row("干物质", "'见备注'", 1, "dry"),      // a text replaces the number of its key
          Row("说明", "按体重 体重 计", 0, "remark"),  // fixed text, not evaluated
          Row("钙 ", "100"),                        // trailing space: no such label
          Row("能量", "1 < 2"),                     // a truth value is dropped
          Row("粗蛋白", "1 +* 2"),                  // fails: counted as 0
          FormulaRow{false, 1, "5", "磷", ""},      // NULL type: skipped
          Row("干物质", "'lost'", 1, ""),           // a text without a key is dropped
      },
      Nur{}));
  EXPECT_EQ(need["dry"], "见备注");
  EXPECT_EQ(need["remark"], "按体重 体重 计");
  EXPECT_FALSE(need.contains("ca"));
  EXPECT_FALSE(need.contains("nm"));
  EXPECT_FALSE(need.contains("p"));
  EXPECT_EQ(need["cp"], 0.0) << "a failed formula still makes its key";
  EXPECT_EQ(need["cpd"], 0.0) << "derived from the dry-matter sum 18";
  EXPECT_FALSE(need.contains(""));
}

TEST(CalNUR, AFailedFormulaIsLoggedWithItsLabel) {
  test::TempDir dir;
  log::Options options;
  options.base_dir = dir.path();
  options.save_path = "logs/";
  options.save_name = "app";
  options.file_ext = "log";
  options.time_format = "20060102";
  // The logger is shared by the whole process, so this test points it at its own temporary
  // directory and closes it again before reading the file.
  ASSERT_TRUE(log::Open(options).ok());
  const json need = AsJson(CalNUR({Row("能量", "10"), Row("能量", "1/0"), Row("能量", "(")}, Nur{}));
  log::Close();
  // The two failing rows add 0 and do not spoil the good one: 10 + 0 + 0.
  EXPECT_EQ(need["nm"], 10.0);
  const std::string logged = test::ReadFile(log::LogDir(options) + log::LogFileName(options, options.now()));
  EXPECT_NE(logged.find("PraseFormula err division by zero 能量"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[ERROR]"), std::string::npos) << logged;
}

// Evaluate on its own refuses names like 体重 and spellings like Math.pow, as the formula tests
// show, so PraseFormula has to rewrite both first. The negative daily gain checks that a minus
// sign survives this: 600 - (-2) is 602. For 标准乳 the two parts are 10.5 and 18.
TEST(PraseFormula, SubstitutesTheGroupsFigures) {
  Nur nur;
  nur.Bw = 600;
  nur.Product = 30;
  nur.Fat = 4;
  nur.Avgdim = 120;
  nur.Dayw = -2;
  nur.Tem = 0.1;
  struct {
    const char* formula;
    FormulaValue want;
  } cases[] = {
      {"体重*0.02", 12.0},
      {"标准乳", 28.5},  // 0.35 × 30 + 15 × 4 ÷ 100 × 30
      {"日增重", -2.0},
      {"体重-日增重", 602.0},
      {"温度*10", 1.0},
      {"Math.round(2.5) + Math.round(-2.5)", 0.0},
      {"Math.pow(体重, 0) + Math.log(Math.exp(2))", 3.0},
      {"泌乳天数 < 100 ? 30 : 33", 33.0},
      {"strlen('干物质')", 9.0},
      {"", 0.0},
  };
  for (const auto& c : cases) {
    auto got = PraseFormula(c.formula, nur);
    ASSERT_TRUE(got.ok()) << c.formula << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.formula;
  }
  EXPECT_FALSE(PraseFormula("产量/0", nur).ok());
  // One blank byte over the bound is an error even though an empty formula counts as 0, so the
  // length rule wins over the blank rule.
  EXPECT_FALSE(PraseFormula(std::string(kMaxFormulaBytes + 1, ' '), nur).ok());
}

// No exponent is written, however large or small the number, and no digits beyond those needed:
// 0.1 stays "0.1" and is not spelled out to its full binary value.
TEST(PraseFormula, NumbersAreWrittenPlain) {
  for (auto [d, text] : std::initializer_list<std::pair<double, const char*>>{
           {600, "600"}, {3.5, "3.5"}, {0.1, "0.1"}, {-2, "-2"}, {1e21, "1000000000000000000000"},
           {1.5e-7, "0.00000015"}}) {
    EXPECT_EQ(PlainNumber(d), text);
  }
}

TEST(Nur, MembersMatchInAnyLetterCase) {
  const Nur nur = NurFromJson(json::parse(
      R"({"bw": 600, "PRODUCT": 30.5, "fat": "4", "Bigcowclass": "泌乳牛", "source": 3, "cowclassid": "c1",
          "Tem": null})"));
  EXPECT_EQ(nur.Bw, 600);
  EXPECT_EQ(nur.Product, 30.5);
  EXPECT_EQ(nur.Fat, 0) << "a text for a number is ignored";
  EXPECT_EQ(nur.Bigcowclass, "泌乳牛");
  EXPECT_EQ(nur.Source, "") << "a number for a text is ignored";
  EXPECT_EQ(nur.Cowclassid, "c1");
  // The exact name stands in the middle both in the text and in sorted key order, so neither a
  // first-wins nor a last-wins rule would give 2.
  EXPECT_EQ(NurFromJson(json::parse(R"({"bw": 1, "Bw": 2, "BW": 3})")).Bw, 2) << "the exact name wins";
  // JSON that is not an object leaves the defaults in place.
  EXPECT_EQ(NurFromJson(json::array()).Bw, 0);

  // Database rows are stricter than JSON. Names still match in any letter case and values pair
  // with columns by position, but a value of the wrong kind fails the whole row, where JSON
  // ignores the member. NULL is accepted, as the product shows.
  const std::vector<db::Column> columns = {{"BW", "DOUBLE"}, {"cowsum", "INT"}, {"bigcowclass", "VARCHAR"},
                                           {"product", "DECIMAL"}};
  auto row = NurFromRow(columns, {600.0, int64_t{120}, db::TextValue("干奶牛"), db::Null{}});
  ASSERT_TRUE(row.ok()) << row.status().message();
  EXPECT_EQ(row->Bw, 600);
  EXPECT_EQ(row->Cowsum, 120);
  EXPECT_EQ(row->Bigcowclass, "干奶牛");
  auto wrong = NurFromRow(columns, {600.0, int64_t{120}, db::TextValue("干奶牛"), db::TextValue("30.5")});
  ASSERT_FALSE(wrong.ok()) << "a decimal text for a number";
  EXPECT_NE(wrong.status().message().find("product"), std::string::npos) << wrong.status().message();
  EXPECT_FALSE(NurFromRow(columns, {600.0, int64_t{1}, int64_t{2}, db::Null{}}).ok()) << "a number for a text";
}

// Both ends count, so 1 March to 1 April is 31 + 1 = 32 days, the longest list allowed; one more
// day is refused. A stop before the start gives an empty list, not an error.
TEST(Provision, DayListsAndTheirLimit) {
  struct {
    const char* start;
    const char* stop;
    int days;  // -1: "日期范围过大"
  } cases[] = {
      {"2024-03-01", "2024-03-31", 31}, {"2024-03-01", "2024-04-01", 32}, {"2024-03-01", "2024-04-02", -1},
      {"2024-01-01", "2024-02-01", 32}, {"2024-01-01", "2024-02-02", -1}, {"2024-03-02", "2024-03-01", 0},
      {"2024-02-28", "2024-03-01", 3},  {"2023-12-31", "2024-01-01", 2},
  };
  for (const auto& c : cases) {
    auto days = DayList(c.start, c.stop);
    if (c.days < 0) {
      ASSERT_FALSE(days.ok()) << c.stop;
      EXPECT_EQ(days.status().message(), "日期范围过大");
      continue;
    }
    ASSERT_TRUE(days.ok()) << c.start << " " << c.stop << ": " << days.status().message();
    ASSERT_EQ(static_cast<int>(days->size()), c.days) << c.start << " " << c.stop;
    // front and back are undefined on an empty vector, which the reversed range gives.
    if (c.days > 0) {
      EXPECT_EQ(days->front(), c.start);
      EXPECT_EQ(days->back(), c.stop);
    }
  }
  EXPECT_EQ(*DayList("2024-02-28", "2024-03-01"), (std::vector<std::string>{"2024-02-28", "2024-02-29", "2024-03-01"}));
  // The shape is strict: four, two and two ASCII digits joined by hyphens, with no blanks around
  // them. The date must also exist, so 29 February is refused in 2023.
  for (const char* bad : {"2024-02-30", "2023-02-29", "2024-1-01", "2024-01-01 ", "24-01-01", "2024/01/01", "",
                          "2024-13-01", "2024-00-10", "２０２４-01-01"}) {
    EXPECT_FALSE(ParseDay(bad).ok()) << bad;
  }
}

TEST(Judgement, TwentyOneEntriesAtTheirPositions) {
  // The leading blanks and the trailing tab in these labels are part of the expected text;
  // trimming them would break the comparison.
  EXPECT_EQ(switchname("dry"), (std::pair<std::string_view, int>{"干物质（kg）", 0}));
  EXPECT_EQ(switchname("ca").first, " 钙（g）");
  EXPECT_EQ(switchname("cad"), (std::pair<std::string_view, int>{" 钙(%DM)", 13}));
  EXPECT_EQ(switchname("kprice"), (std::pair<std::string_view, int>{"公斤奶成本(元)\t", 20}));
  // An unknown key comes back as its own label, with the position just past the last real one.
  EXPECT_EQ(switchname("nfc"), (std::pair<std::string_view, int>{"nfc", 21}));
  // The set drops duplicates, so a size of 21 proves that no two keys share a position.
  std::set<int> positions;
  for (std::string_view key : kProvisionKeys) positions.insert(switchname(key).second);
  EXPECT_EQ(positions.size(), 21u);
  EXPECT_EQ(*positions.rbegin(), 20) << "the provision keys fill positions 0 to 20";

  NeedMap need = CalNUR({Row("干物质", "20")}, Nur{});
  // With nothing provided every entry is null, although the cows do need dry matter: a need alone
  // does not fill an entry.
  EXPECT_EQ(Judgement(need, Provision{}), json(std::vector<json>(21, nullptr)));
  Provision supply;
  // The three maps get different figures so that a mix-up between ftpro, hprov and sprov would
  // show in the first entry.
  for (std::string_view key : kProvisionKeys) {
    supply.res[std::string(key)] = 1;
    supply.resH[std::string(key)] = 2;
    supply.resS[std::string(key)] = 3;
  }
  const json list = Judgement(need, supply);
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list[0], json({{"standard", "干物质（kg）"}, {"cowneed", 20.0}, {"ftpro", 1.0}, {"hprov", 2.0},
                           {"sprov", 3.0}}));
  EXPECT_EQ(list[9]["cowneed"], nullptr) << "starch has no formula row";
  // A need that is absent becomes null, but the costs are set by CalNUR to an empty text, and that
  // text is passed on as it is.
  EXPECT_EQ(list[18]["cowneed"], "");
  EXPECT_EQ(list[20]["standard"], "公斤奶成本(元)\t");
}

}  // namespace
}  // namespace rd::nutrition
