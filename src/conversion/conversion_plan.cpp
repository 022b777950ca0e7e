/*
 * Turns the server's catalogue rows into a per-table plan and its one-pass UPDATE text. PlanTables
 * groups (table, column) pairs with their types in first-seen order. NameTables then copies id and
 * schema from the catalogue. AddTriggersAndFeatures matches its rows on that id, so it must run
 * after NameTables. OnePassStatements and OnePassBatch take each right-hand side from the batch's
 * own EXEC through ColumnRule, while NameProblems checks the catalogue's names against the bare
 * names the batch writes.
 */
#include "conversion/conversion_plan.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "platform/error.h"

namespace torva {

using platform::Field;
namespace {

// The words T-SQL reserves: a name that is one of them needs brackets.
constexpr std::u16string_view kReservedWords[] = {
    u"ADD", u"ALL", u"ALTER", u"AND", u"ANY", u"AS", u"ASC", u"AUTHORIZATION", u"BACKUP", u"BEGIN",
    u"BETWEEN", u"BREAK", u"BROWSE", u"BULK", u"BY", u"CASCADE", u"CASE", u"CHECK", u"CHECKPOINT", u"CLOSE",
    u"CLUSTERED", u"COALESCE", u"COLLATE", u"COLUMN", u"COMMIT", u"COMPUTE", u"CONSTRAINT", u"CONTAINS",
    u"CONTAINSTABLE", u"CONTINUE", u"CONVERT", u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE",
    u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURSOR", u"DATABASE", u"DBCC", u"DEALLOCATE",
    u"DECLARE", u"DEFAULT", u"DELETE", u"DENY", u"DESC", u"DISK", u"DISTINCT", u"DISTRIBUTED", u"DOUBLE",
    u"DROP", u"DUMP", u"ELSE", u"END", u"ERRLVL", u"ESCAPE", u"EXCEPT", u"EXEC", u"EXECUTE", u"EXISTS",
    u"EXIT", u"EXTERNAL", u"FETCH", u"FILE", u"FILLFACTOR", u"FOR", u"FOREIGN", u"FREETEXT",
    u"FREETEXTTABLE", u"FROM", u"FULL", u"FUNCTION", u"GOTO", u"GRANT", u"GROUP", u"HAVING", u"HOLDLOCK",
    u"IDENTITY", u"IDENTITY_INSERT", u"IDENTITYCOL", u"IF", u"IN", u"INDEX", u"INNER", u"INSERT",
    u"INTERSECT", u"INTO", u"IS", u"JOIN", u"KEY", u"KILL", u"LEFT", u"LIKE", u"LINENO", u"LOAD", u"MERGE",
    u"NATIONAL", u"NOCHECK", u"NONCLUSTERED", u"NOT", u"NULL", u"NULLIF", u"OF", u"OFF", u"OFFSETS", u"ON",
    u"OPEN", u"OPENDATASOURCE", u"OPENQUERY", u"OPENROWSET", u"OPENXML", u"OPTION", u"OR", u"ORDER",
    u"OUTER", u"OVER", u"PERCENT", u"PIVOT", u"PLAN", u"PRECISION", u"PRIMARY", u"PRINT", u"PROC",
    u"PROCEDURE", u"PUBLIC", u"RAISERROR", u"READ", u"READTEXT", u"RECONFIGURE", u"REFERENCES",
    u"REPLICATION", u"RESTORE", u"RESTRICT", u"RETURN", u"REVERT", u"REVOKE", u"RIGHT", u"ROLLBACK",
    u"ROWCOUNT", u"ROWGUIDCOL", u"RULE", u"SAVE", u"SCHEMA", u"SECURITYAUDIT", u"SELECT",
    u"SEMANTICKEYPHRASETABLE", u"SEMANTICSIMILARITYDETAILSTABLE", u"SEMANTICSIMILARITYTABLE",
    u"SESSION_USER", u"SET", u"SETUSER", u"SHUTDOWN", u"SOME", u"STATISTICS", u"SYSTEM_USER", u"TABLE",
    u"TABLESAMPLE", u"TEXTSIZE", u"THEN", u"TO", u"TOP", u"TRAN", u"TRANSACTION", u"TRIGGER", u"TRUNCATE",
    u"TRY_CONVERT", u"TSEQUAL", u"UNION", u"UNIQUE", u"UNPIVOT", u"UPDATE", u"UPDATETEXT", u"USE", u"USER",
    u"VALUES", u"VARYING", u"VIEW", u"WAITFOR", u"WHEN", u"WHERE", u"WHILE", u"WITH", u"WRITETEXT"};

bool AsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A letter of another alphabet: the Latin-1 letters (not × and ÷) and
// whatever lies beyond them.
bool OtherLetter(char16_t c) { return (c >= 0xC0 && c != 0xD7 && c != 0xF7) || c == 0xAA || c == 0xB5 || c == 0xBA; }

// Folds ASCII letters only, which is enough for IsReserved because every reserved word is ASCII
// capitals: "order" finds "ORDER".
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool IsReserved(std::u16string_view name) {
  std::u16string upper;
  for (char16_t c : name) upper += Upper(c);
  return std::find(std::begin(kReservedWords), std::end(kReservedWords), upper) != std::end(kReservedWords);
}

// The separator is added only once the result is non-empty, so {"", "b"} gives "b" with no
// separator.
std::u16string JoinWith(const std::vector<std::u16string>& items, std::u16string_view separator) {
  std::u16string joined;
  for (const std::u16string& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

// A name as written in a statement, brackets and their doubled "]" undone.
std::u16string Unbracketed(std::u16string_view name) {
  if (name.size() < 2 || name.front() != u'[' || name.back() != u']') return std::u16string(name);
  std::u16string plain;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    plain += name[i];
    // Inside the brackets "]]" stands for one "]", unless its second "]" is the closing bracket:
    // "[a]]b]" gives "a]b".
    if (name[i] == u']' && i + 2 < name.size() && name[i + 1] == u']') ++i;
  }
  return plain;
}

// Any non-digit gives -1, and so does a digit read once the value has passed 1000: "1001" gives
// 1001, "10010" gives -1, and an empty text gives 0.
int ParseNumber(const std::u16string& text) {
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9' || value > 1000) return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

std::vector<PlannedTable> PlanTables(const platform::DbRows& pairs, const platform::DbRows& column_types) {
  std::map<std::pair<std::u16string, std::u16string>, AmountColumn> types;
  for (const auto& row : column_types) {
    if (row.size() < 4) continue;
    // A repeated (table, column) replaces the earlier type; the third and fourth fields go through
    // ParseNumber, so a field that is not plain digits becomes -1.
    types[{row[0], row[1]}] = AmountColumn{row[1], ParseNumber(row[2]), ParseNumber(row[3])};
  }
  std::vector<PlannedTable> tables;
  std::map<std::u16string, std::size_t> table_index;
  for (const auto& pair : pairs) {
    // A short pair row is skipped, but a full pair with no type row stops the whole plan.
    if (pair.size() < 2) continue;
    const auto type = types.find({pair[0], pair[1]});
    if (type == types.end()) {
      throw platform::DatabaseError(FillText(texts::kColumnTypeNotFound, {ToUtf8(pair[0]), ToUtf8(pair[1])}));
    }
    // The index is fixed at a table's first pair, so pairs (A, x), (B, y), (A, z) give A with x
    // and z, then B with y; a table is only created together with a column.
    auto [at, added] = table_index.try_emplace(pair[0], tables.size());
    if (added) {
      PlannedTable table;
      table.name = pair[0];
      tables.push_back(std::move(table));
    }
    tables[at->second].columns.push_back(type->second);
  }
  return tables;
}

std::u16string ColumnRule(const std::u16string& column, bool small_values) {
  // The batch's own statement for this column, its name in brackets: the
  // rule is what follows "<column>=".
  const std::u16string name = SqlIdentifier(column);
  const std::u16string statement = BatchUpdateStatement(u"T", name, small_values);
  const std::u16string assignment = u" SET " + name + u"=";
  // Takes everything after the first " SET <name>=": for "Monto" the statement is "UPDATE T SET
  // [Monto]=ISNULL(ROUND( [Monto]/100000,2),0.0)", and the rule starts right after "[Monto]=". The
  // placeholder table "T" puts that " SET " first.
  return statement.substr(statement.find(assignment) + assignment.size());
}

std::u16string QualifiedName(const PlannedTable& table) { return SqlTableName(table.schema, table.name); }

std::vector<std::u16string> OnePassStatements(const PlannedTable& table, bool small_values) {
  const std::u16string start = u"UPDATE " + QualifiedName(table) + u" SET ";
  std::vector<std::u16string> statements;
  // With an UPDATE trigger, one statement per column keeps the trigger firing once per column, as
  // it does under the batch.
  if (!table.update_triggers.empty()) {
    for (const AmountColumn& column : table.columns) {
      statements.push_back(start + SqlIdentifier(column.name) + u" = " + ColumnRule(column.name, small_values));
    }
    return statements;
  }
  // Columns A and B give "UPDATE <table> SET [A] = <rule of A>, [B] = <rule of B>".
  std::u16string statement = start;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) statement += u", ";
    statement += SqlIdentifier(table.columns[i].name) + u" = " + ColumnRule(table.columns[i].name, small_values);
  }
  statements.push_back(statement);
  return statements;
}

std::u16string OnePassBatch(const std::vector<PlannedTable>& tables, bool small_values) {
  std::u16string batch;
  for (const PlannedTable& table : tables) {
    for (const std::u16string& statement : OnePassStatements(table, small_values)) {
      batch += statement;
      // Each statement ends with ";" and the bare "\r" that the batch's script also uses for line
      // ends.
      batch += u";\r";
    }
  }
  return batch;
}

std::u16string UpdatedTable(std::u16string_view statement) {
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < statement.size() && (statement[at] == u' ' || statement[at] == u'\r' || statement[at] == u'\n' ||
                                     statement[at] == u'\t')) {
      ++at;
    }
  };
  skip_blanks();
  // A text that does not start, after blanks, with UPDATE as SameText judges it gives an empty
  // result.
  if (statement.size() < at + 6 || !SameText(statement.substr(at, 6), u"UPDATE")) return {};
  at += 6;
  skip_blanks();
  // The last part of a dotted name, brackets and all.
  std::u16string_view part;
  // Each pass reads one dotted part, and a following "." moves on to the next, so only the last
  // part survives: "UPDATE [dbo].[Ventas] SET" gives "[Ventas]", then "Ventas".
  while (at < statement.size()) {
    const std::size_t start = at;
    if (statement[at] == u'[') {
      for (++at; at < statement.size(); ++at) {
        if (statement[at] == u']') {
          // An escaped "]]" does not end the part; an unclosed bracket runs to the end of the
          // text.
          if (at + 1 < statement.size() && statement[at + 1] == u']') {
            ++at;
            continue;
          }
          ++at;
          break;
        }
      }
    } else {
      while (at < statement.size() && statement[at] != u'.' && statement[at] != u' ' && statement[at] != u'\r' &&
             statement[at] != u'\n' && statement[at] != u'\t') {
        ++at;
      }
    }
    part = statement.substr(start, at - start);
    if (at < statement.size() && statement[at] == u'.') {
      ++at;
      continue;
    }
    // A blank or the end of the text stops the name; with nothing after UPDATE the part and the
    // result stay empty.
    break;
  }
  return Unbracketed(part);
}

