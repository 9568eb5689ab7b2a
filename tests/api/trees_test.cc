// Tree reads over HTTP against a small menu table: map and list mode,
// haschildren, byte order of members, errors, and trees that never end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/fixture.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Each test stores a statement in the catalogue with AddSql, posts a JSON body that names it to a
// tree route and checks the answer. SetUp gives every test a fresh look at the same six rows,
// where parentid 0 marks the top level. Raw hands back the unparsed body for comparisons of member
// order, while the other tests use Call and compare parsed JSON. The cycle and fan-out tests check
// that a statement which always finds more children still gets an answer.
class Trees : public test::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it must be
    // checked here before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec("CREATE TABLE tree_menu (id INT PRIMARY KEY, pastureid INT, parentid INT, "
              "name VARCHAR(20), note VARCHAR(20) NULL)");
    // Pasture 1000: Feed > (Rations > Mix, Stock), Herd. Pasture 2000 hangs a
    // row under Feed that only a wrong pasture filter would show.
    db_->Exec("INSERT INTO tree_menu VALUES (1, 1000, 0, 'Feed', NULL), (11, 1000, 1, 'Rations', 'daily'), "
              "(111, 1000, 11, 'Mix', NULL), (12, 1000, 1, 'Stock', NULL), (2, 1000, 0, 'Herd', NULL), "
              "(13, 2000, 1, 'Other farm', NULL)");
  }

  // The raw answer body, to see the members' order.
  std::string Raw(const std::string& path, const json& body) {
    // nlohmann::json keeps object members sorted by key, so parsing and dumping the answer would
    // hide the order the server really sent.
    return Post(path, body.dump(), {{"token", AdminToken()}}).body;
  }
};

// Both routes must give identical trees, so the table of cases and the cycle test run against each
// of them.
constexpr const char* kPaths[] = {"/authdata/GetRecuDataByName", "/authdata/rolemenus"};

// Each case is stored as its own statement and sent to both routes, and the whole body is compared
// as text. In the last case both placeholders take the id: "0" at the top selects the valid
// pattern '.', while a child level selects '(', which is no valid regular expression, so only the
// lower query fails.
TEST_F(Trees, AnswersTheTree) {
  // Counts children in the same pasture only. Feed (id 1) has rows 11, 12 and 13 under it, but 13
  // belongs to pasture 2000, so its haschildren is 2.
  const std::string counted =
      "(SELECT COUNT(*) FROM tree_menu c WHERE c.parentid = m.id AND c.pastureid = m.pastureid)";
  // Pasture 1000's tree without haschildren: every row descended, leaves [].
  const std::string plain =
      R"([{"children":[{"children":[{"children":[],"id":111,"name":"Mix"}],"id":11,"name":"Rations"},)"
      R"({"children":[],"id":12,"name":"Stock"}],"id":1,"name":"Feed"},{"children":[],"id":2,"name":"Herd"}])";
  // The pasture is bound first and the parent second. In list mode [1000, "0"] becomes 1000 and 1
  // for the level below Feed: the last value changes and the pasture stays.
  const std::string by_pasture = "SELECT id, name FROM tree_menu WHERE pastureid = ? AND parentid = ? ORDER BY id";
  // The params member is the catalogue's comma-separated entry list, not the request's "params"
  // array. The body lacks its "name" until the loop below fills it in.
  struct {
    const char* name;
    std::string sql;
    std::string params;
    json body;
    std::string data;  // expected "data" of the envelope, as sent
  } cases[] = {
      {"haschildren 0 stops; columns sorted, null kept, children in place",
       "SELECT name, id, note AS alias, " + counted + " AS haschildren FROM tree_menu m "
       "WHERE pastureid = 1000 AND parentid = ? ORDER BY id",
       "id", {{"idname", "id"}, {"parammaps", {{"id", 0}}}},
       R"([{"alias":null,"children":[{"alias":"daily","children":[{"alias":null,"haschildren":0,"id":111,)"
       R"("name":"Mix"}],"haschildren":1,"id":11,"name":"Rations"},{"alias":null,"haschildren":0,"id":12,)"
       R"("name":"Stock"}],"haschildren":2,"id":1,"name":"Feed"},{"alias":null,"haschildren":0,"id":2,"name":"Herd"}])"},
      {"haschildren as text is read as a number",
       "SELECT id, CAST(" + counted + " AS CHAR) AS haschildren FROM tree_menu m "
       "WHERE pastureid = 1000 AND parentid = ? ORDER BY id",
       "id", {{"idname", "id"}, {"parammaps", {{"id", "0"}}}},
       R"([{"children":[{"children":[{"haschildren":"0","id":111}],"haschildren":"1","id":11},)"
       R"({"haschildren":"0","id":12}],"haschildren":"2","id":1},{"haschildren":"0","id":2}])"},
      {"no haschildren: empty levels give []",
       "SELECT id, name FROM tree_menu WHERE pastureid = 1000 AND parentid = ? ORDER BY id", "id",
       {{"idname", "id"}, {"parammaps", {{"id", 0}}}}, plain},
      {"two entries", by_pasture, "pastureid,id",
       {{"idname", "id"}, {"parammaps", {{"pastureid", 1000}, {"id", 0}}}}, plain},
      {"blanks after the commas", by_pasture, "pastureid ,  id ",
       {{"idname", "id"}, {"parammaps", {{"pastureid", 1000}, {"id", 0}}}}, plain},
      {"list mode replaces the last value only", by_pasture, "ignored",
       {{"idname", "id"}, {"params", {1000, "0"}}, {"parammaps", {{"pastureid", 2000}}}}, plain},
      {"list mode without values answers the top level only",
       "SELECT id, name FROM tree_menu WHERE pastureid = 1000 AND parentid = 0 ORDER BY id", "",
       {{"idname", "id"}, {"params", json::array()}}, R"([{"id":1,"name":"Feed"},{"id":2,"name":"Herd"}])"},
      {"an error below the top gives children null",
       "SELECT id, name FROM tree_menu WHERE pastureid = 1000 AND parentid = ? "
       "AND name REGEXP IF(? = '0', '.', '(') ORDER BY id",
       "id, id", {{"idname", "id"}, {"parammaps", {{"id", "0"}}}},
       R"([{"children":null,"id":1,"name":"Feed"},{"children":null,"id":2,"name":"Herd"}])"},
  };
  int n = 0;
  // The reference is not const because the statement name is written into the case's body.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names run from tree1 to tree8, so no case reuses the catalogue entry of another.
    const std::string sqlname = "tree" + std::to_string(++n);
    AddSql(sqlname, c.sql, c.params);
    c.body["name"] = sqlname;
    for (const char* path : kPaths) {
      SCOPED_TRACE(path);
      // The envelope is spelled out as text, so a changed member order or number format fails here
      // even when the JSON would compare equal.
      EXPECT_EQ(Raw(path, c.body), R"({"code":200,"data":)" + c.data + R"(,"msg":"ok"})");
    }
  }
}

