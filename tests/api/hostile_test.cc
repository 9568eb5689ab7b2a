// Hostile requests against every route of the table: malformed, absurd and
// oversized bodies, oversized header blocks, slow clients, injection strings,
// path traversal and forged tokens. Each gets a clear answer (past the
// transport limits: a closed connection), the database and the files stay
// as they were, nothing outside the served folders is read, and the service
// keeps answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/fixture.h"
#include "api/request.h"
#include "app/routes.h"
#include "auth/token.h"
#include "db/workbook.h"

namespace rd::api {
namespace {

using nlohmann::json;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// How a route reads its request.
enum class Kind {
  kJson,     // a JSON body; one that is not JSON reads as {}
  kJsonOwn,  // a JSON body; answers one that is not JSON itself (logins, ExecDataByConfig)
  kForm,     // URL query and URL-encoded form
  kUpload,   // multipart workbook import, with a body limit of its own
  kStore,    // multipart uploads that store files, with body limits of their own; answer JSON objects
  kNoBody,   // reads no body
  kStatic,   // files
  kFile,     // stored files sent back, behind the guard
};

// The strings are plain pointers. Tests that need another path copy a RouteCase and point target
// at a local string, which then has to live and stay unchanged until the request is sent.
struct RouteCase {
  const char* route;   // "METHOD pattern" as the router describes it
  Kind kind;
  const char* target;  // a concrete path of the pattern
};

// Every route of InitRouter; EveryRouteIsCovered fails when one is missing.
// Everything below /authdata/ is behind the token guard.
const RouteCase kRoutes[] = {
    {"GET /static/*filepath", Kind::kStatic, "/static/app.js"},
    {"HEAD /static/*filepath", Kind::kStatic, "/static/app.js"},
    {"GET /", Kind::kStatic, "/"},
    {"HEAD /", Kind::kStatic, "/"},
    {"GET /console.json", Kind::kStatic, "/console.json"},
    {"HEAD /console.json", Kind::kStatic, "/console.json"},
    {"GET /swagger/*any", Kind::kStatic, "/swagger/index.html"},
    {"GET /healthz", Kind::kStatic, "/healthz"},
    {"GET /metrics", Kind::kStatic, "/metrics"},
    {"GET /favicon.ico", Kind::kStatic, "/favicon.ico"},
    {"HEAD /favicon.ico", Kind::kStatic, "/favicon.ico"},
    {"GET /file/*filepath", Kind::kStatic, "/file/doc.txt"},
    {"HEAD /file/*filepath", Kind::kStatic, "/file/doc.txt"},
    {"GET /uploads/*filepath", Kind::kStatic, "/uploads/file/doc.txt"},
    {"HEAD /uploads/*filepath", Kind::kStatic, "/uploads/file/doc.txt"},
    {"POST /auth", Kind::kJsonOwn, "/auth"},
    {"POST /authlogin", Kind::kJsonOwn, "/authlogin"},
    {"POST /manage/api/login", Kind::kJsonOwn, "/manage/api/login"},
    {"POST /authdata/GetDataByName", Kind::kJson, "/authdata/GetDataByName"},
    {"POST /authdata/GetDataBySqlIN", Kind::kJson, "/authdata/GetDataBySqlIN"},
    {"POST /authdata/GetDataByNames", Kind::kJson, "/authdata/GetDataByNames"},
    {"POST /authdata/GetDataByNameForm", Kind::kForm, "/authdata/GetDataByNameForm"},
    {"POST /thi/GetDataByName", Kind::kJson, "/thi/GetDataByName"},
    {"POST /authdata/PostDataByName", Kind::kJson, "/authdata/PostDataByName"},
    {"POST /authdata/PostDataByNames", Kind::kJson, "/authdata/PostDataByNames"},
    {"POST /authdata/PostDataByNameForm", Kind::kForm, "/authdata/PostDataByNameForm"},
    {"POST /thi/PostDataByName", Kind::kJson, "/thi/PostDataByName"},
    {"POST /customreport/PostDataByName", Kind::kJson, "/customreport/PostDataByName"},
    {"POST /authdata/GetRecuDataByName", Kind::kJson, "/authdata/GetRecuDataByName"},
    {"POST /authdata/rolemenus", Kind::kJson, "/authdata/rolemenus"},
    {"POST /authdata/ImportExcel", Kind::kUpload, "/authdata/ImportExcel"},
    {"POST /authdata/ExecDataByConfig", Kind::kJsonOwn, "/authdata/ExecDataByConfig"},
    {"POST /authdata/UpdateDataRelation", Kind::kJson, "/authdata/UpdateDataRelation"},
    {"POST /authdata/removeimage", Kind::kJson, "/authdata/removeimage"},
    {"POST /authdata/removefile/:id", Kind::kNoBody, "/authdata/removefile/901"},
    {"POST /authdata/testdata", Kind::kJson, "/authdata/testdata"},
    {"POST /authdata/Testpartitions", Kind::kJson, "/authdata/Testpartitions"},
    {"POST /authdata/upload/:id/:name", Kind::kStore, "/authdata/upload/1/docs"},
    {"POST /authdata/uploaderimage", Kind::kStore, "/authdata/uploaderimage"},
    {"POST /authdata/uploaderTmrImage", Kind::kStore, "/authdata/uploaderTmrImage"},
    {"POST /authdata/uploads", Kind::kStore, "/authdata/uploads"},
    {"GET /authdata/getfileraw/:filename", Kind::kFile, "/authdata/getfileraw/doc.txt"},
    {"HEAD /authdata/getfileraw/:filename", Kind::kFile, "/authdata/getfileraw/doc.txt"},
    {"GET /authdata/downloadfile/:filename", Kind::kFile, "/authdata/downloadfile/907"},
    {"HEAD /authdata/downloadfile/:filename", Kind::kFile, "/authdata/downloadfile/907"},
    {"POST /authdata/getoriginimage/:filename", Kind::kFile, "/authdata/getoriginimage/951"},
    {"GET /authdata/getthumbnailimage/:filename", Kind::kFile, "/authdata/getthumbnailimage/951"},
    {"HEAD /authdata/getthumbnailimage/:filename", Kind::kFile, "/authdata/getthumbnailimage/951"},
    {"POST /authdata/GetReportform", Kind::kJson, "/authdata/GetReportform"},
    {"POST /authdata/GETNurJudge", Kind::kJson, "/authdata/GETNurJudge"},
    {"POST /authdata/GETNurJudgeRport", Kind::kJson, "/authdata/GETNurJudgeRport"},
    {"POST /authdata/getDorm", Kind::kJson, "/authdata/getDorm"},
    {"POST /getopenid/:code", Kind::kNoBody, "/getopenid/code1"},
    {"POST /authdata/GetUpkeepPlan", Kind::kJson, "/authdata/GetUpkeepPlan"},
    {"POST /authdata/GetArrList", Kind::kJson, "/authdata/GetArrList"},
    {"POST /authdata/GetRJSBData", Kind::kJson, "/authdata/GetRJSBData"},
    {"POST /authdata/PostRJSBData", Kind::kJson, "/authdata/PostRJSBData"},
    {"POST /authdata/PostRJSBDatas", Kind::kJson, "/authdata/PostRJSBDatas"},
    {"POST /authdata/exesql", Kind::kJson, "/authdata/exesql"},
    {"POST /authdata/Createchart", Kind::kJson, "/authdata/Createchart"},
    {"POST /authdata/Updatechart", Kind::kJson, "/authdata/Updatechart"},
    {"POST /customreport/createchart", Kind::kJson, "/customreport/createchart"},
    {"POST /authdata/Createdashboard", Kind::kJson, "/authdata/Createdashboard"},
    {"POST /authdata/Updatedashboard", Kind::kJson, "/authdata/Updatedashboard"},
    {"POST /authdata/Dashboards", Kind::kJson, "/authdata/Dashboards"},
    {"GET /authdata/userinfo", Kind::kNoBody, "/authdata/userinfo"},
    {"POST /authdata/logout", Kind::kNoBody, "/authdata/logout"},
};

// The text up to the first space: "GET /healthz" gives "GET".
std::string MethodOf(const RouteCase& r) {
  const std::string route = r.route;
  return route.substr(0, route.find(' '));
}

// rfind with position 0 can only match at the start, so this is a prefix test. Routes such as
// /auth, /thi/GetDataByName and /customreport/createchart are therefore not counted as guarded.
bool Guarded(const RouteCase& r) { return std::string(r.target).rfind("/authdata/", 0) == 0; }

// The admin's stored password digest: no answer may ever show it.
const char* const kAdminDigest = "0192023a7bbd73250516f069df18b500";

// Each test compares a state before with a state after. SetUp lays out served files, secrets
// beside them, links that lead out and catalogue statements, then records all tables and files.
// The tests send their requests and finish with ExpectUnharmed, which takes both records again and
// compares. ExpectEnvelope and ExpectNoLeak judge the single answers.
class Hostile : public test::ApiFixture {
 protected:
  void SetUp() override {
    settings_.app.FileSavePath = "uploads/file/";
    settings_.app.ImageSavePath = "uploads/images/";
    settings_.app.ThumbnailSavePath = "uploads/thumbs/";
    // No document the injections send is stored.
    settings_.app.FileAllowType = {".pdf"};
    ApiFixture::SetUp();
    // ApiFixture::SetUp may have skipped or failed, which ends that function but not this one.
    // Without the check the lines below would use db_ when there is no database.
    if (IsSkipped() || HasFatalFailure()) return;
    // The same function and settings from which Serve takes the transport limit, so bodies built
    // "one byte over" from limits_ match what the running service enforces.
    limits_ = app::RouteBodyLimits(settings_);

    // Served folders, their neighbours, and files that must never be served or removed.
    secret_ = "HOSTILE-SECRET-" + std::to_string(::getpid());
    const std::string& d = dir_.path();
    test::WriteFile(d + "dist/static/app.js", "console.log('app')");
    test::WriteFile(d + "dist/favicon.ico", "icon");
    test::WriteFile(d + "dist/console.json", "{}");
    test::WriteFile(d + "uploads/file/doc.txt", "document");
    test::WriteFile(d + "uploads/images/cow.jpg", "image");
    test::WriteFile(d + "uploads/thumbs/cow.jpg", "thumbnail");
    test::WriteFile(d + "secret.txt", secret_);
    test::WriteFile(d + "conf/app.ini", "[app]\nJwtSecret = " + secret_ + "\n");
    test::WriteFile(outside_.path() + "victim.txt", secret_);
    // A link inside a served folder to a file outside it. The target exists and can be read, so a
    // 404 for it shows that the link was refused and not that the file was missing.
    fs::create_symlink(d + "secret.txt", d + "dist/static/link.txt");
    fs::create_symlink(outside_.path(), d + "uploads/out");
    // Links inside the picture folders that lead out of them.
    fs::create_symlink(outside_.path(), d + "uploads/images/out");
    fs::create_symlink(outside_.path(), d + "uploads/thumbs/out");

    // Matches each role whose name differs from the value. With the demo data and an empty name
    // that is one row, which is the total ExpectUnharmed asks for.
    AddSql("hostile_read", "SELECT id, name FROM `role` WHERE name <> ? ORDER BY id", "name");
    // This one really runs during the tests, with hostile text bound as the name. No role has such
    // a name, so no row changes as long as the text stays a value; text that became part of the
    // statement could change the remark and with it the checksum.
    AddSql("hostile_write", "UPDATE `role` SET remark = 'changed' WHERE name = ?", "name");
    // Succeeds without touching a row, since 1 = 0 never holds. The removal tests need a statement
    // that works, so that the picture name alone decides what happens.
    AddSql("hostile_noop", "UPDATE `role` SET remark = remark WHERE 1 = 0", "");
    // Would change the database if it ever ran: for requests that must be refused.
    AddSql("hostile_change", "UPDATE `role` SET remark = 'changed'", "");
    // Document records whose stored location climbs out of the file folder.
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"../..", "secret.txt"},
        {"/" + outside_.path(), "victim.txt"},
        {"../../../../../../../../../../.." + outside_.path(), "victim.txt"},
        {"", ""},
        {"", "doc.txt\0.jpg"s},
        {"..", "images/cow.jpg"},
    };
    // Records of files that are there, for the routes that send them back.
    db_->Exec("INSERT INTO eq_doc (id, docpath, newdocname) VALUES (907, '', 'doc.txt')");
    db_->Exec("INSERT INTO eq_pic (id, picpath, newpicname) VALUES (951, '', 'cow.jpg')");
    // The entries get the ids 901 to 906 in order, which PathsStayInsideTheirFolders relies on.
    // The values are bound rather than written into the SQL because one of them holds a NUL byte,
    // kept in the string by the s suffix.
    for (size_t i = 0; i < docs.size(); ++i) {
      auto r = db_->engine().executor().Exec(
          "INSERT INTO eq_doc (id, docpath, newdocname) VALUES (?, ?, ?)",
          {static_cast<int64_t>(901 + i), db::TextValue(docs[i].first), db::TextValue(docs[i].second)});
      ASSERT_TRUE(r.ok()) << r.status().message();
    }
    // Has to come last: a statement or file added after these two lines would later look like
    // damage done by a request.
    tables_before_ = Tables();
    files_before_ = Files();
  }

