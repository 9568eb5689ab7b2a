/*
 * Turns request bodies, form fields and uploads into the texts, numbers and bound values that the
 * handlers pass to named statements. JSON values go through ValueText, so a string and a number
 * reach the database alike as text. BindParams and BindFormParams follow the statement's
 * comma-separated parameter list, where the entry for the caller is filled from the request
 * context and not from what the client sent. The remaining helpers choose the query for a return
 * type, mask secrets for the log, and prepare error texts and workbook answers.
 */
#include "api/request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "common/paths.h"
#include "common/strings.h"
#include "json/parse.h"
#include "http/multipart.h"
#include "json/writer.h"
#include "log/logging.h"

namespace rd::api {

namespace {

// Matches anywhere in the name and without regard to case, so "userPwd" and "access_token" are
// masked, and so is a harmless "tokenCount".
bool IsSecretName(std::string_view name) {
  const std::string lower = AsciiLower(name);
  for (const char* word : {"password", "passwd", "pwd", "secret", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Writes `v` as the writer would, with the value of every member whose
// name looks secret, at any depth, replaced by "******".
void WriteMasked(json::Writer& w, const nlohmann::json& v) {
  if (v.is_object()) {
    w.BeginObject();
    for (auto it = v.begin(); it != v.end(); ++it) {
      w.Key(it.key());
      if (IsSecretName(it.key())) {
        w.String("******");
      } else {
        WriteMasked(w, it.value());
      }
    }
    w.EndObject();
  } else if (v.is_array()) {
    w.BeginArray();
    for (const auto& e : v) WriteMasked(w, e);
    w.EndArray();
  } else {
    w.Value(v);
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding; a bad escape is kept as written.
std::string FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The index skips the two digits here and the
      // percent sign in the loop step. An escape cut short by the end of the text, as in "100%",
      // fails the length test and is copied as it is.
      out.push_back(static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void AddPairs(std::string_view text, std::map<std::string, std::string>& out) {
  size_t start = 0;
  // A text ending in "&" sets start to its size; substr is still valid there and gives an empty
  // pair, which is skipped.
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    std::string_view pair = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      // Splitting comes before decoding, so an encoded "&" or "=" inside a value does not cut it.
      // "a=1&b" gives a = "1" and b = "".
      size_t eq = pair.find('=');
      std::string key = FormDecode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : FormDecode(pair.substr(eq + 1));
      out.emplace(std::move(key), std::move(value));  // the first value of a key stays
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

}  // namespace

std::string BatchTooLarge(std::size_t elements) {
  return "一次最多 " + std::to_string(kMaxBatchElements) + " 项，收到 " + std::to_string(elements) + " 项";
}

// Text that is not valid JSON becomes a null value. Has and MemberText test for an object first,
// so callers see it as a body without members and need no error path.
nlohmann::json ParseBody(std::string_view body) {
  nlohmann::json v = json::Parse(body);
  // Returned by move: a conditional expression would copy the whole tree.
  if (v.is_discarded()) return nullptr;
  return v;
}

std::string ValueText(const nlohmann::json* v) {
  // A missing value and a JSON null differ: the first gives "", the second the word "null".
  if (!v) return "";
  switch (v->type()) {
    case nlohmann::json::value_t::string: return v->get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean: return v->get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Numbers arrive as doubles: 2.50 → 2.5, large integers lose precision.
      return json::FormatJsonNumber(v->get<double>());
    default: return json::Dump(*v);
  }
}

std::string MemberText(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it == obj.end() ? "" : ValueText(&*it);
}

// The whole text must be a number, otherwise the result is 0: "12" and "+12" give 12, while "12a",
// "2.5", "" and a number too large for 64 bits give 0. from_chars does not accept a leading plus,
// so it is skipped by hand.
int64_t MemberInt(const nlohmann::json& obj, std::string_view key) {
  const std::string text = MemberText(obj, key);
  int64_t n = 0;
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || begin == end) return 0;
  return n;
}

int64_t PageArgument(const nlohmann::json& obj, std::string_view key) {
  // A negative page or size would reach LIMIT and OFFSET as given.
  return std::max<int64_t>(0, MemberInt(obj, key));
}

bool Has(const nlohmann::json& obj, std::string_view key) { return obj.is_object() && obj.contains(key); }

std::vector<std::string> ParamEntries(std::string_view param_list) {
  std::vector<std::string> out;
  if (param_list.empty()) return out;
  for (auto& entry : Split(param_list, ',')) {
    size_t b = entry.find_first_not_of(' ');
    size_t e = entry.find_last_not_of(' ');
    // A blank entry is kept as an empty string. Dropping it would shift the later entries against
    // the values they are matched with by position.
    out.push_back(b == std::string::npos ? std::string() : entry.substr(b, e - b + 1));
  }
  return out;
}

std::string JwtUsername(const http::Context& ctx) { return ctx.Get("jwt_username").value_or(""); }

// An id is returned even when the generator fails: the clock's nanoseconds since the epoch take
// its place, and the failure is logged.
db::Value NewSnowId(ids::IdWorker& ids) {
  auto id = ids.NextId();
  if (id.ok()) return *id;
  log::Info("create SnowIds err", id.status().message());
  return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

bool IsCallerEntry(std::string_view entry) { return AsciiLower(entry) == "jwt_username"; }

// Gives one value per entry, in list order, which is the order of the statement's placeholders.
// The caller's entry never reaches `value_of`, so a request cannot supply its own text for it.
db::Params BindEntries(std::string_view param_list, std::string_view caller, const EntryValue& value_of) {
  db::Params values;
  for (const std::string& entry : ParamEntries(param_list)) {
    values.push_back(IsCallerEntry(entry) ? db::TextValue(std::string(caller)) : value_of(entry));
  }
  return values;
}

// The counterpart of BindEntries for values that arrive by position: for the list "id,
// jwt_username" and the values 7 and x, the second is replaced by the caller. Values are
// overwritten but not added, so a request with too few values stays short.
void BindCaller(db::Params& values, std::string_view param_list, std::string_view caller) {
  const std::vector<std::string> entries = ParamEntries(param_list);
  for (size_t i = 0; i < entries.size() && i < values.size(); ++i) {
    if (IsCallerEntry(entries[i])) values[i] = db::TextValue(std::string(caller));
  }
}

// "parammaps" wins when both members are present. By name, the result has one value per list
// entry, and a missing member binds ""; by position, it has as many values as the request sent.
// With neither member the result is empty.
db::Params BindParams(const nlohmann::json& request, std::string_view param_list, const http::Context& ctx,
                      ids::IdWorker* snowids) {
  if (Has(request, "parammaps")) {
    const nlohmann::json& maps = request["parammaps"];
    return BindEntries(param_list, JwtUsername(ctx), [&](const std::string& entry) -> db::Value {
      if (snowids && AsciiLower(entry) == "snowid") return NewSnowId(*snowids);
      return db::TextValue(MemberText(maps, entry));
    });
  }
  db::Params values;
  if (Has(request, "params")) {
    const nlohmann::json& params = request["params"];
    if (params.is_array()) {
      for (const auto& p : params) values.push_back(db::TextValue(ValueText(&p)));
    }
    BindCaller(values, param_list, JwtUsername(ctx));
  }
  return values;
}

// Requests count pages from 1 and the queries from 0: 1 becomes 0 and 3 becomes 2. 0 stays 0, so
// it means the first page as well.
int64_t PageIndex(int64_t offset) { return offset > 0 ? offset - 1 : offset; }

Result<db::Page> getDataBySql(db::Engine& engine, std::string_view sql, int64_t offset, int64_t pagecount,
                              std::string_view returntype, const db::Params& params) {
  const int64_t page = PageIndex(offset);
  if (returntype == "list") return db::QueryByList(engine, sql, page, pagecount, params);
  if (returntype == "listlist") return db::QueryByListList(engine, sql, page, pagecount, params);
  // An unknown return type is no error: it falls through to maps.
  return db::QueryByMap(engine, sql, page, pagecount, params);
}

// Same choice as getDataBySql, but run on the executor it is given, so the read belongs to the
// caller's transaction.
Result<db::Page> getDataBySqlT(std::string_view sql, int64_t offset, int64_t pagecount,
                               std::string_view returntype, const db::Params& params, db::Executor& tx) {
  const int64_t page = PageIndex(offset);
  if (returntype == "list") return db::QueryByListT(sql, page, pagecount, params, tx);
  if (returntype == "listlist") return db::QueryByListListT(sql, page, pagecount, params, tx);
  return db::QueryByMapT(sql, page, pagecount, params, tx);
}

std::string MaskedJson(const nlohmann::json& value) {
  std::string out;
  json::Writer w(out);
  WriteMasked(w, value);
  return out;
}

std::string MaskedParams(const nlohmann::json& params, std::string_view param_list) {
  if (!params.is_array()) return MaskedJson(params);
  const std::vector<std::string> entries = ParamEntries(param_list);
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (size_t i = 0; i < params.size(); ++i) {
    // Names and values are paired by position: the list "id,password" with the values 7 and x logs
    // 7 and the mask. Values beyond the list have no name and are masked only by the member names
    // inside them.
    if (i < entries.size() && IsSecretName(entries[i])) {
      w.String("******");
    } else {
      WriteMasked(w, params[i]);
    }
  }
  w.EndArray();
  return out;
}

std::string StoreText(const http::Context& ctx) { return http::FormatStore(ctx.store()); }

std::map<std::string, std::string> FormValues(const http::Request& request) {
  std::map<std::string, std::string> out;
  const std::string_view type = request.Header("Content-Type");
  // The body is added before the query string, and AddPairs keeps the first value of a key, so the
  // body wins when both hold it.
  if (type.find("application/x-www-form-urlencoded") != std::string_view::npos) AddPairs(request.body, out);
  AddPairs(request.query, out);
  return out;
}

Result<UploadForm> ReadUploadForm(const http::Request& request, std::string_view file_field) {
  auto parts = http::ParseMultipart(request.Header("Content-Type"), request.body);
  if (!parts.ok()) return parts.status();
  UploadForm upload;
  std::map<std::string, std::string> fields;
  for (http::FormPart& part : *parts) {
    if (!part.filename.empty()) {
      // Only the first file under `file_field` is taken. Other file parts are skipped and do not
      // turn up as text fields.
      if (part.name == file_field && !upload.has_file) {
        upload.file_name = std::move(part.filename);
        upload.file = std::move(part.data);
        upload.has_file = true;
      }
      continue;
    }
    fields.emplace(part.name, std::move(part.data));
  }
  upload.form = FormValues(request);
  // Text parts of the multipart body overwrite query values of the same key. Among parts with the
  // same name the first stays, because emplace above does not replace.
  for (auto& [key, value] : fields) upload.form[key] = std::move(value);
  return upload;
}

std::string FormValue(const std::map<std::string, std::string>& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// A field missing from the form binds "", so the number of values still matches the parameter
// list.
db::Params BindFormParams(std::string_view param_list, const std::map<std::string, std::string>& form,
                          const http::Context& ctx) {
  return BindEntries(param_list, JwtUsername(ctx),
                     [&form](const std::string& entry) { return db::TextValue(FormValue(form, entry)); });
}

// The log gets the full message; the answer gets it after PathsBelow has been applied for the
// program directory and then for the working directory.
std::string FileErrorText(const Status& failed, const std::string& program_dir) {
  log::Error("file error: ", failed.message());
  return PathsBelow(PathsBelow(failed.message(), program_dir), RealPath(".").value_or(""));
}

void SendWorkbook(http::Context& ctx, std::string bytes, std::string_view content_type,
                  std::string_view disposition) {
  ctx.reply().SetHeader("Content-Disposition", std::string(disposition));
  ctx.reply().SetHeader("Content-Transfer-Encoding", "binary");
  ctx.Write(200, content_type, std::move(bytes));
}

}  // namespace rd::api