bool NeedsQuoting(std::u16string_view name) {
  if (name.empty()) return true;
  const char16_t first = name[0];
  // A digit, @, $ or # may follow the first character but not be it: "1Ventas" needs brackets,
  // "_Ventas" does not.
  if (!AsciiLetter(first) && !OtherLetter(first) && first != u'_') return true;
  for (char16_t c : name) {
    const bool digit = c >= u'0' && c <= u'9';
    if (!AsciiLetter(c) && !OtherLetter(c) && !digit && c != u'_' && c != u'@' && c != u'$' && c != u'#') return true;
  }
  // A name of allowed characters still needs brackets when it is a reserved word in any ASCII
  // case, as "Order" is; "Monto_1" passes every test.
  return IsReserved(name);
}

std::vector<CatalogueTable> ParseCatalogueTables(const platform::DbRows& rows) {
  std::vector<CatalogueTable> tables;
  for (const auto& row : rows) {
    CatalogueTable table;
    table.id = Field(row, 0);
    table.schema = Field(row, 1);
    table.name = Field(row, 2);
    // The flag is true only for the exact text "1". A count that ParseInteger cannot give falls
    // back to 1, which treats the name as unique.
    table.bare_name_resolves = Field(row, 3) == u"1";
    table.tables_of_that_name = static_cast<int>(ParseInteger(Field(row, 4)).value_or(1));
    tables.push_back(std::move(table));
  }
  return tables;
}

