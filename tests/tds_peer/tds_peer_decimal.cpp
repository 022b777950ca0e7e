/*
 * Does the fixed-point decimal arithmetic of the peer's model. A value is an Int128 of digits with
 * a separate scale. Each result is first computed exactly on Wide, an unbounded base-10 magnitude,
 * and then rounded or cut to the result's scale. The *Type functions derive a result's precision
 * and scale from the operands' and cut them back to kMaxPrecision through Reduced. Add, Multiply,
 * Divide and Rescale then produce the value at the scale the caller picks, or nullopt when it
 * would need more than kMaxPrecision digits. Signs are handled apart from magnitudes throughout,
 * and DecimalText renders a value at its scale.
 */
#include "tds_peer_decimal.h"

#include <algorithm>
#include <vector>

namespace torva::test::sql {
namespace {

// __extension__ keeps pedantic builds from warning about the compiler-specific 128-bit type.
__extension__ typedef unsigned __int128 UInt128;

// A magnitude of any size, one decimal digit a place, least significant
// first, without leading zeros (zero is empty). Slow and plain: the values
// of a test are few.
class Wide {
 public:
  Wide() = default;
  explicit Wide(UInt128 value) {
    while (value != 0) {
      digits_.push_back(static_cast<int>(value % 10));
      value /= 10;
    }
  }

  bool zero() const { return digits_.empty(); }
  std::size_t size() const { return digits_.size(); }

  std::optional<Int128> ToInt128() const {
    // More digits than kMaxPrecision are refused before accumulating, so the loop below stays
    // within Int128.
    if (digits_.size() > static_cast<std::size_t>(kMaxPrecision)) return std::nullopt;
    Int128 value = 0;
    for (auto d = digits_.rbegin(); d != digits_.rend(); ++d) value = value * 10 + *d;
    return value;
  }

  Wide TimesPower10(int n) const {
    Wide out = *this;
    // Zeros go in at the low end, so 25 times 10^2 becomes 2500; zero stays empty so the
    // no-leading-zeros rule holds, and n <= 0 leaves the value unchanged.
    if (!out.zero() && n > 0) out.digits_.insert(out.digits_.begin(), static_cast<std::size_t>(n), 0);
    return out;
  }

  friend Wide operator*(const Wide& a, const Wide& b) {
    if (a.zero() || b.zero()) return {};
    // Schoolbook multiplication: each cell collects digit products before any carry, and a.size()
    // + b.size() places always hold the full product.
    std::vector<int> sum(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) sum[i + j] += a.digits_[i] * b.digits_[j];
    }
    Wide out;
    int carry = 0;
    for (int& d : sum) {
      d += carry;
      carry = d / 10;
      d %= 10;
    }
    out.digits_ = std::move(sum);
    out.Trim();
    return out;
  }

  friend Wide operator+(const Wide& a, const Wide& b) {
    Wide out;
    int carry = 0;
    // The loop runs on while a carry is left, so 999 + 1 grows to four digits.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
      const int d = carry + (i < a.size() ? a.digits_[i] : 0) + (i < b.size() ? b.digits_[i] : 0);
      out.digits_.push_back(d % 10);
      carry = d / 10;
    }
    out.Trim();
    return out;
  }

  // a - b for a >= b.
  friend Wide operator-(const Wide& a, const Wide& b) {
    Wide out = a;
    int borrow = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      int d = out.digits_[i] - borrow - (i < b.size() ? b.digits_[i] : 0);
      borrow = d < 0 ? 1 : 0;
      // A negative place borrows ten, e.g. 3 - 7 gives -4, stored as 6 with borrow 1.
      out.digits_[i] = d + 10 * borrow;
    }
    out.Trim();
    return out;
  }

  friend int Compare(const Wide& a, const Wide& b) {
    // Because there are no leading zeros, the longer magnitude is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
      if (a.digits_[i] != b.digits_[i]) return a.digits_[i] < b.digits_[i] ? -1 : 1;
    }
    return 0;
  }

  // Long division: the quotient, the remainder left in `rest`.
  static Wide Divide(const Wide& a, const Wide& b, Wide& rest) {
    Wide quotient;
    quotient.digits_.assign(a.size(), 0);
    rest = {};
    for (std::size_t i = a.size(); i-- > 0;) {
      // Shifts rest one place up and brings down the next digit of a; the Trim removes the zero
      // this leaves when rest was empty, which Compare needs.
      rest.digits_.insert(rest.digits_.begin(), a.digits_[i]);
      rest.Trim();
      int q = 0;
      // rest stays below ten times b, so q ends between 0 and 9.
      while (Compare(rest, b) >= 0) {
        rest = rest - b;
        ++q;
      }
      quotient.digits_[i] = q;
    }
    quotient.Trim();
    return quotient;
  }

 private:
  void Trim() {
    while (!digits_.empty() && digits_.back() == 0) digits_.pop_back();
  }

  std::vector<int> digits_;
};

