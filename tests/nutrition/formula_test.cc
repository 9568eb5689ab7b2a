// The formula evaluator as a table of texts and what they give.
#include "nutrition/formula.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace rd::nutrition {
namespace {

// Comparing want also compares the variant's alternative: a result of true does not equal 1.0.
struct Case {
  const char* text;
  FormulaValue want;
};

// GoogleTest finds this by argument-dependent lookup and shows the formula as the parameter;
// without it a failure would list the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

// The result has three outcomes: an error status, success without a value for blank text, and
// success with a value.
Result<std::optional<FormulaValue>> Eval(std::string_view text) { return Evaluate(text, RequirementFunctions()); }

class Evaluates : public ::testing::TestWithParam<Case> {};

// The two assertions must come before the double dereference, whose first star opens the Result
// and whose second opens the optional.
TEST_P(Evaluates, ToItsValue) {
  auto got = Eval(GetParam().text);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, GetParam().want);
}

// Some expectations fix less obvious rules. The remainder takes the sign of the dividend (-7%4 is
// -3), halves round away from zero, and strlen counts UTF-8 bytes, so three Chinese characters
// give 9. Comparing a text with a number by == is false, while ordering them by < is an error in
// the next test.
INSTANTIATE_TEST_SUITE_P(
    Formulas, Evaluates,
    ::testing::Values(
        // numbers and precedence
        Case{"600*0.02", 12.0}, Case{"1+2*3", 7.0}, Case{"(1+2)*3", 9.0}, Case{"7-2-1", 4.0}, Case{"8/4/2", 1.0},
        Case{"7%4", 3.0}, Case{"-7%4", -3.0}, Case{" .5 + 1e2 ", 100.5}, Case{"2*-3", -6.0}, Case{"--2", 2.0},
        Case{"600--2", 602.0}, Case{"-2*-2", 4.0}, Case{"+3", 3.0},
        // texts
        Case{"'干物质'", std::string("干物质")}, Case{"\"a\" + 'b'", std::string("ab")},
        Case{"'n=' + 1.5", std::string("n=1.5")}, Case{"'it\\'s'", std::string("it's")},
        // comparisons and logic
        Case{"1 < 2", true}, Case{"2 <= 2", true}, Case{"3 > 4", false}, Case{"3 >= 4", false},
        Case{"'a' < 'b'", true}, Case{"1 == 1.0", true}, Case{"1 != 2", true}, Case{"'1' == 1", false},
        Case{"!(1 > 2)", true}, Case{"1 < 2 && 2 < 3", true}, Case{"1 > 2 || 2 < 3", true},
        Case{"1 < 2 == true", true},
        // short-circuit: the skipped operand would fail
        Case{"false && 1/0 > 0", false}, Case{"true || 'a' > 1", true},
        Case{"1 > 2 ? 1/0 : 5", 5.0}, Case{"1 < 2 ? 4 : Mathlog(0)", 4.0},
        // the conditional, nested to the right
        Case{"120<100 ? 30 : 120<200 ? 31 : 33", 31.0}, Case{"(1<2 ? 'x' : 'y') + 'z'", std::string("xz")},
        // functions
        Case{"strlen('干物质')", 9.0}, Case{"strlen('')", 0.0}, Case{"Mathpow(16, 0.5)", 4.0},
        Case{"Mathround(2.5)", 3.0}, Case{"Mathround(-2.5)", -3.0}, Case{"Mathround(2.4999)", 2.0},
        Case{"Mathlog(1)", 0.0}, Case{"Mathexp(0)", 1.0}, Case{"Mathround(Mathpow(2, 10) / 3)", 341.0}));

// Operands are not converted between kinds, so !1 and 'a' - 1 fail. Results that are infinite or
// not a number fail too: Mathpow(10, 400) overflows a double, and Mathpow(-8, 1/3) has no real
// result under pow because the exponent is not an integer.
TEST(Formula, FailuresAreErrorsNeverNumbers) {
  for (const char* text : {
           // syntax
           "1 +", "(1", "1)", "1 2", "'open", "1 ? 2", "* 3", "Mathpow(1,", "Mathpow(1 2)", "1 <> 2",
           // unknown names
           "体重*2", "x + 1", "sqrt(4)", "Math.pow(2,2)",
           // kinds
           "'a' - 1", "true + 1", "'a' * 2", "-'a'", "!1", "1 && true", "false || 1", "true && 1", "1 ? 2 : 3", "'a' < 1",
           // arithmetic that has no finite answer
           "1/0", "5%0", "Mathlog(0)", "Mathlog(-1)", "Mathpow(10, 400)", "Mathexp(1000)", "1e400",
           "Mathpow(-8, 1/3)",
           // argument errors
           "strlen(3)", "strlen()", "strlen('a', 'b')", "Mathpow(2)", "Mathpow('2', 2)", "Mathround()",
           "Mathlog('e')", "Mathexp(1, 2)"}) {
    auto got = Eval(text);
    EXPECT_FALSE(got.ok()) << text;
  }
}

// Blank is not an error and not 0 at this level; PraseFormula is the one that turns an empty
// formula into 0.
TEST(Formula, BlankTextHasNoResult) {
  for (const char* text : {"", "  \t\n"}) {
    auto got = Eval(text);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_FALSE(got->has_value());
  }
}

TEST(Formula, LengthAndNestingAreBounded) {
  const int depth = kMaxFormulaDepth;
  // Wraps "1" in n copies of each part: n = 2 with parentheses gives "((1))".
  auto nested = [](int n, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "1";
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // The top level counts one, each parenthesis one more.
  EXPECT_TRUE(Eval(nested(depth - 1, "(", ")")).ok());
  // The first text is one level past the bound. The 100000-fold ones must come back as errors
  // instead of exhausting the call stack, whether they repeat parentheses, prefix operators, calls
  // or conditionals.
  for (const std::string& deep : {nested(depth, "(", ")"), nested(100000, "(", ")"), nested(100000, "-", ""),
                                  nested(100000, "!", ""), nested(100000, "Mathexp(", ")"),
                                  nested(100000, "1<2?", ":0")}) {
    auto got = Eval(deep);
    EXPECT_FALSE(got.ok());
  }
  // The text grows from 1 byte in steps of 2, so its length is odd and it ends on a digit. The cut
  // to kMaxFormulaBytes - 1 below ends on a digit only while the bound is even: a bound of 10
  // would leave 9 bytes, "1+1+1+1+1", and 9 / 2 + 1 = 5 ones to add up.
  std::string long_sum = "1";
  while (long_sum.size() <= kMaxFormulaBytes) long_sum += "+1";
  EXPECT_FALSE(Eval(long_sum).ok());
  EXPECT_EQ(std::get<double>(**Eval(long_sum.substr(0, kMaxFormulaBytes - 1))),
            static_cast<double>((kMaxFormulaBytes - 1) / 2 + 1))
      << "a long flat formula within the bound needs no nesting";
}

}  // namespace
}  // namespace rd::nutrition
