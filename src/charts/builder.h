// The chart builder: a chart description from a client turned into one
// SELECT over one table or view of the service's database. The statement
// holds only fixed keywords, identifiers checked against the database's own
// catalogue (quoted as identifiers) and placeholders; every value from the
// description is bound.
//
//   SELECT <dimensions>, <measures> FROM <dataSrc> WHERE `pastureid` = ?
//     [AND <filter>]... [GROUP BY <dimensions, "none" measures>]
//     [ORDER BY <orderByStrs>] LIMIT ?
//
// Decisions: `calculFunc` is "none", "custbiaozhun" (STDDEV), "custbianyi"
// (STDDEV / AVG) or, in any letter case, one of AVG, SUM, COUNT, MAX, MIN,
// STDDEV, STDDEV_POP, STDDEV_SAMP, VARIANCE, VAR_POP, VAR_SAMP; an empty
// select list is refused; without a grouping column there is no GROUP BY
// (one aggregate row); "IN" with an empty `arrValue` matches no row;
// column names must match the catalogue's exactly; a negative limit is
// refused (MariaDB would take it for none). Data sources on the
// deny list and columns named "password" (any letter case) are refused.
// A description is bounded (kMaxDescriptionBytes as compact JSON, at most
// kMaxListItems dimensions, measures of both lists together, filters and
// sort entries): the server prepares a statement in time growing with the
// square of its columns, and nothing stops a prepare once it runs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/access.h"
#include "common/status.h"
#include "db/value.h"

namespace rd::charts {

// The columns of the table or view `source` of the service's database;
// nullopt when there is none of that name. An error when the look-up fails.
using SourceColumns = std::function<Result<std::optional<std::set<std::string>>>(const std::string& source)>;

struct ChartQuery {
  std::string sql;
  db::Params params;  // the pasture, the filters' operands in order, the row limit
};

// The prefix of every refusal: the rest names what was refused.
inline constexpr std::string_view kRefused = "图表描述不合法：";

inline constexpr std::size_t kMaxDescriptionBytes = 256 * 1024;
inline constexpr std::size_t kMaxListItems = 64;

// The statement for `content` (a JSON object; anything else counts as an
// empty description) over the rows of `pastureid`. A refused description
// is an error starting with kRefused; a failed look-up is its own error.
Result<ChartQuery> BuildChartQuery(const nlohmann::json& content, std::string_view pastureid,
                                   const api::NameDenyList& deny, const SourceColumns& columns);

// `name` (any letter case) is an accepted aggregate function.
bool IsAggregate(std::string_view name);

}  // namespace rd::charts
