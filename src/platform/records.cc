/*
 * Turns answer bodies into plain records by walking the parsed JSON and matching its members
 * against tables of keys. A public decoder calls ParseBody, then reads the outer members and
 * passes the data array to DecodeList, which decodes each element through DecodeFields and the
 * table of its type. Leniency comes from the small helpers: Set and Members do nothing on a value
 * of the wrong kind, so a field keeps what it had. The one error that travels up is the one from
 * ParseBody.
 */
#include "platform/records.h"

#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "json/parse.h"

namespace rd::platform {

namespace {

// Members in the order of the text, so that the last of repeated members wins.
using Json = nlohmann::ordered_json;

// Ties a JSON key to a member of R. Each table row sets one of the two member pointers and leaves
// the other null, which is how DecodeFields knows which Set to call.
template <typename R>
struct Field {
  const char* key;
  std::string R::*text = nullptr;
  int64_t R::*integer = nullptr;
};

// Folds ASCII letters only, so "FeedClassName" matches "feedclassName".
bool SameKey(const std::string& a, const char* b) { return AsciiLower(a) == AsciiLower(b); }

// A value of another kind leaves the field alone, so "fName":"a" followed by "FNAME":null still
// gives "a".
void Set(std::string& field, const Json& v) {
  if (v.is_string()) field = v.get<std::string>();
}

void Set(int64_t& field, const Json& v) {
  // The library counts unsigned values as integers too. Without the bound, 9223372036854775808
  // would turn negative in the conversion; with it the field stays as it was.
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX)) field = v.get<int64_t>();
}

// Calls on_member(key, value) for each member of an object; nothing otherwise.
template <typename F>
void Members(const Json& v, F on_member) {
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) on_member(it.key(), it.value());
}

// N is deduced from the table, so a new row needs no count elsewhere. The first matching row ends
// the search, and a key without a row is ignored.
template <typename R, size_t N>
void DecodeFields(const Json& v, R& record, const Field<R> (&fields)[N]) {
  Members(v, [&](const std::string& key, const Json& value) {
    for (const Field<R>& f : fields) {
      if (!SameKey(key, f.key)) continue;
      if (f.text != nullptr) Set(record.*(f.text), value);
      if (f.integer != nullptr) Set(record.*(f.integer), value);
      return;
    }
  });
}

// A list member: elements that are not objects become zero records.
template <typename R, typename F>
void DecodeList(const Json& v, std::vector<R>& out, F decode_one) {
  if (!v.is_array()) return;
  // A later array replaces an earlier one instead of adding to it; a later value that is not an
  // array has already returned above and leaves the list untouched.
  out.clear();
  out.reserve(v.size());
  for (const Json& element : v) {
    out.emplace_back();
    decode_one(element, out.back());
  }
}

const Field<FeedClassData> kFeedClassData[] = {
    {"feedclassName", &FeedClassData::FeedclassName},
    {"feedclassId", &FeedClassData::FeedclassId},
    {"createdAt", &FeedClassData::CreatedAt},
    {"modifiedAt", &FeedClassData::ModifiedAt},
};
const Field<CowClassData> kCowClassData[] = {
    {"cowClassCode", &CowClassData::CowClassCode},
    {"cowClassName", &CowClassData::CowClassName},
    {"createdAt", &CowClassData::CreatedAt},
    {"modifiedAt", &CowClassData::ModifiedAt},
};
// cowCount is the integer here; its nullptr fills the text slot so that the pointer lands in the
// integer one.
const Field<FeedpData> kFeedpData[] = {
    {"penId", &FeedpData::PenId},
    {"penName", &FeedpData::PenName},
    {"cowCount", nullptr, &FeedpData::CowCount},
    {"createdAt", &FeedpData::CreatedAt},
    {"modifiedAt", &FeedpData::ModifiedAt},
    {"ccountRatio", &FeedpData::CcountRatio},
};
// dryMatter and price are text fields, so a bare JSON number such as 12.5 leaves them empty.
const Field<FeedData> kFeedData[] = {
    {"fId", &FeedData::FId},
    {"fName", &FeedData::FName},
    {"feedclassName", &FeedData::FeedclassName},
    {"dryMatter", &FeedData::DryMatter},
    {"price", &FeedData::Price},
    {"autoChange", &FeedData::AutoChange},
    {"allowDev", &FeedData::AllowDev},
    {"createdAt", &FeedData::CreatedAt},
    {"modifiedAt", &FeedData::ModifiedAt},
};
const Field<FeedListData> kFeedListData[] = {
    {"fId", &FeedListData::FId},
    {"fName", &FeedListData::FName},
    {"dryMatter", &FeedListData::DryMatter},
    {"fodderWeight", &FeedListData::FodderWeight},
    {"mixNo", &FeedListData::MixNo},
    {"recipeCost", &FeedListData::RecipeCost},
    {"feedclassName", &FeedListData::FeedclassName},
    {"allowableError", &FeedListData::AllowableError},
    {"autosecond", &FeedListData::Autosecond},
};
// feedList has no row because Field can describe a text or an integer, not a list; DecodeOne reads
// it.
const Field<FeedTempletData> kFeedTempletData[] = {
    {"ftId", &FeedTempletData::FtId},
    {"ftName", &FeedTempletData::FtName},
    {"createdAt", &FeedTempletData::CreatedAt},
    {"modifiedAt", &FeedTempletData::ModifiedAt},
};

