// The formula evaluator: expressions stored as text in the requirement
// tables, evaluated once per cow group.
//
// Grammar, lowest precedence first:
//   expr       := or ( "?" expr ":" expr )?
//   or         := and ( "||" and )*
//   and        := equality ( "&&" equality )*
//   equality   := comparison ( ( "==" | "!=" ) comparison )*
//   comparison := additive ( ( "<" | "<=" | ">" | ">=" ) additive )*
//   additive   := term ( ( "+" | "-" ) term )*
//   term       := unary ( ( "*" | "/" | "%" ) unary )*
//   unary      := ( "-" | "+" | "!" ) unary | primary
//   primary    := number | text | "true" | "false" | "(" expr ")"
//               | name "(" ( expr ( "," expr )* )? ")"
// number: digits with an optional fraction and exponent (".5" too); text:
// in single or double quotes, a backslash taking the next byte literally.
//
// Values are numbers (double), texts and truth values. Arithmetic takes
// numbers; "+" joins when either side is a text (a number joins in its
// shortest form); comparisons take two numbers or two texts (texts compare
// byte by byte); "==" and "!=" compare any two values, of different kinds
// never equal; "!", "&&", "||" and the condition of "?:" take truth values.
// "&&", "||" and "?:" evaluate only the operand they need: the other is
// parsed, never evaluated, so it cannot fail the evaluation.
//
// Every failure is an error value, never a crash: a syntax error, an
// unknown name or function, an operand of the wrong kind, a division or
// remainder by zero, and any number that is not finite (Mathlog(0),
// Mathpow(10, 400)). The text may be at most kMaxFormulaBytes long and nest
// at most kMaxFormulaDepth levels (parentheses, unary operators, calls and
// conditionals each count one), so a stored formula cannot exhaust the
// stack. An empty or blank text yields no result, which is not an error.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/status.h"

namespace rd::nutrition {

inline constexpr std::size_t kMaxFormulaBytes = 16384;
inline constexpr int kMaxFormulaDepth = 64;

using FormulaValue = std::variant<double, std::string, bool>;

// A function callable from a formula: its arguments, evaluated left to
// right; an error fails the evaluation.
using FormulaFunction = Result<FormulaValue> (*)(std::span<const FormulaValue> args);
struct NamedFunction {
  std::string_view name;
  FormulaFunction call;
};

// Evaluates `text` with the given functions (matched byte for byte).
// nullopt when the text holds no expression.
Result<std::optional<FormulaValue>> Evaluate(std::string_view text, std::span<const NamedFunction> functions);

// The five functions of the requirement formulas: "strlen" (one text, its
// length in bytes), "Mathpow" (x, y), "Mathround" (halves away from zero),
// "Mathlog" (natural), "Mathexp". A missing or extra argument, or one of
// another kind, fails the call.
std::span<const NamedFunction> RequirementFunctions();

// The kind of a value as trace lines name it: "float64", "string", "bool".
std::string_view KindName(const FormulaValue& value);

}  // namespace rd::nutrition
