// Configured multi-step execution over HTTP against the real database:
// references between steps, children, validation, the shared transaction,
// and malformed configurations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "api/fixture.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Posts lists of steps to one endpoint and holds the reply against rows read back from the
// database. The fixture creates two tables and registers the named statements that steps refer to;
// each test builds steps with Step, sends them through Run and checks the envelope before looking
// into its data. Effects are checked with separate queries after the reply, so a test sees only
// what the run committed. Most table-driven tests put a valid insert ahead of the step under test,
// or compare one fixed list of steps under varying settings.
const char* const kPath = "/authdata/ExecDataByConfig";

class ExecConfig : public test::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the lines below would go on to use db_.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec("CREATE TABLE cfg_head (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, title VARCHAR(50), "
              "qty VARCHAR(20))");
    // headid is deliberately no foreign key: the tests store weights and the ids of other lines in
    // it as well as head ids.
    db_->Exec("CREATE TABLE cfg_line (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, headid BIGINT, "
              "item VARCHAR(50), note VARCHAR(50))");
    // The last argument lists the parammaps keys in the order of the question marks.
    AddSql("cfg_head_add", "INSERT INTO cfg_head (title, qty) VALUES (?, ?)", "title, qty");
    AddSql("cfg_line_add", "INSERT INTO cfg_line (headid, item, note) VALUES (?, ?, ?)", "headid,item,note");
    AddSql("cfg_head_find", "SELECT id, title FROM cfg_head WHERE title = ?", "title");
    AddSql("cfg_head_all", "SELECT id, title FROM cfg_head ORDER BY id", "");
    // Selects its own argument, so a test can read back exactly what was bound.
    AddSql("cfg_echo", "SELECT ? AS v", "v");
    AddSql("cfg_check", "SELECT ? AS vmsg", "vmsg");
    // The cast makes vmsg a number, for the case where a validation message is not text.
    AddSql("cfg_check_num", "SELECT CAST(? AS SIGNED) AS vmsg", "n");
    // Yields no row at all when the title is unknown, which is different from a row with an empty
    // message.
    AddSql("cfg_check_none", "SELECT title AS vmsg FROM cfg_head WHERE title = ?", "title");
    AddSql("cfg_broken", "INSERT INTO cfg_missing_table (a) VALUES (?)", "a");
    // Two snowid entries in different case and with blanks around them: both must be recognised,
    // and item must still bind to the third question mark.
    AddSql("cfg_snow", "INSERT INTO cfg_line (id, headid, item) VALUES (?, ?, ?)", " SnowId ,snowid, item");
  }

  // A null common leaves the key out of the body, while an empty object is sent as such; the
  // returnmap test needs both forms.
  json Run(const json& common, const json& data) {
    json body{{"data", data}};
    if (!common.is_null()) body["common"] = common;
    return Call(kPath, body);
  }

  static json Step(const std::string& name, const std::string& type, json parammaps = json::object()) {
    return {{"name", name}, {"type", type}, {"parammaps", std::move(parammaps)}};
  }

  // The envelope {"code":200,"data":...,"msg":"ok"|"fail"}.
  static void ExpectEnvelope(const json& r, const char* msg) {
    // ASSERT returns only from this helper, so a test continues after a failure here and must
    // check the shape of data itself before indexing into it.
    ASSERT_TRUE(r.is_object()) << r.dump();
    // The code is 200 for failures too; only msg tells the two outcomes apart. The null default
    // turns a missing key into a failed comparison instead of an exception.
    EXPECT_EQ(r.value("code", json()), 200) << r.dump();
    EXPECT_EQ(r.value("msg", json()), msg) << r.dump();
  }
  static void ExpectOk(const json& r) { ExpectEnvelope(r, "ok"); }
  static void ExpectFail(const json& r) { ExpectEnvelope(r, "fail"); }
};

