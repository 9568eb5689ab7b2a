// Link-table updates, removal of stored images and documents, and the
// installation helpers, over HTTP against the real database.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "api/diagnostics.h"
#include "api/fixture.h"
#include "api/relations.h"

namespace rd::api {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Rows read without arguments come back as text; compare everything as text.
std::string Str(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The object check comes first because looking up a key in a value that is not an object throws.
// For such a reply both helpers return false, so it counts neither as a failure nor as a success.
bool IsFailure(const json& reply) { return reply.is_object() && reply["msg"] == "fail"; }
bool IsSuccess(const json& reply) { return reply.is_object() && reply["msg"] == "ok"; }

// ---------------------------------------------------------------- relations

class RelationTest : public test::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so this one has
    // to stop by itself before it uses db_.
    if (IsSkipped() || HasFatalFailure()) return;
    db_->Exec("CREATE TABLE cow_feed (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, ownerid BIGINT NOT NULL, "
              "feedid INT NOT NULL)");
    // Owner 8 shares feeds 1 and 2 with owner 7, so a delete that forgot the owner condition would
    // show up in Links("8"). The generated ids let a test tell a kept row from one deleted and
    // inserted again.
    db_->Exec("INSERT INTO cow_feed (ownerid, feedid) VALUES (7, 1), (7, 2), (7, 3), (8, 1), (8, 2)");
  }

  // The owner is fixed at 7, while table and column names are parameters because they travel in
  // the request; the identifier test replaces them one at a time.
  json Update(const json& values, const std::string& table = "cow_feed", const std::string& owner_col = "ownerid",
              const std::string& value_col = "feedid") {
    return Call("/authdata/UpdateDataRelation", {{"name", table},
                                                  {"dataname", owner_col},
                                                  {"datavalue", "7"},
                                                  {"valuename", value_col},
                                                  {"values", values}});
  }
  // feedid → row id of owner 7.
  std::map<std::string, std::string> Links(const std::string& owner = "7") {
    // Two rows with the same feedid share one entry, which holds the id of the row read last. A
    // duplicate link can therefore show up as a changed id but not as a larger size.
    std::map<std::string, std::string> out;
    for (const auto& row : Rows("SELECT id, feedid FROM cow_feed WHERE ownerid = " + owner)) {
      out[Str(row["feedid"])] = Str(row["id"]);
    }
    return out;
  }
};

TEST_F(RelationTest, LeavesExactlyTheGivenValuesAndKeepsExistingRows) {
  const auto before = Links();
  // Owner 7 starts with 1, 2 and 3, so 1 has to go, 4 has to be added, and 2 and 3 stay. Text and
  // number members are mixed to show that both are accepted.
  const json reply = Update(json::array({"2", 3, "4"}));
  ASSERT_TRUE(IsSuccess(reply)) << reply.dump();
  // The count covers the delete alone; the inserted link to 4 is not part of it.
  EXPECT_EQ(reply["data"]["RowsAffected"], 1) << "only the link to 1 is deleted";

  const auto after = Links();
  EXPECT_EQ(after.size(), 3u);
  ASSERT_TRUE(after.count("2") && after.count("3") && after.count("4")) << json(after).dump();
  // Equal ids prove that the rows were left in place, not deleted and inserted anew.
  EXPECT_EQ(after.at("2"), before.at("2"));
  EXPECT_EQ(after.at("3"), before.at("3"));
  EXPECT_EQ(Links("8"), (std::map<std::string, std::string>{{"1", Links("8").at("1")}, {"2", Links("8").at("2")}}));
  EXPECT_EQ(Links("8").size(), 2u) << "another owner's links are untouched";

  // Repeating the request, with a duplicate member, creates no duplicate link.
  ASSERT_TRUE(IsSuccess(Update(json::array({"2", "3", "4", "4"}))));
  // The maps are compared with their ids, so replacing the rows would fail here even if the set of
  // feeds stayed the same.
  EXPECT_EQ(Links(), after);
}

