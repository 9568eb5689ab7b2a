// The record push: mixing records (what was loaded into a wagon) and
// feeding records (what was delivered to the pens) sent to the platform,
// one form request per plan of today or yesterday that is ready and not
// yet sent, the plan marked sent (isuse, isuse2) once the platform accepts
// it: only an answer that says so (JudgeFormAnswer; for mixing records
// also a refusal "ID已存在"); any other answer, or none, leaves the plan
// for the next run and is logged. The marks of one push commit together
// when the push ends.
//
// Only this installation's farm is pushed: the default of column pastureid
// of table recweight in the link's farm schema.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/engine.h"
#include "db/value.h"
#include "platform/link.h"

namespace rd::platform {

struct Push {
  const Link& link;
  db::Engine& engine;
  // Asked before each plan is sent; false ends the push there (a stop, or
  // a lost lease). Empty: always go on.
  std::function<bool()> proceed;
};

// Each false when a step failed (logged): a selection, a record the
// platform refused, a mark, the commit.
bool AddOtherDevice(const Push& push);
bool AddOtherDeviceFeeding(const Push& push);
// One run: the mixing push, then the feeding push. A failure that breaks
// the run off is logged ("panic recover err ") and skips the rest. False
// when anything failed.
bool PostTmrData(const Push& push);

// How one key of a pushed line is sent.
enum class LineKind {
  kText,         // the column's text; NULL as null
  kNumber,       // the text read as a number; NULL or no number as 0
  kNonNegative,  // as kNumber, negative values as 0
};
struct LineKey {
  const char* key;  // also the column's name in the line selection
  LineKind kind;
};
extern const std::vector<LineKey> kMixingLine;
extern const std::vector<LineKey> kFeedingLine;

// One line object from row `row` of a line selection.
nlohmann::json LineObject(const db::ResultSet& rs, size_t row, const std::vector<LineKey>& keys);

// The form field of one plan: compact JSON, keys in byte order, '<' '>'
// '&' escaped: {"data":[lines],"farmId":4090,"id":id,"projName":name}.
std::string PushedRecord(const std::string& id, const db::Value& proj_name, nlohmann::json lines);

}  // namespace rd::platform
