/*
 * Copies the platform's lists into one farm's tables. GetDorm reads the farm from the request and
 * runs the five stages in order, stopping at the first error. Each stage hands its path, decoder
 * and row writer to Step, which fetches and decodes through Fetch before it opens a transaction,
 * then runs the writer against a BoundedTx. The order of stages matters, because feeds look up
 * their class and formula lines look up their feed among rows that earlier stages wrote. Stages
 * share no state in memory, only the tables and the references in Pull.
 */
#include "platform/pull.h"

#include <chrono>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "api/request.h"
#include "common/process_log.h"
#include "common/strings.h"
#include "db/tx.h"
#include "http/client.h"
#include "http/envelope.h"
#include "log/logging.h"
#include "platform/client.h"
#include "platform/records.h"
#include "platform/values.h"

namespace rd::platform {

namespace {

using db::Params;
using db::Value;

// The statements of the pull: the tables' unique keys are (pastureid, name)
// for feedclass, cowclass, bar, feed and feedtemplet, (pastureid, barid)
// for feedp and (pastureid, fid) for feednur.
constexpr const char* kUpsertFeedClass =
    "INSERT INTO feedclass (id, pastureid, fcname, fccode, backup1, bigfeedclassid, bigfeedclassname, sort, enable) "
    "VALUES (?, ?, ?, ?, ?, 3, '精粗各半', 0, 1) "
    "ON DUPLICATE KEY UPDATE fccode = VALUES(fccode), backup1 = VALUES(backup1)";
// For a class name the farm already has, only classcode follows the platform; id and backup1 stay
// as first inserted.
constexpr const char* kUpsertCowClass =
    "INSERT INTO cowclass (id, pastureid, classcode, backup1, classname) VALUES (?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE classcode = VALUES(classcode)";

constexpr const char* kPenNames = "SELECT bname FROM bar WHERE pastureid = ?";
// The value 2 exists only inside the pen transaction and marks pens that were off before the sync.
// This must run before kPensOnToOff: in the other order the pens just switched off would be marked
// too, and none could be told apart as having been on.
constexpr const char* kPensOffToPassing = "UPDATE bar SET enable = 2 WHERE pastureid = ? AND enable = 0";
constexpr const char* kPensOnToOff = "UPDATE bar SET enable = 0 WHERE pastureid = ? AND enable < 2";
// Clears the mark from pens that were off and that the list did not mention, so no row keeps 2
// after the commit.
constexpr const char* kPensPassingToOff = "UPDATE bar SET enable = 0 WHERE pastureid = ? AND enable = 2";
// An existing pen gets back the state it had before the sync: one marked 2 was off and returns to
// 0, one at 0 was on and returns to 1. A new pen starts at 1.
constexpr const char* kUpsertPen =
    "INSERT INTO bar (id, pastureid, bcode, backup1, backup2, bname, enable) VALUES (?, ?, ?, ?, ?, ?, 1) "
    "ON DUPLICATE KEY UPDATE bcode = VALUES(bcode), backup2 = VALUES(backup2), enable = IF(enable = 2, 0, 1)";
// The ratio sent with the statement counts only for a new row. An existing row keeps its own ratio
// and has ccountratio worked out from it: a stored ratio of 90 with 50 cows gives 90 * 50 / 100 =
// 45. The pen's id is looked up by name because an existing bar row keeps an id other than the one
// just generated.
constexpr const char* kUpsertPenFeeding =
    "INSERT INTO feedp (id, pastureid, barid, barname, ccount, ratio, ccountratio) "
    "VALUES (?, ?, (SELECT id FROM bar WHERE pastureid = ? AND bname = ?), ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE barname = VALUES(barname), ccount = VALUES(ccount), "
    "ccountratio = ratio * VALUES(ccount) / 100";
// PenDependants reads these columns by position, 0 to 6, so a change in their order must be made
// there too.
constexpr const char* kPenFeeding =
    "SELECT fp.id, fp.ftid, fp.ccount, fp.ccountratio, fp.supplyweight, fp.ratio, b.id "
    "FROM feedp fp JOIN bar b ON b.id = fp.barid AND b.pastureid = fp.pastureid "
    "WHERE fp.pastureid = ? AND b.bname = ?";
constexpr const char* kLockCount =
    "SELECT inforvalue FROM sysopt WHERE pastureid = ? AND inforname = 'isLockCount' LIMIT 1";
constexpr const char* kFormulaSums =
    "SELECT SUM(fweight), SUM(IF(islockcount = 0, fweight, 0)), SUM(IF(islockcount = 1, fweight, 0)) "
    "FROM ftdetail WHERE pastureid = ? AND ftid = ?";
// The first two parameters are both the base weight; the supplement is added from the row itself,
// so feedweight ends as base plus supplyweight.
constexpr const char* kSetPenWeights =
    "UPDATE feedp SET ftweight = ?, feedweight = ? + supplyweight WHERE id = ?";
// Spreads the pen's total weight over its lines by their percentage: with a total of 1200, a line
// with tratio 30 gets 360.
constexpr const char* kSetPenLines =
    "UPDATE fpdetail SET ccountradio = ?, cowcount = ?, weight = ? * tratio / 100, ptsrate = ? "
    "WHERE barid = ? AND pastureid = ?";
constexpr const char* kPenChanged = "CALL updateLPPbyFPChange(?, ?)";

// The "-1" stands in for a missing version, so such a row differs from an ordinary modifiedAt text
// and gets written.
constexpr const char* kFeedVersions = "SELECT fname, IFNULL(backup2, '-1') FROM feed WHERE pastureid = ?";
// The last two parameters carry price and dry matter a second time, as NULL when the platform left
// them empty. VALUES(uprice) could not serve here: it would hold the 0 meant for a new row and
// overwrite the stored price.
constexpr const char* kUpsertFeed =
    "INSERT INTO feed (id, pastureid, feedcode, backup1, backup2, fname, fclass, fclassid, uprice, dry) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT id FROM feedclass WHERE pastureid = ? AND fcname = ?), ?, ?) "
    "ON DUPLICATE KEY UPDATE feedcode = VALUES(feedcode), backup2 = VALUES(backup2), fname = VALUES(fname), "
    "fclass = VALUES(fclass), fclassid = VALUES(fclassid), uprice = IFNULL(?, uprice), dry = IFNULL(?, dry)";
constexpr const char* kUpsertFeedPrice =
    "INSERT INTO feednur (id, pastureid, fid, fname, price, dry, fndate) "
    "VALUES (?, ?, (SELECT id FROM feed WHERE pastureid = ? AND fname = ?), ?, ?, ?, NOW()) "
    "ON DUPLICATE KEY UPDATE price = IFNULL(?, price), dry = IFNULL(?, dry), fndate = VALUES(fndate)";

constexpr const char* kFormulaVersions =
    "SELECT tname, IFNULL(backup2, '-1') FROM feedtemplet WHERE pastureid = ?";
constexpr const char* kUpsertFormula =
    "INSERT INTO feedtemplet (id, pastureid, ccid, tcode, backup1, backup2, tname, fttypeid, fttype) "
    "VALUES (?, ?, NULL, ?, ?, ?, ?, 1, '饲喂配方') "
    "ON DUPLICATE KEY UPDATE tcode = VALUES(tcode), backup2 = VALUES(backup2)";
// Needed after the upsert, because a formula that already existed keeps its old id and the newly
// generated one names no row.
constexpr const char* kFormula = "SELECT id, fttypeid FROM feedtemplet WHERE pastureid = ? AND tname = ?";
constexpr const char* kFormulaLines =
    "SELECT fname, autosecond FROM ftdetail WHERE pastureid = ? AND ftid = ? ORDER BY sort, id";
constexpr const char* kDeleteFormulaLines = "DELETE FROM ftdetail WHERE pastureid = ? AND ftid = ?";
constexpr const char* kSetFeedAllowance = "UPDATE feed SET allowratio = ? WHERE pastureid = ? AND fname = ?";
// The feed is found by the platform's identifier in backup1, not by name; the lowest id is taken
// if several rows carry it, and fid is NULL if none does.
constexpr const char* kInsertFormulaLine =
    "INSERT INTO ftdetail (id, pastureid, ftid, fid, fname, fweight, sort, autosecond, autosecondname, feedgroup) "
    "VALUES (?, ?, ?, (SELECT id FROM feed WHERE pastureid = ? AND backup1 = ? ORDER BY id LIMIT 1), "
    "?, ?, ?, ?, ?, ?)";
constexpr const char* kFormulaChanged = "CALL updateFPbyFTChange(?, ?, ?)";

// A new row identifier; the clock in nanoseconds when the generator fails.
int64_t NewId(ids::IdWorker& ids) {
  // A generator failure is logged and not returned, so callers have no error to handle.
  auto id = ids.NextId();
  if (id.ok()) return *id;
  log::Info("create SnowIds err", id.status().message());
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Value T(const std::string& s) { return db::TextValue(s); }

// Asks the platform for one list and decodes it, before any transaction
// begins: nothing when the platform gave no answer or a status other than
// 0; an error when its answer passed a bound (bytes, nesting, values).
// The answer and its parsed document are gone when this returns.
template <typename Record>
Result<std::optional<Record>> Fetch(const Pull& pull, std::string_view path,
                                    Result<Record> (*decode)(std::string_view)) {
  std::size_t answer_bytes = 0;
  // The work sits in a lambda so that the answer text and the decoded record's leftovers are
  // destroyed on each return path before GiveBackAfterAnswer runs below.
  auto record = [&]() -> Result<std::optional<Record>> {
    auto body = Send_Message1(std::string(kFarmBody), pull.link.Url(path), pull.link.limits);
    if (!body.ok()) return body.status();
    if (!body->has_value()) return std::optional<Record>();
    answer_bytes = (*body)->size();
    auto decoded = decode(**body);
    if (!decoded.ok()) {
      PrintLine(pull.link.Url(path) + ": " + decoded.status().message());
      return decoded.status();
    }
    // Yields the same empty result as no answer at all, which Step turns into OK without opening a
    // transaction.
    if (decoded->Status != 0) return std::optional<Record>();
    return std::optional<Record>(std::move(*decoded));
  }();
  http::GiveBackAfterAnswer(answer_bytes);
  return record;
}

// The statements of one step's transaction, refused once it has run longer
// than an exchange may take ([server] GRFDTimeout): however long the list,
// the step's rows are not held locked beyond that; the step rolls back.
class BoundedTx final : public db::Executor {
 public:
  // The clock starts here, once the transaction is open, so time spent on fetching and decoding
  // does not count against the limit.
  BoundedTx(db::Tx& tx, std::chrono::milliseconds limit)
      : tx_(tx), limit_(limit), deadline_(std::chrono::steady_clock::now() + limit) {}
  Result<db::ResultSet> Query(std::string_view sql, const Params& params) override {
    if (Status s = InTime(); !s.ok()) return s;
    return tx_.Query(sql, params);
  }
  Result<db::ExecResult> Exec(std::string_view sql, const Params& params) override {
    // The time is checked before a statement is sent; one already running is not cut short. With a
    // limit of 60 s, a statement sent at 59 s runs to its end and the next one after 60 s is
    // refused.
    if (Status s = InTime(); !s.ok()) return s;
    return tx_.Exec(sql, params);
  }

 private:
  Status InTime() const {
    if (std::chrono::steady_clock::now() <= deadline_) return Status::OK();
    return Status::Error("writing the answer took longer than " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) +
                         " s ([server] GRFDTimeout): rolled back");
  }
  db::Tx& tx_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point deadline_;
};

// Fetch, then, when there is a list, writes it in one transaction bounded
// in time (BoundedTx). `before_write` sees the list first, outside the
// transaction.
template <typename Record>
Status Step(const Pull& pull, std::string_view path, Result<Record> (*decode)(std::string_view),
            const std::function<Status(const Record&, db::Executor&)>& write,
            const std::function<void(const Record&)>& before_write = {}) {
  auto record = Fetch(pull, path, decode);
  if (!record.ok()) return record.status();
  if (!record->has_value()) return Status::OK();
  // An empty std::function tests false, so stages that pass no hook skip this.
  if (before_write) before_write(**record);
  return db::InTransaction(pull.engine.pool(), [&](db::Tx& tx) {
    // The writer sees only the bounded executor, so its statements cannot bypass the deadline. An
    // error it returns goes back through InTransaction as the result of the step.
    BoundedTx bounded(tx, pull.link.limits.total);
    return write(**record, bounded);
  });
}

Status Run(db::Executor& tx, const char* sql, const Params& params) {
  auto r = tx.Exec(sql, params);
  return r.ok() ? Status::OK() : r.status();
}

// name -> backup2 of a table's rows (backup2 NULL read as "-1").
Result<std::map<std::string, std::string>> Versions(db::Executor& tx, const char* sql, const std::string& pastureid) {
  auto rs = tx.Query(sql, {T(pastureid)});
  if (!rs.ok()) return rs.status();
  std::map<std::string, std::string> out;
  // If two rows share a name, the later one read wins.
  for (const auto& row : rs->rows) out[ValueText(row[0]).value_or("")] = ValueText(row[1]).value_or("-1");
  return out;
}

bool Unchanged(const std::map<std::string, std::string>& versions, const std::string& name,
               const std::string& modified_at) {
  // Compares text for equality, not times for order: any difference, even an earlier modifiedAt,
  // counts as a change, and so does a name that is not in the map.
  auto it = versions.find(name);
  return it != versions.end() && it->second == modified_at;
}

// Recomputes the feeding weights of a pen that existed before the sync.
Status PenDependants(db::Executor& tx, const std::string& pastureid, const std::string& pen_name) {
  auto pens = tx.Query(kPenFeeding, {T(pastureid), T(pen_name)});
  if (!pens.ok()) return pens.status();
  auto lock = tx.Query(kLockCount, {T(pastureid)});
  if (!lock.ok()) return lock.status();
  std::optional<double> lock_count;
  // Stays empty when the farm has no such option, which PenBaseWeight treats differently from an
  // option of 0.
  if (!lock->rows.empty()) lock_count = ValueNumber(lock->rows[0][0]);

  for (const auto& pen : pens->rows) {
    const Value& id = pen[0];
    FormulaSums sums;
    auto s = tx.Query(kFormulaSums, {T(pastureid), pen[1]});
    if (!s.ok()) return s.status();
    // SUM over no lines still returns one row, filled with NULL, so a pen without formula lines
    // ends with sums of 0 through value_or.
    if (!s->rows.empty()) {
      sums.all = ValueNumber(s->rows[0][0]).value_or(0);
      sums.unlocked = ValueNumber(s->rows[0][1]).value_or(0);
      sums.locked = ValueNumber(s->rows[0][2]).value_or(0);
    }
    const double ccount = ValueNumber(pen[2]).value_or(0);
    const double ccountratio = ValueNumber(pen[3]).value_or(0);
    const double supply = ValueNumber(pen[4]).value_or(0);
    // Example with the option at 1: unlocked 20, locked 5, ccountratio 45 and 50 cows give 20 * 45
    // + 5 * 50 = 1150. A supplement of 50 makes feedweight 1200 and ptsrate 50 / 1200, about
    // 0.042.
    const double base = PenBaseWeight(lock_count, sums, ccountratio, ccount);
    const double feedweight = base + supply;
    // A pen that gets nothing has no supplement share.
    const double ptsrate = feedweight != 0 ? supply / feedweight : 0;
    if (Status st = Run(tx, kSetPenWeights, {base, base, id}); !st.ok()) return st;
    if (Status st = Run(tx, kSetPenLines, {pen[5], pen[2], feedweight, ptsrate, pen[6], T(pastureid)}); !st.ok()) {
      return st;
    }
    // Called after both updates, so the procedure runs on the pen's new weights within the same
    // transaction.
    if (Status st = Run(tx, kPenChanged, {pen[6], T(pastureid)}); !st.ok()) return st;
  }
  return Status::OK();
}

std::string PenList(const std::vector<FeedpData>& pens) {
  nlohmann::json list = nlohmann::json::array();
  for (const FeedpData& p : pens) {
    // nlohmann::json turns a braced list of string-keyed pairs into an object, so each pen becomes
    // one object in the array.
    list.push_back({{"penId", p.PenId}, {"penName", p.PenName}, {"cowCount", p.CowCount},
                    {"createdAt", p.CreatedAt}, {"modifiedAt", p.ModifiedAt}, {"ccountRatio", p.CcountRatio}});
  }
  return list.dump();
}

// Turns a ratio such as "90%" into "90" so that it can be read as a number.
std::string WithoutPercent(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != '%') out += c;
  }
  return out;
}

}  // namespace

