// The generic reads and writes over HTTP against the real database.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/fixture.h"
#include "api/request.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Runs named statements through the generic read, write, batch and form routes and checks the
// answers against the database. SetUp replaces the feed table with 35 known rows and registers the
// statements, each with a list naming what its placeholders bind, in order. Some names in these
// lists, such as snowid and jwt_username, are filled in by the service, the others from the
// request. Bound registers a statement that returns its own parameters, which makes the binding
// itself visible. The last test needs no database and calls the request helpers directly.
class DataApi : public test::ApiFixture {
 protected:
  void SetUp() override {
    // Set before the base SetUp. These two statements are the ones that the tests call under /thi
    // without a token.
    settings_.app.OpenSqlNames = {"addfeed", "open_caller"};
    ApiFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec("DROP TABLE feed");  // the schema's own, replaced by a smaller one
    // The unique name gives the write tests a key to violate besides the id.
    db_->Exec("CREATE TABLE feed (id BIGINT PRIMARY KEY, name VARCHAR(40) UNIQUE, weight DOUBLE, note VARCHAR(80))");
    // seq_1_to_35 is a MariaDB sequence table, so no helper table is needed. The rows run from
    // feed1 with weight 1.5 to feed35 with weight 52.5.
    db_->Exec("INSERT INTO feed SELECT seq, CONCAT('feed', seq), seq * 1.5, NULL FROM seq_1_to_35");
    AddSql("feeds", "SELECT id, name, weight FROM feed WHERE id > ? ORDER BY id", "minid");
    AddSql("feeds_all", "SELECT id, name FROM feed ORDER BY id", "");
    AddSql("addfeed", "INSERT INTO feed (id, name, weight, note) VALUES (?, ?, ?, ?)", "snowid, name, weight, jwt_username");
    // The odd case and the blank before the comma are deliberate: SnowId has to be recognised as
    // snowid all the same.
    AddSql("addfeed2", "INSERT INTO feed (id, name, note) VALUES (?, ?, ?)", "SnowId , name, note");
    AddSql("addfeed3", "INSERT INTO feed (id, name, note) VALUES (?, ?, ?)", "snowid,name,note");
    AddSql("two_ids", "SELECT ? AS a, ? AS b", "snowid,SNOWID");
    // Names a column that does not exist, so running it always fails with error 1054.
    AddSql("broken", "SELECT nope FROM feed", "");
  }
  // The values a parameter list binds, as the statement echoes them back.
  json Bound(const std::string& params, const json& request, const std::string& path = "/authdata/GetDataByName") {
    // A static counter gives every call a new statement name, so no call can meet a statement
    // registered by an earlier one.
    static int n = 0;
    const std::string name = "echo" + std::to_string(++n);
    // One more than the number of commas, so "a," counts as two parameters, the second with an
    // empty name. An empty list counts as none and needs its own case.
    const size_t count = params.empty() ? 0 : std::count(params.begin(), params.end(), ',') + 1;
    // The constant column keeps the SELECT valid when there are no parameters; it is removed again
    // before comparing.
    std::string sql = "SELECT 'x' AS p0";
    for (size_t i = 1; i <= count; ++i) sql += ", ? AS p" + std::to_string(i);
    AddSql(name, sql, params);
    json body = request;
    body["name"] = name;
    auto r = Post(path, body.dump(), {{"token", AdminToken()}});
    json j = json::parse(r.body, nullptr, false);
    // Any answer that is not a page is returned whole, so a failed comparison shows the actual
    // error.
    if (!j.is_object() || !j["data"].is_object() || !j["data"]["list"].is_array()) return j;
    json row = j["data"]["list"][0];
    row.erase("p0");
    json out = json::array();
    // The marker tells a column missing from the row from one bound to an empty text.
    for (size_t i = 1; i <= count; ++i) out.push_back(row.value("p" + std::to_string(i), json("<absent>")));
    return out;
  }
};

