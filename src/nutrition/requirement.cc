/*
 * Turns a cow group's figures and its formula rows into a map of needs. NurFromJson or NurFromRow
 * fills the group by matching names against one shared field table, and FormulaRows reads the
 * formula rows out of a query result. CalNUR then passes the rows whose type is not 0 through
 * PraseFormula and adds numeric results under the key that NutrientKey finds. The ratios to dry
 * matter come after all rows are summed, rounding after that, and texts last, so that each step
 * sees finished input.
 */
#include "nutrition/requirement.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/process_log.h"
#include "common/strings.h"
#include "db/convert.h"
#include "log/logging.h"

namespace rd::nutrition {

namespace {

// Each table entry sets exactly one of the two member pointers. NurFromRow takes the text branch
// whenever `number` is null, so an entry with neither would dereference a null member pointer.
struct NurField {
  std::string_view name;
  double Nur::*number = nullptr;
  std::string Nur::*text = nullptr;
};

// Both readers walk this table, so a field added to Nur stays at its default until it has an entry
// here.
constexpr NurField kNurFields[] = {
    {"Avgmonthage", &Nur::Avgmonthage, nullptr},
    {"Bw", &Nur::Bw, nullptr},
    {"Dayw", &Nur::Dayw, nullptr},
    {"Fetal", &Nur::Fetal, nullptr},
    {"Avgdim", &Nur::Avgdim, nullptr},
    {"Dayspre", &Nur::Dayspre, nullptr},
    {"Product", &Nur::Product, nullptr},
    {"Fat", &Nur::Fat, nullptr},
    {"Pro", &Nur::Pro, nullptr},
    {"Lactose", &Nur::Lactose, nullptr},
    {"Source", nullptr, &Nur::Source},
    {"Tem", &Nur::Tem, nullptr},
    {"Cowsum", &Nur::Cowsum, nullptr},
    {"Cowclass", nullptr, &Nur::Cowclass},
    {"Cowclassid", nullptr, &Nur::Cowclassid},
    {"Bigcowclass", nullptr, &Nur::Bigcowclass},
};

// The index of the member that fills `field`: the exact name, else the
// last name equal in any letter case; -1 when none.
template <typename Names>
int MemberFor(std::string_view field, const Names& names) {
  const std::string lower = AsciiLower(field);
  int found = -1;
  // A match that differs in case is only remembered, so a later exact one still wins. For the
  // field "Bw", the names "BW", "bw", "Bw" give index 2; without the third they give 1.
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    if (names[i] == field) return i;
    if (AsciiLower(names[i]) == lower) found = i;
  }
  return found;
}

// The label table: nutrition label → key.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"干物质", "dry"},
    {"粗蛋白", "cp"},
    {"能量", "nm"},
    {"钙", "ca"},
    {"磷", "p"},
    {"脂肪", "fat"},
    {"淀粉", "starch"},
    {"ADF %DM", "adf"},
    {"NDF %DM", "ndf"},
    {"NFC %DM", "nfc"},
    {"粗料中的NDF %DM", "cndf"},
    {"粗料比例", "jcrate"},
    {"饲料转化效率，标准乳/干物质", "trans4f"},
    {"饲料转化效率，标准乳/干物质3.5", "trans35f"},
};

// The search resumes behind the inserted text, so a replacement is never scanned again. `from`
// must not be empty: it would match at each position and the text would grow without end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A column as text ("" for NULL and for values that are not texts).
std::string TextOf(const db::Value& v) {
  if (const auto* t = std::get_if<db::Text>(&v)) return t->bytes;
  return "";
}

}  // namespace

Nur NurFromJson(const nlohmann::json& object) {
  Nur nur;
  if (!object.is_object()) return nur;
  std::vector<std::string> names;
  // Kept index for index with `names`; the pointers refer into `object`, which stays unchanged
  // here. nlohmann::json iterates its members in key order, so "last" in MemberFor means last by
  // key, not by place in the request.
  std::vector<const nlohmann::json*> values;
  for (auto it = object.begin(); it != object.end(); ++it) {
    names.push_back(it.key());
    values.push_back(&it.value());
  }
  for (const NurField& f : kNurFields) {
    const int i = MemberFor(f.name, names);
    if (i < 0) continue;
    const nlohmann::json& v = *values[i];
    if (f.number != nullptr && v.is_number()) nur.*f.number = v.get<double>();
    if (f.text != nullptr && v.is_string()) nur.*f.text = v.get<std::string>();
  }
  return nur;
}

