/*
 * Models a SQL Server instance for the test peer: databases, sessions with their variables,
 * cursors and transactions, user tables with their pending writes, application and table locks,
 * extended properties and backups. Execute takes one parsed statement of a session. ExecuteOne
 * checks the table locks and then runs the statement through Run, turning a StatementFailure into
 * an error answer and Blocked into a wait. ExecuteCompound walks blocks, WHILE loops, IF branches
 * and EXEC strings with a stack of frames kept in the Attempt, so a statement that blocks is
 * retried where it stopped. Evaluator computes the expressions, conditions and queries of one
 * statement against one session's view of the model, reading columns through a stack of row
 * scopes.
 */
#include "tds_peer_server.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>

#include "common/unicode.h"

namespace torva::test {
namespace {

using sql::Expr;
using sql::Select;
using sql::SqlError;
using sql::Statement;
using sql::StatementFailure;
using sql::Value;

using SteadyClock = std::chrono::steady_clock;

// Each character goes through sql::FoldCase; the results serve as keys for databases, logins,
// tables and locks, and are compared against upper-case literals such as u"SA" and u"TRANSACTION".
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = sql::FoldCase(c);
  return folded;
}

// Severity 16 makes ErrorAnswer report it as an error; ExecuteOne and ExecuteCompound catch the
// StatementFailure, so only the current statement ends.
[[noreturn]] void Fail(std::int32_t number, std::u16string message) {
  throw StatementFailure{SqlError{number, 16, std::move(message)}};
}

ModelAnswer ErrorAnswer(const SqlError& error) {
  ModelAnswer answer;
  // Severity above 10 is an error, 10 or less informational: the messages info() sends from
  // Procedure carry 10 and come out as kInfo.
  answer.kind = error.severity > 10 ? ModelAnswer::Kind::kError : ModelAnswer::Kind::kInfo;
  answer.error = error;
  return answer;
}

// An answer that carries only its kind, as the begin, commit and rollback events do.
ModelAnswer Event(ModelAnswer::Kind kind) {
  ModelAnswer answer;
  answer.kind = kind;
  return answer;
}

// Given whenever a wait ends without the lock: from ExecuteOne on Blocked, from CheckTableLocks,
// and from Procedure when another session's pending property holds the name.
const SqlError kLockTimeout{1222, 16, u"Lock request time out period exceeded."};

bool HasHint(const std::vector<std::u16string>& hints, std::u16string_view hint) {
  // The hint must match exactly as stored; no case folding is done here.
  return std::find(hints.begin(), hints.end(), hint) != hints.end();
}

// The statement read a row that another session's transaction holds.
struct Blocked {};

// Every variable an expression reads.
void VariablesOf(const Expr& e, std::vector<std::u16string>& found);
// Also collects the variable an item assigns (SELECT @v = ...), so CompileBatch requires it to be
// declared; the FROM sources are not scanned.
void VariablesOf(const Select& select, std::vector<std::u16string>& found) {
  for (const auto& item : select.items) {
    if (item.expr) VariablesOf(*item.expr, found);
    if (!item.variable.empty()) found.push_back(item.variable);
  }
  if (select.where) VariablesOf(*select.where, found);
  for (const auto& order : select.order) VariablesOf(*order.expr, found);
}
void VariablesOf(const Expr& e, std::vector<std::u16string>& found) {
  // Recurses into every argument and any subquery; a name read twice is pushed twice, which
  // check() tolerates.
  if (e.kind == Expr::Kind::kVariable) found.push_back(e.name);
  for (const auto& arg : e.args) {
    if (arg) VariablesOf(*arg, found);
  }
  if (e.subquery) VariablesOf(*e.subquery, found);
}

// Every expression of a query, its subqueries' included.
void ForEachExpr(const Select& select, const std::function<void(const Expr&)>& visit) {
  // Only the top expressions of the items, WHERE and ORDER BY are visited; a visitor that needs
  // inner expressions descends itself, as UsesFunction does through e.subquery.
  for (const auto& item : select.items) {
    if (item.expr) visit(*item.expr);
  }
  if (select.where) visit(*select.where);
  for (const auto& order : select.order) visit(*order.expr);
}

bool UsesFunction(const Expr& e, std::u16string_view name) {
  // The name is matched exactly as parsed, with no case folding.
  if (e.kind == Expr::Kind::kFunction && e.name == name) return true;
  if (e.subquery) {
    bool found = false;
    // found is combined with ||, so once an expression of the subquery matches, the remaining ones
    // are not searched.
    ForEachExpr(*e.subquery, [&](const Expr& inner) { found = found || UsesFunction(inner, name); });
    if (found) return true;
  }
  return std::any_of(e.args.begin(), e.args.end(),
                     [&](const auto& arg) { return arg && UsesFunction(*arg, name); });
}

}  // namespace

// ---- Expressions ------------------------------------------------------------

namespace {

// A statement names a user table the model does not hold: it is answered
// as one the model does not read.
struct Unmodelled {};

// One table of a query as the run found it: the name a column may be
// qualified with, its columns with their types, where its values start in
// the query's row.
struct Shape {
  std::u16string name;
  std::vector<std::u16string> columns;
  std::vector<sql::TypeSpec> types;  // Base::kSqlVariant: not known
  // Index of this table's first column in the crossed row: Query sets it to the previous shape's
  // offset plus its column count, so tables of 3 and 2 columns start at 0 and 3.
  std::size_t offset = 0;
};

// Evaluator keeps a stack of these, innermost last; an expression's depth counts back from the
// end, with 0 meaning the innermost query.
struct Scope {
  const std::vector<Value>* row = nullptr;
  const std::vector<Shape>* shapes = nullptr;
};

// sql_variant stands for a type not known before the rows are read; Together lets it yield to the
// other side.
const sql::TypeSpec kUnknown{sql::Base::kSqlVariant};

// The types that arithmetic typing treats as numbers, bit included; any other type makes TypeOf of
// an arithmetic expression unknown.
bool NumericType(const sql::TypeSpec& t) {
  switch (t.base) {
    case sql::Base::kInt:
    case sql::Base::kBigInt:
    case sql::Base::kSmallInt:
    case sql::Base::kTinyInt:
    case sql::Base::kBit:
    case sql::Base::kDecimal:
      return true;
    default:
      return false;
  }
}

// The precision and scale a number of this type has as a decimal: int is
// decimal(10,0), bigint decimal(19,0).
sql::DecimalType AsDecimal(const sql::TypeSpec& t) {
  switch (t.base) {
    case sql::Base::kDecimal:
      return {t.precision, t.scale};
    case sql::Base::kBigInt:
      return {19, 0};
    case sql::Base::kSmallInt:
      return {5, 0};
    case sql::Base::kTinyInt:
      return {3, 0};
    case sql::Base::kBit:
      return {1, 0};
    // int and every non-numeric type land here; callers pass numeric types, or accept the width of
    // int.
    default:
      return {10, 0};
  }
}

// The second field, a length, is 0 for decimals.
sql::TypeSpec DecimalSpec(sql::DecimalType d) { return {sql::Base::kDecimal, 0, d.precision, d.scale}; }

sql::DecimalType DecimalOf(const Value& v) {
  if (v.kind == Value::Kind::kDecimal) return {v.precision, v.scale};
  // An integer value carries a precision above 10 when it is a bigint, so it counts as
  // decimal(19,0); every other integer counts as decimal(10,0).
  return {v.precision > 10 ? 19 : 10, 0};
}

sql::TypeSpec TypeOfValue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kInt:
      return {v.precision > 10 ? sql::Base::kBigInt : sql::Base::kInt};
    case Value::Kind::kDecimal:
      return DecimalSpec(DecimalOf(v));
    case Value::Kind::kText:
      // Text is typed with its own length, so a literal 'abc' is varchar(3), or nvarchar(3) when
      // unicode.
      return {v.unicode ? sql::Base::kNVarChar : sql::Base::kVarChar, static_cast<int>(v.text.size())};
    case Value::Kind::kDateTime:
      return {sql::Base::kDateTime};
    case Value::Kind::kGuid:
      return {sql::Base::kUniqueIdentifier};
    case Value::Kind::kNull:
      // NULL has no type of its own; Together then gives it the type of the expressions beside it.
      break;
  }
  return kUnknown;
}

// The type of the values of several expressions together (CASE, IIF): the
// numbers widen to the decimal that holds all of them.
sql::TypeSpec Together(const sql::TypeSpec& a, const sql::TypeSpec& b) {
  // A NULL branch or an untyped column yields, so CASE WHEN ... THEN NULL ELSE 1.5 END takes the
  // type of 1.5.
  if (a.base == sql::Base::kSqlVariant) return b;
  if (b.base == sql::Base::kSqlVariant) return a;
  if (NumericType(a) && NumericType(b)) {
    if (a.base == sql::Base::kDecimal || b.base == sql::Base::kDecimal) {
      // An int meeting decimal(5,2) goes in as decimal(10,0) and decimal(5,2), and UnionType
      // decides the result.
      return DecimalSpec(sql::UnionType(AsDecimal(a), AsDecimal(b)));
    }
    // Two integers give bigint if either is one, otherwise int, so smallint, tinyint and bit widen
    // to int.
    return {a.base == sql::Base::kBigInt || b.base == sql::Base::kBigInt ? sql::Base::kBigInt
                                                                          : sql::Base::kInt};
  }
  // A mix involving a non-number keeps the first type unchanged.
  return a;
}

// A number brought to the type of the expression it is the value of.
Value Coerce(const Value& v, const sql::TypeSpec& type) {
  // Only a decimal target converts; a NULL, a non-number or any other target returns the value as
  // it is, so an int value keeps its own width when its expression is typed bigint.
  if (v.null() || type.base != sql::Base::kDecimal) return v;
  if (v.kind != Value::Kind::kInt && v.kind != Value::Kind::kDecimal) return v;
  return sql::Convert(v, type);
}

[[noreturn]] void Overflow(bool decimal) {
  // Error 8115 names numeric for decimal results and int otherwise.
  Fail(8115, std::u16string(u"Arithmetic overflow error converting expression to data type ") +
                 (decimal ? u"numeric." : u"int."));
}

}  // namespace

// Evaluates the expressions of one statement for one session.
class Evaluator {
 public:
  Evaluator(ServerModel& model, ServerModel::Session& session)
      : m_(model), s_(session), case_sensitive_(sql::CaseSensitive(m_.Db(s_.database).collation)) {}

  // A query's result: one name per output column (empty for an unnamed expression) and its rows of
  // values.
  struct Rows {
    std::vector<std::u16string> columns;
    std::vector<std::vector<Value>> rows;
  };

  // A row the expressions that follow read their columns from.
  void PushRow(const std::vector<Value>* row, const std::vector<Shape>* shapes) {
    // Every push must be matched by PopRow; Update pops on every path, exceptions included, so the
    // stack stays balanced.
    scopes_.push_back({row, shapes});
  }
  void PopRow() { scopes_.pop_back(); }