TEST_F(DataApi, Binding) {
  struct {
    const char* name;
    std::string params;
    json request;
    json expect;
  } cases[] = {
      {"blank after comma", "a, b", {{"parammaps", {{"a", "1"}, {"b", "x"}}}}, {"1", "x"}},
      {"keys are case-sensitive", "A", {{"parammaps", {{"a", "1"}}}}, {""}},
      {"the caller, never the body", " JWT_Username ", {{"parammaps", {{"jwt_username", "evil"}}}}, {"admin"}},
      {"trailing comma", "a,", {{"parammaps", {{"a", "1"}}}}, {"1", ""}},
      {"empty parammaps", "a,b", {{"parammaps", json::object()}}, {"", ""}},
      {"params ignored beside parammaps", "a", {{"parammaps", {{"a", "m"}}}, {"params", {"p"}}}, {"m"}},
      {"value forms", "i,f,n,t,o,h,s",
       {{"parammaps", {{"i", 12}, {"f", 1.0}, {"n", nullptr}, {"t", true}, {"o", {{"b", 1}, {"a", 2}}}, {"h", 2.50}, {"s", " sp "}}}},
       {"12", "1", "null", "true", R"({"a":2,"b":1})", "2.5", " sp "}},
      {"params positionally", "ignored,list", {{"params", {"x", 5}}}, {"x", "5"}},
      {"injection stays a value", "a", {{"parammaps", {{"a", "'; DROP TABLE feed; --"}}}}, {"'; DROP TABLE feed; --"}},
  };
  // A name without a matching member binds an empty text and is no error. Values are bound as
  // text: 1.0 becomes "1", null becomes "null", and an object becomes compact JSON with sorted
  // keys. A params array is bound by position and ignores the names, but only when there is no
  // parammaps.
  for (const auto& c : cases) {
    EXPECT_EQ(Bound(c.params, c.request), c.expect) << c.name;
  }
  // Outside the guard the caller is nobody.
  AddSql("open_caller", "SELECT ? AS who", "jwt_username");
  auto open = Post("/thi/GetDataByName", json{{"name", "open_caller"}, {"parammaps", json::object()}}.dump());
  EXPECT_EQ(json::parse(open.body)["data"]["list"][0]["who"], "") << open.body;
  // All 35 rows are still there, so the DROP TABLE text above was bound and not executed.
  EXPECT_EQ(Rows("SELECT COUNT(*) AS n FROM feed")[0]["n"], "35");
  // Hostile bodies: an answer, and the service goes on.
  const std::string deep = "{\"name\":\"feeds\",\"parammaps\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // Each route gets the same body, nested 200000 arrays deep.
  for (const char* path : {"/authdata/GetDataByName", "/authdata/PostDataByName", "/authdata/ExecDataByConfig",
                           "/authdata/GetDataByNames", "/authdata/GetRecuDataByName", "/auth"}) {
    auto r = Post(path, deep, {{"token", AdminToken()}});
    // The status may differ by route; what counts is that a response arrives at all.
    EXPECT_TRUE(r.status == 200 || r.status == 400 || r.status == 500) << path << " " << r.status;
  }
  // An ordinary request afterwards proves that the service survived the bodies above.
  EXPECT_EQ(Call("/authdata/GetDataByName", {{"name", "feeds_all"}, {"pagecount", 1}})["data"]["total"], 1);
}

