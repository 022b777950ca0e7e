#pragma once
// The small part of T-SQL the peer reads for real: the tokens of a batch,
// the values of its expressions, and the statements its model answers. A
// statement outside this part is kept as opaque text: the model does not
// answer it, it only looks for the tables it names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds_peer_decimal.h"

namespace torva::test::sql {

// ---- Errors -----------------------------------------------------------------

// An error the server reports for one statement.
struct SqlError {
  std::int32_t number = 0;
  std::uint8_t severity = 16;
  std::u16string message;
};

// Thrown by the evaluator: the statement fails with this error.
struct StatementFailure {
  SqlError error;
};

// ---- Values -----------------------------------------------------------------

enum class Base {
  kInt,
  kBigInt,
  kSmallInt,
  kTinyInt,
  kBit,
  kDecimal,
  kNVarChar,
  kVarChar,
  kDateTime,
  kUniqueIdentifier,
  kSqlVariant,
};

struct TypeSpec {
  Base base = Base::kNVarChar;
  int length = 30;  // characters; -1 is MAX
  int precision = 18, scale = 0;
};

// Milliseconds since 1900-01-01 00:00:00, the origin of datetime.
struct DateTime {
  std::int64_t ms = 0;
};

struct Value {
  enum class Kind { kNull, kInt, kDecimal, kText, kDateTime, kGuid };
  Kind kind = Kind::kNull;
  Int128 number = 0;  // kInt; kDecimal's digits without the point
  int scale = 0;      // kDecimal
  // kDecimal: its type's precision; kInt: that of its type (10 for int, 19
  // for bigint), which it has when it meets a decimal.
  int precision = 0;
  std::u16string text;      // kText; kGuid in capitals
  bool unicode = true;      // kText: nvarchar rather than varchar
  DateTime time;