  Value Evaluate(const Expr& e) {
    // Condition kinds such as compare, LIKE and AND are not handled here; they reach the default
    // case and throw logic_error.
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return Literal(e.literal);
      case Expr::Kind::kVariable: {
        // Looked up by InstanceKey, so the server's collation decides whether variable names fold;
        // a declared variable never assigned holds the NULL that CompileBatch gave it.
        auto found = s_.variables.find(m_.InstanceKey(e.name));
        if (found == s_.variables.end()) {
          Fail(137, u"Must declare the scalar variable \"" + e.name + u"\".");
        }
        return found->second.value;
      }
      case Expr::Kind::kGlobal:
        return Global(e.name);
      case Expr::Kind::kColumn: {
        const Scope& scope = ScopeOf(e);
        // A nonnegative e.column is a direct index into the row; otherwise the column is bound by
        // name through the shapes of its scope.
        const std::size_t at = e.column >= 0 ? static_cast<std::size_t>(e.column) : Bind(e, scope).first;
        // Not a SQL error: a std::logic_error, which neither ExecuteOne nor ExecuteCompound
        // catches.
        if (at >= scope.row->size()) throw std::logic_error("column outside its row");
        return (*scope.row)[at];
      }
      case Expr::Kind::kNegate: {
        Value v = Evaluate(*e.args[0]);
        if (v.null()) return v;
        // Text under unary minus is first converted to bigint, so -'5' gives the bigint -5.
        if (v.kind == Value::Kind::kText) v = sql::Convert(v, {sql::Base::kBigInt});
        if (v.kind != Value::Kind::kInt && v.kind != Value::Kind::kDecimal) {
          Fail(8117, u"Operand data type is invalid for minus operator.");
        }
        // Only the digits change sign; a decimal keeps its precision and scale.
        v.number = -v.number;
        return v;
      }
      case Expr::Kind::kAdd:
      case Expr::Kind::kSubtract:
      case Expr::Kind::kMultiply:
      case Expr::Kind::kDivide:
        // Both operands are evaluated, left first, before Arithmetic sees them, so an error in
        // either ends the statement.
        return Arithmetic(e.kind, Evaluate(*e.args[0]), Evaluate(*e.args[1]));
      case Expr::Kind::kCase:
        return Case(e);
      case Expr::Kind::kFunction:
        return Function(e);
      case Expr::Kind::kAggregate:
        return Aggregate(e);
      case Expr::Kind::kSubquery: {
        Rows rows = Query(*e.subquery);
        // More than one row is error 512; no rows gives NULL; only the first column is read.
        if (rows.rows.size() > 1) {
          Fail(512, u"Subquery returned more than 1 value. This is not permitted when the "
                    u"subquery follows =, !=, <, <= , >, >= or when the subquery is used as an "
                    u"expression.");
        }
        return rows.rows.empty() ? Value::Null() : rows.rows[0][0];
      }
      case Expr::Kind::kConvert:
        return sql::Convert(Evaluate(*e.args[0]), e.type, e.style);
      default:
        break;
    }
    // A condition where a value belongs cannot be read.
    throw std::logic_error("condition used as a value");
  }

  // Three-valued: nullopt is unknown.
  std::optional<bool> Condition(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::kCompare: {
        std::optional<int> c = sql::Compare(Evaluate(*e.args[0]), Evaluate(*e.args[1]), case_sensitive_);
        // When Compare gives no order, as for a NULL side, the comparison is unknown whatever the
        // operator.
        if (!c) return std::nullopt;
        const std::u16string& op = e.op;
        if (op == u"=") return *c == 0;
        if (op == u"<>" || op == u"!=") return *c != 0;
        if (op == u"<") return *c < 0;
        if (op == u">") return *c > 0;
        if (op == u"<=" || op == u"!>") return *c <= 0;
        // Every other operator, >= and !< among them, means at least equal.
        return *c >= 0;
      }
      case Expr::Kind::kLike: {
        const Value text = Evaluate(*e.args[0]);
        const Value pattern = Evaluate(*e.args[1]);
        std::optional<char16_t> escape;
        if (e.args.size() > 2) {
          const Value esc = Evaluate(*e.args[2]);
          // The escape is used only when it is text of exactly one character; any other escape
          // value is ignored.
          if (esc.kind == Value::Kind::kText && esc.text.size() == 1) escape = esc.text[0];
        }
        // The escape is evaluated before this check, so an error in it is raised even when text or
        // pattern is NULL.
        if (text.null() || pattern.null()) return std::nullopt;
        const auto as_text = [](const Value& v) {
          // Both sides are matched as nvarchar(max) text, so LIKE on a number matches its rendered
          // digits.
          return sql::Convert(v, {sql::Base::kNVarChar, -1}).text;
        };
        // Comparing with e.negated turns LIKE into NOT LIKE without changing the unknown case
        // above.
        return sql::Like(as_text(text), as_text(pattern), case_sensitive_, escape) != e.negated;
      }
      case Expr::Kind::kIsNull:
        // IS NULL and IS NOT NULL are never unknown.
        return Evaluate(*e.args[0]).null() != e.negated;
      case Expr::Kind::kIn: {
        const Value left = Evaluate(*e.args[0]);
        std::vector<Value> candidates;
        if (e.subquery) {
          // With a subquery the candidates are the first column of each of its rows.
          for (auto& row : Query(*e.subquery).rows) candidates.push_back(std::move(row[0]));
        } else {
          for (std::size_t i = 1; i < e.args.size(); ++i) candidates.push_back(Evaluate(*e.args[i]));
        }
        // A match wins even after an unknown comparison, and no match with an unknown gives
        // unknown: 1 IN (NULL, 1) is true, 2 IN (NULL, 1) unknown, and an empty list false.
        std::optional<bool> result = false;
        for (const Value& candidate : candidates) {
          std::optional<int> c = sql::Compare(left, candidate, case_sensitive_);
          if (!c) {
            result = std::nullopt;
          } else if (*c == 0) {
            result = true;
            break;
          }
        }
        // NOT IN negates only a known result; unknown stays unknown.
        if (result && e.negated) return !*result;
        return result;
      }
      case Expr::Kind::kBetween: {
        const Value v = Evaluate(*e.args[0]);
        std::optional<int> low = sql::Compare(v, Evaluate(*e.args[1]), case_sensitive_);
        std::optional<int> high = sql::Compare(v, Evaluate(*e.args[2]), case_sensitive_);
        // BETWEEN is low <= v AND v <= high through And, so a false side makes it false even when
        // the other is unknown.
        std::optional<bool> in = And(low ? std::optional<bool>(*low >= 0) : std::nullopt,
                                     high ? std::optional<bool>(*high <= 0) : std::nullopt);
        if (in && e.negated) return !*in;
        return in;
      }
      case Expr::Kind::kExists:
        // EXISTS is never unknown: any row at all makes it true.
        return !Query(*e.subquery).rows.empty();
      case Expr::Kind::kNot: {
        std::optional<bool> v = Condition(*e.args[0]);
        if (!v) return v;
        return !*v;
      }
      case Expr::Kind::kAnd:
        return And(Condition(*e.args[0]), Condition(*e.args[1]));
      case Expr::Kind::kOr: {
        std::optional<bool> a = Condition(*e.args[0]);
        // A true left side returns at once, so the right side is not evaluated and its errors are
        // not raised.
        if (a && *a) return true;
        std::optional<bool> b = Condition(*e.args[1]);
        if (b && *b) return true;
        if (!a || !b) return std::nullopt;
        return false;
      }
      default:
        break;
    }
    throw std::logic_error("value used as a condition");
  }

  // The type SQL Server gives an expression before any row is read; its
  // value takes that type even when the branch it comes from has another.
  sql::TypeSpec TypeOf(const Expr& e) {
    // Case, IIF, ISNULL and the aggregates coerce their values to this type, and arithmetic types
    // itself from its operands' types.
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return TypeOfValue(e.literal);
      case Expr::Kind::kVariable: {
        auto found = s_.variables.find(m_.InstanceKey(e.name));
        // An undeclared variable types as unknown here; Evaluate is where error 137 is raised.
        return found == s_.variables.end() ? kUnknown : found->second.type;
      }
      case Expr::Kind::kColumn:
        // A column with a direct index has no known type; a named one takes its shape's type,
        // which for views is always unknown.
        return e.column >= 0 ? kUnknown : Bind(e, ScopeOf(e)).second;
      case Expr::Kind::kNegate:
        return TypeOf(*e.args[0]);
      case Expr::Kind::kAdd:
      case Expr::Kind::kSubtract:
      case Expr::Kind::kMultiply:
      case Expr::Kind::kDivide: {
        const sql::TypeSpec a = TypeOf(*e.args[0]), b = TypeOf(*e.args[1]);
        if (!NumericType(a) || !NumericType(b)) return kUnknown;
        if (a.base != sql::Base::kDecimal && b.base != sql::Base::kDecimal) return Together(a, b);
        // With a decimal on either side both become decimals, so int * decimal(5,2) is typed by
        // ProductType(decimal(10,0), decimal(5,2)).
        return DecimalSpec(ResultType(e.kind, AsDecimal(a), AsDecimal(b)));
      }
      case Expr::Kind::kConvert:
        return e.type;
      case Expr::Kind::kCase: {
        sql::TypeSpec type = kUnknown;
        // The args of a simple CASE start with its operand; then come WHEN and THEN pairs, and
        // ELSE last when present. With an operand, two pairs and an ELSE (six args), pairs_end is
        // 5 and the loop types args 2 and 4, then the ELSE at 5.
        const std::size_t first = e.simple_case ? 1 : 0;
        const std::size_t pairs_end = e.args.size() - (e.has_else ? 1 : 0);
        for (std::size_t i = first + 1; i < pairs_end; i += 2) type = Together(type, TypeOf(*e.args[i]));
        if (e.has_else) type = Together(type, TypeOf(*e.args.back()));
        return type;
      }
      case Expr::Kind::kFunction:
        // ROUND and ISNULL take their first argument's type, IIF the union of its two branches;
        // any other function is unknown.
        if (e.name == u"ROUND" || e.name == u"ISNULL") return TypeOf(*e.args[0]);
        if (e.name == u"IIF") return Together(TypeOf(*e.args[1]), TypeOf(*e.args[2]));
        if (e.name == u"CHARINDEX" || e.name == u"OBJECT_ID") return {sql::Base::kInt};
        return kUnknown;
      case Expr::Kind::kAggregate: {
        if (e.name == u"COUNT") return {sql::Base::kInt};
        if (e.name == u"COUNT_BIG") return {sql::Base::kBigInt};
        const sql::TypeSpec arg = TypeOf(*e.args[0]);
        // MIN and MAX keep their argument's type; SUM of decimal(p,s) becomes decimal(38,s), and
        // an integer SUM passes through Together with int, so smallint widens to int and bigint
        // stays bigint.
        if (e.name != u"SUM") return arg;
        if (arg.base == sql::Base::kDecimal) return DecimalSpec({sql::kMaxPrecision, arg.scale});
        return NumericType(arg) ? Together(arg, {sql::Base::kInt}) : kUnknown;
      }
      default:
        return kUnknown;
    }
  }

  // A query's rows, its select list evaluated; waits (by throwing Blocked)
  // for a row another transaction holds, as its isolation asks.
  Rows Query(const Select& select) {
    struct Source {
      std::vector<Value> values;
      // Only the first table whose row comes from another session's open transaction is recorded;
      // SeeOthersRow decides for that table alone.
      const sql::Source* owned_by = nullptr;  // the table of another session's pending row
    };
    std::vector<Shape> shapes;
    // Starts as one empty row, so crossing with the first table gives exactly its rows, and a
    // query without FROM gives a single row.
    std::vector<Source> source(1);
    for (const sql::Source& from : select.sources) {
      Shape shape;
      shape.name = from.alias.empty() ? from.name : from.alias;
      shape.offset = shapes.empty() ? 0 : shapes.back().offset + shapes.back().columns.size();
      std::vector<std::pair<std::vector<Value>, int>> rows;
      if (from.table) {
        // View rows carry the session holding each one; user-table rows come from VisibleRows with
        // owner 0, and their locks are checked before the run by CheckTableLocks.
        rows = ViewRows(from);
        shape.columns = from.table->columns;
        // View columns are untyped, so expressions over them type as unknown.
        shape.types.assign(shape.columns.size(), kUnknown);
      } else {
        const TableData& table = UserTable(from);
        for (const ColumnDef& column : table.columns) {
          shape.columns.push_back(column.name);
          shape.types.push_back(column.type);
        }
        // Dirty decides whether another session's uncommitted version of the table is read.
        for (const Row& row : m_.VisibleRows(s_, table, Dirty(from))) rows.emplace_back(row, 0);
      }
      shapes.push_back(std::move(shape));
      // Every row of the tables before, crossed with every row of this one.
      std::vector<Source> crossed;
      // A cross product: an empty table empties the whole source, and two tables of 3 and 4 rows
      // give 12.
      for (const Source& left : source) {
        for (const auto& [values, owner] : rows) {
          Source row = left;
          row.values.insert(row.values.end(), values.begin(), values.end());
          if (owner != 0 && !row.owned_by) row.owned_by = &from;
          crossed.push_back(std::move(row));
        }
      }
      source = std::move(crossed);
    }
    std::vector<std::vector<Value>> kept;
    for (Source& row : source) {
      // Each row is the scope while WHERE is evaluated; on an exception it is popped before
      // rethrowing so the stack stays balanced.
      scopes_.push_back({&row.values, &shapes});
      std::optional<bool> keep = true;
      try {
        if (select.where) keep = Condition(*select.where);
      } catch (...) {
        scopes_.pop_back();
        throw;
      }
      scopes_.pop_back();
      if (!keep || !*keep) continue;
      // Tested after WHERE, so only a held row the query actually matches leads to reading,
      // skipping or waiting; SeeOthersRow may throw Blocked.
      if (row.owned_by && !SeeOthersRow(*row.owned_by)) continue;
      kept.push_back(std::move(row.values));
    }

    Rows result;
    for (const auto& item : select.items) {
      // An item without an expression is *, which names every column of every table in order.
      if (!item.expr) {
        for (const Shape& shape : shapes) {
          result.columns.insert(result.columns.end(), shape.columns.begin(), shape.columns.end());
        }
      } else if (!item.alias.empty()) {
        result.columns.push_back(item.alias);
      } else if (item.expr->kind == Expr::Kind::kColumn) {
        result.columns.push_back(item.expr->name);
      } else {
        result.columns.emplace_back();
      }
    }
    // An aggregate query always gives exactly one row, even when no row was kept; an ungrouped
    // column in its select list is error 8120 before anything is evaluated.
    if (select.aggregate) {
      if (!select.ungrouped.empty()) {
        Fail(8120, u"Column '" + select.ungrouped +
                       u"' is invalid in the select list because it is not contained in either "
                       u"an aggregate function or the GROUP BY clause.");
      }
      // Outside the aggregates only the queries around this one are named.
      const std::vector<Value> no_row;
      // group_ points at the kept rows only while these items are evaluated, and is cleared again
      // on every way out, so an aggregate anywhere else fails with 147.
      scopes_.push_back({&no_row, &shapes});
      group_ = &kept;
      std::vector<Value> row;
      try {
        for (const auto& item : select.items) row.push_back(Evaluate(*item.expr));
      } catch (...) {
        group_ = nullptr;
        scopes_.pop_back();
        throw;
      }
      group_ = nullptr;
      scopes_.pop_back();
      result.rows.push_back(std::move(row));
      return result;
    }

    struct Output {
      std::vector<Value> values, keys;
    };
    std::vector<Output> outputs;
    for (auto& row : kept) {
      scopes_.push_back({&row, &shapes});
      Output out;
      try {
        for (const auto& item : select.items) {
          if (item.expr) {
            out.values.push_back(Evaluate(*item.expr));
          } else {
            // * copies the whole crossed row into the output.
            out.values.insert(out.values.end(), row.begin(), row.end());
          }
        }
        for (const auto& order : select.order) {
          // A key that names an output column (order.output) reuses its value; any other key is
          // evaluated against the source row.
          out.keys.push_back(order.output >= 0 ? out.values[static_cast<std::size_t>(order.output)]
                                               : Evaluate(*order.expr));
        }
      } catch (...) {
        scopes_.pop_back();
        throw;
      }
      scopes_.pop_back();
      outputs.push_back(std::move(out));
    }
    if (!select.order.empty()) {
      // stable_sort keeps source order among equal keys; descending flips only unequal
      // comparisons, so NULLs come last when descending.
      std::stable_sort(outputs.begin(), outputs.end(), [&](const Output& a, const Output& b) {
        for (std::size_t k = 0; k < select.order.size(); ++k) {
          // NULL sorts first, as the server sorts it.
          int c = 0;
          if (a.keys[k].null() || b.keys[k].null()) {
            c = a.keys[k].null() == b.keys[k].null() ? 0 : (a.keys[k].null() ? -1 : 1);
          } else {
            c = *sql::Compare(a.keys[k], b.keys[k], case_sensitive_);
          }
          if (c != 0) return select.order[k].descending ? c > 0 : c < 0;
        }
        return false;
      });
    }
    for (auto& out : outputs) {
      // TOP applies after sorting, and TOP 0 gives no rows.
      if (select.top && result.rows.size() >= static_cast<std::size_t>(*select.top)) break;
      result.rows.push_back(std::move(out.values));
    }
    return result;
  }

  // The result type of a decimal + - * / as SQL Server types it.
  static sql::DecimalType ResultType(Expr::Kind kind, sql::DecimalType a, sql::DecimalType b) {
    // Addition and subtraction share SumType; every kind other than multiply and divide goes
    // there.
    switch (kind) {
      case Expr::Kind::kMultiply:
        return sql::ProductType(a, b);
      case Expr::Kind::kDivide:
        return sql::QuotientType(a, b);
      default:
        return sql::SumType(a, b);
    }
  }

 private:
  static std::optional<bool> And(std::optional<bool> a, std::optional<bool> b) {
    // False wins over unknown, unknown over true: And(false, nullopt) is false and And(true,
    // nullopt) unknown.
    if ((a && !*a) || (b && !*b)) return false;
    if (!a || !b) return std::nullopt;
    return true;
  }

  const Scope& ScopeOf(const Expr& e) const {
    const std::size_t depth = static_cast<std::size_t>(e.depth);
    if (depth >= scopes_.size()) throw std::logic_error("column outside any query");
    // Depth 0 is the innermost scope, 1 the query around it; a depth past the stack throws
    // logic_error rather than a SQL error.
    return scopes_[scopes_.size() - 1 - depth];
  }

  // A column of a user table, by name as the database's collation compares
  // it: where its value stands in the row, and its type.
  std::pair<std::size_t, sql::TypeSpec> Bind(const Expr& e, const Scope& scope) const {
    std::optional<std::pair<std::size_t, sql::TypeSpec>> found;
    bool qualifier_known = e.qualifier.empty();
    // Every shape is searched, so a name found in two tables is error 209 even if the first match
    // would do; a qualifier limits the search to shapes whose alias or name equals it.
    for (const Shape& shape : *scope.shapes) {
      if (!e.qualifier.empty()) {
        if (sql::CompareText(e.qualifier, shape.name, case_sensitive_) != 0) continue;
        qualifier_known = true;
      }
      for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        if (sql::CompareText(shape.columns[i], e.name, case_sensitive_) != 0) continue;
        if (found) Fail(209, u"Ambiguous column name '" + e.name + u"'.");
        found.emplace(shape.offset + i, shape.types[i]);
      }
    }
    // A qualifier that named no table is 4104; this is checked only after the search, so an
    // ambiguity is reported first.
    if (!qualifier_known) {
      Fail(4104, u"The multi-part identifier \"" + e.qualifier + u"." + e.name + u"\" could not be bound.");
    }
    if (!found) Fail(207, u"Invalid column name '" + e.name + u"'.");
    return *found;
  }

  // A varchar literal holds what the database's code page holds.
  Value Literal(const Value& literal) {
    // The LATIN1 test is on the case-folded collation name; a non-unicode literal there passes
    // through ToCodePage1252, and a unicode one is left alone.
    if (literal.kind == Value::Kind::kText && !literal.unicode &&
        Fold(m_.Db(s_.database).collation).find(u"LATIN1") != std::u16string::npos) {
      return Value::Text(sql::ToCodePage1252(literal.text), false);
    }
    return literal;
  }

  bool Dirty(const sql::Source& source) const {
    // Dirty under READ UNCOMMITTED isolation, or for a source with a NOLOCK or READUNCOMMITTED
    // hint.
    return s_.isolation == sql::Isolation::kReadUncommitted || HasHint(source.hints, u"NOLOCK") ||
           HasHint(source.hints, u"READUNCOMMITTED");
  }

  // Whether a row of another session's open transaction that the query
  // matches is read (dirty), skipped (its committed version), or waited for.
  bool SeeOthersRow(const sql::Source& source) {
    if (Dirty(source)) return true;
    const auto& db = m_.Db(source.database.empty() ? s_.database : source.database);
    // A versioned read happens under snapshot, or under read committed in a database with read
    // committed snapshot when no hint asks for locks.
    const bool versioned =
        s_.isolation == sql::Isolation::kSnapshot ||
        (s_.isolation == sql::Isolation::kReadCommitted && db.read_committed_snapshot &&
         !HasHint(source.hints, u"READCOMMITTEDLOCK") && !HasHint(source.hints, u"HOLDLOCK") &&
         !HasHint(source.hints, u"SERIALIZABLE") && !HasHint(source.hints, u"REPEATABLEREAD"));
    // A versioned read or READPAST skips the held row; anything else waits, thrown as Blocked for
    // ExecuteOne to turn into a wait.
    if (versioned || HasHint(source.hints, u"READPAST")) return false;
    throw Blocked{};
  }

  ServerModel::Database* SourceDb(const sql::Source& source) {
    // No database named means the session's own, which Db creates if missing; a named one is
    // matched ignoring case, and an unknown name gives nullptr.
    if (source.database.empty()) return &m_.Db(s_.database);
    for (ServerModel::Database& db : m_.databases_) {
      if (sql::EqualsIgnoringCase(db.name, source.database)) return &db;
    }
    return nullptr;
  }

  const TableData& UserTable(const sql::Source& source) {
    ServerModel::Database* db = SourceDb(source);
    TableData* table = db ? m_.ResolveTable(s_, *db, source.schema, source.name) : nullptr;
    // ExecuteOne catches Unmodelled and answers the statement as one the model does not read, with
    // no error.
    if (!table) throw Unmodelled{};
    return *table;
  }

  // A view's rows, each with the session whose open transaction holds it
  // (0: committed or this session's own).
  std::vector<std::pair<std::vector<Value>, int>> ViewRows(const sql::Source& source) {
    std::vector<std::pair<std::vector<Value>, int>> rows;
    // Each case builds the columns of one system view in the order the parser's table gives them.
    switch (source.table->id) {
      case sql::Table::kExtendedProperties: {
        const ServerModel::Database* db =
            m_.FindDb(source.database.empty() ? s_.database : source.database);
        if (!db) {
          Fail(208, u"Invalid object name '" + source.database + u".sys.extended_properties'.");
        }
        // Pending properties are keyed by folded database name, so the folded name is compared
        // here.
        const std::u16string key = Fold(db->name);
        auto row = [&](const std::u16string& name, const Value& value) {
          return std::vector<Value>{Value::Int(0), Value::Text(u"DATABASE"), Value::Int(0),
                                    Value::Int(0), Value::Text(name), value};
        };
        for (const auto& [name, value] : db->properties) rows.emplace_back(row(name, value), 0);
        for (const auto& [spid, session] : m_.sessions_) {
          for (const auto& pending : session.pending) {
            if (pending.database != key) continue;
            // The session's own pending properties are owner 0 and read as committed; another
            // session's carry its spid, so reading them goes through SeeOthersRow.
            rows.emplace_back(row(pending.name, pending.value), spid == s_.spid ? 0 : spid);
          }
        }
        const bool cs = sql::CaseSensitive(db->collation);
        // Sorted by name, the fifth column, in the database's collation; stable, so for equal
        // names committed properties come before pending ones.
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
          return sql::CompareText(a.first[4].text, b.first[4].text, cs) < 0;
        });
        break;
      }
      case sql::Table::kBackupset:
        // One media set per backup, numbered as added.
        for (std::size_t i = 0; i < m_.backups_.size(); ++i) {
          const auto& backup = m_.backups_[i];
          // Ids are 1-based positions in backups_, used for both the backup set and its media set;
          // backupmediafamily below numbers its rows the same way, so the two join.
          const Value id = Value::Int(static_cast<std::int64_t>(i) + 1);
          rows.emplace_back(std::vector<Value>{id, id, Value::Text(backup.database_name), backup.guid,
                                               Value::Text(backup.type, false), backup.finished,
                                               Value::Int(backup.copy_only ? 1 : 0)},
                            0);
        }
        break;
      case sql::Table::kBackupMediaFamily:
        for (std::size_t i = 0; i < m_.backups_.size(); ++i) {
          rows.emplace_back(std::vector<Value>{Value::Int(static_cast<std::int64_t>(i) + 1), Value::Int(1),
                                               Value::Text(m_.backups_[i].device)},
                            0);
        }
        break;
      case sql::Table::kRecoveryStatus:
        for (const auto& db : m_.databases_) {
          rows.emplace_back(std::vector<Value>{Value::Int(db.id), Value::Guid(db.guid)}, 0);
        }
        break;
      case sql::Table::kDatabases:
        for (const auto& db : m_.databases_) {
          // Recovery model and log reuse wait are always FULL and NOTHING here.
          rows.emplace_back(
              std::vector<Value>{Value::Text(db.name), Value::Int(db.id), Value::Text(db.collation),
                                 Value::Int(db.read_committed_snapshot ? 1 : 0),
                                 Value::Text(u"FULL"), Value::Text(u"NOTHING")},
              0);
        }
        break;
      case sql::Table::kSysObjects: {
        const ServerModel::Database* db = SourceDb(source);
        if (!db) throw Unmodelled{};
        // xtype and type are char(2): 'U ' for a user table.
        for (const TableData& table : db->tables.all()) {
          rows.emplace_back(std::vector<Value>{Value::Text(table.name), Value::Int(table.id),
                                               Value::Text(u"U ", false), Value::Int(table.schema_id),
                                               Value::Int(0), Value::Text(u"U ", false)},
                            0);
        }
        break;
      }
      case sql::Table::kSysColumns: {
        const ServerModel::Database* db = SourceDb(source);
        if (!db) throw Unmodelled{};
        for (const TableData& table : db->tables.all()) {
          for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const ColumnDef& c = table.columns[i];
            // Precision and scale only for numeric columns, 0 and 0 for every other; the column id
            // is the 1-based position, and the last value is 0 for a rowversion column, 1
            // otherwise.
            const sql::DecimalType d = NumericType(c.type) ? AsDecimal(c.type) : sql::DecimalType{0, 0};
            rows.emplace_back(
                std::vector<Value>{Value::Text(c.name), Value::Int(table.id), Value::Int(c.xtype),
                                   Value::Int(c.length), Value::Int(d.precision),
                                   Value::Int(d.scale), Value::Int(static_cast<std::int64_t>(i) + 1),
                                   Value::Int(c.rowversion ? 0 : 1)},
                0);
          }
        }
        break;
      }
    }
    return rows;
  }

  Value Global(const std::u16string& name) {
    if (name == u"TRANCOUNT") return Value::Int(s_.trancount);
    if (name == u"SPID") return Value::Int(s_.spid);
    if (name == u"SERVERNAME") return Value::Text(m_.server_name);
    if (name == u"LOCK_TIMEOUT") return Value::Int(s_.lock_timeout);
    if (name == u"FETCH_STATUS") return Value::Int(s_.fetch_status);
    // Any other global, VERSION among them, gives the @@VERSION text.
    return Value::Text(m_.Version());
  }

  Value Arithmetic(Expr::Kind kind, Value a, Value b) {
    // NULL on either side gives NULL before any type check, so NULL + a date is NULL too.
    if (a.null() || b.null()) return Value::Null();
    const bool add = kind == Expr::Kind::kAdd;
    const bool a_text = a.kind == Value::Kind::kText, b_text = b.kind == Value::Kind::kText;
    // Text + text concatenates, as nvarchar if either side is unicode.
    if (add && a_text && b_text) return Value::Text(a.text + b.text, a.unicode || b.unicode);
    if (a.kind == Value::Kind::kDateTime && b.kind == Value::Kind::kInt &&
        (add || kind == Expr::Kind::kSubtract)) {
      // A datetime plus or minus an int moves by whole days: + 2 adds 172,800,000 ms.
      a.time.ms += (add ? 1 : -1) * sql::ToInt64(b) * 86'400'000;
      return a;
    }
    // Text meets a number as a number.
    const bool decimal = a.kind == Value::Kind::kDecimal || b.kind == Value::Kind::kDecimal;
    // Numbers pass; text becomes decimal(38, the other side's scale) when either operand is a
    // decimal, else bigint; anything else is error 402 naming the operator.
    auto numeric = [&](const Value& v, const Value& other) {
      if (v.kind == Value::Kind::kInt || v.kind == Value::Kind::kDecimal) return v;
      if (v.kind != Value::Kind::kText) {
        static const char16_t* const kNames[] = {u"add", u"subtract", u"multiply", u"divide"};
        const std::size_t op = kind == Expr::Kind::kAdd        ? 0
                               : kind == Expr::Kind::kSubtract ? 1
                               : kind == Expr::Kind::kMultiply ? 2
                                                               : 3;
        Fail(402, u"The data types are incompatible in the " + std::u16string(kNames[op]) + u" operator.");
      }
      return sql::Convert(v, decimal ? sql::TypeSpec{sql::Base::kDecimal, 0, sql::kMaxPrecision, other.scale}
                                     : sql::TypeSpec{sql::Base::kBigInt});
    };
    const Value x = numeric(a, b), y = numeric(b, a);
    // Divide by zero is tested on the converted divisor's digits, so a decimal 0.00 also fails
    // with 8134.
    if (kind == Expr::Kind::kDivide && y.number == 0) Fail(8134, u"Divide by zero error encountered.");
    if (x.kind == Value::Kind::kDecimal || y.kind == Value::Kind::kDecimal) {
      const sql::DecimalType tx = DecimalOf(x), ty = DecimalOf(y);
      // Each operand's own type feeds ResultType; the exact result comes at that type's scale and
      // must fit its precision, or the statement fails with 8115 numeric.
      const sql::DecimalType type = ResultType(kind, tx, ty);
      std::optional<sql::Int128> digits;
      switch (kind) {
        case Expr::Kind::kMultiply:
          digits = sql::Multiply(x.number, tx.scale, y.number, ty.scale, type.scale);
          break;
        case Expr::Kind::kDivide:
          digits = sql::Divide(x.number, tx.scale, y.number, ty.scale, type.scale);
          break;
        default:
          // Subtraction adds the negated digits of the second operand.
          digits = sql::Add(x.number, tx.scale, add ? y.number : -y.number, ty.scale, type.scale);
          break;
      }
      if (!digits || !sql::FitsPrecision(*digits, type.precision)) Overflow(true);
      return Value::Decimal(*digits, type);
    }
    // Integers: int unless either is a bigint; a quotient is cut toward zero.
    sql::Int128 v = 0;
    switch (kind) {
      case Expr::Kind::kMultiply:
        // The 128-bit product of two 64-bit values cannot leave the 128-bit range; the limit check
        // below decides the overflow.
        v = x.number * y.number;
        break;
      case Expr::Kind::kDivide:
        // C++ division cuts toward zero: -7 / 2 gives -3.
        v = x.number / y.number;
        break;
      default:
        v = add ? x.number + y.number : x.number - y.number;
        break;
    }
    // A precision above 10 marks a bigint; the result is a bigint when either operand is, and an
    // int must stay within -2147483648 to 2147483647.
    const bool big = x.precision > 10 || y.precision > 10;
    const sql::Int128 limit = big ? std::numeric_limits<std::int64_t>::max() : 2147483647LL;
    if (v > limit || v < -limit - 1) {
      Fail(8115, std::u16string(u"Arithmetic overflow error converting expression to data type ") +
                     (big ? u"bigint." : u"int."));
    }
    return big ? Value::BigInt(static_cast<std::int64_t>(v)) : Value::Int(static_cast<std::int64_t>(v));
  }

  Value Case(const Expr& e) {
    // pairs_end leaves out the ELSE; a simple CASE evaluates its operand once and compares it with
    // each WHEN, and an unknown comparison or condition counts as no match.
    const std::size_t pairs_end = e.args.size() - (e.has_else ? 1 : 0);
    std::size_t i = 0;
    Value operand;
    if (e.simple_case) operand = Evaluate(*e.args[i++]);
    Value result;
    bool chosen = false;
    for (; i < pairs_end; i += 2) {
      const bool hit = e.simple_case
                           ? sql::Compare(operand, Evaluate(*e.args[i]), case_sensitive_) == std::optional<int>(0)
                           : Condition(*e.args[i]).value_or(false);
      if (hit) {
        result = Evaluate(*e.args[i + 1]);
        chosen = true;
        break;
      }
    }
    // With no match and no ELSE, result keeps its default-constructed Value.
    if (!chosen && e.has_else) result = Evaluate(*e.args.back());
    // The chosen value takes the type of the whole CASE, so an int THEN of a CASE typed decimal
    // comes back as a decimal.
    return Coerce(result, TypeOf(e));
  }

  Value Aggregate(const Expr& e) {
    // Only valid while Query has set group_ for an aggregate select list; anywhere else it is
    // error 147.
    if (!group_) Fail(147, u"An aggregate may not appear here.");
    const std::vector<std::vector<Value>>& rows = *group_;
    if (e.args.empty()) {
      // An aggregate without arguments, COUNT(*), counts every kept row, NULLs included.
      const auto count = static_cast<std::int64_t>(rows.size());
      return e.name == u"COUNT_BIG" ? Value::BigInt(count) : Value::Int(count);
    }
    const std::vector<std::vector<Value>>* group = group_;
    // Cleared while the argument is evaluated, so an aggregate inside an aggregate fails with 147;
    // it is put back afterwards, also on an exception.
    group_ = nullptr;
    std::vector<Value> values;
    const Scope outer = scopes_.back();
    try {
      for (const auto& row : rows) {
        // Each row of the group becomes the scope, named by the shapes of the query's scope.
        scopes_.push_back({&row, outer.shapes});
        Value v = Evaluate(*e.args[0]);
        scopes_.pop_back();
        // NULLs are dropped: COUNT(x) counts only the others, and MIN, MAX and SUM over nothing
        // but NULLs give NULL.
        if (!v.null()) values.push_back(std::move(v));
      }
    } catch (...) {
      group_ = group;
      throw;
    }
    const sql::TypeSpec type = TypeOf(e);
    group_ = group;
    if (e.name == u"COUNT" || e.name == u"COUNT_BIG") {
      const auto count = static_cast<std::int64_t>(values.size());
      return e.name == u"COUNT_BIG" ? Value::BigInt(count) : Value::Int(count);
    }
    if (values.empty()) return Value::Null();
    if (e.name == u"SUM") return Sum(values, type);
    Value best = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
      // MIN and MAX compare in the database's collation; the first of equal values is kept.
      const int c = *sql::Compare(values[i], best, case_sensitive_);
      if (e.name == u"MAX" ? c > 0 : c < 0) best = values[i];
    }
    return best;
  }

  // SUM of decimal(p,s) is decimal(38,s); of int, int; of bigint, bigint.
  Value Sum(const std::vector<Value>& values, const sql::TypeSpec& type) {
    // Only the first value is tested for text.
    if (values[0].kind == Value::Kind::kText) {
      Fail(8117, u"Operand data type nvarchar is invalid for sum operator.");
    }
    if (values[0].kind == Value::Kind::kDecimal || type.base == sql::Base::kDecimal) {
      // The scale is the one TypeOf gave, or the first value's; each value is added at that scale,
      // so SUM of 1.25 and 2.50 from decimal(5,2) is decimal(38,2) holding the digits 375.
      const int scale = type.base == sql::Base::kDecimal ? type.scale : values[0].scale;
      sql::Int128 total = 0;
      for (const Value& v : values) {
        std::optional<sql::Int128> next = sql::Add(total, scale, v.number, DecimalOf(v).scale, scale);
        if (!next) Overflow(true);
        total = *next;
      }
      return Value::Decimal(total, {sql::kMaxPrecision, scale});
    }
    // A bigint SUM when the type says so or any value is a bigint; a total past the range is error
    // 8115.
    const bool big = type.base == sql::Base::kBigInt ||
                     std::any_of(values.begin(), values.end(), [](const Value& v) { return v.precision > 10; });
    sql::Int128 total = 0;
    for (const Value& v : values) total += v.number;
    const sql::Int128 limit = big ? std::numeric_limits<std::int64_t>::max() : 2147483647LL;
    if (total > limit || total < -limit - 1) {
      Fail(8115, std::u16string(u"Arithmetic overflow error converting expression to data type ") +
                     (big ? u"bigint." : u"int."));
    }
    return big ? Value::BigInt(static_cast<std::int64_t>(total)) : Value::Int(static_cast<std::int64_t>(total));
  }

  std::u16string Text(const Expr& e) {
    const Value v = Evaluate(e);
    // NULL gives an empty string, so callers cannot tell NULL from ''.
    if (v.null()) return {};
    return sql::Convert(v, {sql::Base::kNVarChar, -1}).text;
  }

  // ROUND(x, length[, function]): rounded half away from zero (cut toward
  // zero with a function other than 0), in x's own type.
  Value Round(const Expr& e) {
    const Value x = Evaluate(*e.args[0]);
    const Value length = Evaluate(*e.args[1]);
    const Value function = e.args.size() > 2 ? Evaluate(*e.args[2]) : Value::Int(0);
    if (x.null() || length.null()) return Value::Null();
    if (x.kind != Value::Kind::kInt && x.kind != Value::Kind::kDecimal) {
      Fail(8116, u"Argument data type " + std::u16string(x.unicode ? u"nvarchar" : u"varchar") +
                     u" is invalid for argument 1 of round function.");
    }
    // The length is converted to int whatever type it comes in.
    const int places = static_cast<int>(sql::ToInt64(sql::Convert(length, {sql::Base::kInt})));
    const bool truncate = !function.null() && sql::ToInt64(function) != 0;
    const int scale = x.kind == Value::Kind::kDecimal ? x.scale : 0;
    // Rounding to as many places as the scale, or more, changes nothing and returns x as it is.
    if (places >= scale) return x;
    std::optional<sql::Int128> rounded = sql::Rescale(x.number, scale, places, truncate);
    // Rounded at the new scale, then brought back to x's scale: 1.2550 in decimal(6,4) (digits
    // 12550) rounds to 126 at scale 2 and comes back as 12600, that is 1.2600.
    if (rounded) rounded = sql::Rescale(*rounded, places, scale);
    if (x.kind == Value::Kind::kDecimal) {
      // Rounding can add a digit: 9.99 in decimal(3,2) rounded to 1 place is 10.00, four digits,
      // so it fails with 8115.
      if (!rounded || !sql::FitsPrecision(*rounded, x.precision)) Overflow(true);
      return Value::Decimal(*rounded, DecimalOf(x));
    }
    const sql::Int128 limit = x.precision > 10 ? std::numeric_limits<std::int64_t>::max() : 2147483647LL;
    // An integer result is held to the int or bigint range of x; outside it is error 8115 int.
    if (!rounded || *rounded > limit || *rounded < -limit - 1) Overflow(false);
    Value out = x;
    out.number = *rounded;
    return out;
  }

  Value Function(const Expr& e) {
    const std::u16string& name = e.name;
    if (name == u"DB_NAME") {
      // Without an argument, or with a NULL id, the session's own database; an unknown id gives
      // NULL.
      if (e.args.empty()) return Value::Text(m_.Db(s_.database).name);
      const Value id = Evaluate(*e.args[0]);
      if (id.null()) return Value::Text(m_.Db(s_.database).name);
      const auto number = sql::ToInt64(sql::Convert(id, {sql::Base::kInt}));
      const ServerModel::Database* db = m_.FindDb(static_cast<int>(number));
      return db ? Value::Text(db->name) : Value::Null();
    }
    if (name == u"DB_ID") {
      if (e.args.empty()) return Value::Int(m_.Db(s_.database).id);
      const ServerModel::Database* db = m_.FindDb(Text(*e.args[0]));
      return db ? Value::Int(db->id) : Value::Null();
    }
    if (name == u"SUSER_SNAME") return Value::Text(s_.login);
    if (name == u"HOST_NAME") return Value::Text(s_.host);
    // 0 outside a transaction, -1 when it is doomed, 1 otherwise.
    if (name == u"XACT_STATE") return Value::Int(s_.trancount == 0 ? 0 : (s_.doomed ? -1 : 1));
    if (name == u"GETDATE") return Value::Time(m_.Now());
    if (name == u"SERVERPROPERTY") {
      // The property name is folded, so any case matches.
      const std::u16string property = Fold(Text(*e.args[0]));
      if (property == u"PRODUCTVERSION") return Value::Text(m_.product_version);
      if (property == u"PRODUCTLEVEL") return Value::Text(u"RTM");
      if (property == u"EDITION") return Value::Text(u"Developer Edition (64-bit)");
      if (property == u"SERVERNAME" || property == u"MACHINENAME") return Value::Text(m_.server_name);
      if (property == u"COLLATION") return Value::Text(m_.server_collation);
      return Value::Null();
    }
    if (name == u"DATABASEPROPERTYEX") {
      const ServerModel::Database* db = m_.FindDb(Text(*e.args[0]));
      const std::u16string property = Fold(Text(*e.args[1]));
      if (!db) return Value::Null();
      if (property == u"COLLATION") return Value::Text(db->collation);
      // RECOVERY is always FULL and STATUS always ONLINE; an unknown database gives NULL.
      if (property == u"RECOVERY") return Value::Text(u"FULL");
      if (property == u"STATUS") return Value::Text(u"ONLINE");
      return Value::Null();
    }
    if (name == u"HAS_PERMS_BY_NAME") {
      const std::u16string permission = Fold(Text(*e.args[2]));
      // The third argument is the permission, the second its class; the server-state permissions
      // follow the model's flag, ALTER on DATABASE is refused to logins DenyAlterDatabase named,
      // and every other permission is granted.
      if (permission == u"VIEW SERVER STATE" || permission == u"VIEW SERVER PERFORMANCE STATE") {
        return Value::Int(m_.view_server_state ? 1 : 0);
      }
      if (permission == u"ALTER" && Fold(Text(*e.args[1])) == u"DATABASE") {
        return Value::Int(m_.denied_alter_.count(Fold(s_.login)) ? 0 : 1);
      }
      return Value::Int(1);
    }
    if (name == u"ISNULL") {
      // The type of the first argument, whichever gives the value.
      Value v = Evaluate(*e.args[0]);
      if (!v.null()) return v;
      // The second argument takes the first argument's type, as the comment above asks.
      return Coerce(Evaluate(*e.args[1]), TypeOf(*e.args[0]));
    }
    if (name == u"APPLOCK_TEST") {
      const std::u16string resource = Text(*e.args[1]);
      auto held = m_.app_locks_.find({Fold(s_.database), resource});
      // 1 when the resource is free or held by this session; the lock mode argument is not read,
      // and the resource name is not folded, while the database is.
      return Value::Int(held == m_.app_locks_.end() || held->second.spid == s_.spid ? 1 : 0);
    }
    if (name == u"ROUND") return Round(e);
    if (name == u"IIF") {
      const bool yes = Condition(*e.args[0]).value_or(false);
      // An unknown condition takes the false branch.
      return Coerce(Evaluate(*e.args[yes ? 1 : 2]), TypeOf(e));
    }
    if (name == u"CHARINDEX") return CharIndex(e);
    if (name == u"OBJECT_ID") return ObjectId(e);
    if (name == u"OBJECT_SCHEMA_NAME") {
      const Value id = Evaluate(*e.args[0]);
      ServerModel::Database* db = &m_.Db(s_.database);
      if (e.args.size() > 1) {
        const Value db_id = Evaluate(*e.args[1]);
        // A NULL database id gives NULL; an unknown one makes DatabaseById give nullptr and the
        // result NULL.
        db = db_id.null() ? nullptr : DatabaseById(static_cast<int>(sql::ToInt64(sql::Convert(db_id, {sql::Base::kInt}))));
      }
      if (id.null() || !db) return Value::Null();
      const TableData* table = db->tables.Find(static_cast<int>(sql::ToInt64(sql::Convert(id, {sql::Base::kInt}))));
      return table ? Value::Text(table->schema) : Value::Null();
    }
    if (name == u"SCHEMA_NAME") {
      ServerModel::Database& db = m_.Db(s_.database);
      // Without an argument, the session user's default schema in its database.
      if (e.args.empty()) return Value::Text(m_.DefaultSchema(s_, db));
      const Value id = Evaluate(*e.args[0]);
      if (id.null()) return Value::Null();
      std::optional<std::u16string> schema =
          db.tables.SchemaName(static_cast<int>(sql::ToInt64(sql::Convert(id, {sql::Base::kInt}))));
      return schema ? Value::Text(*schema) : Value::Null();
    }
    if (name == u"QUOTENAME") return QuoteName(e);
    if (name == u"UPPER") {
      const Value v = Evaluate(*e.args[0]);
      if (v.null()) return v;
      Value upper = sql::Convert(v, {sql::Base::kNVarChar, -1});
      // Upper-cased with the same FoldCase mapping every other folding uses.
      for (char16_t& c : upper.text) c = sql::FoldCase(c);
      return upper;
    }
    if (name == u"SQL_VARIANT_PROPERTY") {
      // The properties of a number the tests read: its type's precision
      // and scale, and the name of its type.
      const Value v = Evaluate(*e.args[0]);
      const std::u16string property = Fold(Text(*e.args[1]));
      if (v.null() || (v.kind != Value::Kind::kInt && v.kind != Value::Kind::kDecimal)) return Value::Null();
      // An integer reports 10 as int or 19 as bigint.
      if (property == u"PRECISION") return Value::Int(v.kind == Value::Kind::kDecimal ? v.precision : (v.precision > 10 ? 19 : 10));
      if (property == u"SCALE") return Value::Int(v.kind == Value::Kind::kDecimal ? v.scale : 0);
      if (property == u"BASETYPE") {
        return Value::Text(v.kind == Value::Kind::kDecimal ? u"numeric" : v.precision > 10 ? u"bigint" : u"int");
      }
      return Value::Null();
    }
    // A function the parser accepts but this switch does not is a logic_error, not a SQL error.
    throw std::logic_error("unknown function");
  }

  ServerModel::Database* DatabaseById(int id) {
    for (ServerModel::Database& db : m_.databases_) {
      if (db.id == id) return &db;
    }
    return nullptr;
  }

  // CHARINDEX(find, text[, start]): where find first stands in text from
  // start on (1 the first character), 0 when nowhere.
  Value CharIndex(const Expr& e) {
    const Value find = Evaluate(*e.args[0]);
    const Value text = Evaluate(*e.args[1]);
    const Value start = e.args.size() > 2 ? Evaluate(*e.args[2]) : Value::Int(1);
    if (find.null() || text.null() || start.null()) return Value::Null();
    const std::u16string needle = sql::Convert(find, {sql::Base::kNVarChar, -1}).text;
    const std::u16string haystack = sql::Convert(text, {sql::Base::kNVarChar, -1}).text;
    // A start below 1 counts as 1, and a start past the text finds nothing; CHARINDEX('b', 'abcb',
    // 3) begins at index 2 and returns 4.
    const std::int64_t from = std::max<std::int64_t>(1, sql::ToInt64(sql::Convert(start, {sql::Base::kBigInt})));
    // An empty needle, or one longer than the text, gives 0.
    if (needle.empty() || needle.size() > haystack.size()) return Value::Int(0);
    auto same = [&](char16_t a, char16_t b) {
      return case_sensitive_ ? a == b : sql::FoldCase(a) == sql::FoldCase(b);
    };
    for (std::size_t i = static_cast<std::size_t>(from - 1); i + needle.size() <= haystack.size(); ++i) {
      if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(i), same)) {
        return Value::Int(static_cast<std::int64_t>(i) + 1);
      }
    }
    return Value::Int(0);
  }

  // OBJECT_ID(name[, type]): a one-part name in the user's default schema,
  // then dbo; two parts exactly; three with a database.
  Value ObjectId(const Expr& e) {
    const Value name = Evaluate(*e.args[0]);
    if (name.null()) return Value::Null();
    std::optional<std::vector<std::u16string>> parts =
        SplitObjectName(sql::Convert(name, {sql::Base::kNVarChar, -1}).text);
    // A name SplitObjectName cannot split, or one of more than three parts, gives NULL.
    if (!parts || parts->size() > 3) return Value::Null();
    if (e.args.size() > 1) {
      const Value type = Evaluate(*e.args[1]);
      std::u16string t = type.null() ? u"" : Fold(sql::Convert(type, {sql::Base::kNVarChar, -1}).text);
      while (!t.empty() && t.back() == u' ') t.pop_back();
      if (!type.null() && t != u"U") return Value::Null();
    }
    sql::Source source;
    source.name = parts->back();
    if (parts->size() >= 2) source.schema = (*parts)[parts->size() - 2];
    if (parts->size() == 3) source.database = (*parts)[0];
    ServerModel::Database* db = SourceDb(source);
    // One-part names go through ResolveTable, so the default schema is tried before dbo.
    const TableData* table = db ? m_.ResolveTable(s_, *db, source.schema, source.name) : nullptr;
    return table ? Value::Int(table->id) : Value::Null();
  }

  // QUOTENAME(text[, quote]): text between the quote and its partner, that
  // partner doubled inside; NULL past 128 characters or for another quote.
  Value QuoteName(const Expr& e) {
    const Value v = Evaluate(*e.args[0]);
    if (v.null()) return Value::Null();
    const std::u16string text = sql::Convert(v, {sql::Base::kNVarChar, -1}).text;
    std::u16string quote = u"[";
    if (e.args.size() > 1) {
      const Value q = Evaluate(*e.args[1]);
      if (q.null()) return Value::Null();
      quote = sql::Convert(q, {sql::Base::kNVarChar, -1}).text;
    }
    // Text past 128 characters or a quote of any length but one gives NULL.
    if (text.size() > 128 || quote.size() != 1) return Value::Null();
    static const std::pair<char16_t, char16_t> kPairs[] = {
        {u'[', u']'}, {u']', u']'}, {u'"', u'"'}, {u'\'', u'\''}, {u'(', u')'}, {u')', u')'},
        {u'<', u'>'}, {u'>', u'>'}, {u'{', u'}'}, {u'}', u'}'},   {u'`', u'`'}};
    for (const auto& [given, close] : kPairs) {
      if (quote[0] != given) continue;
      // A closing character opens with its partner, so QUOTENAME('a]b', ']') gives [a]]b], the
      // same as with '['.
      const char16_t open = given == u']' ? u'[' : given == u')' ? u'(' : given == u'>' ? u'<' : given == u'}' ? u'{' : given;
      std::u16string quoted(1, open);
      for (char16_t c : text) {
        quoted += c;
        if (c == close) quoted += c;
      }
      quoted += close;
      return Value::Text(quoted);
    }
    return Value::Null();
  }

  ServerModel& m_;
  ServerModel::Session& s_;
  // Fixed at construction from the session's database collation; every comparison, LIKE and column
  // binding of this Evaluator uses it.
  const bool case_sensitive_;
  // The row scopes, innermost last, that ScopeOf indexes by an expression's depth.
  std::vector<Scope> scopes_;
  // Non-null only while an aggregate select list is evaluated; Aggregate reads it.
  const std::vector<std::vector<Value>>* group_ = nullptr;
};

