/*
 * Evaluates formulas over numbers, texts and truth values directly from their text, without
 * building a tree. The parser has a step for each level of precedence, from ?: (the loosest)
 * through ||, &&, equality, comparison, sums, products and unary signs down to literals, calls and
 * parentheses; each step gets its operands from the next tighter one and folds them from the left.
 * All steps share the position, the nesting depth and the first error. After an error they return
 * placeholders, so a caller checks failed() before it uses a value, and Run turns the error into a
 * Status. Functions come from a table given by the caller.
 */
#include "nutrition/formula.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "json/writer.h"

namespace rd::nutrition {

namespace {

// One pass over the text: parsing and evaluating go together. `live` is
// false inside an operand that short-circuiting skips: it is parsed (so a
// syntax error there still counts) but nothing in it is evaluated, and its
// value is a placeholder.
class Parser {
 public:
  // Keeps views only: the text and the function table must outlive the parser.
  Parser(std::string_view text, std::span<const NamedFunction> functions) : text_(text), functions_(functions) {}

  Result<std::optional<FormulaValue>> Run() {
    SkipBlanks();
    // A blank formula is not an error; it gives an empty optional, which callers can tell from a
    // value.
    if (pos_ == text_.size()) return std::optional<FormulaValue>();
    FormulaValue v = Expr(true);
    if (error_.empty()) {
      SkipBlanks();
      // Expr stops at the first thing it cannot use, so leftover text has to be refused here: 1 2
      // would otherwise evaluate to 1.
      if (pos_ < text_.size()) Fail("unexpected " + Near());
    }
    if (!error_.empty()) return Status::Error(error_);
    return std::optional<FormulaValue>(std::move(v));
  }

 private:
  // ---- errors -------------------------------------------------------------
  bool failed() const { return !error_.empty(); }
  FormulaValue Fail(std::string message) {
    // The first error is kept, since later ones may only follow from it. The 0.0 returned is a
    // placeholder that lets the callers unwind.
    if (error_.empty()) error_ = std::move(message);
    return 0.0;
  }
  // The text at the current position, for messages.
  std::string Near() const {
    if (pos_ >= text_.size()) return "end of formula";
    std::string_view rest = text_.substr(pos_, 16);
    return "'" + std::string(rest) + "' at byte " + std::to_string(pos_);
  }
  FormulaValue Number(double d) {
    // Computed numbers pass through here, so that an overflow or a NaN becomes an error instead of
    // spreading into comparisons and texts.
    if (!std::isfinite(d)) return Fail("result is not a finite number");
    return d;
  }

