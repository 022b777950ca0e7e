/*
 * Adds the per-column counts of negative amounts, zeros and amounts below 10000 into one total,
 * and turns the total and each column into the program's texts by filling kSmallAmounts and
 * kSmallAmountsLine with the counts as decimal numbers.
 */
#include "conversion/small_amounts.h"

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"

namespace torva {
namespace {

// A count as its decimal digits in UTF-16: 12 gives u"12".
std::u16string Number(std::int64_t value) { return FromUtf8(std::to_string(value)); }

}  // namespace

SmallAmounts TotalOf(const std::vector<SmallAmounts>& columns) {
  SmallAmounts total;
  for (const SmallAmounts& column : columns) {
    total.negatives += column.negatives;
    total.zeros += column.zeros;
    total.below += column.below;
  }
  return total;
}

std::u16string SmallAmountsSentence(const SmallAmounts& total) {
  return FillText(texts::kSmallAmounts, {Number(total.negatives), Number(total.zeros), Number(total.below)});
}

std::vector<std::u16string> SmallAmountsLines(const std::vector<SmallAmounts>& columns) {
  std::vector<std::u16string> lines;
  for (const SmallAmounts& column : columns) {
    // A column whose three counts are all zero gets no line, so an empty result means no column
    // has any.
    if (column.negatives == 0 && column.zeros == 0 && column.below == 0) continue;
    lines.push_back(FillText(texts::kSmallAmountsLine, {column.table, column.column, Number(column.negatives),
                                                       Number(column.zeros), Number(column.below)}));
  }
  return lines;
}

}  // namespace torva