// ---- The model ----------------------------------------------------------------

ServerModel::ServerModel() {
  // The four system databases are created first and in this order, so they take ids 1 to 4.
  for (const char16_t* name : {u"master", u"tempdb", u"model", u"msdb"}) Db(name);
}

ServerModel::Database& ServerModel::Db(const std::u16string& name) {
  // Found ignoring case, or created with the next id, so asking for any name always succeeds.
  for (Database& db : databases_) {
    if (sql::EqualsIgnoringCase(db.name, name)) return db;
  }
  Database db;
  db.name = name;
  db.id = static_cast<int>(databases_.size()) + 1;
  char guid[40];
  // The id, in twelve hex digits, fills the last group, so each database's guid is different.
  std::snprintf(guid, sizeof guid, "6F9619FF-8B86-D011-B42D-%012X", static_cast<unsigned>(db.id));
  db.guid = FromUtf8(guid);
  databases_.push_back(std::move(db));
  return databases_.back();
}

const ServerModel::Database* ServerModel::FindDb(std::u16string_view name) const {
  for (const Database& db : databases_) {
    if (sql::EqualsIgnoringCase(db.name, name)) return &db;
  }
  return nullptr;
}

const ServerModel::Database* ServerModel::FindDb(int id) const {
  for (const Database& db : databases_) {
    if (db.id == id) return &db;
  }
  return nullptr;
}