  bool null() const { return kind == Kind::kNull; }
  static Value Null() { return {}; }
  // An int, or a bigint when it does not fit an int.
  static Value Int(std::int64_t v);
  static Value BigInt(std::int64_t v);
  static Value Decimal(Int128 digits, DecimalType type);
  static Value Text(std::u16string text, bool unicode = true);
  static Value Time(DateTime time);
  static Value Guid(std::u16string text);
};

// The text the server's default conversion gives (datetime as
// "yyyy-mm-dd hh:mi:ss.mmm", GUIDs in capitals); nullopt for NULL.
std::optional<std::u16string> Render(const Value& value);

// CAST/CONVERT to `type`; style applies to a datetime turned into text.
// Throws StatementFailure when the value does not convert (8115 when a
// number does not fit the type).
Value Convert(const Value& value, const TypeSpec& type, int style = 0);

// A value's number as a 64-bit integer (a decimal cut toward zero).
std::int64_t ToInt64(const Value& value);

// The type of a column or expression written in T-SQL ("decimal(18,2)",
// "nvarchar(40)", "int", "timestamp"); nullopt for one the model does not
// know. rowversion and timestamp read as Base::kSqlVariant.
std::optional<TypeSpec> ParseTypeName(std::u16string_view text);

// "yyyy-mm-dd hh:mi:ss[.mmm]", "yyyymmdd" and ISO "yyyy-mm-ddThh:mi:ss".
std::optional<DateTime> ParseDateTime(std::u16string_view text);
DateTime DateTimeOf(int year, int month, int day, int hour, int minute, int second, int ms);

// Text in varchar of the default code page (1252): what it cannot hold
// becomes '?', as the server stores it.
std::u16string ToCodePage1252(std::u16string_view text);

// Text comparison under a collation: case-insensitive unless the name says
// _CS or _BIN; trailing spaces do not count, as with `=`.
bool CaseSensitive(std::u16string_view collation);
int CompareText(std::u16string_view a, std::u16string_view b, bool case_sensitive);
// -1, 0, 1, or nullopt when either side is NULL. Throws StatementFailure
// when the types do not compare (text that is not a number against one).
std::optional<int> Compare(const Value& a, const Value& b, bool case_sensitive);
// T-SQL LIKE: %, _, [abc], [a-z], [^a], a bracketed wildcard literally.
bool Like(std::u16string_view text, std::u16string_view pattern, bool case_sensitive,
          std::optional<char16_t> escape = std::nullopt);

char16_t FoldCase(char16_t c);
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// ---- Tokens -----------------------------------------------------------------

enum class Tok { kWord, kQuoted, kVariable, kGlobal, kString, kNumber, kSymbol, kBad };

struct Token {
  Tok kind = Tok::kBad;
  std::u16string text;  // kString and kQuoted: the value, quotes undone
  bool unicode = false;  // kString: N'...'
  std::size_t start = 0, end = 0;  // in the batch text
};

// Comments and white space are left out; an unterminated literal or comment
// ends the list with a kBad token.
std::vector<Token> Lex(std::u16string_view text);

// ---- Statements -------------------------------------------------------------

enum class Table {
  kExtendedProperties,
  kBackupset,
  kBackupMediaFamily,
  kRecoveryStatus,
  kDatabases,
  kSysObjects,
  kSysColumns,
};
struct TableDef {
  Table id;
  std::vector<std::u16string> columns;
};

struct Select;

struct Expr {
  enum class Kind {
    kLiteral,
    kVariable,
    kGlobal,      // @@NAME, in capitals
    kColumn,      // resolved to depth/column
    kNegate,
    kAdd,
    kSubtract,
    kMultiply,
    kDivide,
    kCase,        // [operand,] (when, then)... [else]
    kFunction,    // name in capitals
    kAggregate,   // name in capitals; no args for COUNT(*)
    kSubquery,
    kConvert,     // args[0], type, style
    // Conditions.
    kCompare,     // op
    kLike,        // args: text, pattern[, escape]
    kIsNull,
    kIn,          // args[0] against args[1..] or the subquery
    kBetween,
    kExists,
    kNot,
    kAnd,
    kOr,
  };
  Kind kind = Kind::kLiteral;
  Value literal;
  std::u16string name, qualifier;
  std::u16string op;
  bool negated = false;
  bool simple_case = false, has_else = false;  // kCase
  std::vector<std::unique_ptr<Expr>> args;
  std::unique_ptr<Select> subquery;
  TypeSpec type;
  int style = 0;
  // kColumn: how many scopes out, which column; -1 when it names a user
  // table's column, which is bound by name when the statement runs.
  int depth = 0, column = -1;
};

struct SelectItem {
  std::unique_ptr<Expr> expr;  // null for *
  std::u16string alias;
  std::u16string variable;  // an assignment SELECT @v = expr
};

struct OrderItem {
  std::unique_ptr<Expr> expr;
  int output = -1;  // ORDER BY 2 or an alias: the select list's column
  bool descending = false;
};

// One table after FROM: a view the model knows, or a user table it looks
// up when the statement runs.
struct Source {
  const TableDef* table = nullptr;  // null: a user table
  std::u16string database;  // written before the table; empty: the current one
  std::u16string schema, name;  // a user table's, as written without brackets
  std::u16string alias;
  std::vector<std::u16string> hints;  // in capitals
};

struct Select {
  std::optional<std::int64_t> top;
  std::vector<SelectItem> items;
  std::vector<Source> sources;  // crossed, as FROM a, b
  std::unique_ptr<Expr> where;
  std::vector<OrderItem> order;
  bool aggregate = false;
  bool assignment = false;
  std::u16string ungrouped;  // a column outside the aggregates: error 8120
};

enum class Isolation { kReadUncommitted, kReadCommitted, kRepeatableRead, kSerializable, kSnapshot };

struct Declaration {
  std::u16string name;
  TypeSpec type;
  std::unique_ptr<Expr> value;
};

enum class Procedure { kGetAppLock, kReleaseAppLock, kAddExtendedProperty };

struct Argument {
  std::u16string name;  // @Name, or empty when positional
  std::unique_ptr<Expr> value;  // a literal or a variable
  bool is_default = false;
};

// A table a statement names after FROM, JOIN, UPDATE or INTO.
struct TableRef {
  std::u16string database;  // empty: the current one
  std::u16string name;      // without schema or brackets
  std::vector<std::u16string> hints;  // in capitals
};

struct Assignment {
  std::u16string column;
  std::unique_ptr<Expr> value;
};

struct Statement {
  enum class Kind {
    kOpaque,
    kInvalid,  // a syntax error the server reports for the whole batch
    kSetImplicit,
    kSetLockTimeout,
    kSetDeadlockPriority,  // number: LOW -5, NORMAL 0, HIGH 5, or -10 to 10
    kSetIsolation,
    kSetOption,
    kDeclare,
    kSetVariable,
    kSelect,
    kBegin,
    kCommit,
    kRollback,
    kIf,
    kExec,
    kExecString,     // EXEC (<string>): value
    kUpdate,         // target, assignments, value as its WHERE
    kBlock,          // BEGIN ... END: body
    kWhile,          // value as the condition, body[0]
    kDeclareCursor,  // variable as the name, select
    kOpen,
    kFetch,          // variable as the cursor, targets
    kClose,
    kDeallocate,
  };
  Kind kind = Kind::kOpaque;
  std::size_t start = 0, end = 0;  // in the batch text
  bool on = false;
  std::int64_t number = 0;
  Isolation isolation = Isolation::kReadCommitted;
  std::vector<Declaration> declarations;
  std::u16string variable;
  std::unique_ptr<Expr> value;
  std::unique_ptr<Select> select;
  // kDeclareCursor: the cursor's query, which outlives the batch with it.
  std::shared_ptr<const Select> cursor_select;
  std::unique_ptr<Statement> then_branch, else_branch;  // kIf: value is the condition
  Procedure procedure = Procedure::kGetAppLock;
  std::u16string return_variable;
  std::vector<Argument> arguments;
  SqlError error;  // kInvalid
  Source target;                       // kUpdate
  std::vector<Assignment> assignments;  // kUpdate
  std::vector<Statement> body;          // kBlock, kWhile
  std::vector<std::u16string> targets;  // kFetch: INTO these variables
  std::vector<TableRef> tables;  // top-level statements only
  std::vector<std::u16string> mentioned_variables;  // kOpaque: every @name in it
  bool query = false;  // kOpaque: it begins with SELECT, and gives a result
};

// Whether the server holds the user table a statement names.
using TableKnown = std::function<bool(const Source&)>;

// The statements of a batch in order: pieces split at top-level ';', each
// read as a sequence of statements; what does not read is one opaque
// statement to the end of its piece. So is a statement that names a user
// table `known` does not hold (without it, every user table).
std::vector<Statement> Parse(std::u16string_view text, const TableKnown& known = nullptr);

// A condition alone, as a CHECK constraint is written, its columns bound by
// name when it is evaluated; nullptr when the model does not read it.
std::unique_ptr<Expr> ParseCondition(std::u16string_view text);

}  // namespace torva::test::sql
