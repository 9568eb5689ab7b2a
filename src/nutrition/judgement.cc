/*
 * Sets the computed need of a cow group beside what its ration supplied and answers both as JSON,
 * for one group or for the bars of a formula. Each of the two handlers copies the request's
 * parammaps, has the statement names checked by Permitted, and passes its work to Answer, which
 * runs it in one transaction. The need comes from SelectFormulas and CalNUR, the supply from the
 * Feedprovider functions. The parammaps object is shared state: the report writes date and barid
 * into it, the supply functions write date, and the named statements take their arguments from it.
 */
#include "nutrition/judgement.h"

#include <charconv>
#include <cmath>
#include <functional>

#include "api/request.h"
#include "common/process_log.h"
#include "db/convert.h"
#include "http/envelope.h"
#include "log/logging.h"

namespace rd::nutrition {

namespace {

// Labels as the clients show them; two begin with a space and the last
// ends with a TAB.
constexpr std::string_view kLabels[kJudgementSize][2] = {
    {"dry", "干物质（kg）"},
    {"nm", "产奶净能（MJ）"},
    {"nuint", "奶牛能量单位(NND)"},
    {"cp", "粗蛋白（g）"},
    {"ca", " 钙（g）"},
    {"p", "磷（g）"},
    {"nmd", "产奶净能（MCal/DM）"},
    {"cpd", "粗蛋白(%DM)"},
    {"fat", "脂肪"},
    {"starch", "淀粉"},
    {"ndf", "NDF（%DM）"},
    {"cndf", "粗料中的NDF（%DM）"},
    {"adf", "ADF（%DM）"},
    {"cad", " 钙(%DM)"},
    {"pd", "磷(%DM)"},
    {"trans35f", "(3.5)饲料转化效率（kg/DM）"},
    {"trans4f", "(4.0)饲料转化效率（kg/DM）"},
    {"jcrate", "精粗比"},
    {"uprice", "日粮成本(元)"},
    {"upriced", "干物质成本（元/公斤）"},
    {"kprice", "公斤奶成本(元)\t"},
};

// The label is bound twice, once for the test and once for the comparison. With an empty label the
// if() yields ''='', which is true for every row, so only cowclass filters; otherwise it yields
// nutrition=?.
constexpr std::string_view kFormulaQuery =
    "select * from tb_formula_d where cowclass = ? and if (?='',''='', nutrition=? ) ORDER BY nutrition";

// The bars formula `ftid` fed in the range, with the cow count of each.
constexpr std::string_view kBarQuery =
    "\t\tSELECT TRIM(fp.barid) barid,IFNULL((SELECT bm.cowsum FROM barmilk bm WHERE pastureid = fp.pastureid AND "
    "barid = fp.barid AND productdate <= ? ORDER BY productdate LIMIT 1),fp.ccount) ccount,DATE_FORMAT(fp.date, "
    "'%Y-%m-%d')date,\n\t\tfp.barname FROM feedpdate fp \n\t\tWHERE fp.pastureid = ? AND  fp.date BETWEEN ? AND ? "
    "AND  fp.ftid = ? GROUP BY fp.barid ORDER BY fp.barid";

// A key without a need gives JSON null, which a client can tell apart from a computed need of 0.
// Formulas may also yield texts, and these are passed on as texts.
nlohmann::json NeedJson(const NeedMap& need, std::string_view key) {
  auto it = need.find(key);
  if (it == need.end()) return nullptr;
  if (const double* d = std::get_if<double>(&it->second)) return *d;
  return std::get<std::string>(it->second);
}

// Unlike a missing need, a missing supply figure counts as 0.
double ValueOf(const ProvisionMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// A cow count: integers as they are, whole numbers of texts and doubles
// truncated, anything else 0.
int64_t CowCount(const db::Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  // An unsigned count above INT64_MAX is clamped, since the cast would otherwise turn it negative.
  if (const auto* n = std::get_if<uint64_t>(&v)) return *n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(*n);
  double d = 0;
  if (const auto* n = std::get_if<double>(&v)) {
    d = *n;
  } else if (const auto* t = std::get_if<db::Text>(&v)) {
    const std::string_view s = t->bytes;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The text must be consumed to its end: "12.7" gives 12.7 and is truncated to 12 below, while
    // "12 kg" gives 0.
    if (ec != std::errc() || end != s.data() + s.size()) d = 0;
  }
  // Converting a double outside the int64_t range is undefined behaviour, so the limit sits just
  // under 2^63 (about 9.22e18). The finite test also catches texts such as "nan", which from_chars
  // accepts.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
  return static_cast<int64_t>(d);
}

int ColumnIndex(const db::ResultSet& rs, std::string_view name) {
  // Searching from the back makes the last of several columns with the same name win.
  for (int i = static_cast<int>(rs.columns.size()); i-- > 0;) {
    if (rs.columns[i].name == name) return i;
  }
  return -1;
}

// Runs `work` in one read transaction and answers its data: result code
// 200 after a commit; otherwise prints the error, rolls back, logs it
// under the endpoint's prefix and answers it with result code 500.
void Answer(api::Services& s, http::Context& ctx, const char* prefix,
            const std::function<Result<nlohmann::json>(Session&)>& work) {
  auto tx = db::Tx::Begin(s.engine.pool());
  // Without a transaction there is nothing to roll back, so this branch only logs and answers.
  if (!tx.ok()) {
    log::Error(prefix, tx.status().message());
    http::Response(ctx, 200, 500, http::Text(api::geterrmsg(s.engine, s.errmsg, tx.status().message())));
    return;
  }
  // The work reaches the database through this session, so the catalogue lookups and the
  // statements they lead to share the one transaction.
  Session session{s.engine.catalogue(), *tx, api::JwtUsername(ctx)};
  auto data = work(session);
  if (data.ok()) {
    tx->Commit();  // the statements only read: a failed commit loses nothing
    http::Response(ctx, 200, 200, http::Json(std::move(*data)));
    return;
  }
  const std::string& error = data.status().message();
  PrintLine("__error: " + error);
  tx->Rollback();
  log::Error(prefix, error);
  http::Response(ctx, 200, 500, http::Text(api::geterrmsg(s.engine, s.errmsg, error)));
}

// parammaps of the body, an empty object when it is missing or not an object.
nlohmann::json ParamMaps(const nlohmann::json& body) {
  if (body.is_object()) {
    auto it = body.find("parammaps");
    if (it != body.end() && it->is_object()) return *it;
  }
  return nlohmann::json::object();
}

// The statements a judgement request names (parammaps "name" and "name1",
// when they are texts) and `fixed`, those the route runs itself; refused
// as a whole with the route's failure answer before anything runs.
bool Permitted(api::Services& s, http::Context& ctx, const nlohmann::json& parammaps, const char* route,
               std::vector<std::string> fixed = {}) {
  // The members read here must stay the ones that Feedprovider and SHprovider run, and a statement
  // a route runs by a fixed name must be passed in `fixed`; otherwise it would run without a
  // check. A missing or non-text name adds nothing here and fails later in RunNamedMember.
  std::vector<std::string> statements;
  for (const char* member : {"name", "name1"}) {
    auto it = parammaps.find(member);
    if (it != parammaps.end() && it->is_string()) statements.push_back(it->get<std::string>());
  }
  for (std::string& name : fixed) statements.push_back(std::move(name));
  auto permit = s.access.Check(ctx, statements, route);
  if (permit.ok()) return true;
  http::Response(ctx, 200, 500, http::Text(permit.status().message()));
  return false;
}

}  // namespace

// The position is the row in kLabels, so reordering that table reorders the clients' list: "dry"
// gives 0, "kprice" gives 20. An unknown key comes back as a view of the caller's own text, which
// must outlive the result.
std::pair<std::string_view, int> switchname(std::string_view key) {
  for (int i = 0; i < kJudgementSize; ++i) {
    if (kLabels[i][0] == key) return {kLabels[i][1], i};
  }
  return {key, kJudgementSize};
}

std::vector<FormulaRow> SelectFormulas(const Nur& nur, db::Executor& tx) {
  auto rs = tx.Query(kFormulaQuery, {db::TextValue(nur.Bigcowclass), db::TextValue(nur.Source),
                                     db::TextValue(nur.Source)});
  if (!rs.ok()) {
    // A failed query is logged but does not fail the request: the callers go on to CalNUR with no
    // formulas.
    log::Error("tb_formula_d", rs.status().message());
    return {};
  }
  return FormulaRows(*rs);
}

// The supply drives the list: a need whose key is not in supply.res is dropped. FeedproviderV3
// fills either all of its keys or none, and each of them has a label, so its result leaves the
// list wholly filled or wholly null.
nlohmann::json Judgement(const NeedMap& need, const Provision& supply) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < kJudgementSize; ++i) list.push_back(nullptr);
  for (const auto& [key, content] : supply.res) {
    const auto [label, position] = switchname(key);
    if (position >= kJudgementSize) continue;
    list[position] = {{"standard", std::string(label)},
                      {"cowneed", NeedJson(need, key)},
                      {"ftpro", content},
                      {"hprov", ValueOf(supply.resH, key)},
                      {"sprov", ValueOf(supply.resS, key)}};
  }
  return list;
}