sql::DateTime ServerModel::Now() const {
  // A frozen clock always gives its set time; a running one adds the steady-clock milliseconds
  // since it was set; without one, the local wall clock to the millisecond.
  if (clock && clock_frozen) return clock->first;
  if (clock) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        SteadyClock::now() - clock->second);
    return sql::DateTime{clock->first.ms + elapsed.count()};
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The millisecond part is the remainder of the epoch milliseconds, since std::tm holds only
  // whole seconds.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return sql::DateTimeOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, static_cast<int>(ms));
}

std::u16string ServerModel::Version() const {
  // The release year of each major version, as @@VERSION names it.
  const std::string version = ToUtf8(product_version);
  // atoi reads the leading major number of product_version; a 10.5 prefix chooses the R2 name, and
  // a major not listed keeps the default.
  const int major = std::atoi(version.c_str());
  const bool r2 = version.rfind("10.5", 0) == 0;
  const char* year = "2019";
  switch (major) {
    case 9: year = "2005"; break;
    case 10: year = r2 ? "2008 R2" : "2008"; break;
    case 11: year = "2012"; break;
    case 12: year = "2014"; break;
    case 13: year = "2016"; break;
    case 14: year = "2017"; break;
    case 15: year = "2019"; break;
    case 16: year = "2022"; break;
    default: break;
  }
  return u"Microsoft SQL Server " + FromUtf8(year) + u" (RTM) - " + product_version +
         u" (X64) \n\tCopyright (C) Microsoft Corporation\n\tDeveloper Edition (64-bit) on "
         u"Windows Server 2019 Standard 10.0 <X64> (Build 17763: ) (Hypervisor)\n";
}