TEST_F(DataApi, PagesFormsAndWorkbooks) {
  auto page = [&](json extra) {
    json body = {{"name", "feeds"}, {"parammaps", {{"minid", "0"}}}};
    // page({}) passes null and not an empty object, and update would throw on it.
    if (extra.is_object()) body.update(extra);
    return Call("/authdata/GetDataByName", body);
  };
  json first = page({{"offset", 1}, {"pagecount", 10}});
  // Offsets count pages from 1, and 0 is taken as the first page too.
  EXPECT_EQ(first, page({{"offset", 0}, {"pagecount", 10}}));
  EXPECT_EQ(first["code"], 200);
  EXPECT_EQ(first["msg"], "ok");
  // The total covers all matching rows, not just the ten on this page.
  EXPECT_EQ(first["data"]["total"], 35);
  EXPECT_EQ(first["data"]["list"][0], json({{"id", 1}, {"name", "feed1"}, {"weight", 1.5}}));
  // The page number may come as text, and is returned as it was asked for, not as a zero-based
  // index.
  EXPECT_EQ(page({{"offset", "3"}, {"pagecount", 10}})["data"]["pageNum"], 3);
  EXPECT_EQ(page({})["data"]["list"].size(), 35u) << "pagecount 0: every row";
  EXPECT_EQ(page({{"returntype", "list"}})["data"]["pageSize"], 1000);
  EXPECT_EQ(page({{"returntype", "listlist"}, {"pagecount", 5}})["data"]["columnsname"], json({"id", "name", "weight"}));
  // minid 30 leaves ids 31 to 35, hence 5.
  EXPECT_EQ(Call("/authdata/GetDataBySqlIN", {{"name", "feeds"}, {"parammaps", {{"minid", "30"}}}})["data"]["total"], 5);
  EXPECT_EQ(Call("/authdata/GetDataByName", {{"name", "nope"}}).dump(), R"({"code":200,"data":null,"msg":"ok"})");

  // Sent with Post because the answer is a workbook with its own headers, not JSON.
  auto book = Post("/authdata/GetDataByName", json{{"name", "feeds"}, {"returntype", "xlsx"}, {"parammaps", {{"minid", "0"}}}}.dump(),
                   {{"token", AdminToken()}});
  EXPECT_EQ(book.status, 200);
  EXPECT_EQ(book.Header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(book.Header("Content-Disposition"), "attachment; filename=Workbook.xlsx");
  EXPECT_EQ(book.Header("Content-Transfer-Encoding"), "binary");
  // An xlsx workbook is a ZIP archive, and those start with "PK".
  EXPECT_EQ(book.body.substr(0, 2), "PK");
  json failed_book = Call("/authdata/GetDataByName", {{"name", "broken"}, {"returntype", "xlsx"}});
  EXPECT_EQ(failed_book["msg"], "fail") << "a failed workbook query answers the error envelope";

  // The batch: results by name, an unknown name beside them, no workbook form.
  json batch = Call("/authdata/GetDataByNames",
                    json::array({{{"name", "feeds"}, {"parammaps", {{"minid", "33"}}}},
                                 {{"name", "missing"}},
                                 {{"name", "broken"}},
                                 {{"name", "feeds_all"}, {"returntype", "xlsx"}, {"pagecount", 2}},
                                 {{"name", "feeds"}, {"parammaps", {{"minid", "34"}}}}}));
  EXPECT_EQ(batch["code"], 200);
  // Results are keyed by name: minid 33 alone would give 2 rows, and minid 34 in the later element
  // gives 1.
  EXPECT_EQ(batch["data"]["feeds"]["total"], 1) << "the later element of a name wins";
  EXPECT_EQ(batch["data"]["missing"], json({{"code", 500}, {"message", "sql没找到"}}));
  EXPECT_EQ(batch["data"]["broken"]["code"], 500);
  EXPECT_EQ(batch["data"]["broken"]["message"].get<std::string>().rfind("Error 1054: Unknown column 'nope'", 0), 0u);
  // The xlsx request falls back to an ordinary page, in which pagecount 2 still applies.
  EXPECT_EQ(batch["data"]["feeds_all"]["list"].size(), 2u);
  // A body that is not an array counts as an empty batch.
  EXPECT_EQ(Call("/authdata/GetDataByNames", {{"not", "an array"}})["data"], json::object());
}

TEST_F(DataApi, FormVariants) {
  AddSql("mine", "SELECT ? AS who, ? AS w", "JwtUserName,w");
  // Takes the query and the body separately, so a test can put the same parameter in both and see
  // which one wins.
  auto form = [&](const std::string& path, const std::string& query, const std::string& body) {
    auto r = test::Http(port(), "POST", path + query,
                        {{"token", AdminToken()}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
    return json::parse(r.body, nullptr, false);
  };
  // With page=1 both pageNum and pageSize are needed. The first request lacks pageNum and the
  // second pageSize, and each gets its own message. This kind of failure leaves errorNo at 0.
  json no_page = form("/authdata/GetDataByNameForm", "?name=mine&page=1", "pageSize=5");
  EXPECT_EQ(no_page, json({{"code", 200}, {"errorNo", 0}, {"message", "fail"}, {"results", "页码不是整数"}, {"success", 1}}));
  EXPECT_EQ(form("/authdata/GetDataByNameForm", "?name=mine&page=1&pageNum=1", "")["results"], "每页行数不是整数");
  json mine = form("/authdata/GetDataByNameForm", "?name=mine&w=query&JwtUserName=evil", "w=body+value");
  // The body's w wins over the one in the query, and its plus sign is decoded to a space. The
  // JwtUserName in the query is ignored in favour of the logged-in user.
  EXPECT_EQ(mine["results"]["list"][0], json({{"who", "admin"}, {"w", "body value"}}));
  EXPECT_EQ(form("/authdata/GetDataByNameForm", "?name=mine&page=list", "")["results"]["lists"]["who"], json({"admin"}));
  EXPECT_EQ(form("/authdata/GetDataByNameForm", "?name=zzz", "")["results"], "后台没有数据接口");
  json broken = form("/authdata/GetDataByNameForm", "?name=broken", "");
  // A failing statement sets errorNo to 1, unlike the missing page number above.
  EXPECT_EQ(broken["errorNo"], 1);
  EXPECT_EQ(broken["message"], "fail");

  AddSql("touch", "UPDATE feed SET note = 'touched' WHERE id = 1", "");
  // The query is empty here, so the statement's name has to be read from the form body.
  json touched = form("/authdata/PostDataByNameForm", "", "name=touch");
  EXPECT_EQ(touched["results"]["RowsAffected"], 1);
  EXPECT_EQ(Rows("SELECT note FROM feed WHERE id = 1")[0]["note"], "touched");
}

TEST_F(DataApi, WritesAndErrorMessages) {
  json added = Call("/authdata/PostDataByName", {{"name", "addfeed"}, {"parammaps", {{"name", "hay"}, {"weight", "2.5"}}}});
  EXPECT_EQ(added["code"], 200);
  EXPECT_EQ(added["data"]["RowsAffected"], 1);
  json row = Rows("SELECT id, note FROM feed WHERE name = 'hay'")[0];
  EXPECT_EQ(row["note"], "admin");
  // The mask keeps bits 10 to 19 of the id, which must read 513 (0x80400 / 1024); the bits above
  // and below are not compared. Rows returns text, hence the conversion.
  EXPECT_EQ(std::stoll(row["id"].get<std::string>()) & 0xFFC00, 0x80400) << "a snowflake id, bound as a number";
  json ids = Call("/authdata/GetDataByName", {{"name", "two_ids"}, {"parammaps", json::object()}});
  EXPECT_EQ(ids["data"]["list"][0], json({{"a", ""}, {"b", ""}})) << "reads never draw identifiers";
  json two = Call("/authdata/PostDataByName", {{"name", "two_ids"}, {"parammaps", json::object()}});
  EXPECT_EQ(two["code"], 200) << "a write draws one identifier per snowid entry";

  // Unknown statement: null data. /thi binds no caller.
  EXPECT_EQ(Call("/authdata/PostDataByName", {{"name", "zzz"}}).dump(), R"({"code":200,"data":null,"msg":"ok"})");
  // Sent without a token, so jwt_username has no user to name and the note is stored empty.
  auto thi = Post("/thi/PostDataByName", json{{"name", "addfeed"}, {"parammaps", {{"name", "thi"}, {"weight", 1}}}}.dump());
  EXPECT_EQ(json::parse(thi.body)["code"], 200);
  EXPECT_EQ(Rows("SELECT note FROM feed WHERE name = 'thi'")[0]["note"], "");

  // A duplicate key: the short form, shown now and stored for translation.
  json dup = Call("/authdata/PostDataByName", {{"name", "addfeed2"}, {"parammaps", {{"name", "hay"}}}});
  EXPECT_EQ(dup["msg"], "fail");
  EXPECT_EQ(dup["data"], "Duplicate entry :name'");
  json stored;
  // The message may reach err_msg after the answer has been sent, so the table is polled for up to
  // 100 times 20 ms, about two seconds, and the loop ends as soon as the row is there.
  for (int i = 0; i < 100 && stored.empty(); ++i) {
    // The stored text ends in a single quote, which SQL writes doubled, followed by the quote that
    // closes the literal.
    stored = Rows("SELECT msg FROM err_msg WHERE err = 'Duplicate entry :name'''");
    if (stored.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["msg"], "Duplicate entry :name'");
  db_->Exec("UPDATE err_msg SET msg = '名称重复' WHERE err = 'Duplicate entry :name'''");
  // Repeating the same failure now answers the edited msg, which shows that the text is looked up
  // by err.
  EXPECT_EQ(Call("/authdata/PostDataByName", {{"name", "addfeed2"}, {"parammaps", {{"name", "hay"}}}})["data"], "名称重复");
  json unseen = Call("/authdata/GetDataByName", {{"name", "broken"}});
  // An error with no translation passes through with the database's own text.
  EXPECT_EQ(unseen["data"].get<std::string>().rfind("Error 1054: Unknown column 'nope'", 0), 0u) << unseen;
}

TEST_F(DataApi, BatchWrites) {
  // The second element fails because feed1 is one of the seeded names, and the third names no
  // statement. A working write follows them, to show that the batch carries on.
  json batch = Call("/authdata/PostDataByNames",
                    {{"array", json::array({{{"name", "addfeed2"}, {"parammaps", {{"name", "one"}}}},
                                            {{"name", "addfeed3"}, {"parammaps", {{"name", "feed1"}, {"note", "x"}}}},
                                            {{"name", "missing"}},
                                            {{"name", "addfeed2"}, {"parammaps", {{"name", "three"}, {"note", "n"}}}}})}});
  EXPECT_EQ(batch["code"], 200);
  // Results are keyed by statement name, so both addfeed2 writes share this one entry.
  EXPECT_EQ(batch["data"]["addfeed2"], json({{"code", 200}, {"message", "success"}}));
  EXPECT_EQ(batch["data"]["addfeed3"]["code"], 500);
  // The batch reports the database's full text, not the short form that a single write answers.
  EXPECT_EQ(batch["data"]["addfeed3"]["message"], "Error 1062: Duplicate entry 'feed1' for key 'name'");
  // A failed element also returns the values it bound, in placeholder order: id, name, note.
  const json& bound = batch["data"]["addfeed3"]["param"];
  ASSERT_EQ(bound.size(), 3u);
  // The id is new on every run, so only its type can be checked.
  EXPECT_TRUE(bound[0].is_number_integer());
  EXPECT_EQ(bound[1], "feed1");
  EXPECT_EQ(bound[2], "x");
  EXPECT_EQ(batch["data"]["missing"], json({{"code", 500}, {"message", "sql没有找到"}, {"param", ""}}));
  EXPECT_EQ(Rows("SELECT name FROM feed WHERE name IN ('one', 'three') ORDER BY name"),
            json::parse(R"([{"name":"one"},{"name":"three"}])")) << "the elements around the failure are stored";
  EXPECT_EQ(Call("/authdata/PostDataByNames", {{"array", "no"}})["data"], json::object());
}

TEST_F(DataApi, ConcurrentWritersGetDistinctIds) {
  // 32 writers with 10 rows each make 320 inserts.
  constexpr int kWriters = 32, kEach = 10;
  std::atomic<int> failed{0};
  // Fetched once before the threads start, so they share one login.
  const std::string token = AdminToken();
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    // t is captured by value because the loop goes on changing it. The other captures are
    // references, valid because all threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The names are unique per writer and round, so the unique name cannot cause a failure; a
        // repeated id would, as it is the primary key.
        json body = {{"name", "addfeed2"}, {"parammaps", {{"name", "w" + std::to_string(t) + "_" + std::to_string(i)}}}};
        auto r = Post("/authdata/PostDataByName", body.dump(), {{"token", token}});
        json j = json::parse(r.body, nullptr, false);
        // Threads only count failures in the atomic, and the check follows after the join.
        if (!j.is_object() || j["msg"] != "ok") ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  // The pattern leaves out the 35 seeded rows, whose names start with "feed".
  json n = Rows("SELECT COUNT(*) AS n, COUNT(DISTINCT id) AS d FROM feed WHERE name LIKE 'w%'");
  EXPECT_EQ(n[0]["n"], std::to_string(kWriters * kEach));
  EXPECT_EQ(n[0]["d"], std::to_string(kWriters * kEach));
}

TEST(RequestConventions, LogMasksSecretsAndValueText) {
  json params = {{"Password", "p"}, {"userPwd", "q"}, {"name", "n"}, {"nested", {{"api_token", "t"}, {"x", 1}}},
                 {"list", json::array({{{"secretKey", "s"}}})}};
  // Members are masked by part of their name, whatever its case, inside objects and arrays at any
  // depth; other members keep their values.
  EXPECT_EQ(MaskedJson(params),
            R"({"Password":"******","list":[{"secretKey":"******"}],"name":"n","nested":{"api_token":"******","x":1},"userPwd":"******"})");
  // Parsed from text so that the numbers arrive as a request would send them. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so its text becomes ...992.
  const json v = json::parse(R"({"a":2.50,"b":1e21,"c":1e-7,"d":9007199254740993,"e":"3","f":2.5})");
  EXPECT_EQ(MemberText(v, "a"), "2.5");
  EXPECT_EQ(MemberText(v, "b"), "1e+21");
  EXPECT_EQ(MemberText(v, "c"), "1e-7");
  EXPECT_EQ(MemberText(v, "d"), "9007199254740992");
  EXPECT_EQ(MemberText(v, "missing"), "");
  EXPECT_EQ(MemberInt(v, "e"), 3);
  // A fractional number yields 0 and is not cut to 2, while the text "3" above is read as 3.
  EXPECT_EQ(MemberInt(v, "f"), 0);
  // Bodies that nest absurdly deep count as not JSON; strings do not nest.
  EXPECT_TRUE(ParseBody(std::string(100000, '[') + std::string(100000, ']')).is_null());
  // The brackets inside the string would look like deep nesting to a plain character count; the
  // real depth is four.
  EXPECT_EQ(ParseBody(R"({"a":[[["[[[[{{{{"]]]})"), json::parse(R"({"a":[[["[[[[{{{{"]]]})"));
  EXPECT_TRUE(ParseBody("{\"name\": ").is_null());
  // Turns page numbers counted from 1 into indexes counted from 0, with 0 also meaning the first
  // page; this is why offsets 0 and 1 give the same page above.
  EXPECT_EQ(PageIndex(0), 0);
  EXPECT_EQ(PageIndex(1), 0);
  EXPECT_EQ(PageIndex(3), 2);
}

}  // namespace
}  // namespace rd::api
