// The nutrition judgement: what a cow group needs beside what its ration
// supplied, per nutrient.
//
//   POST /authdata/GETNurJudge       {"parammaps": {the cow group (Nur
//     fields, any letter case), startTime, stopTime, name, name1, and the
//     parameters of those statements}} → a list of 21 entries, one per
//     nutrient at its display position: {"cowneed", "ftpro", "hprov",
//     "sprov", "standard"}; all 21 null when the ration had no content row
//     on any day of the range.
//   POST /authdata/GETNurJudgeRport  {"parammaps": {pastureid, ftid,
//     startTime, stopTime, name, name1, ...}} → one object per bar that
//     formula `ftid` fed in the range, in barid order: "barid", "barname",
//     "ccount" and, per provision key k, "k-nur" (need), "k-FT", "k-H",
//     "k-S" (supply); null when no bar was fed. A bar's need comes from the
//     catalogue statement "getbmdetaillist" (its first row read as the cow
//     group), its supply is averaged over the whole range like the
//     judgement's.
//
// Both run in one read transaction and answer HTTP 200: result code 200
// with the data, or result code 500 with the error text (a missing or
// non-text startTime/stopTime, an unreadable date, a range of more than 31
// days: "日期范围过大", a failing statement); an error is logged and the
// transaction rolled back. Before it begins, the statements "name", "name1"
// (and GETNurJudgeRport's getbmdetaillist) are checked against the caller's
// role (api/access.h): "无权执行：<name>" with result code 500 otherwise.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/services.h"
#include "http/context.h"
#include "nutrition/provision.h"
#include "nutrition/requirement.h"

namespace rd::nutrition {

// Entries of the judgement list.
inline constexpr int kJudgementSize = 21;

// A nutrient key's display label and position in the judgement list; any
// other key is its own label at position kJudgementSize.
std::pair<std::string_view, int> switchname(std::string_view key);

// The formula rows of the group's class (only those labelled nur.Source
// when it is not empty), ordered by label; none when the query fails.
std::vector<FormulaRow> SelectFormulas(const Nur& nur, db::Executor& tx);

// The judgement list built from the need and the supply: null entries
// unless the supply's content map holds keys.
nlohmann::json Judgement(const NeedMap& need, const Provision& supply);

// The need of the bar `parammaps` describes: statement `sqlname` run with
// its parameters from `parammaps`, its first row read as the cow group.
Result<NeedMap> CulNurReportCow(std::string_view sqlname, const nlohmann::json& parammaps, Session& session);

// The per-bar report (null when no bar was fed). Sets parammaps.date and
// parammaps.barid as it goes.
Result<nlohmann::json> CulNurReportFT(nlohmann::json& parammaps, Session& session);

void GETNurJudge(api::Services& services, http::Context& ctx);
void GETNurJudgeRport(api::Services& services, http::Context& ctx);

}  // namespace rd::nutrition
