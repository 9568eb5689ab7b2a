// The formula evaluator's cost: one stored formula set of 20 requirement
// formulas evaluated for one cow group (CalNUR: substitution, parsing,
// evaluation, sums, derived values, rounding), and one formula alone.
// Prints the medians of RUNS batches of BATCH evaluations each; the last
// line, "calnur_us <median>", is read by bench/nutrition.sh.
//
//   nutrition_bench [RUNS] [BATCH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nutrition/requirement.h"

using namespace rd::nutrition;

namespace {

// A lactating group's formula set: maintenance, milk, pregnancy and
// activity terms, conditionals and the Math functions.
std::vector<FormulaRow> FormulaSet() {
  const char* rows[][2] = {
      {"干物质", "0.062*Math.pow(体重,0.75)+0.40*标准乳"},
      {"能量", "0.356*Math.pow(体重,0.75)+3.138*标准乳"},
      {"能量", "怀孕天数>190 ? 0.1*Math.pow(体重,0.75) : 0"},
      {"能量", "温度<5 ? 0.01*(5-温度)*Math.pow(体重,0.75) : 0"},
      {"能量", "胎次<2 ? 0.2*0.356*Math.pow(体重,0.75) : 0"},
      {"粗蛋白", "4.6*Math.pow(体重,0.75)+85*标准乳"},
      {"粗蛋白", "怀孕天数>190 ? 77+0.5*(怀孕天数-190) : 0"},
      {"粗蛋白", "日增重>0 ? 日增重*320 : 0"},
      {"钙", "0.06*体重+4.5*标准乳"},
      {"磷", "0.045*体重+3*标准乳"},
      {"NDF %DM", "泌乳天数<100 ? 30 : 泌乳天数<200 ? 32 : 33"},
      {"ADF %DM", "泌乳天数<100 ? 19 : 21"},
      {"粗料中的NDF %DM", "Math.round(21+产量/40*100)/100"},
      {"粗料比例", "产量>=30 ? 45 : 50"},
      {"脂肪", "Math.round((3+乳脂率/2)*10)/10"},
      {"淀粉", "产量>=30 ? 26 : 23"},
      {"NFC %DM", "Math.round(38-(乳蛋白率-3)*2)"},
      {"饲料转化效率，标准乳/干物质", "Math.round(标准乳/(0.062*Math.pow(体重,0.75)+0.40*标准乳)*100)/100"},
      {"饲料转化效率，标准乳/干物质3.5",
       "Math.round((0.4324+0.1625*乳脂率)*产量/(0.062*Math.pow(体重,0.75)+0.40*标准乳)*100)/100"},
      {"干物质", "Math.log(Math.exp(月龄>36 ? 0.5 : 0)) + 乳糖率*0"},
  };
  std::vector<FormulaRow> out;
  for (const auto& r : rows) out.push_back(FormulaRow{true, 1, r[1], r[0], ""});
  return out;
}

template <typename F>
double MedianMicros(int runs, int batch, F&& f) {
  std::vector<double> per;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) f(i);
    per.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / batch);
  }
  std::sort(per.begin(), per.end());
  return per[per.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const int batch = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::vector<FormulaRow> set = FormulaSet();
  Nur nur;
  nur.Avgmonthage = 46;
  nur.Bw = 625;
  nur.Dayw = 0.2;
  nur.Fetal = 2.4;
  nur.Avgdim = 122;
  nur.Dayspre = 200;
  nur.Product = 33;
  nur.Fat = 3.7;
  nur.Pro = 3.2;
  nur.Lactose = 4.9;
  nur.Tem = 3;

  // Every formula must evaluate: a failure would be logged and be cheaper.
  for (const FormulaRow& row : set) {
    auto v = PraseFormula(row.formula, nur);
    if (!v.ok() || !std::holds_alternative<double>(*v)) {
      std::fprintf(stderr, "formula fails: %s\n", row.formula.c_str());
      return 1;
    }
  }
  std::size_t sink = 0;
  const double calnur = MedianMicros(runs, batch, [&](int i) {
    nur.Product = 33 + (i & 7);  // a different group every time
    sink += CalNUR(set, nur).size();
  });
  const double one = MedianMicros(runs, batch * 10, [&](int i) {
    nur.Bw = 600 + (i & 15);
    sink += PraseFormula(set[18].formula, nur).ok();
  });
  const double parse_only = MedianMicros(runs, batch * 10, [&](int) {
    sink += Evaluate("Mathround((0.4324+0.1625*3.7)*33/(0.062*Mathpow(625,0.75)+0.40*29.865)*100)/100",
                     RequirementFunctions())
                .ok();
  });
  std::printf("%-52s %10s\n", "evaluation", "µs");
  std::printf("%-52s %10.2f\n", "CalNUR, 20 formulas for one group (target < 50)", calnur);
  std::printf("%-52s %10.2f\n", "PraseFormula, the longest formula", one);
  std::printf("%-52s %10.2f\n", "Evaluate, the same formula already substituted", parse_only);
  std::printf("(checksum %zu)\n", sink);
  std::printf("calnur_us %.2f\n", calnur);
  return 0;
}
