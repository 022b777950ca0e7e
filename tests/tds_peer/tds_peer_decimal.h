#pragma once
// The server's decimal arithmetic: the precision and scale of each result as
// SQL Server types it, and exact values of up to 38 digits, rounded half
// away from zero wherever a scale shrinks. A decimal is its digits without
// the point (a 128-bit integer) and its scale; products and quotients are
// worked out in wider numbers before they are brought back to 38 digits.

#include <optional>
#include <string>

namespace torva::test::sql {

__extension__ typedef __int128 Int128;

constexpr int kMaxPrecision = 38;

struct DecimalType {
  int precision = 18;
  int scale = 0;
  bool operator==(const DecimalType& other) const {
    return precision == other.precision && scale == other.scale;
  }
};

// Result types of e1 + e2 and e1 - e2, e1 * e2, e1 / e2, and of the values
// one expression may take from several others (CASE, IIF, UNION), with the
// reduction of the scale when the precision would pass 38.
DecimalType SumType(DecimalType a, DecimalType b);
DecimalType ProductType(DecimalType a, DecimalType b);
DecimalType QuotientType(DecimalType a, DecimalType b);
DecimalType UnionType(DecimalType a, DecimalType b);

// 10^n for 0 <= n <= 38.
Int128 Power10(int n);
// Whether digits fit in `precision` digits.
bool FitsPrecision(Int128 digits, int precision);
// How many digits the value has (0 has one).
int DigitCount(Int128 digits);

// Digits at scale `from` brought to scale `to`: rounded half away from zero,
// or cut toward zero with `truncate`. nullopt when the result needs more
// than 38 digits.
std::optional<Int128> Rescale(Int128 digits, int from, int to, bool truncate = false);

// Exact operations on (digits, scale) operands, the result given at
// result_scale and rounded half away from zero; nullopt when it needs more
// than 38 digits. Divide needs a divisor other than zero.
std::optional<Int128> Add(Int128 a, int scale_a, Int128 b, int scale_b, int result_scale);
std::optional<Int128> Multiply(Int128 a, int scale_a, Int128 b, int scale_b, int result_scale);
std::optional<Int128> Divide(Int128 a, int scale_a, Int128 b, int scale_b, int result_scale);

// -1, 0 or 1 as a (at scale_a) is less than, equal to or greater than b.
int CompareDecimals(Int128 a, int scale_a, Int128 b, int scale_b);

// "123.4500", "-0.10", "7": the digits with `scale` of them after the point.
std::string DecimalText(Int128 digits, int scale);

}  // namespace torva::test::sql