  // ---- lexing -------------------------------------------------------------
  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Consumes `op` when the text continues with it (after blanks).
  bool Accept(std::string_view op) {
    // Moves past blanks even when the operator does not follow; this does no harm, as blanks
    // between tokens mean nothing.
    SkipBlanks();
    if (text_.substr(pos_, op.size()) != op) return false;
    pos_ += op.size();
    return true;
  }
  char Peek() {
    SkipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Unlike Peek it does not skip blanks, so it sees characters that must stand directly together,
  // such as the two of <=.
  char PeekAt(std::size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // Counts one level of nesting for the guard's lifetime.
  struct Level {
    // Bounds the recursion, and with it the use of the stack. The guard cannot stop its caller:
    // whoever creates one has to check failed() right after. The destructor counts down in the
    // failing case as well, so the depth stays balanced.
    explicit Level(Parser& p) : p(p) {
      if (++p.depth_ > kMaxFormulaDepth) p.Fail("formula nests deeper than " + std::to_string(kMaxFormulaDepth));
    }
    ~Level() { --p.depth_; }
    Parser& p;
  };

  // ---- grammar ------------------------------------------------------------
  FormulaValue Expr(bool live) {
    // Each pair of parentheses comes back through here, so ((1)) reaches depth 3.
    Level level(*this);
    if (failed()) return 0.0;
    FormulaValue cond = Or(live);
    if (failed() || !Accept("?")) return cond;
    bool pick_first = true;
    // In a skipped operand the condition is a placeholder number, so its kind must not be checked.
    if (live) {
      if (const bool* b = std::get_if<bool>(&cond)) {
        pick_first = *b;
      } else {
        return Fail("the condition of ?: is not a truth value");
      }
    }
    // Both branches are parsed but at most one is evaluated: false ? 1 / 0 : 5 parses the division
    // without performing it and gives 5.
    FormulaValue first = Expr(live && pick_first);
    if (failed()) return 0.0;
    if (!Accept(":")) return Fail("expected ':' instead of " + Near());
    // Calling Expr again makes ?: group to the right: a ? b : c ? d : e reads as a ? b : (c ? d :
    // e).
    FormulaValue second = Expr(live && !pick_first);
    if (failed()) return 0.0;
    return pick_first ? first : second;
  }

  FormulaValue Or(bool live) { return Logical(live, true); }

  // "||" (is_or) over "&&" operands, or "&&" over equalities. Once the left
  // side decides the result (true for "||", false for "&&") the right side
  // is parsed but not evaluated.
  FormulaValue Logical(bool live, bool is_or) {
    // One method serves two levels: the operands of || are whole && chains, whose operands are
    // equalities, so a || b && c groups as a || (b && c).
    auto operand = [&](bool operand_live) { return is_or ? Logical(operand_live, false) : Equality(operand_live); };
    const std::string_view op = is_or ? "||" : "&&";
    FormulaValue left = operand(live);
    while (!failed() && Accept(op)) {
      bool decided = false;
      if (live) {
        const bool* b = std::get_if<bool>(&left);
        if (b == nullptr) return Fail("operand of " + std::string(op) + " is not a truth value");
        // In true || x || y this is true in both rounds, because left stays true, and neither x
        // nor y is evaluated. A skipped right side is therefore not checked to be a truth value
        // either.
        decided = is_or ? *b : !*b;
      }
      FormulaValue right = operand(live && !decided);
      if (failed()) return 0.0;
      if (live && !decided) {
        const bool* b = std::get_if<bool>(&right);
        if (b == nullptr) return Fail("operand of " + std::string(op) + " is not a truth value");
        left = *b;
      }
    }
    return left;
  }

  FormulaValue Equality(bool live) {
    FormulaValue left = Comparison(live);
    while (!failed()) {
      bool equal_op;
      if (Accept("==")) {
        equal_op = true;
      } else if (Accept("!=")) {
        equal_op = false;
      } else {
        break;
      }
      FormulaValue right = Comparison(live);
      if (failed()) return 0.0;
      // Values of different kinds are unequal rather than an error: 1 == '1' is false and 1 != '1'
      // is true. For 1 != 2 this computes false == false, which is true.
      if (live) left = (left == right) == equal_op;
    }
    return left;
  }

  FormulaValue Comparison(bool live) {
    FormulaValue left = Additive(live);
    while (!failed()) {
      SkipBlanks();
      const char c = PeekAt(0);
      if (c != '<' && c != '>') break;
      // The = has to follow directly; after < a separate = is taken as the start of an operand and
      // fails there.
      const bool or_equal = PeekAt(1) == '=';
      pos_ += or_equal ? 2 : 1;
      FormulaValue right = Additive(live);
      if (failed()) return 0.0;
      if (!live) continue;
      int order;  // <0, 0, >0
      if (std::holds_alternative<double>(left) && std::holds_alternative<double>(right)) {
        const double a = std::get<double>(left), b = std::get<double>(right);
        order = a < b ? -1 : (a > b ? 1 : 0);
      } else if (std::holds_alternative<std::string>(left) && std::holds_alternative<std::string>(right)) {
        order = std::get<std::string>(left).compare(std::get<std::string>(right));
      } else {
        // Also refuses two truth values, and so a chain like 1 < 2 < 3: its first step gives true,
        // which is then compared with 3.
        return Fail("comparison of values of different kinds");
      }
      if (c == '<') {
        left = or_equal ? order <= 0 : order < 0;
      } else {
        left = or_equal ? order >= 0 : order > 0;
      }
    }
    return left;
  }

  FormulaValue Additive(bool live) {
    FormulaValue left = Term(live);
    while (!failed()) {
      const char op = Peek();
      if (op != '+' && op != '-') break;
      ++pos_;
      FormulaValue right = Term(live);
      if (failed()) return 0.0;
      if (!live) continue;
      const double* a = std::get_if<double>(&left);
      const double* b = std::get_if<double>(&right);
      if (a != nullptr && b != nullptr) {
        left = Number(op == '+' ? *a + *b : *a - *b);
      } else if (op == '+' && !std::holds_alternative<bool>(left) && !std::holds_alternative<bool>(right)) {
        // A + with a text on at least one side joins. Work goes from the left, so 1 + 2 + 'a' adds
        // first and joins the text of 3 with a, while 'a' + 1 + 2 joins twice and ends in 12.
        left = AsText(left) + AsText(right);
      } else {
        return Fail(std::string("operands of ") + op + " of the wrong kind");
      }
    }
    return left;
  }

  FormulaValue Term(bool live) {
    FormulaValue left = Unary(live);
    while (!failed()) {
      const char op = Peek();
      if (op != '*' && op != '/' && op != '%') break;
      ++pos_;
      FormulaValue right = Unary(live);
      if (failed()) return 0.0;
      if (!live) continue;
      const double* a = std::get_if<double>(&left);
      const double* b = std::get_if<double>(&right);
      if (a == nullptr || b == nullptr) return Fail(std::string("operands of ") + op + " are not numbers");
      if (op == '*') {
        left = Number(*a * *b);
      } else if (*b == 0) {
        return Fail(op == '/' ? "division by zero" : "remainder by zero");
      } else {
        // fmod takes the sign of the left operand: -7 % 3 is -1.
        left = Number(op == '/' ? *a / *b : std::fmod(*a, *b));
      }
    }
    return left;
  }

  FormulaValue Unary(bool live) {
    const char op = Peek();
    // "!=" never starts an operand; "!" alone does.
    if (op == '-' || op == '+' || op == '!') {
      // Signs recurse without passing through Expr, so a long run of them needs its own count of
      // levels.
      Level level(*this);
      if (failed()) return 0.0;
      ++pos_;
      FormulaValue v = Unary(live);
      // A skipped operand returns its placeholder before the kind checks, which it could fail.
      if (failed() || !live) return v;
      if (op == '!') {
        const bool* b = std::get_if<bool>(&v);
        if (b == nullptr) return Fail("operand of ! is not a truth value");
        return !*b;
      }
      const double* d = std::get_if<double>(&v);
      if (d == nullptr) return Fail(std::string("operand of unary ") + op + " is not a number");
      return op == '-' ? -*d : *d;
    }
    return Primary(live);
  }

  FormulaValue Primary(bool live) {
    const char c = Peek();
    if (c == '(') {
      ++pos_;
      FormulaValue v = Expr(live);
      if (failed()) return 0.0;
      if (!Accept(")")) return Fail("expected ')' instead of " + Near());
      return v;
    }
    if (c == '\'' || c == '"') return Text();
    if ((c >= '0' && c <= '9') || (c == '.' && PeekAt(1) >= '0' && PeekAt(1) <= '9')) return NumberLiteral();
    // Bytes from 0x80 up belong to names, so names in UTF-8 letters work without decoding.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      return Name(live);
    }
    return Fail("expected a value instead of " + Near());
  }

  FormulaValue NumberLiteral() {
    const std::size_t start = pos_;
    auto digits = [&] {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    };
    digits();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t exp = pos_ + 1;
      if (exp < text_.size() && (text_[exp] == '+' || text_[exp] == '-')) ++exp;
      // The exponent is consumed only when a digit follows. In 2em the number ends after the 2,
      // and em is then reported as unexpected at byte 1.
      if (exp < text_.size() && text_[exp] >= '0' && text_[exp] <= '9') {
        pos_ = exp;
        digits();
      }
    }
    double d = 0;
    const char* first = text_.data() + start;
    auto [end, ec] = std::from_chars(first, text_.data() + pos_, d);
    // Reached for a literal like 1e400, which has the right form but does not fit a double.
    if (ec != std::errc() || end != text_.data() + pos_) {
      return Fail("number out of range: " + std::string(text_.substr(start, pos_ - start)));
    }
    return Number(d);
  }