// Logins are stored folded and compared folded in Procedure and HAS_PERMS_BY_NAME.
void ServerModel::DenyAlterDatabase(const std::u16string& login) { denied_alter_.insert(Fold(login)); }

void ServerModel::SetCollation(const std::u16string& database, const std::u16string& collation) {
  Db(database).collation = collation;
}

void ServerModel::SetReadCommittedSnapshot(const std::u16string& database, bool on) {
  Db(database).read_committed_snapshot = on;
  // releases_ rises here as on every lock release, transaction end and table or property change
  // the model makes.
  ++releases_;
}

void ServerModel::SetDatabaseGuid(const std::u16string& database, const std::u16string& guid) {
  // Passed through Value::Guid so the stored text has the form a guid value renders.
  Db(database).guid = sql::Value::Guid(guid).text;
}

void ServerModel::AddBackup(const Backup& backup) {
  BackupRow row;
  row.database_name = backup.database_name;
  row.type = backup.type;
  row.device = backup.device;
  row.copy_only = backup.copy_only;
  // The backup's own database guid when given, else the database's, which Db creates if missing.
  if (!backup.database_guid.empty()) {
    row.guid = Value::Guid(backup.database_guid);
  } else {
    row.guid = Value::Guid(Db(backup.database_name).guid);
  }
  // A finish time that does not parse leaves finished at its default.
  if (std::optional<sql::DateTime> finished = sql::ParseDateTime(backup.finished)) {
    row.finished = Value::Time(*finished);
  }
  backups_.push_back(std::move(row));
}

void ServerModel::AddExtendedProperty(const std::u16string& database, const std::u16string& name,
                                      const std::u16string& value) {
  Database& db = Db(database);
  // Appended without any duplicate check, unlike sp_addextendedproperty.
  db.properties.emplace_back(name, Value::Text(value));
  ++releases_;
}

void ServerModel::DropExtendedProperties(const std::u16string& database) {
  Db(database).properties.clear();
  ++releases_;
}

std::vector<ExtendedProperty> ServerModel::ExtendedProperties(const std::u16string& database) const {
  std::vector<ExtendedProperty> found;
  const Database* db = FindDb(database);
  if (!db) return found;
  for (const auto& [name, value] : db->properties) {
    // Values are rendered to text; a NULL becomes the empty string.
    found.push_back({name, sql::Render(value).value_or(u"")});
  }
  const bool cs = sql::CaseSensitive(db->collation);
  std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    return sql::CompareText(a.name, b.name, cs) < 0;
  });
  return found;
}

void ServerModel::HoldTableLock(const std::u16string& database, const std::u16string& table) {
  // Held under kTest rather than a session, so CheckTableLocks makes every session wait on this
  // table until ReleaseTableLock.
  table_locks_[{Fold(database), Fold(table)}] = TableLock{kTest, false};
}

void ServerModel::ReleaseTableLock(const std::u16string& database, const std::u16string& table) {
  table_locks_.erase({Fold(database), Fold(table)});
  ++releases_;
}

int ServerModel::sessions_in_transaction() const {
  // Sessions with at least one open transaction level.
  return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                        [](const auto& s) { return s.second.trancount > 0; }));
}

void ServerModel::OpenSession(int spid, const LoginRecord& login) {
  Session s;
  s.spid = spid;
  s.login = login.user;
  s.host = login.host_name;
  // An empty login database means master; the session records the name as the model spells it.
  s.database = Db(login.database.empty() ? u"master" : login.database).name;
  sessions_[spid] = std::move(s);
}

void ServerModel::CloseSession(int spid) {
  auto found = sessions_.find(spid);
  if (found == sessions_.end()) return;
  Session& s = found->second;
  // Session-owned application locks go with the session in every case.
  for (auto it = app_locks_.begin(); it != app_locks_.end();) {
    if (it->second.spid == spid && it->second.session_owned) {
      it = app_locks_.erase(it);
    } else {
      ++it;
    }
  }
  ++releases_;
  // A settling session is kept, with its transaction, for SettleCommit to finish; any other is
  // rolled back and removed.
  if (s.settling) return;
  EndTransaction(s, false);
  sessions_.erase(found);
}

void ServerModel::SettleCommit(int spid) {
  auto found = sessions_.find(spid);
  if (found == sessions_.end()) return;
  // The settled session's transaction is committed and the session removed; an unknown spid is
  // ignored.
  EndTransaction(found->second, true);
  sessions_.erase(found);
}