Result<Nur> NurFromRow(const std::vector<db::Column>& columns, const std::vector<db::Value>& row) {
  Nur nur;
  std::vector<std::string_view> names;
  for (const db::Column& c : columns) names.push_back(c.name);
  for (const NurField& f : kNurFields) {
    const int i = MemberFor(f.name, names);
    // A row may be shorter than the column list; a field whose value is not there keeps its
    // default.
    if (i < 0 || i >= static_cast<int>(row.size())) continue;
    const db::Value& v = row[i];
    if (db::IsNull(v)) continue;
    // Numbers and texts are kept apart and not converted into each other: a text "600" in the
    // column for Bw is an error, not 600.
    std::optional<double> number;
    if (const auto* n = std::get_if<int64_t>(&v)) number = static_cast<double>(*n);
    if (const auto* n = std::get_if<uint64_t>(&v)) number = static_cast<double>(*n);
    if (const auto* n = std::get_if<double>(&v)) number = *n;
    std::optional<std::string> text;
    if (const auto* t = std::get_if<db::Text>(&v)) text = t->bytes;
    if (const auto* t = std::get_if<db::DateTime>(&v)) text = db::Rfc3339(*t);
    if (f.number != nullptr) {
      if (!number) return Status::Error("列 " + std::string(names[i]) + " 的值类型不符：" + std::string(f.name) + " 需要数字");
      nur.*f.number = *number;
    } else {
      if (!text) return Status::Error("列 " + std::string(names[i]) + " 的值类型不符：" + std::string(f.name) + " 需要文本");
      nur.*f.text = *text;
    }
  }
  return nur;
}

// Fat goes in as a percentage figure. With Product 30 and Fat 4 the sum is 10.5 + 18 = 28.5.
double StandardMilk(const Nur& nur) { return 0.35 * nur.Product + 15 * nur.Fat / 100 * nur.Product; }

// Fixed notation keeps exponents out of the formula text: 1e21 is written as 22 digits. The buffer
// holds any finite double, whose longest form here is under 340 characters.
std::string PlainNumber(double d) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

Result<FormulaValue> PraseFormula(std::string_view formula, const Nur& nur) {
  // The limit applies to the formula as stored; substitution below may make the text longer.
  if (formula.size() > kMaxFormulaBytes) {
    return Status::Error("formula longer than " + std::to_string(kMaxFormulaBytes) + " bytes");
  }
  std::string text(formula);
  const std::pair<std::string_view, double> variables[] = {
      {"日增重", nur.Dayw},      {"怀孕天数", nur.Dayspre},   {"产量", nur.Product},
      {"乳脂率", nur.Fat},       {"乳蛋白率", nur.Pro},       {"乳糖率", nur.Lactose},
      {"标准乳", StandardMilk(nur)}, {"泌乳天数", nur.Avgdim}, {"月龄", nur.Avgmonthage},
      {"温度", nur.Tem},         {"胎次", nur.Fetal},         {"体重", nur.Bw},
  };
  for (const auto& [name, value] : variables) {
    // The figures go in as text: "日增重*2" with Dayw 0.8 becomes "0.8*2". No variable name contains
    // another, so a replacement cannot cut into a longer name.
    if (text.find(name) != std::string::npos) ReplaceAll(text, name, PlainNumber(value));
  }
  ReplaceAll(text, "Math.pow", "Mathpow");
  ReplaceAll(text, "Math.round", "Mathround");
  ReplaceAll(text, "Math.log", "Mathlog");
  ReplaceAll(text, "Math.exp", "Mathexp");
  auto result = Evaluate(text, RequirementFunctions());
  if (!result.ok()) return result.status();
  // The formula ran without an error but gave no value, which is different from the failure
  // returned above.
  if (!*result) return FormulaValue(0.0);
  return std::move(**result);
}