// Reads only the first row. No row at all is not an error: the formulas are then selected and
// evaluated for a default-constructed Nur.
Result<NeedMap> CulNurReportCow(std::string_view sqlname, const nlohmann::json& parammaps, Session& session) {
  auto rows = RunNamed(session, sqlname, parammaps);
  if (!rows.ok()) return rows.status();
  Nur nur;
  if (!rows->rows.empty()) {
    auto read = NurFromRow(rows->columns, rows->rows[0]);
    if (!read.ok()) return read.status();
    nur = std::move(*read);
  }
  return CalNUR(SelectFormulas(nur, session.tx), nur);
}

// Finds the bars first, then computes supply and need for each one in turn. The first failing
// statement ends the whole report with its error, so no partial list is returned.
Result<nlohmann::json> CulNurReportFT(nlohmann::json& parammaps, Session& session) {
  if (!parammaps.is_object()) parammaps = nlohmann::json::object();
  auto start = DateMember(parammaps, "startTime");
  if (!start.ok()) return start.status();
  auto stop = DateMember(parammaps, "stopTime");
  if (!stop.ok()) return stop.status();

  auto bars = session.tx.Query(kBarQuery, {db::TextValue(*stop), ParamValue(parammaps, "pastureid"), db::TextValue(*start),
                                           db::TextValue(*stop), ParamValue(parammaps, "ftid")});
  if (!bars.ok()) return bars.status();
  // This comes before the test for no bars, so an unreadable date or too wide a range is an error
  // even when nothing was fed.
  auto days = DayList(*start, *stop);
  if (!days.ok()) return days.status();
  parammaps["date"] = *stop;

  if (bars->rows.empty()) return nlohmann::json();
  const int barid_col = ColumnIndex(*bars, "barid");
  const int barname_col = ColumnIndex(*bars, "barname");
  const int ccount_col = ColumnIndex(*bars, "ccount");
  auto cell = [&](std::size_t row, int col) {
    return col < 0 ? std::string() : db::CellText(bars->rows[row][col]);
  };

  nlohmann::json report = nlohmann::json::array();
  std::string in_hand = cell(0, barid_col);
  const std::size_t last = bars->rows.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    const std::string barid = cell(i, barid_col);
    // in_hand starts as the first row's own barid, so without the i != 0 test the first bar would
    // be skipped as a repeat.
    if (i != 0 && i != last && barid == in_hand) continue;
    // Both the supply statements and getbmdetaillist can bind barid, so it has to be set before
    // either runs.
    parammaps["barid"] = barid;
    auto supply = FeedproviderV3(parammaps, *days, session);
    if (!supply.ok()) return supply.status();
    // FeedproviderV3 has moved date through the days in ascending order, so date is the last day
    // of the range again when the need is read.
    auto need = CulNurReportCow("getbmdetaillist", parammaps, session);
    if (!need.ok()) return need.status();
    nlohmann::json bar = nlohmann::json::object();
    for (const auto& [key, content] : supply->res) {
      bar["barid"] = barid;
      bar["barname"] = cell(i, barname_col);
      bar["ccount"] = ccount_col < 0 ? 0 : CowCount(bars->rows[i][ccount_col]);
      // The provision key becomes a prefix, so "dry" yields "dry-nur", "dry-FT", "dry-H" and
      // "dry-S".
      bar[key + "-nur"] = NeedJson(*need, key);
      bar[key + "-FT"] = content;
      bar[key + "-H"] = ValueOf(supply->resH, key);
      bar[key + "-S"] = ValueOf(supply->resS, key);
    }
    report.push_back(std::move(bar));
    in_hand = barid;
  }
  return report;
}