TEST_F(RelationTest, EmptyValuesRemoveAllOfTheOwnersLinks) {
  // An array that is present but empty is a valid request to remove everything; leaving the array
  // out is refused, see RefusesAMissingValuesArray.
  const json reply = Update(json::array());
  ASSERT_TRUE(IsSuccess(reply)) << reply.dump();
  EXPECT_EQ(reply["data"]["RowsAffected"], 3);
  EXPECT_TRUE(Links().empty());
  EXPECT_EQ(Links("8").size(), 2u);
}

TEST_F(RelationTest, AFailingStatementUndoesTheWholeRequest) {
  // "x" is no integer: its insert fails after the insert of 9 has run.
  const json reply = Update(json::array({"9", "x"}));
  EXPECT_TRUE(IsFailure(reply)) << reply.dump();
  // The list names none of 1, 2 and 3, so the request also asks for their removal. Three links
  // left means the delete was undone, and the missing 9 means the earlier insert was undone as
  // well.
  EXPECT_EQ(Links().size(), 3u);
  EXPECT_FALSE(Links().count("9"));
}

TEST_F(RelationTest, RefusesNamesThatAreNotPlainIdentifiersBeforeAnyStatement) {
  // One character over the limit, so this name is refused for its length alone.
  const std::string too_long(kMaxIdentifierLength + 1, 'a');
  const std::vector<std::string> bad = {"cow feed", "cow_feed`", "cow'feed", "", "1cow", "cow_feed;", "ä", too_long};
  for (const auto& name : bad) {
    // Each bad name is tried as table, owner column and value column while the other two stay
    // valid, 24 requests in all, so a check missing for one position cannot hide behind the
    // others.
    for (int position = 0; position < 3; ++position) {
      SCOPED_TRACE("name <" + name + "> at " + std::to_string(position));
      // An empty list would delete every link of owner 7 if anything ran.
      const json reply = Update(json::array(), position == 0 ? name : "cow_feed", position == 1 ? name : "ownerid",
                                position == 2 ? name : "feedid");
      EXPECT_TRUE(IsFailure(reply)) << reply.dump();
      EXPECT_EQ(Links().size(), 3u);
    }
  }
}

TEST_F(RelationTest, RefusesAMissingValuesArray) {
  // "values" is left out altogether. Reading that as an empty list would delete all three links of
  // owner 7.
  const json reply = Call("/authdata/UpdateDataRelation",
                          {{"name", "cow_feed"}, {"dataname", "ownerid"}, {"datavalue", "7"}, {"valuename", "feedid"}});
  EXPECT_TRUE(IsFailure(reply)) << reply.dump();
  EXPECT_EQ(Links().size(), 3u);
}

TEST(RelationIdentifier, PlainIdentifiers) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Letters, digits and underscore are accepted, with no digit in front, up to 64 characters. The
  // name with a NUL byte is built with an explicit length; as a plain literal it would end at "a"
  // and be a valid name.
  const Case cases[] = {{"a", true},          {"_x1", true},  {"Feed_2", true},   {"", false},
                        {"1a", false},        {"a-b", false}, {"a.b", false},     {"a b", false},
                        {"a`b", false},       {std::string("a\0b", 3), false}, {std::string(64, 'z'), true},
                        {std::string(65, 'z'), false}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainIdentifier(c.name), c.ok) << c.name;
}

// ---------------------------------------------------------------- removals

