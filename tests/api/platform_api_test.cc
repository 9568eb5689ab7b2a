// The outside feeding-platform link against a fake platform and the real
// database: the master-data pull over HTTP, the record push, its marks and
// the lease that keeps two instances from pushing the same records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/fixture.h"
#include "platform/client.h"
#include "platform/fake_platform.h"
#include "platform/link.h"
#include "platform/push.h"
#include "platform/schedule.h"

namespace rd::api {
namespace {

using nlohmann::json;
using test::FakeAnswer;

// The platform's path constants are string views, and std::string takes no implicit conversion
// from a view, so calls to the fake spell it out here once.
std::string Path(std::string_view p) { return std::string(p); }

// An object nested `levels` deep.
std::string Deep(int levels) {
  std::string out;
  // Built with a loop so that 100000 levels cost no recursion here. Deep(2) gives {"a":{"a":1}}.
  for (int i = 0; i < levels; ++i) out += R"({"a":)";
  return out + "1" + std::string(levels, '}');
}

// Sends the same body without stating its size first, so the client can't refuse it from the
// announcement and has to notice the limit while reading. The error messages of the two oversized
// cases differ for this reason.
FakeAnswer Unannounced(std::string body) {
  FakeAnswer a = FakeAnswer::Json(std::move(body));
  a.unannounced = true;
  return a;
}

// Runs the service with the platform link switched on and pointed at a fake platform. Pull drives
// the master-data side over HTTP, while the push tests build a Link with PushLink and call the
// push functions directly on the fixture's database.
class Platform : public test::ApiFixture {
 protected:
  // The settings are filled in here because gtest constructs the fixture before it calls SetUp.
  // fake_ is a member, so it already exists when this body asks for its address, even though it is
  // declared last.
  Platform() {
    settings_.server.GRFD = "1";
    settings_.server.GRFDURL = fake_.base_url();
    // In seconds. It cuts off a silent platform and also bounds how long a step may spend writing
    // its answer, so tests that wait for either stay short.
    settings_.server.GRFDTimeout = 1;
  }
  void SetUp() override {
    ApiFixture::SetUp();
    // A skip in the base SetUp only returns from that function. Without this check the next line
    // would go on to use db_ in a test that is not meant to run.
    if (IsSkipped()) return;
    // The schema name is known only once the base SetUp has set up db_, so this can't move to the
    // constructor with the other settings.
    settings_.database.FarmSchema = db_->options().database;
  }

  // A failed step also answers code 200, with msg "fail" and the step's message in data. A clean
  // run has null data, so check data or msg as well as the code.
  json Pull(const std::string& pastureid) { return Call("/authdata/getDorm", {{"pastureid", pastureid}}); }
  // Wraps the data in the platform's success envelope, status 0. Tests that need a refusal, a
  // broken body or silence go to fake_.Answer directly.
  void Answer(std::string_view path, const json& data) {
    fake_.Answer(Path(path), FakeAnswer::Json(json{{"status", 0}, {"data", data}}.dump()));
  }
  // Meant for queries of one column: the JSON object keeps its keys sorted, so with several
  // columns the alphabetically first one would be returned. An empty result becomes a visible text
  // in the failed comparison, and SQL NULL that arrives as JSON null becomes "null".
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    if (rows.empty()) return "<no row>";
    const json& v = rows[0].begin().value();
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  // The push functions take their link as an argument, so these tests can tighten its limits
  // without touching the service's settings.
  platform::Link PushLink() {
    platform::Link link;
    link.enabled = true;
    link.base_url = fake_.base_url();
    link.limits.total = std::chrono::seconds(2);
    link.farm_schema = db_->options().database;
    return link;
  }
  // The records pushed to `path`, parsed.
  std::vector<json> Pushed(std::string_view path) {
    std::vector<json> out;
    // The record travels as JSON text in one form field. A malformed record makes the parse throw,
    // which fails the test.
    for (const auto& r : fake_.Requests(Path(path))) out.push_back(json::parse(r.FormField("formData")));
    return out;
  }
  // The push tests compare the whole downloadedplan table and count requests, so plans already in
  // the database would disturb them. The two detail tables go too, since their rows point to plans
  // by PID.
  void ClearPlans() {
    for (const char* t : {"downloadedplan", "downloadplandtl1", "downloadplandtl2"}) {
      db_->Exec(std::string("DELETE FROM ") + t);
    }
  }