// Negating v + 1 avoids overflow at the most negative Int128: -5 gives 4, then 5.
UInt128 Magnitude(Int128 v) { return v < 0 ? static_cast<UInt128>(-(v + 1)) + 1 : static_cast<UInt128>(v); }

// numerator / denominator rounded half away from zero, or cut, with the
// sign given; nullopt past 38 digits.
std::optional<Int128> Quotient(const Wide& numerator, const Wide& denominator, bool negative,
                               bool truncate = false) {
  Wide rest;
  Wide q = Wide::Divide(numerator, denominator, rest);
  // Half away from zero: for 25 / 10 the remainder 5 doubled equals 10, so 2 becomes 3, and with
  // negative set the result is -3.
  if (!truncate && Compare(rest + rest, denominator) >= 0) q = q + Wide(1);
  std::optional<Int128> value = q.ToInt128();
  if (!value || !FitsPrecision(*value, kMaxPrecision)) return std::nullopt;
  return negative ? -*value : *value;
}

// The reduction of a result type whose precision passes 38. A sum keeps
// room for its integral part (the larger of the operands'), and the scale
// gives way; a product or a quotient keeps at least 6 decimals.
DecimalType Reduced(int precision, int scale, int integral, bool product_or_quotient) {
  if (precision <= kMaxPrecision) return {precision, scale};
  // Example: 39 digits with integral 24 become decimal(38,14).
  if (!product_or_quotient) return {kMaxPrecision, std::max(0, kMaxPrecision - integral)};
  // Example: dividing decimal(18,2) by decimal(18,2) gives precision 39, scale 21 and integral 18,
  // which becomes decimal(38,20).
  if (integral < 32) return {kMaxPrecision, std::min(scale, kMaxPrecision - integral)};
  // Example: decimal(28,4) times decimal(18,2) gives precision 47, scale 6 and integral 41, so
  // decimal(38,6).
  return {kMaxPrecision, std::min(scale, 6)};
}

}  // namespace

DecimalType SumType(DecimalType a, DecimalType b) {
  const int scale = std::max(a.scale, b.scale);
  const int integral = std::max(a.precision - a.scale, b.precision - b.scale);
  // The extra digit leaves room for a carry: decimal(28,4) plus decimal(18,2) is decimal(29,4).
  return Reduced(scale + integral + 1, scale, integral, false);
}

DecimalType ProductType(DecimalType a, DecimalType b) {
  const int precision = a.precision + b.precision + 1, scale = a.scale + b.scale;
  return Reduced(precision, scale, precision - scale, true);
}

DecimalType QuotientType(DecimalType a, DecimalType b) {
  const int scale = std::max(6, a.scale + b.precision + 1);
  const int precision = a.precision - a.scale + b.scale + scale;
  return Reduced(precision, scale, precision - scale, true);
}

DecimalType UnionType(DecimalType a, DecimalType b) {
  const int scale = std::max(a.scale, b.scale);
  const int integral = std::max(a.precision - a.scale, b.precision - b.scale);
  // Unlike SumType there is no carry digit: decimal(28,4) with decimal(18,2) gives decimal(28,4).
  return Reduced(scale + integral, scale, integral, false);
}

