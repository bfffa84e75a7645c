// Generated expressions of numbers, + - * / and brackets, compared with exact
// rational arithmetic computed here.

#include "ledger/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>

namespace brulon {
namespace {

using Int = __int128;

// Euclid's method on values made non-negative. Gcd(12, 18) passes through (18, 12), (12, 6) and
// (6, 0) to give 6. Gcd(0, d) is d, which lets Make turn any zero into 0/1.
Int Gcd(Int a, Int b) {
  if (a < 0) a = -a;
  while (b != 0) {
    Int t = a % b;
    a = b;
    b = t < 0 ? -t : t;
  }
  return a;
}

// An exact fraction; `valid` turns false when a step leaves 128 bits.
struct Rational {
  Int num = 0;
  Int den = 1;
  bool valid = true;

  // Keeps fractions in lowest terms with the sign in the numerator: 150 over -100 becomes -3/2.
  // Reducing after each step keeps the numbers small, so longer expressions fit into 128 bits. A
  // zero denominator gives an invalid 0/1.
  static Rational Make(Int num, Int den, bool valid) {
    Rational r;
    r.valid = valid && den != 0;
    if (!r.valid) return r;
    if (den < 0) {
      num = -num;
      den = -den;
    }
    Int g = Gcd(num, den);
    if (g > 1) {
      num /= g;
      den /= g;
    }
    r.num = num;
    r.den = den;
    return r;
  }
  long double ToLongDouble() const { return static_cast<long double>(num) / static_cast<long double>(den); }
};

// The builtins return true when a result does not fit, and `bad` collects this over all products
// and sums before anything is used. For 1/2 - 1/3: x is 3, y is 2, n is 1, d is 6. An invalid
// operand makes the result invalid, so one lost step marks the whole expression.
Rational Combine(const Rational& a, const Rational& b, char op) {
  if (!a.valid || !b.valid) return Rational::Make(0, 1, false);
  Int x, y, n, d;
  bool bad = false;
  switch (op) {
    case '+':
    case '-':
      bad |= __builtin_mul_overflow(a.num, b.den, &x);
      bad |= __builtin_mul_overflow(b.num, a.den, &y);
      bad |= op == '+' ? __builtin_add_overflow(x, y, &n) : __builtin_sub_overflow(x, y, &n);
      bad |= __builtin_mul_overflow(a.den, b.den, &d);
      break;
    case '*':
      bad |= __builtin_mul_overflow(a.num, b.num, &n);
      bad |= __builtin_mul_overflow(a.den, b.den, &d);
      break;
    default:  // '/', b not zero
      bad |= __builtin_mul_overflow(a.num, b.den, &n);
      bad |= __builtin_mul_overflow(a.den, b.num, &d);
      break;
  }
  if (bad) return Rational::Make(0, 1, false);
  return Rational::Make(n, d, true);
}

// A generated expression with its exact value. `magnitude` bounds every
// intermediate value (subtractions counted as additions), which bounds the
// rounding error of the double evaluation; divisors contain no subtraction,
// so no cancelled divisor can magnify that error.
struct Generated {
  std::string text;
  Rational exact;
  double magnitude = 0;
  bool divides_by_zero = false;
};

// Builds text and exact value side by side. Expression, Term and Factor follow the usual
// precedence, and Join works from left to right, so the fraction is computed in the order in which
// the evaluator must read the text.
class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(unsigned seed) : random_(seed) {}

  // One to three terms. With positive_only each minus becomes a plus, and the flag is passed down
  // into nested brackets.
  Generated Expression(int depth, bool positive_only) {
    Generated result = Term(depth, positive_only);
    int more = Pick(0, 2);
    for (int i = 0; i < more; ++i) {
      char op = positive_only || Pick(0, 1) == 0 ? '+' : '-';
      Generated term = Term(depth, positive_only);
      Join(result, term, op);
    }
    return result;
  }

 private:
  Generated Term(int depth, bool positive_only) {
    Generated result = Factor(depth, positive_only);
    int more = Pick(0, 1);
    for (int i = 0; i < more; ++i) {
      char op = Pick(0, 2) == 0 ? '/' : '*';
      // A divisor is generated without subtraction. It can still be zero, when its literals are,
      // and Join handles that case.
      Generated factor = Factor(depth, positive_only || op == '/');
      Join(result, factor, op);
    }
    return result;
  }

