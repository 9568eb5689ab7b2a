// What a cow group needs: the requirement formulas of its class (rows of
// tb_formula_d) evaluated with the group's figures and summed per nutrient.
// Pure computations apart from logging; no state is shared between calls.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/status.h"
#include "db/value.h"
#include "nutrition/formula.h"

namespace rd::nutrition {

// A cow group. Filled from a JSON object or a result row whose member
// names match the field names in any letter case (an exact match wins over
// others): numeric fields take numbers, text fields texts; null leaves a
// field as it is.
struct Nur {
  double Avgmonthage = 0;  // "月龄"
  double Bw = 0;           // "体重"
  double Dayw = 0;         // "日增重"
  double Fetal = 0;        // "胎次"
  double Avgdim = 0;       // "泌乳天数"
  double Dayspre = 0;      // "怀孕天数"
  double Product = 0;      // "产量"
  double Fat = 0;          // "乳脂率"
  double Pro = 0;          // "乳蛋白率"
  double Lactose = 0;      // "乳糖率"
  std::string Source;      // nutrient label the formula selection keeps ("" = all)
  double Tem = 0;          // "温度"
  double Cowsum = 0;
  std::string Cowclass;
  std::string Cowclassid;
  std::string Bigcowclass;  // the class whose formulas apply
};

// From a request's JSON object: a member of the wrong kind leaves its
// field unchanged and is not reported; a value that is not an object fills
// nothing.
Nur NurFromJson(const nlohmann::json& object);

// From a result row: a value of the wrong kind fails with an error that
// names the field. Date-times count as texts.
Result<Nur> NurFromRow(const std::vector<db::Column>& columns, const std::vector<db::Value>& row);

// "标准乳": 0.35 × Product + 15 × Fat ÷ 100 × Product.
double StandardMilk(const Nur& nur);

// A number in plain decimal notation, the shortest form that reads back to
// the same double (600, 3.5, 0.1, -2; never an exponent).
std::string PlainNumber(double d);

// Evaluates one formula for one group: the group's figures substituted
// for the variable names, the Math.* names renamed, then Evaluate with
// RequirementFunctions. A failure is (error); no result is (0).
Result<FormulaValue> PraseFormula(std::string_view formula, const Nur& nur);

// One row of tb_formula_d as CalNUR reads it. A NULL type skips the row;
// NULL texts read as "".
struct FormulaRow {
  bool has_type = false;
  int64_t type = 0;        // 0: `formula` is a fixed text stored under `note`
  std::string formula;
  std::string nutrition;   // label whose key a numeric result adds to
  std::string note;        // key of a text result
};
// The rows of a formula query (columns type, formula, nutrition, note; an
// integer type may also arrive as a text).
std::vector<FormulaRow> FormulaRows(const db::ResultSet& rs);

// The key a nutrition label adds to, or "" when the label is unknown
// (labels compare byte for byte).
std::string_view NutrientKey(std::string_view label);

// The requirement map: numbers rounded to three decimals, or texts.
using NeedValue = std::variant<double, std::string>;
using NeedMap = std::map<std::string, NeedValue, std::less<>>;

// Sums every row's result into its nutrient (failures logged as
// "PraseFormula err" and counted as 0), derives cpd, cad, pd, nuint and
// nmd (all 0 when the dry-matter sum is 0), rounds to three decimals,
// overlays the texts (a text stored under an empty note is dropped) and
// sets "uprice", "upriced" and "kprice" to "".
NeedMap CalNUR(const std::vector<FormulaRow>& rows, const Nur& nur);

// "%.3f" read back as a double.
double Round3(double d);

}  // namespace rd::nutrition