Int128 Power10(int n) {
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

bool FitsPrecision(Int128 digits, int precision) {
  // The precision is clamped so that Power10 stays within Int128: 99999 fits precision 5, 100000
  // does not.
  return Magnitude(digits) < static_cast<UInt128>(Power10(std::min(precision, kMaxPrecision)));
}

int DigitCount(Int128 digits) {
  UInt128 m = Magnitude(digits);
  // Zero counts as one digit.
  int count = 1;
  while (m >= 10) {
    m /= 10;
    ++count;
  }
  return count;
}

std::optional<Int128> Rescale(Int128 digits, int from, int to, bool truncate) {
  const bool negative = digits < 0;
  const Wide magnitude(Magnitude(digits));
  // Scaling up is exact; dividing by 1 still checks the result against kMaxPrecision.
  if (to >= from) return Quotient(magnitude.TimesPower10(to - from), Wide(1), negative);
  // Example: 12345 at scale 4 to scale 2 gives 123 rest 45, which rounds to 123 (1.23); 12350
  // rounds up to 124.
  return Quotient(magnitude, Wide(1).TimesPower10(from - to), negative, truncate);
}

std::optional<Int128> Add(Int128 a, int scale_a, Int128 b, int scale_b, int result_scale) {
  // Both at the larger scale, exactly, then to the result's.
  const int common = std::max(scale_a, scale_b);
  const Wide x = Wide(Magnitude(a)).TimesPower10(common - scale_a);
  const Wide y = Wide(Magnitude(b)).TimesPower10(common - scale_b);
  Wide sum;
  bool negative = false;
  if ((a < 0) == (b < 0)) {
    sum = x + y;
    negative = a < 0;
  } else if (Compare(x, y) >= 0) {
    sum = x - y;
    negative = a < 0;
  } else {
    sum = y - x;
    negative = b < 0;
  }
  if (result_scale >= common) return Quotient(sum.TimesPower10(result_scale - common), Wide(1), negative);
  return Quotient(sum, Wide(1).TimesPower10(common - result_scale), negative);
}

std::optional<Int128> Multiply(Int128 a, int scale_a, Int128 b, int scale_b, int result_scale) {
  const Wide product = Wide(Magnitude(a)) * Wide(Magnitude(b));
  const bool negative = (a < 0) != (b < 0);
  // The product's exact scale is the sum of the operands' scales: 250 at scale 2 times 15 at scale
  // 1 is 3750 at scale 3, which is 375 (3.75) at scale 2.
  const int scale = scale_a + scale_b;
  if (result_scale >= scale) return Quotient(product.TimesPower10(result_scale - scale), Wide(1), negative);
  return Quotient(product, Wide(1).TimesPower10(scale - result_scale), negative);
}

std::optional<Int128> Divide(Int128 a, int scale_a, Int128 b, int scale_b, int result_scale) {
  // (a / 10^sa) / (b / 10^sb) at scale r is a * 10^(sb + r) / (b * 10^sa).
  const bool negative = (a < 0) != (b < 0);
  // Example: 100 at scale 2 divided by 3 at scale 0, at scale 6, is 100000000 / 300 = 333333 with
  // rest 100, which does not round up, so 0.333333.
  return Quotient(Wide(Magnitude(a)).TimesPower10(scale_b + result_scale),
                  Wide(Magnitude(b)).TimesPower10(scale_a), negative);
}

int CompareDecimals(Int128 a, int scale_a, Int128 b, int scale_b) {
  // Opposite signs decide the comparison without looking at the digits; zero counts as
  // non-negative.
  if ((a < 0) != (b < 0)) return a < 0 ? -1 : 1;
  const int common = std::max(scale_a, scale_b);
  const int c = Compare(Wide(Magnitude(a)).TimesPower10(common - scale_a),
                        Wide(Magnitude(b)).TimesPower10(common - scale_b));
  // For two negatives the larger magnitude is the smaller value, so the comparison is reversed.
  return a < 0 ? -c : c;
}

std::string DecimalText(Int128 digits, int scale) {
  UInt128 m = Magnitude(digits);
  std::string text;
  // The do-while writes at least one digit, so zero renders as "0".
  do {
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (text.size() <= static_cast<std::size_t>(scale)) {
    // Pads so that one digit stays before the point: 5 at scale 2 becomes "005", then "0.05".
    text.insert(0, static_cast<std::size_t>(scale) + 1 - text.size(), '0');
  }
  if (scale > 0) text.insert(text.size() - static_cast<std::size_t>(scale), 1, '.');
  // The sign goes on last, after any padding: -250 at scale 2 becomes "-2.50".
  if (digits < 0) text.insert(text.begin(), '-');
  return text;
}

}  // namespace torva::test::sql
