// What a caller may reach: statements on the routes without a token, the
// caller's own name whatever the request says, tables closed to link
// updates, secrets kept out of the log, failed logins throttled per
// address, and page arguments that cannot go negative.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/access.h"
#include "api/fixture.h"
#include "api/request.h"
#include "auth/throttle.h"
#include "json/parse.h"
#include "log/logging.h"

namespace rd::api {
namespace {

using nlohmann::json;

// The tests compare the whole body with this text byte for byte, so member order and spacing count
// as well as the values.
const char* const kNoToken = R"({"code":400,"data":null,"msg":"登录超时"})";

// One HTTP/1.1 exchange from the source address `from` (any 127.x.y.z):
// the answer's body, "" when none came.
std::string PostFrom(const std::string& from, int port, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  // Only the address is set. The port stays 0 from the zero-initialised struct, so the system
  // picks a free one and calls in a row from the same address do not clash.
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  // A receive that waits ten seconds fails instead of hanging the test; the loop below then ends
  // and keeps whatever has arrived so far.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  // Binding before connecting is what fixes the source address the server sees for this
  // connection. A failed bind or connect leaves `out` empty, so the function returns "".
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
    // "Connection: close" is what ends the read loop below: it reads until the server closes and
    // never looks at the answer's Content-Length. The request's own length is counted in bytes, so
    // non-ASCII text in a body is measured correctly.
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
    // SIGPIPE could end the whole test process. A partial send is treated as a failure and not
    // continued.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[8192];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The first blank line ends the headers, and the 4 skips its "\r\n\r\n". An answer cut off
  // inside the headers has no such line and counts as none.
  const size_t end = out.find("\r\n\r\n");
  return end == std::string::npos ? "" : out.substr(end + 4);
}

// Adds a scratch table and three statements to the API fixture. open_note and closed_note share
// the same SQL and parameter, so when a route treats them differently, only the name's place in
// OpenSqlNames can be the reason.
class Access : public test::ApiFixture {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that the names are in place for everything it does with the
    // settings.
    settings_.app.OpenSqlNames = {"open_count", "open_note"};
    ApiFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the lines below would go on to use a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec("CREATE TABLE note (id INT AUTO_INCREMENT PRIMARY KEY, a VARCHAR(40), who VARCHAR(40))");
    // The last argument names the statement's placeholders in order, separated by commas; it is
    // empty when there are none.
    AddSql("open_count", "SELECT COUNT(*) AS n FROM `user`", "");
    AddSql("open_note", "INSERT INTO note (a) VALUES (?)", "a");
    AddSql("closed_note", "INSERT INTO note (a) VALUES (?)", "a");
  }
  // Sends no token unless the caller passes one in `headers`. Parsing runs without exceptions, so
  // a body that is not JSON gives a discarded value and fails the comparison instead of throwing.
  // This overload hides the base one, which is why tests that need the raw answer write
  // ApiFixture::Post.
  json Post(const std::string& path, const json& body, Headers headers = {}) {
    return json::parse(ApiFixture::Post(path, body.dump(), std::move(headers)).body, nullptr, false);
  }
  // A snapshot for before-and-after comparison: it shows added, removed or renamed users, but not
  // a changed password.
  std::string Users() { return Rows("SELECT COUNT(*) AS n, GROUP_CONCAT(username) AS u FROM `user`").dump(); }
};

TEST_F(Access, RoutesWithoutATokenRunOnlyTheirOpenStatements) {
  const std::string users = Users();
  // What the probe sent: a new administrator, and the list of users.
  const json insert_user = {{"name", "insertUser"},
                            {"params", {"7", "intruder", "pw", "", "", "1", "admin", "pw"}}};
  const json refused[] = {
      insert_user,
      {{"name", "getUserList"}, {"parammaps", json::object()}},
      {{"name", "closed_note"}, {"parammaps", {{"a", "x"}}}},
      {{"name", "OPEN_COUNT"}},   // names compare byte for byte,
      {{"name", "open_count "}},  // though the database would match these
      {{"name", ""}},
      {{"name", json::array({"open_count"})}},
  };
  // Three routes with seven bodies each, and each body is sent twice: without a token, then with
  // the administrator's.
  for (const char* route : {"/thi/GetDataByName", "/thi/PostDataByName", "/customreport/PostDataByName"}) {
    for (const json& body : refused) {
      const auto r = ApiFixture::Post(route, body.dump());
      EXPECT_EQ(r.status, 200) << route << " " << body;
      EXPECT_EQ(r.body, kNoToken) << route << " " << body;
      // A valid token does not open these routes to other statements.
      EXPECT_EQ(ApiFixture::Post(route, body.dump(), {{"token", AdminToken()}}).body, kNoToken) << route;
    }
  }
  // The refusal text alone would not prove that nothing ran. An executed insertUser would change
  // this snapshot, and closed_note would leave a row in `note`.
  EXPECT_EQ(Users(), users);
  EXPECT_TRUE(Rows("SELECT a FROM note").empty());

  // The open statements behave as the routes always did.
  EXPECT_EQ(Post("/thi/GetDataByName", {{"name", "open_count"}})["data"]["list"][0]["n"], "1");
  // The value is passed by name here and by position in the next call; both must end up in column
  // a.
  EXPECT_EQ(Post("/thi/PostDataByName", {{"name", "open_note"}, {"parammaps", {{"a", "thi"}}}})["code"], 200);
  EXPECT_EQ(Post("/customreport/PostDataByName", {{"name", "open_note"}, {"params", {"custom"}}})["code"], 200);
  EXPECT_EQ(Rows("SELECT a FROM note ORDER BY id"), json::parse(R"([{"a":"thi"},{"a":"custom"}])"));
  // The guarded routes still run every statement for a token.
  EXPECT_EQ(Call("/authdata/PostDataByName", {{"name", "closed_note"}, {"params", {"guarded"}}})["code"], 200);
}

TEST_F(Access, TheCallersNameComesFromTheToken) {
  // The parameter names differ in case, underscores and surrounding blanks from one statement to
  // the next, so the calls below also check that every spelling is recognised as the caller's
  // name.
  AddSql("who", "SELECT ? AS a, ? AS who", "a, JWT_USERNAME ");
  AddSql("who_note", "INSERT INTO note (a, who) VALUES (?, ?)", "a,jwt_username");
  AddSql("who_form", "SELECT ? AS who, ? AS also", "jwt_username,JwtUserName");
  AddSql("who_form_note", "INSERT INTO note (a, who) VALUES (?, ?)", "JwtUserName,jwt_username");
  AddSql("who_tree", "SELECT ? AS who, ? AS pid, 1 AS id", "jwt_username, pid");
  // "evil" stands in the position of the caller's name and has to be replaced, while "x" belongs
  // to an ordinary parameter.
  const json evil_params = json::array({"x", "evil"});

  EXPECT_EQ(Call("/authdata/GetDataByName", {{"name", "who"}, {"params", evil_params}})["data"]["list"][0]["who"],
            "admin");
  EXPECT_EQ(Call("/authdata/GetDataByNames", json::array({{{"name", "who"}, {"params", evil_params}}}))["data"]["who"]
                ["list"][0]["who"],
            "admin");
  // The caller's name is the first parameter in this statement, so "evil" moves to the front and
  // "0" is the pid.
  EXPECT_EQ(Call("/authdata/GetRecuDataByName", {{"name", "who_tree"}, {"params", {"evil", "0"}}, {"idname", "none"}})
                ["data"][0]["who"],
            "admin");
  // Too few positional values: nothing to replace, and nothing bound in the caller's place.
  EXPECT_EQ(Call("/authdata/GetDataByName", {{"name", "who"}, {"params", {"x"}}})["msg"], "fail");

  EXPECT_EQ(Call("/authdata/PostDataByName", {{"name", "who_note"}, {"params", {"post", "evil"}}})["code"], 200);
  EXPECT_EQ(Call("/authdata/PostDataByNames", {{"array", {{{"name", "who_note"}, {"params", {"posts", "evil"}}}}}})
                ["data"]["who_note"]["code"],
            200);
  // This route takes values by name, so the forged one arrives under the parameter's own name
  // instead of in its position.
  EXPECT_EQ(Call("/authdata/ExecDataByConfig",
                 {{"data", {{{"name", "who_note"}, {"type", "e"}, {"parammaps", {{"a", "exec"}, {"jwt_username", "evil"}}}}}}})
                ["code"],
            200);

  // Sends the forged name in the query string, and the calls below repeat it in the form body, so
  // neither source may win over the token.
  auto form = [&](const std::string& path, const std::string& body) {
    auto r = test::Http(port(), "POST", path + "?jwt_username=evil&JwtUserName=evil",
                        {{"token", AdminToken()}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
    return json::parse(r.body, nullptr, false);
  };
  EXPECT_EQ(form("/authdata/GetDataByNameForm", "name=who_form&jwt_username=evil&JwtUserName=evil")["results"]["list"][0],
            json({{"also", "admin"}, {"who", "admin"}}));
  EXPECT_EQ(form("/authdata/PostDataByNameForm", "name=who_form_note&jwt_username=evil&JwtUserName=evil")["errorNo"], 0);

  // Column a tells which route wrote each row. In the last one it is "admin" too, because both
  // parameters of who_form_note stand for the caller's name.
  EXPECT_EQ(Rows("SELECT a, who FROM note ORDER BY id"),
            json::parse(R"([{"a":"post","who":"admin"},{"a":"posts","who":"admin"},{"a":"exec","who":"admin"},
                            {"a":"admin","who":"admin"}])"));
}

TEST_F(Access, LinkUpdatesStayOutOfTheCatalogueAndTheUsers) {
  // A checksum covers the contents of the rows, so unlike Users() it also reveals a changed
  // password.
  const std::string catalogue = Rows("CHECKSUM TABLE apisql").dump();
  const std::string users = Rows("CHECKSUM TABLE `user`").dump();
  // What the probe sent: a new enabled statement that dumps the users' digests.
  json update = {{"name", "apisql"},
                 {"dataname", "sqlname"},
                 {"datavalue", "x"},
                 {"valuename", "sqlstr"},
                 {"values", {"SELECT id, username, password FROM `user`"}}};
  for (const char* table : {"apisql", "APISQL", "ApiSql", "sql_new", "err_msg", "user", "USER", "role", "emprecord",
                            "tmr", "driver", "rationd.apisql", "`apisql`"}) {
    update["name"] = table;
    const json r = Call("/authdata/UpdateDataRelation", update);
    // A refusal still answers with code 200; only the message tells it from a success.
    EXPECT_EQ(r["code"], 200) << table;
    EXPECT_EQ(r["msg"], "fail") << table << ": " << r;
  }
  // The loop sent column names that belong to the catalogue, so for `user` the update could have
  // failed on those alone. These columns exist in `user`, which leaves the table's name as the
  // reason for refusing.
  update["name"] = "user";
  update["dataname"] = "username";
  update["datavalue"] = "admin";
  update["valuename"] = "password";
  update["values"] = {"known"};
  EXPECT_EQ(Call("/authdata/UpdateDataRelation", update)["msg"], "fail");
  EXPECT_EQ(Rows("CHECKSUM TABLE apisql").dump(), catalogue);
  EXPECT_EQ(Rows("CHECKSUM TABLE `user`").dump(), users);

  // Other link tables, such as the console's role menus, are updated as before.
  const json link = {{"name", "role_menu"}, {"dataname", "roleid"}, {"datavalue", "1"}, {"valuename", "menuid"}, {"values", {"4", "5"}}};
  // role_menu passes although role is refused above: whole names are compared, not beginnings.
  EXPECT_EQ(Call("/authdata/UpdateDataRelation", link)["msg"], "ok");
  EXPECT_EQ(Rows("SELECT menuid FROM role_menu WHERE roleid = 1 ORDER BY menuid"),
            json::parse(R"([{"menuid":"4"},{"menuid":"5"}])"));
}

TEST(NameDenyList, ComparesBareLowerCaseNames) {
  // Entries are normalised like the names they are compared with: " User " acts as user and
  // "db.sql_new" as sql_new. The empty entry denies nothing, not even an empty name.
  const NameDenyList deny({"apisql", " User ", "", "db.sql_new"});
  for (const char* name : {"apisql", "APISQL", "`apisql`", "farm.apisql", "`farm`.`ApiSql`", " apisql ", "user", "USER",
                           "x.y.user", "sql_new", "`Sql_New`"}) {
    EXPECT_TRUE(deny.Denies(name)) << name;
  }
  // Only the part after the last dot counts, so "apisql.x" is a table x and passes, while
  // "farm.apisql" above is denied.
  for (const char* name : {"apisql2", "users", "", "apisql.x", "role", "sql new"}) {
    EXPECT_FALSE(deny.Denies(name)) << name;
  }
  EXPECT_FALSE(NameDenyList({}).Denies("apisql"));
}

TEST_F(Access, PositionalSecretsStayOutOfTheLog) {
  log::Options options;
  options.base_dir = dir_.path();
  options.save_path = "logs/";
  options.save_name = "app";
  options.file_ext = "log";
  options.time_format = "20060102";
  ASSERT_TRUE(log::Open(options).ok());
  // The first name merely contains "password", so masking has to work on part of a name. The
  // second value must not be empty, or the WHERE clause would drop the row.
  AddSql("secret_tree", "SELECT ? AS a, 1 AS id WHERE ? <> ''", "userPassword, pid");
  const std::string secret = "Plain-Secret-4711";
  // The secret is the third and the last of the eight values, so masking only its first occurrence
  // would not be enough.
  const json insert_user = {{"name", "insertUser"},
                            {"params", {"8", "newcomer", secret, "", "", "1", "admin", secret}}};
  EXPECT_EQ(Call("/authdata/PostDataByName", insert_user)["code"], 200);
  // The answers of this and the next two calls are not checked; they are made for what they write
  // to the log.
  Call("/authdata/GetDataByName", insert_user);
  Call("/authdata/PostDataByNames", {{"array", {insert_user}}});
  Call("/authdata/GetRecuDataByName", {{"name", "secret_tree"}, {"params", {secret, "1"}}, {"idname", "none"}});
  Call("/authdata/PostDataByName", {{"name", "insertUser"}, {"parammaps", {{"password", secret}, {"username", "u2"}}}});
  // Closed before the file is read, so that no log output is still pending.
  log::Close();
  const std::string logged = test::ReadFile(log::LogDir(options) + log::LogFileName(options, options.now()));
  // Guards the secret check below, which an empty log would pass as well.
  EXPECT_NE(logged.find("insertUser"), std::string::npos) << logged;
  EXPECT_NE(logged.find("newcomer"), std::string::npos) << "other values are still logged: " << logged;
  EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  // Only the masking changed: the statements ran with the real values.
  EXPECT_EQ(Rows("SELECT username FROM `user` WHERE password = MD5('" + secret + "') ORDER BY username"),
            json::parse(R"([{"username":"newcomer"},{"username":"u2"}])"));
}

TEST(RequestConventions, PositionalValuesAreMaskedByTheirParameterNames) {
  // The third value becomes a JSON object, because every element of its braces is a pair that
  // starts with a string.
  const json params = {"u", "p", {{"token", "t"}, {"k", "v"}}, "extra"};
  // "u" belongs to username and stays, "p" belongs to passWord and is masked whatever the case.
  // The object is masked by its own member names, and "extra", which has no parameter name, is
  // left as it is.
  EXPECT_EQ(MaskedParams(params, "username, passWord,payload"), R"(["u","******",{"k":"v","token":"******"},"extra"])");
  // Without parameter names nothing marks "p" as a secret, but the token inside the object is
  // still masked.
  EXPECT_EQ(MaskedParams(params, ""), R"(["u","p",{"k":"v","token":"******"},"extra"])");
  EXPECT_EQ(MaskedParams({{"pwd", "x"}}, "a"), R"({"pwd":"******"})") << "not a list: masked by member names";
}

TEST_F(Access, NegativePagesCountAsZero) {
  // seq_1_to_25 is a virtual table of MariaDB's sequence engine with the numbers 1 to 25, so the
  // rows are n1 to n25.
  db_->Exec("INSERT INTO note (a) SELECT CONCAT('n', seq) FROM seq_1_to_25");
  AddSql("notes", "SELECT a FROM note ORDER BY id", "");
  // The answer without any page arguments is the reference for the requests below.
  const json all = Call("/authdata/GetDataByName", {{"name", "notes"}});
  ASSERT_EQ(all["data"]["list"].size(), 25u);
  // Covers numbers, numbers sent as strings, and the smallest 64-bit value, which has no positive
  // counterpart and would overflow if its sign were flipped.
  for (const json& page : {json{{"offset", -1}, {"pagecount", -1}}, json{{"offset", "-3"}, {"pagecount", "-20"}},
                           json{{"offset", 0}, {"pagecount", INT64_MIN}}}) {
    json body = page;
    body["name"] = "notes";
    EXPECT_EQ(Call("/authdata/GetDataByName", body), all) << page;
    EXPECT_EQ(Call("/authdata/GetDataByNames", json::array({body}))["data"]["notes"], all["data"]) << page;
  }
  // The page size is valid here, so only the offset is corrected: the page starts at the first
  // row.
  EXPECT_EQ(Call("/authdata/GetDataByName", {{"name", "notes"}, {"offset", -2}, {"pagecount", 10}})["data"]["list"][0]["a"],
            "n1");
  auto r = test::Http(port(), "POST", "/authdata/GetDataByNameForm?name=notes&page=1&pageNum=-1&pageSize=-5",
                      {{"token", AdminToken()}});
  const json form = json::parse(r.body, nullptr, false);
  EXPECT_EQ(form["errorNo"], 0) << r.body;
  EXPECT_EQ(form["results"]["list"].size(), 25u) << r.body;
}

TEST(RequestConventions, BodiesOfTooManyValuesAreNotJson) {
  // Opening brackets plus commas plus one: exactly rd::json::kMaxValues values.
  std::string at_limit = "[";
  // The loop adds two elements fewer than the limit and the closing "1]" adds one more; the array
  // itself is the last value counted. With a limit of 5 the text would be "[1,1,1,1]": one
  // bracket, three commas, plus one.
  for (std::size_t i = 0; i + 2 < rd::json::kMaxValues; ++i) at_limit += "1,";
  at_limit += "1]";
  EXPECT_TRUE(ParseBody(at_limit).is_array());
  EXPECT_EQ(ParseBody(at_limit).size(), rd::json::kMaxValues - 1);
  // One more element puts the body one value over the limit, and the result is null instead of a
  // shortened array.
  EXPECT_TRUE(ParseBody("[1," + at_limit.substr(1)).is_null());
  // Commas and brackets inside strings are text, not values.
  EXPECT_TRUE(ParseBody("{\"a\":\"" + std::string(rd::json::kMaxValues * 2, ',') + "\"}").is_object());
}

// Logs in through PostFrom because failures are counted per source address, which the client has
// to choose itself.
class Throttle : public Access {
 protected:
  void SetUp() override {
    // Set before Access::SetUp for the same reason as the open names there.
    settings_.app.LoginFailLimit = 3;
    Access::SetUp();
  }
  std::string Login(const std::string& from, const std::string& password) {
    return PostFrom(from, port(), "/auth", json{{"username", "admin"}, {"password", password}}.dump());
  }
};

TEST_F(Throttle, FailedLoginsAreThrottledPerAddress) {
  // A wrong password and a blocked address get this same answer, so only a login with the right
  // password can show the block.
  const std::string wrong = R"({"code":200,"data":"用户名或密码错误","msg":"Token错误"})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("127.0.0.1", "guess" + std::to_string(i)), wrong);
  // The limit is reached: even the right password is not checked.
  EXPECT_EQ(Login("127.0.0.1", "admin123"), wrong);
  const std::string terminal =
      PostFrom("127.0.0.1", port(), "/authlogin", R"({"username":"admin","imei":"860000000000001"})");
  // The user admin exists, and from an address that is not blocked this login fails with a
  // different message, as the loop further down shows. This answer therefore means the three
  // failures on /auth also block /authlogin.
  EXPECT_EQ(terminal, R"({"code":500,"data":"用户不存在","msg":"Token鉴权失败"})");
  // Another address is not held up.
  EXPECT_NE(Login("127.0.0.2", "admin123").find("\"token\""), std::string::npos);
  // Terminal logins count too.
  for (const char* imei : {"1", "2", "3"}) {
    EXPECT_NE(PostFrom("127.0.0.3", port(), "/authlogin", json{{"username", "admin"}, {"imei", imei}}.dump())
                  .find("TMR设备不存在"),
              std::string::npos);
  }
  // The reverse direction: three failed terminal logins block a password login that would
  // otherwise succeed. Each part of the test uses its own address, so the counts do not mix.
  EXPECT_EQ(Login("127.0.0.3", "admin123"), wrong);
}

TEST(LoginThrottle, CountsFailuresPerAddressInOneMinuteWindows) {
  // The test moves this time by hand. The throttle's clock reads it by reference, so each step
  // takes effect at once without sleeping.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auth::LoginThrottle throttle(2, [&] { return now; });
  throttle.Failed("a");
  EXPECT_FALSE(throttle.Blocked("a"));
  now += std::chrono::seconds(30);
  throttle.Failed("a");
  EXPECT_TRUE(throttle.Blocked("a"));
  EXPECT_FALSE(throttle.Blocked("b"));
  // The window opened with the first failure: over 60 s after it.
  now += std::chrono::seconds(29);
  // 59 seconds after the first failure but only 29 after the second, so the later failure has not
  // extended the window.
  EXPECT_TRUE(throttle.Blocked("a"));
  now += std::chrono::seconds(1);
  // Exactly 60 seconds after the first failure the window is already over.
  EXPECT_FALSE(throttle.Blocked("a"));
  throttle.Failed("a");
  EXPECT_FALSE(throttle.Blocked("a")) << "a new window counts from one";

  // Addresses whose window is over do not pile up.
  for (int i = 0; i < 20000; ++i) {
    // 20000 different addresses at 10 ms each take 200 seconds, so at most about 6000 of them have
    // a window still open at the end. The bound of 15000 leaves room for entries that are removed
    // late, but not for keeping them all.
    now += std::chrono::milliseconds(10);
    throttle.Failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  EXPECT_LT(throttle.tracked(), 15000u);

  // A limit of 0 switches the throttle off instead of blocking from the start.
  auth::LoginThrottle off(0);
  for (int i = 0; i < 100; ++i) off.Failed("a");
  EXPECT_FALSE(off.Blocked("a"));
}

}  // namespace
}  // namespace rd::api
