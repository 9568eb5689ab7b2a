// The outside feeding platform's answers, decoded leniently.
//
// Every Decode* function takes an answer body. It fails only when the body
// is beyond the bounded parser's limits (json/parse.h), with an error that
// says which ("the answer nests deeper than 512 levels"); otherwise member names
// match the record's keys without regard to letter case (of repeated
// members the last in the text wins), members not listed are ignored, and
// a missing member, a null, or a member of the wrong kind leaves its field
// at zero or empty. Texts take JSON strings only; integers take JSON whole
// numbers within 64 bits only (1.5 or "7" leave 0). A body that is not a
// JSON object decodes to the zero record, whose Status 0 reads as success:
// callers check for data rather than trusting Status alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace rd::platform {

struct FeedClassData {
  std::string FeedclassName, FeedclassId, CreatedAt, ModifiedAt;
};
struct CowClassData {
  std::string CowClassCode, CowClassName, CreatedAt, ModifiedAt;
};
// A pen.
struct FeedpData {
  std::string PenId, PenName;
  int64_t CowCount = 0;
  std::string CreatedAt, ModifiedAt, CcountRatio;
};
// A feed. Numbers arrive as texts and are kept as texts.
struct FeedData {
  std::string FId, FName, FeedclassName, DryMatter, Price, AutoChange, AllowDev, CreatedAt, ModifiedAt;
};
// A formula line.
struct FeedListData {
  std::string FId, FName, DryMatter, FodderWeight, MixNo, RecipeCost, FeedclassName, AllowableError, Autosecond;
};
// A formula.
struct FeedTempletData {
  std::string FtId, FtName, CreatedAt, ModifiedAt;
  std::vector<FeedListData> FeedList;
};

template <typename Item>
struct Envelope {
  int64_t Status = 0;
  std::string Message;
  std::vector<Item> Data;
};
using FeedClass = Envelope<FeedClassData>;
using CowClass = Envelope<CowClassData>;
using Feed = Envelope<FeedData>;
using FeedTemplet = Envelope<FeedTempletData>;

struct Feedp {
  int64_t Status = 0;
  std::string ReturnCode;
  int64_t MessageType = 0;
  std::string Message;
  std::vector<FeedpData> Data;
};

Result<FeedClass> DecodeFeedClass(std::string_view body);
Result<CowClass> DecodeCowClass(std::string_view body);
Result<Feedp> DecodeFeedp(std::string_view body);
Result<Feed> DecodeFeed(std::string_view body);
Result<FeedTemplet> DecodeFeedTemplet(std::string_view body);

}  // namespace rd::platform