  test::FakePlatform fake_;
};

// Three pulls for one farm. The first fills empty tables, the second mixes changed and unchanged
// records over local edits, and the third changes the formula. A record's modifiedAt is kept in
// backup2, and an equal value means the record is left as it is.
TEST_F(Platform, PullWritesEveryStepThenOnlyWhatChanged) {
  Answer(platform::kMaterialCategoryPath, json::parse(R"([{"feedclassName":"精料","feedclassId":"FC9"},
      {"feedclassName":"矿物质","feedclassId":"FC3"}])"));
  Answer(platform::kCowCategoryPath, json::parse(R"([{"cowClassCode":"C7","cowClassName":"后备牛"}])"));
  Answer(platform::kDormPath,
         json::parse(R"([{"penId":"P1","penName":"一栏","cowCount":120,"ccountRatio":"35%","modifiedAt":"m1"}])"));
  // The two feeds cover values that are no number. On a new feed, dry matter "~" and an empty
  // price are both stored as 0; the second pull shows that on a known feed they leave the stored
  // value alone.
  Answer(platform::kMaterialPath, json::parse(R"([
      {"fId":"F1","fName":"青贮","feedclassName":"精料","dryMatter":"~","price":"0.5","modifiedAt":"m1"},
      {"fId":"F2","fName":"干草","feedclassName":"精料","dryMatter":"88","price":"","modifiedAt":"m1"}])"));
  const json formula = json::parse(R"([{"ftId":"T1","ftName":"配方A","modifiedAt":"m1","feedList":[
      {"fId":"F1","fName":"青贮","fodderWeight":"25","mixNo":"1","autosecond":"","allowableError":"3"},
      {"fId":"F2","fName":"干草","fodderWeight":"4","mixNo":"2","autosecond":"5"}]}])");
  Answer(platform::kFormulaPath, formula);

  json answer = Pull("2000");
  ASSERT_EQ(answer["code"], 200) << answer;
  EXPECT_TRUE(answer["data"].is_null());
  // The body is the same for the five requests and carries a fixed farmId; the pastureid given to
  // Pull does not appear in it.
  for (const auto& r : fake_.Requests()) EXPECT_EQ(r.body, R"({"farmId":4090})") << r.path;
  // One request per step: feed classes, cow classes, pens, feeds and formulas.
  EXPECT_EQ(fake_.Requests().size(), 5u);

  EXPECT_EQ(Rows("SELECT fcname, fccode, backup1, bigfeedclassid, bigfeedclassname, enable FROM feedclass "
                 "WHERE pastureid = '2000' ORDER BY fcname"),
            json::parse(R"([{"fcname":"矿物质","fccode":"FC3","backup1":"FC3","bigfeedclassid":"3",
                "bigfeedclassname":"精粗各半","enable":"1"},{"fcname":"精料","fccode":"FC9","backup1":"FC9",
                "bigfeedclassid":"3","bigfeedclassname":"精粗各半","enable":"1"}])"));
  EXPECT_EQ(One("SELECT classcode FROM cowclass WHERE pastureid = '2000' AND classname = '后备牛'"), "C7");
  // The new pen gets its feedp row in the same step. "35%" is stored as ratio 35, and ccountratio
  // scales it by the herd: 35 × 120 / 100 = 42.
  EXPECT_EQ(Rows("SELECT b.enable, b.bcode, fp.ratio, fp.ccountratio, fp.ccount, fp.barid = b.id AS linked "
                 "FROM bar b JOIN feedp fp ON fp.barid = b.id WHERE b.pastureid = '2000'"),
            json::parse(R"([{"enable":"1","bcode":"P1","ratio":"35.00","ccountratio":"42.00","ccount":"120","linked":"1"}])"));
  // The platform names the feed's class by text; the join proves that it was resolved to the local
  // class id. The price and dry matter must also reach the feed's row in feednur.
  EXPECT_EQ(Rows("SELECT f.fname, f.uprice, f.dry, f.fclassid = c.id AS classed, n.price, n.dry AS ndry "
                 "FROM feed f JOIN feedclass c ON c.pastureid = f.pastureid AND c.fcname = '精料' "
                 "JOIN feednur n ON n.fid = f.id WHERE f.pastureid = '2000' ORDER BY f.fname"),
            json::parse(R"([{"fname":"干草","uprice":"0.0000","dry":"88.00","classed":"1","price":"0.0000","ndry":"88.00"},
                {"fname":"青贮","uprice":"0.5000","dry":"0.00","classed":"1","price":"0.5000","ndry":"0.00"}])"));
  EXPECT_EQ(One("SELECT allowratio FROM feed WHERE pastureid = '2000' AND fname = '青贮'"), "3.00");
  // An empty autosecond is stored as "0" with an empty name, while "5" is stored as both value and
  // name. The line's fid must point to this farm's feed, which works because the feeds step runs
  // before the formulas.
  EXPECT_EQ(Rows("SELECT d.fname, d.fweight, d.sort, d.autosecond, d.autosecondname, d.fid = f.id AS linked "
                 "FROM ftdetail d JOIN feedtemplet t ON t.id = d.ftid JOIN feed f ON f.fname = d.fname "
                 "AND f.pastureid = d.pastureid WHERE t.pastureid = '2000' AND t.tname = '配方A' AND t.tcode = 'T1' "
                 "ORDER BY d.sort"),
            json::parse(R"([{"fname":"青贮","fweight":"25.000","sort":"1","autosecond":"0","autosecondname":"","linked":"1"},
                {"fname":"干草","fweight":"4.000","sort":"2","autosecond":"5","autosecondname":"5","linked":"1"}])"));

  // Local changes the next pulls must keep or build on.
  db_->Exec("UPDATE feedclass SET bigfeedclassid = 1 WHERE pastureid = '2000'");
  // The second pull sends "~" for this feed, so 30 must survive although the record itself counts
  // as changed.
  db_->Exec("UPDATE feed SET dry = 30 WHERE pastureid = '2000' AND fname = '青贮'");
  // Ties the pen to the formula and gives it a supplement. Without the tie, the later pulls would
  // have no weights to recompute for this pen.
  db_->Exec("UPDATE feedp fp JOIN feedtemplet t ON t.pastureid = fp.pastureid SET fp.ftid = t.id, "
            "fp.supplyweight = 100 WHERE fp.pastureid = '2000'");
  db_->Exec("INSERT INTO fpdetail (pastureid, barid, times, tratio) SELECT '2000', id, 1, 60 FROM bar "
            "WHERE pastureid = '2000'");
  db_->Exec("INSERT INTO sysopt (pastureid, inforname, inforvalue) VALUES ('2000', 'isLockCount', '0')");

  // Second pull: a new class code, 100 cows in the known pen, one feed
  // changed (empty price, "~" dry matter), one unchanged with another price,
  // the formula unchanged.
  Answer(platform::kMaterialCategoryPath, json::parse(R"([{"feedclassName":"精料","feedclassId":"FC10"}])"));
  // The pen is known by now, so the new cow count is taken but the "50%" is not: the ratio stays
  // 35.
  Answer(platform::kDormPath,
         json::parse(R"([{"penId":"P1","penName":"一栏","cowCount":100,"ccountRatio":"50%","modifiedAt":"m2"}])"));
  // The second feed has a new price and dry matter but still says "m1", so neither may be written.
  Answer(platform::kMaterialPath, json::parse(R"([
      {"fId":"F1","fName":"青贮","feedclassName":"精料","dryMatter":"~","price":"","modifiedAt":"m2"},
      {"fId":"F2","fName":"干草","feedclassName":"精料","dryMatter":"80","price":"9","modifiedAt":"m1"}])"));
  answer = Pull("2000");
  ASSERT_EQ(answer["code"], 200) << answer;
  EXPECT_EQ(Rows("SELECT fccode, bigfeedclassid FROM feedclass WHERE pastureid = '2000' AND fcname = '精料'"),
            json::parse(R"([{"fccode":"FC10","bigfeedclassid":"1"}])"));
  EXPECT_EQ(Rows("SELECT fname, uprice, dry, backup2 FROM feed WHERE pastureid = '2000' ORDER BY fname"),
            json::parse(R"([{"fname":"干草","uprice":"0.0000","dry":"88.00","backup2":"m1"},
                {"fname":"青贮","uprice":"0.5000","dry":"30.00","backup2":"m2"}])"));
  // ratio kept (35), ccountratio 35 × 100 / 100; base 29 kg × 35 = 1015,
  // plus 100 supplement; the feeding line takes 60 %.
  EXPECT_EQ(Rows("SELECT fp.ratio, fp.ccountratio, fp.ftweight, fp.feedweight, fp.planchanged IS NOT NULL AS changed, "
                 "d.ccountradio, d.cowcount, d.weight, d.ptsrate FROM feedp fp JOIN fpdetail d ON d.barid = fp.barid "
                 "WHERE fp.pastureid = '2000'"),
            json::parse(R"([{"ratio":"35.00","ccountratio":"35.00","ftweight":"1015.00","feedweight":"1115.00",
                "changed":"1","ccountradio":"35.00","cowcount":"100","weight":"669.00","ptsrate":"0.0897"}])"));

  // Third pull: the formula changed; the lines' earlier autosecond stays.
  db_->Exec("UPDATE ftdetail SET autosecond = '7' WHERE pastureid = '2000' AND fname = '青贮'");
  // Assigning a json value copies it deeply, so the edits below leave the first formula untouched.
  json changed = formula;
  changed[0]["modifiedAt"] = "m3";
  changed[0]["feedList"][0]["autosecond"] = "3";
  changed[0]["feedList"][0]["fodderWeight"] = "30";
  changed[0]["feedList"][1]["autosecond"] = "6";
  Answer(platform::kFormulaPath, changed);
  answer = Pull("2000");
  ASSERT_EQ(answer["code"], 200) << answer;
  // The new weight 30 is taken, but the locally set "7" and the earlier "5" win over the
  // platform's "3" and "6".
  EXPECT_EQ(Rows("SELECT fname, fweight, autosecond FROM ftdetail WHERE pastureid = '2000' ORDER BY sort"),
            json::parse(R"([{"fname":"青贮","fweight":"30.000","autosecond":"7"},
                {"fname":"干草","fweight":"4.000","autosecond":"5"}])"));
  EXPECT_EQ(One("SELECT backup2 FROM feedtemplet WHERE pastureid = '2000'"), "m3");
  // The formula's pens follow it: 34 kg × 35 = 1190, plus 100.
  EXPECT_EQ(Rows("SELECT fp.ftweight, fp.feedweight, d.weight FROM feedp fp JOIN fpdetail d ON d.barid = fp.barid "
                 "WHERE fp.pastureid = '2000'"),
            json::parse(R"([{"ftweight":"1190.00","feedweight":"1290.00","weight":"774.00"}])"));
}