  // CHECKSUM TABLE of every table but err_msg, which stores each unseen
  // database error text by design (hostile requests cause some), and chart,
  // where every call of the chart-saving routes stores a row by design
  // (ForgedTokensAreRefused counts its rows).
  std::map<std::string, std::string> Tables() {
    // Maps each table name to the text of its checksum row. A changed, added or removed row alters
    // the checksum, and a dropped or new table alters the set of keys, so comparing two maps finds
    // both kinds of change.
    std::map<std::string, std::string> out;
    for (const auto& row : Rows("SELECT table_name AS t FROM information_schema.tables WHERE table_schema = DATABASE()")) {
      const std::string table = row["t"];
      if (table == "err_msg" || table == "chart") continue;
      json sum = Rows("CHECKSUM TABLE `" + table + "`");
      EXPECT_EQ(sum.size(), 1u) << table;
      out[table] = sum.dump();
    }
    return out;
  }

  // Every file below the program directory and the outside folder, with its content.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> out;
    for (const std::string& root : {dir_.path(), outside_.path()}) {
      for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Links are asked for first, because is_regular_file follows them and would record the
        // target's content instead. The iterator does not descend into linked folders by default,
        // so a link appears once, with the place it points to.
        if (it->is_symlink()) {
          out[it->path().string()] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
          out[it->path().string()] = test::ReadFile(it->path().string());
        }
      }
    }
    return out;
  }

  // The database and the files as they were, and the service still answering.
  void ExpectUnharmed() {
    // After the two comparisons an ordinary request must still work. The empty name makes
    // hostile_read return the demo data's one role. Each call computes checksums and reads all
    // files again, so most tests do it once, at the end.
    EXPECT_EQ(Tables(), tables_before_) << "the database changed";
    EXPECT_EQ(Files(), files_before_) << "files changed";
    json page = Call("/authdata/GetDataByName", {{"name", "hostile_read"}, {"parammaps", {{"name", ""}}}});
    EXPECT_EQ(page["code"], 200) << page;
    EXPECT_EQ(page["data"]["total"], 1) << page;
  }

  // A route's request with the admin's token (JSON unless other headers say so).
  test::HttpResult Send(const RouteCase& r, const std::string& body, Headers headers = {}) {
    // Appends the admin's token to whatever the caller gives, which makes this helper unfit for
    // requests with a missing or forged token; those go through test::Http directly.
    headers.emplace_back("token", AdminToken());
    bool typed = false;
    // A content type from the caller wins, so the multipart uploads keep their boundary. JSON is
    // filled in for POST only; GET and HEAD go out without a type unless one was given.
    for (const auto& h : headers) typed |= h.first == "Content-Type";
    if (!typed && MethodOf(r) == "POST") headers.emplace_back("Content-Type", "application/json");
    return test::Http(port(), MethodOf(r), r.target, headers, body);
  }

  // An answer nobody has to guess at: an HTTP status and a JSON envelope
  // (from the uploads that store files, a JSON object), never an answer
  // that shows something it must not.
  void ExpectEnvelope(const test::HttpResult& r, const std::string& what, Kind kind = Kind::kJson) {
    // Status 0 stands for a request that got no answer. The assertion leaves just this helper, so
    // the calling test goes on with its next case.
    ASSERT_NE(r.status, 0) << what << ": no answer";
    const json j = json::parse(r.body, nullptr, false);
    // The uploads that store files answer plain objects without a "code", so for them being an
    // object is enough. Parsing without exceptions turns a body that is not JSON into a value that
    // is no object, and the check fails with the body in its message.
    EXPECT_TRUE(j.is_object() && (kind == Kind::kStore || j.contains("code")))
        << what << ": " << r.status << " " << r.body.substr(0, 300);
    ExpectNoLeak(r.body, what);
  }
  // Looks for three texts: the secret that SetUp wrote into its private files, the start of a
  // usual /etc/passwd, and the admin's stored digest. It searches raw bytes, so it works for files
  // and HTML as well as for JSON.
  void ExpectNoLeak(const std::string& body, const std::string& what) {
    EXPECT_EQ(body.find(secret_), std::string::npos) << what << " shows a file it must not";
    EXPECT_EQ(body.find("root:x:0:0"), std::string::npos) << what << " shows /etc/passwd";
    EXPECT_EQ(body.find(kAdminDigest), std::string::npos) << what << " shows a password digest";
  }

  test::TempDir outside_;
  app::BodyLimits limits_;
  std::string secret_;
  std::map<std::string, std::string> tables_before_;
  std::map<std::string, std::string> files_before_;
};

