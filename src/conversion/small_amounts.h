#pragma once
// The amounts the small-values variant turns into 0.10 without dividing
// them: every one below 10000, zero and every negative amount included (a
// balance in favour of any size changes its sign). Counted per column before
// the question, so that the operator confirms knowing them, and counted
// again under the conversion's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/database.h"

namespace torva {

struct SmallAmounts {
  std::u16string table, column;
  std::int64_t negatives = 0;
  std::int64_t zeros = 0;
  std::int64_t below = 0;  // above zero and below 10000
};

// The sum over all columns (table and column empty).
SmallAmounts TotalOf(const std::vector<SmallAmounts>& columns);

// One sentence for the totals: what the variant does to them.
std::u16string SmallAmountsSentence(const SmallAmounts& total);

// A line per column that has any of them: "SAFACT.Monto: 3 negativos, 0
// ceros, 12 menores a 10000".
std::vector<std::u16string> SmallAmountsLines(const std::vector<SmallAmounts>& columns);

}  // namespace torva