// Five pens cover the cases. A is listed but disabled and stays so, B is unlisted and already
// disabled, C is listed and stays enabled, D is unlisted and gets disabled, and E is new and
// starts enabled. The pen of farm 3000 shares D's name to prove that the passage is limited to one
// farm.
TEST_F(Platform, PenFlagPassage) {
  db_->Exec("INSERT INTO bar (id, pastureid, bname, enable) VALUES (91, '2000', 'A', 0), (92, '2000', 'B', 0), "
            "(93, '2000', 'C', 1), (94, '2000', 'D', 1), (95, '3000', 'D', 1)");
  Answer(platform::kDormPath, json::parse(R"([{"penName":"A"},{"penName":"C"},{"penName":"E"}])"));
  ASSERT_EQ(Pull("2000")["code"], 200);
  EXPECT_EQ(Rows("SELECT bname, enable FROM bar WHERE pastureid = '2000' ORDER BY bname"),
            json::parse(R"([{"bname":"A","enable":"0"},{"bname":"B","enable":"0"},{"bname":"C","enable":"1"},
                {"bname":"D","enable":"0"},{"bname":"E","enable":"1"}])"));
  EXPECT_EQ(One("SELECT enable FROM bar WHERE pastureid = '3000'"), "1") << "another farm is not touched";

  // An empty list still passes the flags: every pen ends disabled.
  Answer(platform::kDormPath, json::array());
  ASSERT_EQ(Pull("2000")["code"], 200);
  EXPECT_EQ(One("SELECT SUM(enable) FROM bar WHERE pastureid = '2000'"), "0");
}