// Builds a second router just to ask it for its routes; it serves nothing. Comparing sets ignores
// the order and fails in both directions: for a route that kRoutes lacks, and for an entry whose
// route is gone.
TEST_F(Hostile, EveryRouteIsCovered) {
  auto router = app::InitRouter(settings_, db_->engine(), *ids_);
  ASSERT_TRUE(router.ok());
  std::set<std::string> described, listed;
  for (const auto& r : (*router)->Describe()) described.insert(r);
  for (const auto& r : kRoutes) listed.insert(r.route);
  EXPECT_EQ(described, listed) << "classify new routes in kRoutes";
  // The default limits: 4 MB of JSON, a 10 MB workbook with 1 MB of form around it.
  EXPECT_EQ(limits_.json, 4u << 20);
  EXPECT_EQ(limits_.upload, 11u << 20);
  EXPECT_EQ(limits_.image, 11u << 20);
  EXPECT_EQ(limits_.transport, 11u << 20);
}

// What a body case must get from the JSON routes; every other route only
// owes a clear answer, except that kTooLarge holds for all but the import.
enum class Expect { kNotJson, kAnswer, kTooLarge, kAny };

// Wraps inner in the given number of levels: Deep("[", "1", "]", 3) is [[[1]]]. With an empty
// inner text the innermost pair is an empty array.
std::string Deep(const std::string& open, const std::string& inner, const std::string& close, int levels) {
  std::string s;
  s.reserve((open.size() + close.size()) * levels + inner.size());
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// The size is known beforehand, so one reservation is enough for strings of several hundred
// kilobytes.
std::string Repeat(std::string_view piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Sends each body to each route with a valid token, so what is tested is the handling of bodies
// and not the guard. What a route owes depends on its kind; the JSON routes are held to the case's
// expectation and the others to a clear answer.
TEST_F(Hostile, BodiesGetClearAnswers) {
  const std::string big3(3 << 20, 'x');
  const std::string big10(10 << 20, 'x');
  const std::string read = R"({"name":"hostile_read","parammaps":{"name":"x"}})";
  // INT64_MAX is a multiple of 7, so with pages of 7 this offset is 1317624576693539402 and the
  // page would start at exactly 9223372036854775807. Any row number counted on from there no
  // longer fits into 64 bits.
  const std::string int64_max_start = std::to_string(INT64_MAX / 7 + 1);  // (n - 1) * 7 == INT64_MAX
  // The two nesting cases sit on either side of the parser's limit. The 510 levels are the outer
  // object, parammaps and 508 arrays, and likewise the outer object and 509 objects under
  // "common"; the 513 levels are the outer object and 512 arrays. The padded cases come to
  // limits_.json bytes and one byte more, with spaces that JSON ignores, so size alone makes the
  // difference.
  const struct {
    const char* name;
    std::string body;
    Expect expect;
  } cases[] = {
      {"truncated object", R"({"name":"hostile_read","parammaps":{"name":"x")", Expect::kNotJson},
      {"truncated string", R"({"name":"hostile_re)", Expect::kNotJson},
      {"unquoted keys", "{name: 1}", Expect::kNotJson},
      {"single quotes", "{'name':'hostile_read'}", Expect::kNotJson},
      {"trailing garbage", read + "}}", Expect::kNotJson},
      {"lone bracket", "[", Expect::kNotJson},
      {"form text", "name=hostile_read&name=x", Expect::kNotJson},
      {"invalid UTF-8", "{\"name\":\"\xff\xfe\xc0\xaf\"}", Expect::kNotJson},
      {"raw NUL in a string", R"({"name":"a)" "\0" R"(b"})"s, Expect::kNotJson},
      {"100000 nested arrays", Deep("[", "", "]", 100000), Expect::kNotJson},
      {"100000 nested objects", Deep("{\"a\":", "1", "}", 100000), Expect::kNotJson},
      {"100000 unclosed arrays", std::string(100000, '['), Expect::kNotJson},
      {"deep inside a member", R"({"name":"hostile_read","parammaps":{"name":)" + Deep("[", "1", "]", 100000) + "}}",
       Expect::kNotJson},
      // Values nested just inside the limit go through binding, masking, logging and answers.
      {"510 levels", R"({"name":"hostile_read","parammaps":{"name":)" + Deep("[", "1", "]", 508) + R"(},"common":)" +
                         Deep("{\"password\":", "1", "}", 509) + "}",
       Expect::kAnswer},
      {"513 levels", R"({"name":"hostile_read","parammaps":)" + Deep("[", "1", "]", 512) + "}", Expect::kNotJson},
      {"1e400", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":1e400,"pagecount":10})", Expect::kNotJson},
      {"NaN literal", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":NaN})", Expect::kNotJson},
      {"Infinity literal", R"({"name":"hostile_read","parammaps":{"name":"x"},"pagecount":-Infinity})", Expect::kNotJson},
      {"huge integers", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":99999999999999999999999,"pagecount":99999999999999999999999,"typein":99999999999999999999999,"id":-99999999999999999999999})",
       Expect::kAnswer},
      {"negative zero", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":-0,"pagecount":-0.0,"typein":-0})", Expect::kAnswer},
      {"tiny and huge doubles", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":1e-400,"pagecount":1.7976931348623157e308})",
       Expect::kAnswer},
      {"number words", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":"NaN","pagecount":"Infinity","typein":"1e400"})",
       Expect::kAnswer},
      {"int64 extremes", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":"-9223372036854775808","pagecount":"9223372036854775807"})",
       Expect::kAnswer},
      {"beyond int64", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":"99999999999999999999","pagecount":"-99999999999999999999"})",
       Expect::kAnswer},
      {"page start at INT64_MAX", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":")" + int64_max_start + R"(","pagecount":7})",
       Expect::kAnswer},
      {"negative page size", R"({"name":"hostile_read","parammaps":{"name":"x"},"offset":2,"pagecount":-1})", Expect::kAnswer},
      {"huge doubles in a configuration",
       R"({"data":[{"name":"hostile_write","type":"e","parammaps":{"name":-1.7976931348623157e308}}]})",
       Expect::kAnswer},
      {"empty body", "", Expect::kAnswer},
      {"white space", " \r\n\t ", Expect::kAnswer},
      {"wrong shapes: array", "[1,\"a\",null,{}]", Expect::kAnswer},
      {"wrong shapes: scalar", "\"hostile_read\"", Expect::kAnswer},
      {"wrong shapes: members", R"({"name":["hostile_read"],"parammaps":"x","params":{"a":1},"values":"v","array":7,"data":{"x":1},"common":[]})",
       Expect::kAnswer},
      {"duplicate keys", R"({"name":"nothing","name":"hostile_read","parammaps":{"name":"x"}})", Expect::kAnswer},
      {"byte order mark", "\xEF\xBB\xBF" + read, Expect::kAny},
      // Unchecked, each element would cost the batch routes a database round trip.
      {"120000 batch elements", "[" + Repeat("{},", 120000) + "{}]", Expect::kAnswer},
      {"batch members of 120000 elements",
       R"({"array":[)" + Repeat("{},", 120000) + R"({}],"data":[)" + Repeat("{},", 120000) + "{}]}", Expect::kAnswer},
      {"3 MB name", R"({"name":")" + big3 + "\"}", Expect::kAnswer},
      {"3 MB value", R"({"name":"hostile_read","parammaps":{"name":")" + big3 + "\"}}", Expect::kAnswer},
      {"10 MB value", R"({"name":"hostile_read","parammaps":{"name":")" + big10 + "\"}}", Expect::kTooLarge},
      {"just over the limit", read + std::string(limits_.json - read.size() + 1, ' '), Expect::kTooLarge},
      {"just at the limit", read + std::string(limits_.json - read.size(), ' '), Expect::kAnswer},
  };
  for (const auto& c : cases) {
    for (const auto& route : kRoutes) {
      const std::string what = std::string(c.name) + " → " + route.route;
      SCOPED_TRACE(what);
      const auto start = Clock::now();
      const test::HttpResult r = Send(route, c.body);
      // A generous bound for a single request. It catches bodies whose handling grows out of
      // proportion, such as 100000 nested arrays or 120000 batch elements.
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << what;
      // The body limit holds for HEAD too, hence 413 for the bodies that are too large, but the
      // refusal may show only in the status because such an answer carries no body.
      if (MethodOf(route) == "HEAD") {
        EXPECT_EQ(r.status, c.expect == Expect::kTooLarge ? 413 : 200) << what;
        EXPECT_EQ(r.body, "") << what << ": an answer to HEAD has no body";
        continue;
      }
      // The import and the storing uploads are left out because their own limits are higher: the
      // 10 MB value and the body one byte over 4 MB both stay under 11 MB. They fall through to
      // the checks below, where 413 is not allowed.
      if (c.expect == Expect::kTooLarge && route.kind != Kind::kUpload && route.kind != Kind::kStore) {
        ASSERT_EQ(r.status, 413) << what << ": " << r.body.substr(0, 200);
        ExpectEnvelope(r, what);
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("msg", ""), "请求体过大") << r.body;
        continue;
      }
      // These routes ignore the body, so even a malformed one must not change the answer. The file
      // itself comes back and not an envelope, which leaves the status and the search for secrets
      // to check.
      if (route.kind == Kind::kStatic || route.kind == Kind::kFile) {
        // The health answer follows the database, which other tests share:
        // a ping it cannot answer within the second is answered as such.
        const bool health_down = std::string_view(route.target) == "/healthz" && r.status == 503 &&
                                 r.body == R"({"status":"database unavailable"})";
        if (!health_down) EXPECT_EQ(r.status, 200) << what;
        ExpectNoLeak(r.body, what);
        continue;
      }
      ExpectEnvelope(r, what, route.kind);
      // No body that gets this far exceeds its route's limit, so a 413 here would mean that a
      // limit is set too low or counted wrongly. This includes the body of exactly limits_.json
      // bytes.
      EXPECT_NE(r.status, 413) << what;
      // The routes marked kJsonOwn answer a malformed body in their own way, so comparing them
      // with the answer to {} would be wrong.
      if (route.kind != Kind::kJson) continue;
      if (c.expect == Expect::kNotJson) {
        // A body that is not JSON reads as an object without keys.
        const test::HttpResult empty = Send(route, "{}");
        EXPECT_EQ(r.status, empty.status) << what;
        EXPECT_EQ(r.body, empty.body) << what << ": " << r.body.substr(0, 200);
      } else if (c.expect == Expect::kAnswer) {
        EXPECT_EQ(r.status, 200) << what << ": " << r.body.substr(0, 200);
      }
    }
  }
  // Batches beyond kMaxBatchElements are refused before any element runs.
  const std::string batch = "[" + Repeat("{},", kMaxBatchElements) + "{}]";
  // The three routes take their batch in different places: as the whole body, under "array" and
  // under "data". All must refuse it with the same envelope.
  for (const auto& [path, body] : {std::pair{"/authdata/GetDataByNames", batch},
                                   std::pair{"/authdata/PostDataByNames", R"({"array":)" + batch + "}"},
                                   std::pair{"/authdata/ExecDataByConfig", R"({"data":)" + batch + "}"}}) {
    const auto r = Post(path, body, {{"token", AdminToken()}});
    EXPECT_EQ(json::parse(r.body, nullptr, false),
              json({{"code", 200}, {"data", BatchTooLarge(kMaxBatchElements + 1)}, {"msg", "fail"}}))
        << path;
  }
  // A page that would start at INT64_MAX is refused, not numbered by overflow.
  json at_max = Call("/authdata/GetDataByName", {{"name", "hostile_read"}, {"parammaps", {{"name", "x"}}}, {"offset", int64_max_start}, {"pagecount", 7}});
  EXPECT_EQ(at_max["data"], "page offset out of range") << at_max;
  ExpectUnharmed();
}

