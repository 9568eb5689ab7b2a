// The reshaping routines of the feeding analysis reports. Each takes the
// non-empty rows of a report statement as the engine delivers them
// (numbers when the statement had arguments, text otherwise, date-times,
// NULL) and writes the report result object
//   {"code": 0, "data": <the rows>, "list": <the routine's structure>, "message": "ok"}
// where a row is an object of its columns (NULL columns left out, date-times
// in RFC 3339). The rows are written as they stream out, never held as a
// JSON document: a year of daily figures costs little more than the
// statement that reads it.
//
// Pure functions: no database, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/value.h"

namespace rd::json {
class Writer;
}

namespace rd::reports {

using Json = nlohmann::json;
using Rows = db::ResultSet;

// Series by `名称` aligned on the sorted `日期` texts (YYYY-MM-DD; other
// values, and texts that are not such dates, take no part in the axis),
// "" where a series has no row for a date.
void getAccuracy(const Rows& rows, json::Writer& w);
// Five column lists: `日期` (V2) or `牧场` (V6), then field1 to field4.
void getAccuracyV2(const Rows& rows, json::Writer& w);
void getAccuracyV6(const Rows& rows, json::Writer& w);
// Mixing-process curves: mtime, lweight, weight per row; per distinct id
// [startstime, lastactualweight] and [intime, actualweight]. With `merged`
// (the report "getprocessAnalysisTB"), data1, data2, data3 and data5 are
// its WTime, data2, realWandT and data5 (all null when it is null).
void getAccuracyV3(const Rows& rows, json::Writer& w, const std::optional<Json>* merged = nullptr);
// Feed tables, one row per run of `fname`, W props per feed ("a" + W·i + k):
// V4 with W = 4 (理论 实际 误差值 误差率), V5 with W = 2 (理论 实际); the
// placeholder rows for the feeds the first group lacks go in front of `data`.
void getAccuracyV4(const Rows& rows, json::Writer& w);
void getAccuracyV5(const Rows& rows, json::Writer& w);
// The plan table: fixed headers, one column per `fname` (sorted; a name that
// is not text as its JSON text), the total; each trip's first row gains a
// member per feed, in `data` too.
void getAccuracyV9(const Rows& rows, json::Writer& w);
// Nutrient tables: per row the figures of its table, base, base × Hrate
// and base × Srate (both TransFloat); "公斤奶成本" from `kprice`.
void getAccuracyV7(const Rows& rows, json::Writer& w);
void getAccuracyV8(const Rows& rows, json::Writer& w);

// The weighing-curve merge of "getprocessAnalysisTB": from the `weightjson`
// text (a JSON array of {"mt","w"}) and the report rows, the members
// {"WTime","realWandT","data2","data5"}.
Json GetprocessAnalysisTB(std::string_view weightjson, const Rows& rows);

// Rounding to three decimals through text: "%.3f", read back.
double TransFloat(double value);

// Which routine a report name selects: exact names first, then the first
// ten bytes of names of at least ten.
enum class Routine { kNone, kAccuracy, kV2, kV3, kV4, kV5, kV6, kV7, kV8, kV9 };
Routine RoutineFor(std::string_view name);
// Writes the routine's report; kNone writes nothing and gives false.
bool WriteReport(Routine routine, const Rows& rows, json::Writer& w, const std::optional<Json>* merged = nullptr);

}  // namespace rd::reports