std::vector<FormulaRow> FormulaRows(const db::ResultSet& rs) {
  // -1 marks a column the query did not return. Without a type column no row gets has_type, and
  // CalNUR then skips them all.
  int type = -1, formula = -1, nutrition = -1, note = -1;
  for (int i = 0; i < static_cast<int>(rs.columns.size()); ++i) {
    const std::string& name = rs.columns[i].name;
    if (name == "type") type = i;
    if (name == "formula") formula = i;
    if (name == "nutrition") nutrition = i;
    if (name == "note") note = i;
  }
  std::vector<FormulaRow> rows;
  rows.reserve(rs.rows.size());
  for (const auto& r : rs.rows) {
    FormulaRow row;
    if (type >= 0) {
      if (const auto* n = std::get_if<int64_t>(&r[type])) {
        row.has_type = true;
        row.type = *n;
      } else if (const auto* n = std::get_if<uint64_t>(&r[type])) {
        row.has_type = true;
        row.type = static_cast<int64_t>(*n);
      } else if (const auto* t = std::get_if<db::Text>(&r[type])) {
        int64_t parsed = 0;
        const std::string_view s = TrimSpace(t->bytes);
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
        // The whole trimmed text must be a number: "2" gives type 2, while "2a" or an empty text
        // leaves the row without a type.
        row.has_type = ec == std::errc() && end == s.data() + s.size();
        row.type = parsed;
      }
    }
    if (formula >= 0) row.formula = TextOf(r[formula]);
    if (nutrition >= 0) row.nutrition = TextOf(r[nutrition]);
    if (note >= 0) row.note = TextOf(r[note]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string_view NutrientKey(std::string_view label) {
  for (const auto& [l, key] : kLabels) {
    if (l == label) return key;
  }
  return {};
}

// Rounds by printing and reading back, so the result is the double nearest to the three-decimal
// text: 2.34567 becomes "2.346" and then 2.346.
double Round3(double d) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 3);
  if (ec != std::errc()) return d;
  double back = 0;
  std::from_chars(buf, end, back);
  return back;
}

NeedMap CalNUR(const std::vector<FormulaRow>& rows, const Nur& nur) {
  std::map<std::string, double, std::less<>> sums;
  std::map<std::string, std::string, std::less<>> texts;
  for (const FormulaRow& row : rows) {
    if (!row.has_type) continue;
    if (row.type == 0) {
      // Rows that share a note overwrite each other, so the last one stands.
      if (!row.note.empty()) texts[row.note] = row.formula;
      continue;
    }
    auto value = PraseFormula(row.formula, nur);
    if (!value.ok()) {
      log::Error("PraseFormula err", value.status().message(), row.nutrition);
      // A failed formula goes on as 0, so one bad row does not cost the group its other needs.
      value = FormulaValue(0.0);
    }
    if (const double* d = std::get_if<double>(&*value)) {
      const std::string_view key = NutrientKey(row.nutrition);
      // The first addition creates the key, so a nutrient whose only formula failed still appears,
      // as 0. Results with an unknown label are dropped.
      if (!key.empty()) sums[std::string(key)] += *d;
    } else if (const std::string* text = std::get_if<std::string>(&*value)) {
      if (!row.note.empty()) texts[row.note] = *text;
    } else {
      PrintLine("===============" + std::string(KindName(*value)) + " ");
    }
  }

  // Looks up with find because operator[] would insert a missing nutrient and so put it into the
  // result.
  auto sum = [&](std::string_view key) {
    auto it = sums.find(key);
    return it == sums.end() ? 0.0 : it->second;
  };
  const double dry = sum("dry");
  // Works on the unrounded sums. With dry 20, cp 3000 and nm 31.38, cpd is 3000 / 20 / 10 = 15,
  // nuint is 10 and nmd rounds to 0.375. nuint does not divide by dry but is set to 0 with the
  // others.
  if (dry != 0) {
    sums["cpd"] = sum("cp") / dry / 10;
    sums["cad"] = sum("ca") / dry / 10;
    sums["pd"] = sum("p") / dry / 10;
    sums["nuint"] = sum("nm") / 3.138;
    sums["nmd"] = 0.2389 * sum("nm") / dry;
  } else {
    for (const char* key : {"cpd", "cad", "pd", "nuint", "nmd"}) sums[key] = 0;
  }

  NeedMap need;
  for (const auto& [key, value] : sums) {
    // Sums of huge results can overflow; the map never carries inf or NaN.
    if (!std::isfinite(value)) log::Error("PraseFormula err", "sum is not a finite number", key);
    need[key] = std::isfinite(value) ? Round3(value) : 0.0;
  }
  // Comes after the numbers, so a text whose note equals a nutrient key replaces that number. The
  // three price keys below in turn replace a text stored under their names.
  for (auto& [key, text] : texts) need[key] = std::move(text);
  for (const char* key : {"uprice", "upriced", "kprice"}) need[key] = std::string();
  return need;
}

}  // namespace rd::nutrition