double PenBaseWeight(std::optional<double> lock_count, const FormulaSums& sums, double ccountratio, double ccount) {
  // With the option at 0 the split into locked and unlocked lines is ignored: a sum of 25 and a
  // ccountratio of 45 give 1125.
  if (lock_count && *lock_count == 0) return sums.all * ccountratio;
  return sums.unlocked * ccountratio + sums.locked * ccount;
}

Status GetMaterialCategory(const Pull& pull, const std::string& pastureid) {
  return Step<FeedClass>(pull, kMaterialCategoryPath, DecodeFeedClass, [&](const FeedClass& r, db::Executor& tx) {
    for (const FeedClassData& c : r.Data) {
      // The platform's class id is sent twice, once for fccode and once for backup1.
      Status s = Run(tx, kUpsertFeedClass,
                     {NewId(pull.ids), T(pastureid), T(c.FeedclassName), T(c.FeedclassId), T(c.FeedclassId)});
      if (!s.ok()) return s;
    }
    return Status::OK();
  });
}

Status GetCowCategory(const Pull& pull, const std::string& pastureid) {
  return Step<CowClass>(pull, kCowCategoryPath, DecodeCowClass, [&](const CowClass& r, db::Executor& tx) {
    for (const CowClassData& c : r.Data) {
      Status s = Run(tx, kUpsertCowClass,
                     {NewId(pull.ids), T(pastureid), T(c.CowClassCode), T(c.CowClassCode), T(c.CowClassName)});
      if (!s.ok()) return s;
    }
    return Status::OK();
  });
}

