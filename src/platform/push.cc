/*
 * Selects plan records from the database, posts each as a JSON form field and marks the accepted
 * ones, within one transaction per kind of record. PostTmrData runs the mixing push, then the
 * feeding push; each hands RunPush a PushKind, so the sending logic exists once. RunPush finds the
 * farm, reads plans and lines, groups the lines by record identifier, then takes the plans in
 * turn: ask proceed, build, post, mark. Selections and key tables are tied together by column
 * alias, so an alias must change in both at once.
 */
#include "platform/push.h"

#include <exception>
#include <set>

#include "db/tx.h"
#include "json/writer.h"
#include "log/logging.h"
#include "platform/client.h"
#include "platform/values.h"

namespace rd::platform {

namespace {

// This installation's farm. MariaDB reports a text default in quotes
// ('1000'), MySQL without: both read the same.
constexpr const char* kFarm =
    "SELECT TRIM(BOTH '\\'' FROM column_default) FROM information_schema.COLUMNS "
    "WHERE table_name = 'recweight' AND table_schema = ? AND column_name = 'pastureid'";

// The record identifier sent to the platform: the plan number plus the
// seconds of the plan's day.
#define RD_RECORD_ID "d.pid + UNIX_TIMESTAMP(d.mydate)"
// Yesterday stays eligible so that a plan left unmarked before midnight can still go out the next
// day; after that no selection here returns it.
#define RD_RECENT "d.mydate IN (CURDATE(), CURDATE() - INTERVAL 1 DAY)"

// Grouping gives one row per record identifier even when a plan has several rows that day. A plan
// needs at least one line of type 0, and is held back while a row of the same plan number and day
// with lpplantype 1 is incomplete.
constexpr const char* kMixingPlans =
    "SELECT " RD_RECORD_ID " AS id, MIN(d.pid) AS did, MIN(d.projname) AS projName, "
    "DATE_FORMAT(MIN(d.mydate), '%Y-%m-%d') AS mydate "
    "FROM downloadedplan d "
    "WHERE " RD_RECENT " AND d.isuse = 0 AND d.pastureid = ? "
    "AND EXISTS (SELECT 1 FROM downloadplandtl1 de WHERE de.PID = d.id AND de.pastureid = d.pastureid "
    "AND de.type = 0) "
    "AND NOT EXISTS (SELECT 1 FROM downloadedplan o WHERE o.pastureid = d.pastureid AND o.mydate = d.mydate "
    "AND o.pid = d.pid AND o.lpplantype = 1 AND o.iscompleted = 0) "
    "GROUP BY " RD_RECORD_ID " ORDER BY 1";

// One line per feed name of each plan and day.
constexpr const char* kMixingLines =
    "SELECT " RD_RECORD_ID " AS id, d.projname AS projName, d.SORT AS tmrNo, d.Times AS times, "
    "DATE_FORMAT(d.mydate, '%Y-%m-%d') AS loadDate, ft.backup1 AS ftId, d.templetName AS ftName, "
    "f.backup1 AS fId, d.tmrtname AS tName, fc.FCNAME AS feedclassName, de.Fname AS fName, de.SORT AS sort, "
    "de.feedallowratio AS allowableError, ROUND(IFNULL(de.LWEIGHT, 0), 2) AS expWeight, "
    "ROUND(IFNULL(de.ActualWeightMinus, 0), 2) AS actualWeight, ROUND(d.lweight, 2) AS lWeight, "
    "DATE_FORMAT(de.intime, '%Y-%m-%d %H:%i:%s') AS endTime, '' AS dName "
    "FROM downloadedplan d "
    "JOIN downloadplandtl1 de ON de.PID = d.id AND de.pastureid = d.pastureid AND de.type = 0 "
    "LEFT JOIN feed f ON f.id = de.fid AND f.pastureid = d.pastureid "
    "LEFT JOIN feedtemplet ft ON ft.id = d.tempid AND ft.pastureid = d.pastureid "
    "LEFT JOIN feedclass fc ON fc.id = f.fclassid AND fc.pastureid = d.pastureid "
    "WHERE " RD_RECENT " AND d.isuse = 0 AND d.pastureid = ? "
    "AND NOT EXISTS (SELECT 1 FROM downloadedplan o WHERE o.pastureid = d.pastureid AND o.mydate = d.mydate "
    "AND o.pid = d.pid AND o.lpplantype = 1 AND o.iscompleted = 0) "
    "GROUP BY d.pid, d.mydate, de.Fname ORDER BY d.pid, d.mydate, de.SORT, de.Fname";

// Not grouped, unlike the mixing selection: a plan with three rows comes back three times with one
// identifier, and RunPush sends the first. One incomplete row of the same plan number and day
// holds back the whole plan, whatever its lpplantype.
constexpr const char* kFeedingPlans =
    "SELECT " RD_RECORD_ID " AS id, d.pid AS did, d.projname AS projName, "
    "DATE_FORMAT(d.mydate, '%Y-%m-%d') AS mydate "
    "FROM downloadedplan d "
    "WHERE " RD_RECENT " AND d.iscompleted = 1 AND d.isuse2 = 0 AND d.pastureid = ? "
    "AND EXISTS (SELECT 1 FROM downloadplandtl2 d2 WHERE d2.PID = d.id AND d2.pastureid = d.pastureid "
    "AND d2.type = 0) "
    "AND NOT EXISTS (SELECT 1 FROM downloadedplan o WHERE o.pastureid = d.pastureid AND o.mydate = d.mydate "
    "AND o.pid = d.pid AND o.iscompleted = 0) "
    "ORDER BY 1, d.id";

// The left joins keep a delivery whose pen, head count or template is not found; those columns are
// then NULL and go out as null. Lines of a plan still held back by an incomplete row can appear
// here too, but RunPush looks lines up by the selected plans, so they stay unused.
constexpr const char* kFeedingLines =
    "SELECT " RD_RECORD_ID " AS id, d.projname AS projName, DATE_FORMAT(d.mydate, '%Y-%m-%d') AS dropDate, "
    "d.Times AS times, d.SORT AS tmrNo, d.tmrtname AS tName, '' AS dName, d2.LWEIGHT AS expWeight, "
    "d2.ActualWeightMinus AS actualWeight, DATE_FORMAT(d2.intime, '%Y-%m-%d %H:%i:%s') AS endTime, "
    "bar.bcode AS penId, d2.fname AS penName, fp.CCOUNT AS cowCount, d2.SORT AS sort, ft.backup1 AS ftId, "
    "d.templetName AS ftName "
    "FROM downloadedplan d "
    "JOIN downloadplandtl2 d2 ON d2.PID = d.id AND d2.pastureid = d.pastureid AND d2.type = 0 "
    "LEFT JOIN bar ON bar.id = d2.fbarid AND bar.pastureid = d.pastureid "
    "LEFT JOIN feedpdate fp ON fp.barid = d2.fbarid AND fp.date = d2.date AND fp.pastureid = d.pastureid "
    "LEFT JOIN feedtemplet ft ON ft.id = d.tempid AND ft.pastureid = d.pastureid "
    "WHERE " RD_RECENT " AND d.iscompleted = 1 AND d.isuse2 = 0 AND d.pastureid = ? "
    "ORDER BY d.id, d2.SORT, d2.id";

#undef RD_RECORD_ID
#undef RD_RECENT

// Marks by plan number and day rather than by row, so the sibling rows merged into one record are
// marked together.
constexpr const char* kMarkMixed = "update downloadedplan set isuse=1 where  pastureid = ? and pid  =? and mydate = ? ";
// A separate flag from isuse, so the mixing and the feeding record of one plan are tracked
// independently.
constexpr const char* kMarkFed = "update downloadedplan set isuse2=1 where  pastureid = ? and pid  =? and mydate = ? ";

// What differs between the two pushes. Both selections take the farm as their one parameter; mark
// takes farm, plan number and day, in that order. The key table is held by reference and must
// outlive the push.
struct PushKind {
  const char* error_label;
  const char* plans;
  const char* lines;
  const char* mark;
  std::string_view path;
  const std::vector<LineKey>& keys;
  // The platform's "ID已存在" (it already holds the record) counts as accepted.
  bool accept_known_id;
};

// Matches the alias exactly, including letter case; -1 when the result has no such column.
int Column(const db::ResultSet& rs, std::string_view name) {
  for (size_t i = 0; i < rs.columns.size(); ++i) {
    if (rs.columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The reference points into rs, or to the static NULL when the column is absent, so it must not
// outlive the result set. The row index is not checked here.
const db::Value& At(const db::ResultSet& rs, size_t row, std::string_view name) {
  static const db::Value kNull = db::Null{};
  const int i = Column(rs, name);
  return i < 0 ? kNull : rs.rows[row][static_cast<size_t>(i)];
}

// False when any step failed (each failure is logged).
bool RunPush(const Push& push, const PushKind& kind) {
  auto tx = db::Tx::Begin(push.engine.pool());
  if (!tx.ok()) {
    log::Error("tx.Begin 事务启动失败__error:", tx.status().message());
    return false;
  }
  auto farm = tx->Query(kFarm, {db::TextValue(push.link.farm_schema)});
  std::optional<std::string> farm_id;
  // A failed query, no row, a NULL default and an empty default all end in the same refusal below:
  // without a farm there is nothing to filter the selections by.
  if (farm.ok() && !farm->rows.empty()) farm_id = ValueText(farm->rows[0][0]);
  if (!farm_id || farm_id->empty()) {
    log::Error(kind.error_label, "this installation's farm is unknown: no default of recweight.pastureid in schema",
               push.link.farm_schema, farm.ok() ? std::string() : farm.status().message());
    tx->Rollback();
    return false;
  }
  const db::Value farm_value = db::TextValue(*farm_id);

  auto plans = tx->Query(kind.plans, {farm_value});
  if (!plans.ok()) {
    log::Error("tx.Begin 事务启动失败__error:", plans.status().message());
    tx->Rollback();
    return false;
  }
  auto lines = tx->Query(kind.lines, {farm_value});
  if (!lines.ok()) {
    log::Error(kind.error_label, lines.status().message());
    // Nothing has been written at this point, so the commit merely ends the transaction.
    tx->Commit();
    return false;
  }

  // Lines by record identifier, in the selection's order.
  std::map<std::string, nlohmann::json> lines_of;
  // Rows with identifiers 7, 7 and 9 become two entries, the first with two lines. This also
  // gathers the lines of several plan rows that share one identifier.
  for (size_t r = 0; r < lines->rows.size(); ++r) {
    auto id = ValueText(At(*lines, r, "id"));
    auto& list = lines_of[id.value_or("")];
    if (list.is_null()) list = nlohmann::json::array();
    list.push_back(LineObject(*lines, r, kind.keys));
  }

  bool all_ok = true;
  std::set<std::string> sent;  // a record goes out once per push, however many plan rows carry it
  for (size_t p = 0; p < plans->rows.size(); ++p) {
    const std::string id = ValueText(At(*plans, p, "id")).value_or("");
    // The identifier is noted before sending, so a record that fails is not tried again through a
    // sibling row in the same push. Repeats are dropped before proceed is asked.
    if (!sent.insert(id).second) continue;
    // Breaking off rather than returning lets the commit below keep the marks of records already
    // accepted. It does not by itself make the result false.
    if (push.proceed && !push.proceed()) break;
    auto found = lines_of.find(id);
    nlohmann::json data = found != lines_of.end() ? found->second : nlohmann::json::array();
    const std::string record = PushedRecord(id, At(*plans, p, "projName"), std::move(data));

    // The transaction stays open during the requests. If it ends without a commit, records already
    // accepted are still unmarked and are selected again; for mixing records a refusal naming a
    // known identifier then lets the mark be made up.
    auto answer = PostWithFormData("POST", push.link.Url(kind.path), {{"formData", record}}, push.link.limits);
    if (!answer.ok()) {
      log::Error(kind.error_label, "record", id, "not sent:", answer.status().message());
      all_ok = false;
      continue;
    }
    // The text is searched anywhere in the reason, and only when the verdict is a refusal; any
    // other verdict leaves the plan unmarked.
    const bool accepted = answer->kind == FormVerdict::kAccepted ||
                          (kind.accept_known_id && answer->kind == FormVerdict::kRefused &&
                           answer->reason.find("ID已存在") != std::string::npos);
    if (!accepted) {
      // Left unmarked: the next run sends the record again.
      log::Error(kind.error_label, "record", id, "not accepted:", answer->reason);
      all_ok = false;
      continue;
    }
    // Uses the plan number (did) and the day, not the identifier sent to the platform, which is a
    // sum of both. When the mark fails the loop goes on with the next plan.
    auto mark = tx->Exec(kind.mark, {farm_value, At(*plans, p, "did"), At(*plans, p, "mydate")});
    if (!mark.ok()) {
      log::Error("update downloadedplan err:", mark.status().message());
      all_ok = false;
    }
  }
  // Reached after individual failures too, so one refused record does not cost the others their
  // marks. If the commit itself fails, the whole push reports failure.
  Status committed = tx->Commit();
  if (!committed.ok()) log::Error("tx.Commit err:", committed.message());
  return all_ok && committed.ok();
}

}  // namespace

// Each key is also an alias in kMixingLines; a misspelt one raises no error but goes out as null
// or 0. The identifier and projName are left out because PushedRecord puts them on the record
// itself.
const std::vector<LineKey> kMixingLine = {
    {"tmrNo", LineKind::kText},          {"times", LineKind::kText},        {"loadDate", LineKind::kText},
    {"ftId", LineKind::kText},           {"ftName", LineKind::kText},       {"fId", LineKind::kText},
    {"tName", LineKind::kText},          {"feedclassName", LineKind::kText}, {"fName", LineKind::kText},
    {"sort", LineKind::kText},           {"allowableError", LineKind::kText}, {"expWeight", LineKind::kNumber},
    {"actualWeight", LineKind::kNumber}, {"lWeight", LineKind::kNumber},    {"endTime", LineKind::kText},
    {"dName", LineKind::kText},
};

const std::vector<LineKey> kFeedingLine = {
    {"dropDate", LineKind::kText},  {"times", LineKind::kText},    {"tmrNo", LineKind::kText},
    {"tName", LineKind::kText},     {"dName", LineKind::kText},    {"expWeight", LineKind::kNumber},
    {"actualWeight", LineKind::kNonNegative}, {"endTime", LineKind::kText}, {"penId", LineKind::kText},
    {"penName", LineKind::kText},   {"cowCount", LineKind::kText}, {"sort", LineKind::kText},
    {"ftId", LineKind::kText},      {"ftName", LineKind::kText},
};

// Every listed key is written whatever the column holds, so all lines of one kind have the same
// members.
nlohmann::json LineObject(const db::ResultSet& rs, size_t row, const std::vector<LineKey>& keys) {
  nlohmann::json line = nlohmann::json::object();
  for (const LineKey& k : keys) {
    const db::Value& v = At(rs, row, k.key);
    if (k.kind == LineKind::kText) {
      auto text = ValueText(v);
      line[k.key] = text ? nlohmann::json(*text) : nlohmann::json();
      continue;
    }
    double n = ValueNumber(v).value_or(0);
    if (k.kind == LineKind::kNonNegative && n < 0) n = 0;
    line[k.key] = n;
  }
  return line;
}

// The farmId sent is the constant kFarmId, not the pastureid that filters the selections. A lines
// value that is not an array is replaced by an empty one, so data is an array in every record.
std::string PushedRecord(const std::string& id, const db::Value& proj_name, nlohmann::json lines) {
  nlohmann::json record = nlohmann::json::object();
  record["farmId"] = kFarmId;
  record["id"] = id;
  auto name = ValueText(proj_name);
  record["projName"] = name ? nlohmann::json(*name) : nlohmann::json();
  record["data"] = lines.is_array() ? std::move(lines) : nlohmann::json::array();
  return json::Dump(record);
}

// The braces fill PushKind by position, so their order must follow its fields.
bool AddOtherDevice(const Push& push) {
  return RunPush(push, {"AddOtherDevice err:", kMixingPlans, kMixingLines, kMarkMixed, kAddOtherDevicePath, kMixingLine,
                 true});
}

// The final false means a refusal for a known identifier counts as a failure here and leaves the
// plan unmarked.
bool AddOtherDeviceFeeding(const Push& push) {
  return RunPush(push, {"AddOtherDeviceFeeding err:", kFeedingPlans, kFeedingLines, kMarkFed, kAddOtherDeviceFeedingPath,
                 kFeedingLine, false});
}

// Both results are stored before they are combined; joining the calls with && would skip feeding
// whenever mixing reported a failure. Catching everything here also lets RunOnce go on to give the
// lease back.
bool PostTmrData(const Push& push) {
  try {
    const bool mixing = AddOtherDevice(push);
    const bool feeding = AddOtherDeviceFeeding(push);
    return mixing && feeding;
  } catch (const std::exception& e) {
    log::Error("panic recover err ", e.what());
  } catch (...) {
    log::Error("panic recover err ", "unknown failure");
  }
  return false;
}

}  // namespace rd::platform
