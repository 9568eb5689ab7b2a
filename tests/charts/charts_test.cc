// The chart builder's statements and the completion of dashboard layouts,
// without a database.
#include "charts/builder.h"

#include <gtest/gtest.h>

#include "charts/charts.h"

namespace rd::charts {
namespace {

using nlohmann::json;

// A catalogue of one table, counting the look-ups.
struct FakeCatalogue {
  // Lets a test tell a refusal made before the catalogue was asked from one made after.
  int lookups = 0;
  // The returned function holds this, so the catalogue must outlive it. An unknown source is a
  // successful result with an empty optional, not an error.
  SourceColumns Columns() {
    return [this](const std::string& source) -> Result<std::optional<std::set<std::string>>> {
      ++lookups;
      if (source != "feeding") return std::optional<std::set<std::string>>();
      // "Password" is listed so that its refusal cannot be put down to an unknown column, and the
      // name with a backquote exists so that quoting is exercised.
      return std::optional<std::set<std::string>>(
          std::set<std::string>{"pastureid", "a", "b", "c", "pen", "weight", "day", "Password", "odd`name"});
    };
  }
};

// Starts from a description that has every required list but selects nothing, then replaces whole
// top-level keys with those in changes. Anything but an object leaves the base as it is, which is
// how the empty select list case is made.
json Description(json changes) {
  json d = {{"dataSrc", "feeding"}, {"selectedDimension", json::array()}, {"selectedCalcul", json::array()},
            {"filters", json::array()}, {"orderByStrs", json::array()}, {"limit", 10}};
  if (changes.is_object()) d.update(changes);
  return d;
}

json Dim(const char* c) { return {{"Column", c}}; }
json Measure(const char* c, const char* f) { return {{"Column", c}, {"calculFunc", f}}; }
json Filter(const char* col, const char* op, json value) {
  return {{"filteCol", col}, {"filterOperator", op}, {"value", std::move(value)}};
}

// Integers get a "#" so that a bound number 10 differs from the text "10". A parameter of another
// type adds nothing, and the list then comes out shorter than expected.
std::vector<std::string> Texts(const db::Params& params) {
  std::vector<std::string> out;
  for (const auto& p : params) {
    if (auto* t = std::get_if<db::Text>(&p)) out.push_back(t->bytes);
    if (auto* n = std::get_if<int64_t>(&p)) out.push_back("#" + std::to_string(*n));
  }
  return out;
}

// Entries are in lower case, yet "User" and "farm.apisql" below must be refused too: neither
// letter case nor a schema prefix gets a name past the list.
const api::NameDenyList kDeny({"user", "apisql"});

TEST(ChartBuilder, AssemblesTheStatementInClauseOrder) {
  const struct {
    const char* name;
    // Keys laid over the base description; a case that does not name limit keeps 10, hence the
    // "#10" at the end of its parameters.
    json changes;
    // The pasture condition always comes first and LIMIT last. Dimensions and "none" measures are
    // selected plain and so must be grouped; with aggregates alone there is no GROUP BY.
    std::string sql;
    // Must follow the placeholders from left to right. In the long filter case the pasture id
    // comes first, then x, two values for IN, two for BETWEEN, the LIKE and >= values and the
    // limit: nine for nine placeholders. The skipped "<>" and the lower-case "in" leave neither
    // text nor parameter behind.
    std::vector<std::string> params;
  } cases[] = {
      {"dimensions and a sum",
       {{"selectedDimension", {Dim("a"), Dim("b")}}, {"selectedCalcul", {Measure("c", "sum")}}},
       "SELECT `a`, `b`, SUM(`c`) AS `c` FROM `feeding` WHERE `pastureid` = ? GROUP BY `a`, `b` LIMIT ?",
       {"1000", "#10"}},
      {"a none measure is grouped",
       {{"selectedDimension", {Dim("a")}}, {"selectedCalcul", {Measure("b", "none"), Measure("c", "Avg")}}},
       "SELECT `a`, `b`, AVG(`c`) AS `c` FROM `feeding` WHERE `pastureid` = ? GROUP BY `a`, `b` LIMIT ?",
       {"1000", "#10"}},
      {"the second measure list, after the first",
       {{"selectedCalcul", {Measure("a", "none")}}, {"selectedCalcul2", {Measure("b", "none"), Measure("c", "custbiaozhun")}}},
       "SELECT `a`, `b`, STDDEV(`c`) AS `c` FROM `feeding` WHERE `pastureid` = ? GROUP BY `a`, `b` LIMIT ?",
       {"1000", "#10"}},
      {"coefficient of variation, no grouping column",
       {{"selectedCalcul", {Measure("c", "custbianyi")}}},
       "SELECT STDDEV(`c`) / AVG(`c`) AS `c` FROM `feeding` WHERE `pastureid` = ? LIMIT ?", {"1000", "#10"}},
      {"filters in order, a skipped <>, IN and BETWEEN binding order",
       {{"selectedDimension", {Dim("pen")}},
        {"filters",
         {Filter("a", "=", {{"value1", "x"}}), Filter("b", "<>", {{"value1", "skipped"}}),
          Filter("c", "IN", {{"arrValue", {"p", "q"}}}), Filter("day", "BETWEEN", {{"value1", "d1"}, {"value2", "d2"}}),
          Filter("pen", "like", {{"value1", "%圈"}}), Filter("weight", ">=", {{"value1", "1.5"}}),
          Filter("a", "in", {{"arrValue", {"lower-case in is not an operator"}}})}}},
       "SELECT `pen` FROM `feeding` WHERE `pastureid` = ? AND `a` = ? AND `c` IN (?, ?) AND `day` BETWEEN ? AND ? "
       "AND `pen` LIKE ? AND `weight` >= ? GROUP BY `pen` LIMIT ?",
       {"1000", "x", "p", "q", "d1", "d2", "%圈", "1.5", "#10"}},
      {"an empty IN list matches nothing",
       {{"selectedDimension", {Dim("a")}}, {"filters", {Filter("a", "IN", {{"arrValue", json::array()}})}}},
       "SELECT `a` FROM `feeding` WHERE `pastureid` = ? AND 1 = 0 GROUP BY `a` LIMIT ?", {"1000", "#10"}},
      {"two sort entries, a fractional limit",
       {{"selectedDimension", {Dim("a"), Dim("b")}}, {"orderByStrs", {"b desc", "a"}}, {"limit", 10.9}},
       "SELECT `a`, `b` FROM `feeding` WHERE `pastureid` = ? GROUP BY `a`, `b` ORDER BY `b` DESC, `a` LIMIT ?",
       {"1000", "#10"}},
      {"limit 0, quotes and comments stay values",
       {{"selectedDimension", {Dim("a")}}, {"filters", {Filter("a", "=", {{"value1", "x' OR '1'='1' -- "}})}},
        {"limit", 0}},
       "SELECT `a` FROM `feeding` WHERE `pastureid` = ? AND `a` = ? GROUP BY `a` LIMIT ?",
       {"1000", "x' OR '1'='1' -- ", "#0"}},
      {"an identifier with a backquote is quoted",
       {{"selectedDimension", {Dim("odd`name")}}, {"orderByStrs", {"odd`name ASC"}}, {"limit", -0.7}},
       "SELECT `odd``name` FROM `feeding` WHERE `pastureid` = ? GROUP BY `odd``name` ORDER BY `odd``name` ASC LIMIT ?",
       {"1000", "#0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalogue catalogue;
    // "1000" is the pasture id and is bound as text. The fractional limits are cut toward zero on
    // the way: 10.9 binds 10 and -0.7 binds 0, whereas -1 is refused in the next test.
    auto q = BuildChartQuery(Description(c.changes), "1000", kDeny, catalogue.Columns());
    ASSERT_TRUE(q.ok()) << q.status().message();
    EXPECT_EQ(q->sql, c.sql);
    EXPECT_EQ(Texts(q->params), c.params);
  }
}

TEST(ChartBuilder, RefusesBeforeAnyStatement) {
  const struct {
    const char* name;
    // The whole description rather than changes to the base, since the first case is not even an
    // object.
    json description;
    std::string says;  // part of the refusal
    // Missing or malformed top-level fields, the limit and denied names are settled with 0
    // look-ups. Faults in columns, functions, filter values and sort entries need the column set
    // first and show 1; a filter on a second column does not cause another look-up.
    int lookups;       // catalogue look-ups made
  } cases[] = {
      {"not an object", "text", "dataSrc", 0},
      {"no data source", Description({{"dataSrc", nullptr}}), "dataSrc", 0},
      {"unknown data source", Description({{"dataSrc", "nothing"}, {"selectedDimension", {Dim("a")}}}), "nothing", 1},
      {"denied data source", Description({{"dataSrc", "User"}, {"selectedDimension", {Dim("a")}}}), "User", 0},
      {"denied with a schema", Description({{"dataSrc", "farm.apisql"}, {"selectedDimension", {Dim("a")}}}), "apisql", 0},
      {"unknown column", Description({{"selectedDimension", {Dim("nope")}}}), "nope", 1},
      {"column with a quote and a comment", Description({{"selectedDimension", {Dim("a` FROM user -- ")}}}), "a`", 1},
      {"password column", Description({{"selectedCalcul", {Measure("Password", "count")}}}), "Password", 1},
      {"password in a filter",
       Description({{"selectedDimension", {Dim("a")}}, {"filters", {Filter("Password", "=", {{"value1", "x"}})}}}),
       "Password", 1},
      {"unknown sort column", Description({{"selectedDimension", {Dim("a")}}, {"orderByStrs", {"nope"}}}), "nope", 1},
      {"sort with more words", Description({{"selectedDimension", {Dim("a")}}, {"orderByStrs", {"a desc, b"}}}), "a desc", 1},
      {"unknown function", Description({{"selectedCalcul", {Measure("c", "sleep")}}}), "sleep", 1},
      {"empty select list", Description({}), "没有", 1},
      {"limit as text", Description({{"selectedDimension", {Dim("a")}}, {"limit", "10"}}), "limit", 0},
      {"limit too large", Description({{"selectedDimension", {Dim("a")}}, {"limit", 1e300}}), "limit", 0},
      {"negative limit", Description({{"selectedDimension", {Dim("a")}}, {"limit", -1}}), "limit", 0},
      {"Column as a number", Description({{"selectedDimension", {json{{"Column", 5}}}}}), "Column", 1},
      {"value not an object",
       Description({{"selectedDimension", {Dim("a")}}, {"filters", {Filter("a", "=", "x")}}}), "value", 1},
      {"value1 missing", Description({{"selectedDimension", {Dim("a")}}, {"filters", {Filter("a", "=", json::object())}}}),
       "value1", 1},
      {"IN element not text",
       Description({{"selectedDimension", {Dim("a")}}, {"filters", {Filter("a", "IN", {{"arrValue", {1}}})}}}),
       "arrValue", 1},
      {"filters missing", [] {
         // Description always supplies filters and can only replace keys, so a missing key has to
         // be erased afterwards.
         json d = Description({{"selectedDimension", {Dim("a")}}});
         d.erase("filters");
         return d;
       }(),
       "filters", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalogue catalogue;
    auto q = BuildChartQuery(c.description, "1000", kDeny, catalogue.Columns());
    ASSERT_FALSE(q.ok()) << q->sql;
    // rfind from position 0 matches only at the start, so this tests that the message begins with
    // kRefused.
    EXPECT_EQ(q.status().message().rfind(std::string(kRefused), 0), 0u) << q.status().message();
    EXPECT_NE(q.status().message().find(c.says), std::string::npos) << q.status().message();
    EXPECT_EQ(catalogue.lookups, c.lookups);
  }
  EXPECT_TRUE(IsAggregate("stddev_samp"));
  EXPECT_FALSE(IsAggregate("group_concat"));
}

TEST(Dashboards, LayoutsAreCompletedWithATilePerChart) {
  // The content values are JSON held as text inside JSON. The rows differ in what they lack: a
  // tile for one chart, the content, the chart ids, the dashboard id, and lastly readable content.
  json rows = json::parse(R"([
    {"dashboard_id": 1, "content": "{\"layout\":[{\"id\":\"5\",\"i\":\"5\",\"x\":4}],\"title\":\"kept?\"}", "chartids": "5,7"},
    {"dashboard_id": 2, "chartids": "3,4"},
    {"dashboard_id": 3, "content": "{\"layout\":[]}"},
    {"name": "no id"},
    {"dashboard_id": 5, "content": "not json", "chartids": ""}
  ])");
  // Changes the rows in place and returns their ids in row order, with null for the row that has
  // none, so positions still line up.
  const json order = CompleteDashboards(rows);
  EXPECT_EQ(order, json::parse("[1, 2, 3, null, 5]"));
  // Content turns from text into an object. Chart 5 keeps its stored tile with x at 4, chart 7 has
  // none and gets a default one, and the title is dropped.
  EXPECT_EQ(rows[0]["content"],
            json({{"layout", {{{"id", "5"}, {"i", "5"}, {"x", 4}}, DefaultTile("7", 100)}}}))
      << "only the layout, the tile for 5 kept, one added for 7";
  // Without stored content the added tiles are placed at y 0; with content they go to y 100, even
  // if it cannot be parsed, as in the last row.
  EXPECT_EQ(rows[1]["content"], json({{"layout", {DefaultTile("3", 0), DefaultTile("4", 0)}}}));
  EXPECT_EQ(rows[2]["content"], "{\"layout\":[]}") << "no charts: the stored text";
  EXPECT_EQ(rows[3], json({{"name", "no id"}}));
  // An empty chartids still counts as one chart whose id is empty, unlike the missing key in the
  // third row, so one tile is added.
  EXPECT_EQ(rows[4]["content"], json({{"layout", {DefaultTile("", 100)}}}));
  // The expectations above call DefaultTile themselves and would follow any change to it; this
  // literal is what pins its fields.
  EXPECT_EQ(DefaultTile("7", 100), json::parse(R"({"i":"7","id":"7","x":0,"y":100,"w":12,"h":9,"xOffSet":15,
    "yOffSet":18,"topLine":[[3,9],[15,9]],"bottomLine":[[3,18],[15,18]],"moved":false})"));
}

}  // namespace
}  // namespace rd::charts