// A step is written as a whole or not at all, and a failure does not undo the steps before it.
TEST_F(Platform, FailingFormulaStepKeepsEarlierSteps) {
  Answer(platform::kMaterialPath, json::parse(R"([{"fId":"F1","fName":"青贮","price":"1","modifiedAt":"m1"}])"));
  // The bad weight sits in the second line on purpose: the formula and its first line come before
  // it, so the zero counts below show that nothing of the step is left behind.
  Answer(platform::kFormulaPath, json::parse(R"([{"ftId":"T1","ftName":"配方A","modifiedAt":"m1",
      "feedList":[{"fId":"F1","fName":"青贮","fodderWeight":"25"},{"fId":"F1","fName":"青贮","fodderWeight":"abc"}]}])"));
  const json answer = Pull("2000");
  EXPECT_EQ(answer["msg"], "fail") << answer;
  ASSERT_TRUE(answer["data"].is_string()) << answer;
  // rfind with position 0 tests for a prefix. The prefix names the failed step; the rest of the
  // message is left open.
  EXPECT_EQ(answer["data"].get<std::string>().rfind("配方同步失败：", 0), 0u) << answer;
  EXPECT_EQ(One("SELECT COUNT(*) FROM feed WHERE pastureid = '2000'"), "1") << "the feeds step stays written";
  EXPECT_EQ(One("SELECT COUNT(*) FROM feedtemplet WHERE pastureid = '2000'"), "0") << "the formula step rolled back";
  EXPECT_EQ(One("SELECT COUNT(*) FROM ftdetail WHERE pastureid = '2000'"), "0");
}

// Refusal, empty body, error page and silence each leave a step with no records, yet none of them
// fails the pull. The pens step still runs its flag passage in that case, so pen A ends disabled.
TEST_F(Platform, AnswersThatLeaveAStepWithNothingToDo) {
  db_->Exec("INSERT INTO bar (id, pastureid, bname, enable) VALUES (91, '2000', 'A', 1)");
  // The refusal carries a record, so the zero count of classes below proves that data is ignored
  // when the status is not 0.
  fake_.Answer(Path(platform::kMaterialCategoryPath),
               FakeAnswer::Json(R"({"status":1,"message":"no","data":[{"feedclassName":"X"}]})"));
  fake_.Answer(Path(platform::kCowCategoryPath), FakeAnswer::Json(""));
  fake_.Answer(Path(platform::kDormPath), FakeAnswer::Html(502));  // no JSON: status 0, no pens
  fake_.Answer(Path(platform::kMaterialPath), FakeAnswer::Silence());
  const auto start = std::chrono::steady_clock::now();
  const json answer = Pull("2000");
  EXPECT_EQ(answer["code"], 200) << answer;
  // The client gives up after the 1 s of GRFDTimeout; 20 s leaves room for a slow machine while
  // still catching a call that is never cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the silent step was cut off";
  EXPECT_EQ(One("SELECT COUNT(*) FROM feedclass WHERE pastureid = '2000'"), "0");
  EXPECT_EQ(One("SELECT enable FROM bar WHERE pastureid = '2000'"), "0") << "the flag passage ran";
  EXPECT_EQ(fake_.Requests(Path(platform::kFormulaPath)).size(), 1u) << "the step after the silent one ran";
}

class PlatformBounds : public Platform {
 protected:
  // 1 MB. It runs after the base constructor, so the link's other settings are already in place
  // and stay as they are.
  PlatformBounds() { settings_.server.PeerAnswerLimit = 1 << 20; }
};

// Unlike an unusable or empty answer, one beyond the bounds fails its step. The difference matters
// for the pens: an empty list would disable pen A, a refused answer must leave it enabled.
TEST_F(PlatformBounds, AnswersBeyondTheBoundsFailTheStepAndTheServiceGoesOn) {
  db_->Exec("INSERT INTO bar (id, pastureid, bname, enable) VALUES (91, '2000', 'A', 1)");
  const std::string url = fake_.base_url() + Path(platform::kDormPath);
  // 2 MB of padding inside otherwise valid JSON, so the size alone is the reason for the refusal.
  const std::string large = R"({"status":0,"data":[],"pad":")" + std::string(2 << 20, 'x') + "\"}";
  std::string many = R"({"status":0,"data":[)";
  // 200000 objects here and one more below make 200001, just over the limit of values. At three
  // bytes each they come to about 600 KB, under the size limit, so the count is what trips. The
  // over-deep answer is about 600 KB too.
  for (int i = 0; i < 200000; ++i) many += "{},";
  many += "{}]}";
  const std::string bound = "1 MB, the limit of a peer's answer";
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string message;
  } cases[] = {
      {"over-deep", FakeAnswer::Json(R"({"status":0,"data":)" + Deep(100000) + "}"),
       "the answer nests deeper than 512 levels"},
      {"too many values", FakeAnswer::Json(many), "the answer holds more than 200000 values"},
      {"oversized", FakeAnswer::Json(large),
       "POST " + url + ": the answer announces " + std::to_string(large.size()) + " bytes, more than " + bound},
      {"oversized, unannounced", Unannounced(large), "POST " + url + ": the answer is larger than " + bound},
  };
  // The pen's state is not reset between cases, so the check after each one also relies on those
  // before it having written nothing.
  for (const Case& c : cases) {
    fake_.Answer(Path(platform::kDormPath), c.answer);
    const json answer = Pull("2000");
    EXPECT_EQ(answer, json({{"code", 200}, {"data", "栏舍同步失败：" + c.message}, {"msg", "fail"}})) << c.name;
    EXPECT_EQ(One("SELECT enable FROM bar WHERE pastureid = '2000'"), "1") << c.name << ": the pens step wrote nothing";
  }
  // Still serving, and the next good answer is written.
  Answer(platform::kDormPath, json::parse(R"([{"penName":"B","cowCount":10}])"));
  EXPECT_EQ(Pull("2000")["code"], 200);
  // Only the good answer reaches the table: A is not in it and is disabled, B is new and enabled.
  EXPECT_EQ(Rows("SELECT bname, enable FROM bar WHERE pastureid = '2000' ORDER BY bname"),
            json::parse(R"([{"bname":"A","enable":"0"},{"bname":"B","enable":"1"}])"));
}