TEST_F(ExecConfig, LaterStepBindsTheHeadRowsInsertId) {
  json data = json::array({
      Step("cfg_head_add", "e", {{"title", "first"}, {"qty", "1"}}),
      Step("cfg_line_add", "e", {{"headid", "@head.LastInsertId"}, {"item", "hay"}, {"note", "x"}}),
  });
  // The reference @head in the second step resolves through this name; without it the step would
  // be called cfg_head_add.
  data[0]["resultname"] = "head";
  auto r = Run({{"returnmap", true}}, data);
  ExpectOk(r);

  auto heads = Rows("SELECT id FROM cfg_head");
  auto lines = Rows("SELECT headid, item FROM cfg_line");
  ASSERT_EQ(heads.size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["headid"], heads[0]["id"]);
  EXPECT_EQ(lines[0]["item"], "hay");

  ASSERT_TRUE(r["data"].is_array() && r["data"].size() == 2) << r.dump();
  EXPECT_EQ(r["data"][0]["resultname"], "head");
  // Rows gives column values as text and JSON equality is strict about types, so this also
  // requires the insert id to be returned as text.
  EXPECT_EQ(r["data"][0]["resultmaps"]["LastInsertId"], heads[0]["id"]);
  EXPECT_EQ(r["data"][1]["resultname"], "cfg_line_add") << "resultname defaults to the name";
}

// Every way a parammaps value becomes the bound text, read back through a
// query step that selects its argument.
TEST_F(ExecConfig, ParameterValues) {
  // A step without a type that brings its own resultmaps stands in for an executed one, so
  // references can be tested against chosen JSON types. 3.0 stays a floating-point value, unlike
  // 3.
  const json given = {{"name", "given"},
                      {"resultmaps", {{"kg", 12.5}, {"whole", 3.0}, {"tenth", 0.1}, {"tiny", 1e-7},
                                      {"big", 12345678901}, {"neg", -4}, {"text", "t"}, {"flag", true}}}};
  // With several rows a reference reads the first: @rows.kg gives 7.25, not 1.
  const json given_rows = {{"name", "rows"}, {"resultmaps", json::array({{{"kg", 7.25}}, {{"kg", 1}}})}};
  struct {
    // A number written directly is cut toward zero, so -2.7 binds as -2, but a fraction reached by
    // reference keeps its value in exponent form: 12.5 becomes 1.25E+01. Referenced integers stay
    // plain digits.
    json value;
    // Misses differ by source: an unknown key of common leaves the text as written, while an
    // unknown field of a step, or an address-like text whose dot follows the at sign, binds as
    // empty. jwt_username resolves although the request's common does not contain it.
    std::string bound;
  } cases[] = {
      {"plain words", "plain words"},
      {2.7, "2"},
      {-2.7, "-2"},
      {12, "12"},
      {true, ""},
      {nullptr, ""},
      {json::object(), ""},
      {"@common.herd", "north"},
      {"common.herd", "north"},
      {"@COMMON.herd", "north"},
      {"@common.jwt_username", "admin"},
      {"@common.nokey", "@common.nokey"},
      {"cow@farm.example", ""},
      {"@given.kg", "1.25E+01"},
      {"@given.whole", "3E+00"},
      {"@given.tenth", "1E-01"},
      {"@given.tiny", "1E-07"},
      {"@given.big", "12345678901"},
      {"@given.neg", "-4"},
      {"@given.text", "t"},
      {"@given.flag", ""},
      {"@given.missing", ""},
      {"@rows.kg", "7.25E+00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto r = Run({{"herd", "north"}, {"returnmap", true}},
                 json::array({given, given_rows, Step("cfg_echo", "s1", {{"v", c.value}})}));
    ExpectOk(r);
    ASSERT_TRUE(r["data"].is_array() && r["data"].size() == 3) << r.dump();
    // Even an s1 step returns an array, here of one row. An empty binding must come back as empty
    // text; null would not compare equal.
    EXPECT_EQ(r["data"][2]["resultmaps"], json::array({{{"v", c.bound}}}));
  }
}

