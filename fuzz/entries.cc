/*
 * Feeds arbitrary bytes to the service's parsers and checks properties of the result; an error
 * Status means that a property is broken, and fuzz/driver.h then aborts. Refusing bad input
 * usually counts as success, while a wrong result, two readings that disagree or a refusal without
 * a reason does not. The entry points at the end cut their input into pieces, call the code under
 * test and compare the answer with a simpler computation from the unnamed namespace or with a
 * second call. The token checks share a fixed clock and secret, so expiry does not depend on when
 * they run.
 */
#include "entries.h"

#include <unistd.h>
#include <vips/vips.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/request.h"
#include "auth/token.h"
#include "files/thumbnail.h"
#include "common/strings.h"
#include "http/context.h"
#include "http/multipart.h"
#include "ids/snowflake.h"
#include "json/parse.h"
#include "json/writer.h"
#include "nutrition/formula.h"
#include "nutrition/requirement.h"
#include "xlsx/reader.h"

namespace rd::fuzz {
namespace {

using Json = nlohmann::json;

// At most this many bytes of an input go into an error message.
constexpr std::size_t kExcerpt = 120;

// Escapes the backslash as well as bytes outside printable ASCII, so a shown \x0a stands for the
// byte and not for typed text: 0x0A has high half 0 and low half 10, giving 0 and a. The limit
// counts input bytes, so the result can reach 480 characters plus the dots.
std::string Excerpt(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < kExcerpt; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (s.size() > kExcerpt) out += "...";
  return out;
}

// An empty detail leaves out the colon too, so a failure on empty input shows only what went
// wrong.
Status Fail(std::string what, std::string_view detail = {}) {
  if (!detail.empty()) what += ": " + Excerpt(detail);
  return Status::Error(std::move(what));
}

// The text before the first newline and the text after it.
std::pair<std::string_view, std::string_view> CutLine(std::string_view s) {
  // Only the first newline cuts: "a\nb\nc" gives "a" and "b\nc". Without a newline the second
  // piece is empty. Both pieces point into s, which must outlive them.
  const std::size_t nl = s.find('\n');
  if (nl == std::string_view::npos) return {s, {}};
  return {s.substr(0, nl), s.substr(nl + 1)};
}

// Whether `back`, read from our writer's text of `orig`, is the same value as
// the writer's conventions allow: numbers compare as numbers (3.0 comes back
// as the integer 3), integers exactly, a non-finite double comes back as
// null; strings, booleans, null and structure exactly.
bool SameJson(const Json& orig, const Json& back) {
  // Must come before the general number case, which would reject the null written for NaN or
  // infinity.
  if (orig.is_number_float() && !std::isfinite(orig.get<double>())) return back.is_null();
  if (orig.is_number()) {
    if (!back.is_number()) return false;
    // Two integers compare as integers, because as doubles 2^53 and 2^53 + 1 would look equal.
    // Once either side is a float, both go through double.
    if (!orig.is_number_float() && !back.is_number_float()) return orig == back;
    return orig.get<double>() == back.get<double>();
  }
  if (orig.type() != back.type()) return false;
  if (orig.is_array()) {
    if (orig.size() != back.size()) return false;
    for (std::size_t i = 0; i < orig.size(); ++i) {
      if (!SameJson(orig[i], back[i])) return false;
    }
    return true;
  }
  if (orig.is_object()) {
    // Equal sizes, together with every key of orig being found in back, rule out extra members
    // without a second pass.
    if (orig.size() != back.size()) return false;
    for (auto it = orig.begin(); it != orig.end(); ++it) {
      auto other = back.find(it.key());
      if (other == back.end() || !SameJson(it.value(), *other)) return false;
    }
    return true;
  }
  return orig == back;
}

// ---- request reading and binding ------------------------------------------

constexpr std::string_view kUser = "fuzz-user";
// Members of a request object whose reading is checked one by one.
constexpr std::size_t kMaxMembersChecked = 256;

// Finds the word anywhere in the name, whatever its ASCII case, so userPwd and tokenCount both
// count as secret. The words must agree with those MaskedJson goes by, or Request reports a
// masking failure.
bool IsSecretName(std::string_view name) {
  const std::string lower = AsciiLower(name);
  for (const char* word : {"password", "passwd", "pwd", "secret", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// `masked` is `orig` with every secret-named member's value replaced.
bool MaskedMatches(const Json& orig, const Json& masked) {
  if (orig.is_object()) {
    if (!masked.is_object() || masked.size() != orig.size()) return false;
    for (auto it = orig.begin(); it != orig.end(); ++it) {
      auto m = masked.find(it.key());
      if (m == masked.end()) return false;
      // A secret-named member must be the mask whatever it held, even an object or null, so the
      // walk does not go into it. For {"a":{"pwd":1}} it enters a and then expects the six stars
      // for pwd.
      if (IsSecretName(it.key()) ? *m != Json("******") : !MaskedMatches(it.value(), *m)) return false;
    }
    return true;
  }
  if (orig.is_array()) {
    if (!masked.is_array() || masked.size() != orig.size()) return false;
    for (std::size_t i = 0; i < orig.size(); ++i) {
      if (!MaskedMatches(orig[i], masked[i])) return false;
    }
    return true;
  }
  // Scalars have been through the writer and the parser, so SameJson's looser number rules apply
  // to them.
  return SameJson(orig, masked);
}

// ValueText of one value, and MemberInt of it as obj[key].
Status CheckMember(const Json& obj, const std::string& key, const Json& v) {
  const std::string text = api::ValueText(&v);
  // ValueText was given the value itself; looking it up by key has to lead to the same text.
  if (api::MemberText(obj, key) != text) return Fail("MemberText differs from ValueText", key);
  switch (v.type()) {
    case Json::value_t::string:
      if (text != v.get_ref<const std::string&>()) return Fail("ValueText changed a string", text);
      break;
    case Json::value_t::boolean:
      if (text != (v.get<bool>() ? "true" : "false")) return Fail("ValueText of a boolean", text);
      break;
    case Json::value_t::null:
      if (text != "null") return Fail("ValueText of null", text);
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // JSON has no spelling for NaN or infinity, so there is nothing to read back.
      if (!std::isfinite(d)) break;
      const Json back = json::Parse(text);
      if (!back.is_number() || back.get<double>() != d) return Fail("ValueText of a number reads back different", text);
      // Integers up to 2^53 survive the trip through a double exactly
      // (larger ones are documented to lose precision).
      constexpr uint64_t k2p53 = uint64_t{1} << 53;
      // The unsigned test comes first because is_number_integer also holds for unsigned values,
      // and reading a huge one as int64_t would turn it negative. Floats do not count as exact, so
      // 3.0 skips the MemberInt check.
      const bool exact = v.is_number_unsigned() ? v.get<uint64_t>() <= k2p53
                         : v.is_number_integer() ? v.get<int64_t>() >= -static_cast<int64_t>(k2p53) &&
                                                       v.get<int64_t>() <= static_cast<int64_t>(k2p53)
                                                 : false;
      if (exact && api::MemberInt(obj, key) != v.get<int64_t>()) return Fail("MemberInt of an integer", text);
      break;
    }
    default: {
      // Arrays and objects have no plain text form, so theirs must be JSON that parses back to the
      // same structure.
      const Json back = json::Parse(text);
      if (back.is_discarded() || !SameJson(v, back)) return Fail("ValueText of a structure reads back different", text);
    }
  }
  return Status::OK();
}

// x-www-form-urlencoded pairs of text without escapes, the first value of a
// key kept; nullopt when the text has escapes ('%' or '+').
bool AddPlainPairs(std::string_view text, std::map<std::string, std::string>& out) {
  // Tested before anything is added, so a false return leaves out as it was.
  if (text.find_first_of("%+") != std::string_view::npos) return false;
  for (const std::string& pair : Split(text, '&')) {
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // emplace keeps a value that is already there, which makes the first of a repeated key win:
    // "a=1&a=2&b" gives a the value 1 and b an empty one. Without '=', eq is npos and substr takes
    // the whole piece as the key.
    out.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
  }
  return true;
}

// Uses params_line both as the query string and as the entry list, so form keys and bound entries
// come from one text. It checks FormValues, then BindFormParams on that form, then multipart
// reading of the same body.
Status CheckForms(std::string_view params_line, std::string_view content_type, std::string_view body,
                  const std::vector<std::string>& entries) {
  http::Request request;
  request.method = "POST";
  request.query = std::string(params_line);
  request.headers = {{"Content-Type", std::string(content_type)}};
  request.body = std::string(body);
  const std::map<std::string, std::string> form = api::FormValues(request);
  const bool urlencoded = content_type.find("application/x-www-form-urlencoded") != std::string_view::npos;

  // An upper bound that holds with escapes too, since a piece between ampersands gives at most one
  // key. For "a=1&b=2" and an urlencoded body "c=3" it is 2 + 1 = 3.
  const std::size_t pieces = Split(params_line, '&').size() + (urlencoded ? Split(body, '&').size() : 0);
  if (form.size() > pieces) return Fail("FormValues has more keys than the texts have pairs");
  // Without escapes the expected pairs are plain to compute: body first.
  std::map<std::string, std::string> expected;
  // The order of the && operands matters: body pairs go in first and so win over query pairs with
  // the same key. An escape in either text skips the comparison, because the expected map would be
  // incomplete.
  if ((!urlencoded || AddPlainPairs(body, expected)) && AddPlainPairs(params_line, expected) && form != expected)
    return Fail("FormValues differs from the pairs written", params_line);

  http::Context caller_ctx{http::Request{}};
  caller_ctx.store()["jwt_username"] = "the-caller";
  const db::Params bound = api::BindFormParams(params_line, form, caller_ctx);
  if (bound.size() != entries.size()) return Fail("BindFormParams binds a value per entry", params_line);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A caller entry takes its name from the context even when the form holds a value under that
    // key.
    if (api::IsCallerEntry(entries[i])) {
      if (bound[i] != db::TextValue("the-caller")) return Fail("BindFormParams binds the caller", entries[i]);
      continue;
    }
    auto it = form.find(entries[i]);
    if (bound[i] != db::TextValue(it == form.end() ? "" : it->second))
      return Fail("BindFormParams binds the form value of the entry", entries[i]);
  }

  // Any content type is tried here; a refusal is fine as long as it gives a reason.
  auto parts = http::ParseMultipart(content_type, body);
  if (parts.ok()) {
    if (parts->size() > http::kMaxFormParts) return Fail("ParseMultipart gave more parts than allowed");
    // Every part's data is a piece of the body, in body order.
    std::size_t at = 0;
    for (const http::FormPart& part : *parts) {
      // Searching on from the end of the last match demands both order and no overlap. Taking the
      // earliest match each time cannot miss an arrangement that exists, and an empty part matches
      // right at the current position.
      const std::size_t found = body.find(part.data, at);
      if (found == std::string_view::npos) return Fail("a multipart part's data is not in the body", part.data);
      at = found + part.data.size();
    }
  } else if (parts.status().message().empty()) {
    return Fail("ParseMultipart failed without a message");
  }
  return Status::OK();
}

// Follows the choice of source expected of BindParams: parammaps wins over params, and with
// neither nothing may be bound. Under parammaps the names in params_line decide what is bound;
// under a params array its positions do.
Status CheckBinding(const Json& body, std::string_view params_line, const std::vector<std::string>& entries) {
  http::Context ctx(http::Request{});
  ctx.store()["jwt_username"] = std::string(kUser);
  ids::IdWorker ids(1, ids::timeGen);
  const db::Params bound = api::BindParams(body, params_line, ctx, &ids);
  if (api::Has(body, "parammaps")) {
    const Json& maps = body.at("parammaps");
    if (bound.size() != entries.size()) return Fail("BindParams binds a value per entry", params_line);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string lower = AsciiLower(entries[i]);
      if (lower == "jwt_username") {
        if (bound[i] != db::TextValue(std::string(kUser))) return Fail("jwt_username is not the caller");
      } else if (lower == "snowid") {
        // A fresh id depends on the clock and cannot be predicted, so only its type and sign are
        // checked.
        if (!std::holds_alternative<int64_t>(bound[i]) || std::get<int64_t>(bound[i]) <= 0)
          return Fail("snowid is not a positive integer");
      } else {
        // A name absent from parammaps, or a parammaps that is not an object, must bind empty text
        // instead of failing. A null that is present differs: it binds the text "null".
        const bool has = maps.is_object() && maps.contains(entries[i]);
        const std::string want = has ? api::ValueText(&maps.at(entries[i])) : "";
        if (bound[i] != db::TextValue(want)) return Fail("parammaps entry bound wrong", entries[i]);
      }
    }
  } else if (api::Has(body, "params") && body.at("params").is_array()) {
    const Json& params = body.at("params");
    if (bound.size() != params.size()) return Fail("BindParams binds a value per params element");
    for (std::size_t i = 0; i < params.size(); ++i) {
      // A value in the place of a jwt_username entry is the caller, whatever was sent.
      const bool caller = i < entries.size() && AsciiLower(entries[i]) == "jwt_username";
      // The array alone sets the count. With three elements and one entry, the last two have no
      // name to match and bind as their own text.
      const std::string want = caller ? std::string(kUser) : api::ValueText(&params[i]);
      if (bound[i] != db::TextValue(want)) return Fail("params element bound wrong");
    }
  } else if (!bound.empty()) {
    return Fail("BindParams bound values without parammaps or params");
  }
  return Status::OK();
}

// ---- workbooks -------------------------------------------------------------

constexpr std::size_t kSheetRows = 10000;  // as many as an upload reads
// Kept small so that the second read in Workbook cuts off even short sheets.
constexpr std::size_t kFewRows = 3;

// Zip fields are little-endian, so the low byte goes first: 0x0021 is written as 21 00. Bits above
// the lowest 16 are dropped.
void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as the bytes 50 4b 03 04, which start with the
// letters PK.
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A zip archive holding the files uncompressed ("stored"), so the fuzzer's
// bytes reach the XML parser unchanged.
std::string StoredZip(const std::vector<std::pair<std::string, std::string_view>>& files) {
  // out takes the file entries while central gathers one directory record for each, to be appended
  // after the last file. Both records of a file must carry the same CRC, sizes and name.
  std::string out, central;
  for (const auto& [name, data] : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    // Taken before the header is written, because the directory must point at the start of the
    // file's local header. The first file is at 0; if it is xl/workbook.xml (15 characters) with 5
    // bytes of data, the second is at 30 + 15 + 5 = 50.
    const auto offset = static_cast<std::uint32_t>(out.size());
    Put32(out, 0x04034b50);  // local file header
    Put16(out, 20);          // version needed
    Put16(out, 0);           // flags
    Put16(out, 0);           // stored
    Put16(out, 0);           // time
    Put16(out, 0x21);        // date: 1980-01-01
    Put32(out, crc);
    // The compressed and the uncompressed size, equal because the data is stored as it is.
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<std::uint32_t>(name.size()));
    Put16(out, 0);  // extra length
    out += name;
    out += data;

    Put32(central, 0x02014b50);  // central directory header
    Put16(central, 20);          // version made by
    Put16(central, 20);          // version needed
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, static_cast<std::uint32_t>(name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += name;
  }
  // Read before central is appended, since the end record must say where the directory starts.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);  // end of central directory
  Put16(out, 0);
  Put16(out, 0);
  // The entries on this disk and in the whole archive, equal because there is one disk.
  Put16(out, static_cast<std::uint32_t>(files.size()));
  Put16(out, static_cast<std::uint32_t>(files.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

// Input that starts with PK is used as a complete archive, which lets the fuzzer damage the zip
// structure itself. Other input is cut at NUL bytes into the XML files named here, in this order,
// and zipped, so mutations reach the XML reader directly.
std::string WorkbookArchive(std::string_view payload) {
  if (payload.starts_with("PK")) return std::string(payload);
  static const char* const kNames[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                                       "xl/worksheets/sheet1.xml"};
  std::vector<std::pair<std::string, std::string_view>> files;
  std::size_t start = 0;
  for (const char* name : kNames) {
    // A piece that runs to the end of the payload leaves start one past it, so the names that
    // remain get no file.
    if (start > payload.size()) break;
    std::size_t end = payload.find('\0', start);
    // The worksheet is last and takes all that is left, NUL bytes included. Comparing pointers is
    // enough, as name is copied from kNames itself.
    if (end == std::string_view::npos || name == kNames[3]) end = payload.size();
    // An empty piece leaves its file out, so archives with absent parts are tried too: three NUL
    // bytes followed by XML give an archive with only the worksheet.
    if (end > start) files.emplace_back(name, payload.substr(start, end - start));
    start = end + 1;
  }
  return StoredZip(files);
}

// Empty rows are allowed, but a row that has cells must end in a filled one: "a", "", "b" passes
// and "a", "" does not. The message counts rows from 1.
Status CheckRows(const xlsx::Rows& rows, std::size_t max_rows) {
  if (rows.size() > max_rows) return Fail("ReadSheet gave more rows than asked for");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (row.size() > xlsx::kMaxColumns) return Fail("a row is wider than the column limit");
    if (!row.empty() && row.back().empty()) return Fail("row " + std::to_string(r + 1) + " ends in an empty cell");
  }
  return Status::OK();
}

// ---- tokens ------------------------------------------------------------------

constexpr int64_t kNow = 1700000000;
// Shared by Issuer and Hmac, so a token put together by hand in Token carries a signature that
// Issuer must accept.
constexpr std::string_view kSecret = "fuzz-secret";

// Built once, on first use. The clock always answers kNow, so a saved input gives the same token
// results when it is run again.
const auth::Tokens& Issuer() {
  static const auth::Tokens tokens(std::string(kSecret), "fuzz-issuer", [] { return kNow; });
  return tokens;
}
// Differs from Issuer only in its secret, so a token that gets past both would show that the
// signature does not decide.
const auth::Tokens& Stranger() {
  static const auth::Tokens tokens("another-secret", "fuzz-issuer", [] { return kNow; });
  return tokens;
}

// Computes HMAC-SHA256 apart from auth::Tokens, as a second opinion on its signatures. The result
// is 32 raw bytes; callers encode it, or decode the other side, before comparing.
std::string Hmac(std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

// What any outcome of ParseToken must agree with.
Status CheckParsed(std::string_view token, const auth::Checked& c) {
  if (c.code != auth::kTokenOk && c.code != auth::kTokenInvalid && c.code != auth::kTokenExpired)
    return Fail("ParseToken gave code " + std::to_string(c.code), token);
  if (c.code != auth::kTokenOk && c.error.empty()) return Fail("a refused token has no reason", token);
  // An invalid token may break any rule, so having a reason is all that is asked of it.
  if (c.code == auth::kTokenInvalid) return Status::OK();
  // Past "invalid" only with our signature over the first two segments.
  const std::size_t dot = token.rfind('.');
  // Without a dot, npos + 1 wraps to 0 and the whole token is decoded here; the test for npos
  // below still makes that a failure.
  const auto signature = auth::Base64UrlDecode(token.substr(dot + 1));
  if (dot == std::string_view::npos || !signature || *signature != Hmac(token.substr(0, dot)))
    return Fail("a token with a wrong signature was not refused as invalid", token);
  // A token is still good in the very second it expires: an exp of 1700000000 must give the ok
  // code, 1699999999 the expired one.
  if ((c.code == auth::kTokenOk) != (c.claims.ExpiresAt >= kNow))
    return Fail("code " + std::to_string(c.code) + " with exp " + std::to_string(c.claims.ExpiresAt), token);
  if (Stranger().ParseToken(token).code != auth::kTokenInvalid)
    return Fail("a token was accepted under another secret", token);
  return Status::OK();
}

// The code a well-signed token with this header and payload must get.
int ExpectedCode(std::string_view header_text, std::string_view payload_text) {
  // Text that does not parse gives a discarded value, which is not an object, so it too ends in
  // the invalid code.
  const Json header = json::Parse(header_text);
  const Json payload = json::Parse(payload_text);
  if (!header.is_object() || !payload.is_object()) return auth::kTokenInvalid;
  auto alg = header.find("alg");
  if (alg == header.end() || *alg != Json("HS256")) return auth::kTokenInvalid;
  auto exp = payload.find("exp");
  // A token whose exp is absent or not a number is refused, not taken as one that lasts forever.
  if (exp == payload.end() || !exp->is_number()) return auth::kTokenInvalid;
  // Expired when the expiry, as the number it is, lies before now.
  bool expired;
  // Unsigned comes first because is_number_integer holds for it as well; read as int64_t, an exp
  // of 2^63 would turn negative and look expired. In the last branch fractions count, so
  // 1699999999.5 is expired.
  if (exp->is_number_unsigned()) {
    expired = exp->get<uint64_t>() < static_cast<uint64_t>(kNow);
  } else if (exp->is_number_integer()) {
    expired = exp->get<int64_t>() < kNow;
  } else {
    expired = exp->get<double>() < static_cast<double>(kNow);
  }
  return expired ? auth::kTokenExpired : auth::kTokenOk;
}

}  // namespace

// The first line is the parameter list, the second the content type and the rest the body, so one
// input drives both JSON binding and form reading. The entries are checked first because
// CheckBinding and CheckForms build on them.
Status Request(std::string_view input) {
  const auto [params_line, rest] = CutLine(input);
  const auto [content_type, body_text] = CutLine(rest);

  const std::vector<std::string> entries = api::ParamEntries(params_line);
  const std::size_t commas = static_cast<std::size_t>(std::count(params_line.begin(), params_line.end(), ','));
  // There is one entry more than there are commas, empty ones included, so "a,,b" gives three; an
  // empty line gives none.
  if (entries.size() != (params_line.empty() ? 0 : commas + 1)) return Fail("ParamEntries count", params_line);
  for (const std::string& e : entries) {
    if (!e.empty() && (e.front() == ' ' || e.back() == ' ')) return Fail("ParamEntries left a space", e);
  }

  const Json body = api::ParseBody(body_text);
  // Even unreadable text must become a usable value, since the steps below read members from it.
  if (body.is_discarded()) return Fail("ParseBody gave a discarded value");
  if (body.is_object()) {
    std::size_t n = 0;
    // The cap bounds the work on a huge object; binding and masking below still see the whole
    // body.
    for (auto it = body.begin(); it != body.end() && n < kMaxMembersChecked; ++it, ++n) {
      if (Status s = CheckMember(body, it.key(), it.value()); !s.ok()) return s;
    }
  } else if (api::MemberText(body, "offset") != "" || api::MemberInt(body, "offset") != 0) {
    // Any other kind of value must read as if the member were absent: empty text and 0.
    return Fail("a member read from a value that is not an object");
  }

  const int64_t offset = api::MemberInt(body, "offset");
  const int64_t page = api::PageIndex(offset);
  // Offsets 0 and 1 both mean index 0, and 5 means 4. Negative offsets are left out of the check.
  if (offset >= 0 && (page < 0 || page != (offset <= 1 ? 0 : offset - 1)))
    return Fail("page index " + std::to_string(page) + " of offset " + std::to_string(offset));

  if (Status s = CheckBinding(body, params_line, entries); !s.ok()) return s;

  const std::string masked = api::MaskedJson(body);
  const Json masked_back = json::Parse(masked);
  if (masked_back.is_discarded() || !MaskedMatches(body, masked_back)) return Fail("MaskedJson", masked);

  return CheckForms(params_line, content_type, body_text, entries);
}

// Input that is not JSON falls outside the property and passes. Otherwise the value is compared
// after the first trip through writer and parser, and the text after the second.
Status JsonRoundTrip(std::string_view input) {
  const Json value = json::Parse(input);
  if (value.is_discarded()) return Status::OK();

  const std::string once = json::Dump(value);
  const Json back = json::Parse(once);
  if (back.is_discarded()) return Fail("the writer's output does not parse", once);
  if (!SameJson(value, back)) return Fail("the writer's output reads back as another value", once);
  // The text is stable from the second writing on; the first may differ
  // only where the reader changes a number's type ("-0" reads back as the
  // integer 0), which SameJson above already allows.
  const std::string twice = json::Dump(back);
  const Json again = json::Parse(twice);
  if (again.is_discarded() || json::Dump(again) != twice)
    return Fail("writing the value read back is not stable", twice);
  // Characters the writer promises never to leave unescaped.
  if (once.find_first_of("<>&") != std::string::npos || once.find("\xE2\x80\xA8") != std::string::npos ||
      once.find("\xE2\x80\xA9") != std::string::npos)
    return Fail("the writer left a character unescaped", once);
  return Status::OK();
}

// The first line names the sheet, and the rest is an archive or the XML pieces for one. The full
// read may fail if it says why, but once it works, the shorter read of the same bytes must work
// too.
Status Workbook(std::string_view input) {
  const auto [sheet, payload] = CutLine(input);
  const std::string archive = WorkbookArchive(payload);

  auto all = xlsx::ReadSheet(archive, sheet, kSheetRows);
  if (!all.ok()) {
    if (all.status().message().empty()) return Fail("ReadSheet failed without a message");
    return Status::OK();
  }
  if (Status s = CheckRows(*all, kSheetRows); !s.ok()) return s;

  // Reading fewer rows reads the same rows, cut short.
  auto few = xlsx::ReadSheet(archive, sheet, kFewRows);
  if (!few.ok()) return Fail("reading " + std::to_string(kFewRows) + " rows failed where reading all worked: " +
                             few.status().message());
  if (Status s = CheckRows(*few, kFewRows); !s.ok()) return s;
  // A sheet of 2 rows must give 2 again, and one of 50 must give 3.
  const std::size_t want = std::min(kFewRows, all->size());
  // The size is tested first because std::equal reads as many rows from all as few holds; the test
  // keeps it within bounds.
  if (few->size() != want || !std::equal(few->begin(), few->end(), all->begin()))
    return Fail("the first rows differ when fewer are read");
  return Status::OK();
}

// Uses one input in four ways: as base64url text, as a finished token, as a user name to issue a
// token for, and as a header and payload to sign. The last gets past the signature check, which
// mutated bytes alone would hardly do.
Status Token(std::string_view input) {
  // base64url: decoding is the strict inverse of encoding.
  if (auto bytes = auth::Base64UrlDecode(input); bytes && auth::Base64UrlEncode(*bytes) != input)
    return Fail("base64url text that decodes does not encode back", input);
  const auto round = auth::Base64UrlDecode(auth::Base64UrlEncode(input));
  if (!round || *round != input) return Fail("base64url does not decode its own encoding", input);

  if (Status s = CheckParsed(input, Issuer().ParseToken(input)); !s.ok()) return s;

  // Issued for the input as a user name, read back (the writer makes the
  // name valid UTF-8).
  auto issued = Issuer().GenerateToken(input, "");
  if (!issued.ok()) return Fail("GenerateToken failed: " + issued.status().message());
  const auth::Checked back = Issuer().ParseToken(*issued);
  // The clock does not move between issuing and parsing, so an expired code is as wrong here as an
  // invalid one.
  if (back.code != auth::kTokenOk) return Fail("a fresh token was refused: " + back.error, *issued);
  // Comparing with the raw input would fail on bytes that are not valid UTF-8, so the expected
  // name makes its own trip through the writer and the parser.
  const std::string user = json::Parse(json::Dump(Json(std::string(input)))).get<std::string>();
  if (back.claims.Username != user || back.claims.Issuer != "fuzz-issuer" ||
      back.claims.ExpiresAt != kNow + auth::Tokens::kLifetimeSeconds)
    return Fail("a fresh token's claims differ", *issued);

  // "<header>\n<payload>" signed with our secret.
  const std::size_t nl = input.find('\n');
  if (nl != std::string_view::npos) {
    const std::string_view header = input.substr(0, nl), payload = input.substr(nl + 1);
    // The signature covers the two encoded segments and the dot between them, not the raw texts.
    const std::string signing_input = auth::Base64UrlEncode(header) + "." + auth::Base64UrlEncode(payload);
    const std::string token = signing_input + "." + auth::Base64UrlEncode(Hmac(signing_input));
    const auth::Checked c = Issuer().ParseToken(token);
    if (Status s = CheckParsed(token, c); !s.ok()) return s;
    // CheckParsed accepts any consistent outcome; this narrows it to the one code that fits the
    // header and payload.
    const int want = ExpectedCode(header, payload);
    if (c.code != want)
      return Fail("signed token got code " + std::to_string(c.code) + ", not " + std::to_string(want), input);
  }
  return Status::OK();
}

// Tries the input bare, then in parentheses, then as a stored formula with a group's figures put
// in. An error passes if it has a message. Evaluate can also succeed without a value, hence the
// two levels: *first is the optional and **first the value.
Status Formula(std::string_view input) {
  using nutrition::FormulaValue;
  auto first = nutrition::Evaluate(input, nutrition::RequirementFunctions());
  auto again = nutrition::Evaluate(input, nutrition::RequirementFunctions());
  if (first.ok() != again.ok()) return Fail("evaluation is not repeatable", input);
  if (!first.ok()) {
    if (first.status().message().empty()) return Fail("an error without a message", input);
  } else if (*first) {
    const FormulaValue& v = **first;
    if (!again->has_value() || **again != v) return Fail("evaluation is not repeatable", input);
    if (const double* d = std::get_if<double>(&v); d != nullptr && !std::isfinite(*d)) {
      return Fail("a number that is not finite", input);
    }
    // The same expression in parentheses has the same value, unless the
    // parentheses reach a limit.
    const std::string wrapped = "(" + std::string(input) + ")";
    auto inner = nutrition::Evaluate(wrapped, nutrition::RequirementFunctions());
    // When the wrapped text evaluates, it must give the same value. When it fails, the message
    // must contain "deeper" or "longer", since the added pair may cross the nesting or length
    // limit.
    if (inner.ok() ? (!inner->has_value() || **inner != v)
                   : inner.status().message().find("deeper") == std::string::npos &&
                         inner.status().message().find("longer") == std::string::npos) {
      return Fail("parentheses change the value", input);
    }
  }

  // As a stored formula of every kind of row, for a group whose figures
  // reach the extremes.
  nutrition::Nur nur;
  // Chosen to provoke overflow and underflow: Bw * Bw would be 1e600, far past the largest double
  // of about 1.8e308, and Product squared sinks to 0. Dayw is negative zero.
  nur.Bw = 1e300;
  nur.Product = -1e-300;
  nur.Fat = 4;
  nur.Dayw = -0.0;
  auto prased = nutrition::PraseFormula(input, nur);
  if (prased.ok()) {
    if (const double* d = std::get_if<double>(&*prased); d != nullptr && !std::isfinite(*d)) {
      return Fail("a substituted formula gave a number that is not finite", input);
    }
    if (std::holds_alternative<bool>(*prased)) return Status::OK();  // CalNUR would only print a trace line
  }
  const std::string formula(input);
  // One row appears twice because a sum can overflow where a single value fits: for the input
  // 1e308, adding the two gives infinity, which the loop below would report.
  const nutrition::NeedMap need = nutrition::CalNUR({{true, 1, formula, "能量", "nm"},
                                                     {true, 1, formula, "干物质", "dry"},
                                                     {true, 1, formula, "干物质", "dry"},
                                                     {true, 0, formula, "说明", "remark"}},
                                                    nur);
  for (const auto& [key, value] : need) {
    if (const double* d = std::get_if<double>(&value); d != nullptr && !std::isfinite(*d)) {
      return Fail("requirement " + key + " is not finite", input);
    }
  }
  // Reached even when PraseFormula failed, so both keys must be there although no row gave a
  // value.
  if (need.count("cpd") == 0 || need.count("kprice") == 0) return Fail("derived or cost keys missing", input);
  return Status::OK();
}

// The first byte picks the format, g for GIF and anything else for PNG, and is not part of the
// image. The rest goes through a temporary file because ThumbnailOf takes a path, and the
// thumbnail is then decoded again to check its format and size.
Status Image(std::string_view input) {
  files::InitImages("rd_fuzz");
  const bool gif = !input.empty() && input[0] == 'g';
  if (!input.empty()) input.remove_prefix(1);
  // A writable array, since mkstemp replaces the six X characters in place.
  char path[] = "/tmp/rd_fuzz_image_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return Fail("no temporary file");
  // A partial write would test a different image than the input, so it counts as not stored.
  const bool written = ::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(fd);
  // mkstemp wants the X characters at the very end of the name, so the extension has to be added
  // by renaming.
  const std::string named = std::string(path) + (gif ? ".gif" : ".png");
  const bool renamed = written && std::rename(path, named.c_str()) == 0;
  if (!renamed) {
    // The file still has its first name here, as either the write or the rename failed.
    std::remove(path);
    return Fail("the input could not be stored");
  }
  constexpr files::ThumbnailSize kBox{64, 48};
  auto thumbnail = files::ThumbnailOf(named, kBox);
  // Removed before the result is looked at, so none of the returns below leaves the file behind.
  std::remove(named.c_str());
  if (!thumbnail.ok()) {
    // rfind from position 0 can match only at the start, which makes this a prefix test. A refusal
    // with any other opening is reported.
    if (thumbnail.status().message().rfind("Generate thumbnail fail", 0) != 0) {
      return Fail("an undocumented refusal", thumbnail.status().message());
    }
    return Status::OK();
  }
  VipsImage* back = vips_image_new_from_buffer(thumbnail->data(), thumbnail->size(), "", nullptr);
  if (back == nullptr) {
    // libvips collects messages in a buffer for the whole process, so it is emptied before the
    // next input.
    vips_error_clear();
    return Fail("the thumbnail does not decode", input);
  }
  const char* loader = nullptr;
  // libvips records the name of the loader that read the image, such as one starting with pngload.
  // The string belongs to back, so it must be examined before the unref below.
  const bool same_format = vips_image_get_string(back, "vips-loader", &loader) == 0 && loader != nullptr &&
                           std::string_view(loader).find(gif ? "gif" : "png") != std::string_view::npos;
  const int width = vips_image_get_width(back), height = vips_image_get_height(back);
  g_object_unref(back);
  if (!same_format) return Fail("the thumbnail is not in the image's format", input);
  // A thumbnail may be smaller than the box but not empty on either side; exactly 64 x 48 passes.
  if (width < 1 || height < 1 || width > kBox.max_width || height > kBox.max_height) {
    return Fail("the thumbnail does not fit its box (" + std::to_string(width) + " x " + std::to_string(height) + ")",
                input);
  }
  return Status::OK();
}

}  // namespace rd::fuzz
