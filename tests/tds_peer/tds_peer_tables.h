#pragma once
// The user tables of one database: their schemas, columns, CHECK
// constraints and rows, the committed ones and those a session's open
// transaction wrote, and the ids the catalogue gives them. Name lookups
// follow the database's collation. Not thread-safe: the peer calls it under
// its one mutex.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds_peer.h"
#include "tds_peer_sql.h"

namespace torva::test {

struct ColumnDef {
  std::u16string name;
  sql::TypeSpec type;
  int xtype = 0;       // SysColumns.xtype: 106 decimal, 108 numeric, 56 int, 127 bigint...
  int length = 0;      // bytes, as SysColumns.length gives them
  bool rowversion = false;
};

struct CheckDef {
  std::u16string name;
  std::shared_ptr<const sql::Expr> condition;
};

using Row = std::vector<sql::Value>;

struct TableData {
  int id = 0;
  int schema_id = 1;
  std::u16string schema, name;
  std::vector<ColumnDef> columns;
  std::vector<CheckDef> checks;
  std::vector<Row> rows;  // committed
  // The session whose open transaction changed the table (0: none), and
  // the rows as that transaction left them.
  int writer = 0;
  std::vector<Row> written;
};

class UserTables {
 public:
  UserTables();

  // Throws std::invalid_argument (see TdsPeer::CreateTable).
  void Create(const UserTable& table, bool case_sensitive);
  TableData* Find(std::u16string_view schema, std::u16string_view name, bool case_sensitive);
  TableData* Find(int id);
  std::vector<TableData>& all() { return tables_; }
  const std::vector<TableData>& all() const { return tables_; }

  // A schema's id, made when first named; nullopt for a name none has.
  int SchemaId(const std::u16string& schema, bool case_sensitive);
  std::optional<int> FindSchema(std::u16string_view schema, bool case_sensitive) const;
  std::optional<std::u16string> SchemaName(int id) const;

 private:
  std::vector<TableData> tables_;
  std::vector<std::pair<int, std::u16string>> schemas_;
  int next_schema_ = 5;
  int next_object_ = 0;
};

// "SAFACT", "dbo.SAFACT", "[dbo].[SAFACT]", "ADMDB..SAFACT": the parts of
// a name as OBJECT_ID reads it, without brackets or quotes, an empty part
// for one left out; nullopt when it is no name.
std::optional<std::vector<std::u16string>> SplitObjectName(std::u16string_view text);

}  // namespace torva::test