Status GetDormBar(const Pull& pull, const std::string& pastureid) {
  return Step<Feedp>(pull, kDormPath, DecodeFeedp, [&](const Feedp& r, db::Executor& tx) -> Status {
    // Must be read before the upserts below, or every listed pen would look like one that existed
    // already.
    auto names = tx.Query(kPenNames, {T(pastureid)});
    if (!names.ok()) return names.status();
    std::set<std::string> known;
    for (const auto& row : names->rows) known.insert(ValueText(row[0]).value_or(""));
    // Start of the flag passage. A listed pen that was on goes 1, 0, 1 and a listed one that was
    // off goes 0, 2, 0; an unlisted pen ends at 0 either way.
    if (Status s = Run(tx, kPensOffToPassing, {T(pastureid)}); !s.ok()) return s;
    if (Status s = Run(tx, kPensOnToOff, {T(pastureid)}); !s.ok()) return s;

    for (const FeedpData& pen : r.Data) {
      // A new pen gets the same id in bar and feedp; existing rows keep theirs.
      const int64_t id = NewId(pull.ids);
      Status s = Run(tx, kUpsertPen, {id, T(pastureid), T(pen.PenId), T(pen.PenId), T(pen.ModifiedAt), T(pen.PenName)});
      if (!s.ok()) return s;
      const Value ratio = NumberArg(WithoutPercent(pen.CcountRatio));
      Value ccountratio = db::Null{};
      // The effective head count for a new feedp row: "90%" with 50 cows gives 45. It stays NULL
      // when the ratio yields no number.
      if (auto n = ValueNumber(ratio)) ccountratio = *n * static_cast<double>(pen.CowCount) / 100;
      s = Run(tx, kUpsertPenFeeding,
              {id, T(pastureid), T(pastureid), T(pen.PenName), T(pen.PenName), pen.CowCount, ratio, ccountratio});
      if (!s.ok()) return s;
      // Comes after both upserts, because PenDependants reads the new ccount and ccountratio back
      // from feedp. A pen new to the farm is skipped; the insert above gives it no formula to
      // weigh.
      if (known.count(pen.PenName) != 0) {
        if (Status d = PenDependants(tx, pastureid, pen.PenName); !d.ok()) return d;
      }
    }
    return Run(tx, kPensPassingToOff, {T(pastureid)});
  }, [](const Feedp& r) { log::Info("GetDorm feedpData:", PenList(r.Data)); });
}