std::u16string NameProblems(const std::vector<CatalogueTable>& tables, const platform::DbRows& pairs) {
  std::vector<std::u16string> problems;
  // A name in two schemas: the batch would convert one table twice, the
  // other never. Said once per name.
  std::map<std::u16string, std::vector<std::u16string>> schemas_of;
  for (const CatalogueTable& table : tables) {
    // The map gives one message per name, sorted by name, with its schemas in catalogue order.
    if (table.tables_of_that_name > 1) schemas_of[table.name].push_back(table.schema);
  }
  for (const auto& [name, schemas] : schemas_of) {
    problems.push_back(FillText(texts::kNameInSchemas, {name, JoinWith(schemas, u", ")}));
  }
  for (const CatalogueTable& table : tables) {
    // Tables already named above get no second message. The else keeps every other table to at
    // most one message, with quoting checked first.
    if (table.tables_of_that_name > 1) continue;
    if (NeedsQuoting(table.name)) {
      problems.push_back(FillText(texts::kNameNeedsQuoting, {table.schema + u"." + table.name}));
    } else if (!table.bare_name_resolves) {
      problems.push_back(FillText(texts::kNameResolvesElsewhere, {table.schema + u"." + table.name, table.name}));
    }
  }
  for (const auto& pair : pairs) {
    // Column names come from the pairs and are written as table.column; a table whose own name
    // needs quoting gives no column messages.
    if (pair.size() >= 2 && NeedsQuoting(pair[1]) && !NeedsQuoting(pair[0])) {
      problems.push_back(FillText(texts::kNameNeedsQuoting, {pair[0] + u"." + pair[1]}));
    }
  }
  return JoinWith(problems, u"; ");
}