TEST_F(Trees, TopLevelErrorsAnswerTheRawText) {
  AddSql("tree_missing_table", "SELECT id FROM no_such_table WHERE parentid = ?", "id");
  struct {
    const char* name;
    json body;
    // An unknown name is expected to end as an empty statement, hence the empty string in the
    // first case.
    std::string sql;  // what the handler ends up running
  } cases[] = {
      {"unknown statement", {{"name", "no such tree"}, {"idname", "id"}}, ""},
      {"failing statement", {{"name", "tree_missing_table"}, {"idname", "id"}, {"parammaps", {{"id", 0}}}},
       "SELECT id FROM no_such_table WHERE parentid = ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Running the same statement directly on the executor yields the expected error text, so the
    // test does not hard-code the database's wording. The empty statement has no placeholder and
    // gets no value.
    auto direct = db_->engine().executor().Query(c.sql, c.sql.empty() ? db::Params{} : db::Params{db::TextValue("0")});
    ASSERT_FALSE(direct.ok());
    // An empty message would let an answer without any error text pass the comparison below.
    ASSERT_FALSE(direct.status().message().empty());
    EXPECT_EQ(Call(kPaths[0], c.body),
              (json{{"code", 200}, {"data", direct.status().message()}, {"msg", "fail"}}));
  }
}

TEST_F(Trees, CyclicParentsEndTheBranch) {
  // 5 → 6 → 5 → ...: every level has exactly one row.
  db_->Exec("INSERT INTO tree_menu VALUES (5, 3000, 6, 'a', NULL), (6, 3000, 5, 'b', NULL)");
  // Starting with id 5 selects the row whose parent is 5, which is 6; that one leads back to 5,
  // and so on.
  AddSql("tree_cycle", "SELECT id FROM tree_menu WHERE pastureid = 3000 AND parentid = ?", "id");
  for (const char* path : kPaths) {
    SCOPED_TRACE(path);
    json answer = Call(path, {{"name", "tree_cycle"}, {"idname", "id"}, {"parammaps", {{"id", 5}}}});
    ASSERT_EQ(answer["code"], 200);
    ASSERT_EQ(answer["msg"], "ok");
    // Follow the single chain: it alternates 6, 5, ... and ends in null.
    const json* level = &answer["data"];
    // Counts the levels followed until "children" is no longer an array.
    int depth = 0;
    int64_t expect_id = 6;
    while (level->is_array()) {
      ASSERT_EQ(level->size(), 1u);
      ASSERT_EQ((*level)[0]["id"], expect_id);
      // The two ids add up to 11, so this switches between them: 11 - 6 = 5, then 11 - 5 = 6.
      expect_id = 11 - expect_id;
      level = &(*level)[0]["children"];
      ++depth;
    }
    EXPECT_TRUE(level->is_null());
    // The exact depth limit is left open: 9 to 99 levels pass, so the branch must be followed for
    // a while and still be cut.
    EXPECT_GT(depth, 8);
    EXPECT_LT(depth, 100);
  }
  // The service is still there.
  EXPECT_EQ(Call(kPaths[0], {{"name", "tree_cycle"}, {"idname", "nothing"}, {"parammaps", {{"id", 5}}}}),
            (json{{"code", 200}, {"data", {{{"id", 6}}}}, {"msg", "ok"}}));
}

TEST_F(Trees, ExplodingTreeFailsWithAClearError) {
  // 400 rows whatever the parent: the tree fans out without end.
  AddSql("tree_fan",
         "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 400) "
         "SELECT n AS id FROM s WHERE ? IS NOT NULL",
         "id");
  // Any parent that is not null gives 400 rows, so the second level alone would hold 160,000 and
  // the third 64 million. A depth limit by itself would not keep this small.
  json answer = Call(kPaths[0], {{"name", "tree_fan"}, {"idname", "id"}, {"parammaps", {{"id", 1}}}});
  EXPECT_EQ(answer["msg"], "fail");
  ASSERT_TRUE(answer["data"].is_string());
  // Only the word "rows" is required, so the message may be reworded as long as it keeps it.
  EXPECT_NE(answer["data"].get<std::string>().find("rows"), std::string::npos) << answer.dump();
}

}  // namespace
}  // namespace rd::api
