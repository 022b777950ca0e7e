#pragma once
// What a conversion changes, table by table, as the server names the tables,
// and the statements that change them: the batch's one UPDATE per column,
// or (one pass) one UPDATE per table that sets all of its converted columns,
// each by the very rule the batch's EXEC builds for that column. In one
// UPDATE every right-hand side reads the row as it was before the
// statement, so both store the same values; a table is read, rewritten and
// logged once instead of once per column.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/server_queries.h"
#include "platform/database.h"

namespace torva {

// A table the conversion changes: its converted columns in the batch's
// order, and what the server tells of it.
struct PlannedTable {
  std::u16string id;      // its object id
  std::u16string schema;  // empty until the server named it
  std::u16string name;    // as the catalogue names it
  std::vector<AmountColumn> columns;
  std::vector<std::size_t> totals_index;  // where each column's totals are kept
  std::u16string rows;
  // Its enabled triggers that fire on UPDATE: each fires once per
  // statement, and may rely on being fired once per column.
  std::vector<std::u16string> update_triggers;
  // What sees one change per row with one pass, instead of one per column.
  bool rowversion = false;
  bool change_tracking = false;
  bool change_data_capture = false;
  bool temporal = false;
};

// The tables of the catalogue's pairs (the rows of ConversionCatalogueQuery)
// in the batch's order, each with its columns and their types (the rows of
// DecimalColumnsQuery). Raises DatabaseError for a pair without a type.
std::vector<PlannedTable> PlanTables(const platform::DbRows& pairs, const platform::DbRows& column_types);

// The right-hand side the batch's EXEC builds for a column, with the
// column's name in brackets: "ISNULL(ROUND( [Monto]/100000,2),0.0)".
std::u16string ColumnRule(const std::u16string& column, bool small_values);

// [schema].[table], or [table] while the schema is not known.
std::u16string QualifiedName(const PlannedTable& table);

// The statements that convert one table with one pass: one UPDATE that
// sets every converted column, or, for a table with an UPDATE trigger, one
// per column in the batch's order.
std::vector<std::u16string> OnePassStatements(const PlannedTable& table, bool small_values);

// The whole one-pass batch: every table's statements in the batch's order.
std::u16string OnePassBatch(const std::vector<PlannedTable>& tables, bool small_values);

// The table an UPDATE of either kind names, without brackets or schema
// ("UPDATE [dbo].[SAFACT] SET ..." and "UPDATE SAFACT SET ..." give
// SAFACT); empty for another text.
std::u16string UpdatedTable(std::u16string_view statement);

// Whether a name must be written in brackets: it is not a regular T-SQL
// identifier (a letter, _ or a letter of another alphabet first, then
// letters, digits, _, @, $ or #), or it is a reserved keyword. The batch's
// EXEC writes names bare, so such a name makes its UPDATE fail.
bool NeedsQuoting(std::u16string_view name);

// A table of the catalogue as the server resolves its name: one row of
// CatalogueTablesQuery.
struct CatalogueTable {
  std::u16string id, schema, name;
  bool bare_name_resolves = false;  // OBJECT_ID of the bare name is this table
  int tables_of_that_name = 1;      // user tables of that name, in any schema
};

std::vector<CatalogueTable> ParseCatalogueTables(const platform::DbRows& rows);

// Where the batch's bare names would not reach the tables the catalogue
// lists, naming them ("la tabla SAFACT está en los esquemas ..."; ...);
// empty when every one resolves to its own table and needs no quoting.
// `pairs` is the catalogue's (table, column) rows.
std::u16string NameProblems(const std::vector<CatalogueTable>& tables, const platform::DbRows& pairs);

// Gives each planned table its id and schema from the catalogue's tables.
void NameTables(std::vector<PlannedTable>& planned, const std::vector<CatalogueTable>& tables);

// Reads the answers of UpdateTriggersQuery and TableFeaturesQuery into the
// tables.
void AddTriggersAndFeatures(std::vector<PlannedTable>& tables, const platform::DbRows& triggers,
                            const platform::DbRows& features);

// One line per table for the plan of --preview --one-pass: schema, table,
// converted columns, rows, statements (1, or k with the trigger's name),
// and what sees one change per row.
std::vector<std::u16string> PlanLines(const std::vector<PlannedTable>& tables);

// What sees one change per row instead of one per column in a table, for
// the plan and the report: empty when nothing does.
std::u16string FeaturesNote(const PlannedTable& table);

}  // namespace torva
