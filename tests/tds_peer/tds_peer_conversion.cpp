#include "tds_peer_conversion.h"

#include <string>

#include "common/unicode.h"
#include "conversion/server_queries.h"

namespace torva::test {

void AnswerConversion(TdsPeer& peer, const ConversionAnswers& answers) {
  if (!answers.lock_granted) peer.SetRows(u"SELECT @granted", {u"granted"}, {{u"-1"}});
  peer.SetServerName(answers.server);

  std::vector<std::vector<std::u16string>> types, pairs;
  // The columns of each table, in order of first appearance.
  std::vector<std::vector<const ConvertedColumn*>> tables;
  for (const ConvertedColumn& c : answers.columns) {
    types.push_back({c.table, c.column, FromUtf8(std::to_string(c.precision)), FromUtf8(std::to_string(c.scale))});
    pairs.push_back({c.table, c.column});
    auto table = tables.begin();
    while (table != tables.end() && (*table)[0]->table != c.table) ++table;
    if (table == tables.end()) {
      tables.push_back({&c});
    } else {
      table->push_back(&c);
    }
  }
  peer.SetRows(DecimalColumnsQuery(), {u"table", u"column", u"precision", u"scale"}, types);

  for (const auto& table : tables) {
    std::vector<AmountColumn> columns;
    std::vector<std::u16string> names_before{u"rows"}, names_after{u"rows"};
    std::vector<std::u16string> before{table[0]->rows}, after{table[0]->rows};
    for (const ConvertedColumn* c : table) {
      columns.push_back({c->column, c->precision, c->scale});
      names_before.insert(names_before.end(), {c->column + u"_now", c->column + u"_expected"});
      before.insert(before.end(), {c->before, c->expected});
      names_after.push_back(c->column);
      after.push_back(c->after);
    }
    for (bool small_values : {false, true}) {
      peer.SetRows(ColumnTotalsBeforeQuery(table[0]->table, columns, small_values), names_before, {before});
    }
    peer.SetRows(ColumnTotalsAfterQuery(table[0]->table, columns), names_after, {after});
  }
  // Last: the batch itself holds the catalogue query, and must not take the
  // answer meant for another statement.
  peer.SetRows(ConversionCatalogueQuery(), {u"TableName", u"fieldName"}, pairs);
}

std::vector<SuiteTable> SmallSuite() {
  return {
      {u"dbo", u"SACLIE", {{u"Saldo", 28, 4}, {u"Credito", 18, 2}},
       {{u"100000.0000", u"0.00"}, {u"150000.0000", u"0.00"}, {u"50000.0000", std::nullopt}}},
      {u"dbo", u"SAFACT", {{u"Monto", 18, 2}}, {{u"120000.00"}, {u"130000.00"}}},
  };
}

void ServeSuiteTables(TdsPeer& peer, const std::vector<SuiteTable>& tables, const std::u16string& database) {
  for (const SuiteTable& suite : tables) {
    UserTable table;
    table.schema = suite.schema;
    table.name = suite.name;
    for (const SuiteColumn& column : suite.columns) {
      table.columns.push_back({column.name, u"decimal(" + FromUtf8(std::to_string(column.precision)) + u"," +
                                                FromUtf8(std::to_string(column.scale)) + u")"});
    }
    table.rows = suite.rows;
    peer.CreateTable(database, std::move(table));
  }
}

}  // namespace torva::test
