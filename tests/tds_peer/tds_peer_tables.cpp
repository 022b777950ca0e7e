/*
 * Keeps one database's user tables in a vector. Create builds each table whole before storing it:
 * ParseTypeName reads the column types, Describe gives them a catalogue xtype and length, rows
 * written as text are converted to those types, and CHECK conditions are parsed once and shared.
 * Schema and table names are compared through sql::CompareText, so the caller's collation flag
 * decides whether case counts. Schema ids come from a list that starts with four fixed schemas and
 * grows as new names appear. SplitObjectName separately breaks a written object name into its
 * parts.
 */
#include "tds_peer_tables.h"

#include <algorithm>
#include <stdexcept>

#include "common/unicode.h"

namespace torva::test {
namespace {

// Equal under the collation: case counts only when case_sensitive is set, and trailing spaces do
// not count, so "dbo " matches "dbo".
bool SameName(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  return sql::CompareText(a, b, case_sensitive) == 0;
}

// Only ASCII a to z are raised, which is enough for the type keywords Describe matches.
std::u16string Upper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

// The xtype and length SysColumns gives a column of this type.
void Describe(ColumnDef& column, std::u16string_view written) {
  // The keyword without its arguments, so "decimal(18,2)" gives "DECIMAL"; with no '(' find
  // returns npos and the whole text is kept.
  const std::u16string word = Upper(written.substr(0, written.find(u'(')));
  const sql::TypeSpec& t = column.type;
  switch (t.base) {
    case sql::Base::kDecimal:
      // Several written types share Base::kDecimal, so the keyword decides the xtype: a name
      // starting with NUMERIC or MONEY gets its own code, and any other gets 106.
      column.xtype = word.rfind(u"NUMERIC", 0) == 0 ? 108 : word.rfind(u"MONEY", 0) == 0 ? 60 : 106;
      // Bytes grow with precision: decimal(18,2) has precision 18, which is past 9 and within 19,
      // so it gets 9.
      column.length = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
      break;
    case sql::Base::kInt:
      column.xtype = 56;
      column.length = 4;
      break;
    case sql::Base::kBigInt:
      column.xtype = 127;
      column.length = 8;
      break;
    case sql::Base::kSmallInt:
      column.xtype = 52;
      column.length = 2;
      break;
    case sql::Base::kTinyInt:
      column.xtype = 48;
      column.length = 1;
      break;
    case sql::Base::kBit:
      column.xtype = 104;
      column.length = 1;
      break;
    case sql::Base::kNVarChar:
      // Only a keyword with CHAR right after a leading N, as in NCHAR, gets 239; NVARCHAR has V at
      // index 1 and gets 231.
      column.xtype = word.front() == u'N' && word.find(u"CHAR") == 1 ? 239 : 231;
      // Two bytes per character, so nvarchar(40) gives 80; MAX (-1) stays -1.
      column.length = t.length < 0 ? -1 : 2 * t.length;
      break;
    case sql::Base::kVarChar:
      column.xtype = word.rfind(u"CHAR", 0) == 0 ? 175 : 167;
      column.length = t.length;
      break;
    case sql::Base::kDateTime:
      column.xtype = 61;
      column.length = 8;
      break;
    case sql::Base::kUniqueIdentifier:
      column.xtype = 36;
      column.length = 16;
      break;
    case sql::Base::kSqlVariant:
      column.xtype = 189;  // timestamp
      column.length = 8;
      // The flag makes Create store this column's row values as the text written, without
      // conversion.
      column.rowversion = true;
      break;
  }
}

}  // namespace

// Four schemas exist from the start with ids 1 to 4, and next_schema_ begins at 5 so new schemas
// follow them.
UserTables::UserTables()
    : schemas_{{1, u"dbo"}, {2, u"guest"}, {3, u"INFORMATION_SCHEMA"}, {4, u"sys"}} {}

// Finds the schema under the collation or appends it with the next id, so with case ignored
// "Sales" and then "SALES" give the same id.
int UserTables::SchemaId(const std::u16string& schema, bool case_sensitive) {
  if (std::optional<int> id = FindSchema(schema, case_sensitive)) return *id;
  schemas_.emplace_back(next_schema_, schema);
  return next_schema_++;
}

std::optional<int> UserTables::FindSchema(std::u16string_view schema, bool case_sensitive) const {
  for (const auto& [id, name] : schemas_) {
    if (SameName(name, schema, case_sensitive)) return id;
  }
  return std::nullopt;
}

std::optional<std::u16string> UserTables::SchemaName(int id) const {
  for (const auto& [schema_id, name] : schemas_) {
    if (schema_id == id) return name;
  }
  return std::nullopt;
}

// Builds the whole TableData locally and stores it only at the end, so a std::invalid_argument
// thrown on the way leaves tables_ unchanged.
void UserTables::Create(const UserTable& table, bool case_sensitive) {
  if (table.name.empty() || table.columns.empty()) {
    throw std::invalid_argument("a table needs a name and columns");
  }
  const std::u16string schema = table.schema.empty() ? u"dbo" : table.schema;
  if (Find(schema, table.name, case_sensitive)) {
    throw std::invalid_argument("table " + ToUtf8(schema) + "." + ToUtf8(table.name) + " exists");
  }
  TableData data;
  data.schema = schema;
  data.name = table.name;
  for (const TableColumn& column : table.columns) {
    std::optional<sql::TypeSpec> type = sql::ParseTypeName(column.type);
    if (!type) throw std::invalid_argument("type not modelled: " + ToUtf8(column.type));
    ColumnDef def;
    def.name = column.name;
    def.type = *type;
    Describe(def, column.type);
    data.columns.push_back(std::move(def));
  }
  for (const auto& row : table.rows) {
    if (row.size() != data.columns.size()) {
      throw std::invalid_argument("a row of " + ToUtf8(table.name) + " needs one value per column");
    }
    Row values;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const ColumnDef& column = data.columns[i];
      // An empty optional is NULL whatever the column's type.
      if (!row[i]) {
        values.push_back(sql::Value::Null());
      } else if (column.rowversion) {
        values.push_back(sql::Value::Text(*row[i]));
      } else {
        try {
          // The text is converted to the column's type, so "12.5" in a decimal(18,2) column is
          // stored as a decimal; a failed conversion becomes invalid_argument naming the value and
          // the column.
          values.push_back(sql::Convert(sql::Value::Text(*row[i]), column.type));
        } catch (const sql::StatementFailure&) {
          throw std::invalid_argument("value " + ToUtf8(*row[i]) + " does not fit " + ToUtf8(column.name));
        }
      }
    }
    data.rows.push_back(std::move(values));
  }
  for (const CheckConstraint& check : table.checks) {
    std::shared_ptr<const sql::Expr> condition = sql::ParseCondition(check.condition);
    if (!condition) throw std::invalid_argument("condition not modelled: " + ToUtf8(check.condition));
    data.checks.push_back({check.name, std::move(condition)});
  }
  // Runs only after every check above has passed, so a Create that throws never adds a schema.
  data.schema_id = SchemaId(schema, case_sensitive);
  // Object ids as a server gives them: large, distinct, in order of creation.
  data.id = 901578250 + 32 * next_object_++;
  tables_.push_back(std::move(data));
}

