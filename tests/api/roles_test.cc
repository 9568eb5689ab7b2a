// Statements by role ([app] StatementAccess = roles): the decision alone,
// then every kind of route over HTTP against the real database for an
// administrator, a role given the statements, a role not given them, a
// terminal, a disabled user and a user whose role changes; a refusal runs
// nothing, in the route's own failure form.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/access.h"
#include "api/fixture.h"
#include "db/workbook.h"
#include "log/logging.h"

namespace rd::api {
namespace {

using nlohmann::json;

// Checks the two steps without server or database: CallerRole turns an account into a role, or
// none, and Refused then names the first thing that role may not run.
TEST(RoleDecision, WhoMayRunWhat) {
  // Roles 1 and 9 are administrators; role 3 is the one a terminal acts under.
  const RolePolicy policy{{1, 9}, 3};
  // Role 2 may run read and write, role 3 read alone, and role 4 nothing, which is what the
  // expected results below rest on.
  StatementRoles grants;
  grants.Add("read", 2);
  grants.Add("write", 2);
  grants.Add("read", 3);
  // The accounts differ in one respect at a time: the second flag is off for the disabled user,
  // the role is empty for the user without one, and a default-built Account stands for an unknown
  // user.
  const Account user{true, true, 2, "1000"};
  const Account admin{true, true, 1, "1000"};
  const Account second_admin{true, true, 9, "1000"};
  const Account disabled{true, false, 2, "1000"};
  const Account unknown{};
  const Account without_role{true, true, std::nullopt, "1000"};
  const Account other_role{true, true, 4, "1000"};
  struct Case {
    const char* what;
    Account account;
    bool terminal;
    std::vector<std::string> statements;
    Kept kept;
    // The name expected in the refusal, or nullopt when the caller may go ahead.
    std::optional<std::string> refused;
  } cases[] = {
      {"statements given to the role", user, false, {"read", "write"}, Kept::kToRoles, std::nullopt},
      {"the first one not given", user, false, {"read", "other", "write"}, Kept::kToRoles, "other"},
      {"names compare byte for byte", user, false, {"READ"}, Kept::kToRoles, "READ"},
      {"another role", other_role, false, {"read"}, Kept::kToRoles, "read"},
      {"an administrator runs every statement", admin, false, {"other"}, Kept::kToRoles, std::nullopt},
      {"every administrator role", second_admin, false, {"other"}, Kept::kToRoles, std::nullopt},
      {"a route for administrators", admin, false, {}, Kept::kToAdministrators, std::nullopt},
      {"... refuses any other role", user, false, {"read"}, Kept::kToAdministrators, "route"},
      {"a disabled user runs nothing", disabled, false, {"read"}, Kept::kToRoles, "read"},
      {"... on no route", disabled, false, {}, Kept::kToRoles, "route"},
      {"an unknown user runs nothing", unknown, false, {"read"}, Kept::kToRoles, "read"},
      {"a user without a role runs nothing", without_role, false, {"read"}, Kept::kToRoles, "read"},
      {"a role uses a route that names no statement", other_role, false, {}, Kept::kToRoles, std::nullopt},
      {"a terminal has the terminal role", user, true, {"read"}, Kept::kToRoles, std::nullopt},
      {"... not its user's", user, true, {"write"}, Kept::kToRoles, "write"},
      {"... also when its user is an administrator", admin, true, {"write"}, Kept::kToRoles, "write"},
      {"a terminal of a disabled user", disabled, true, {"read"}, Kept::kToRoles, "read"},
  };
  for (const Case& c : cases) {
    const std::optional<int64_t> role = CallerRole(policy, c.account, c.terminal);
    // For role 2 and {"read", "other", "write"}, read is given and other is not, so "other" comes
    // back. Where there is no statement to name, or the route is kept to administrators, the
    // fallback "route" comes back instead.
    EXPECT_EQ(Refused(policy, role, c.statements, "route", c.kept, grants), c.refused) << c.what;
  }
  // Without [app] TerminalRole a terminal has no role.
  EXPECT_EQ(CallerRole({{1}, std::nullopt}, admin, true), std::nullopt);
  // The HTTP tests below recognise a refusal by this prefix, so a change of wording has to be made
  // there as well.
  EXPECT_EQ(RefusalText("insertUser"), "无权执行：insertUser");
}

// A caller of the table: its token, and whether it is a role given the
// kind's statements, another role, the terminal, or a disabled user.
enum class Who { kAdmin, kFeeder, kOtherRole, kTerminal, kDisabled };

// How a route answers a failure.
enum class Form { kEnvelope, kFormEnvelope, kFailedText, kUpload };

// One request of the table and who may make it. Administrators are always expected to run it and
// disabled users never, so neither has a flag.
struct Kind {
  // Labels the failure trace. For Form::kFailedText it is also compared with the name in the
  // refusal, so there it must be spelled as the server spells the route.
  const char* route;
  Form form;
  bool feeder;    // role 2 is given every statement the request runs
  bool other;     // role 4 (given nothing) may still use it: a route that names no statement
  bool terminal;  // role 3 is given every statement the request runs
  // Takes the token as its argument, so the same request can be sent for each caller in turn.
  std::function<test::HttpResult(const std::string& token)> send;
};

// Sets up one token per kind of caller and a table of requests; Expect sends a request and
// compares the database and stored files before and after when it should be refused.
class Roles : public test::ApiFixture {
 protected:
  // googletest constructs the fixture before it calls SetUp, so ApiFixture::SetUp already finds
  // these settings in place.
  Roles() {
    settings_.app.StatementAccess = "roles";
    settings_.app.TerminalRole = 3;
    // Kept at one second so that the test which changes a user's role can wait for the expiry; its
    // sleep has to stay longer than this.
    settings_.app.RoleCacheSeconds = 1;
    settings_.app.FileSavePath = "uploads/files/";
    // Lets noteRead be called on the route without a token, which the refusal test relies on.
    settings_.app.OpenSqlNames = {"noteRead"};
  }
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so without
    // this check the code below would go on to use a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->LoadFile(test::SourceDir() + "/db/demo-roles.sql");
    // noteWrite inserts here, so a refused write that ran all the same would show up as an extra
    // row in Snapshot.
    db_->Exec("CREATE TABLE note (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(40))");
    db_->Exec("CREATE TABLE note_link (a INT, b INT)");
    AddSql("noteRead", "SELECT id, a FROM note ORDER BY id", "");
    AddSql("noteWrite", "INSERT INTO note (a) VALUES (?)", "a");
    AddSql("noteTree", "SELECT id, a, 0 AS haschildren FROM note ORDER BY id", "");
    // Role 2 gets getUpkeepPlans but not getUpkeepDates. GetArrList asks for both, so its refusal
    // shows that one statement given is not enough.
    db_->Exec("INSERT INTO apisql_role (sqlname, roleid) VALUES ('noteRead', 2), ('noteWrite', 2), ('noteTree', 2),"
              " ('getAccuracyByPen', 2), ('getUpkeepPlans', 2)");
    // Role 4 is given nothing; "gone" is disabled before its first request.
    db_->Exec("INSERT INTO role (id, name) VALUES (4, 'visitor')");
    // mover starts in role 2 like feeder but is a user of its own, so its role can be changed
    // later without touching feeder.
    db_->Exec("INSERT INTO user (id, pastureid, username, password, roleid, enable) VALUES"
              " (11, 1000, 'visitor', MD5('pw'), 4, 1), (12, 1000, 'gone', MD5('pw'), 2, 1),"
              " (13, 1000, 'mover', MD5('pw'), 2, 1)");
    tokens_[Who::kAdmin] = AdminToken();
    tokens_[Who::kFeeder] = Login("feeder", "feeder123");
    tokens_[Who::kOtherRole] = Login("visitor", "pw");
    // Logged in while still enabled: the refusals then depend on the account's state at the time
    // of the request, not on a failed login.
    tokens_[Who::kDisabled] = Login("gone", "pw");
    mover_ = Login("mover", "pw");
    // The terminal logs in with the administrator's name: its token still
    // has the terminal's role.
    auto terminal = json::parse(
        ApiFixture::Post("/authlogin", R"({"username":"admin","imei":"860000000000001"})").body, nullptr, false);
    ASSERT_TRUE(terminal["data"].is_object()) << terminal;
    tokens_[Who::kTerminal] = terminal["data"]["token"];
    // Comes after the login and before any request with this token, so no role kept from an
    // earlier request can let the user through.
    db_->Exec("UPDATE user SET enable = 0 WHERE username = 'gone'");
  }