Status GetMaterial(const Pull& pull, const std::string& pastureid) {
  return Step<Feed>(pull, kMaterialPath, DecodeFeed, [&](const Feed& r, db::Executor& tx) -> Status {
    auto versions = Versions(tx, kFeedVersions, pastureid);
    if (!versions.ok()) return versions.status();
    for (const FeedData& f : r.Data) {
      PrintLine(http::AnswerExcerpt(f.FName));
      // Skips both the feed row and its feednur row, so local edits to an unchanged feed survive
      // the sync.
      if (Unchanged(*versions, f.FName, f.ModifiedAt)) continue;
      const int64_t id = NewId(pull.ids);
      // Inserted: an empty price or dry matter ("~" too) is 0; updated: kept.
      const Value price = f.Price.empty() ? Value(db::Null{}) : T(f.Price);
      const Value dry = f.DryMatter.empty() || f.DryMatter == "~" ? Value(db::Null{}) : T(f.DryMatter);
      // Two forms of each value go to the statements: price_new for an insert and price for an
      // update. An empty price thus makes a new feed cost 0 but leaves a stored 2.5 at 2.5.
      const Value price_new = f.Price.empty() ? Value(int64_t{0}) : price;
      const Value dry_new = IsNull(dry) ? Value(int64_t{0}) : dry;
      Status s = Run(tx, kUpsertFeed,
                     {id, T(pastureid), T(f.FId), T(f.FId), T(f.ModifiedAt), T(f.FName), T(f.FeedclassName),
                      T(pastureid), T(f.FeedclassName), price_new, dry_new, price, dry});
      if (!s.ok()) return s;
      // Needs the feed row written just before, since fid is looked up by feed name. The same
      // insert and update forms of price and dry matter apply.
      s = Run(tx, kUpsertFeedPrice,
              {id, T(pastureid), T(pastureid), T(f.FName), T(f.FName), price_new, dry_new, price, dry});
      if (!s.ok()) {
        PrintLine(s.message());
        return s;
      }
    }
    return Status::OK();
  });
}