TEST_F(Platform, AStepWritingLongerThanTheTimeLimitRollsBack) {
  // Each known pen's plans take 0.4 s to mark: three take longer than the
  // fixture's GRFDTimeout of 1 s.
  db_->Exec("CREATE OR REPLACE PROCEDURE updateLPPbyFPChange(IN pbarid BIGINT, IN ppastureid VARCHAR(64)) "
            "BEGIN DO SLEEP(0.4); END");
  // The pens must exist beforehand, because the slow procedure runs for known pens. Three listed
  // pens take 3 × 0.4 = 1.2 s, over the limit of 1 s; D is left out of the list so that a flag
  // passage would show.
  db_->Exec("INSERT INTO bar (id, pastureid, bname, enable) VALUES (91, '2000', 'A', 1), (92, '2000', 'B', 1), "
            "(93, '2000', 'C', 1), (94, '2000', 'D', 1)");
  Answer(platform::kDormPath, json::parse(R"([{"penName":"A"},{"penName":"B"},{"penName":"C"}])"));
  const json answer = Pull("2000");
  EXPECT_EQ(answer["data"], "栏舍同步失败：writing the answer took longer than 1 s ([server] GRFDTimeout): rolled back")
      << answer;
  EXPECT_EQ(One("SELECT COUNT(*) FROM feedp WHERE pastureid = '2000'"), "0") << "rolled back";
  EXPECT_EQ(One("SELECT SUM(enable) FROM bar WHERE pastureid = '2000'"), "4") << "pen D not disabled";
}

// The address is set but GRFD is not, so a pull that asks nothing proves that the switch decides
// and not a missing address.
class PlatformOff : public test::ApiFixture {
 protected:
  PlatformOff() { settings_.server.GRFDURL = fake_.base_url(); }
  test::FakePlatform fake_;
};

TEST_F(PlatformOff, PullAnswersAtOnceWithoutAsking) {
  const json answer = Call("/authdata/getDorm", {{"pastureid", "1000"}});
  EXPECT_EQ(answer, json::parse(R"({"code":200,"data":null,"msg":"ok"})"));
  EXPECT_TRUE(fake_.Requests().empty());
}