TEST_F(ExecConfig, ChildrenRunOncePerSuppliedRow) {
  // The weights come as a fraction, an integer and text, to cover each form on its way into a
  // BIGINT column.
  json rows = json::array({{{"cow", "A1"}, {"kg", 12.5}}, {{"cow", "A2"}, {"kg", 7}}, {{"cow", "A3"}, {"kg", "3"}}});
  json data = json::array({{{"name", "rows"},
                            {"resultmaps", {{"list", rows}}},
                            {"children", json::array({Step("cfg_line_add", "e",
                                                           {{"headid", "@rows.kg"},
                                                            {"item", "@any.cow"},
                                                            {"note", "@common.herd"}})})}}});
  auto r = Run({{"herd", "north"}, {"returnmap", 1}}, data);
  ExpectOk(r);

  // Ids grow with each insert, so this order pairs line i with supplied row i.
  auto lines = Rows("SELECT id, headid, item, note FROM cfg_line ORDER BY id");
  ASSERT_EQ(lines.size(), 3u);
  // 12.5 is stored as 12.
  const char* headids[] = {"12", "7", "3"};
  ASSERT_TRUE(r["data"].is_array()) << r.dump();
  const json& list = r["data"][0]["resultmaps"]["list"];
  ASSERT_TRUE(list.is_array() && list.size() == 3) << r.dump();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["headid"], headids[i]);
    EXPECT_EQ(lines[i]["item"], rows[i]["cow"]);
    EXPECT_EQ(lines[i]["note"], "north");
    EXPECT_EQ(list[i]["cow"], rows[i]["cow"]);
    // Each row gets its own children array. A child's insert result is wrapped in a one-element
    // array, whereas a top-level insert step returns the bare object.
    EXPECT_EQ(list[i]["children"],
              json::array({{{"resultname", "cfg_line_add"},
                            {"resultmaps", json::array({{{"LastInsertId", lines[i]["id"]}, {"result", json::object()}}})}}}));
  }
}

TEST_F(ExecConfig, ChildrenOverQueryRowsSeeEarlierSiblings) {
  db_->Exec("INSERT INTO cfg_head (title) VALUES ('north'), ('south')");
  // No step is called p: within a child, such a reference reads the parent's current row.
  json first = Step("cfg_line_add", "e", {{"headid", "@p.id"}, {"item", "@p.title"}, {"note", "first"}});
  // Both children run the same statement, so the first needs a name of its own for the second to
  // refer to.
  first["resultname"] = "first";
  json second = Step("cfg_line_add", "e", {{"headid", "@first.LastInsertId"}, {"item", "sibling"}, {"note", "x"}});
  json list = Step("cfg_head_all", "sm");
  list["children"] = json::array({first, second});
  auto r = Run({{"returnmap", true}}, json::array({list}));
  ExpectOk(r);

  auto heads = Rows("SELECT id, title FROM cfg_head ORDER BY id");
  auto lines = Rows("SELECT id, headid, item FROM cfg_line ORDER BY id");
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_TRUE(r["data"].is_array() && r["data"][0]["resultmaps"].is_array()) << r.dump();
  for (size_t h = 0; h < 2; ++h) {
    SCOPED_TRACE(h);
    const json& own = lines[2 * h];
    EXPECT_EQ(own["headid"], heads[h]["id"]);
    EXPECT_EQ(own["item"], heads[h]["title"]);
    EXPECT_EQ(lines[2 * h + 1]["headid"], own["id"]) << "the second child binds the first child's insert id";
    const json& children = r["data"][0]["resultmaps"][h]["children"];
    ASSERT_EQ(children.size(), 2u) << r.dump();
    EXPECT_EQ(children[0]["resultname"], "first");
    EXPECT_EQ(children[1]["resultname"], "cfg_line_add");
  }
}