  FormulaValue Text() {
    const char quote = text_[pos_++];
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      // A backslash takes the next character as it is, which lets a text hold its own quote or a
      // backslash; there are no control escapes, so \n gives the letter n.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      out += text_[pos_++];
    }
    if (pos_ >= text_.size()) return Fail("unterminated text");
    ++pos_;
    return out;
  }

  FormulaValue Name(bool live) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          static_cast<unsigned char>(c) >= 0x80) {
        ++pos_;
      } else {
        break;
      }
    }
    const std::string_view name = text_.substr(start, pos_ - start);
    // Peek skips blanks, so a blank may stand between a function name and its parenthesis. Without
    // a parenthesis, true and false are the only names known.
    if (Peek() != '(') {
      if (name == "true") return true;
      if (name == "false") return false;
      return Fail("unknown name '" + std::string(name) + "'");
    }
    ++pos_;
    // A call counts one level besides that of each argument's Expr: in a plain f(1) the 1 is
    // parsed at depth 3.
    Level level(*this);
    if (failed()) return 0.0;
    std::vector<FormulaValue> args;
    if (!Accept(")")) {
      do {
        args.push_back(Expr(live));
        if (failed()) return 0.0;
      } while (Accept(","));
      if (!Accept(")")) return Fail("expected ')' or ',' instead of " + Near());
    }
    const NamedFunction* fn = nullptr;
    for (const NamedFunction& f : functions_) {
      // The search does not stop at a match, so of two entries with the same name the later one is
      // used.
      if (f.name == name) fn = &f;
    }
    if (fn == nullptr) return Fail("unknown function '" + std::string(name) + "'");
    // Comes after the look-up, so an unknown function is an error even in a skipped operand,
    // whereas a wrong number or kind of arguments is found only when the function is called.
    if (!live) return 0.0;
    auto result = fn->call(args);
    if (!result.ok()) return Fail(std::string(name) + ": " + result.status().message());
    // Functions need not check their own results: Mathlog(0) yields minus infinity and is refused
    // here.
    if (const double* d = std::get_if<double>(&*result)) return Number(*d);
    return std::move(*result);
  }

  static std::string AsText(const FormulaValue& v) {
    if (const double* d = std::get_if<double>(&v)) return json::FormatJsonNumber(*d);
    // Throws for a truth value; Additive rules those out before it calls this.
    return std::get<std::string>(v);
  }

  std::string_view text_;
  std::span<const NamedFunction> functions_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// ---- the requirement functions ----------------------------------------------