void NameTables(std::vector<PlannedTable>& planned, const std::vector<CatalogueTable>& tables) {
  for (PlannedTable& table : planned) {
    for (const CatalogueTable& known : tables) {
      // The first catalogue table with the exact same name wins; a planned table with no match
      // keeps an empty id and schema, which PlanLines shows as "?".
      if (known.name == table.name) {
        table.id = known.id;
        table.schema = known.schema;
        break;
      }
    }
  }
}

void AddTriggersAndFeatures(std::vector<PlannedTable>& tables, const platform::DbRows& triggers,
                            const platform::DbRows& features) {
  for (PlannedTable& table : tables) {
    // Cleared so that a second call does not repeat a table's triggers.
    table.update_triggers.clear();
    for (const auto& row : triggers) {
      if (Field(row, 0) == table.id) table.update_triggers.push_back(Field(row, 1));
    }
    // When several feature rows match, the last one sets the flags; with none, the table keeps the
    // flags it already had.
    for (const auto& row : features) {
      if (Field(row, 0) != table.id) continue;
      table.rowversion = Field(row, 1) == u"1";
      table.change_tracking = Field(row, 2) == u"1";
      table.change_data_capture = Field(row, 3) == u"1";
      table.temporal = Field(row, 4) == u"1";
    }
  }
}

std::u16string FeaturesNote(const PlannedTable& table) {
  std::vector<std::u16string> features;
  if (table.rowversion) features.push_back(texts::kFeatureRowversion);
  if (table.change_tracking) features.push_back(texts::kFeatureChangeTracking);
  if (table.change_data_capture) features.push_back(texts::kFeatureChangeDataCapture);
  if (table.temporal) features.push_back(texts::kFeatureTemporal);
  // The features are listed in a fixed order whatever the flags; with none set there is no note.
  if (features.empty()) return {};
  return FillText(texts::kFeaturesSeeOneChange, {JoinWith(features, u", ")});
}

std::vector<std::u16string> PlanLines(const std::vector<PlannedTable>& tables) {
  std::vector<std::u16string> lines;
  for (const PlannedTable& table : tables) {
    std::vector<std::u16string> columns;
    for (const AmountColumn& column : table.columns) columns.push_back(column.name);
    const std::u16string triggers = JoinWith(table.update_triggers, u", ");
    std::u16string statements = texts::kPlanOneStatement;
    if (!table.update_triggers.empty()) {
      // A single column with triggers still takes one statement; three columns with trigger trg
      // give "3" and "trg".
      statements = table.columns.size() == 1
                       ? FillText(texts::kPlanOneStatementTrigger, {triggers})
                       : FillText(texts::kPlanStatementPerColumn,
                                  {FromUtf8(std::to_string(table.columns.size())), triggers});
    }
    std::u16string line = FillText(texts::kPlanLine, {table.schema.empty() ? u"?" : table.schema, table.name,
                                                     JoinWith(columns, u", "), table.rows.empty() ? u"?" : table.rows,
                                                     statements});
    const std::u16string note = FeaturesNote(table);
    if (!note.empty()) line += u"; " + note;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace torva