Status GetFormula(const Pull& pull, const std::string& pastureid) {
  return Step<FeedTemplet>(pull, kFormulaPath, DecodeFeedTemplet, [&](const FeedTemplet& r, db::Executor& tx) -> Status {
    auto versions = Versions(tx, kFormulaVersions, pastureid);
    if (!versions.ok()) return versions.status();
    for (const FeedTempletData& ft : r.Data) {
      // An unchanged formula keeps its lines as they are, including changes made to them locally.
      if (Unchanged(*versions, ft.FtName, ft.ModifiedAt)) continue;
      Status s = Run(tx, kUpsertFormula,
                     {NewId(pull.ids), T(pastureid), T(ft.FtId), T(ft.FtId), T(ft.ModifiedAt), T(ft.FtName)});
      if (!s.ok()) return s;
      auto formula = tx.Query(kFormula, {T(pastureid), T(ft.FtName)});
      if (!formula.ok()) return formula.status();
      // Guards the access to the first row below; the error rolls the whole step back.
      if (formula->rows.empty()) return Status::Error("formula " + ft.FtName + " was not written");
      const Value formula_id = formula->rows[0][0];
      const Value formula_type = formula->rows[0][1];

      // The lines are replaced; a feed's earlier autosecond setting is kept.
      std::map<std::string, std::string> earlier_autosecond;
      // Has to happen before the delete, which removes the only copy of these settings. Lines come
      // in sort order, so when a feed stands on several lines the last non-empty setting is the
      // one kept.
      if (auto lines = tx.Query(kFormulaLines, {T(pastureid), formula_id}); lines.ok()) {
        for (const auto& row : lines->rows) {
          auto autosecond = ValueText(row[1]);
          if (autosecond && !autosecond->empty()) earlier_autosecond[ValueText(row[0]).value_or("")] = *autosecond;
        }
      }
      (void)tx.Exec(kDeleteFormulaLines, {T(pastureid), formula_id});

      for (const FeedListData& line : ft.FeedList) {
        // An empty allowance leaves the feed's allowratio alone. The value is stored on the feed,
        // not the line, so it is shared by all formulas using that feed.
        if (!line.AllowableError.empty()) {
          (void)tx.Exec(kSetFeedAllowance, {T(line.AllowableError), T(pastureid), T(line.FName)});
        }
        std::string autosecond = line.Autosecond;
        // The local setting beats the platform's: 30 stored earlier and 20 in the answer gives 30.
        // The platform's value is used for feeds that had no line or an empty setting.
        if (auto it = earlier_autosecond.find(line.FName); it != earlier_autosecond.end()) autosecond = it->second;
        // An empty autosecond is written as "0" in autosecond but stays empty in autosecondname.
        // The feed's name also serves as its feedgroup.
        s = Run(tx, kInsertFormulaLine,
                {NewId(pull.ids), T(pastureid), formula_id, T(pastureid), T(line.FId), T(line.FName),
                 NumberArg(line.FodderWeight), NumberArg(line.MixNo), T(autosecond.empty() ? "0" : autosecond),
                 T(autosecond), T(line.FName)});
        if (!s.ok()) return s;
        s = Run(tx, kFormulaChanged, {formula_id, T(pastureid), formula_type});
        if (!s.ok()) return s;
      }
    }
    return Status::OK();
  });
}