// A v step passes when its vmsg is empty; any other text stops the run and becomes the reply's
// data.
TEST_F(ExecConfig, FailingStepRollsBackEarlierWrites) {
  struct {
    const char* name;
    json last;
    bool ok;
    std::string data;  // the reply's data; a failure's may hold more
  } cases[] = {
      {"validation message", Step("cfg_check", "v", {{"vmsg", "库存不足，不能出库"}}), false, "库存不足，不能出库"},
      {"empty validation message", Step("cfg_check", "v", {{"vmsg", ""}}), true, "成功执行！"},
      {"database error", Step("cfg_broken", "e", {{"a", "x"}}), false, "cfg_missing_table"},
      {"failing child", {{"name", "rows"}, {"resultmaps", {{"list", json::array({json::object()})}}},
                         {"children", json::array({Step("cfg_check", "v", {{"vmsg", "子步骤失败"}})})}},
       false, "子步骤失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The passing case leaves its row behind, which would make the next case count 1 where it
    // expects 0.
    db_->Exec("DELETE FROM cfg_head");
    auto r = Run(json(), json::array({Step("cfg_head_add", "e", {{"title", "t"}, {"qty", "1"}}), c.last}));
    if (c.ok) {
      ExpectOk(r);
      EXPECT_EQ(r["data"], c.data);
    } else {
      ExpectFail(r);
      ASSERT_TRUE(r["data"].is_string()) << r.dump();
      // Only a part is compared, because a database error says more than the table's name.
      EXPECT_NE(r["data"].get<std::string>().find(c.data), std::string::npos) << r.dump();
    }
    EXPECT_EQ(Rows("SELECT id FROM cfg_head").size(), c.ok ? 1u : 0u);
  }
}

TEST_F(ExecConfig, ReplyFollowsReturnmap) {
  // Entries that are not objects are skipped and missing from the reply. A step whose statement is
  // not configured does nothing and does not fail the run.
  const json steps = json::array({{{"name", "noop"}}, 5, "not a step", Step("no_such_statement", "e")});
  // Steps come back as sent plus a resultname; those that ran nothing have no resultmaps.
  const json returned = json::array({{{"name", "noop"}, {"resultname", "noop"}},
                                     {{"name", "no_such_statement"}, {"type", "e"}, {"parammaps", json::object()},
                                      {"resultname", "no_such_statement"}}});
  struct {
    const char* name;
    json common;
    // True when the reply lists the steps. What counts is that returnmap is present and neither
    // null nor empty text, so false and 0 switch it on as well.
    bool array;
  } cases[] = {
      {"no common", json(), false},
      {"common not an object", json::array({1}), false},
      {"returnmap absent", json::object(), false},
      {"null", {{"returnmap", nullptr}}, false},
      {"empty text", {{"returnmap", ""}}, false},
      {"true", {{"returnmap", true}}, true},
      {"false", {{"returnmap", false}}, true},
      {"zero", {{"returnmap", 0}}, true},
      {"text", {{"returnmap", "yes"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(c.common, steps);
    ExpectOk(r);
    EXPECT_EQ(r["data"], c.array ? returned : json("成功执行！"));
  }
}

TEST_F(ExecConfig, QueryStepsRunOutsideTheTransaction) {
  db_->Exec("INSERT INTO cfg_head (title) VALUES ('old'), ('older')");
  auto r = Run({{"returnmap", true}}, json::array({Step("cfg_head_add", "e", {{"title", "fresh"}, {"qty", "1"}}),
                                                   Step("cfg_head_all", "s1"), Step("cfg_head_all", "sm")}));
  ExpectOk(r);
  ASSERT_TRUE(r["data"].is_array() && r["data"].size() == 3) << r.dump();
  json titles = json::array();
  // Index 2 is the sm step, which reads all rows; the s1 step before it returns just one.
  for (const auto& row : r["data"][2]["resultmaps"]) titles.push_back(row["title"]);
  EXPECT_EQ(titles, json::array({"old", "older"})) << "the uncommitted insert is not visible";
  EXPECT_EQ(r["data"][1]["resultmaps"].size(), 1u) << "s1 reads one row";
  EXPECT_EQ(Rows("SELECT id FROM cfg_head").size(), 3u) << "the insert was committed";
}

TEST_F(ExecConfig, SnowidBindsFreshIdentifiers) {
  auto r = Run(json(), json::array({Step("cfg_snow", "e", {{"item", "tag"}}), Step("cfg_snow", "e", {{"item", "tag"}})}));
  ExpectOk(r);
  auto lines = Rows("SELECT id, headid, item FROM cfg_line");
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> ids;
  for (const auto& line : lines) {
    EXPECT_EQ(line["item"], "tag");
    // Two lines with two identifiers each give four entries; any repeated value would collapse in
    // the set.
    ids.insert(line["id"].get<std::string>());
    ids.insert(line["headid"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 4u) << "every snowid entry draws its own identifier";
  // The id column is AUTO_INCREMENT, so binding null or 0 there would store a small number such as
  // 1; the bound rules that out.
  for (const auto& id : ids) EXPECT_GT(std::stoll(id), 1000000000LL) << id;
}

// Builds a chain of levels + 1 steps, the innermost having only a name. Each outer step supplies
// one empty row, because children run once per row and would not be reached without one.
json Nested(int levels) {
  json step = {{"name", "level"}};
  if (levels > 0) {
    step["resultmaps"] = {{"list", json::array({json::object()})}};
    step["children"] = json::array({Nested(levels - 1)});
  }
  return step;
}

TEST_F(ExecConfig, MalformedConfigurationsAnswerFail) {
  const json rows = {{"list", json::array({json::object()})}};
  struct {
    const char* name;
    // A number in common cannot be referenced, although the same number written directly in
    // parammaps would bind.
    json common;
    json step;
    std::string message;  // part of the reply's text
  } cases[] = {
      {"name not text", json(), {{"name", 5}, {"type", "e"}}, "name"},
      {"name missing", json(), {{"type", "e"}}, "name"},
      {"type not text", json(), {{"name", "cfg_head_add"}, {"type", 1}}, "type"},
      {"children not an array", json(), {{"name", "r"}, {"resultmaps", rows}, {"children", json::object({{"a", 1}})}}, "children"},
      {"child not an object", json(), {{"name", "r"}, {"resultmaps", rows}, {"children", json::array({1})}}, "children"},
      {"row not an object", json(),
       {{"name", "r"}, {"resultmaps", {{"list", json::array({1})}}}, {"children", json::array({{{"name", "c"}}})}}, "结果行"},
      {"list not an array", json(),
       {{"name", "r"}, {"resultmaps", {{"list", "x"}}}, {"children", json::array({{{"name", "c"}}})}}, "list"},
      {"common value not text", {{"herd", 5}}, Step("cfg_echo", "s1", {{"v", "@common.herd"}}), "common.herd"},
      {"dot before at", json(), Step("cfg_echo", "s1", {{"v", "john.doe@farm"}}), "john.doe@farm"},
      {"validation without a row", json(), Step("cfg_check_none", "v", {{"title", "nobody"}}), "没有返回行"},
      {"validation message not text", json(), Step("cfg_check_num", "v", {{"n", "5"}}), "vmsg"},
      {"children nested too deep", json(), Nested(65), "64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid insert comes first so that each failure has a write to undo. Nothing is deleted
    // between cases: a row surviving any of them would still be there for the check at the end.
    auto r = Run(c.common, json::array({Step("cfg_head_add", "e", {{"title", "t"}, {"qty", "1"}}), c.step}));
    ExpectFail(r);
    ASSERT_TRUE(r["data"].is_string()) << r.dump();
    EXPECT_NE(r["data"].get<std::string>().find(c.message), std::string::npos) << r.dump();
  }
  {
    // A reference into a query result without rows fails the run and names the step, unlike a
    // missing field in a supplied object, which binds as empty.
    SCOPED_TRACE("empty referenced result");
    json who = Step("cfg_head_find", "s1", {{"title", "nobody"}});
    who["resultname"] = "who";
    auto r = Run(json(), json::array({who, Step("cfg_head_add", "e", {{"title", "@who.title"}, {"qty", "1"}})}));
    ExpectFail(r);
    ASSERT_TRUE(r["data"].is_string()) << r.dump();
    EXPECT_NE(r["data"].get<std::string>().find("who"), std::string::npos) << r.dump();
  }
  {
    SCOPED_TRACE("body not JSON");
    // Sent through Post, since Run can only produce valid JSON. The reply is parsed without
    // exceptions, so an unreadable one fails the envelope check instead.
    auto r = Post(kPath, "{not json", {{"token", AdminToken()}});
    ExpectFail(json::parse(r.body, nullptr, false));
  }
  EXPECT_TRUE(Rows("SELECT id FROM cfg_head").empty()) << "every failed run was rolled back";
  // The other side of the depth limit: 64 levels of children are accepted, 65 were refused above.
  ExpectOk(Run(json(), json::array({Nested(64)})));
}

}  // namespace
}  // namespace rd::api