  Generated Factor(int depth, bool positive_only) {
    // Depth falls by one with each bracket and at 0 only literals are made, which ends the
    // recursion.
    if (depth == 0 || Pick(0, 2) != 0) return Literal();
    Generated inner = Expression(depth - 1, positive_only);
    // The opening and closing signs are drawn separately, so pairs like "[1+2}" occur; the
    // evaluator accepts a mixed pair.
    inner.text = std::string(1, "([{"[Pick(0, 2)]) + Blanks() + inner.text + Blanks() + ")]}"[Pick(0, 2)];
    return inner;
  }

  // One literal in five has a whole part forced to 0, which makes zero divisors likely enough to
  // be tested. Whole 7, three decimals and fraction 5 give "7.005" and the exact value 7005/1000,
  // reduced to 1401/200.
  Generated Literal() {
    int whole = Pick(0, 4) == 0 ? 0 : Pick(0, 9999);
    int decimals = Pick(0, 3);
    int fraction = decimals == 0 ? 0 : Pick(0, static_cast<int>(std::pow(10, decimals)) - 1);
    std::string digits = std::to_string(whole);
    if (Pick(0, 9) == 0 && digits.size() > 1) digits.insert(1, " ");  // blanks inside numbers are skipped
    if (decimals > 0) {
      std::string f = std::to_string(fraction);
      // The fraction is padded on the left; without the zeros, 5 of three decimals would read as
      // .5 and not .005.
      digits += "." + std::string(static_cast<size_t>(decimals) - f.size(), '0') + f;
    }
    Int scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    Generated g;
    g.text = digits;
    g.exact = Rational::Make(Int(whole) * scale + fraction, scale, true);
    g.magnitude = static_cast<double>(g.exact.ToLongDouble());
    return g;
  }

  void Join(Generated& left, const Generated& right, char op) {
    left.text += Blanks() + op + Blanks() + right.text;
    left.divides_by_zero |= right.divides_by_zero;
    if (op == '/' && right.exact.valid && right.exact.num == 0) {
      left.divides_by_zero = true;  // the magnitude stays that of the dividend
      left.exact = Rational::Make(0, 1, false);
      return;
    }
    if (op == '/') {
      // An invalid divisor makes the exact value invalid too, so the 0 put here is never used as a
      // tolerance.
      left.magnitude = right.exact.valid ? left.magnitude / static_cast<double>(right.exact.ToLongDouble()) : 0;
    } else if (op == '*') {
      left.magnitude *= right.magnitude;
    } else {
      // Added for minus as well: 5-5 is exactly 0, but its magnitude is 10, and rounding errors
      // are of that scale.
      left.magnitude += right.magnitude;
    }
    left.exact = Combine(left.exact, right.exact, op);
  }

  std::string Blanks() { return Pick(0, 3) == 0 ? " " : ""; }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::mt19937 random_;
};

// The fixed seed repeats the same expressions from run to run, and a failure prints the text that
// caused it.
TEST(TEditExpDifferential, ArithmeticMatchesExactRationals) {
  ExpressionGenerator generator(20240315);
  int compared = 0, divisions_by_zero = 0;
  for (int i = 0; i < 5000; ++i) {
    Generated g = generator.Expression(3, false);
    TEditExpResult result = EvaluateExpression(g.text);
    // Out of the exact range, or near the evaluator's overflow limit.
    if (!(g.magnitude < 1e30)) continue;
    // Has to come before the test of exact.valid, since Join marks such values invalid and they
    // would be skipped unchecked.
    if (g.divides_by_zero) {
      ++divisions_by_zero;
      EXPECT_EQ(result.error, kExpDivisionByZero) << g.text;
      continue;
    }
    if (!g.exact.valid) continue;
    ++compared;
    ASSERT_EQ(result.error, kExpNoError) << g.text;
    long double exact = g.exact.ToLongDouble();
    // Relative to the magnitude and not to the result, which may be near 0 after a subtraction.
    // The tiny constant keeps the tolerance above zero when the magnitude is 0.
    long double tolerance = 1e-12L * g.magnitude + 1e-300L;
    EXPECT_LE(std::fabs(static_cast<long double>(result.value) - exact), tolerance)
        << g.text << " gave " << result.value << ", exact " << static_cast<double>(exact);
  }
  // Skipped expressions fail nothing, so these counts ensure that enough cases were really
  // compared.
  EXPECT_GT(compared, 4000);
  EXPECT_GT(divisions_by_zero, 0);
}

}  // namespace
}  // namespace brulon