// The seeded plans differ in one condition each, named in projname: too old, other farm, blocked,
// already sent. Two plans share pid 5 on different days and must become two records.
TEST_F(Platform, MixingPushSelectsTodayAndYesterdayOfThisFarm) {
  ClearPlans();
  // Plan 105 is complete itself, but 106 has the same pid and day and is not, so neither may go
  // out.
  db_->Exec(
      "INSERT INTO downloadedplan (id, pid, pastureid, mydate, projname, isuse, iscompleted, lpplantype, lweight, "
      "SORT, Times, tempid, templetName, tmrtname) VALUES "
      "(101, 5, '1000', CURDATE(), 'P5 today', 0, 1, 0, 1000.456, 1, 2, 1, '泌乳配方', 'TMR<1>'), "
      "(102, 5, '1000', CURDATE() - INTERVAL 1 DAY, 'P5 yesterday', 0, 1, 0, 900, 1, 1, 1, '泌乳配方', 'TMR-1'), "
      "(103, 6, '1000', CURDATE() - INTERVAL 2 DAY, 'too old', 0, 1, 0, 1, 1, 1, 1, 'x', 'x'), "
      "(104, 7, '2000', CURDATE(), 'other farm', 0, 1, 0, 1, 1, 1, 1, 'x', 'x'), "
      "(105, 8, '1000', CURDATE(), 'blocked', 0, 1, 0, 1, 1, 1, 1, 'x', 'x'), "
      "(106, 8, '1000', CURDATE(), 'blocked by this one', 0, 0, 1, 1, 1, 1, 1, 'x', 'x'), "
      "(107, 9, '1000', CURDATE(), 'already sent', 1, 1, 0, 1, 1, 1, 1, 'x', 'x')");
  // Plan 101 has a third line of type 1 which must not be sent: the record is expected to hold two
  // lines. The NULL planned weight and the missing intime of other lines cover the empty values.
  db_->Exec(
      "INSERT INTO downloadplandtl1 (PID, pastureid, type, fid, Fname, SORT, feedallowratio, LWEIGHT, "
      "ActualWeightMinus, intime) VALUES "
      "(101, '1000', 0, 1, '玉米青贮', 1, 3, NULL, 10.005, CONCAT(CURDATE(), ' 06:10:00')), "
      "(101, '1000', 0, 2, '苜蓿干草', 2, 3, 480, 476, CONCAT(CURDATE(), ' 06:14:00')), "
      "(101, '1000', 1, 3, '精料补充料', 3, 2, 100, 100, NULL), "
      "(102, '1000', 0, 1, '玉米青贮', 1, 3, 300, 301, NULL), "
      "(103, '1000', 0, 1, '玉米青贮', 1, 3, 1, 1, NULL), (104, '2000', 0, 1, 'x', 1, 3, 1, 1, NULL), "
      "(105, '1000', 0, 1, '玉米青贮', 1, 3, 1, 1, NULL), (107, '1000', 0, 1, '玉米青贮', 1, 3, 1, 1, NULL)");

  const platform::Link link = PushLink();
  platform::AddOtherDevice({link, db_->engine(), {}});

  const auto requests = fake_.Requests(Path(platform::kAddOtherDevicePath));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u) << requests[0].content_type;
  const std::string raw_today = requests[0].FormField("formData");
  const auto pushed = Pushed(platform::kAddOtherDevicePath);
  const json& yesterday = pushed[0];  // in order of the identifier
  const json& today = pushed[1];
  // The identifier is a number sent as text, and the day is part of it: the same pid one day later
  // differs by 86400, the seconds of a day. This is what keeps the two days apart.
  EXPECT_EQ(std::stoll(today["id"].get<std::string>()) - std::stoll(yesterday["id"].get<std::string>()), 86400);
  EXPECT_EQ(today["projName"], "P5 today");
  EXPECT_EQ(today["farmId"], 4090);
  ASSERT_EQ(today["data"].size(), 2u) << today;
  const json& silage = today["data"][0];
  EXPECT_EQ(silage["fName"], "玉米青贮");
  EXPECT_EQ(silage["expWeight"], 0) << "NULL planned weight";
  // Weights are rounded to two decimals: 10.005 becomes 10.01 and, below, 1000.456 becomes
  // 1000.46.
  EXPECT_EQ(silage["actualWeight"], 10.01);
  EXPECT_EQ(silage["lWeight"], 1000.46);
  EXPECT_EQ(silage["fId"], "F1");
  EXPECT_EQ(silage["ftId"], "T1");
  EXPECT_EQ(silage["feedclassName"], "粗料");
  EXPECT_EQ(silage["times"], "2");
  EXPECT_EQ(silage["tmrNo"], "1");
  EXPECT_EQ(silage["allowableError"], "3.00");
  // Cuts off the ten characters of the date, so the check does not depend on the day the test
  // runs.
  EXPECT_EQ(silage["endTime"].get<std::string>().substr(10), " 06:10:00");
  EXPECT_EQ(silage["dName"], "");
  // Compares with the table of line fields, so a field that is dropped or added without the table
  // fails here.
  EXPECT_EQ(silage.size(), platform::kMixingLine.size());
  ASSERT_EQ(yesterday["data"].size(), 1u) << "each day's record carries its own lines";
  EXPECT_EQ(yesterday["data"][0]["expWeight"], 300);
  EXPECT_TRUE(yesterday["data"][0]["endTime"].is_null());
  const std::string raw = requests[1].FormField("formData");
  EXPECT_EQ(raw.rfind(R"({"data":[{"actualWeight":)", 0), 0u) << raw;
  EXPECT_NE(raw.find(R"("tName":"TMR\u003c1\u003e")"), std::string::npos) << raw;

  // Both days' plans are marked, and 107 was marked from the start. The others stay at 0,
  // including the blocked pair, which can go out once it is complete.
  EXPECT_EQ(Rows("SELECT id, isuse FROM downloadedplan ORDER BY id"),
            json::parse(R"([{"id":"101","isuse":"1"},{"id":"102","isuse":"1"},{"id":"103","isuse":"0"},{"id":"104","isuse":"0"},
                {"id":"105","isuse":"0"},{"id":"106","isuse":"0"},{"id":"107","isuse":"1"}])"));
  platform::AddOtherDevice({link, db_->engine(), {}});
  EXPECT_EQ(fake_.Requests(Path(platform::kAddOtherDevicePath)).size(), 2u) << "marked plans are not sent again";
}