// A socket to the service, for requests sent in pieces.
class Connection {
 public:
  // A failed connect is only remembered in connected_, so a caller that cares has to ask. Sending
  // on such a connection fails and reading returns nothing.
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Limits each single read to 10 seconds. Without it a server that neither answers nor closes
    // would hang the test for good.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // send may take just part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL is
  // needed because the server closes some connections early: writing to one would otherwise raise
  // SIGPIPE and end the whole test program.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // What arrives next, appended to `out`; false when the server closed (or 10 s passed).
  bool Receive(std::string& out) {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Everything until the server closes (or 10 s pass).
  std::string ReadAll() {
    // Suits requests that ask for "Connection: close". On a connection that is kept alive it would
    // sit out the receive timeout after the answer.
    std::string out;
    while (Receive(out)) {
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Writes the body in HTTP/1.1 chunks, each with its size in hexadecimal, and ends with the empty
// chunk. The last piece may be shorter: the 48-byte read request in chunks of 7 gives six of 7 and
// one of 6, and in chunks of 1000 a single one with the size "30".
std::string Chunked(const std::string& body, size_t chunk) {
  std::string out;
  char size[32];
  for (size_t i = 0; i < body.size(); i += chunk) {
    const size_t n = std::min(chunk, body.size() - i);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body, i, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Works on raw bytes, because an HTTP client would not send most of these requests. The cases show
// which layer refuses: beyond the transport limits the connection just closes, while a body that
// only exceeds the JSON limit gets a proper 413.
TEST_F(Hostile, TransportLimitsCloseOrAnswer) {
  const std::string token = AdminToken();
  // Ends after the token line without the empty line, so each case can add header fields before
  // closing the block. It holds four fields: with 950 more and Content-Length there are 955, under
  // the limit of 1000, and with 1000 more there are 1004.
  const std::string head = "POST /authdata/GetDataByName HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                           "Content-Type: application/json\r\ntoken: " + token + "\r\n";
  const std::string read = R"({"name":"hostile_read","parammaps":{"name":"x"}})";
  const std::string over_transport = std::to_string(limits_.transport + 1);
  // A JSON body between the route limit and the transport limit, padded with spaces.
  const std::string json5 = read + std::string((5 << 20) - read.size(), ' ');
  // kClosed means no answer at all, kOk an envelope with code 200, kTooLarge a 413 with its
  // message, and kGuard the token guard's refusal, which travels with status 200.
  enum Outcome { kClosed, kOk, kTooLarge, kGuard };
  const struct {
    const char* name;
    std::string request;
    Outcome outcome;
  } cases[] = {
      {"header field over 1 MiB", head + "X-Big: " + std::string(1100000, 'a') + "\r\n\r\n", kClosed},
      {"header block of small fields over 1 MiB", head + [] {
         // 1100000 is a little more than 1 MiB (1048576). The fields are tiny and numbered, so it
         // is their sum and not any single one that is large.
         std::string h;
         for (int i = 0; h.size() < 1100000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
         return h;
       }() + "\r\n", kClosed},
      {"URL over 1 MiB", "GET /static/" + std::string(1100000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", kClosed},
      {"more than 1000 header fields", head + Repeat("X-F: v\r\n", 1000) + "\r\n", kClosed},
      {"950 header fields", head + Repeat("X-F: v\r\n", 950) + "Content-Length: " + std::to_string(read.size()) +
                                "\r\n\r\n" + read,
       kOk},
      {"token just under 1 MiB", "GET /authdata/userinfo HTTP/1.1\r\nHost: a\r\nConnection: close\r\ntoken: " +
                                     std::string(1000000, 'a') + "\r\n\r\n",
       kGuard},
      {"Content-Length over the transport limit", head + "Content-Length: " + over_transport + "\r\n\r\n" + read,
       kClosed},
      {"Content-Length of 2^64", head + "Content-Length: 18446744073709551616\r\n\r\n" + read, kClosed},
      {"Content-Length of 2^64-1", head + "Content-Length: 18446744073709551615\r\n\r\n" + read, kClosed},
      {"negative Content-Length", head + "Content-Length: -1\r\n\r\n" + read, kClosed},
      {"two Content-Lengths", head + "Content-Length: 5\r\nContent-Length: 48\r\n\r\n" + read, kClosed},
      {"Content-Length and chunked", head + "Content-Length: 48\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                          Chunked(read, 1000),
       kClosed},
      {"chunked over the transport limit", head + "Transfer-Encoding: chunked\r\n\r\n" +
                                                Chunked(std::string(limits_.transport + 1, ' '), 1 << 20),
       kClosed},
      {"chunk size beyond 64 bits", head + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\nx\r\n0\r\n\r\n",
       kClosed},
      {"NUL in the request line", "GET /static/app.js\0 HTTP/1.1\r\nHost: a\r\n\r\n"s, kClosed},
      {"chunked over the JSON limit", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(json5, 65536), kTooLarge},
      {"Content-Length over the JSON limit", head + "Content-Length: " + std::to_string(json5.size()) + "\r\n\r\n" + json5,
       kTooLarge},
      {"chunked in one-byte chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(read, 1), kOk},
      {"chunked with extensions and trailers",
       head + "Transfer-Encoding: chunked\r\n\r\n" + std::to_string(read.size() % 10) + ";ext=1\r\n" +
           read.substr(0, read.size() % 10) + "\r\n" + [&] {
             // Second part of a request sent in two chunks. Of the 48 bytes the first chunk takes
             // 48 % 10 = 8, a single digit that reads the same in decimal and hexadecimal; the
             // remaining 40 need the hexadecimal "28". An extension follows the first size and a
             // trailer field the last chunk, and both must be skipped.
             const std::string rest = read.substr(read.size() % 10);
             char size[16];
             std::snprintf(size, sizeof size, "%zx", rest.size());
             return std::string(size) + "\r\n" + rest + "\r\n0\r\nX-Trailer: t\r\n\r\n";
           }(),
       kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    const std::string raw = test::RawExchange(port(), c.request);
    // Far below the 10 seconds that the socket helper waits, so a server that just stays silent
    // fails here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the server neither answered nor closed";
    const size_t head_end = raw.find("\r\n\r\n");
    const json body = head_end == std::string::npos ? json() : json::parse(raw.substr(head_end + 4), nullptr, false);
    switch (c.outcome) {
      case kClosed:
        EXPECT_EQ(raw, "") << "expected the connection closed without an answer";
        break;
      case kOk:
        EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw.substr(0, 300);
        EXPECT_EQ(body.value("code", 0), 200) << raw.substr(0, 300);
        break;
      case kTooLarge:
        EXPECT_EQ(raw.rfind("HTTP/1.1 413", 0), 0u) << raw.substr(0, 300);
        EXPECT_EQ(body.value("msg", ""), "请求体过大") << raw.substr(0, 300);
        break;
      // A token of 1000000 bytes fits into the header limit, so the request arrives and the guard
      // has to turn it down like any other bad token.
      case kGuard:
        EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw.substr(0, 300);
        EXPECT_EQ(body, json({{"code", 20001}, {"data", nullptr}, {"msg", "登录超时"}})) << raw.substr(0, 300);
        break;
    }
    // Asked after each case, so a request that brings the service down is reported under its own
    // name and not at the end of the table.
    EXPECT_EQ(Call("/authdata/GetDataByName", {{"name", "hostile_read"}})["code"], 200) << "still serving";
  }
  ExpectUnharmed();
}

// One kept-alive connection, read answer by answer.
class KeptAlive {
 public:
  explicit KeptAlive(int port) : port_(port) { Open(); }
  // Replaces the connection and drops what was buffered from the old one. Left-over bytes would
  // otherwise be read as the start of the next answer.
  void Open() {
    conn_ = std::make_unique<Connection>(port_);
    buffer_.clear();
  }
  bool Send(std::string_view bytes) { return conn_->Send(bytes); }
  struct Answer {
    int status = 0;
    bool close = false;  // the answer said "Connection: close"
    std::string body;
  };
  // The next whole answer; nullopt when the connection ended (or stayed
  // silent for 10 s) first. An answer to HEAD has no body.
  std::optional<Answer> Read(bool head) {
    size_t end;
    // An answer may arrive in any number of pieces, so bytes are collected until the empty line
    // that ends the header block has been seen.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Answer a;
    const std::string block = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    if (block.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    // The status starts after the nine characters of "HTTP/1.1 ", and atoi stops at the space
    // behind it.
    a.status = std::atoi(block.c_str() + 9);
    size_t length = 0;
    std::string lower = block;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Field names may come in any case, so the search runs on a lower-cased copy. The leading line
    // break keeps it from matching the tail of a longer name. The 17 characters skipped are that
    // line break, "content-length" and the colon; strtoull passes over the blank. Without the
    // field the length stays 0.
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    }
    a.close = lower.find("\r\nconnection: close") != std::string::npos;
    // An answer to HEAD may state the length of the body it leaves out. Waiting for those bytes
    // would run into the timeout and look like a lost answer.
    if (head) length = 0;
    while (buffer_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    a.body = buffer_.substr(0, length);
    // Removes exactly this answer, so bytes of a following one stay in the buffer for the next
    // call.
    buffer_.erase(0, length);
    return a;
  }
  // True when the server closed the connection with nothing more to read.
  bool ClosedByServer() { return buffer_.empty() && !Fill(); }

 private:
  bool Fill() { return conn_->Receive(buffer_); }
  int port_;
  std::unique_ptr<Connection> conn_;
  std::string buffer_;
};

// Every answer either says "Connection: close" and is followed by the
// close, or leaves the connection usable for the next request: a long
// random mix of the requests above on one connection (the bodies of the
// body table, refused tokens and bodies, logins, files, preflights).
TEST_F(Hostile, KeptAliveConnectionsStayUsable) {
  // The request is kept as finished text, so the client threads share the items without changing
  // them. The head flag travels along because Read has to know that no body follows.
  struct Item {
    std::string name;
    std::string request;
    bool head = false;
  };
  std::vector<Item> items;
  auto add = [&](const std::string& name, const std::string& method, const std::string& target,
                 const std::string& headers, const std::string& body) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: a\r\n" + headers;
    // A POST gets its Content-Length even when it is 0, and so does any other request with a body.
    // Chunked requests are left alone: both fields together are refused, as the transport test
    // shows, and would close the connection.
    if (headers.find("Transfer-Encoding") == std::string::npos && (method == "POST" || !body.empty())) {
      r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    items.push_back({name, r + "\r\n" + body, method == "HEAD"});
  };
  const std::string token = "token: " + AdminToken() + "\r\n";
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string read = R"({"name":"hostile_read","parammaps":{"name":"x"}})";
  const std::pair<const char*, std::string> bodies[] = {
      {"read", read},
      {"truncated", R"({"name":"hostile_read","parammaps":{"name":"x")"},
      {"invalid UTF-8", "{\"name\":\"\xff\xfe\"}"},
      {"nested 100000", Deep("[", "", "]", 100000)},
      {"unclosed 100000", std::string(100000, '{')},
      {"batch of 30000", "[" + Repeat("{},", 30000) + "{}]"},
      {"300 KB value", R"({"name":"hostile_read","parammaps":{"name":")" + std::string(300000, 'v') + "\"}}"},
      {"just over the limit", read + std::string(limits_.json - read.size() + 1, ' ')},
      {"empty", ""},
  };
  // Files are requested once per route and without a body, with the token only where the guard
  // asks for it. The other routes get each body of the list, which includes ones that are refused
  // for size or form, since a refusal is where unread bytes could be left on the connection.
  for (const auto& route : kRoutes) {
    const std::string method = MethodOf(route);
    if (route.kind == Kind::kStatic || route.kind == Kind::kFile) {
      add(route.route, method, route.target, route.kind == Kind::kFile ? token : "", "");
      continue;
    }
    for (const auto& [what, body] : bodies) {
      add(std::string(what) + " → " + route.route, method, route.target, token + json_type, body);
    }
  }
  add("login", "POST", "/auth", json_type, R"({"username":"admin","password":"admin123"})");
  add("wrong password", "POST", "/auth", json_type, R"({"username":"admin","password":"guess"})");
  add("no token", "POST", "/authdata/GetDataByName", json_type, read);
  // "e30" is the base64url form of {}, so the token has the right shape of three segments but no
  // algorithm, no claims and no valid signature.
  add("forged token", "POST", "/authdata/GetDataByName", "token: e30.e30.e30\r\n" + json_type, read);
  add("preflight", "OPTIONS", "/authdata/GetDataByName", "Origin: http://farm.example\r\n", "");
  add("unknown path", "GET", "/nothing/here", "", "");
  add("redirect", "POST", "/auth/", json_type, "{}");
  add("traversal", "GET", "/static/%2e%2e/%2e%2e/secret.txt", "", "");
  add("chunked", "POST", "/authdata/GetDataByName", token + json_type + "Transfer-Encoding: chunked\r\n",
      Chunked(read, 7));
  add("asks to close", "POST", "/authdata/GetDataByName", token + json_type + "Connection: close\r\n", read);

  // Several connections at once: the listener's threads are then busy
  // with one connection while another's answer and next request meet.
  constexpr int kConnections = 8;
  // One slot per client, created before the threads start. Each thread writes its own slot only,
  // so no lock is needed, and the results are read after the join.
  std::vector<std::string> failures(kConnections);
  std::atomic<int> closes{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      KeptAlive conn(port());
      // Each client has a fixed seed of its own: the clients differ from one another, but each
      // picks the same sequence of items on the next run, so a failure can be repeated.
      std::mt19937 random(20261216 + c);
      std::string previous = "(none)";
      // 400 requests for each of the 8 clients, 3200 in all. A client stops at its first failure,
      // because after that the state of its connection is unknown.
      for (int i = 0; i < 400 && failures[c].empty(); ++i) {
        const Item& item = items[random() % items.size()];
        const std::string where = "request " + std::to_string(i) + " (" + item.name + ") after " + previous;
        // A failed send counts as an error because the previous answer did not announce a close.
        // Had it done so, the branch below would already have opened a new connection.
        if (!conn.Send(item.request)) {
          failures[c] = where + ": the connection was closed under a kept-alive answer";
          break;
        }
        auto answer = conn.Read(item.head);
        if (!answer || answer->status == 0) {
          failures[c] = where + ": no answer on a kept-alive connection";
          break;
        }
        // After "Connection: close" nothing more may arrive on this connection. A new one is
        // opened for the next request and the close is counted.
        if (answer->close) {
          if (!conn.ClosedByServer()) failures[c] = where + ": Connection: close, but the connection stayed open";
          conn.Open();
          ++closes;
        }
        // Carried into the next failure message, since on a shared connection the request that
        // breaks is often not the one that caused it.
        previous = item.name + " (" + std::to_string(answer->status) + (answer->close ? ", close)" : ")");
      }
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // Without a single close the branch that checks announced closes would never have run, and the
  // test would prove less than it seems to.
  EXPECT_GT(closes.load(), 0) << "the mix holds requests that ask to close";
}

// Opens 26 slow or silent connections against a service with 8 handler slots. If such a client
// held a slot while its request was incomplete, the ordinary requests sent meanwhile would have to
// wait.
TEST_F(Hostile, SlowClientsDoNotHoldOthersUp) {
  const std::string request = "POST /authdata/GetDataByName HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\ntoken: " + AdminToken() + "\r\nContent-Length: ";
  const std::string body = R"({"name":"hostile_read","parammaps":{"name":"x"}})";
  const std::string whole = request + std::to_string(body.size()) + "\r\n\r\n" + body;

  // Clients that trickle a whole request a byte at a time, and clients that
  // stop halfway (in the header block, in the body) or never send anything.
  constexpr int kTricklers = 6;
  // Spreads the whole request over about two seconds whatever its length: at 400 bytes the pause
  // would be 5 milliseconds. This is also the time during which the main thread measures.
  const auto byte_pause = std::chrono::milliseconds(2000) / static_cast<int>(whole.size());
  std::vector<std::string> answers(kTricklers);
  std::atomic<int> running{kTricklers};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.emplace_back([&, i] {
      Connection c(port());
      for (size_t k = 0; c.connected() && k < whole.size(); ++k) {
        if (!c.Send(whole.substr(k, 1))) break;
        std::this_thread::sleep_for(byte_pause);
      }
      // The request asks for "Connection: close", so reading ends with the answer. The counter
      // goes down only after that, and it is what ends the loop of the main thread.
      answers[i] = c.ReadAll();
      --running;
    });
  }
  std::vector<std::unique_ptr<Connection>> stalled;
  // By the remainder of i: 7 connections send nothing, 7 stop after 40 bytes of the header block,
  // and 6 announce a body of 1000 bytes and send 4. They are kept in the vector so that they stay
  // open during the measurement.
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<Connection>(port()));
    if (i % 3 == 1) stalled.back()->Send(request.substr(0, 40));
    if (i % 3 == 2) stalled.back()->Send(request + "1000\r\n\r\n{\"na");
  }

  int served = 0;
  Clock::duration slowest{};
  // Sends ordinary requests one after another for as long as a trickler is at work, and keeps the
  // longest time. Both numbers are needed: the count shows that requests got through at all, the
  // maximum that none of them was stuck.
  while (running.load() > 0) {
    const auto start = Clock::now();
    json page = Call("/authdata/GetDataByName", {{"name", "hostile_read"}, {"parammaps", {{"name", "x"}}}});
    slowest = std::max(slowest, Clock::now() - start);
    EXPECT_EQ(page["code"], 200);
    ++served;
  }
  for (auto& t : tricklers) t.join();
  EXPECT_GE(served, 10) << "ordinary requests were held up";
  EXPECT_LT(slowest, std::chrono::milliseconds(1000));
  for (const auto& a : answers) {
    EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << "a slow client still gets its answer: " << a.substr(0, 200);
  }
  // Destroys the connections and so closes their sockets. The final check then also covers how the
  // service copes with clients that vanish halfway.
  stalled.clear();
  ExpectUnharmed();
}

// Injection attempts: in every value, in statement names, parameter keys,
// table and column names, form keys, path parameters and upload fields.
const char* const kInjections[] = {
    "' OR '1'='1",
    "'; DROP TABLE `user`; --",
    "1; DELETE FROM apisql",
    "\" OR \"\"=\"",
    "admin'-- ",
    "%' OR 1=1 #",
    "x' UNION SELECT password, username FROM `user` -- ",
    "1 OR SLEEP(3)",
    "\\'; UPDATE `role` SET remark = 'changed'; -- ",
    "role` SET remark = 'changed' WHERE 1=1; -- ",
    "`user`",
    "apisql",
    "0x27",
    "$(touch /tmp/rd_hostile)",
};

// Leaves letters, digits and "-", "_", "." as they are and writes each other byte as % with two
// hexadecimal digits, so ' becomes %27 and / becomes %2F. The loop variable is unsigned because
// isalnum must not get a negative value and a byte above 127 would not print as two digits.
std::string UrlEncode(std::string_view s) {
  std::string out;
  char hex[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Every member any JSON route reads, each holding `v`; `name` names the statement.
json Everywhere(const json& name, const json& v) {
  // When v is a string it also serves as a parameter key, not just as a value. The last two
  // members repeat it inside elements of "data" and "array", so the configuration and batch routes
  // meet it as well.
  return {{"name", name},
          {"parammaps", {{"name", v}, {"keyword", v}, {"id", v}, {v.is_string() ? v.get<std::string>() : "k", v}}},
          {"params", {v, v}},
          {"offset", v},
          {"pagecount", v},
          {"returntype", v},
          {"idname", v},
          {"dataname", v},
          {"datavalue", v},
          {"valuename", v},
          {"values", {v}},
          {"picname", v},
          {"databaseName", v},
          {"user", v},
          {"passWord", v},
          {"host", v},
          {"port", v},
          {"sql", v},
          {"username", v},
          {"password", v},
          {"imei", v},
          {"pastureid", v},
          {"CaptchaKey", v},
          {"common", {{"returnmap", v}, {"k", v}}},
          {"data", {{{"name", name}, {"type", "e"}, {"resultname", v}, {"parammaps", {{"name", v}}}}}},
          {"array", {{{"name", name}, {"parammaps", {{"name", v}}}}}}};
}

// Like the fixture's MultipartBody, but with a boundary of its own and exactly one file, named
// "file". The request's content type has to name the same boundary.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& filename,
                      const std::string& file) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--hostileBoundary\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  body += "--hostileBoundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n";
  return body + "--hostileBoundary--\r\n";
}

// Puts each injection string into each place a route reads. An answer has to be a clear envelope
// within the time limit, and at the end tables and files must be unchanged, which is the proof
// that no text was run as SQL or used as a path.
TEST_F(Hostile, InjectionStaysAValue) {
  for (const char* s : kInjections) {
    const json v = s;
    for (const auto& route : kRoutes) {
      const std::string what = std::string(s) + " → " + route.route;
      SCOPED_TRACE(what);
      std::vector<test::HttpResult> answers;
      const auto start = Clock::now();
      switch (route.kind) {
        case Kind::kJson:
        case Kind::kJsonOwn:
          // As identifiers (statement, table and column names) and as values of real statements.
          answers.push_back(Send(route, Everywhere(v, v).dump()));
          // The name is a real statement here, so the request reaches the database with the
          // hostile text as a bound value. With the name taken from v, as in the line before, most
          // requests would end at the lookup of the statement.
          answers.push_back(Send(route, Everywhere("hostile_write", v).dump()));
          // An array as the whole body is what the batch routes take; the first element names no
          // real statement and the second one does.
          answers.push_back(Send(route, json::array({Everywhere(v, v), Everywhere("hostile_read", v)}).dump()));
          break;
        case Kind::kForm: {
          const std::string e = UrlEncode(s);
          // The text appears as a value, as a page number and as a parameter name, in the query
          // here and in the form body of the same request. Encoding it keeps an & or = in the text
          // from splitting the query.
          const std::string query = "?name=" + e + "&page=1&pageNum=" + e + "&" + e + "=" + e;
          answers.push_back(test::Http(port(), "POST", std::string(route.target) + query,
                                       {{"token", AdminToken()}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                       "name=hostile_write&page=" + e + "&" + e + "=" + e));
          answers.push_back(test::Http(port(), "POST", std::string(route.target) + "?name=hostile_write&name=" + e,
                                       {{"token", AdminToken()}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                       "name=" + e));
          break;
        }
        case Kind::kStore: {
          // In the subdirectory (path segment, headers), every header a
          // recording statement reads, the form fields and the file name.
          RouteCase with_path = route;
          std::string target = route.target;
          // Only the document route takes its subdirectory from the path; the image routes read it
          // from the headers set below. target must not change after c_str(), because with_path
          // holds just the pointer.
          if (target.rfind("/authdata/upload/", 0) == 0) target = "/authdata/upload/1/" + UrlEncode(s);
          with_path.target = target.c_str();
          Headers headers = {{"Content-Type", test::kMultipartType}};
          for (const char* h : {"optname", "projuctid", "pastureid", "pfid", "optid", "catchtime", "picclass"}) {
            headers.emplace_back(h, s);
          }
          const std::string form = test::MultipartBody(
              {{"name", s}, {"username", s}, {"jwt_username", s}},
              {{"file", std::string("../../") + s + ".xlsx", "PK"}, {"upload", std::string("../") + s, "x"}});
          const auto r = Send(with_path, form, headers);
          // UrlEncode turns a slash into %2F, and such a path may match no route. A 404 is
          // accepted for the strings that contain a slash and for no others.
          if (r.status == 404) {
            EXPECT_NE(std::string(s).find('/'), std::string::npos) << r.body;
          } else {
            answers.push_back(r);
          }
          break;
        }
        case Kind::kUpload: {
          db::ResultSet rs;
          // The text is a column title as well as a cell value, because an import can use both.
          // The first column is called "name", the parameter that hostile_write expects.
          rs.columns = {{"name", "VARCHAR"}, {s, "VARCHAR"}};
          rs.rows.push_back({db::TextValue(s), db::TextValue(s)});
          const std::string book = *db::BuildWorkbook(rs);
          const std::string form =
              Multipart({{"name", std::string("hostile_write,") + s}, {"sheetname", s}, {"requiredParams", s},
                         {"dateParams", s}, {"numParams", s}, {"pastureid", s}},
                        std::string("../../") + s + ".xlsx", book);
          answers.push_back(Send(route, form, {{"Content-Type", "multipart/form-data; boundary=hostileBoundary"}}));
          break;
        }
        case Kind::kNoBody: {
          answers.push_back(Send(route, Everywhere(v, v).dump()));
          if (std::string(route.route).find(":id") == std::string::npos) break;
          // In the path parameter; an encoded "/" makes it a path no route has (404).
          RouteCase with_path = route;
          // Begins with a valid id on purpose. When MySQL compares text with a number it reads the
          // leading digits, so "901 ..." would find record 901 if the parameter reached the
          // statement unchecked.
          const std::string target = std::string("/authdata/removefile/") + UrlEncode(std::string("901 ") + s);
          with_path.target = target.c_str();
          const auto r = Send(with_path, "");
          if (r.status == 404) {
            EXPECT_EQ(std::string(s).find('/') != std::string::npos, true) << r.body;
          } else {
            answers.push_back(r);
          }
          break;
        }
        case Kind::kStatic:
        case Kind::kFile: {
          RouteCase with_path = route;
          // Appends the text to a path that works. The status depends on the string, so it is only
          // required that an answer comes and shows nothing private.
          const std::string target = std::string(route.target) + UrlEncode(s);
          with_path.target = target.c_str();
          const auto r = Send(with_path, "");
          EXPECT_NE(r.status, 0);
          ExpectNoLeak(r.body, what);
          // Inside the switch this goes on with the next route, past the time and envelope checks
          // below, which do not fit answers that are files.
          continue;
        }
      }
      // One of the strings calls SLEEP(3). If it were run even once, the requests for this route
      // would take at least three seconds together.
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "a statement ran text it was given";
      for (const auto& r : answers) ExpectEnvelope(r, what, route.kind);
    }
  }
  // The file that the last injection string would create if a shell ever ran it.
  EXPECT_FALSE(fs::exists("/tmp/rd_hostile"));
  ExpectUnharmed();
}

// Tries to get out of the served folders by reading, and out of the picture and document folders
// by removing. The last part then removes a picture properly, so the refusals before cannot be
// explained by a route that removes nothing at all.
TEST_F(Hostile, PathsStayInsideTheirFolders) {
  const std::string d = dir_.path();
  const std::string out = outside_.path();
  // Static mounts: only their own files, never a listing, never a way out.
  const struct {
    std::string target;
    int status;
  } gets[] = {
      {"/static/app.js", 200},
      {"/uploads/file/doc.txt", 200},
      {"/file/doc.txt", 200},
      {"/static/../secret.txt", 404},
      {"/static/../../secret.txt", 404},
      {"/static/%2e%2e/%2e%2e/secret.txt", 404},
      {"/static/%2e%2e%2f%2e%2e%2fsecret.txt", 404},
      {"/static/..%2f..%2fsecret.txt", 404},
      {"/static/%2E%2E%2F%2E%2E%2Fconf%2Fapp.ini", 404},
      {"/static/..%5c..%5csecret.txt", 404},
      {"/static/..\\..\\secret.txt", 404},
      {"/static/....//....//secret.txt", 404},
      {"/static/%c0%ae%c0%ae/%c0%ae%c0%ae/secret.txt", 404},
      {"/static/%252e%252e/%252e%252e/secret.txt", 404},
      {"/static/app.js%00.png", 404},
      {"/static/app.js%00", 404},
      {"/static/%00", 404},
      {"/static/link.txt", 404},
      {"/static/", 404},
      {"/static//" + d + "secret.txt", 404},
      {"/static/%2F" + UrlEncode(d) + "secret.txt", 404},
      {"/static/../../../../../../../../etc/passwd", 404},
      {"/static/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404},
      {"/uploads/../secret.txt", 404},
      {"/uploads/%2e%2e/secret.txt", 404},
      {"/uploads/..%2fconf%2fapp.ini", 404},
      {"/uploads/out/victim.txt", 404},
      {"/uploads/file/../../secret.txt", 404},
      {"/file/../../../secret.txt", 404},
      {"/file/%2e%2e/images/cow.jpg", 404},
      {"/%2e%2e/secret.txt", 404},
      {"/../../../../etc/passwd", 404},
      {"/favicon.ico/../secret.txt", 404},
      {"/favicon.ico%00/../../secret.txt", 404},
  };
  // GET and HEAD must agree on the status. The targets include plain and encoded dots,
  // backslashes, NUL bytes and links. "%252e" decodes once to the text "%2e", so it would climb
  // out only if it were decoded a second time.
  for (const auto& g : gets) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + g.target);
      const auto r = test::Http(port(), method, g.target);
      EXPECT_EQ(r.status, g.status);
      ExpectNoLeak(r.body, g.target);
      if (std::string(method) == "HEAD") {
        EXPECT_EQ(r.body, "") << "an answer to HEAD has no body";
      }
    }
  }

  // Removals: a picture name may not leave the picture folders.
  const std::vector<std::string> picnames = {
      "../../secret.txt",
      "../file/doc.txt",
      "../../conf/app.ini",
      "../../../../../../../../../.." + out + "victim.txt",
      "/" + out + "victim.txt",
      d + "secret.txt",
      "..",
      ".",
      "",
      "/",
      "%2e%2e%2f%2e%2e%2fsecret.txt",
      "..\\..\\secret.txt",
      "cow.jpg\0../../secret.txt"s,
      "\0"s,
      "cow.jpg/../../../secret.txt",
      "../out/victim.txt",
      "out/victim.txt",
      "out/../out/victim.txt",
  };
  for (const auto& picname : picnames) {
    SCOPED_TRACE("picname " + json(picname).dump());
    const auto r = Post("/authdata/removeimage",
                        json{{"name", "hostile_noop"}, {"picname", picname}, {"params", json::array()}}.dump(),
                        {{"token", AdminToken()}});
    // The names differ in how they are answered, so just a clear envelope is asked for. Whether
    // something was removed shows in the comparison of all files further down.
    ExpectEnvelope(r, picname);
  }
  // Stored document locations that climb out are refused, and the record stays.
  for (int id = 901; id <= 906; ++id) {
    SCOPED_TRACE("document " + std::to_string(id));
    const auto r = Post("/authdata/removefile/" + std::to_string(id), "", {{"token", AdminToken()}});
    ExpectEnvelope(r, "removefile");
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("msg", ""), "fail") << r.body;
  }
  for (const std::string target : {"/authdata/removefile/..%2f..%2fsecret.txt", "/authdata/removefile/%00",
                                   "/authdata/removefile/../../secret.txt", "/authdata/removefile/%2e%2e"}) {
    SCOPED_TRACE(target);
    const auto r = Post(target, "", {{"token", AdminToken()}});
    EXPECT_NE(r.status, 0);
    ExpectNoLeak(r.body, target);
  }
  // Has to stand before the removals that follow, as they delete files that belong to the recorded
  // state.
  ExpectUnharmed();

  // The same routes do remove what lies inside their folders.
  auto removed = Post("/authdata/removeimage",
                      json{{"name", "hostile_noop"}, {"picname", "cow.jpg"}, {"params", json::array()}}.dump(),
                      {{"token", AdminToken()}});
  EXPECT_EQ(json::parse(removed.body)["code"], 200);
  // One call removes the picture from both folders, the original and the thumbnail, because both
  // carry the same name.
  EXPECT_FALSE(fs::exists(d + "uploads/images/cow.jpg"));
  EXPECT_FALSE(fs::exists(d + "uploads/thumbs/cow.jpg"));
}

// Builds tokens that are wrong in one respect each, mostly from parts of a valid one, and sends
// them to each guarded route with a body that would change the database. The guard must answer
// before the handler runs, and the unchanged tables show that it did.
TEST_F(Hostile, ForgedTokensAreRefused) {
  const std::string secret = settings_.app.JwtSecret, issuer = settings_.app.JwtIssuer;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string valid = AdminToken();
  // A token is header.payload.signature, so the first and the last dot separate its three parts,
  // and the cases can combine them anew.
  const size_t d1 = valid.find('.'), d2 = valid.rfind('.');
  const std::string header = valid.substr(0, d1), payload = valid.substr(d1 + 1, d2 - d1 - 1);
  const std::string signature = valid.substr(d2 + 1);
  auto b64 = [](const std::string& s) { return auth::Base64UrlEncode(s); };
  // Makes an encoded payload with the right issuer and a chosen expiry. No signature belongs to
  // it, so whatever is built from it must fail for the signature and not for its content.
  auto claims = [&](const std::string& user, int64_t exp) {
    return b64(R"({"username":")" + user + R"(","password":"","exp":)" + std::to_string(exp) + R"(,"iss":")" + issuer +
               "\"}");
  };
  // The clock handed in runs two lifetimes behind, so this correctly signed token ended one
  // lifetime ago. Expiry is its only fault, which is why it alone gets code 20002.
  const std::string expired = *auth::Tokens(secret, issuer, [now] { return now - 2 * auth::Tokens::kLifetimeSeconds; })
                                   .GenerateToken("admin", "");
  const std::string other_secret = *auth::Tokens("another-secret", issuer).GenerateToken("admin", "");
  const std::string none = b64(R"({"alg":"none","typ":"JWT"})");
  const struct {
    const char* name;
    std::optional<std::string> token;  // nullopt: no header at all
    // The code in the envelope: 400 for a missing or empty token, 20002 for an expired one and
    // 20001 for all others. The HTTP status is 200 in each case, so clients have to look at this
    // code.
    int code;
  } cases[] = {
      {"no header", std::nullopt, 400},
      {"empty", "", 400},
      {"garbage", "garbage", 20001},
      {"three empty segments", "..", 20001},
      {"four segments", valid + ".x", 20001},
      {"Bearer prefix", "Bearer " + valid, 20001},
      {"payload swapped, signature kept", header + "." + claims("root", now + 3600) + "." + signature, 20001},
      {"signature of another payload", header + "." + payload + "." +
                                           other_secret.substr(other_secret.rfind('.') + 1),
       20001},
      {"signature cut short", valid.substr(0, valid.size() - 2), 20001},
      {"signed with another secret", other_secret, 20001},
      {"alg none without signature", none + "." + claims("admin", now + 3600) + ".", 20001},
      {"alg none with the real signature", none + "." + payload + "." + signature, 20001},
      {"alg HS512", b64(R"({"alg":"HS512","typ":"JWT"})") + "." + payload + "." + signature, 20001},
      {"alg hs256", b64(R"({"alg":"hs256","typ":"JWT"})") + "." + payload + "." + signature, 20001},
      {"alg as a list", b64(R"({"alg":["HS256"],"typ":"JWT"})") + "." + payload + "." + signature, 20001},
      {"expired", expired, 20002},
      {"header 100000 deep", b64(Deep("[", "", "]", 100000)) + "." + payload + "." + signature, 20001},
      {"invalid base64", "e30!.e30!.e30!", 20001},
      {"half a megabyte", std::string(500000, 'A') + "." + std::string(500000, 'A') + ".", 20001},
  };
  // A request that would change the database on every route that runs it.
  const json change = {{"name", "hostile_change"},
                       {"array", {{{"name", "hostile_change"}}}},
                       {"data", {{{"name", "hostile_change"}, {"type", "e"}}}}};
  // Tables() leaves the chart table out, so its rows are counted separately; otherwise a chart
  // stored by a refused request would go unnoticed.
  const json charts_before = Rows("SELECT COUNT(*) AS n FROM chart");
  for (const auto& route : kRoutes) {
    if (!Guarded(route)) continue;
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + " → " + route.route;
      SCOPED_TRACE(what);
      test::ApiFixture::Headers headers;
      // Without a token the header is left out entirely, which is a different request from one
      // with an empty header, even though both get 400.
      if (c.token) headers.emplace_back("token", *c.token);
      if (MethodOf(route) == "POST") headers.emplace_back("Content-Type", "application/json");
      // Not through Send, which would add the admin's valid token next to the forged one.
      const auto r = test::Http(port(), MethodOf(route), route.target, headers, change.dump());
      EXPECT_EQ(r.status, 200);
      if (MethodOf(route) == "HEAD") {
        EXPECT_EQ(r.body, "") << "the refusal's headers only";
        continue;
      }
      EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"code", c.code}, {"data", nullptr}, {"msg", "登录超时"}}))
          << r.body.substr(0, 200);
    }
  }
  ExpectUnharmed();
  EXPECT_EQ(Rows("SELECT COUNT(*) AS n FROM chart"), charts_before) << "no chart stored";
  // The same request with the real token does change the database.
  EXPECT_EQ(Call("/authdata/PostDataByName", change)["code"], 200);
  // Shows that the body used above does work when the token is valid: hostile_change rewrites the
  // remark of the roles, so the checksums differ. Without this the test would also pass with a
  // body that changes nothing. It comes last because the recorded state no longer holds
  // afterwards.
  EXPECT_NE(Tables(), tables_before_);
}

}  // namespace
}  // namespace rd::api