void GetDorm(api::Services& s, const Link& link, http::Context& ctx) {
  // A disabled link answers like a successful sync, before the body is parsed or a stage runs.
  if (!link.enabled) {
    http::Response(ctx, 200, 200, http::Null());
    return;
  }
  log::Info("GetDorm", api::StoreText(ctx), ctx.request().remote);
  const nlohmann::json body = api::ParseBody(ctx.request().body);
  std::string pastureid;
  if (body.is_object()) {
    auto it = body.find("pastureid");
    // The id may come as a string or a number: "12" and 12 both give the text 12, as dump() would
    // put quotes around a string.
    if (it != body.end()) pastureid = it->is_string() ? it->get<std::string>() : it->dump();
  }

  const Pull pull{link, s.engine, s.ids};
  struct Stage {
    Status (*run)(const Pull&, const std::string&);
    const char* prefix;
  };
  // Feed classes must precede feeds, whose fclassid is looked up by class name, and feeds must
  // precede formulas, whose lines look up fid. Each prefix tells the caller which stage failed.
  static constexpr Stage kStages[] = {
      {GetMaterialCategory, "饲料分类同步失败："}, {GetCowCategory, "牲畜类别同步失败："},
      {GetDormBar, "栏舍同步失败："},            {GetMaterial, "饲料同步失败："},
      {GetFormula, "配方同步失败："},
  };
  for (const Stage& stage : kStages) {
    Status st = stage.run(pull, pastureid);
    if (!st.ok()) {
      http::Response(ctx, 200, 500, http::Text(stage.prefix + st.message()));
      return;
    }
  }
  http::Response(ctx, 200, 200, http::Null());
}

}  // namespace rd::platform
