#pragma once
// The peer's answers to a conversion's own statements: given in advance
// (AnswerConversion: the amount columns with their types, and for each
// table its rows and totals before and after the batch), or left to the
// model, which holds the suite's tables as data (ServeSuiteTables). The lock, the
// records, who the session is, the clock and the transaction are the
// model's. By default two tables whose totals add up, so that a conversion
// commits. Rules the peer already has win over these (the first rule that
// matches a batch answers it): a test sets its own answer first.

#include <string>
#include <vector>

#include "tds_peer.h"

namespace torva::test {

struct ConvertedColumn {
  std::u16string table, column;
  int precision = 18, scale = 2;
  std::u16string rows, before, expected, after;
  // The amounts the small-values variant turns into 0.10: negative, zero,
  // and the others below 10000.
  std::u16string negatives = u"0", zeros = u"0", below = u"0";
};

struct ConversionAnswers {
  // false: the lock is answered as held by another conversion.
  bool lock_granted = true;
  std::u16string server = u"PEER";
  // The schema every table lies in, each the one its bare name resolves to.
  std::u16string schema = u"dbo";
  std::vector<ConvertedColumn> columns = {
      {u"SACLIE", u"Saldo", 28, 4, u"3", u"300000.0000", u"3.0000", u"3.0000"},
      {u"SACLIE", u"Credito", 18, 2, u"3", u"0.00", u"0.00", u"0.00"},
      {u"SAFACT", u"Monto", 18, 2, u"2", u"250000.00", u"2.50", u"2.50"},
  };
};

// The same expected totals are given for both variants.
void AnswerConversion(TdsPeer& peer, const ConversionAnswers& answers = {});

// A table of the suite as data: its amount columns, each decimal(precision,
// scale), and its rows, one value a column (nullopt is NULL).
struct SuiteColumn {
  std::u16string name;
  int precision = 18, scale = 2;
};
struct SuiteTable {
  std::u16string schema = u"dbo";
  std::u16string name;
  std::vector<SuiteColumn> columns;
  TableRows rows;
};

// Two tables whose amounts the conversion divides: SACLIE (Saldo
// decimal(28,4), Credito decimal(18,2)) and SAFACT (Monto decimal(18,2)).
std::vector<SuiteTable> SmallSuite();

// The tables as user tables of the database, committed: the catalogue the
// conversion reads, its totals before and after, and what its batch
// changes are then all the model's, with no answer given in advance.
// Throws std::invalid_argument as TdsPeer::CreateTable does.
void ServeSuiteTables(TdsPeer& peer, const std::vector<SuiteTable>& tables,
                      const std::u16string& database = u"ADMDB");

// What the peer does not hold of the tables it holds as data: their
// enabled UPDATE triggers (table id, trigger name), none unless given, and
// what sees every change of a row (nothing), as the one-pass conversion
// asks them.
void AnswerTableFacts(TdsPeer& peer, std::vector<std::vector<std::u16string>> update_triggers = {});

}  // namespace torva::test