// Walks the object twice: the table pass skips feedList as an unknown key, and the second pass
// picks it up alone.
void DecodeOne(const Json& v, FeedTempletData& r) {
  DecodeFields(v, r, kFeedTempletData);
  Members(v, [&](const std::string& key, const Json& value) {
    if (SameKey(key, "feedList")) {
      DecodeList(value, r.FeedList, [](const Json& e, FeedListData& line) { DecodeFields(e, line, kFeedListData); });
    }
  });
}

// The parsed body; null when it is not JSON; an error when it is beyond
// the parser's bounds.
Result<Json> ParseBody(std::string_view body) {
  json::Refusal refusal;
  auto v = json::ParseChecked<Json>(body, {}, &refusal);
  if (v.ok()) return v;
  // A null value is not an object, so Members visits nothing and the caller ends up with a zero
  // record instead of an error.
  if (refusal == json::Refusal::kNotJson) return Json();
  return Status::Error("the answer " + v.status().message());
}

// Item has to be named by the caller, while the element decoder is deduced. It is run once per
// element of data, on a freshly made record.
template <typename Item, typename F>
Result<Envelope<Item>> DecodeEnvelope(std::string_view body, F decode_one) {
  Envelope<Item> out;
  auto parsed = ParseBody(body);
  if (!parsed.ok()) return parsed.status();
  const Json& v = *parsed;
  Members(v, [&](const std::string& key, const Json& value) {
    if (SameKey(key, "status")) Set(out.Status, value);
    else if (SameKey(key, "message")) Set(out.Message, value);
    else if (SameKey(key, "data")) DecodeList(value, out.Data, decode_one);
  });
  return out;
}

}  // namespace

Result<FeedClass> DecodeFeedClass(std::string_view body) {
  return DecodeEnvelope<FeedClassData>(body, [](const Json& e, FeedClassData& r) { DecodeFields(e, r, kFeedClassData); });
}

Result<CowClass> DecodeCowClass(std::string_view body) {
  return DecodeEnvelope<CowClassData>(body, [](const Json& e, CowClassData& r) { DecodeFields(e, r, kCowClassData); });
}

Result<Feed> DecodeFeed(std::string_view body) {
  return DecodeEnvelope<FeedData>(body, [](const Json& e, FeedData& r) { DecodeFields(e, r, kFeedData); });
}

// Uses DecodeOne rather than a table alone, since each formula carries its own list of lines.
Result<FeedTemplet> DecodeFeedTemplet(std::string_view body) {
  return DecodeEnvelope<FeedTempletData>(body, [](const Json& e, FeedTempletData& r) { DecodeOne(e, r); });
}

// Feedp has returnCode and messageType besides the Envelope members, so it repeats the walk of
// DecodeEnvelope. A change to how status, message or data are read belongs in both.
Result<Feedp> DecodeFeedp(std::string_view body) {
  Feedp out;
  auto parsed = ParseBody(body);
  if (!parsed.ok()) return parsed.status();
  const Json& v = *parsed;
  Members(v, [&](const std::string& key, const Json& value) {
    if (SameKey(key, "status")) Set(out.Status, value);
    else if (SameKey(key, "returnCode")) Set(out.ReturnCode, value);
    else if (SameKey(key, "messageType")) Set(out.MessageType, value);
    else if (SameKey(key, "message")) Set(out.Message, value);
    else if (SameKey(key, "data")) {
      DecodeList(value, out.Data, [](const Json& e, FeedpData& r) { DecodeFields(e, r, kFeedpData); });
    }
  });
  return out;
}

}  // namespace rd::platform