// Feeding has its own mark, isuse2, apart from the isuse of mixing. Plans are grouped by pid: 22
// waits because one of its rows is unfinished, while the two finished rows of 23 are joined into
// one record.
TEST_F(Platform, FeedingPushConvertsWeightsAndSendsEachRecordOnce) {
  ClearPlans();
  db_->Exec(
      "INSERT INTO downloadedplan (id, pid, pastureid, mydate, projname, isuse2, iscompleted, lpplantype, SORT, "
      "Times, tempid, templetName, tmrtname) VALUES "
      "(201, 21, '1000', CURDATE(), 'fed', 0, 1, 0, 1, 1, 1, '泌乳配方', 'TMR-1'), "
      "(202, 22, '1000', CURDATE(), 'half', 0, 1, 0, 2, 1, 1, 'x', 'x'), "
      "(203, 22, '1000', CURDATE(), 'half, still going', 0, 0, 1, 2, 1, 1, 'x', 'x'), "
      "(204, 23, '1000', CURDATE(), 'two rows', 0, 1, 0, 3, 1, 1, 'x', 'x'), "
      "(205, 23, '1000', CURDATE(), 'two rows', 0, 1, 1, 3, 1, 1, 'x', 'x')");
  db_->Exec(
      "INSERT INTO downloadplandtl2 (PID, pastureid, type, fbarid, fname, SORT, LWEIGHT, ActualWeightMinus, intime, "
      "date) VALUES "
      "(201, '1000', 0, 1, '泌乳一圈', 1, 2880, -3.5, CONCAT(CURDATE(), ' 06:40:00'), CURDATE()), "
      "(201, '1000', 0, 3, '干奶圈', 2, NULL, NULL, NULL, CURDATE()), "
      "(202, '1000', 0, 2, 'x', 1, 1, 1, NULL, CURDATE()), "
      "(204, '1000', 0, 2, 'a', 1, 1, 1, NULL, CURDATE()), (205, '1000', 0, 3, 'b', 1, 1, 1, NULL, CURDATE())");
  // Only pen 1 has a feeding record for the day, so the first line gets cowCount 118 and the line
  // of pen 3 gets null.
  db_->Exec("INSERT INTO feedpdate (pastureid, date, barid, ftid, ccount) VALUES ('1000', CURDATE(), '1', '1', 118)");

  platform::AddOtherDeviceFeeding({PushLink(), db_->engine(), {}});
  const auto pushed = Pushed(platform::kAddOtherDeviceFeedingPath);
  ASSERT_EQ(pushed.size(), 2u) << "plan 22 is not complete; plan 23 goes once";
  const json& fed = pushed[0];
  ASSERT_EQ(fed["data"].size(), 2u) << fed;
  // The planted actual weight is -3.5; a weight below zero is sent as 0, as is a NULL one.
  EXPECT_EQ(fed["data"][0]["actualWeight"], 0) << "negative";
  EXPECT_EQ(fed["data"][0]["expWeight"], 2880);
  EXPECT_EQ(fed["data"][0]["cowCount"], "118");
  EXPECT_EQ(fed["data"][0]["penId"], "P1");
  EXPECT_EQ(fed["data"][0]["dropDate"].get<std::string>().size(), 10u);
  EXPECT_EQ(fed["data"][1]["expWeight"], 0) << "NULL";
  EXPECT_EQ(fed["data"][1]["actualWeight"], 0) << "NULL";
  EXPECT_TRUE(fed["data"][1]["cowCount"].is_null()) << "no feeding record that day";
  EXPECT_EQ(fed["data"][0].size(), platform::kFeedingLine.size());
  EXPECT_EQ(pushed[1]["data"].size(), 2u) << "the lines of both rows of plan 23";
  // Both rows of plan 23 are marked although one record was sent for them; a row left at 0 would
  // be selected again.
  EXPECT_EQ(Rows("SELECT id, isuse2 FROM downloadedplan ORDER BY id"),
            json::parse(R"([{"id":"201","isuse2":"1"},{"id":"202","isuse2":"0"},{"id":"203","isuse2":"0"},
                {"id":"204","isuse2":"1"},{"id":"205","isuse2":"1"}])"));
}

// The single plan has a line in both detail tables, so one run pushes a mixing and a feeding
// record and each case checks both marks.
TEST_F(Platform, MarksFollowThePlatformsAnswer) {
  ClearPlans();
  db_->Exec("INSERT INTO downloadedplan (id, pid, pastureid, mydate, projname, iscompleted) VALUES "
            "(301, 31, '1000', CURDATE(), 'p', 1)");
  db_->Exec("INSERT INTO downloadplandtl1 (PID, pastureid, type, Fname) VALUES (301, '1000', 0, 'f')");
  db_->Exec("INSERT INTO downloadplandtl2 (PID, pastureid, type, fname) VALUES (301, '1000', 0, 'b')");
  struct Case {
    const char* name;
    FakeAnswer answer;
    // The expected marks after the run. They differ for an id the platform already knows: mixing
    // takes that as delivered and marks the plan, feeding does not.
    int mixing_marked, feeding_marked;
  } cases[] = {
      {"accepted", FakeAnswer::Json(R"({"status":0,"message":"ok"})"), 1, 1},
      {"known id", FakeAnswer::Json(R"({"status":1,"message":"记录ID已存在"})"), 1, 0},
      {"refused", FakeAnswer::Json(R"({"status":1,"message":"字段错误"})"), 0, 0},
      {"html error page", FakeAnswer::Html(502), 0, 0},
      {"html page with 200", FakeAnswer::Html(200), 0, 0},
      {"accepting text behind a failing gateway", {502, "application/json", R"({"status":0})"}, 0, 0},
      {"oversized", FakeAnswer::Json(R"({"status":0,"pad":")" + std::string(2 << 20, 'x') + "\"}"), 0, 0},
      {"oversized, unannounced", Unannounced(R"({"status":0,"pad":")" + std::string(2 << 20, 'x') + "\"}"), 0, 0},
      {"over-deep", FakeAnswer::Json(R"({"status":0,"x":)" + Deep(100000) + "}"), 0, 0},
      {"silence", FakeAnswer::Silence(), 0, 0},
  };
  platform::Link link = PushLink();
  // One second keeps the silent case short, and the 1 MB limit below is half the padding of the
  // oversized answers. Those say status 0, so they would be marked if the limit did not stop them.
  link.limits.total = std::chrono::seconds(1);
  link.limits.max_answer_bytes = 1 << 20;
  for (const Case& c : cases) {
    // An accepted case leaves the plan marked, and a marked plan is not selected, so without this
    // reset the next case would push nothing.
    db_->Exec("UPDATE downloadedplan SET isuse = 0, isuse2 = 0");
    fake_.Answer(Path(platform::kAddOtherDevicePath), c.answer);
    fake_.Answer(Path(platform::kAddOtherDeviceFeedingPath), c.answer);
    platform::PostTmrData({link, db_->engine(), {}});
    EXPECT_EQ(Rows("SELECT isuse, isuse2 FROM downloadedplan"),
              json::array({{{"isuse", std::to_string(c.mixing_marked)}, {"isuse2", std::to_string(c.feeding_marked)}}}))
        << c.name;
  }
}