TEST(RemovalLocation, StaysInsideItsBaseDirectory) {
  // program and save together form the base directory, parts are joined below it, and an empty
  // want means that the location is refused.
  struct Case {
    std::string program, save;
    std::vector<std::string> parts;
    std::optional<std::string> want;
  };
  // The path is judged after it is resolved: "cows/../a.jpg" stays inside and is accepted, while
  // "cows/.." ends at the base itself and is refused. A leading slash counts from the base, not
  // from the root. "../images2/a.jpg" resolves to a sibling whose path begins with the same
  // characters as the base, so a plain prefix comparison without the separator would let it
  // through. With no base at all, paths are relative and still may not climb.
  const Case cases[] = {
      {"/srv/app/", "uploads/images/", {"cows/a.jpg"}, "/srv/app/uploads/images/cows/a.jpg"},
      {"/srv/app/", "uploads/images", {"cows//./a.jpg"}, "/srv/app/uploads/images/cows/a.jpg"},
      {"/srv/app/", "uploads/images/", {"cows/../a.jpg"}, "/srv/app/uploads/images/a.jpg"},
      {"/srv/app/", "uploads/images/", {"/a.jpg"}, "/srv/app/uploads/images/a.jpg"},
      {"/srv/app/", "uploads/file/", {"docs", "b.pdf"}, "/srv/app/uploads/file/docs/b.pdf"},
      {"/srv/app/", "uploads/images/", {"../a.jpg"}, std::nullopt},
      {"/srv/app/", "uploads/images/", {"cows/../../../etc/passwd"}, std::nullopt},
      {"/srv/app/", "uploads/images/", {"../images2/a.jpg"}, std::nullopt},
      {"/srv/app/", "uploads/images/", {""}, std::nullopt},
      {"/srv/app/", "uploads/images/", {"cows/.."}, std::nullopt},
      {"/srv/app/", "uploads/file/", {"..", "x"}, std::nullopt},
      {"/srv/app/", "uploads/file/", {"", ""}, std::nullopt},
      {"/srv/app/", "uploads/images/", {std::string("a\0b", 3)}, std::nullopt},
      {"", "uploads/", {"a.jpg"}, "uploads/a.jpg"},
      {"", "", {"a.jpg"}, "a.jpg"},
      {"", "", {"../a.jpg"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got;
    // The parts are passed as a braced list, so each length used in the table has a call of its
    // own; a case with three parts would need another branch.
    if (c.parts.size() == 1) got = LocationInside(c.program, c.save, {c.parts[0]});
    else got = LocationInside(c.program, c.save, {c.parts[0], c.parts[1]});
    EXPECT_EQ(got, c.want) << c.program << c.save << " " << json(c.parts).dump();
  }
}

class RemovalTest : public test::ApiFixture {
 protected:
  void SetUp() override {
    // The save paths are set ahead of the base SetUp so that whatever it builds from settings_
    // already has them.
    settings_.app.ImageSavePath = "uploads/images/";
    settings_.app.ThumbnailSavePath = "uploads/thumbnail/";
    settings_.app.FileSavePath = "uploads/file/";
    ApiFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Both statements are found by name and take the picture id. pic_broken names a table that
    // does not exist, so it is known to the service but fails when it runs.
    AddSql("pic_del", "DELETE FROM eq_pic WHERE id = ?", "");
    AddSql("pic_broken", "DELETE FROM eq_pic_missing WHERE id = ?", "");
    db_->Exec("INSERT INTO eq_pic (id, picname, newpicname, picpath) VALUES (11, 'cow.jpg', 'abc.jpg', 'herd')");
  }
  // These helpers append directly to dir_.path(), which therefore has to end in a slash.
  std::string Image(const std::string& name) { return dir_.path() + "uploads/images/" + name; }
  std::string Thumb(const std::string& name) { return dir_.path() + "uploads/thumbnail/" + name; }
  std::string Doc(const std::string& name) { return dir_.path() + "uploads/file/" + name; }
  // The id is fixed at 11, the row inserted in SetUp. Statement and file name are independent, so
  // a test can pair a failing statement with files that do exist.
  json RemoveImage(const std::string& sql, const std::string& picname) {
    return Call("/authdata/removeimage", {{"name", sql}, {"params", json::array({"11"})}, {"picname", picname}});
  }
  size_t PicRows() { return Rows("SELECT id FROM eq_pic WHERE id = 11").size(); }
};

TEST_F(RemovalTest, ImageAndThumbnailRemovedWithTheStatement) {
  // Image and thumbnail share one relative name under two different save directories; the request
  // gives it once.
  test::WriteFile(Image("herd/abc.jpg"), "img");
  test::WriteFile(Thumb("herd/abc.jpg"), "thumb");
  const json reply = RemoveImage("pic_del", "herd/abc.jpg");
  ASSERT_TRUE(IsSuccess(reply)) << reply.dump();
  EXPECT_EQ(reply["data"]["RowsAffected"], 1);
  EXPECT_EQ(PicRows(), 0u);
  EXPECT_FALSE(fs::exists(Image("herd/abc.jpg")));
  EXPECT_FALSE(fs::exists(Thumb("herd/abc.jpg")));
}

TEST_F(RemovalTest, MissingThumbnailStillRemovesTheImage) {
  test::WriteFile(Image("herd/abc.jpg"), "img");
  // No thumbnail was written, and its absence neither turns the reply into a failure nor keeps the
  // image.
  const json reply = RemoveImage("pic_del", "herd/abc.jpg");
  EXPECT_TRUE(IsSuccess(reply)) << reply.dump();
  EXPECT_FALSE(fs::exists(Image("herd/abc.jpg")));
  EXPECT_EQ(PicRows(), 0u);
}

TEST_F(RemovalTest, FailedStatementStillRemovesFilesAndAnswersTheError) {
  test::WriteFile(Image("herd/abc.jpg"), "img");
  test::WriteFile(Thumb("herd/abc.jpg"), "thumb");
  const json reply = RemoveImage("pic_broken", "herd/abc.jpg");
  EXPECT_TRUE(IsFailure(reply)) << reply.dump();
  // The reply carries the database's own message, recognised by the table name in it, although the
  // files were removed.
  EXPECT_NE(Str(reply["data"]).find("eq_pic_missing"), std::string::npos) << reply.dump();
  EXPECT_FALSE(fs::exists(Image("herd/abc.jpg")));
  EXPECT_FALSE(fs::exists(Thumb("herd/abc.jpg")));
}

TEST_F(RemovalTest, UnknownStatementRemovesNothing) {
  test::WriteFile(Image("herd/abc.jpg"), "img");
  const json reply = RemoveImage("no_such_statement", "herd/abc.jpg");
  // An unknown name is answered as a success with null data, so "msg" alone does not tell a caller
  // that something was removed. Unlike with a statement that fails, the files stay.
  ASSERT_TRUE(IsSuccess(reply)) << reply.dump();
  EXPECT_TRUE(reply["data"].is_null());
  EXPECT_TRUE(fs::exists(Image("herd/abc.jpg")));
  EXPECT_EQ(PicRows(), 1u);
}

TEST_F(RemovalTest, ImageNamesLeavingTheSaveDirectoryRemoveNothing) {
  // One file at each place the names below lead to: two levels above the image directory, one
  // level above it, and in a sibling whose name starts the same way.
  const std::vector<std::string> victims = {dir_.path() + "victim.txt", dir_.path() + "uploads/victim.txt",
                                            dir_.path() + "uploads/images2/victim.txt"};
  for (const auto& v : victims) test::WriteFile(v, "keep");
  test::WriteFile(Image("herd/victim.txt"), "keep");  // so that the directory exists
  // Taken from uploads/images/, "herd/../../victim.txt" leads to uploads/victim.txt, and
  // "herd/../../../victim.txt" to victim.txt in the test's root directory.
  for (const std::string name : {"../victim.txt", "../../victim.txt", "herd/../../victim.txt",
                                 "/../../victim.txt", "../images2/victim.txt", "herd/../../../victim.txt"}) {
    // The first request deletes row 11. The later ones match no row, and a delete that matches
    // nothing still succeeds.
    const json reply = RemoveImage("pic_del", name);
    EXPECT_TRUE(IsSuccess(reply)) << name << ": the statement's outcome is answered";
  }
  for (const auto& v : victims) EXPECT_TRUE(fs::exists(v)) << v;
}

TEST_F(RemovalTest, DocumentRemovedWithItsRecord) {
  test::WriteFile(Doc("contracts/d41d8.pdf"), "pdf");
  // The file is located from docpath and newdocname, here contracts/d41d8.pdf below the document
  // directory; docname has no part in it.
  db_->Exec("INSERT INTO eq_doc (id, docname, newdocname, docpath) VALUES (21, 'c.pdf', 'd41d8.pdf', 'contracts')");
  const json reply = Call("/authdata/removefile/21", json::object());
  ASSERT_TRUE(IsSuccess(reply)) << reply.dump();
  EXPECT_EQ(reply["data"], "OK");
  EXPECT_FALSE(fs::exists(Doc("contracts/d41d8.pdf")));
  EXPECT_TRUE(Rows("SELECT id FROM eq_doc WHERE id = 21").empty());
}

TEST_F(RemovalTest, DocumentThatCannotBeRemovedKeepsItsRecord) {
  test::WriteFile(dir_.path() + "uploads/victim.txt", "keep");
  test::WriteFile(dir_.path() + "victim.txt", "keep");
  // This keeps the contracts directory present and not empty. Case 34 resolves to the directory
  // itself, and neither it nor its content may be removed.
  test::WriteFile(Doc("contracts/other.pdf"), "pdf");
  struct Case {
    int id;
    std::string docpath, newdocname;
  };
  const Case cases[] = {
      {31, "..", "victim.txt"},            // outside the document directory
      {32, "../..", "victim.txt"},         // further outside
      {33, "contracts", "gone.pdf"},       // file already missing
      {34, "contracts", ""},               // a directory, not a file
      {35, "", ""},                        // the document directory itself
  };
  for (const auto& c : cases) {
    db_->Exec("INSERT INTO eq_doc (id, newdocname, docpath) VALUES (" + std::to_string(c.id) + ", '" +
              c.newdocname + "', '" + c.docpath + "')");
    const json reply = Call("/authdata/removefile/" + std::to_string(c.id), json::object());
    // Unlike an image's statement, a document's record depends on its file: if the file cannot be
    // removed, the record stays and the reply is a failure.
    EXPECT_TRUE(IsFailure(reply)) << c.id << " " << reply.dump();
    EXPECT_EQ(Rows("SELECT id FROM eq_doc WHERE id = " + std::to_string(c.id)).size(), 1u) << c.id;
  }
  EXPECT_TRUE(fs::exists(dir_.path() + "uploads/victim.txt"));
  EXPECT_TRUE(fs::exists(dir_.path() + "victim.txt"));
  EXPECT_TRUE(fs::exists(Doc("contracts/other.pdf")));
}

TEST_F(RemovalTest, UnknownDocumentIdRemovesNothing) {
  test::WriteFile(Doc("keep.pdf"), "pdf");
  // No record has this id, so there is no path to remove and the request fails.
  const json reply = Call("/authdata/removefile/999", json::object());
  EXPECT_TRUE(IsFailure(reply)) << reply.dump();
  EXPECT_TRUE(fs::exists(Doc("keep.pdf")));
}

TEST_F(RemovalTest, RoutesNeedAToken) {
  for (const std::string path : {"/authdata/removefile/21", "/authdata/removeimage", "/authdata/UpdateDataRelation",
                                 "/authdata/Testpartitions", "/authdata/testdata"}) {
    // Post is given no token here. A body that is not JSON counts as refused too, since the check
    // is merely that no reply says "ok".
    const auto r = Post(path, "{}");
    const json j = json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_object() && j["msg"] == "ok") << path << " " << r.body;
  }
}

// ---------------------------------------------------------------- diagnostics

TEST(DiagnosticScript, SplitsAtSemicolonsWithoutEmptyPieces) {
  struct Case {
    std::string script;
    std::vector<std::string> want;
  };
  // "A;;\n;B;\n" splits into A, nothing, a newline, B and a newline; pieces that are blank after
  // trimming are dropped, which leaves A and B. Sent to the server, a blank piece would be an
  // error of its own.
  const Case cases[] = {
      {"CREATE TABLE a (x INT);", {"CREATE TABLE a (x INT)"}},
      {"A;B", {"A", "B"}},
      {"A;;\n;B;\n", {"A", "B"}},
      {"", {}},
      {" ; \n\t;", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptPieces(c.script), c.want) << c.script;
}

class DiagnosticTest : public test::ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_info_ = *test::TestDbServer();
    // The process id separates test programs running at the same time, the counter separates the
    // tests within one. The result is a plain identifier, as the request requires of a database
    // name.
    static std::atomic<int> counter{0};
    target_ = "rd_tp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  }
  void TearDown() override {
    // The service creates this database beside the fixture's own, so it has to be dropped here,
    // while db_ still exists. db_ is empty if SetUp did not get that far.
    if (db_) db_->engine().executor().Exec("DROP DATABASE IF EXISTS " + target_, {});
    ApiFixture::TearDown();
  }
  json Request(const std::string& name, const std::string& password) {
    const std::string& hp = server_info_.host;
    const auto colon = hp.rfind(':');
    return {{"databaseName", name},
            {"user", server_info_.user},
            {"passWord", password},
            {"host", hp.substr(0, colon)},
            {"port", colon == std::string::npos ? "3306" : hp.substr(colon + 1)}};
  }
  // Success and failure both come back as text in "data", so the tests tell them apart by its
  // first characters.
  std::string Partitions(const json& request) { return Str(Call("/authdata/Testpartitions", request)["data"]); }
  void SetScript(const std::string& script) {
    // The script is bound as a value, so its quotes and semicolons reach the table unchanged. The
    // assertion below leaves this helper alone, not the test that called it.
    auto r = db_->engine().executor().Exec("INSERT INTO sql_new (`sql`) VALUES (?)", {db::TextValue(script)});
    ASSERT_TRUE(r.ok()) << r.status().message();
  }

  test::DbServer server_info_;
  std::string target_;
};

TEST_F(DiagnosticTest, CreatesTheDatabaseOnceAndRunsEveryPiece) {
  // The script can be run again: the table is created only if missing, and each run adds one row.
  SetScript("CREATE TABLE IF NOT EXISTS herd (id INT);\nINSERT INTO herd VALUES (1);\n");
  for (int run = 0; run < 2; ++run) {
    // In the second run the database exists already, which must not count as an error.
    EXPECT_EQ(Partitions(Request(target_, server_info_.password)), "成功" + target_) << "run " << run;
  }
  const json rows = Rows("SELECT COUNT(*) AS n FROM " + target_ + ".herd");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Str(rows[0]["n"]), "2") << "both runs inserted their row into the same database";
}

