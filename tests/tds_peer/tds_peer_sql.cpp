/*
 * Reads a subset of T-SQL and evaluates its values for the test peer. Parse lexes the text, cuts
 * it into pieces at each ';' outside parentheses and blocks, lets Parser read each piece into
 * Statement trees, then scans each statement's own tokens for the tables it names. A statement
 * Parser cannot read ends its piece: it and everything after it become one opaque statement, or an
 * invalid one carrying a batch-level syntax error. The value helpers convert, compare, render and
 * match values as the modelled server does, and report failures by throwing StatementFailure with
 * the server's error number.
 */
#include "tds_peer_sql.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/unicode.h"

namespace torva::test::sql {
namespace {

// Used only on snprintf output and fixed ASCII words, where UTF-8 and ASCII agree.
std::u16string Ascii(const std::string& text) { return FromUtf8(text); }

// Upper-cases ASCII letters only; every other code unit, accented letters included, is kept as
// written. The keyword lists below hold upper-case entries to match this.
std::u16string Upper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// '#' begins a word, so #temp lexes as one word token; any code unit above 0x7F counts as a
// letter.
bool IsIdentifierStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'#' ||
         c > 0x7F;
}

// '@' and '$' may continue a name but not start one; a leading '@' is read by Lex as a variable
// instead.
bool IsIdentifierPart(char16_t c) {
  return IsIdentifierStart(c) || IsDigit(c) || c == u'@' || c == u'$';
}

// Besides ASCII white space, 0xA0 (no-break space) and 0xFEFF (byte-order mark) are skipped
// between tokens and trimmed around numbers and dates.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' ||
         c == 0x00A0 || c == 0xFEFF;
}

// Severity 16 unless given; the parser's syntax errors pass 15.
SqlError Error(std::int32_t number, std::u16string message, std::uint8_t severity = 16) {
  return SqlError{number, severity, std::move(message)};
}

// Aborts the current statement by exception, so a value function that calls it never returns a
// result.
[[noreturn]] void Fail(std::int32_t number, std::u16string message) {
  throw StatementFailure{Error(number, std::move(message))};
}

// ---- Dates ------------------------------------------------------------------

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to a civil date, for any year of the Gregorian
// calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Counts years from March so that a leap day falls at the end of a year; era is the 400-year
  // cycle of 146097 days, and the y - 399 term makes division floor for negative years. Tracing
  // the epoch: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of the year counted from March: month 3 gives (153 * 0 + 2) / 5 = 0 and month 1 gives (153
  // * 10 + 2) / 5 = 306.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// A DateTime broken into calendar fields of the proleptic Gregorian calendar, with ms in 0..999.
struct Civil {
  int year, month, day, hour, minute, second, ms;
};

Civil CivilFrom(DateTime time) {
  // DateTime.ms counts from 1900-01-01 (DateTimeOf subtracts that day), so day and time of day are
  // split first. The adjustment below makes the split floor for earlier times: ms = -1 gives day
  // -1 and rest 86,399,999, the last millisecond of the day before.
  std::int64_t days = time.ms / kMsPerDay;
  std::int64_t rest = time.ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  // Shifts the day count onto the March-based count DaysFromCivil uses, then inverts its steps:
  // era, day of era, year of era, day of year, month from March, day of month.
  const std::int64_t z = days + DaysFromCivil(1900, 1, 1) + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 0..9 are March to December, 10 and 11 are January and February of
  // the next civil year, which is why y gains one for them.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Civil{static_cast<int>(y),           static_cast<int>(m),
               static_cast<int>(d),           static_cast<int>(rest / 3'600'000),
               static_cast<int>(rest / 60'000 % 60), static_cast<int>(rest / 1000 % 60),
               static_cast<int>(rest % 1000)};
}

// Formats up to seven ints with one printf format; unused arguments default to 0 and are ignored
// by formats with fewer conversions.
std::u16string Format(const char* format, int a, int b = 0, int c = 0, int d = 0, int e = 0,
                      int f = 0, int g = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d, e, f, g);
  return Ascii(buffer);
}

// Styles follow CONVERT's numbers: 20 and 120 give seconds, 21, 25, 121 and 126 milliseconds, 23
// the date only and 112 digits only. Any other style, 0 included, gives the style-0 text.
std::u16string FormatDateTime(DateTime time, int style) {
  const Civil c = CivilFrom(time);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  switch (style) {
    case 20:
    case 120:
      return Format("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                    c.second);
    case 23:
      return Format("%04d-%02d-%02d", c.year, c.month, c.day);
    case 112:
      return Format("%04d%02d%02d", c.year, c.month, c.day);
    case 126:
      return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour,
                    c.minute, c.second, c.ms);
    case 21:
    case 25:
    case 121:
      return Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour,
                    c.minute, c.second, c.ms);
    default: {
      // Style 0: "Mon dd yyyy hh:miAM", the day and hour padded with spaces.
      const int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
      return Ascii(kMonths[c.month - 1]) +
             Format(" %2d %04d %2d:%02d", c.day, c.year, hour12, c.minute) +
             (c.hour < 12 ? u"AM" : u"PM");
    }
  }
}

// ---- Numbers ----------------------------------------------------------------