void ServerModel::EndTransaction(Session& s, bool commit) {
  if (commit) {
    // Each pending property joins the database whose folded name it carries; one whose database is
    // gone is dropped with the rest.
    for (Pending& pending : s.pending) {
      for (Database& db : databases_) {
        if (Fold(db.name) == pending.database) {
          db.properties.emplace_back(std::move(pending.name), std::move(pending.value));
        }
      }
    }
  }
  s.pending.clear();
  for (Database& db : databases_) {
    for (TableData& table : db.tables.all()) {
      if (table.writer != s.spid) continue;
      // Commit makes the transaction's version the table's rows; rollback just discards it.
      if (commit) table.rows = std::move(table.written);
      table.written.clear();
      table.writer = 0;
    }
  }
  // Only transaction-owned application locks end here; every table lock of the session goes with
  // them.
  for (auto it = app_locks_.begin(); it != app_locks_.end();) {
    if (it->second.spid == s.spid && !it->second.session_owned) {
      it = app_locks_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = table_locks_.begin(); it != table_locks_.end();) {
    if (it->second.spid == s.spid) {
      it = table_locks_.erase(it);
    } else {
      ++it;
    }
  }
  s.trancount = 0;
  s.doomed = false;
  ++releases_;
}

std::optional<SqlError> ServerModel::Compile(int spid, const std::vector<Statement>& statements,
                                             const std::vector<bool>& covered) {
  return CompileBatch(S(spid), statements, covered);
}

std::u16string ServerModel::InstanceKey(std::u16string_view name) const {
  // Variable and cursor names fold unless the server's collation is case sensitive.
  return sql::CaseSensitive(server_collation) ? std::u16string(name) : Fold(name);
}

std::optional<SqlError> ServerModel::CompileBatch(Session& s, const std::vector<Statement>& statements,
                                                  const std::vector<bool>& covered) {
  // The previous batch's variables go first; the declared ones are installed only when the batch
  // compiles without error.
  s.variables.clear();
  // A variable the model cannot see declared may be declared in text it
  // does not read.
  std::set<std::u16string> mentioned;
  for (const Statement& statement : statements) {
    for (const auto& name : statement.mentioned_variables) mentioned.insert(InstanceKey(name));
  }
  // IIF exists from major version 11 on.
  const bool has_iif = std::atoi(ToUtf8(product_version).c_str()) >= 11;
  Variables declared;
  std::optional<SqlError> error;
  // Only the first error counts, and a statement marked covered never gives one.
  auto note = [&](bool is_covered, SqlError e) {
    if (!is_covered && !error) error = std::move(e);
  };
  auto check = [&](bool is_covered, const std::vector<std::u16string>& used) {
    for (const auto& name : used) {
      const std::u16string key = InstanceKey(name);
      // A name counts as declared only if a DECLARE came before it in walk order, so using @x
      // before DECLARE @x fails unless @x is mentioned in text the parser kept unread.
      if (!declared.count(key) && !mentioned.count(key)) {
        note(is_covered, SqlError{137, 15, u"Must declare the scalar variable \"" + name + u"\"."});
      }
    }
  };
  // IIF is a function of SQL Server 2012 on: before, a name the batch
  // does not know.
  auto functions = [&](bool is_covered, const Expr& e) {
    if (!has_iif && UsesFunction(e, u"IIF")) {
      note(is_covered, SqlError{195, 15, u"'IIF' is not a recognized built-in function name."});
    }
  };
  std::function<void(const Statement&, bool)> walk = [&](const Statement& statement, bool is_covered) {
    std::vector<std::u16string> used;
    switch (statement.kind) {
      case Statement::Kind::kInvalid:
        note(is_covered, statement.error);
        break;
      case Statement::Kind::kDeclare:
        for (const auto& d : statement.declarations) {
          // The initializer is checked before its own name is declared, so DECLARE @a int = @a
          // fails with 137.
          if (d.value) {
            VariablesOf(*d.value, used);
            functions(is_covered, *d.value);
            check(is_covered, used);
            used.clear();
          }
          const std::u16string key = InstanceKey(d.name);
          // A second declaration of a name is error 134; the later type replaces the earlier one.
          if (declared.count(key)) {
            note(is_covered, SqlError{134, 15,
                                      u"The variable name '" + d.name +
                                          u"' has already been declared. Variable names must be "
                                          u"unique within a query batch or stored procedure."});
          }
          declared[key] = Variable{d.type, Value::Null()};
        }
        break;
      case Statement::Kind::kSetVariable:
        // The variable SET assigns counts as used and must be declared.
        used.push_back(statement.variable);
        VariablesOf(*statement.value, used);
        functions(is_covered, *statement.value);
        break;
      case Statement::Kind::kSelect:
        VariablesOf(*statement.select, used);
        ForEachExpr(*statement.select, [&](const Expr& e) { functions(is_covered, e); });
        break;
      case Statement::Kind::kDeclareCursor:
        VariablesOf(*statement.cursor_select, used);
        ForEachExpr(*statement.cursor_select, [&](const Expr& e) { functions(is_covered, e); });
        break;
      case Statement::Kind::kIf:
      case Statement::Kind::kWhile:
        VariablesOf(*statement.value, used);
        functions(is_covered, *statement.value);
        check(is_covered, used);
        used.clear();
        // Every branch and loop body is checked, whichever would run.
        if (statement.then_branch) walk(*statement.then_branch, is_covered);
        if (statement.else_branch) walk(*statement.else_branch, is_covered);
        for (const Statement& inner : statement.body) walk(inner, is_covered);
        break;
      case Statement::Kind::kBlock:
        for (const Statement& inner : statement.body) walk(inner, is_covered);
        break;
      case Statement::Kind::kExec:
        if (!statement.return_variable.empty()) used.push_back(statement.return_variable);
        for (const auto& a : statement.arguments) VariablesOf(*a.value, used);
        break;
      case Statement::Kind::kExecString:
        // Only the string expression is checked; the batch inside the string is compiled when it
        // runs.
        VariablesOf(*statement.value, used);
        break;
      case Statement::Kind::kFetch:
        used = statement.targets;
        break;
      case Statement::Kind::kUpdate:
        for (const auto& assignment : statement.assignments) {
          VariablesOf(*assignment.value, used);
          functions(is_covered, *assignment.value);
        }
        if (statement.value) {
          VariablesOf(*statement.value, used);
          functions(is_covered, *statement.value);
        }
        break;
      default:
        break;
    }
    check(is_covered, used);
  };
  // covered runs parallel to statements and must be at least as long.
  for (std::size_t i = 0; i < statements.size(); ++i) walk(statements[i], covered[i]);
  if (!error) s.variables = std::move(declared);
  return error;
}

void ServerModel::Assign(Session& s, const std::u16string& variable, const Value& value) {
  auto found = s.variables.find(InstanceKey(variable));
  if (found == s.variables.end()) {
    Fail(137, u"Must declare the scalar variable \"" + variable + u"\".");
  }
  // The value is converted to the variable's declared type on every assignment.
  found->second.value = sql::Convert(value, found->second.type);
}

std::optional<Step> ServerModel::Block(Session&, Attempt& attempt, std::int64_t timeout_ms) {
  // A statement a rule answers still waits for its locks: the rule gives
  // only its rows.
  if (attempt.timed_out || timeout_ms == 0) return std::nullopt;
  if (!attempt.started) {
    attempt.started = true;
    if (timeout_ms > 0) {
      // The deadline is the timeout divided by lock_wait_divisor, at least 1 ms: 5000 ms with a
      // divisor of 10 gives 500 ms; a negative timeout sets no deadline.
      attempt.deadline =
          SteadyClock::now() + std::chrono::milliseconds(std::max<std::int64_t>(timeout_ms / lock_wait_divisor, 1));
    }
  }
  return Step{Step::Kind::kBlocked};
}

void ServerModel::ImplicitBegin(Session& s, std::vector<ModelAnswer>& out) {
  // In implicit mode, the first statement outside a transaction opens one.
  if (s.implicit_transactions && s.trancount == 0) Begin(s, out);
}

void ServerModel::Begin(Session& s, std::vector<ModelAnswer>& out) {
  // Only the outermost BEGIN announces the transaction and records the session's deadlock
  // priority; nested ones just count.
  if (s.trancount == 0) {
    out.push_back(Event(ModelAnswer::Kind::kBegin));
    transaction_deadlock_priorities.push_back(s.deadlock_priority);
  }
  ++s.trancount;
}

Step ServerModel::Commit(Session& s, std::vector<ModelAnswer>& out, bool statement) {
  // Without a transaction it is 3902; a doomed one cannot commit (3930) and stays open.
  if (s.trancount == 0) {
    out.push_back(ErrorAnswer(
        {3902, 16, u"The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."}));
    return {};
  }
  if (s.doomed) {
    out.push_back(ErrorAnswer({3930, 16,
                               u"The current transaction cannot be committed and cannot support "
                               u"operations that write to the log file. Roll back the transaction."}));
    return {};
  }
  if (s.trancount > 1) {
    // A nested COMMIT only lowers the count, unless acknowledge_without_committing keeps it.
    if (!acknowledge_without_committing) --s.trancount;
    return {};
  }
  // The outermost commit tries these cases in order: drop before committing (only for a COMMIT
  // statement), commit then drop, settle after a delay with the session kept, acknowledge without
  // committing, and a plain commit.
  if (drop_at_commit && statement) return Step{Step::Kind::kDrop};
  if (drop_after_commit) {
    EndTransaction(s, true);
    return Step{Step::Kind::kDrop};
  }
  if (settle_delay) {
    s.settling = true;
    return Step{Step::Kind::kSettle, *settle_delay};
  }
  if (acknowledge_without_committing) return {};
  EndTransaction(s, true);
  out.push_back(Event(ModelAnswer::Kind::kCommit));
  return {};
}

void ServerModel::Rollback(Session& s, std::vector<ModelAnswer>& out) {
  if (s.trancount == 0) {
    out.push_back(ErrorAnswer(
        {3903, 16, u"The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."}));
    return;
  }
  // ROLLBACK ends every nesting level at once.
  EndTransaction(s, false);
  out.push_back(Event(ModelAnswer::Kind::kRollback));
}

std::optional<Step> ServerModel::CheckTableLocks(Session& s, const Statement& statement,
                                                 Attempt& attempt, std::vector<ModelAnswer>& out) {
  // Tables read with NOLOCK or READUNCOMMITTED skip the check, and a lock the session holds itself
  // never blocks; the first table held by another decides.
  for (const sql::TableRef& table : statement.tables) {
    if (HasHint(table.hints, u"NOLOCK") || HasHint(table.hints, u"READUNCOMMITTED")) continue;
    const std::u16string db = Fold(table.database.empty() ? s.database : table.database);
    auto held = table_locks_.find({db, Fold(table.name)});
    if (held == table_locks_.end() || held->second.spid == s.spid) continue;
    if (std::optional<Step> wait = Block(s, attempt, s.lock_timeout)) return wait;
    // A query has sent its columns by the time its scan waits for the
    // table: the error comes within its result.
    if ((statement.kind == Statement::Kind::kSelect && statement.select) || statement.query) {
      ModelAnswer answer = ErrorAnswer(kLockTimeout);
      answer.kind = ModelAnswer::Kind::kHeaderThenError;
      const std::size_t columns = statement.select ? statement.select->items.size() : 1;
      for (std::size_t i = 0; i < columns; ++i) answer.columns.push_back(u"");
      out.push_back(std::move(answer));
    } else {
      out.push_back(ErrorAnswer(kLockTimeout));
    }
    // An empty Step is done: the statement ends with the timeout and the batch goes on.
    return Step{};
  }
  return std::nullopt;
}

// A statement that holds others: where it stands, frame by frame.
struct Continuation {
  struct Frame {
    std::vector<const Statement*> statements;
    std::size_t next = 0;
    const Statement* loop = nullptr;  // a WHILE whose body this is
    // EXEC of a string: its own statements, and the caller's variables,
    // given back when it ends.
    std::shared_ptr<const std::vector<Statement>> batch;
    std::optional<ServerModel::Variables> caller_variables;
  };
  // The stack of statement lists being walked, innermost last.
  std::vector<Frame> frames;
  // Turns counted across every loop of this continuation together.
  std::int64_t iterations = 0;
};

namespace {

// A WHILE that never ends would hold the peer for ever: past this many
// turns of its loops the batch stops with an error, which no server gives.
constexpr std::int64_t kMostLoopTurns = 100'000;

// An IF counts only when one of its branches holds others; a plain IF runs whole through Run.
bool HoldsOthers(const Statement& statement) {
  switch (statement.kind) {
    case Statement::Kind::kBlock:
    case Statement::Kind::kWhile:
    case Statement::Kind::kExecString:
      return true;
    case Statement::Kind::kIf:
      return HoldsOthers(*statement.then_branch) ||
             (statement.else_branch && HoldsOthers(*statement.else_branch));
    default:
      return false;
  }
}

}  // namespace

Step ServerModel::Execute(int spid, const Statement& statement, Attempt& attempt, bool doom,
                          std::vector<ModelAnswer>& out) {
  Session& s = S(spid);
  const Step step = HoldsOthers(statement) ? ExecuteCompound(s, statement, attempt, out)
                                           : ExecuteOne(s, statement, attempt, out);
  // After a completed statement inside a transaction, doom makes that transaction uncommittable.
  if (doom && step.kind == Step::Kind::kDone && s.trancount > 0) s.doomed = true;
  return step;
}

Step ServerModel::ExecuteOne(Session& s, const Statement& statement, Attempt& attempt,
                             std::vector<ModelAnswer>& out) {
  // Answers are collected here and appended at the end, so every path leaves them in order in out.
  std::vector<ModelAnswer> answers;
  Step step;
  try {
    // An opaque statement still opens the implicit transaction a real one would.
    if (statement.kind == Statement::Kind::kOpaque) ImplicitBegin(s, answers);
    if (std::optional<Step> locked = CheckTableLocks(s, statement, attempt, answers)) {
      step = *locked;
    } else {
      try {
        step = Run(s, statement, attempt, answers);
      } catch (const Unmodelled&) {
        // A table gone since the batch was read: answered as text the
        // model does not read.
        ImplicitBegin(s, answers);
        step = Step{};
      }
      // A completed statement with TABLOCKX inside a transaction holds that table until the
      // transaction ends.
      if (step.kind == Step::Kind::kDone && s.trancount > 0) {
        for (const sql::TableRef& table : statement.tables) {
          if (!HasHint(table.hints, u"TABLOCKX")) continue;
          const std::u16string db = Fold(table.database.empty() ? s.database : table.database);
          table_locks_[{db, Fold(table.name)}] = TableLock{s.spid, true};
        }
      }
    }
  } catch (const StatementFailure& failure) {
    // The failure becomes an error answer and the statement counts as done, so the batch goes on.
    answers.push_back(ErrorAnswer(failure.error));
    step = Step{};
  } catch (const Blocked&) {
    // A row another transaction holds: wait for it, or time out.
    if (std::optional<Step> wait = Block(s, attempt, s.lock_timeout)) {
      // The wait step goes back to the caller, which retries the statement with the same Attempt.
      step = *wait;
    } else {
      answers.push_back(ErrorAnswer(kLockTimeout));
      step = Step{};
    }
  }
  out.insert(out.end(), answers.begin(), answers.end());
  return step;
}

bool ServerModel::HoldsTable(int spid, const sql::Source& source) {
  Session& s = S(spid);
  // Used by sql::Parse for an EXEC string to know which tables the model holds; the database is
  // found as in Update.
  Database* db = source.database.empty() ? &Db(s.database) : nullptr;
  for (Database& other : databases_) {
    if (!db && sql::EqualsIgnoringCase(other.name, source.database)) db = &other;
  }
  return db && ResolveTable(s, *db, source.schema, source.name);
}

Step ServerModel::ExecuteCompound(Session& s, const Statement& statement, Attempt& attempt,
                                  std::vector<ModelAnswer>& out) {
  if (!attempt.continuation) {
    // Made on the first call and kept in the Attempt while the statement blocks, so a retry
    // resumes at the statement that blocked.
    attempt.continuation = std::make_shared<Continuation>();
    Continuation::Frame first;
    first.statements = {&statement};
    attempt.continuation->frames.push_back(std::move(first));
  }
  Continuation& here = *attempt.continuation;
  auto push = [&](std::vector<const Statement*> statements, const Statement* loop = nullptr) {
    Continuation::Frame frame;
    frame.statements = std::move(statements);
    frame.loop = loop;
    here.frames.push_back(std::move(frame));
  };
  // A condition that fails ends its statement; nullopt then.
  auto condition = [&](const Expr& e) -> std::optional<bool> {
    try {
      Evaluator evaluator(*this, s);
      // Unknown counts as false; nullopt comes only from a failure, whose error is answered, or
      // from an unmodelled table, which is silent.
      return evaluator.Condition(e).value_or(false);
    } catch (const StatementFailure& failure) {
      out.push_back(ErrorAnswer(failure.error));
    } catch (const Unmodelled&) {
    }
    return std::nullopt;
  };
  while (!here.frames.empty()) {
    const std::size_t top = here.frames.size() - 1;
    Continuation::Frame& frame = here.frames[top];
    // At the end of a frame a loop re-tests its condition and starts over; any other frame is
    // popped, giving back an EXEC string's caller variables.
    if (frame.next == frame.statements.size()) {
      if (frame.loop) {
        // The batch stops on turn 100,001 with error 50000, leaving the rest of the batch unrun.
        if (++here.iterations > kMostLoopTurns) {
          out.push_back(ErrorAnswer({50000, 16, u"TdsPeer: a loop of the batch turned too often."}));
          here.frames.clear();
          break;
        }
        if (condition(*frame.loop->value).value_or(false)) {
          frame.next = 0;
          continue;
        }
      }
      if (frame.caller_variables) s.variables = std::move(*frame.caller_variables);
      here.frames.pop_back();
      continue;
    }
    const Statement& current = *frame.statements[frame.next];
    switch (current.kind) {
      case Statement::Kind::kBlock: {
        ++frame.next;
        std::vector<const Statement*> body;
        for (const Statement& inner : current.body) body.push_back(&inner);
        push(std::move(body));
        continue;
      }
      case Statement::Kind::kWhile:
        ++frame.next;
        // The WHILE body is its single statement body[0]; the frame's loop pointer makes the end
        // of that frame re-test the condition.
        if (condition(*current.value).value_or(false)) push({&current.body[0]}, &current);
        continue;
      case Statement::Kind::kIf:
        if (HoldsOthers(current)) {
          ++frame.next;
          const std::optional<bool> yes = condition(*current.value);
          // A failed condition runs neither branch.
          if (!yes) continue;
          if (*yes) {
            push({current.then_branch.get()});
          } else if (current.else_branch) {
            push({current.else_branch.get()});
          }
          continue;
        }
        // An IF whose branches are plain statements falls through to ExecuteOne, which runs it
        // through Run.
        break;
      case Statement::Kind::kExecString: {
        ++frame.next;
        // The string is a batch of its own: compiled when it runs, with
        // variables of its own; the caller's come back after it.
        std::u16string text;
        try {
          Evaluator evaluator(*this, s);
          const Value v = evaluator.Evaluate(*current.value);
          // A NULL string leaves the text empty and parses to an empty batch.
          if (!v.null()) text = sql::Convert(v, {sql::Base::kNVarChar, -1}).text;
        } catch (const StatementFailure& failure) {
          out.push_back(ErrorAnswer(failure.error));
          continue;
        }
        auto batch = std::make_shared<const std::vector<Statement>>(
            sql::Parse(text, [&](const sql::Source& source) { return HoldsTable(s.spid, source); }));
        // The caller's variables are moved out so the string compiles with none; they come back on
        // a compile error or when the string's frame ends.
        Variables caller = std::move(s.variables);
        if (std::optional<SqlError> error =
                CompileBatch(s, *batch, std::vector<bool>(batch->size(), false))) {
          s.variables = std::move(caller);
          out.push_back(ErrorAnswer(*error));
          continue;
        }
        std::vector<const Statement*> statements;
        for (const Statement& inner : *batch) statements.push_back(&inner);
        Continuation::Frame inner;
        inner.statements = std::move(statements);
        inner.batch = std::move(batch);
        inner.caller_variables = std::move(caller);
        here.frames.push_back(std::move(inner));
        continue;
      }
      default:
        break;
    }
    const Step step = ExecuteOne(s, current, attempt, out);
    // The frame's next is not advanced, so the same statement runs again once woken.
    if (step.kind == Step::Kind::kBlocked) return step;  // goes on from here once woken
    if (step.kind != Step::Kind::kDone) {
      attempt.continuation.reset();
      return step;
    }
    // The finished statement is passed over, in the frame it came from.
    ++here.frames[top].next;
    // The next statement waits afresh.
    attempt.waited = attempt.timed_out = attempt.started = false;
    attempt.deadline.reset();
  }
  attempt.continuation.reset();
  return {};
}

void ServerModel::Doom(int spid) {
  Session& s = S(spid);
  // Only an open transaction can be doomed.
  if (s.trancount > 0) s.doomed = true;
}

Step ServerModel::Run(Session& s, const Statement& statement, Attempt& attempt,
                      std::vector<ModelAnswer>& out) {
  switch (statement.kind) {
    case Statement::Kind::kOpaque:
    case Statement::Kind::kInvalid:
    case Statement::Kind::kSetOption:
      // These change nothing the model holds.
      return {};
    case Statement::Kind::kSetImplicit:
      s.implicit_transactions = statement.on;
      return {};
    case Statement::Kind::kSetDeadlockPriority:
      s.deadlock_priority = static_cast<int>(statement.number);
      return {};
    case Statement::Kind::kSetLockTimeout:
      s.lock_timeout = statement.number;
      return {};
    case Statement::Kind::kSetIsolation:
      s.isolation = statement.isolation;
      return {};
    case Statement::Kind::kDeclare: {
      Evaluator evaluator(*this, s);
      for (const auto& d : statement.declarations) {
        Assign(s, d.name, d.value ? evaluator.Evaluate(*d.value) : Value::Null());
      }
      return {};
    }
    case Statement::Kind::kSetVariable: {
      Evaluator evaluator(*this, s);
      Assign(s, statement.variable, evaluator.Evaluate(*statement.value));
      return {};
    }
    case Statement::Kind::kSelect: {
      const Select& select = *statement.select;
      // A SELECT reading a table opens the implicit transaction; one without FROM does not.
      if (!select.sources.empty()) ImplicitBegin(s, out);
      Evaluator evaluator(*this, s);
      Evaluator::Rows rows = evaluator.Query(select);
      if (select.assignment) {
        // Each row assigns in turn, so the last row's values remain; with no rows the variables
        // keep their values.
        for (const auto& row : rows.rows) {
          for (std::size_t i = 0; i < select.items.size(); ++i) Assign(s, select.items[i].variable, row[i]);
        }
        return {};
      }
      ModelAnswer answer;
      answer.columns = std::move(rows.columns);
      for (const auto& row : rows.rows) {
        auto& rendered = answer.rows.emplace_back();
        for (const Value& v : row) rendered.push_back(sql::Render(v));
      }
      out.push_back(std::move(answer));
      return {};
    }
    case Statement::Kind::kBegin:
      // With implicit transactions on and none open, this makes the trancount 2.
      ImplicitBegin(s, out);
      Begin(s, out);
      return {};
    case Statement::Kind::kCommit:
      return Commit(s, out, true);
    case Statement::Kind::kRollback:
      Rollback(s, out);
      return {};
    case Statement::Kind::kIf: {
      Evaluator evaluator(*this, s);
      const std::optional<bool> condition = evaluator.Condition(*statement.value);
      // An unknown condition takes the ELSE, as false does.
      if (condition && *condition) return Run(s, *statement.then_branch, attempt, out);
      if (statement.else_branch) return Run(s, *statement.else_branch, attempt, out);
      return {};
    }
    case Statement::Kind::kExec:
      return Procedure(s, statement, attempt, out);
    case Statement::Kind::kUpdate:
      Update(s, statement, out);
      return {};
    case Statement::Kind::kDeclareCursor:
    case Statement::Kind::kOpen:
    case Statement::Kind::kFetch:
    case Statement::Kind::kClose:
    case Statement::Kind::kDeallocate:
      CursorStatement(s, statement);
      return {};
    case Statement::Kind::kBlock:
    case Statement::Kind::kWhile:
    case Statement::Kind::kExecString:
      // Run by ExecuteCompound, statement by statement.
      throw std::logic_error("a statement that holds others run as one");
  }
  return {};
}

// ---- User tables --------------------------------------------------------------

void ServerModel::CreateTable(const std::u16string& database, const UserTable& table) {
  Database& db = Db(database);
  // The table's names compare as the database's collation decides.
  db.tables.Create(table, sql::CaseSensitive(db.collation));
  ++releases_;
}

TableRows ServerModel::ReadTable(const std::u16string& database, const std::u16string& schema,
                                 const std::u16string& table) {
  const Database* db = FindDb(database);
  // Only the committed rows are read, never a writer's pending version; a missing database or
  // table throws invalid_argument.
  Database* found = db ? &Db(database) : nullptr;
  TableData* data = found ? found->tables.Find(schema, table, sql::CaseSensitive(found->collation)) : nullptr;
  if (!data) throw std::invalid_argument("no table " + ToUtf8(schema) + "." + ToUtf8(table));
  TableRows rows;
  for (const Row& row : data->rows) {
    auto& rendered = rows.emplace_back();
    for (const Value& v : row) rendered.push_back(sql::Render(v));
  }
  return rows;
}

void ServerModel::SetDefaultSchema(const std::u16string& database, const std::u16string& login,
                                   const std::u16string& schema) {
  Database& db = Db(database);
  db.default_schemas[Fold(login)] = schema;
  // SchemaId registers the schema in the database's tables even before any table uses it.
  db.tables.SchemaId(schema, sql::CaseSensitive(db.collation));
}

std::u16string ServerModel::DefaultSchema(const Session& s, const Database& db) const {
  // sysadmin's user is dbo, whatever default schema its login was given.
  if (Fold(s.login) == u"SA") return u"dbo";
  auto found = db.default_schemas.find(Fold(s.login));
  return found == db.default_schemas.end() ? u"dbo" : found->second;
}

TableData* ServerModel::ResolveTable(Session& s, Database& db, std::u16string_view schema,
                                     std::u16string_view name) {
  const bool cs = sql::CaseSensitive(db.collation);
  // A two-part name looks only in its schema; a one-part one tries the default schema, then dbo.
  if (!schema.empty()) return db.tables.Find(schema, name, cs);
  if (TableData* own = db.tables.Find(DefaultSchema(s, db), name, cs)) return own;
  return db.tables.Find(u"dbo", name, cs);
}

const std::vector<Row>& ServerModel::VisibleRows(const Session& s, const TableData& table, bool dirty) const {
  // Another session's changes are seen only by a dirty read; the lock
  // their UPDATE holds makes every other reader wait for its end.
  if (table.writer != 0 && (table.writer == s.spid || dirty)) return table.written;
  return table.rows;
}

void ServerModel::Update(Session& s, const Statement& statement, std::vector<ModelAnswer>& out) {
  ImplicitBegin(s, out);
  const sql::Source& target = statement.target;
  Database* db = target.database.empty() ? &Db(s.database) : nullptr;
  for (Database& other : databases_) {
    if (!db && sql::EqualsIgnoringCase(other.name, target.database)) db = &other;
  }
  TableData* table = db ? ResolveTable(s, *db, target.schema, target.name) : nullptr;
  // The implicit transaction above is already open even when the target table is not modelled.
  if (!table) return;  // a table the model does not hold: text it does not read
  // Recorded before the columns are checked, so a failing update is recorded too.
  updates_run.push_back({db->name, table->schema, table->name, static_cast<int>(statement.assignments.size())});
  const bool cs = sql::CaseSensitive(db->collation);
  std::vector<std::size_t> columns;
  for (const sql::Assignment& assignment : statement.assignments) {
    std::size_t i = 0;
    while (i < table->columns.size() && sql::CompareText(table->columns[i].name, assignment.column, cs) != 0) ++i;
    // Each assigned column must exist (207) and must not be a rowversion (272); both are checked
    // before any row is touched.
    if (i == table->columns.size()) Fail(207, u"Invalid column name '" + assignment.column + u"'.");
    if (table->columns[i].rowversion) Fail(272, u"Cannot update a timestamp column.");
    columns.push_back(i);
  }
  std::vector<Shape> shapes(1);
  shapes[0].name = target.name;
  for (const ColumnDef& column : table->columns) {
    shapes[0].columns.push_back(column.name);
    shapes[0].types.push_back(column.type);
  }
  // before is what this session sees, its own pending version included; after starts as a copy
  // that only assigned cells change.
  const std::vector<Row>& before = VisibleRows(s, *table, false);
  std::vector<Row> after = before;
  std::vector<std::size_t> changed;
  Evaluator evaluator(*this, s);
  for (std::size_t r = 0; r < before.size(); ++r) {
    // Every value is computed from the row as it was before the statement.
    evaluator.PushRow(&before[r], &shapes);
    try {
      if (statement.value && !evaluator.Condition(*statement.value).value_or(false)) {
        evaluator.PopRow();
        continue;
      }
      for (std::size_t k = 0; k < columns.size(); ++k) {
        const ColumnDef& column = table->columns[columns[k]];
        // Each value is converted to its column's type.
        after[r][columns[k]] = sql::Convert(evaluator.Evaluate(*statement.assignments[k].value), column.type);
      }
    } catch (...) {
      evaluator.PopRow();
      throw;
    }
    evaluator.PopRow();
    changed.push_back(r);
  }
  // A CHECK constraint that is false for a changed row cancels the whole
  // statement; unknown (NULL) satisfies it.
  for (std::size_t r : changed) {
    for (const CheckDef& check : table->checks) {
      evaluator.PushRow(&after[r], &shapes);
      std::optional<bool> holds;
      try {
        holds = evaluator.Condition(*check.condition);
      } catch (...) {
        evaluator.PopRow();
        throw;
      }
      evaluator.PopRow();
      if (holds && !*holds) {
        Fail(547, u"The UPDATE statement conflicted with the CHECK constraint \"" + check.name +
                      u"\". The conflict occurred in database \"" + db->name + u"\", table \"" +
                      table->schema + u"." + table->name + u"\".");
      }
    }
  }
  // Outside a transaction the new rows are written at once; inside, they become the writer's
  // version and the table is held exclusively.
  if (s.trancount == 0) {
    table->rows = std::move(after);
  } else {
    // The transaction's own version, and the table held to its end.
    table->writer = s.spid;
    table->written = std::move(after);
    table_locks_[{Fold(db->name), Fold(table->name)}] = TableLock{s.spid, true};
  }
  ++releases_;
}

// ---- Cursors ------------------------------------------------------------------

void ServerModel::CursorStatement(Session& s, const Statement& statement) {
  // Cursor names fold as variable names do.
  const std::u16string key = InstanceKey(statement.variable);
  auto found = s.cursors.find(key);
  if (statement.kind == Statement::Kind::kDeclareCursor) {
    if (found != s.cursors.end()) {
      Fail(16915, u"A cursor with the name '" + statement.variable + u"' already exists.");
    }
    Cursor cursor;
    cursor.name = statement.variable;
    cursor.select = statement.cursor_select;
    s.cursors[key] = std::move(cursor);
    return;
  }
  if (found == s.cursors.end()) {
    Fail(16916, u"A cursor with the name '" + statement.variable + u"' does not exist.");
  }
  Cursor& cursor = found->second;
  switch (statement.kind) {
    case Statement::Kind::kOpen: {
      if (cursor.open) Fail(16905, u"The cursor is already open.");
      // Its rows are read when it opens.
      Evaluator evaluator(*this, s);
      // The rows are read once at OPEN; later changes to the tables do not reach the cursor.
      cursor.rows = evaluator.Query(*cursor.select).rows;
      cursor.next = 0;
      cursor.open = true;
      return;
    }
    case Statement::Kind::kFetch: {
      if (!cursor.open) Fail(16917, u"Cursor is not open.");
      const std::size_t columns = cursor.select->items.size();
      // The number of INTO variables must equal the cursor's columns (16924).
      if (statement.targets.size() != columns) {
        Fail(16924, u"Cursorfetch: The number of variables declared in the INTO list must match that "
                    u"of selected columns.");
      }
      if (cursor.next >= cursor.rows.size()) {
        // Past the last row @@FETCH_STATUS becomes -1 and the variables keep their values.
        s.fetch_status = -1;
        return;
      }
      const std::vector<Value>& row = cursor.rows[cursor.next++];
      for (std::size_t i = 0; i < columns; ++i) Assign(s, statement.targets[i], row[i]);
      s.fetch_status = 0;
      return;
    }
    case Statement::Kind::kClose:
      if (!cursor.open) Fail(16917, u"Cursor is not open.");
      cursor.open = false;
      // CLOSE drops the rows; DEALLOCATE below removes the cursor whether open or not.
      cursor.rows.clear();
      return;
    case Statement::Kind::kDeallocate:
      s.cursors.erase(found);
      return;
    default:
      return;
  }
}

Step ServerModel::Procedure(Session& s, const Statement& statement, Attempt& attempt,
                            std::vector<ModelAnswer>& out) {
  // The arguments by position, named ones put in their place.
  static const std::vector<std::u16string> kGetAppLock = {u"@RESOURCE", u"@LOCKMODE", u"@LOCKOWNER",
                                                          u"@LOCKTIMEOUT", u"@DBPRINCIPAL"};
  static const std::vector<std::u16string> kReleaseAppLock = {u"@RESOURCE", u"@LOCKOWNER", u"@DBPRINCIPAL"};
  static const std::vector<std::u16string> kAddProperty = {
      u"@NAME", u"@VALUE", u"@LEVEL0TYPE", u"@LEVEL0NAME", u"@LEVEL1TYPE",
      u"@LEVEL1NAME", u"@LEVEL2TYPE", u"@LEVEL2NAME"};
  // The parameter names are upper case, matching Fold of a named argument.
  const std::vector<std::u16string>& names =
      statement.procedure == sql::Procedure::kGetAppLock       ? kGetAppLock
      : statement.procedure == sql::Procedure::kReleaseAppLock ? kReleaseAppLock
                                                               : kAddProperty;
  const std::u16string procedure = statement.procedure == sql::Procedure::kGetAppLock ? u"sp_getapplock"
                                   : statement.procedure == sql::Procedure::kReleaseAppLock
                                       ? u"sp_releaseapplock"
                                       : u"sp_addextendedproperty";
  std::vector<std::optional<Value>> args(names.size());
  Evaluator evaluator(*this, s);
  for (std::size_t i = 0; i < statement.arguments.size(); ++i) {
    const sql::Argument& a = statement.arguments[i];
    std::size_t at = i;
    if (!a.name.empty()) {
      // A named argument lands at its parameter's position; an unknown name gives names.size() and
      // error 8145.
      at = static_cast<std::size_t>(std::find(names.begin(), names.end(), Fold(a.name)) - names.begin());
    }
    if (at >= names.size()) {
      Fail(8145, (a.name.empty() ? u"Too many arguments" : a.name + u" is not a parameter") +
                     u" for procedure " + procedure + u".");
    }
    // DEFAULT leaves the slot empty, as an omitted argument does.
    if (!a.is_default) args[at] = evaluator.Evaluate(*a.value);
  }
  auto text = [&](std::size_t i) -> std::optional<std::u16string> {
    if (!args[i] || args[i]->null()) return std::nullopt;
    return sql::Convert(*args[i], {sql::Base::kNVarChar, -1}).text;
  };
  // The code goes to the EXEC's return variable when there is one, and the statement is done.
  auto give = [&](std::int64_t code) {
    if (!statement.return_variable.empty()) Assign(s, statement.return_variable, Value::Int(code));
    return Step{};
  };
  auto info = [&](std::int32_t number, std::u16string message) {
    out.push_back(ErrorAnswer({number, 10, std::move(message)}));
  };

  if (statement.procedure == sql::Procedure::kAddExtendedProperty) {
    ImplicitBegin(s, out);
    std::optional<std::u16string> name = text(0);
    if (!name) {
      Fail(15600, u"An invalid parameter or option was specified for procedure 'sp_addextendedproperty'.");
    }
    // Names past 128 characters are cut to 128 before any comparison.
    if (name->size() > 128) name->resize(128);
    if (denied_alter_.count(Fold(s.login))) {
      Fail(15247, u"User does not have permission to perform this action.");
    }
    if (s.doomed) {
      Fail(3930, u"The current transaction cannot be committed and cannot support operations "
                 u"that write to the log file. Roll back the transaction.");
    }
    Database& db = Db(s.database);
    const bool cs = sql::CaseSensitive(db.collation);
    auto same = [&](const std::u16string& other) {
      // Equal only with equal length and equal in the database's collation.
      return other.size() == name->size() && sql::CompareText(other, *name, cs) == 0;
    };
    bool exists = std::any_of(db.properties.begin(), db.properties.end(),
                              [&](const auto& p) { return same(p.first); });
    const std::u16string key = Fold(db.name);
    bool held_by_other = false;
    for (const auto& [spid, other] : sessions_) {
      for (const Pending& p : other.pending) {
        if (p.database != key || !same(p.name)) continue;
        (spid == s.spid ? exists : held_by_other) = true;
      }
    }
    if (exists) {
      Fail(15233, u"Property cannot be added. Property '" + *name +
                      u"' already exists for 'object specified'.");
    }
    if (held_by_other) {
      if (std::optional<Step> wait = Block(s, attempt, s.lock_timeout)) return *wait;
      // The wait ended without the property being freed: the lock timeout error.
      throw StatementFailure{kLockTimeout};
    }
    Value value = args[1] ? *args[1] : Value::Null();
    // Inside a transaction the property waits as pending until EndTransaction; outside it is added
    // at once.
    if (s.trancount > 0) {
      s.pending.push_back(Pending{key, *name, std::move(value)});
    } else {
      db.properties.emplace_back(*name, std::move(value));
      ++releases_;
    }
    return give(0);
  }

  std::optional<std::u16string> resource = text(0);
  const std::size_t owner_at = statement.procedure == sql::Procedure::kGetAppLock ? 2 : 1;
  // The owner defaults to Transaction and is folded, so any case is accepted.
  const std::u16string owner = Fold(text(owner_at).value_or(u"Transaction"));
  if (owner != u"TRANSACTION" && owner != u"SESSION") {
    info(15625, u"Option '" + *text(owner_at) + u"' not recognized for '@LockOwner' parameter.");
    return give(-999);
  }
  // A NULL resource returns -999 with no message.
  if (!resource) return give(-999);
  // Resource names past 255 characters are cut to 255.
  if (resource->size() > 255) resource->resize(255);
  const std::pair<std::u16string, std::u16string> key{Fold(s.database), *resource};
  auto held = app_locks_.find(key);

  if (statement.procedure == sql::Procedure::kReleaseAppLock) {
    if (held == app_locks_.end() || held->second.spid != s.spid) {
      out.push_back(ErrorAnswer({1223, 16,
                                 u"Cannot release the application lock (Database Principal: 'public', "
                                 u"Resource: '" + *resource + u"') because it is not currently held."}));
      return give(-999);
    }
    // Each sp_getapplock by the holder adds to the count, so the lock goes only when every acquire
    // has been released.
    if (--held->second.count == 0) app_locks_.erase(held);
    ++releases_;
    return give(0);
  }

  const std::optional<std::u16string> mode = text(1);
  static const char16_t* const kModes[] = {u"SHARED", u"UPDATE", u"INTENTSHARED",
                                           u"INTENTEXCLUSIVE", u"EXCLUSIVE"};
  if (!mode || std::none_of(std::begin(kModes), std::end(kModes),
                            [&](const char16_t* m) { return Fold(*mode) == m; })) {
    info(15625, u"Option '" + mode.value_or(u"NULL") + u"' not recognized for '@LockMode' parameter.");
    return give(-999);
  }
  if (owner == u"TRANSACTION" && s.trancount == 0) {
    info(15626, u"You attempted to acquire a transactional application lock without an active transaction.");
    return give(-999);
  }
  std::int64_t timeout = s.lock_timeout;
  if (args[3] && !args[3]->null()) timeout = sql::ToInt64(sql::Convert(*args[3], {sql::Base::kInt}));
  if (held != app_locks_.end() && held->second.spid != s.spid) {
    // Held by another: no wait (timeout 0), a wait that timed out, or a covered attempt returns
    // -1.
    if (timeout == 0 || attempt.timed_out || attempt.covered) return give(-1);
    // The cases where Block gives nullopt, a timeout of 0 or one already passed, were returned
    // above, so it holds a step here.
    return *Block(s, attempt, timeout);
  }
  if (held == app_locks_.end()) {
    app_locks_[key] = AppLock{s.spid, owner == u"SESSION", 1};
  } else {
    ++held->second.count;
  }
  // 1 when the lock came after a wait, 0 when it was granted at once.
  return give(attempt.waited ? 1 : 0);
}

Step ServerModel::TransactionManager(int spid, TmRequest request, bool new_transaction,
                                     std::vector<ModelAnswer>& out) {
  Session& s = S(spid);
  // Microsoft's drivers keep the session in implicit mode and end a
  // transaction with IF @@TRANCOUNT > 0 COMMIT TRAN (or ROLLBACK TRAN).
  if (emulate_microsoft_driver) {
    switch (request) {
      case TmRequest::kBegin:
        s.implicit_transactions = true;
        return {};
      case TmRequest::kCommit:
        if (drop_at_commit) return Step{Step::Kind::kDrop};
        if (s.trancount > 0) return Commit(s, out, false);
        return {};
      case TmRequest::kRollback:
        if (s.trancount > 0) Rollback(s, out);
        return {};
    }
  }
  switch (request) {
    case TmRequest::kBegin:
      Begin(s, out);
      return {};
    case TmRequest::kCommit: {
      if (drop_at_commit) return Step{Step::Kind::kDrop};
      // A commit that only acknowledges keeps the transaction open, so no new one is begun after
      // it.
      const bool acknowledged_only = acknowledge_without_committing && s.trancount == 1 && !s.doomed &&
                                     !drop_after_commit && !settle_delay;
      Step step = Commit(s, out, false);
      // A new transaction follows only a commit that is done and really committed.
      if (step.kind == Step::Kind::kDone && new_transaction && !acknowledged_only) Begin(s, out);
      return step;
    }
    case TmRequest::kRollback:
      Rollback(s, out);
      if (new_transaction) Begin(s, out);
      return {};
  }
  return {};
}

}  // namespace torva::test