// A linear search that returns the first table whose schema and name both match. The pointer
// points into tables_, whose elements a later Create may move.
TableData* UserTables::Find(std::u16string_view schema, std::u16string_view name, bool case_sensitive) {
  for (TableData& table : tables_) {
    if (SameName(table.schema, schema, case_sensitive) && SameName(table.name, name, case_sensitive)) {
      return &table;
    }
  }
  return nullptr;
}

TableData* UserTables::Find(int id) {
  for (TableData& table : tables_) {
    if (table.id == id) return &table;
  }
  return nullptr;
}

std::optional<std::vector<std::u16string>> SplitObjectName(std::u16string_view text) {
  // Holds the parts read so far and always has at least one entry: the part being filled.
  std::vector<std::u16string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'.') {
      parts.emplace_back();
    } else if ((c == u'[' || c == u'"') && parts.back().empty()) {
      const char16_t close = c == u'[' ? u']' : u'"';
      std::u16string part;
      std::size_t k = i + 1;
      for (;; ++k) {
        if (k >= text.size()) return std::nullopt;
        if (text[k] == close) {
          // A doubled closing character stands for one, so "[a]]b]" reads as a]b.
          if (k + 1 < text.size() && text[k + 1] == close) {
            part += close;
            ++k;
            continue;
          }
          break;
        }
        part += text[k];
      }
      if (part.empty()) return std::nullopt;
      parts.back() = std::move(part);
      i = k;
      // Only '.' or the end of the text may follow a closing delimiter, so "[dbo]x" is no name.
      if (i + 1 < text.size() && text[i + 1] != u'.') return std::nullopt;
    } else if (c == u' ' && parts.back().empty()) {
      return std::nullopt;
    } else {
      parts.back() += c;
    }
  }
  // Allows at most four parts, and the last must not be empty: "ADMDB..SAFACT" gives ADMDB, an
  // empty part and SAFACT, while "dbo." and empty text give nullopt.
  if (parts.size() > 4 || parts.back().empty()) return std::nullopt;
  return parts;
}

}  // namespace torva::test