TEST_F(DiagnosticTest, AFailingPieceDoesNotStopTheRest) {
  // The broken piece stands between two good ones; finding both tables afterwards shows that the
  // pieces after a failure still run, although the reply reports the failure.
  SetScript("CREATE TABLE first_t (id INT);SELEC broken;CREATE TABLE last_t (id INT);");
  const std::string reply = Partitions(Request(target_, server_info_.password));
  EXPECT_TRUE(reply.starts_with("失败")) << reply;
  EXPECT_NE(reply.find("SELEC"), std::string::npos) << reply;
  EXPECT_EQ(Rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" + target_ + "'").size(), 2u);
}

TEST_F(DiagnosticTest, RefusesNamesThatAreNotPlainIdentifiers) {
  SetScript("CREATE TABLE t (id INT);");
  // A database name cannot be bound as a statement parameter and has to be written into the SQL
  // text, so the identifier check must refuse it beforehand. The name with the backtick would
  // otherwise close the quoting and add a statement of its own.
  for (const std::string name : {"", "a b", "x`; DROP DATABASE mysql; --", "a-b", "../x", "db.x", "ä"}) {
    const std::string reply = Partitions(Request(name, server_info_.password));
    EXPECT_TRUE(reply.starts_with("失败")) << name << ": " << reply;
    EXPECT_TRUE(Rows("SELECT schema_name FROM information_schema.schemata WHERE schema_name = '" +
                     std::string(name == "ä" ? "x" : "a b") + "'").empty());
  }
}

TEST_F(DiagnosticTest, FailuresAreAnsweredAsText) {
  // No script stored yet.
  EXPECT_EQ(Partitions(Request(target_, server_info_.password)), "失败：");
  // Stored after the first request, because that one needs the script table to be empty.
  SetScript("CREATE TABLE t (id INT);");
  const std::string wrong = "wrong-pw-5d1c";
  const std::string reply = Partitions(Request(target_, wrong));
  EXPECT_TRUE(reply.starts_with("失败")) << reply;
  EXPECT_EQ(reply.find(wrong), std::string::npos) << "the password is not echoed";
  EXPECT_TRUE(Rows("SELECT schema_name FROM information_schema.schemata WHERE schema_name = '" + target_ + "'").empty());
}

TEST_F(DiagnosticTest, ConnectsOnlyToTheServiceDatabase) {
  SetScript("CREATE TABLE t (id INT);");
  // A listener that would take the connection and never answer (a stall
  // per request): it must not even be connected to.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  // The port is left at 0, so the system picks a free one at bind; getsockname below reads it back
  // for the requests.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections to a listening socket without an accept, so an attempt by the
  // service would wait in the queue and be found at the end of the test.
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string other_port = std::to_string(ntohs(addr.sin_port));

  const json own = Request(target_, server_info_.password);
  const std::string own_host = own["host"], own_port = own["port"];
  // In turn: the right host with the listener's port, another spelling of the host, another
  // address, and no port. Each differs from the service's own server in one value, and that is
  // enough to be refused.
  const std::pair<std::string, std::string> elsewhere[] = {
      {own_host, other_port}, {"localhost", own_port}, {"10.255.255.1", own_port}, {own_host, ""}};
  for (const auto& [host, port] : elsewhere) {
    json request = own;
    request["host"] = host;
    request["port"] = port;
    EXPECT_EQ(Partitions(request), "失败：只能连接本服务所用的数据库服务器") << host << ":" << port;
  }
  // The listener is non-blocking, so accept returns -1 at once when nobody has connected.
  EXPECT_EQ(::accept(listener, nullptr, nullptr), -1) << "a connection was opened elsewhere";
  ::close(listener);
  EXPECT_TRUE(Rows("SELECT schema_name FROM information_schema.schemata WHERE schema_name = '" + target_ + "'").empty());
  // The service's own server is accepted.
  EXPECT_EQ(Partitions(own), "成功" + target_);
}

TEST_F(DiagnosticTest, RefusedLoginsAllGetOneText) {
  SetScript("CREATE TABLE t (id INT);");
  json unknown_user = Request(target_, server_info_.password);
  unknown_user["user"] = "rd_nobody_7e1";
  const std::string by_user = Partitions(unknown_user);
  const std::string by_password = Partitions(Request(target_, "wrong-pw-5d1c"));
  EXPECT_TRUE(by_user.starts_with("失败")) << by_user;
  // Two different texts would let a caller find out which user names exist.
  EXPECT_EQ(by_password, by_user) << "a wrong password reads like a wrong user";
  EXPECT_EQ(by_user.find("rd_nobody"), std::string::npos) << by_user;
}

class ThrottledDiagnosticTest : public DiagnosticTest {
 protected:
  // Set in the constructor, which gtest runs before SetUp. The low limit is reached with three
  // wrong passwords.
  ThrottledDiagnosticTest() { settings_.app.LoginFailLimit = 3; }
};

TEST_F(ThrottledDiagnosticTest, FailedConnectionsCountAsFailedLogins) {
  SetScript("CREATE TABLE t (id INT);");
  AdminToken();  // before the address is blocked
  // This is the first of three failures; the loop adds two more, which reaches the limit of 3. The
  // text is kept because the refusal by the limit has to read the same as a wrong password.
  const std::string refused = Partitions(Request(target_, "guess-0"));
  for (int guess = 1; guess < 3; ++guess) {
    EXPECT_EQ(Partitions(Request(target_, "guess-" + std::to_string(guess))), refused) << guess;
  }
  // The right password now: refused without connecting, so nothing is made.
  EXPECT_EQ(Partitions(Request(target_, server_info_.password)), refused);
  EXPECT_TRUE(Rows("SELECT schema_name FROM information_schema.schemata WHERE schema_name = '" + target_ + "'").empty());
  // An empty token means that the login was refused. Failures on the diagnostic route and on the
  // login page count against one limit, so neither gives extra attempts.
  EXPECT_EQ(Login("admin", "admin123"), "") << "the logins share the bound";
}

TEST_F(DiagnosticTest, TestDataEchoesTheTextAndTheCaller) {
  const json reply = Call("/authdata/testdata", {{"sql", "abc"}});
  ASSERT_TRUE(IsSuccess(reply)) << reply.dump();
  // The name after "token:" is that of the user who sent the request, here the admin whose token
  // Call uses.
  EXPECT_EQ(reply["data"], "你录入的名字是：abc；token:admin");
}

}  // namespace
}  // namespace rd::api