  // Sends the body as JSON with the token in a header. The form helper below goes through
  // test::Http directly because it needs another Content-Type.
  test::HttpResult Json(const std::string& path, const json& body, const std::string& token) {
    return ApiFixture::Post(path, body.dump(), {{"token", token}});
  }
  // The body is sent as it stands, so callers must pass it already URL-encoded.
  test::HttpResult Form(const std::string& path, const std::string& body, const std::string& token) {
    return test::Http(port(), "POST", path,
                      {{"token", token}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
  }
  // Callers hand over the whole header list, token included, since upload puts its statement in an
  // optname header while ImportExcel sends the name as a form field. The Content-Type is added
  // here.
  test::HttpResult Multipart(const std::string& path, Headers headers,
                             const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<test::FormFile>& files) {
    headers.emplace_back("Content-Type", test::kMultipartType);
    return test::Http(port(), "POST", path, headers, test::MultipartBody(fields, files));
  }

  // Every table a request of the table may write, and the stored files.
  std::string Snapshot() {
    std::string out;
    // A route that writes to a table missing from this list could change it during a refused
    // request unnoticed, so a new kind of write needs its table added.
    for (const char* table : {"note", "note_link", "user", "eq_doc", "chart", "dashboard", "downloadedplan",
                              "downloadplandtl1", "downloadplandtl2"}) {
      out += Rows(std::string("SELECT * FROM ") + table).dump() + "\n";
    }
    // The uploads directory need not exist yet. The error_code overloads then end the loop instead
    // of throwing, and the snapshot simply lists no files.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_.path() + "uploads", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Paths are recorded, not contents: a new or removed file shows, a file rewritten in place
      // does not.
      out += it->path().string() + "\n";
    }
    return out;
  }

  // The senders capture this, so the table must not outlive the fixture. The three flags in each
  // row follow Kind's order: the feeder's role, the role given nothing, the terminal.
  std::vector<Kind> Kinds() {
    // The brace depth matters: the innermost pair becomes an object and the braces around it an
    // array, giving [{"Column":"penname"}].
    const json chart = {{"dataSrc", "demo_feeding"},
                        {"selectedDimension", {{{"Column", "penname"}}}},
                        {"selectedCalcul", {{{"Column", "weight"}, {"calculFunc", "sum"}}}},
                        {"filters", json::array()},
                        {"orderByStrs", json::array()},
                        {"limit", 100}};
    // Names two statements, name and name1, and serves both judge routes; role 2 is expected to be
    // refused on each.
    const json judge = {{"parammaps",
                         {{"Bigcowclass", "泌乳牛"}, {"startTime", "2026-12-01"}, {"stopTime", "2026-12-02"},
                          {"name", "getFtNutrientByDay"}, {"name1", "getFtRateByDay"}, {"pastureid", "1000"},
                          {"ftid", "1"}}}};
    // Reads getUserList, which role 2 is not given. It is nested under a permitted step of
    // ExecDataByConfig, so the check has to reach into children before the first step runs.
    const json child = {{"name", "getUserList"}, {"type", "sm"}, {"parammaps", {{"keyword", ""}}}};
    // Turns a path and a body into a sender. The body is captured by value, so each call sends the
    // same request, whoever makes it.
    auto json_route = [this](const char* path, json body) {
      return [this, path, body](const std::string& token) { return Json(path, body, token); };
    };
    // Points at the fixture's counter, so the count carries on across callers.
    int* serial = &serial_;
    return {
        {"GetDataByName", Form::kEnvelope, true, false, false,
         json_route("/authdata/GetDataByName", {{"name", "noteRead"}})},
        {"PostDataByName", Form::kEnvelope, true, false, false,
         json_route("/authdata/PostDataByName", {{"name", "noteWrite"}, {"parammaps", {{"a", "single"}}}})},
        {"GetDataByNames", Form::kEnvelope, true, false, false,
         json_route("/authdata/GetDataByNames", json::array({{{"name", "getFeedList"}}, {{"name", "noteRead"}}}))},
        {"PostDataByNames", Form::kEnvelope, true, false, false,
         json_route("/authdata/PostDataByNames", {{"array", {{{"name", "noteWrite"}, {"params", {"batch"}}}}}})},
        {"GetDataByNameForm", Form::kFormEnvelope, true, false, false,
         [this](const std::string& token) { return Form("/authdata/GetDataByNameForm", "name=noteRead", token); }},
        {"PostDataByNameForm", Form::kFormEnvelope, true, false, false,
         [this](const std::string& token) {
           // The parameter a stands beside name in the form, where the JSON routes put it inside
           // parammaps.
           return Form("/authdata/PostDataByNameForm", "name=noteWrite&a=form", token);
         }},
        {"GetRecuDataByName", Form::kEnvelope, true, false, false,
         json_route("/authdata/GetRecuDataByName", {{"name", "noteTree"}, {"idname", "id"}})},
        // The write of the first step is given, a read of its children not:
        // nothing runs, the first step included.
        {"ExecDataByConfig", Form::kEnvelope, false, false, false,
         json_route("/authdata/ExecDataByConfig",
                    {{"data",
                      {{{"name", "noteWrite"}, {"type", "e"}, {"parammaps", {{"a", "config"}}}},
                       {{"name", "noteRead"},
                        {"type", "sm"},
                        {"children", json::array({child})}}}}})},
        {"ImportExcel", Form::kEnvelope, true, false, false,
         [this](const std::string& token) {
           // A one-row sheet whose single column, a, has the name of noteWrite's one parameter.
           db::ResultSet rs;
           rs.columns.push_back({"a", "VARCHAR"});
           rs.rows.push_back({db::TextValue("imported")});
           return Multipart("/authdata/ImportExcel", {{"token", token}}, {{"name", "noteWrite"}},
                            {{"file", "notes.xlsx", *db::BuildWorkbook(rs)}});
         }},
        {"GetReportform", Form::kEnvelope, true, false, false,
         json_route("/authdata/GetReportform", {{"name", "getAccuracyByPen"}, {"parammaps", json::object()}})},
        {"GETNurJudge", Form::kEnvelope, false, false, false, json_route("/authdata/GETNurJudge", judge)},
        {"GETNurJudgeRport", Form::kEnvelope, false, false, false, json_route("/authdata/GETNurJudgeRport", judge)},
        // The master statement is given, the detail not.
        {"GetArrList", Form::kEnvelope, false, false, false,
         json_route("/authdata/GetArrList",
                    {{"name", "getUpkeepPlans"}, {"name1", "getUpkeepDates"}, {"parammaps", json::object()}})},
        {"PostRJSBData", Form::kEnvelope, true, false, true,
         json_route("/authdata/PostRJSBData", {{"parammaps",
                                                {{"id", "1"}, {"fname", "玉米青贮"}, {"actualweight", "3001"},
                                                 {"barname", "泌乳一圈"}, {"deliveredweight", "2881"}}}})},
        {"Dashboards", Form::kEnvelope, false, false, false,
         json_route("/authdata/Dashboards", {{"name", "getDashboards"}, {"parammaps", json::object()}})},
        {"upload (optname)", Form::kUpload, false, false, false,
         [this, serial](const std::string& token) {
           // The counter gives each upload a different content: "plan 1", then "plan 2" and so on.
           // The statement to check, insertdoc, arrives in a header.
           return Multipart("/authdata/upload/7/contracts", {{"token", token}, {"optname", "insertdoc"}}, {},
                            {{"file", "plan.pdf", "plan " + std::to_string(++*serial)}});
         }},
        {"exesql", Form::kEnvelope, true, true, true,
         json_route("/authdata/exesql", {{"pastureid", "1000"}, {"content", chart}})},
        {"UpdateDataRelation", Form::kEnvelope, false, false, false,
         json_route("/authdata/UpdateDataRelation",
                    {{"name", "note_link"}, {"dataname", "a"}, {"datavalue", "1"}, {"valuename", "b"},
                     {"values", {"2"}}})},
        {"Createchart", Form::kEnvelope, false, false, false,
         json_route("/authdata/Createchart", {{"pastureid", "1000"}, {"chart_name", "c"}, {"content", chart}})},
        {"Updatedashboard", Form::kEnvelope, false, false, false,
         json_route("/authdata/Updatedashboard",
                    {{"dashboard_id", "1"}, {"pastureid", "1000"}, {"content", {{"layout", {{{"i", "1"}}}}}}})},
        {"removefile", Form::kEnvelope, false, false, false, json_route("/authdata/removefile/99", json::object())},
        {"testdata", Form::kEnvelope, false, false, false, json_route("/authdata/testdata", {{"sql", "x"}})},
        {"Testpartitions", Form::kFailedText, false, false, false,
         json_route("/authdata/Testpartitions", {{"databaseName", "not a name"}})},
    };
  }

  // Sends the kind's request for a caller and checks that it ran, or was
  // refused in the route's own form with nothing changed.
  void Expect(const Kind& kind, const std::string& token, bool runs, const char* who) {
    SCOPED_TRACE(std::string(kind.route) + " for " + who);
    // Taken anew for each request, because permitted requests earlier in the table do change rows
    // and files.
    const std::string before = Snapshot();
    const test::HttpResult r = kind.send(token);
    // Looks for the refusal text anywhere in the body, so it works for all the answer forms before
    // any of them is parsed.
    const bool refused = r.body.find("无权执行：") != std::string::npos;
    // A permitted request has to get past the role check and answer 200. It may still fail for a
    // reason of its own, as its result is not examined here.
    if (runs) {
      EXPECT_FALSE(refused) << r.body;
      EXPECT_EQ(r.status, 200) << r.body;
      return;
    }
    // Compared before the form of the answer and without stopping, so a request that both changed
    // something and answered wrongly reports both.
    EXPECT_EQ(Snapshot(), before) << "a refused request changed rows or files";
    EXPECT_TRUE(refused) << r.body;
    // The forms below describe refusals; any other answer has already failed the check above.
    if (!refused) return;
    const json j = json::parse(r.body, nullptr, false);
    switch (kind.form) {
      case Form::kEnvelope:
        // In this form a refusal still has HTTP status 200 and code 200; what tells it from a
        // success is msg, with the reason in data.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(j["code"], 200) << r.body;
        EXPECT_EQ(j["msg"], "fail") << r.body;
        // rfind with position 0 matches at the start alone, so this means "begins with".
        EXPECT_EQ(j["data"].get<std::string>().rfind("无权执行：", 0), 0u) << r.body;
        break;
      case Form::kFormEnvelope:
        EXPECT_EQ(j["errorNo"], 1) << r.body;
        EXPECT_EQ(j["results"].get<std::string>().rfind("无权执行：", 0), 0u) << r.body;
        break;
      case Form::kFailedText:
        EXPECT_EQ(j["code"], 200) << r.body;
        // The full text is compared here: the route names itself, as no statement is involved.
        EXPECT_EQ(j["data"], std::string("失败：无权执行：") + kind.route) << r.body;
        break;
      case Form::kUpload:
        // Of the four forms, this is the one expected to carry the refusal in the HTTP status.
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(j["msg"], "fail") << r.body;
        EXPECT_EQ(j["message"].get<std::string>().rfind("无权执行：", 0), 0u) << r.body;
        break;
    }
  }

  std::map<Who, std::string> tokens_;
  // Kept out of tokens_ because its role changes during a test, so it fits no fixed kind of
  // caller.
  std::string mover_;
  int serial_ = 0;
};

TEST_F(Roles, EveryKindOfRouteForEveryCaller) {
  // Built once and used for both passes, so after the change of role mover sends the same requests
  // as before.
  const std::vector<Kind> kinds = Kinds();
  for (const Kind& kind : kinds) {
    // For ImportExcel, as an example, the flags are true, false, false: the administrator, the
    // feeder and mover get through, while the visitor, the terminal and the disabled user are
    // refused.
    Expect(kind, tokens_[Who::kAdmin], true, "an administrator");
    Expect(kind, tokens_[Who::kFeeder], kind.feeder, "a role given the statements");
    Expect(kind, tokens_[Who::kOtherRole], kind.other, "a role not given them");
    Expect(kind, tokens_[Who::kTerminal], kind.terminal, "the terminal");
    Expect(kind, tokens_[Who::kDisabled], false, "a disabled user");
    // Besides checking role 2, these requests make the server look up mover's role, so the second
    // pass starts from a role that may still be kept.
    Expect(kind, mover_, kind.feeder, "a user of role 2");
  }
  // The mover's role changes to one given nothing; once the kept role has
  // expired, the new one holds.
  db_->Exec("UPDATE user SET roleid = 4 WHERE username = 'mover'");
  // 1200 ms is just over the one second for which a role is kept; a shorter wait could still meet
  // the old role.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // The expectation moves from kind.feeder to kind.other although the token is unchanged, so the
  // role has to come from the user's current row. exesql is the one kind still allowed.
  for (const Kind& kind : kinds) Expect(kind, mover_, kind.other, "a user whose role changed to 4");
}

TEST_F(Roles, RefusalsNameTheStatementAndAreLogged) {
  // Logs go into the test's own directory, and the same options are used again below to work out
  // the name of the file to read.
  log::Options options;
  options.base_dir = dir_.path();
  options.save_path = "logs/";
  options.save_name = "app";
  options.file_ext = "log";
  options.time_format = "20060102";
  ASSERT_TRUE(log::Open(options).ok());
  // Holds all users and their roles, so the comparison further down would show an added user as
  // well as a changed role.
  const std::string users = Rows("SELECT username, roleid FROM user ORDER BY id").dump();
  // Would add a user with role 1. It is sent with the terminal's token, which was obtained under
  // the administrator's name, so it also checks that the name lends the terminal no rights.
  const json promote = {{"name", "insertUser"},
                        {"parammaps",
                         {{"username", "boss"}, {"password", "pw"}, {"roleid", "1"}, {"empname", ""}, {"phone", ""}}}};
  // The raw body is compared, so the order of the members counts here, unlike in checks on parsed
  // answers.
  EXPECT_EQ(Json("/authdata/PostDataByName", promote, tokens_[Who::kTerminal]).body,
            R"({"code":200,"data":"无权执行：insertUser","msg":"fail"})");
  EXPECT_EQ(Json("/authdata/GetDataByName", {{"name", "getUserList"}}, tokens_[Who::kFeeder]).body,
            R"({"code":200,"data":"无权执行：getUserList","msg":"fail"})");
  // The routes without a token keep their own list and no role is asked for.
  const json open = json::parse(ApiFixture::Post("/thi/GetDataByName", R"({"name":"noteRead"})").body);
  EXPECT_EQ(open["msg"], "ok") << open;
  // Closed before the file is read back, so that the lines written above are in it.
  log::Close();
  EXPECT_EQ(Rows("SELECT username, roleid FROM user ORDER BY id").dump(), users);
  const std::string logged = test::ReadFile(log::LogDir(options) + log::LogFileName(options, options.now()));
  // The entry names the login, the kind of caller and the role applied: admin appears with role 3,
  // not with that user's own role.
  EXPECT_NE(logged.find("PostDataByName refused 无权执行：insertUser caller: admin (terminal) role: 3"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("GetDataByName refused 无权执行：getUserList caller: feeder (user) role: 2"), std::string::npos)
      << logged;
}

// A caller who is no administrator reads charts and dashboards of their own
// farm only, whatever farm the request names; the client's list of
// statements is what the caller may run.
TEST_F(Roles, OwnFarmAndOwnStatements) {
  // One feeding row and one dashboard of farm 2000, a farm the feeder does not belong to; both are
  // what the feeder must not see.
  db_->Exec("INSERT INTO demo_feeding (id, pastureid, penname, feedname, weight, feeddate) VALUES"
            " (90, '2000', 'other farm', 'x', 1, '2026-12-01')");
  db_->Exec("INSERT INTO dashboard (id, pastureid, dname) VALUES (90, '2000', 'other farm')");
  AddSql("dashboardsOfFarm", "SELECT id AS dashboard_id, dname FROM dashboard WHERE pastureid = ? ORDER BY id",
         "pastureid");
  // Given to role 2 so that the feeder passes the statement check and the farm rule alone decides
  // what comes back.
  db_->Exec("INSERT INTO apisql_role (sqlname, roleid) VALUES ('dashboardsOfFarm', 2)");
  const json chart = {{"dataSrc", "demo_feeding"}, {"selectedDimension", {{{"Column", "penname"}}}},
                      {"selectedCalcul", json::array()}, {"filters", json::array()},
                      {"orderByStrs", json::array()}, {"limit", 100}};
  // Every caller sends the same body naming farm 2000, so a difference between the answers comes
  // from the caller.
  auto pens = [&](Who who) {
    const auto r = Json("/authdata/exesql", {{"pastureid", "2000"}, {"content", chart}}, tokens_[who]);
    return json::parse(r.body)["data"];
  };
  EXPECT_EQ(pens(Who::kAdmin), json::parse(R"([{"penname":"other farm"}])"));
  const json own = pens(Who::kFeeder);
  // Without this, an empty or failed answer would also satisfy the next check, which merely looks
  // for the absence of the other farm.
  EXPECT_FALSE(own.empty()) << own;
  EXPECT_EQ(own.dump().find("other farm"), std::string::npos) << own;
  auto dashboards = [&](Who who) {
    const json body = {{"name", "dashboardsOfFarm"}, {"parammaps", {{"pastureid", "2000"}}}};
    return json::parse(Json("/authdata/Dashboards", body, tokens_[who]).body)["data"]["dashboards"];
  };
  EXPECT_EQ(dashboards(Who::kAdmin), json::parse(R"([{"dashboard_id":90,"dname":"other farm"}])"));
  // The request named farm 2000 but returns dashboard 1, not 90: the value bound for pastureid is
  // the caller's farm, not the one sent.
  EXPECT_EQ(dashboards(Who::kFeeder), json::parse(R"([{"dashboard_id":1,"dname":"投料概览"}])"));

  auto statements = [&](Who who) {
    json names = json::array();
    const json body = {{"name", "getMyStatements"}, {"parammaps", json::object()}};
    const json page = json::parse(Json("/authdata/GetDataByName", body, tokens_[who]).body);
    EXPECT_TRUE(page["data"].is_object()) << page;
    // The fatal ASSERT macros cannot be used in a function that returns a value, so the lambda
    // records the failure and returns an empty list itself.
    if (!page["data"].is_object()) return names;
    for (const json& row : page["data"]["list"]) names.push_back(row["sqlname"]);
    return names;
  };
  json given = json::array();
  // Read from the table instead of written out, so new grants in the demo need no change here. The
  // order matters, since the two arrays are compared element by element.
  for (const json& row : Rows("SELECT sqlname FROM apisql_role WHERE roleid = 2 ORDER BY sqlname")) {
    given.push_back(row["sqlname"]);
  }
  EXPECT_EQ(statements(Who::kFeeder), given);
  // For the administrator the number of names is compared: one for each enabled statement, whether
  // given to a role or not.
  EXPECT_EQ(statements(Who::kAdmin).size(), Rows("SELECT sqlname FROM apisql WHERE enable > 0").size());
}

}  // namespace
}  // namespace rd::api