// Two schedules with different holder names compete for one lease row in the database. Whichever
// gets it pushes both records; the other must not send them again.
TEST_F(Platform, TwoInstancesPushEachRecordOnce) {
  ClearPlans();
  db_->Exec("INSERT INTO downloadedplan (id, pid, pastureid, mydate, projname, iscompleted) VALUES "
            "(401, 41, '1000', CURDATE(), 'a', 1), (402, 42, '1000', CURDATE(), 'b', 1)");
  db_->Exec("INSERT INTO downloadplandtl1 (PID, pastureid, type, Fname) VALUES (401, '1000', 0, 'f'), "
            "(402, '1000', 0, 'f')");
  FakeAnswer slow = FakeAnswer::Json(R"({"status":0})");
  // Keeps the first run busy long enough for the second to arrive while the lease is held.
  slow.delay = std::chrono::milliseconds(300);
  fake_.Answer(Path(platform::kAddOtherDevicePath), slow);

  // The second instance gets an engine of its own, so the two share nothing but the database, as
  // separate processes would.
  auto other_engine = db_->NewEngine({});
  ASSERT_TRUE(other_engine);
  platform::PushSchedule first(PushLink(), db_->engine(), "node-a");
  platform::PushSchedule second(PushLink(), *other_engine, "node-b");
  std::atomic<int> ran{0};
  std::atomic<bool> go{false};
  // Both threads spin until go is set, so they start nearly together whatever time the creation of
  // the threads took.
  auto fire = [&](platform::PushSchedule& s) {
    while (!go.load()) std::this_thread::yield();
    if (s.RunOnce()) ++ran;
  };
  std::thread a(fire, std::ref(first)), b(fire, std::ref(second));
  go = true;
  a.join();
  b.join();
  // Usually the loser skips, but it may also come after the lease was given back, run, and find
  // nothing left to send. Both outcomes are right, so the count of records below is the real
  // check.
  EXPECT_GE(ran.load(), 1);
  std::map<std::string, int> times;
  for (const json& r : Pushed(platform::kAddOtherDevicePath)) ++times[r["projName"].get<std::string>()];
  EXPECT_EQ(times, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(One("SELECT holder FROM cron_lease WHERE name = 'platform_push'"), "") << "given back";

  // A lease held by a live instance skips the run; an expired one is taken over.
  db_->Exec("UPDATE downloadedplan SET isuse = 0");
  fake_.Clear();
  // This updates the row left by the runs above, so it has to come after them. The expiry is set
  // from the database's clock, to the millisecond.
  db_->Exec("UPDATE cron_lease SET holder = 'node-c', expiry = NOW(3) + INTERVAL 1 MINUTE");
  EXPECT_FALSE(first.RunOnce());
  EXPECT_TRUE(fake_.Requests().empty());
  db_->Exec("UPDATE cron_lease SET holder = 'node-c', expiry = NOW(3) - INTERVAL 1 SECOND");
  EXPECT_TRUE(first.RunOnce());
  // The marks were reset above and the skipped run sent nothing, so both records are still waiting
  // for the run that takes over.
  EXPECT_EQ(fake_.Requests(Path(platform::kAddOtherDevicePath)).size(), 2u);

  // Minutes go from 0 to 59, so 61 must be refused with an error.
  EXPECT_FALSE(first.Start("61 * * * *").ok()) << "a refused expression schedules nothing";
}

// Needs no database, hence a plain TEST with its own fake. The two calls treat silence
// differently: Send_Message1 returns success without a value, which lets a pull step pass with
// nothing to do, while PostWithFormData returns an error, so a record is not taken as delivered.
TEST(PlatformClient, SilentPlatformIsCutOffByTheTimeLimit) {
  test::FakePlatform fake;
  fake.Answer("/slow", FakeAnswer::Silence());
  http::ClientLimits limits;
  limits.total = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  auto silent = platform::Send_Message1("{}", fake.base_url() + "/slow", limits);
  ASSERT_TRUE(silent.ok()) << "no answer is no error of the answer's";
  EXPECT_FALSE(silent->has_value());
  auto pushed = platform::PostWithFormData("POST", fake.base_url() + "/slow", {{"formData", "{}"}}, limits);
  EXPECT_FALSE(pushed.ok());
  // Covers both calls, which may take about 500 ms each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A trailing "/" on the base doubles the separator; an empty answer is an empty body.
  fake.Answer("//grfd-cow/api/tmr/getDorm", FakeAnswer::Json(""));
  platform::Link link;
  link.base_url = fake.base_url() + "/";
  auto body = platform::Send_Message1(std::string(platform::kFarmBody), link.Url(platform::kDormPath), limits);
  ASSERT_TRUE(body.ok() && body->has_value());
  // An empty body is a value, distinct from the missing value that stands for silence above.
  EXPECT_EQ(**body, "");
  EXPECT_EQ(fake.Requests("//grfd-cow/api/tmr/getDorm").size(), 1u);
  // Pull requests are sent as plain JSON, where the push uses a multipart form.
  EXPECT_EQ(fake.Requests("//grfd-cow/api/tmr/getDorm")[0].content_type, "application/json");
}

}  // namespace
}  // namespace rd::api
