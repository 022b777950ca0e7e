/*
 * Sets up a TdsPeer to answer a conversion's statements in one of two ways. AnswerConversion
 * registers a fixed SetRows answer for each query text the conversion builds, taking the values
 * from the columns of ConversionAnswers grouped by table. ServeSuiteTables instead gives the model
 * the tables as user tables with decimal columns, so the model works out those answers itself.
 * SmallSuite supplies the data for that second way, and AnswerTableFacts adds the trigger and
 * table-feature answers the model does not derive. The first matching rule answers a batch, so the
 * order of the SetRows calls here decides which query gets which answer.
 */
#include "tds_peer_conversion.h"

#include <string>

#include "common/unicode.h"
#include "conversion/server_queries.h"

namespace torva::test {

void AnswerConversion(TdsPeer& peer, const ConversionAnswers& answers) {
  // With lock_granted true no rule is set and the model answers the lock; a granted of -1 is the
  // answer that reads as the lock held by another conversion.
  if (!answers.lock_granted) peer.SetRows(u"SELECT @granted", {u"granted"}, {{u"-1"}});
  peer.SetServerName(answers.server);

  std::vector<std::vector<std::u16string>> types, pairs;
  // The columns of each table, in order of first appearance.
  std::vector<std::vector<const ConvertedColumn*>> tables;
  for (const ConvertedColumn& c : answers.columns) {
    types.push_back({c.table, c.column, FromUtf8(std::to_string(c.precision)), FromUtf8(std::to_string(c.scale))});
    pairs.push_back({c.table, c.column});
    // A linear search by table name; the pointers kept in tables point into answers.columns and
    // are used only during this call.
    auto table = tables.begin();
    while (table != tables.end() && (*table)[0]->table != c.table) ++table;
    if (table == tables.end()) {
      tables.push_back({&c});
    } else {
      table->push_back(&c);
    }
  }
  peer.SetRows(DecimalColumnsQuery(), {u"table", u"column", u"precision", u"scale"}, types);

  std::vector<std::vector<std::u16string>> catalogue_tables;
  std::vector<std::u16string> ids;
  for (const auto& table : tables) {
    // Ids count from 1001 in order of first appearance, so with the defaults SACLIE is 1001 and
    // SAFACT 1002; the same ids build the trigger and feature queries below.
    const std::u16string id = FromUtf8(std::to_string(1001 + catalogue_tables.size()));
    ids.push_back(id);
    catalogue_tables.push_back({id, answers.schema, table[0]->table, u"1", u"1"});
    std::vector<AmountColumn> columns;
    std::vector<std::u16string> names_before{u"rows"}, names_after{u"rows"}, names_small;
    // The row count is taken from the table's first column only; with the defaults the SACLIE
    // before row is {3, 300000.0000, 3.0000, 0.00, 0.00}.
    std::vector<std::u16string> before{table[0]->rows}, after{table[0]->rows}, small;
    std::vector<std::u16string> negatives, negative_names;
    for (const ConvertedColumn* c : table) {
      columns.push_back({c->column, c->precision, c->scale});
      names_before.insert(names_before.end(), {c->column + u"_now", c->column + u"_expected"});
      before.insert(before.end(), {c->before, c->expected});
      names_after.push_back(c->column);
      after.push_back(c->after);
      names_small.insert(names_small.end(), {c->column + u"_negatives", c->column + u"_zeros", c->column + u"_below"});
      small.insert(small.end(), {c->negatives, c->zeros, c->below});
      negative_names.push_back(c->column + u"_negatives");
      negatives.push_back(c->negatives);
    }
    const std::u16string name = SqlTableName(answers.schema, table[0]->table);
    peer.SetRows(ColumnTotalsBeforeQuery(name, columns, false), names_before, {before});
    // With small values the totals end with each column's negative amounts.
    names_before.insert(names_before.end(), negative_names.begin(), negative_names.end());
    before.insert(before.end(), negatives.begin(), negatives.end());
    // The rule without small values was registered first, so its needle is matched first if the
    // two query texts overlap.
    peer.SetRows(ColumnTotalsBeforeQuery(name, columns, true), names_before, {before});
    peer.SetRows(ColumnTotalsAfterQuery(name, columns), names_after, {after});
    peer.SetRows(SmallAmountsQuery(name, columns), names_small, {small});
  }
  // With one pass: no table has an UPDATE trigger or sees its changes.
  peer.SetRows(UpdateTriggersQuery(ids), {u"table", u"trigger"}, {});
  peer.SetRows(TableFeaturesQuery(ids), {u"table", u"rowversion", u"tracking", u"cdc", u"temporal"}, {});
  peer.SetRows(CatalogueTablesQuery(), {u"id", u"schema", u"name", u"resolves", u"tables"}, catalogue_tables);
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
      // Each column is typed as text, e.g. decimal(28,4) for Saldo, the spelling CreateTable
      // reads.
      table.columns.push_back({column.name, u"decimal(" + FromUtf8(std::to_string(column.precision)) + u"," +
                                                FromUtf8(std::to_string(column.scale)) + u")"});
    }
    table.rows = suite.rows;
    // CreateTable throws for a schema and name that already exist, so serving the same suite twice
    // into one database fails.
    peer.CreateTable(database, std::move(table));
  }
}

void AnswerTableFacts(TdsPeer& peer, std::vector<std::vector<std::u16string>> update_triggers) {
  // Each needle is what the query of every set of tables shares.
  peer.SetRows(u"FROM sys.triggers AS t", {u"table", u"trigger"}, std::move(update_triggers));
  // No rows are given, so every table reads as having no rowversion, change tracking, CDC or
  // temporal feature.
  peer.SetRows(u"FROM sys.tables AS t WHERE", {u"table", u"rowversion", u"tracking", u"cdc", u"temporal"}, {});
}

}  // namespace torva::test