void GETNurJudge(api::Services& s, http::Context& ctx) {
  nlohmann::json parammaps = ParamMaps(api::ParseBody(ctx.request().body));
  // The group is read before FeedproviderV2 starts writing date into parammaps, so it reflects the
  // request as sent.
  const Nur nur = NurFromJson(parammaps);
  log::Info("GETNurJudge", api::MaskedJson(parammaps));
  // Permitted has already sent the refusal when it returns false, so the handler must not answer
  // again.
  if (!Permitted(s, ctx, parammaps, "GETNurJudge")) return;
  Answer(s, ctx, "GETNurJudge  err: ", [&](Session& session) -> Result<nlohmann::json> {
    const NeedMap need = CalNUR(SelectFormulas(nur, session.tx), nur);
    auto supply = FeedproviderV2(parammaps, session);
    if (!supply.ok()) return supply.status();
    return Judgement(need, *supply);
  });
}

void GETNurJudgeRport(api::Services& s, http::Context& ctx) {
  nlohmann::json parammaps = ParamMaps(api::ParseBody(ctx.request().body));
  log::Info("GETNurJudgeRport", api::MaskedJson(parammaps));
  // CulNurReportFT runs getbmdetaillist under a fixed name that the request does not carry, so it
  // is added to the check here.
  if (!Permitted(s, ctx, parammaps, "GETNurJudgeRport", {"getbmdetaillist"})) return;
  Answer(s, ctx, "GETNurJudgeRport  err: ",
         [&](Session& session) { return CulNurReportFT(parammaps, session); });
}

}  // namespace rd::nutrition
