// What a ration supplied: the daily mean of its nutrient content over a
// list of days, plain and multiplied by the two weights of each day.
//
// Two catalogue statements, named by the request, supply the figures:
// `name` yields the ration's content for one day (the provision keys below,
// as decimal texts or numbers, read from its first row) and `name1` the
// day's weights (`actualweightminus` of its first and second row; with
// fewer than two rows both weights are 0). Both see the request's
// parameter map, where `date` is set to the day in hand. A value that is
// missing, NULL or not a number (a text that does not read as one) counts
// as 0, and its key is still summed.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "db/catalogue.h"
#include "db/tx.h"

namespace rd::nutrition {

// The 21 keys read from the content statement.
extern const std::array<std::string_view, 21> kProvisionKeys;

// Where the statements of one request run: the catalogue, the request's
// transaction, and the caller's user name (a "jwt_username" entry of a
// parameter list binds it, never a request member).
struct Session {
  db::Catalogue& catalogue;
  db::Executor& tx;
  std::string caller;
};

// parammaps[key] as a statement argument: texts, numbers and truth values
// as they are, objects and arrays as JSON text, null when absent.
db::Value ParamValue(const nlohmann::json& parammaps, std::string_view key);

// Runs catalogue statement `name` with its parameter list bound from
// `parammaps` (ParamValue). An unknown or disabled name is
// an error.
Result<db::ResultSet> RunNamed(Session& session, std::string_view name, const nlohmann::json& parammaps);

// The content statement (`parammaps`.name) and the weight statement
// (`parammaps`.name1); a name that is missing or not a text is an error.
Result<db::ResultSet> Feedprovider(const nlohmann::json& parammaps, Session& session);
Result<db::ResultSet> SHprovider(const nlohmann::json& parammaps, Session& session);

// Keys → values rounded to three decimals.
using ProvisionMap = std::map<std::string, double, std::less<>>;
// Content, content × first weight, content × second weight.
struct Provision {
  ProvisionMap res, resH, resS;
};

// The daily means over `dates` (each "yyyy-mm-dd"; days without a content
// row count too). Sets parammaps.date to each day in turn. An empty list
// gives three empty maps. The first failing statement ends it.
Result<Provision> FeedproviderV3(nlohmann::json& parammaps, const std::vector<std::string>& dates, Session& session);

// A "yyyy-mm-dd" calendar date as days since 1970-01-01.
Result<int64_t> ParseDay(std::string_view text);
// Days since 1970-01-01 as "yyyy-mm-dd".
std::string FormatDay(int64_t days);

// The text of member `key` ("startTime", "stopTime"): an error when it is
// missing or not a text.
Result<std::string> DateMember(const nlohmann::json& parammaps, std::string_view key);

// Every day from `start` to `stop` inclusive; empty when stop is before
// start; "日期范围过大" when stop lies more than 31 days after start.
Result<std::vector<std::string>> DayList(std::string_view start, std::string_view stop);

// DayList of parammaps.startTime and stopTime, then FeedproviderV3.
Result<Provision> FeedproviderV2(nlohmann::json& parammaps, Session& session);

}  // namespace rd::nutrition