Status ArgCount(std::span<const FormulaValue> args, std::size_t want) {
  // Each function calls this first, because the arguments are then indexed without a bounds check.
  if (args.size() == want) return Status::OK();
  return Status::Error("takes " + std::to_string(want) + " argument" + (want == 1 ? "" : "s") + ", got " +
                       std::to_string(args.size()));
}

Result<double> NumberArg(std::span<const FormulaValue> args, std::size_t i) {
  if (const double* d = std::get_if<double>(&args[i])) return *d;
  return Status::Error("argument " + std::to_string(i + 1) + " is not a number");
}

Result<FormulaValue> Strlen(std::span<const FormulaValue> args) {
  if (Status s = ArgCount(args, 1); !s.ok()) return s;
  const std::string* text = std::get_if<std::string>(&args[0]);
  if (text == nullptr) return Status::Error("argument 1 is not a text");
  // The length is in bytes: a character that takes three bytes in UTF-8 counts as 3.
  return FormulaValue(static_cast<double>(text->size()));
}

template <double (*F)(double)>
Result<FormulaValue> OneNumber(std::span<const FormulaValue> args) {
  if (Status s = ArgCount(args, 1); !s.ok()) return s;
  auto x = NumberArg(args, 0);
  if (!x.ok()) return x.status();
  return FormulaValue(F(*x));
}

// The std functions are overloaded, so these plain ones give OneNumber a single function to name.
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
double Round(double x) { return std::round(x); }
double Log(double x) { return std::log(x); }
double Exp(double x) { return std::exp(x); }

Result<FormulaValue> Pow(std::span<const FormulaValue> args) {
  if (Status s = ArgCount(args, 2); !s.ok()) return s;
  auto x = NumberArg(args, 0);
  if (!x.ok()) return x.status();
  auto y = NumberArg(args, 1);
  if (!y.ok()) return y.status();
  return FormulaValue(std::pow(*x, *y));
}

constexpr NamedFunction kRequirementFunctions[] = {
    {"strlen", Strlen},
    {"Mathpow", Pow},
    {"Mathround", OneNumber<Round>},
    {"Mathlog", OneNumber<Log>},
    {"Mathexp", OneNumber<Exp>},
};

}  // namespace

Result<std::optional<FormulaValue>> Evaluate(std::string_view text, std::span<const NamedFunction> functions) {
  // Refused before any parsing, which bounds the work spent on one formula.
  if (text.size() > kMaxFormulaBytes) {
    return Status::Error("formula longer than " + std::to_string(kMaxFormulaBytes) + " bytes");
  }
  return Parser(text, functions).Run();
}

std::span<const NamedFunction> RequirementFunctions() { return kRequirementFunctions; }

std::string_view KindName(const FormulaValue& value) {
  if (std::holds_alternative<double>(value)) return "number";
  if (std::holds_alternative<std::string>(value)) return "text";
  // Whatever is neither number nor text is called bool, so a further kind of value would need its
  // own line above.
  return "bool";
}

}  // namespace rd::nutrition
