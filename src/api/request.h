// Conventions shared by every named-statement endpoint: how values are read
// from a JSON request, how a statement's parameter list is bound, pages,
// result forms, form fields and what the information log may show.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/services.h"
#include "db/query.h"
#include "http/context.h"

namespace rd::api {

// The most elements one batch request (GetDataByNames, PostDataByNames,
// ExecDataByConfig) may carry: each costs database round trips, and a body
// of empty elements would otherwise hold a handler for minutes.
inline constexpr std::size_t kMaxBatchElements = 10000;
// The refusal text of a larger batch.
std::string BatchTooLarge(std::size_t elements);

// The body parsed as JSON; a body that is not JSON gives null.
nlohmann::json ParseBody(std::string_view body);

// A value read as text: strings unchanged, numbers in their shortest form
// (2.50 → "2.5"), true/false/null as words, objects and arrays as compact
// JSON with sorted keys; a missing value (nullptr) gives "".
std::string ValueText(const nlohmann::json* value);
// ValueText of obj[key] (obj need not be an object).
std::string MemberText(const nlohmann::json& obj, std::string_view key);
// The member read as text and parsed as a base-10 signed 64-bit integer; 0 otherwise.
int64_t MemberInt(const nlohmann::json& obj, std::string_view key);
// A page argument ("offset", "pagecount"): MemberInt, a negative value counting as 0.
int64_t PageArgument(const nlohmann::json& obj, std::string_view key);
bool Has(const nlohmann::json& obj, std::string_view key);

// The parameter list of a catalogue row split at commas, each entry trimmed
// of spaces; an empty list gives no entries, a trailing comma one more "".
std::vector<std::string> ParamEntries(std::string_view param_list);

// The caller's user name stored by the token guard, "" outside the guard.
std::string JwtUsername(const http::Context& ctx);

// A fresh identifier bound as an integer; when the generator refuses, logs
// "create SnowIds err" and gives the wall clock in nanoseconds instead.
db::Value NewSnowId(ids::IdWorker& ids);

// True for a parameter-list entry that binds the caller's user name:
// "jwt_username" in any letter case (entries are already trimmed).
bool IsCallerEntry(std::string_view entry);

// The binding of a catalogue statement's values: every route binds through
// BindEntries or BindCaller (BindParams and BindFormParams are built on
// them), so that a caller entry binds `caller` (the token's user name, ""
// outside the token guard) wherever the other values come from.

// One value per entry of the parameter list: `caller` for a caller entry,
// what `value_of` gives for any other (the entry as written, trimmed).
using EntryValue = std::function<db::Value(const std::string& entry)>;
db::Params BindEntries(std::string_view param_list, std::string_view caller, const EntryValue& value_of);

// Positional values: `caller` at every place of `values` whose entry in the
// parameter list is a caller entry (a client could otherwise fill it with
// any name); values past the list are left as they are.
void BindCaller(db::Params& values, std::string_view param_list, std::string_view caller);

// Binds a request object's values for a statement's parameter list:
// "parammaps" present → one value per list entry ("snowid" → NewSnowId
// when `snowids` is given, else the member read as text); else "params" →
// its elements as text; else nothing. Caller entries as above.
db::Params BindParams(const nlohmann::json& request, std::string_view param_list,
                      const http::Context& ctx, ids::IdWorker* snowids);

// Page index from a page number counted from 1 (0 and 1 both give 0).
int64_t PageIndex(int64_t offset);

// The result form for returntype: "list", "listlist", anything else the map form.
Result<db::Page> getDataBySql(db::Engine& engine, std::string_view sql, int64_t offset, int64_t pagecount,
                              std::string_view returntype, const db::Params& params);
Result<db::Page> getDataBySqlT(std::string_view sql, int64_t offset, int64_t pagecount,
                               std::string_view returntype, const db::Params& params, db::Executor& tx);

// Compact JSON for the information log, with the value of every member
// whose name contains password, passwd, pwd, secret or token (any case)
// replaced by "******", at any depth.
std::string MaskedJson(const nlohmann::json& value);
// MaskedJson of a positional "params" value: an element is masked when its
// entry in the parameter list has such a name (an element past the end of
// the list has no name and is masked by its content only, as above).
std::string MaskedParams(const nlohmann::json& params, std::string_view param_list);

// The per-request store as the logs show it: "map[k:v k2:v2]".
std::string StoreText(const http::Context& ctx);

// URL query and URL-encoded form body together: a key's first value, the
// body's before the query's; "+" and %XX decoded.
std::map<std::string, std::string> FormValues(const http::Request& request);

// A multipart form with one file: the first part named `file_field` that
// carries a file name is the file; the other fields, and the URL query,
// are the form (a field's first value, the body's before the query's).
struct UploadForm {
  bool has_file = false;
  std::string file_name;  // as the client sent it
  std::string file;
  std::map<std::string, std::string> form;
};
Result<UploadForm> ReadUploadForm(const http::Request& request, std::string_view file_field);

// The form's value of a key, "" when absent.
std::string FormValue(const std::map<std::string, std::string>& form, const std::string& key);
// Binds each entry of a parameter list to the form value of exactly that
// key, as text; a caller entry binds the caller's user name instead,
// whatever the form holds (BindEntries).
db::Params BindFormParams(std::string_view param_list, const std::map<std::string, std::string>& form,
                          const http::Context& ctx);

// The answer text of a failed file operation (store, write, remove): its
// paths named below the program directory `program_dir`, and those of the
// working directory below it (PathsBelow), so that no answer tells where
// the service is installed. The full text goes to the application log.
// Every answer built from a file system error goes through here.
std::string FileErrorText(const Status& failed, const std::string& program_dir);

// Answers a workbook download.
void SendWorkbook(http::Context& ctx, std::string bytes, std::string_view content_type,
                  std::string_view disposition);

}  // namespace rd::api