// Parses [-+]digits[.digits] with spaces around; nullopt if it is not one.
std::optional<Value> ParseNumber(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  std::size_t end = text.size();
  while (end > i && IsSpace(text[end - 1])) --end;
  bool negative = false;
  // A sign is taken once, before the digits; '--1' or '1-' then fail inside the loop.
  if (i < end && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  Int128 number = 0;
  int scale = 0, significant = 0;
  bool digits = false, point = false;
  for (; i < end; ++i) {
    if (IsDigit(text[i])) {
      // The cap is tested before the digit is added, so number never holds more than kMaxPrecision
      // significant digits. Leading zeros do not count, since significant only grows once number
      // is non-zero, but later zeros do: '100' has three.
      if (significant == kMaxPrecision) return std::nullopt;
      number = number * 10 + (text[i] - u'0');
      if (number != 0) ++significant;
      digits = true;
      // scale counts every digit after the point, trailing zeros included: '1.50' has scale 2.
      if (point) ++scale;
    } else if (text[i] == u'.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // A lone sign, a lone point or blank text is no number.
  if (!digits) return std::nullopt;
  if (negative) number = -number;
  // An integer is an int while it fits one, else a decimal of its digits;
  // 0.1 and 0.0 are decimal(1,1), 123.45 decimal(5,2).
  if (!point && number >= -2147483648LL && number <= 2147483647LL) {
    return Value::Int(static_cast<std::int64_t>(number));
  }
  // Precision is the largest of significant digits, scale and 1: '0.10' gives number 10,
  // significant 2, scale 2, decimal(2,2); '3000000000' has no point but exceeds int, giving
  // decimal(10,0).
  return Value::Decimal(number, {std::max({significant, scale, 1}), scale});
}

// Ints count as scale 0 so that CompareDecimals can line them up with decimals.
int ScaleOf(const Value& v) { return v.kind == Value::Kind::kDecimal ? v.scale : 0; }

bool Numeric(const Value& v) {
  return v.kind == Value::Kind::kInt || v.kind == Value::Kind::kDecimal;
}

// Type names as they appear in the server's conversion messages; a null value is named int.
std::u16string TypeName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kInt:
      return u"int";
    case Value::Kind::kDecimal:
      return u"numeric";
    case Value::Kind::kText:
      return v.unicode ? u"nvarchar" : u"varchar";
    case Value::Kind::kDateTime:
      return u"datetime";
    case Value::Kind::kGuid:
      return u"uniqueidentifier";
    case Value::Kind::kNull:
      break;
  }
  return u"int";
}

// want_decimal is set when the other operand is a decimal. Then a text that is no number fails
// 8114. Otherwise both a non-number and a decimal text such as '1.5' fail 245, because an int is
// wanted.
Value TextToNumber(const Value& text, bool want_decimal) {
  std::optional<Value> number = ParseNumber(text.text);
  if (!number || (!want_decimal && number->kind == Value::Kind::kDecimal)) {
    if (want_decimal) Fail(8114, u"Error converting data type " + TypeName(text) + u" to numeric.");
    Fail(245, u"Conversion failed when converting the " + TypeName(text) + u" value '" +
                  text.text + u"' to data type int.");
  }
  return *number;
}

bool IsHex(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Accepts 36 characters with dashes at 8, 13, 18 and 23, optionally inside braces, and returns
// them upper-cased so that equal GUIDs are equal as text.
std::optional<std::u16string> ParseGuid(std::u16string_view text) {
  if (text.size() == 38 && text.front() == u'{' && text.back() == u'}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != u'-' : !IsHex(text[i])) return std::nullopt;
  }
  return Upper(text);
}

// ---- Collation --------------------------------------------------------------

int CompareFolded(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  // Compares code unit by code unit after FoldCase, with no special handling of spaces; when one
  // string is a prefix of the other the shorter sorts first: 'AB' < 'ABC'.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = case_sensitive ? a[i] : FoldCase(a[i]);
    const char16_t y = case_sensitive ? b[i] : FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Only U+0020 is trimmed; a trailing tab still counts.
std::u16string_view TrimTrailingSpaces(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// ---- LIKE -------------------------------------------------------------------

struct PatternElement {
  // kAny is %, kOne is _, kSet a bracketed class, kChar one literal character, escaped ones
  // included.
  enum class Kind { kAny, kOne, kSet, kChar };
  Kind kind = Kind::kChar;
  char16_t c = 0;
  bool negated = false;
  // Inclusive ranges; a single member c is stored as (c, c).
  std::vector<std::pair<char16_t, char16_t>> ranges;
};

std::vector<PatternElement> ParsePattern(std::u16string_view pattern,
                                         std::optional<char16_t> escape) {
  std::vector<PatternElement> elements;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    PatternElement e;
    // An escape character makes the next character literal, % and _ included; an escape at the
    // very end of the pattern is read by the branches below as an ordinary character.
    if (escape && c == *escape && i + 1 < pattern.size()) {
      e.c = pattern[++i];
    } else if (c == u'%') {
      e.kind = PatternElement::Kind::kAny;
    } else if (c == u'_') {
      e.kind = PatternElement::Kind::kOne;
    } else if (c == u'[' && pattern.find(u']', i + 1) != std::u16string_view::npos) {
      const std::size_t close = pattern.find(u']', i + 1);
      std::u16string_view inside = pattern.substr(i + 1, close - i - 1);
      e.kind = PatternElement::Kind::kSet;
      if (!inside.empty() && inside.front() == u'^') {
        e.negated = true;
        inside.remove_prefix(1);
      }
      for (std::size_t k = 0; k < inside.size(); ++k) {
        // x-y is a range only when a character follows the '-', so in [a-] the '-' is a member.
        // Example [a-cx]: ranges (a,c) and (x,x).
        if (k + 2 < inside.size() && inside[k + 1] == u'-') {
          e.ranges.emplace_back(inside[k], inside[k + 2]);
          k += 2;
        } else {
          e.ranges.emplace_back(inside[k], inside[k]);
        }
      }
      i = close;
    } else {
      e.c = c;
    }
    elements.push_back(std::move(e));
  }
  return elements;
}

// kAny never matches a single character here: Like handles % itself.
bool MatchesOne(const PatternElement& e, char16_t c, bool case_sensitive) {
  const char16_t x = case_sensitive ? c : FoldCase(c);
  switch (e.kind) {
    case PatternElement::Kind::kOne:
      return true;
    case PatternElement::Kind::kChar:
      return x == (case_sensitive ? e.c : FoldCase(e.c));
    case PatternElement::Kind::kSet: {
      bool in = false;
      for (const auto& [low, high] : e.ranges) {
        const char16_t l = case_sensitive ? low : FoldCase(low);
        const char16_t h = case_sensitive ? high : FoldCase(high);
        if (x >= l && x <= h) in = true;
      }
      // Ranges are compared after folding both ends, so a case-insensitive [A-Z] also matches 'q'.
      // in != negated inverts the result for [^...], and an empty set [] matches nothing.
      return in != e.negated;
    }
    case PatternElement::Kind::kAny:
      break;
  }
  return false;
}

// ---- Lexer ------------------------------------------------------------------

bool IsSymbolPair(char16_t a, char16_t b) {
  // Two-character operators Lex keeps as one symbol token; any other symbol character is a token
  // of its own, so '<' followed by a space and '=' stays two tokens.
  static const char16_t* const kPairs[] = {u"<>", u"!=", u"<=", u">=", u"!<", u"!>", u"+=",
                                           u"-=", u"*=", u"/=", u"%=", u"&=", u"|=", u"^=",
                                           u"::"};
  for (const char16_t* pair : kPairs) {
    if (pair[0] == a && pair[1] == b) return true;
  }
  return false;
}

// ---- Parser -----------------------------------------------------------------

// The statement is not one the model reads: it stays opaque.
struct NotModel {};
// A syntax error the server would report before running the batch.
struct SyntaxError {
  SqlError error;
};

// Words that can never be a plain name: IsName, NameParts, CursorName and ScanTables refuse them
// as table, column, alias or cursor names. Entries are upper-case because InList upper-cases the
// word first.
const char16_t* const kReserved[] = {
    u"ADD", u"ALL", u"ALTER", u"AND", u"ANY", u"AS", u"ASC", u"AUTHORIZATION", u"BACKUP",
    u"BEGIN", u"BETWEEN", u"BREAK", u"BROWSE", u"BULK", u"BY", u"CASCADE", u"CASE", u"CHECK",
    u"CHECKPOINT", u"CLOSE", u"CLUSTERED", u"COALESCE", u"COLLATE", u"COLUMN", u"COMMIT",
    u"COMPUTE", u"CONSTRAINT", u"CONTAINS", u"CONTAINSTABLE", u"CONTINUE", u"CONVERT",
    u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP",
    u"CURRENT_USER", u"CURSOR", u"DATABASE", u"DBCC", u"DEALLOCATE", u"DECLARE", u"DEFAULT",
    u"DELETE", u"DENY", u"DESC", u"DISK", u"DISTINCT", u"DISTRIBUTED", u"DOUBLE", u"DROP",
    u"DUMP", u"ELSE", u"END", u"ERRLVL", u"ESCAPE", u"EXCEPT", u"EXEC", u"EXECUTE", u"EXISTS",
    u"EXIT", u"EXTERNAL", u"FETCH", u"FILE", u"FILLFACTOR", u"FOR", u"FOREIGN", u"FREETEXT",
    u"FREETEXTTABLE", u"FROM", u"FULL", u"FUNCTION", u"GOTO", u"GRANT", u"GROUP", u"HAVING",
    u"HOLDLOCK", u"IDENTITY", u"IDENTITY_INSERT", u"IDENTITYCOL", u"IF", u"IN", u"INDEX",
    u"INNER", u"INSERT", u"INTERSECT", u"INTO", u"IS", u"JOIN", u"KEY", u"KILL", u"LEFT",
    u"LIKE", u"LINENO", u"LOAD", u"MERGE", u"NATIONAL", u"NOCHECK", u"NONCLUSTERED", u"NOT",
    u"NULL", u"NULLIF", u"OF", u"OFF", u"OFFSETS", u"ON", u"OPEN", u"OPENDATASOURCE",
    u"OPENQUERY", u"OPENROWSET", u"OPENXML", u"OPTION", u"OR", u"ORDER", u"OUTER", u"OVER",
    u"PERCENT", u"PIVOT", u"PLAN", u"PRECISION", u"PRIMARY", u"PRINT", u"PROC", u"PROCEDURE",
    u"PUBLIC", u"RAISERROR", u"READ", u"READTEXT", u"RECONFIGURE", u"REFERENCES",
    u"REPLICATION", u"RESTORE", u"RESTRICT", u"RETURN", u"REVERT", u"REVOKE", u"RIGHT",
    u"ROLLBACK", u"ROWCOUNT", u"ROWGUIDCOL", u"RULE", u"SAVE", u"SCHEMA", u"SECURITYAUDIT",
    u"SELECT", u"SESSION_USER", u"SET", u"SETUSER", u"SHUTDOWN", u"SOME", u"STATISTICS",
    u"SYSTEM_USER", u"TABLE", u"TABLESAMPLE", u"TEXTSIZE", u"THEN", u"TO", u"TOP", u"TRAN",
    u"TRANSACTION", u"TRIGGER", u"TRUNCATE", u"TRY_CONVERT", u"TSEQUAL", u"UNION", u"UNIQUE",
    u"UNPIVOT", u"UPDATE", u"UPDATETEXT", u"USE", u"USER", u"VALUES", u"VARYING", u"VIEW",
    u"WAITFOR", u"WHEN", u"WHERE", u"WHILE", u"WITH", u"WITHIN", u"WRITETEXT"};

// Words that begin a statement: after a statement the model read, the next
// token must be one of these (or the end of the piece), else what the model
// read was only the start of something larger.
const char16_t* const kStatementStarts[] = {
    u"SET", u"DECLARE", u"SELECT", u"BEGIN", u"COMMIT", u"ROLLBACK", u"IF", u"EXEC",
    u"EXECUTE", u"UPDATE", u"INSERT", u"DELETE", u"WHILE", u"PRINT", u"RETURN", u"WAITFOR",
    u"CREATE", u"ALTER", u"DROP", u"USE", u"SAVE", u"TRUNCATE", u"MERGE", u"WITH", u"OPEN",
    u"FETCH", u"CLOSE", u"DEALLOCATE", u"GRANT", u"REVOKE", u"DENY", u"RAISERROR", u"THROW",
    u"GOTO", u"BREAK", u"CONTINUE", u"CHECKPOINT", u"DBCC", u"KILL", u"BACKUP", u"RESTORE",
    u"BULK", u"READTEXT", u"WRITETEXT", u"UPDATETEXT", u"RECONFIGURE", u"SHUTDOWN",
    u"SETUSER", u"REVERT"};

// Hint words that let a '(' right after a table name be read as old-style hints without WITH, as
// in FROM t (NOLOCK).
const char16_t* const kTableHints[] = {
    u"NOLOCK",       u"READUNCOMMITTED", u"TABLOCKX",      u"TABLOCK",     u"HOLDLOCK",
    u"UPDLOCK",      u"ROWLOCK",         u"XLOCK",         u"READPAST",    u"PAGLOCK",
    u"SERIALIZABLE", u"REPEATABLEREAD",  u"READCOMMITTED", u"READCOMMITTEDLOCK", u"NOWAIT"};

template <std::size_t N>
bool InList(std::u16string_view word, const char16_t* const (&list)[N]) {
  // Compares the ASCII-upper-cased word with each entry exactly, so entries must be upper-case and
  // non-ASCII letters must match as written.
  const std::u16string upper = Upper(word);
  return std::any_of(std::begin(list), std::end(list),
                     [&](const char16_t* entry) { return upper == entry; });
}

// The known views' column lists. ResolveExpr binds a view column to its index in this list plus
// the widths of the views before it in FROM, so the order of these names is part of every bound
// Expr.
const TableDef kExtendedPropertiesDef{
    Table::kExtendedProperties,
    {u"class", u"class_desc", u"major_id", u"minor_id", u"name", u"value"}};
const TableDef kBackupsetDef{Table::kBackupset,
                              {u"backup_set_id", u"media_set_id", u"database_name", u"database_guid", u"type",
                               u"backup_finish_date", u"is_copy_only"}};
const TableDef kBackupMediaFamilyDef{Table::kBackupMediaFamily,
                                     {u"media_set_id", u"family_sequence_number", u"physical_device_name"}};
const TableDef kRecoveryStatusDef{Table::kRecoveryStatus, {u"database_id", u"database_guid"}};
const TableDef kDatabasesDef{Table::kDatabases,
                             {u"name", u"database_id", u"collation_name",
                              u"is_read_committed_snapshot_on", u"recovery_model_desc",
                              u"log_reuse_wait_desc"}};

// The catalogue views of SQL Server 2000 that the conversion's queries
// read; their rows are the user tables of the database.
const TableDef kSysObjectsDef{Table::kSysObjects,
                              {u"name", u"id", u"xtype", u"uid", u"parent_obj", u"type"}};
const TableDef kSysColumnsDef{Table::kSysColumns,
                              {u"name", u"id", u"xtype", u"length", u"xprec", u"xscale", u"colid",
                               u"isnullable"}};

// Case-insensitive lookup by name; -1 when the view has no such column, which ResolveExpr takes as
// a cue to try the next source.
int ColumnIndex(const TableDef& table, std::u16string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (EqualsIgnoringCase(table.columns[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// Looks through args only, not into a subquery, so an aggregate inside a subquery does not make
// the outer expression an aggregate.
bool ContainsAggregate(const Expr& e) {
  if (e.kind == Expr::Kind::kAggregate) return true;
  return std::any_of(e.args.begin(), e.args.end(),
                     [](const auto& arg) { return arg && ContainsAggregate(*arg); });
}

// The first column of this very query used outside an aggregate.
std::u16string UngroupedColumn(const Expr& e) {
  // Aggregates are not descended into, and depth 0 keeps only columns bound to this query, not to
  // an outer one. Example: MAX(a) + b yields b; MAX(a) alone yields empty.
  if (e.kind == Expr::Kind::kAggregate) return {};
  if (e.kind == Expr::Kind::kColumn && e.depth == 0) return e.name;
  for (const auto& arg : e.args) {
    if (!arg) continue;
    std::u16string name = UngroupedColumn(*arg);
    if (!name.empty()) return name;
  }
  return {};
}

// A recursive-descent reader over the tokens [begin, end) of one piece. A statement outside the
// model raises NotModel and a batch-level syntax error raises SyntaxError; both unwind to Piece,
// which turns the rest of the piece into one statement. It holds the tokens by reference, so they
// must outlive it.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, std::size_t begin, std::size_t end,
         const TableKnown* known = nullptr)
      : t_(tokens), pos_(begin), end_(end), known_(known) {}

  // Index of the next unread token; ParseTypeName uses it to insist the whole text was one type.
  std::size_t position() const { return pos_; }

  // A column's type; nvarchar without a length is nvarchar(1).
  TypeSpec Type() { return ParseType(1); }

  // A whole condition with its columns left to bind by name.
  std::unique_ptr<Expr> Condition() {
    // The condition must use every token and hold no aggregate. It is bound against one nameless
    // source without a table, so an unqualified column binds with depth 0 and column -1 for the
    // run to resolve, while a qualified one matches no source and makes the text unreadable.
    auto condition = ParseCondition();
    if (pos_ != end_ || ContainsAggregate(*condition)) throw NotModel{};
    Select table;
    table.sources.emplace_back();
    std::vector<Select*> scopes{&table};
    ResolveExpr(*condition, scopes, false);
    return condition;
  }

  // Reads statements until the piece is used up. Each must end at a statement boundary, else what
  // was read was only a prefix. start and end are text offsets of the statement's first and last
  // token, which Parse later uses to find its tokens.
  std::vector<Statement> Piece() {
    std::vector<Statement> statements;
    while (pos_ < end_) {
      const std::size_t first = pos_;
      try {
        Statement statement = ParseStatement();
        if (!AtStatementBoundary()) throw NotModel{};
        statement.start = t_[first].start;
        statement.end = t_[pos_ - 1].end;
        statements.push_back(std::move(statement));
      } catch (const NotModel&) {
        // Nothing after an unreadable statement is parsed: the rest of the piece, whatever it
        // holds, becomes one opaque statement and the loop stops.
        statements.push_back(Rest(first, Statement::Kind::kOpaque));
        break;
      } catch (const SyntaxError& error) {
        // A syntax error likewise covers the rest of the piece and carries the error the batch is
        // to fail with.
        Statement invalid = Rest(first, Statement::Kind::kInvalid);
        invalid.error = error.error;
        statements.push_back(std::move(invalid));
        break;
      }
    }
    return statements;
  }

 private:
  // ---- Tokens ----

  const Token* Peek(std::size_t ahead = 0) const {
    // Null at end_, so every Peek-based test is false at the end of the piece instead of reading
    // the next piece's tokens.
    return pos_ + ahead < end_ ? &t_[pos_ + ahead] : nullptr;
  }
  bool IsWord(const Token* token, std::u16string_view keyword) const {
    // keyword must be given upper-case; only the token's text is upper-cased before the
    // comparison.
    return token && token->kind == Tok::kWord && Upper(token->text) == keyword;
  }
  bool IsSymbol(const Token* token, std::u16string_view symbol) const {
    return token && token->kind == Tok::kSymbol && token->text == symbol;
  }
  bool PeekWord(std::u16string_view keyword, std::size_t ahead = 0) const {
    return IsWord(Peek(ahead), keyword);
  }
  bool PeekSymbol(std::u16string_view symbol, std::size_t ahead = 0) const {
    return IsSymbol(Peek(ahead), symbol);
  }
  bool AcceptWord(std::u16string_view keyword) {
    if (!PeekWord(keyword)) return false;
    ++pos_;
    return true;
  }
  bool AcceptSymbol(std::u16string_view symbol) {
    if (!PeekSymbol(symbol)) return false;
    ++pos_;
    return true;
  }
  void ExpectWord(std::u16string_view keyword) {
    if (!AcceptWord(keyword)) throw NotModel{};
  }
  void ExpectSymbol(std::u16string_view symbol) {
    if (!AcceptSymbol(symbol)) throw NotModel{};
  }
  // Running out of tokens in mid-statement counts as outside the model, not as a syntax error.
  const Token& Take() {
    if (pos_ >= end_) throw NotModel{};
    return t_[pos_++];
  }
  // A plain name: a word that is no reserved keyword, or a quoted one.
  bool IsName(const Token* token) const {
    return token && (token->kind == Tok::kQuoted ||
                     (token->kind == Tok::kWord && !InList(token->text, kReserved)));
  }
  // The end of the piece, a word that starts a statement, or inside a
  // block the ';' or END after a statement.
  bool AtStatementBoundary() const {
    // A statement-start word counts even when it is not reserved (THROW); ';' and END let a
    // statement inside BEGIN ... END stop before the block's close.
    const Token* next = Peek();
    return !next || (next->kind == Tok::kWord && InList(next->text, kStatementStarts)) ||
           PeekSymbol(u";") || PeekWord(u"END");
  }

  // Takes the tokens from first to end_, consumes them all, and keeps only the @variables they
  // mention and whether they begin with SELECT, the sole facts recorded for a statement the model
  // cannot read.
  Statement Rest(std::size_t first, Statement::Kind kind) {
    Statement rest;
    rest.kind = kind;
    rest.start = t_[first].start;
    rest.end = t_[end_ - 1].end;
    rest.query = IsWord(&t_[first], u"SELECT");
    for (std::size_t i = first; i < end_; ++i) {
      if (t_[i].kind == Tok::kVariable) rest.mentioned_variables.push_back(t_[i].text);
    }
    pos_ = end_;
    return rest;
  }

  // ---- Statements ----

  Statement ParseStatement() {
    // Dispatches on the first word; a piece that starts with anything else (a symbol, a string, a
    // quoted name) is opaque.
    const Token* token = Peek();
    if (!token || token->kind != Tok::kWord) throw NotModel{};
    const std::u16string word = Upper(token->text);
    if (word == u"SET") return ParseSet();
    if (word == u"DECLARE") return ParseDeclare();
    if (word == u"SELECT") {
      Statement s;
      s.kind = Statement::Kind::kSelect;
      s.select = ParseSelect(true);
      return s;
    }
    if (word == u"BEGIN") {
      if (PeekWord(u"TRAN", 1) || PeekWord(u"TRANSACTION", 1)) {
        return ParseTransaction(Statement::Kind::kBegin);
      }
      // TRY, CATCH and DISTRIBUTED after BEGIN are not modelled; any other BEGIN is read as a
      // statement block.
      if (PeekWord(u"TRY", 1) || PeekWord(u"CATCH", 1) || PeekWord(u"DISTRIBUTED", 1)) throw NotModel{};
      return ParseBlock();
    }
    if (word == u"COMMIT") return ParseTransaction(Statement::Kind::kCommit);
    if (word == u"ROLLBACK") return ParseTransaction(Statement::Kind::kRollback);
    if (word == u"IF") return ParseIf();
    if (word == u"EXEC" || word == u"EXECUTE") {
      // EXEC followed by '(' runs a string; EXEC followed by a name calls a procedure.
      if (PeekSymbol(u"(", 1)) return ParseExecString();
      return ParseExec();
    }
    if (word == u"UPDATE") return ParseUpdate();
    if (word == u"WHILE") return ParseWhile();
    if (word == u"OPEN") return ParseCursorStatement(Statement::Kind::kOpen);
    if (word == u"CLOSE") return ParseCursorStatement(Statement::Kind::kClose);
    if (word == u"DEALLOCATE") return ParseCursorStatement(Statement::Kind::kDeallocate);
    if (word == u"FETCH") return ParseFetch();
    throw NotModel{};
  }

  // ---- Control of flow and cursors ----

  // BEGIN ... END, its statements apart or separated by ';'.
  Statement ParseBlock() {
    ExpectWord(u"BEGIN");
    Statement s;
    s.kind = Statement::Kind::kBlock;
    for (;;) {
      // Semicolons between statements are skipped. A block that reaches the end of the piece
      // without END is unreadable, and each inner statement goes through Nested, so it must end
      // where a statement may.
      while (AcceptSymbol(u";")) {
      }
      if (AcceptWord(u"END")) return s;
      if (!Peek()) throw NotModel{};
      s.body.push_back(Nested());
    }
  }

  // A statement inside another, which must end where a statement may.
  Statement Nested() {
    // Sets start and end as Piece does, so an inner statement also knows its own text span.
    const std::size_t first = pos_;
    Statement statement = ParseStatement();
    if (!AtStatementBoundary()) throw NotModel{};
    statement.start = t_[first].start;
    statement.end = t_[pos_ - 1].end;
    return statement;
  }

  Statement ParseWhile() {
    ExpectWord(u"WHILE");
    Statement s;
    s.kind = Statement::Kind::kWhile;
    // The loop body is one statement; several need a BEGIN ... END block, which Nested reads as
    // one.
    s.value = Standalone(ParseCondition());
    s.body.push_back(Nested());
    return s;
  }

  std::u16string CursorName() {
    const Token& name = Take();
    // A cursor name is a word or a quoted name; reserved words are refused.
    if (name.kind != Tok::kWord && name.kind != Tok::kQuoted) throw NotModel{};
    if (name.kind == Tok::kWord && InList(name.text, kReserved)) throw NotModel{};
    return name.text;
  }

  // DECLARE name CURSOR [options] FOR select [FOR READ ONLY]
  Statement ParseDeclareCursor() {
    Statement s;
    s.kind = Statement::Kind::kDeclareCursor;
    s.variable = CursorName();
    ExpectWord(u"CURSOR");
    static const char16_t* const kOptions[] = {
        u"LOCAL",  u"GLOBAL",       u"FORWARD_ONLY", u"SCROLL",       u"STATIC",
        u"KEYSET", u"DYNAMIC",      u"FAST_FORWARD", u"READ_ONLY",    u"SCROLL_LOCKS",
        u"OPTIMISTIC", u"TYPE_WARNING"};
    // Options other than LOCAL are skipped in any order and number and do not change how the
    // cursor is modelled.
    while (Peek() && Peek()->kind == Tok::kWord && InList(Peek()->text, kOptions)) {
      // A local cursor lives in its batch only: not modelled.
      if (PeekWord(u"LOCAL")) throw NotModel{};
      ++pos_;
    }
    ExpectWord(u"FOR");
    std::shared_ptr<Select> select = ParseSelect(true);
    // A cursor whose select assigns variables (SELECT @a = ...) is refused: a cursor must produce
    // rows.
    if (select->assignment) throw NotModel{};
    s.cursor_select = std::move(select);
    // FOR followed by anything but READ ONLY, such as FOR UPDATE, makes the statement unreadable.
    if (AcceptWord(u"FOR")) {
      ExpectWord(u"READ");
      ExpectWord(u"ONLY");
    }
    return s;
  }

  Statement ParseCursorStatement(Statement::Kind kind) {
    // Skips OPEN, CLOSE or DEALLOCATE; the kind already says which.
    ++pos_;
    Statement s;
    s.kind = kind;
    if (AcceptWord(u"GLOBAL")) throw NotModel{};
    s.variable = CursorName();
    return s;
  }

  // FETCH [NEXT] FROM cursor INTO @a, @b
  Statement ParseFetch() {
    ExpectWord(u"FETCH");
    Statement s;
    s.kind = Statement::Kind::kFetch;
    // The orientation may be NEXT or left out; a reserved word other than FROM in its place is
    // refused.
    if (!AcceptWord(u"NEXT") && !PeekWord(u"FROM") && Peek() && Peek()->kind == Tok::kWord &&
        InList(Peek()->text, kReserved)) {
      throw NotModel{};  // PRIOR, FIRST, LAST, ABSOLUTE, RELATIVE
    }
    AcceptWord(u"FROM");
    s.variable = CursorName();
    // Only FETCH ... INTO is read; a FETCH that would return its row as a result is unreadable.
    // Targets keep their '@' and their order.
    ExpectWord(u"INTO");
    do {
      const Token& variable = Take();
      if (variable.kind != Tok::kVariable) throw NotModel{};
      s.targets.push_back(variable.text);
    } while (AcceptSymbol(u","));
    return s;
  }

  // EXEC ( 'text' + @variable ... ): a batch of its own, built when it runs.
  Statement ParseExecString() {
    // Skips EXEC or EXECUTE.
    ++pos_;
    ExpectSymbol(u"(");
    Statement s;
    s.kind = Statement::Kind::kExecString;
    // Only literals and variables joined by '+' are allowed here.
    std::unique_ptr<Expr> string;
    // Parts are chained left to right into kAdd nodes: 'a' + @b + 'c' becomes (('a' + @b) + 'c').
    // A part that is neither a string nor a variable is a syntax error of the batch, not merely
    // unread.
    do {
      const Token& part = Take();
      auto e = std::make_unique<Expr>();
      if (part.kind == Tok::kString) {
        e->literal = Value::Text(part.text, part.unicode);
      } else if (part.kind == Tok::kVariable) {
        e->kind = Expr::Kind::kVariable;
        e->name = part.text;
      } else {
        throw SyntaxError{Error(102, u"Incorrect syntax near '" + part.text + u"'.", 15)};
      }
      string = string ? Binary(Expr::Kind::kAdd, std::move(string), std::move(e)) : std::move(e);
    } while (AcceptSymbol(u"+"));
    ExpectSymbol(u")");
    // EXEC (...) AS and EXEC (...) AT are not modelled.
    if (PeekWord(u"AS") || PeekWord(u"AT")) throw NotModel{};
    s.value = std::move(string);
    return s;
  }

  // UPDATE [[db.]schema.]table [WITH (hints)] SET column = value, ... [WHERE condition]
  Statement ParseUpdate() {
    ExpectWord(u"UPDATE");
    // UPDATE TOP (n) is not modelled.
    if (PeekWord(u"TOP")) throw NotModel{};
    Statement s;
    s.kind = Statement::Kind::kUpdate;
    std::vector<std::u16string> parts = NameParts();
    // At most database.schema.table, with the table part present; UPDATE x..t gives parts {x, '',
    // t}, so the schema stays empty.
    if (parts.size() > 3 || parts.back().empty()) throw NotModel{};
    s.target.name = parts.back();
    if (parts.size() >= 2) s.target.schema = parts[parts.size() - 2];
    if (parts.size() == 3) s.target.database = parts[0];
    if (PeekWord(u"WITH") && PeekSymbol(u"(", 1)) {
      ++pos_;
      s.target.hints = ParseHints();
    }
    // Checked before SET is read, so a table the server does not hold leaves the whole UPDATE
    // opaque.
    RequireKnown(s.target);
    ExpectWord(u"SET");
    do {
      const Token* column = Peek();
      if (!IsName(column)) throw NotModel{};  // SET @variable = ... is not modelled
      ++pos_;
      Assignment assignment;
      assignment.column = column->text;
      // A column written as alias.column or table.column keeps only the part after the dot.
      if (AcceptSymbol(u".")) {
        const Token& name = Take();
        if (!IsName(&name)) throw NotModel{};
        assignment.column = name.text;
      }
      ExpectSymbol(u"=");
      assignment.value = ParseExpression();
      s.assignments.push_back(std::move(assignment));
    } while (AcceptSymbol(u","));
    // UPDATE ... FROM, OUTPUT and OPTION are not modelled.
    if (PeekWord(u"FROM") || PeekWord(u"OUTPUT") || PeekWord(u"OPTION")) throw NotModel{};
    if (AcceptWord(u"WHERE")) s.value = ParseCondition();
    // Its columns are the table's, bound when it runs.
    std::vector<Select*> scopes;
    Select target;
    target.sources.push_back(s.target);
    scopes.push_back(&target);
    // Each value and the WHERE condition are bound against a scope holding only the target; its
    // table pointer is null, so columns bind with column -1 and are looked up when the statement
    // runs. Aggregates are refused in both.
    for (Assignment& assignment : s.assignments) {
      ResolveExpr(*assignment.value, scopes, false);
      if (ContainsAggregate(*assignment.value)) throw NotModel{};
    }
    if (s.value) {
      ResolveExpr(*s.value, scopes, false);
      if (ContainsAggregate(*s.value)) throw NotModel{};
    }
    return s;
  }

  // [part.][part.]name as written, without brackets; an empty part stands
  // for one left out (msdb..backupset).
  std::vector<std::u16string> NameParts() {
    // A reserved word or any non-name token gives an empty part and is not consumed. 'a..b' gives
    // {a, '', b}; 'a.' before a reserved word gives {a, ''}, and callers refuse an empty last
    // part.
    std::vector<std::u16string> parts;
    do {
      const Token* part = Peek();
      if (part && (part->kind == Tok::kQuoted ||
                   (part->kind == Tok::kWord && !InList(part->text, kReserved)))) {
        parts.push_back(Take().text);
      } else {
        parts.emplace_back();
      }
    } while (AcceptSymbol(u"."));
    return parts;
  }

  Statement ParseSet() {
    ExpectWord(u"SET");
    Statement s;
    // Each modelled SET form returns as soon as it is recognised; they are tried in this order
    // before the generic option form at the end.
    if (PeekWord(u"IMPLICIT_TRANSACTIONS")) {
      ++pos_;
      s.kind = Statement::Kind::kSetImplicit;
      s.on = OnOff();
      return s;
    }
    if (PeekWord(u"LOCK_TIMEOUT")) {
      ++pos_;
      s.kind = Statement::Kind::kSetLockTimeout;
      // Lex never puts a sign into a number token, so '-1' arrives as a '-' symbol and the number
      // 1: SET LOCK_TIMEOUT -1 gives number -1.
      const bool negative = AcceptSymbol(u"-");
      const Token& number = Take();
      if (number.kind != Tok::kNumber) throw NotModel{};
      std::optional<Value> value = ParseNumber(number.text);
      // Only an int literal is taken; '1.5' or a value past int range leaves the statement unread.
      if (!value || value->kind != Value::Kind::kInt) throw NotModel{};
      s.number = static_cast<std::int64_t>(negative ? -value->number : value->number);
      return s;
    }
    if (PeekWord(u"DEADLOCK_PRIORITY")) {
      ++pos_;
      s.kind = Statement::Kind::kSetDeadlockPriority;
      // LOW, NORMAL and HIGH map to -5, 0 and 5.
      if (AcceptWord(u"LOW")) {
        s.number = -5;
      } else if (AcceptWord(u"NORMAL")) {
        s.number = 0;
      } else if (AcceptWord(u"HIGH")) {
        s.number = 5;
      } else {
        const bool negative = AcceptSymbol(u"-");
        const Token& number = Take();
        if (number.kind != Tok::kNumber) throw NotModel{};
        std::optional<Value> value = ParseNumber(number.text);
        // The magnitude must be at most 10 and the sign is applied after that check, so the
        // accepted numbers are -10 through 10.
        if (!value || value->kind != Value::Kind::kInt || value->number > 10) throw NotModel{};
        s.number = static_cast<std::int64_t>(negative ? -value->number : value->number);
      }
      return s;
    }
    if (PeekWord(u"TRANSACTION")) {
      ++pos_;
      ExpectWord(u"ISOLATION");
      ExpectWord(u"LEVEL");
      s.kind = Statement::Kind::kSetIsolation;
      // READ UNCOMMITTED, READ COMMITTED, REPEATABLE READ, SERIALIZABLE and SNAPSHOT; any other
      // word after LEVEL fails at the final ExpectWord.
      if (AcceptWord(u"READ")) {
        if (AcceptWord(u"UNCOMMITTED")) {
          s.isolation = Isolation::kReadUncommitted;
        } else {
          ExpectWord(u"COMMITTED");
          s.isolation = Isolation::kReadCommitted;
        }
      } else if (AcceptWord(u"REPEATABLE")) {
        ExpectWord(u"READ");
        s.isolation = Isolation::kRepeatableRead;
      } else if (AcceptWord(u"SERIALIZABLE")) {
        s.isolation = Isolation::kSerializable;
      } else {
        ExpectWord(u"SNAPSHOT");
        s.isolation = Isolation::kSnapshot;
      }
      return s;
    }
    const Token* token = Peek();
    // SET @v = expr keeps the variable name with its '@' and an expression that may name no
    // column.
    if (token && token->kind == Tok::kVariable) {
      ++pos_;
      s.kind = Statement::Kind::kSetVariable;
      s.variable = token->text;
      ExpectSymbol(u"=");
      s.value = Standalone(ParseExpression());
      return s;
    }
    // Any other option: names, then one value.
    s.kind = Statement::Kind::kSetOption;
    // Any other SET reads one or more option words separated by commas, then one value token,
    // optionally after '-', and keeps nothing of them: SET NOCOUNT ON and SET ANSI_NULLS,
    // QUOTED_IDENTIFIER ON both become kSetOption. A symbol or bad token as the value is refused.
    do {
      if (!Peek() || Peek()->kind != Tok::kWord) throw NotModel{};
      ++pos_;
    } while (AcceptSymbol(u","));
    AcceptSymbol(u"-");
    const Token& value = Take();
    if (value.kind == Tok::kSymbol || value.kind == Tok::kBad) throw NotModel{};
    return s;
  }

  // Anything but ON or OFF makes the statement unreadable.
  bool OnOff() {
    if (AcceptWord(u"ON")) return true;
    ExpectWord(u"OFF");
    return false;
  }

  Statement ParseDeclare() {
    ExpectWord(u"DECLARE");
    // A non-variable token after DECLARE means a cursor; with no token at all the variable branch
    // runs and Take raises NotModel.
    if (Peek() && Peek()->kind != Tok::kVariable) return ParseDeclareCursor();
    Statement s;
    s.kind = Statement::Kind::kDeclare;
    do {
      const Token& name = Take();
      if (name.kind != Tok::kVariable) throw NotModel{};
      // DECLARE @a AS int and DECLARE @a int read the same; an initializer, if any, may name no
      // column.
      AcceptWord(u"AS");
      Declaration d;
      d.name = name.text;
      d.type = ParseType(1);
      if (AcceptSymbol(u"=")) d.value = Standalone(ParseExpression());
      s.declarations.push_back(std::move(d));
    } while (AcceptSymbol(u","));
    return s;
  }

  // default_length: what nvarchar without a length means here (1 in a
  // declaration, 30 in CAST and CONVERT).
  TypeSpec ParseType(int default_length) {
    const Token& name = Take();
    if (name.kind != Tok::kWord && name.kind != Tok::kQuoted) throw NotModel{};
    const std::u16string word = Upper(name.text);
    TypeSpec type;
    // Reads an optional parenthesized list of ints; MAX is stored as -1, and no parentheses gives
    // an empty list.
    auto lengths = [&]() -> std::vector<int> {
      std::vector<int> found;
      if (!AcceptSymbol(u"(")) return found;
      do {
        if (AcceptWord(u"MAX")) {
          found.push_back(-1);
          continue;
        }
        const Token& number = Take();
        std::optional<Value> v = ParseNumber(number.text);
        if (number.kind != Tok::kNumber || !v || v->kind != Value::Kind::kInt) throw NotModel{};
        found.push_back(static_cast<int>(v->number));
      } while (AcceptSymbol(u","));
      ExpectSymbol(u")");
      return found;
    };
    if (word == u"INT" || word == u"INTEGER") {
      type.base = Base::kInt;
    } else if (word == u"BIGINT") {
      type.base = Base::kBigInt;
    } else if (word == u"SMALLINT") {
      type.base = Base::kSmallInt;
    } else if (word == u"TINYINT") {
      type.base = Base::kTinyInt;
    } else if (word == u"BIT") {
      type.base = Base::kBit;
    } else if (word == u"DECIMAL" || word == u"NUMERIC") {
      type.base = Base::kDecimal;
      const std::vector<int> l = lengths();
      // More than two numbers or a precision below 1 is refused; with precision alone the scale
      // keeps TypeSpec's default.
      if (l.size() > 2 || (!l.empty() && l[0] < 1)) throw NotModel{};
      if (!l.empty()) type.precision = l[0];
      if (l.size() == 2) type.scale = l[1];
    } else if (word == u"MONEY") {
      type.base = Base::kDecimal;
      // money is modelled as decimal(19,4).
      type.precision = 19;
      type.scale = 4;
    } else if (word == u"NVARCHAR" || word == u"VARCHAR" || word == u"NCHAR" ||
               word == u"CHAR") {
      // CHAR and NCHAR are read as VARCHAR and NVARCHAR; the leading N alone decides unicode.
      // CAST(x AS nchar) gives nvarchar(30), while DECLARE @c nchar gives nvarchar(1).
      type.base = word.front() == u'N' ? Base::kNVarChar : Base::kVarChar;
      const std::vector<int> l = lengths();
      if (l.size() > 1) throw NotModel{};
      type.length = l.empty() ? default_length : l[0];
    } else if (word == u"SYSNAME") {
      type.base = Base::kNVarChar;
      // sysname is nvarchar(128).
      type.length = 128;
    } else if (word == u"DATETIME" || word == u"DATETIME2" || word == u"SMALLDATETIME" ||
               word == u"DATE") {
      // All four date types share one datetime model; datetime2's fractional precision is read and
      // dropped.
      type.base = Base::kDateTime;
      if (word == u"DATETIME2") lengths();
    } else if (word == u"UNIQUEIDENTIFIER") {
      type.base = Base::kUniqueIdentifier;
    } else if (word == u"SQL_VARIANT") {
      type.base = Base::kSqlVariant;
    } else {
      throw NotModel{};
    }
    return type;
  }

  Statement ParseTransaction(Statement::Kind kind) {
    // Skips BEGIN, COMMIT or ROLLBACK.
    ++pos_;
    Statement s;
    s.kind = kind;
    const bool tran = AcceptWord(u"TRAN") || AcceptWord(u"TRANSACTION");
    if (kind == Statement::Kind::kBegin && !tran) throw NotModel{};  // a block or TRY
    // COMMIT and ROLLBACK also stand alone or as COMMIT WORK; neither form reads a name.
    if (!tran && kind != Statement::Kind::kBegin) {
      AcceptWord(u"WORK");
      return s;
    }
    // An optional name, which no keyword can be.
    const Token* name = Peek();
    // The name may be a plain name or a @variable. A statement-start word that is not reserved,
    // such as THROW, is left alone so that COMMIT TRAN THROW ... is not read as a transaction
    // named THROW.
    if (name && (IsName(name) || name->kind == Tok::kVariable) &&
        !(name->kind == Tok::kWord && InList(name->text, kStatementStarts))) {
      ++pos_;
    }
    return s;
  }

  Statement ParseIf() {
    ExpectWord(u"IF");
    Statement s;
    s.kind = Statement::Kind::kIf;
    s.value = Standalone(ParseCondition());
    // The branches come from ParseStatement, not Nested, because the then-branch may be followed
    // directly by ELSE, which is no statement boundary. Their start and end are not set here.
    s.then_branch = std::make_unique<Statement>(ParseStatement());
    if (AcceptWord(u"ELSE")) s.else_branch = std::make_unique<Statement>(ParseStatement());
    return s;
  }

  Statement ParseExec() {
    // Skips EXEC or EXECUTE; an @r = before the name records where the return code goes.
    ++pos_;
    Statement s;
    s.kind = Statement::Kind::kExec;
    if (Peek() && Peek()->kind == Tok::kVariable && PeekSymbol(u"=", 1)) {
      s.return_variable = Take().text;
      ++pos_;
    }
    // [database.][schema.]procedure
    std::vector<std::u16string> parts;
    do {
      const Token& part = Take();
      if (part.kind != Tok::kWord && part.kind != Tok::kQuoted) throw NotModel{};
      // Parts are upper-cased so the name checks below ignore case; a two-part name is allowed
      // only with schema SYS or DBO, and three parts never.
      parts.push_back(Upper(part.text));
    } while (AcceptSymbol(u"."));
    if (parts.size() > 2 || (parts.size() == 2 && parts[0] != u"SYS" && parts[0] != u"DBO")) {
      throw NotModel{};
    }
    const std::u16string& name = parts.back();
    if (name == u"SP_GETAPPLOCK") {
      s.procedure = Procedure::kGetAppLock;
    } else if (name == u"SP_RELEASEAPPLOCK") {
      s.procedure = Procedure::kReleaseAppLock;
    } else if (name == u"SP_ADDEXTENDEDPROPERTY") {
      s.procedure = Procedure::kAddExtendedProperty;
    } else {
      throw NotModel{};
    }
    // A call without arguments keeps an empty argument list.
    if (AtStatementBoundary()) return s;
    do {
      Argument argument;
      if (Peek() && Peek()->kind == Tok::kVariable && PeekSymbol(u"=", 1)) {
        // Named arguments are stored upper-cased with their '@', so @level0type and @LEVEL0TYPE
        // are the same name.
        argument.name = Upper(Take().text);
        ++pos_;
      }
      const Token& value = Take();
      auto literal = std::make_unique<Expr>();
      switch (value.kind) {
        case Tok::kString:
          literal->literal = Value::Text(value.text, value.unicode);
          break;
        case Tok::kNumber: {
          std::optional<Value> number = ParseNumber(value.text);
          if (!number) throw NotModel{};
          literal->literal = *number;
          break;
        }
        case Tok::kVariable:
          literal->kind = Expr::Kind::kVariable;
          literal->name = value.text;
          break;
        case Tok::kWord:
          // NULL leaves the literal as a default Expr holds it; the level check below reads it
          // back through literal.null().
          if (Upper(value.text) == u"NULL") break;
          if (Upper(value.text) == u"DEFAULT") {
            argument.is_default = true;
            break;
          }
          // A bare word passes as text, as the server takes it.
          literal->literal = Value::Text(value.text);
          break;
        case Tok::kSymbol:
          // A negative number arrives as '-' then the number; the sign is applied to the parsed
          // value. Any other symbol is a syntax error of the batch.
          if (value.text == u"-" && Peek() && Peek()->kind == Tok::kNumber) {
            std::optional<Value> number = ParseNumber(Take().text);
            if (!number) throw NotModel{};
            number->number = -number->number;
            literal->literal = *number;
            break;
          }
          throw SyntaxError{Error(102, u"Incorrect syntax near '" + value.text + u"'.", 15)};
        default:
          throw NotModel{};
      }
      // OUTPUT and OUT are accepted and not recorded.
      if (!AcceptWord(u"OUTPUT")) AcceptWord(u"OUT");
      argument.value = std::move(literal);
      s.arguments.push_back(std::move(argument));
      // A procedure takes constants and variables only: anything else after
      // one is a syntax error of the whole batch.
      if (!PeekSymbol(u",") && !AtStatementBoundary()) {
        // Peek is non-null here, because AtStatementBoundary is true at the end of the piece.
        throw SyntaxError{Error(102, u"Incorrect syntax near '" + Peek()->text + u"'.", 15)};
      }
    } while (AcceptSymbol(u","));
    if (s.procedure == Procedure::kAddExtendedProperty) {
      // Only database-level properties are modelled: no level arguments.
      for (std::size_t i = 0; i < s.arguments.size(); ++i) {
        const Argument& a = s.arguments[i];
        // Arguments from the third position on, or named @LEVEL..., are level arguments and must
        // be NULL or DEFAULT: sp_addextendedproperty N'n', N'v', 'SCHEMA', N'dbo' is unreadable
        // because its third argument is text.
        const bool level = a.name.empty() ? i >= 2 : a.name.rfind(u"@LEVEL", 0) == 0;
        const bool null = a.value->kind == Expr::Kind::kLiteral && a.value->literal.null();
        if (level && !null && !a.is_default) throw NotModel{};
      }
    }
    return s;
  }

  // ---- SELECT ----

  std::unique_ptr<Select> ParseSelect(bool top_level) {
    // top_level is false for subqueries: they may not assign variables and are bound later by the
    // enclosing query's Resolve, so a correlated column can reach the outer query.
    ExpectWord(u"SELECT");
    auto select = std::make_unique<Select>();
    AcceptWord(u"ALL");
    if (PeekWord(u"DISTINCT")) throw NotModel{};
    if (AcceptWord(u"TOP")) {
      const bool parenthesized = AcceptSymbol(u"(");
      const Token& number = Take();
      std::optional<Value> value = ParseNumber(number.text);
      // TOP takes an int literal with or without parentheses; TOP (@n), TOP n PERCENT and WITH
      // TIES are unreadable.
      if (number.kind != Tok::kNumber || !value || value->kind != Value::Kind::kInt) {
        throw NotModel{};
      }
      select->top = static_cast<std::int64_t>(value->number);
      if (parenthesized) ExpectSymbol(u")");
      if (PeekWord(u"PERCENT") || PeekWord(u"WITH")) throw NotModel{};
    }
    // assignments and retrievals record the two item kinds; a query that mixes SELECT @a = x with
    // returned columns is refused.
    bool assignments = false, retrievals = false;
    do {
      SelectItem item;
      const Token* token = Peek();
      // * and name.* leave item.expr null; Resolve treats a null expr as a star.
      if (PeekSymbol(u"*")) {
        ++pos_;
        retrievals = true;
      } else if (IsName(token) && PeekSymbol(u".", 1) && PeekSymbol(u"*", 2)) {
        pos_ += 3;
        retrievals = true;
      } else if (token && token->kind == Tok::kVariable && PeekSymbol(u"=", 1)) {
        if (!top_level) throw NotModel{};
        item.variable = Take().text;
        ++pos_;
        item.expr = ParseExpression();
        assignments = true;
      } else if (IsName(token) && PeekSymbol(u"=", 1)) {
        item.alias = Take().text;
        ++pos_;
        item.expr = ParseExpression();
        retrievals = true;
      } else {
        item.expr = ParseExpression();
        retrievals = true;
        const bool as = AcceptWord(u"AS");
        const Token* alias = Peek();
        // An alias may follow with or without AS, as a name or a string; AS followed by neither is
        // unreadable.
        if (alias && (IsName(alias) || alias->kind == Tok::kString)) {
          item.alias = alias->text;
          ++pos_;
        } else if (as) {
          throw NotModel{};
        }
      }
      select->items.push_back(std::move(item));
    } while (AcceptSymbol(u","));
    if (assignments && retrievals) throw NotModel{};
    select->assignment = assignments;
    // SELECT INTO, GROUP BY and HAVING are outside the model, so aggregates only ever cover the
    // whole result.
    if (PeekWord(u"INTO")) throw NotModel{};
    if (AcceptWord(u"FROM")) ParseSource(*select);
    if (AcceptWord(u"WHERE")) select->where = ParseCondition();
    if (PeekWord(u"GROUP") || PeekWord(u"HAVING")) throw NotModel{};
    if (AcceptWord(u"ORDER")) {
      ExpectWord(u"BY");
      do {
        OrderItem order;
        order.expr = ParseExpression();
        if (AcceptWord(u"DESC")) {
          order.descending = true;
        } else {
          AcceptWord(u"ASC");
        }
        select->order.push_back(std::move(order));
      } while (AcceptSymbol(u","));
    }
    // Only the outermost query resolves here; subqueries are bound within it so that they see its
    // scope.
    if (top_level) {
      std::vector<Select*> scopes;
      Resolve(*select, scopes);
    }
    return select;
  }

  // FROM a [AS x] [WITH (hints)], b ...: the views the model knows by
  // name, anything else a user table to look up when the statement runs.
  void ParseSource(Select& select) {
    do {
      std::vector<std::u16string> parts = NameParts();
      // A name after FROM is at most database.schema.name, with the name part present.
      if (parts.size() > 3 || parts.back().empty()) throw NotModel{};
      Source source;
      source.name = parts.back();
      if (parts.size() >= 2) source.schema = parts[parts.size() - 2];
      if (parts.size() == 3) source.database = parts[0];
      const std::u16string name = Upper(source.name);
      const std::u16string schema = Upper(source.schema);
      const std::u16string database = Upper(source.database);
      // sys covers both an omitted schema and SYS: FROM extended_properties and FROM
      // sys.extended_properties read the same view.
      const bool sys = schema.empty() || schema == u"SYS";
      if (name == u"EXTENDED_PROPERTIES" && sys) {
        source.table = &kExtendedPropertiesDef;
      } else if (name == u"BACKUPSET" && database == u"MSDB" && (schema.empty() || schema == u"DBO")) {
        source.table = &kBackupsetDef;
        source.database.clear();
      } else if (name == u"BACKUPMEDIAFAMILY" && database == u"MSDB" && (schema.empty() || schema == u"DBO")) {
        source.table = &kBackupMediaFamilyDef;
        source.database.clear();
      } else if (name == u"DATABASE_RECOVERY_STATUS" && sys) {
        source.table = &kRecoveryStatusDef;
      } else if (name == u"DATABASES" && sys) {
        source.table = &kDatabasesDef;
      } else if (name == u"SYSOBJECTS" && (sys || schema == u"DBO")) {
        source.table = &kSysObjectsDef;
      } else if (name == u"SYSCOLUMNS" && (sys || schema == u"DBO")) {
        source.table = &kSysColumnsDef;
      } else if (name.rfind(u"#", 0) == 0 || schema == u"SYS" || schema == u"INFORMATION_SCHEMA" ||
                 (parts.size() == 3 && parts[1].empty())) {
        throw NotModel{};  // temporary tables, other views
      }
      const bool as = AcceptWord(u"AS");
      // An alias is the next plain name; AS without one is unreadable.
      if (IsName(Peek()) && !PeekWord(u"WITH")) {
        source.alias = Take().text;
      } else if (as) {
        throw NotModel{};
      }
      if (PeekWord(u"WITH") && PeekSymbol(u"(", 1)) {
        ++pos_;
        source.hints = ParseHints();
      } else if (PeekSymbol(u"(") && Peek(1) && InList(Peek(1)->text, kTableHints)) {
        source.hints = ParseHints();
      }
      // Views need no check; a user table must be one the server holds or the statement stays
      // unread.
      if (!source.table) RequireKnown(source);
      select.sources.push_back(std::move(source));
    } while (AcceptSymbol(u","));
    // A view crossed with a user table is not modelled.
    const bool views = std::any_of(select.sources.begin(), select.sources.end(),
                                   [](const Source& source) { return source.table != nullptr; });
    const bool user = std::any_of(select.sources.begin(), select.sources.end(),
                                  [](const Source& source) { return source.table == nullptr; });
    if (views && user) throw NotModel{};
  }

  std::vector<std::u16string> ParseHints() {
    // Hints are upper-cased words between parentheses; a hint with an argument, such as INDEX(1),
    // reaches a '(' where ')' or ',' is expected and makes the statement unreadable.
    ExpectSymbol(u"(");
    std::vector<std::u16string> hints;
    do {
      const Token& hint = Take();
      if (hint.kind != Tok::kWord) throw NotModel{};
      hints.push_back(Upper(hint.text));
    } while (AcceptSymbol(u","));
    ExpectSymbol(u")");
    return hints;
  }

  // An expression outside any query: no column to name, no aggregate.
  std::unique_ptr<Expr> Standalone(std::unique_ptr<Expr> e) {
    // With no scope at all, any column reference raises NotModel, so a standalone expression may
    // use only literals, variables, globals, functions and subqueries.
    std::vector<Select*> scopes;
    ResolveExpr(*e, scopes, false);
    if (ContainsAggregate(*e)) throw NotModel{};
    return e;
  }

  // Column names are bound once the whole query is read: a scalar subquery
  // may name the columns of the query around it.
  void Resolve(Select& select, std::vector<Select*>& scopes) {
    // Pushes this query as the innermost scope while its items, WHERE and ORDER BY are bound, and
    // pops it at the end, so scopes mirrors the nesting of the query being bound.
    scopes.push_back(&select);
    for (SelectItem& item : select.items) {
      if (!item.expr) {
        if (select.sources.empty()) throw NotModel{};  // * without FROM
        continue;
      }
      ResolveExpr(*item.expr, scopes, false);
    }
    if (select.where) {
      ResolveExpr(*select.where, scopes, false);
      if (ContainsAggregate(*select.where)) throw NotModel{};
    }
    for (OrderItem& order : select.order) {
      const Expr& e = *order.expr;
      if (e.kind == Expr::Kind::kLiteral && e.literal.kind == Value::Kind::kInt) {
        // ORDER BY n must name an existing output column, counted from 1: ORDER BY 2 over three
        // items sets output 1.
        if (e.literal.number < 1 || e.literal.number > static_cast<std::int64_t>(select.items.size())) {
          throw NotModel{};
        }
        order.output = static_cast<int>(e.literal.number - 1);
        continue;
      }
      if (e.kind == Expr::Kind::kColumn && e.qualifier.empty()) {
        // An unqualified name that matches an item alias orders by that output; if several aliases
        // match, the last wins because the loop does not stop.
        for (std::size_t i = 0; i < select.items.size(); ++i) {
          if (!select.items[i].alias.empty() && EqualsIgnoringCase(select.items[i].alias, e.name)) {
            order.output = static_cast<int>(i);
          }
        }
        if (order.output >= 0) continue;
      }
      // Anything else is bound like an item expression, against this query and the outer ones.
      ResolveExpr(*order.expr, scopes, false);
    }
    for (const SelectItem& item : select.items) {
      if (item.expr && ContainsAggregate(*item.expr)) select.aggregate = true;
    }
    // ungrouped records the first column used outside an aggregate in an aggregate query; a star
    // item gives the first column of the first view, or '*' over a user table. Example: SELECT
    // COUNT(*), name FROM sys.databases sets it to name.
    if (select.aggregate) {
      for (const SelectItem& item : select.items) {
        if (!item.expr) {
          const Source& first = select.sources.front();
          select.ungrouped = first.table ? first.table->columns.front() : u"*";
          break;
        }
        std::u16string column = UngroupedColumn(*item.expr);
        if (!column.empty()) {
          select.ungrouped = column;
          break;
        }
      }
    }
    scopes.pop_back();
  }

  // Binds a column to the innermost query that has it. A query over a user
  // table leaves the binding to the run, when the table's columns are known.
  void ResolveExpr(Expr& e, std::vector<Select*>& scopes, bool in_aggregate) {
    // Scopes are searched from innermost outward and, within one, sources in FROM order; depth
    // records how many queries out the column was found. Example: FROM sys.databases d,
    // sys.database_recovery_status r binds r.database_guid to 6 + 1 = 7 and an unqualified
    // database_id to 1, in d.
    if (e.kind == Expr::Kind::kColumn) {
      for (std::size_t depth = 0; depth < scopes.size(); ++depth) {
        const Select& scope = *scopes[scopes.size() - 1 - depth];
        int offset = 0;
        for (const Source& source : scope.sources) {
          const std::u16string_view name = source.alias.empty() ? source.name : source.alias;
          const bool named = e.qualifier.empty() || EqualsIgnoringCase(e.qualifier, name);
          // A user table's columns are not known yet, so a source of one claims any column whose
          // qualifier matches it or is empty, with column -1; the first such source in the
          // innermost scope wins.
          if (!source.table) {
            if (named) {
              e.depth = static_cast<int>(depth);
              e.column = -1;
              return;
            }
            continue;
          }
          const int column = ColumnIndex(*source.table, e.name);
          if (named && column >= 0) {
            e.depth = static_cast<int>(depth);
            e.column = offset + column;
            return;
          }
          // offset grows by each view's width, so a column's index counts across all views of the
          // FROM list in order.
          offset += static_cast<int>(source.table->columns.size());
        }
      }
      // A column that no scope can bind leaves the statement unreadable.
      throw NotModel{};
    }
    if (e.kind == Expr::Kind::kAggregate) {
      // An aggregate nested inside another is refused.
      if (in_aggregate) throw NotModel{};
      in_aggregate = true;
    }
    if (e.subquery) {
      // A subquery is bound with the current scopes still pushed, so its columns may refer to this
      // query; it may not assign variables and, unless it is EXISTS, must return exactly one
      // non-star column.
      if (e.subquery->assignment) throw NotModel{};
      Resolve(*e.subquery, scopes);
      if (e.kind != Expr::Kind::kExists &&
          (e.subquery->items.size() != 1 || !e.subquery->items[0].expr)) {
        throw NotModel{};
      }
    }
    for (auto& arg : e.args) {
      if (arg) ResolveExpr(*arg, scopes, in_aggregate);
    }
  }

  // ---- Conditions ----

  std::unique_ptr<Expr> ParseCondition() {
    // Precedence from loosest: OR, AND, NOT, then one predicate; OR and AND associate left, so a
    // OR b OR c is (a OR b) OR c.
    auto left = ParseAnd();
    while (AcceptWord(u"OR")) left = Binary(Expr::Kind::kOr, std::move(left), ParseAnd());
    return left;
  }

  std::unique_ptr<Expr> ParseAnd() {
    auto left = ParseNot();
    while (AcceptWord(u"AND")) left = Binary(Expr::Kind::kAnd, std::move(left), ParseNot());
    return left;
  }

  std::unique_ptr<Expr> ParseNot() {
    if (AcceptWord(u"NOT")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kNot;
      e->args.push_back(ParseNot());
      return e;
    }
    return ParsePredicate();
  }

  // True when the next token could continue an expression or begin a comparison after a
  // parenthesized part: comparison symbols, + and -, LIKE, IS, IN, BETWEEN, or NOT before LIKE, IN
  // or BETWEEN.
  bool ComparisonNext() const {
    const Token* next = Peek();
    if (!next) return false;
    if (next->kind == Tok::kSymbol) {
      static const char16_t* const kOps[] = {u"=", u"<>", u"!=", u"<", u">", u"<=",
                                             u">=", u"!<", u"!>", u"+", u"-"};
      return InList(next->text, kOps);
    }
    return PeekWord(u"LIKE") || PeekWord(u"IS") || PeekWord(u"IN") || PeekWord(u"BETWEEN") ||
           (PeekWord(u"NOT") && (PeekWord(u"LIKE", 1) || PeekWord(u"IN", 1) ||
                                 PeekWord(u"BETWEEN", 1)));
  }

  std::unique_ptr<Expr> ParsePredicate() {
    if (AcceptWord(u"EXISTS")) {
      ExpectSymbol(u"(");
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kExists;
      e->subquery = ParseSelect(false);
      ExpectSymbol(u")");
      return e;
    }
    // '(' SELECT is left to ParseExpression as a scalar subquery; other parentheses are first
    // tried as a nested condition.
    if (PeekSymbol(u"(") && !PeekWord(u"SELECT", 1)) {
      // A condition in parentheses, unless what follows shows it was an
      // expression: (a + b) = c.
      const std::size_t save = pos_;
      try {
        ++pos_;
        auto condition = ParseCondition();
        ExpectSymbol(u")");
        if (!ComparisonNext()) return condition;
      } catch (const NotModel&) {
      }
      // Only NotModel is caught; pos_ is restored so the same tokens are read again as an
      // expression.
      pos_ = save;
    }
    auto left = ParseExpression();
    const Token* op = Peek();
    // A symbol after the left side must be a comparison; any other symbol, such as ')' after a
    // bare expression, means the predicate has no operator and is unreadable.
    if (op && op->kind == Tok::kSymbol) {
      static const char16_t* const kComparisons[] = {u"=",  u"<>", u"!=", u"<", u">",
                                                     u"<=", u">=", u"!<", u"!>"};
      if (InList(op->text, kComparisons)) {
        ++pos_;
        auto e = Binary(Expr::Kind::kCompare, std::move(left), ParseExpression());
        e->op = op->text;
        return e;
      }
      throw NotModel{};
    }
    const bool negated = AcceptWord(u"NOT");
    if (AcceptWord(u"LIKE")) {
      auto e = Binary(Expr::Kind::kLike, std::move(left), ParseExpression());
      // args are the text, the pattern and, with ESCAPE, the escape expression.
      if (AcceptWord(u"ESCAPE")) e->args.push_back(ParseExpression());
      e->negated = negated;
      return e;
    }
    if (AcceptWord(u"IN")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kIn;
      e->negated = negated;
      e->args.push_back(std::move(left));
      ExpectSymbol(u"(");
      // IN takes a subquery or a list; args[0] is the tested value and the list follows it in
      // args.
      if (PeekWord(u"SELECT")) {
        e->subquery = ParseSelect(false);
      } else {
        do {
          e->args.push_back(ParseExpression());
        } while (AcceptSymbol(u","));
      }
      ExpectSymbol(u")");
      return e;
    }
    if (AcceptWord(u"BETWEEN")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kBetween;
      e->negated = negated;
      e->args.push_back(std::move(left));
      e->args.push_back(ParseExpression());
      // The AND here belongs to BETWEEN: ParseExpression stops before AND, so a BETWEEN 1 AND 2
      // AND b = 3 reads as (a BETWEEN 1 AND 2) AND b = 3.
      ExpectWord(u"AND");
      e->args.push_back(ParseExpression());
      return e;
    }
    // NOT IS is refused; IS NOT NULL takes negated from the NOT after IS.
    if (!negated && AcceptWord(u"IS")) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kIsNull;
      e->negated = AcceptWord(u"NOT");
      ExpectWord(u"NULL");
      e->args.push_back(std::move(left));
      return e;
    }
    throw NotModel{};
  }

  static std::unique_ptr<Expr> Binary(Expr::Kind kind, std::unique_ptr<Expr> left,
                                      std::unique_ptr<Expr> right) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->args.push_back(std::move(left));
    e->args.push_back(std::move(right));
    return e;
  }

  // ---- Expressions ----

  std::unique_ptr<Expr> ParseExpression() {
    // Left-associative: 10 - 2 - 3 parses as (10 - 2) - 3.
    auto left = ParseTerm();
    for (;;) {
      if (AcceptSymbol(u"+")) {
        left = Binary(Expr::Kind::kAdd, std::move(left), ParseTerm());
      } else if (AcceptSymbol(u"-")) {
        left = Binary(Expr::Kind::kSubtract, std::move(left), ParseTerm());
      } else {
        return left;
      }
    }
  }

  std::unique_ptr<Expr> ParseTerm() {
    auto left = ParseUnary();
    for (;;) {
      if (AcceptSymbol(u"*")) {
        left = Binary(Expr::Kind::kMultiply, std::move(left), ParseUnary());
      } else if (AcceptSymbol(u"/")) {
        left = Binary(Expr::Kind::kDivide, std::move(left), ParseUnary());
      } else if (PeekSymbol(u"%")) {
        throw NotModel{};
      } else {
        return left;
      }
    }
  }

  // CASE [operand] WHEN ... THEN ... [ELSE ...] END
  std::unique_ptr<Expr> ParseCase() {
    // args hold the operand first for a simple CASE, then WHEN/THEN pairs, then the ELSE value:
    // CASE x WHEN 1 THEN 'a' ELSE 'b' END gives args x, 1, 'a', 'b' with simple_case and has_else
    // set. A searched CASE reads a condition after each WHEN.
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kCase;
    if (!PeekWord(u"WHEN")) {
      e->simple_case = true;
      e->args.push_back(ParseExpression());
    }
    if (!PeekWord(u"WHEN")) throw NotModel{};
    while (AcceptWord(u"WHEN")) {
      e->args.push_back(e->simple_case ? ParseExpression() : ParseCondition());
      ExpectWord(u"THEN");
      e->args.push_back(ParseExpression());
    }
    if (AcceptWord(u"ELSE")) {
      e->has_else = true;
      e->args.push_back(ParseExpression());
    }
    ExpectWord(u"END");
    return e;
  }

  std::unique_ptr<Expr> ParseUnary() {
    if (AcceptSymbol(u"-")) {
      auto operand = ParseUnary();
      // A minus on a numeric literal is folded into it. An int is rebuilt through Value::Int,
      // which resets its precision; '-2147483648' arrives as the decimal 2147483648, past int
      // range in ParseNumber, and stays a decimal with its sign flipped.
      if (operand->kind == Expr::Kind::kLiteral && Numeric(operand->literal)) {
        if (operand->literal.kind == Value::Kind::kInt) {
          operand->literal = Value::Int(-ToInt64(operand->literal));
        } else {
          operand->literal.number = -operand->literal.number;
        }
        return operand;
      }
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kNegate;
      e->args.push_back(std::move(operand));
      return e;
    }
    // Unary plus is dropped.
    if (AcceptSymbol(u"+")) return ParseUnary();
    return ParsePrimary();
  }

  std::unique_ptr<Expr> ParsePrimary() {
    const Token& token = Take();
    auto e = std::make_unique<Expr>();
    switch (token.kind) {
      case Tok::kString:
        e->literal = Value::Text(token.text, token.unicode);
        return e;
      case Tok::kNumber: {
        std::optional<Value> number = ParseNumber(token.text);
        if (!number) throw NotModel{};
        e->literal = *number;
        return e;
      }
      case Tok::kVariable:
        e->kind = Expr::Kind::kVariable;
        e->name = token.text;
        return e;
      case Tok::kGlobal: {
        // Only these globals are modelled; the token text carries no @@, so @@trancount is stored
        // as TRANCOUNT.
        static const char16_t* const kGlobals[] = {u"TRANCOUNT",    u"SPID",    u"SERVERNAME",
                                                   u"LOCK_TIMEOUT", u"VERSION", u"FETCH_STATUS"};
        e->kind = Expr::Kind::kGlobal;
        e->name = Upper(token.text);
        if (!InList(e->name, kGlobals)) throw NotModel{};
        return e;
      }
      case Tok::kSymbol:
        // A '(' opens a scalar subquery or a grouped expression; any other symbol here is
        // unreadable.
        if (token.text != u"(") throw NotModel{};
        if (PeekWord(u"SELECT")) {
          e->kind = Expr::Kind::kSubquery;
          e->subquery = ParseSelect(false);
        } else {
          e = ParseExpression();
        }
        ExpectSymbol(u")");
        return e;
      case Tok::kQuoted:
      case Tok::kWord:
        break;
      case Tok::kBad:
        throw NotModel{};
    }
    const std::u16string word = Upper(token.text);
    // NULL returns the default-constructed Expr, whose literal is not set, unlike strings and
    // numbers.
    if (token.kind == Tok::kWord && word == u"NULL") return e;
    if (token.kind == Tok::kWord && word == u"CASE") return ParseCase();
    // A word directly followed by '(' is a function call; a quoted name before '(' is not, and is
    // read as a column.
    if (token.kind == Tok::kWord && PeekSymbol(u"(")) return ParseFunction(word);
    if (!IsName(&token)) throw NotModel{};
    e->kind = Expr::Kind::kColumn;
    e->name = token.text;
    if (AcceptSymbol(u".")) {
      const Token& column = Take();
      if (!IsName(&column)) throw NotModel{};
      e->qualifier = e->name;
      e->name = column.text;
      // Only one qualifier is kept: a.b.c is unreadable.
      if (PeekSymbol(u".")) throw NotModel{};
    }
    return e;
  }

  std::unique_ptr<Expr> ParseFunction(const std::u16string& name) {
    ExpectSymbol(u"(");
    auto e = std::make_unique<Expr>();
    // CAST and CONVERT both become kConvert with the value in args[0]; nvarchar without a length
    // is nvarchar(30) here.
    if (name == u"CAST") {
      e->kind = Expr::Kind::kConvert;
      e->args.push_back(ParseExpression());
      ExpectWord(u"AS");
      e->type = ParseType(30);
      ExpectSymbol(u")");
      return e;
    }
    if (name == u"CONVERT") {
      e->kind = Expr::Kind::kConvert;
      e->type = ParseType(30);
      ExpectSymbol(u",");
      e->args.push_back(ParseExpression());
      if (AcceptSymbol(u",")) {
        const Token& style = Take();
        std::optional<Value> number = ParseNumber(style.text);
        if (style.kind != Tok::kNumber || !number) throw NotModel{};
        e->style = static_cast<int>(number->number);
      }
      ExpectSymbol(u")");
      return e;
    }
    static const char16_t* const kAggregates[] = {u"MAX", u"MIN", u"SUM", u"COUNT", u"COUNT_BIG"};
    // COUNT(*) and COUNT_BIG(*) leave args empty; * with MAX, MIN or SUM is unreadable, and
    // DISTINCT is not modelled.
    if (InList(name, kAggregates)) {
      e->kind = Expr::Kind::kAggregate;
      e->name = name;
      if (PeekWord(u"DISTINCT")) throw NotModel{};
      AcceptWord(u"ALL");
      if (AcceptSymbol(u"*")) {
        if (name != u"COUNT" && name != u"COUNT_BIG") throw NotModel{};
      } else {
        e->args.push_back(ParseExpression());
      }
      ExpectSymbol(u")");
      return e;
    }
    struct Known {
      const char16_t* name;
      std::size_t min, max;
    };
    // Each known function with its least and greatest argument count; a call outside these counts
    // is unreadable.
    static const Known kFunctions[] = {
        {u"DB_NAME", 0, 1},        {u"DB_ID", 0, 1},        {u"SUSER_SNAME", 0, 0},
        {u"HOST_NAME", 0, 0},      {u"XACT_STATE", 0, 0},   {u"GETDATE", 0, 0},
        {u"SERVERPROPERTY", 1, 1}, {u"DATABASEPROPERTYEX", 2, 2},
        {u"HAS_PERMS_BY_NAME", 3, 5}, {u"ISNULL", 2, 2}, {u"APPLOCK_TEST", 4, 4},
        {u"ROUND", 2, 3},          {u"CHARINDEX", 2, 3},    {u"OBJECT_ID", 1, 2},
        {u"OBJECT_SCHEMA_NAME", 1, 2}, {u"SCHEMA_NAME", 0, 1}, {u"QUOTENAME", 1, 2},
        {u"SQL_VARIANT_PROPERTY", 2, 2}, {u"UPPER", 1, 1}};
    if (name == u"IIF") {
      // IIF(condition, then, else): a CASE of SQL Server 2012 on.
      e->kind = Expr::Kind::kFunction;
      e->name = name;
      // The first argument is a condition and the other two expressions, kept in that order in
      // args.
      e->args.push_back(ParseCondition());
      ExpectSymbol(u",");
      e->args.push_back(ParseExpression());
      ExpectSymbol(u",");
      e->args.push_back(ParseExpression());
      ExpectSymbol(u")");
      return e;
    }
    const Known* known = std::find_if(std::begin(kFunctions), std::end(kFunctions),
                                      [&](const Known& k) { return name == k.name; });
    if (known == std::end(kFunctions)) throw NotModel{};
    e->kind = Expr::Kind::kFunction;
    e->name = name;
    if (!PeekSymbol(u")")) {
      do {
        e->args.push_back(ParseExpression());
      } while (AcceptSymbol(u","));
    }
    ExpectSymbol(u")");
    // Arity is checked after reading: DB_NAME(1, 2) reads fully, then fails because 2 exceeds its
    // maximum of 1.
    if (e->args.size() < known->min || e->args.size() > known->max) throw NotModel{};
    return e;
  }

  // A user table the server does not hold leaves its statement unread.
  void RequireKnown(const Source& source) const {
    // With no callback (ParseTypeName, ParseCondition) or an empty one, every user table counts as
    // unknown.
    if (!known_ || !*known_ || !(*known_)(source)) throw NotModel{};
  }

  // A reference: the tokens must outlive the Parser.
  const std::vector<Token>& t_;
  std::size_t pos_;
  std::size_t end_;
  const TableKnown* known_;
};

// The tables a statement names after FROM, JOIN, UPDATE or INTO, with their
// hints.
std::vector<TableRef> ScanTables(const std::vector<Token>& t, std::size_t begin, std::size_t end) {
  // Works on raw tokens, not on the parse, so it also finds the tables of opaque statements. Only
  // FROM continues over a comma list; JOIN, UPDATE and INTO take one name each.
  std::vector<TableRef> tables;
  auto word = [&](std::size_t i, std::u16string_view keyword) {
    return i < end && t[i].kind == Tok::kWord && Upper(t[i].text) == keyword;
  };
  auto symbol = [&](std::size_t i, std::u16string_view s) {
    return i < end && t[i].kind == Tok::kSymbol && t[i].text == s;
  };
  auto name_token = [&](std::size_t i) {
    return i < end && (t[i].kind == Tok::kQuoted ||
                       (t[i].kind == Tok::kWord && !InList(t[i].text, kReserved)));
  };
  for (std::size_t i = begin; i < end; ++i) {
    if (!(word(i, u"FROM") || word(i, u"JOIN") || word(i, u"UPDATE") || word(i, u"INTO"))) {
      continue;
    }
    const bool list = word(i, u"FROM");
    std::size_t j = i + 1;
    for (;;) {
      if (!name_token(j) && !symbol(j, u".")) break;
      // parts starts with one empty part; a '.' opens a new one and a name fills the current one
      // only while it is empty. msdb..backupset gives {msdb, '', backupset}: database msdb, name
      // backupset.
      std::vector<std::u16string> parts{u""};
      while (j < end) {
        if (symbol(j, u".")) {
          parts.emplace_back();
        } else if (name_token(j) && parts.back().empty()) {
          parts.back() = t[j].text;
        } else {
          break;
        }
        ++j;
      }
      TableRef ref;
      ref.name = parts.back();
      // The database is the third part from the end, so a.b.c.d yields database b; the schema is
      // not kept.
      if (parts.size() >= 3) ref.database = parts[parts.size() - 3];
      // An alias, with or without AS, is skipped; then hints in WITH (...) or directly in (...)
      // when the first word is a known hint are collected upper-cased: FROM t AS x WITH (NOLOCK,
      // TABLOCKX) gives NOLOCK and TABLOCKX.
      if (word(j, u"AS")) ++j;
      if (name_token(j) && !word(j, u"WITH")) ++j;
      const bool with = word(j, u"WITH") && symbol(j + 1, u"(");
      if (with) ++j;
      if (symbol(j, u"(") && (with || (j + 1 < end && InList(t[j + 1].text, kTableHints)))) {
        for (++j; j < end && !symbol(j, u")"); ++j) {
          if (t[j].kind == Tok::kWord) ref.hints.push_back(Upper(t[j].text));
        }
      }
      // Temporary tables are left out, and so is a name that was only dots. A derived table stops
      // the scan at once, since '(' is neither a name nor '.'.
      if (!ref.name.empty() && ref.name.front() != u'#') tables.push_back(std::move(ref));
      if (!(list && symbol(j, u","))) break;
      ++j;
    }
  }
  return tables;
}

}  // namespace

// ---- Values -------------------------------------------------------------------

Value Value::Int(std::int64_t v) {
  // precision is 10 for values in int range and 19 beyond, so an int result too wide for int is
  // marked bigint-sized.
  Value value;
  value.kind = Kind::kInt;
  value.number = v;
  value.precision = v >= -2147483648LL && v <= 2147483647LL ? 10 : 19;
  return value;
}

Value Value::BigInt(std::int64_t v) {
  // BigInt keeps precision 19 even for a small value.
  Value value = Int(v);
  value.precision = 19;
  return value;
}

// digits is the unscaled integer: 123.45 at scale 2 is digits 12345.
Value Value::Decimal(Int128 digits, DecimalType type) {
  Value value;
  value.kind = Kind::kDecimal;
  value.number = digits;
  value.precision = type.precision;
  value.scale = type.scale;
  return value;
}

std::int64_t ToInt64(const Value& value) {
  // A decimal is cut toward zero to an integer first: 2.7 gives 2 and -2.7 gives -2.
  const Int128 whole = value.kind == Value::Kind::kDecimal
                           ? *Rescale(value.number, value.scale, 0, true)
                           : value.number;
  return static_cast<std::int64_t>(whole);
}

Value Value::Text(std::u16string text, bool unicode) {
  Value value;
  value.kind = Kind::kText;
  value.text = std::move(text);
  value.unicode = unicode;
  return value;
}

Value Value::Time(DateTime time) {
  Value value;
  value.kind = Kind::kDateTime;
  value.time = time;
  return value;
}

Value Value::Guid(std::u16string text) {
  Value value;
  value.kind = Kind::kGuid;
  // Stored upper-cased so GUIDs compare as text regardless of case.
  value.text = Upper(text);
  return value;
}

// Null renders as no value, a datetime in style 121 with milliseconds, and numbers through
// DecimalText with their scale, 0 for ints.
std::optional<std::u16string> Render(const Value& value) {
  switch (value.kind) {
    case Value::Kind::kNull:
      return std::nullopt;
    case Value::Kind::kInt:
      return Ascii(DecimalText(value.number, 0));
    case Value::Kind::kDecimal:
      return Ascii(DecimalText(value.number, value.scale));
    case Value::Kind::kText:
    case Value::Kind::kGuid:
      return value.text;
    case Value::Kind::kDateTime:
      return FormatDateTime(value.time, 121);
  }
  return std::nullopt;
}

DateTime DateTimeOf(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Milliseconds from 1900-01-01: the following day is 86,400,000, and days before it are
  // negative.
  const std::int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1900, 1, 1);
  return DateTime{days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL + ms};
}

// Accepts yyyy-mm-dd or yyyymmdd, then optionally a space or T and hh:mm[:ss[.fraction]], with
// white space around. Anything left over, or an hour, minute or second out of range, gives
// nullopt.
std::optional<DateTime> ParseDateTime(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  std::size_t i = 0;
  auto digits = [&](std::size_t count) -> std::optional<int> {
    if (i + count > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (!IsDigit(text[i + k])) return std::nullopt;
      v = v * 10 + (text[i + k] - u'0');
    }
    i += count;
    return v;
  };
  auto expect = [&](char16_t c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  std::optional<int> year = digits(4);
  if (!year) return std::nullopt;
  const bool dashes = expect(u'-');
  std::optional<int> month = digits(2);
  // The second dash is required only when the first was present: yyyy-mmdd fails here, and
  // yyyymm-dd fails at the day.
  if (!month || (dashes && !expect(u'-'))) return std::nullopt;
  std::optional<int> day = digits(2);
  // Month must be 1..12 and day 1..31.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (i < text.size()) {
    if (!expect(u' ') && !expect(u'T')) return std::nullopt;
    std::optional<int> h = digits(2);
    if (!h || !expect(u':')) return std::nullopt;
    std::optional<int> m = digits(2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (expect(u':')) {
      std::optional<int> s = digits(2);
      if (!s) return std::nullopt;
      second = *s;
      if (expect(u'.')) {
        // Each fraction digit is worth a tenth of the one before, starting at 100 ms: .5 gives
        // 500, .123 gives 123, and digits past the third add 0 because scale has reached 0.
        int scale = 1000;
        while (i < text.size() && IsDigit(text[i])) {
          scale /= 10;
          ms += (text[i++] - u'0') * scale;
        }
      }
    }
    if (i != text.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  return DateTimeOf(*year, *month, *day, hour, minute, second, ms);
}

// Keeps ASCII, 0xA0..0xFF and the characters in kHigh; every other code unit, surrogate halves
// included, becomes '?', so a character outside the BMP turns into two.
std::u16string ToCodePage1252(std::u16string_view text) {
  static const char16_t kHigh[] = {u'€', u'‚', u'ƒ', u'„', u'…', u'†', u'‡', u'ˆ', u'‰',
                                   u'Š', u'‹', u'Œ', u'Ž', u'‘', u'’', u'“', u'”', u'•',
                                   u'–', u'—', u'˜', u'™', u'š', u'›', u'œ', u'ž', u'Ÿ'};
  std::u16string out(text);
  for (char16_t& c : out) {
    const bool fits = c < 0x80 || (c >= 0xA0 && c <= 0xFF) ||
                      std::find(std::begin(kHigh), std::end(kHigh), c) != std::end(kHigh);
    if (!fits) c = u'?';
  }
  return out;
}

// Folds lower-case letters to upper case code unit by code unit for ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic; anything else is returned unchanged. Latin Extended-A alternates
// case: 0x101 folds to 0x100 (even is upper) in 0x100..0x137, while 0x13A folds to 0x139 (odd is
// upper) in 0x139..0x148.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  // 0xF7 is kept; 0xFF folds outside Latin-1, to 0x178.
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x137) return static_cast<char16_t>(c & ~1u);
  if (c >= 0x139 && c <= 0x148) return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  if (c >= 0x14A && c <= 0x177) return static_cast<char16_t>(c & ~1u);
  if (c >= 0x179 && c <= 0x17E) return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  // 0x3C2, the final form of sigma, folds to the same capital as 0x3C3.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3C9) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // 0x450..0x45F fold 0x50 down, onto 0x400..0x40F.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // Unlike CompareText, trailing spaces count here: 'a ' and 'a' differ because their sizes
  // differ.
  return a.size() == b.size() && CompareFolded(a, b, false) == 0;
}

bool CaseSensitive(std::u16string_view collation) {
  // _CS or _BIN anywhere in the name means case-sensitive, so a _BIN2 collation is too;
  // SQL_Latin1_General_CP1_CI_AS is not.
  const std::u16string upper = Upper(collation);
  return upper.find(u"_CS") != std::u16string::npos || upper.find(u"_BIN") != std::u16string::npos;
}

int CompareText(std::u16string_view a, std::u16string_view b, bool case_sensitive) {
  // Trailing spaces are ignored on both sides: 'abc ' equals 'abc'.
  return CompareFolded(TrimTrailingSpaces(a), TrimTrailingSpaces(b), case_sensitive);
}

std::optional<int> Compare(const Value& a, const Value& b, bool case_sensitive) {
  // A comparison with NULL is unknown and yields nullopt.
  if (a.null() || b.null()) return std::nullopt;
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  // A number on either side decides first, then a datetime, then a GUID; only what remains
  // compares as text.
  if (Numeric(a) || Numeric(b)) {
    // Text meets a number as a number, as the server converts it.
    const bool want_decimal = a.kind == Value::Kind::kDecimal || b.kind == Value::Kind::kDecimal;
    // Compare(Text '10', Int 9) converts '10' to 10 and returns 1; Compare(Int 5, Text '5.0')
    // fails 245 because neither side is decimal, so the text must be an int.
    const Value x = a.kind == Value::Kind::kText ? TextToNumber(a, want_decimal) : a;
    const Value y = b.kind == Value::Kind::kText ? TextToNumber(b, want_decimal) : b;
    // A datetime or GUID against a number is a type clash, 206.
    if (!Numeric(x) || !Numeric(y)) {
      Fail(206, u"Operand type clash: " + TypeName(x) + u" is incompatible with " + TypeName(y));
    }
    return CompareDecimals(x.number, ScaleOf(x), y.number, ScaleOf(y));
  }
  if (a.kind == Value::Kind::kDateTime || b.kind == Value::Kind::kDateTime) {
    const TypeSpec type{Base::kDateTime};
    // Both sides go through Convert, so text compared with a datetime must parse as one (241
    // otherwise), and a GUID against a datetime fails 529.
    return sign(Convert(a, type).time.ms, Convert(b, type).time.ms);
  }
  if (a.kind == Value::Kind::kGuid || b.kind == Value::Kind::kGuid) {
    const TypeSpec type{Base::kUniqueIdentifier};
    // GUIDs compare by the code units of their upper-case text.
    return sign(Convert(a, type).text, Convert(b, type).text);
  }
  return CompareText(a.text, b.text, case_sensitive);
}

bool Like(std::u16string_view text, std::u16string_view pattern, bool case_sensitive,
          std::optional<char16_t> escape) {
  // Matches by dynamic programming over the text, one character at a time, without backtracking.
  // The setup below lets leading % elements match before any character is read, so '' LIKE '%' is
  // true.
  const std::vector<PatternElement> elements = ParsePattern(pattern, escape);
  // matched[j]: the text read so far matches the first j elements.
  std::vector<bool> matched(elements.size() + 1, false), next(elements.size() + 1, false);
  matched[0] = true;
  for (std::size_t j = 0; j < elements.size(); ++j) {
    matched[j + 1] = matched[j] && elements[j].kind == PatternElement::Kind::kAny;
  }
  for (char16_t c : text) {
    next[0] = false;
    for (std::size_t j = 0; j < elements.size(); ++j) {
      // % at j extends a match of the first j elements on this same character (next[j]) or its own
      // match that already consumed earlier text (matched[j+1]). Trace 'ab' LIKE 'a%': after 'a'
      // matched is F,T,T; after 'b' it is F,F,T, so the result is true.
      next[j + 1] = elements[j].kind == PatternElement::Kind::kAny
                        ? next[j] || matched[j + 1]
                        : matched[j] && MatchesOne(elements[j], c, case_sensitive);
    }
    std::swap(matched, next);
  }
  // Trailing spaces are not trimmed: 'a ' LIKE 'a' is false.
  return matched[elements.size()];
}

// style is used only when a datetime becomes text.
Value Convert(const Value& value, const TypeSpec& type, int style) {
  // NULL converts to NULL for every target type without any check.
  if (value.null()) return value;
  switch (type.base) {
    case Base::kSqlVariant:
      // sql_variant keeps the value and its type unchanged.
      return value;
    case Base::kInt:
    case Base::kBigInt:
    case Base::kSmallInt:
    case Base::kTinyInt:
    case Base::kBit: {
      Value number = value;
      if (value.kind == Value::Kind::kText) number = TextToNumber(value, false);
      if (!Numeric(number)) {
        Fail(529, u"Explicit conversion from data type " + TypeName(value) + u" to int is not allowed.");
      }
      // A decimal loses its fraction, cut toward zero.
      Int128 v = number.kind == Value::Kind::kDecimal ? *Rescale(number.number, number.scale, 0, true)
                                                      : number.number;
      // bit maps any non-zero value to 1 before the range check, so 2 and -1.5 give 1, while -0.5
      // gives 0 after truncation.
      if (type.base == Base::kBit) v = v != 0 ? 1 : 0;
      const Int128 limit = type.base == Base::kInt        ? 2147483647LL
                           : type.base == Base::kSmallInt ? 32767
                           : type.base == Base::kTinyInt  ? 255
                                                          : std::numeric_limits<std::int64_t>::max();
      // tinyint allows 0..255, the others -limit-1..limit. CAST(300 AS tinyint) and CAST(-1 AS
      // tinyint) both fail 8115, whose message names int for every type but bigint.
      if (v > limit || v < (type.base == Base::kTinyInt ? 0 : -limit - 1)) {
        const std::u16string name = type.base == Base::kBigInt ? u"bigint" : u"int";
        Fail(8115, u"Arithmetic overflow error converting expression to data type " + name + u".");
      }
      Value out = Value::Int(static_cast<std::int64_t>(v));
      // The result is always an int-kind Value; precision says whether the target was bigint (19)
      // or narrower (10).
      out.precision = type.base == Base::kBigInt ? 19 : 10;
      return out;
    }
    case Base::kDecimal: {
      Value number = value;
      if (value.kind == Value::Kind::kText) number = TextToNumber(value, true);
      if (!Numeric(number)) {
        Fail(529, u"Explicit conversion from data type " + TypeName(value) + u" to numeric is not allowed.");
      }
      // Rounded to the type's scale, half away from zero; a value whose
      // integral part does not fit is an overflow.
      std::optional<Int128> digits = Rescale(number.number, ScaleOf(number), type.scale);
      if (!digits || !FitsPrecision(*digits, type.precision)) {
        Fail(8115, u"Arithmetic overflow error converting " + TypeName(number) +
                       u" to data type numeric.");
      }
      return Value::Decimal(*digits, {type.precision, type.scale});
    }
    case Base::kNVarChar:
    case Base::kVarChar: {
      // A datetime is formatted with style; any other value is rendered, which for a non-null
      // value always yields text. The result is cut to the type's length, -1 meaning max:
      // N'abcdef' to nvarchar(3) gives N'abc'.
      std::u16string text = value.kind == Value::Kind::kDateTime ? FormatDateTime(value.time, style)
                                                                 : *Render(value);
      if (type.length >= 0 && text.size() > static_cast<std::size_t>(type.length)) {
        text.resize(static_cast<std::size_t>(type.length));
      }
      const bool unicode = type.base == Base::kNVarChar;
      // varchar passes through ToCodePage1252, so characters it lacks become '?'.
      return Value::Text(unicode ? std::move(text) : ToCodePage1252(text), unicode);
    }
    case Base::kDateTime: {
      if (value.kind == Value::Kind::kDateTime) return value;
      if (value.kind == Value::Kind::kInt) {
        // An int counts days from 1900-01-01: 1 is the day after it, -1 the day before.
        return Value::Time(DateTime{static_cast<std::int64_t>(value.number) * kMsPerDay});
      }
      if (value.kind == Value::Kind::kText) {
        if (std::optional<DateTime> time = ParseDateTime(value.text)) return Value::Time(*time);
        // Text that ParseDateTime rejects fails 241; a decimal or GUID fails 529 below.
        Fail(241, u"Conversion failed when converting date and/or time from character string.");
      }
      Fail(529, u"Explicit conversion from data type " + TypeName(value) + u" to datetime is not allowed.");
    }
    case Base::kUniqueIdentifier: {
      if (value.kind == Value::Kind::kGuid) return value;
      if (value.kind == Value::Kind::kText) {
        if (std::optional<std::u16string> guid = ParseGuid(value.text)) return Value::Guid(*guid);
        Fail(8169, u"Conversion failed when converting from a character string to uniqueidentifier.");
      }
      Fail(529, u"Explicit conversion from data type " + TypeName(value) +
                    u" to uniqueidentifier is not allowed.");
    }
  }
  // Reached only for a base not handled above; the value is returned unconverted.
  return value;
}

// ---- Lexer --------------------------------------------------------------------

std::vector<Token> Lex(std::u16string_view text) {
  // Turns text into tokens with start and end offsets into it. An unterminated string, quoted name
  // or block comment yields a final kBad token holding the rest of the text, and lexing stops
  // there.
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto bad = [&](std::size_t start) {
    tokens.push_back(Token{Tok::kBad, std::u16string(text.substr(start)), false, start, n});
  };
  // Reads up to the closing character; a doubled one stands for itself.
  auto quoted = [&](std::size_t start, std::size_t open_length, char16_t close,
                    Tok kind, bool unicode) {
    // Returns false when the text ends before the closer. A doubled closer stands for one: 'it''s'
    // gives it's and [a]]b] gives a]b; only ']' closes '[', so a '[' inside brackets is plain
    // text.
    std::u16string value;
    std::size_t k = start + open_length;
    for (;;) {
      if (k >= n) return false;
      if (text[k] == close) {
        if (k + 1 < n && text[k + 1] == close) {
          value += close;
          k += 2;
          continue;
        }
        ++k;
        break;
      }
      value += text[k++];
    }
    tokens.push_back(Token{kind, std::move(value), unicode, start, k});
    i = k;
    return true;
  };
  while (i < n) {
    const char16_t c = text[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
      while (i < n && text[i] != u'\n' && text[i] != u'\r') ++i;
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      // Block comments nest.
      const std::size_t start = i;
      int depth = 0;
      while (i < n) {
        if (text[i] == u'/' && i + 1 < n && text[i + 1] == u'*') {
          ++depth;
          i += 2;
        } else if (text[i] == u'*' && i + 1 < n && text[i + 1] == u'/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      if (depth > 0) {
        bad(start);
        return tokens;
      }
    } else if ((c == u'N' || c == u'n') && i + 1 < n && text[i + 1] == u'\'') {
      // N'...' with N in either case makes a unicode string; the N is inside the token's span.
      if (!quoted(i, 2, u'\'', Tok::kString, true)) {
        bad(i);
        return tokens;
      }
    } else if (c == u'\'') {
      if (!quoted(i, 1, u'\'', Tok::kString, false)) {
        bad(i);
        return tokens;
      }
    } else if (c == u'[' || c == u'"') {
      if (!quoted(i, 1, c == u'[' ? u']' : u'"', Tok::kQuoted, false)) {
        bad(i);
        return tokens;
      }
    } else if (c == u'@') {
      const std::size_t start = i;
      // @name keeps its '@' in the token text, while @@name drops both, so @@SPID is kGlobal SPID.
      // A lone '@' gives a variable token whose text is '@'.
      const bool global = i + 1 < n && text[i + 1] == u'@';
      i += global ? 2 : 1;
      while (i < n && IsIdentifierPart(text[i])) ++i;
      Token token{global ? Tok::kGlobal : Tok::kVariable,
                  std::u16string(text.substr(global ? start + 2 : start, i - (global ? start + 2 : start))),
                  false, start, i};
      tokens.push_back(std::move(token));
    } else if (IsDigit(c) || (c == u'.' && i + 1 < n && IsDigit(text[i + 1]))) {
      const std::size_t start = i;
      while (i < n && (IsIdentifierPart(text[i]) || text[i] == u'.' ||
                       ((text[i] == u'+' || text[i] == u'-') &&
                        (text[i - 1] == u'e' || text[i - 1] == u'E')))) {
        ++i;
      }
      tokens.push_back(Token{Tok::kNumber, std::u16string(text.substr(start, i - start)), false,
                             start, i});
    } else if (IsIdentifierStart(c)) {
      const std::size_t start = i;
      while (i < n && IsIdentifierPart(text[i])) ++i;
      tokens.push_back(Token{Tok::kWord, std::u16string(text.substr(start, i - start)), false,
                             start, i});
    } else {
      // Any other character is a symbol, two characters long when IsSymbolPair knows the pair.
      const std::size_t length = i + 1 < n && IsSymbolPair(c, text[i + 1]) ? 2 : 1;
      tokens.push_back(Token{Tok::kSymbol, std::u16string(text.substr(i, length)), false, i,
                             i + length});
      i += length;
    }
  }
  return tokens;
}

// ---- Statements -----------------------------------------------------------------

std::vector<Statement> Parse(std::u16string_view text, const TableKnown& known) {
  // Pieces are cut only at top-level ';', and each gets its own Parser, so an unreadable statement
  // makes only the rest of its own piece opaque.
  const std::vector<Token> tokens = Lex(text);
  std::vector<Statement> statements;
  std::size_t begin = 0;
  int depth = 0;
  // Parses tokens begin..end-1 as one piece. Its statements are matched to their tokens by
  // offsets: token moves to each statement's first token and last just past its final one, and
  // ScanTables reads only that span.
  auto piece = [&](std::size_t end) {
    if (begin < end) {
      Parser parser(tokens, begin, end, &known);
      std::size_t first = statements.size();
      for (Statement& statement : parser.Piece()) statements.push_back(std::move(statement));
      // Tables are looked for in the tokens of each statement.
      std::size_t token = begin;
      for (std::size_t s = first; s < statements.size(); ++s) {
        while (token < end && tokens[token].start < statements[s].start) ++token;
        std::size_t last = token;
        while (last < end && tokens[last].end <= statements[s].end) ++last;
        statements[s].tables = ScanTables(tokens, token, last);
        token = last;
      }
    }
    // end + 1 skips the ';' that closed the piece; the final call passes tokens.size().
    begin = end + 1;
  };
  // A ';' inside parentheses or a block (BEGIN ... END, CASE ... END) ends
  // no piece.
  int blocks = 0;
  auto word = [&](std::size_t i, std::u16string_view keyword) {
    return i < tokens.size() && tokens[i].kind == Tok::kWord && Upper(tokens[i].text) == keyword;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // CASE and a block-opening BEGIN raise blocks; BEGIN TRAN, TRANSACTION, DISTRIBUTED, DIALOG
    // and CONVERSATION begin statements, not blocks, and are not counted. END lowers the count,
    // never below 0.
    if (word(i, u"CASE") ||
        (word(i, u"BEGIN") && !word(i + 1, u"TRAN") && !word(i + 1, u"TRANSACTION") &&
         !word(i + 1, u"DISTRIBUTED") && !word(i + 1, u"DIALOG") && !word(i + 1, u"CONVERSATION"))) {
      ++blocks;
    }
    if (word(i, u"END") && blocks > 0) --blocks;
    if (tokens[i].kind != Tok::kSymbol) continue;
    if (tokens[i].text == u"(") ++depth;
    if (tokens[i].text == u")" && depth > 0) --depth;
    // Example: BEGIN SELECT 1; SELECT 2 END; SELECT 3 gives two pieces, the block and SELECT 3,
    // because the first ';' is inside the block.
    if (tokens[i].text == u";" && depth == 0 && blocks == 0) piece(i);
  }
  // The text after the last ';' is the final piece; an empty one adds nothing.
  piece(tokens.size());
  return statements;
}

// TIMESTAMP and ROWVERSION map to sql_variant; otherwise the text must be exactly one type as
// ParseType reads it, nvarchar defaulting to length 1, else nullopt.
std::optional<TypeSpec> ParseTypeName(std::u16string_view text) {
  const std::vector<Token> tokens = Lex(text);
  if (tokens.size() == 1 && tokens[0].kind == Tok::kWord &&
      (Upper(tokens[0].text) == u"TIMESTAMP" || Upper(tokens[0].text) == u"ROWVERSION")) {
    return TypeSpec{Base::kSqlVariant};
  }
  // A kBad token means an unterminated quote or comment.
  if (tokens.empty() || tokens.back().kind == Tok::kBad) return std::nullopt;
  try {
    Parser parser(tokens, 0, tokens.size());
    TypeSpec type = parser.Type();
    if (parser.position() == tokens.size()) return type;
  } catch (const NotModel&) {
  }
  return std::nullopt;
}

// Returns null when the text is unreadable, has a syntax error or names a qualified column;
// otherwise the condition with its columns left unbound (column -1).
std::unique_ptr<Expr> ParseCondition(std::u16string_view text) {
  const std::vector<Token> tokens = Lex(text);
  if (tokens.empty() || tokens.back().kind == Tok::kBad) return nullptr;
  try {
    return Parser(tokens, 0, tokens.size()).Condition();
  } catch (const NotModel&) {
  } catch (const SyntaxError&) {
  }
  return nullptr;
}

}  // namespace torva::test::sql
