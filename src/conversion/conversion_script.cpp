/*
 * Holds the conversion batch as fixed indented lines and assembles it, with one of two amount
 * expressions in its EXEC line. BatchUpdateStatement re-reads that assembled line to give the
 * exact UPDATE the batch runs for a table and column. The one-pass statements therefore follow
 * whatever the constants here say. Every line ends with a bare carriage return.
 */
#include "conversion/conversion_script.h"

#include <string_view>

namespace torva {
namespace {

// One line of the batch: its indent in spaces and its text.
struct Line {
  int indent;
  std::u16string_view text;
};

// The statement text is kept exactly as the suite's administrators know it,
// mixed case included (the server compares names without regard to case).
constexpr Line kHead[] = {
    {0, u"DECLARE "},
    {1, u"@FieldName sysname,"},
    {1, u"@TableName sysname;"},
    {0, u"DECLARE"},
    {1, u"MCursorCA CURSOR FOR"},
    {1, u"SELECT A.Name As TableName, B.Name As fieldName"},
    {3, u"FROM SysObjects A, SysColumns B"},
    {2, u"WHERE (A.Id=B.Id) And (A.xtype='U') And (B.xtype=106) And"},
    {8, u"(CharIndex('_',A.Name)=0) And"},
    {8, u"((A.name Like 'sa%') or (A.name Like 'sb%')) And"},
    {8, u"(A.name<>'SACVEN') and"},
    {8, u"(A.name<>'SACMEC') and"},
    {8, u"(A.name<>'SACAMPOS') and"},
    {8, u"(A.name<>'SAAOPER') and"},
    {8, u"(A.name<>'SAGRUPOS') and"},
    {8, u"(A.name<>'SACLICNV') and"},
    {8, u"(A.name<>'SAFIEL') and"},
    {8, u"(A.name<>'SATABL') and"},
    {8, u"(A.name<>'SAPRIM') and"},
    {8, u"(A.name<>'SAPRIMCOM') and"},
    {8, u"(A.name<>'SARGOCAT') and"},
    {8, u"Not (b.name like 'Exist%') And"},
    {8, u"Not (b.name like 'MontoMEx%') And"},
    {8, u"Not (b.name like 'SaldoMEx%') And"},
    {8, u"Not (b.name like 'ExIni%') And"},
    {8, u"Not (b.name like 'Unid%') And"},
    {8, u"Not (b.name like 'Cnt%') And"},
    {8, u"Not (b.name like 'Cant%') And"},
    {8, u"Not (b.name like 'Nro%') And"},
    {8, u"not (b.name like 'Tara') and"},
    {8, u"not (b.name like 'Peso') and"},
    {8, u"not (b.name like 'Volumen') and"},
    {8, u"Not (b.name like 'ExUn%') And"},
    {8, u"Not (b.name like 'Porc%') And"},
    {8, u"Not (b.name like 'Pct%') and"},
    {8, u"not (b.name like 'PDB') and"},
    {8, u"not (b.name like 'PrxCheque') and"},
    {8, u"not (b.name like 'PDebBan') and"},
    {8, u"not (b.name like 'PBD') and"},
    {8, u"not (b.name like 'MontoBT') and"},
    {8, u"not (b.name like 'BaseIT') and"},
    {8, u"not (b.name like 'ComiT') and"},
    {8, u"not (b.name like 'ImpT') and"},
    {8, u"not (b.name like 'BaseTr') and"},
    {8, u"not (b.name like 'ValorPtos') and"},
    {8, u"not (b.name like 'SaldoPtos') and"},
    {8, u"not ((b.name like 'Desde') and (A.name='SAITCV')) and"},
    {8, u"not ((b.name like 'Hasta') and (A.name='SAITCV')) and"},
    {8, u"not ((b.name like 'Monto') and (A.name='SAITCV')) and"},
    {8, u"not ((b.name like 'Descto') and (A.name='SAINSTA')) and"},
    {8, u"not ((b.name like 'Descto') and (A.name='SACLIE')) and"},
    {8, u"not ((b.name like 'Monto') and (A.name='SARGOTJT')) and"},
    {8, u"not ((b.name like 'Monto') and (A.name='SATAXPRD')) and"},
    {8, u"not ((b.name like 'Monto') and (A.name='SATAXSRV')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXITF')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXITC')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXVTA')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXCXC')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXCOM')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXCXP')) and"},
    {8, u"not ((b.name like 'MtoTax') and (A.name='SATAXES')) and"},
    {8, u"not ((b.name like 'Impuesto') and (A.name='SATARJ')) "},
    {2, u"ORDER BY A.Name, B.Name"},
    {1, u"OPEN McursorCA;"},
    {1, u"FETCH NEXT FROM McursorCA INTO @TableName, @FieldName;"},
    {1, u"WHILE @@FETCH_STATUS = 0 BEGIN"},
};

// The EXEC's argument joins T-SQL literals with the cursor's variables: each "'+@fieldName+'"
// closes a literal, adds the variable and opens the next. The chosen amount expression goes
// between these two pieces.
constexpr std::u16string_view kUpdateStart = u"EXEC ('UPDATE '+@TableName+' SET '+@fieldName+'=ISNULL(ROUND(";
constexpr std::u16string_view kUpdateEnd = u",2),0.0)')";
constexpr std::u16string_view kAmountPlain = u" '+@fieldName+'/100000";
// The small-values form wraps the amount in an IIF that reads the column twice.
constexpr std::u16string_view kAmountSmallValues = u"IIF('+@fieldName+'<10000,0.1,'+@fieldName+'/100000)";

// Inside the WHILE the next row is fetched after the EXEC; END then closes the loop, and the
// cursor is closed and deallocated.
constexpr Line kTail[] = {
    {3, u"FETCH NEXT FROM McursorCA INTO @TableName, @FieldName;"},
    {1, u"END;"},
    {1, u"CLOSE McursorCA;"},
    {1, u"DEALLOCATE McursorCA;"},
};

// Each line is indent spaces, the text, then "\r" alone.
void Append(std::u16string& script, int indent, std::u16string_view text) {
  script.append(static_cast<std::size_t>(indent), u' ');
  script += text;
  script += u'\r';
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Compares names ignoring ASCII case, which is needed because the batch writes both @fieldName and
// @FieldName.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string BatchUpdateStatement(const std::u16string& table, const std::u16string& column, bool small_values) {
  // The batch's own line, as it stands: its EXEC's argument is literals and
  // the two variables joined by "+".
  const std::u16string script = BuildConversionScript(small_values);
  // Builds the whole script on every call. The first "EXEC (" is the only one, and its line runs
  // to the next carriage return.
  const std::size_t exec = script.find(u"EXEC (");
  const std::u16string line = script.substr(exec, script.find(u'\r', exec) - exec);
  // The first "(" opens EXEC and the last ")" closes it; the parentheses in between belong to the
  // literals.
  const std::size_t open = line.find(u'(');
  const std::size_t close = line.rfind(u')');
  const std::u16string_view terms = std::u16string_view(line).substr(open + 1, close - open - 1);
  std::u16string statement;
  for (std::size_t at = 0; at < terms.size();) {
    if (terms[at] == u'\'') {
      // A literal; '' inside it stands for one quote.
      for (++at; at < terms.size(); ++at) {
        if (terms[at] == u'\'') {
          if (at + 1 < terms.size() && terms[at + 1] == u'\'') {
            statement += u'\'';
            ++at;
            continue;
          }
          ++at;
          break;
        }
        statement += terms[at];
      }
    } else if (terms[at] == u'@') {
      // A variable runs to "+" or a blank; a name other than the two cursor variables adds
      // nothing.
      std::size_t end = at + 1;
      while (end < terms.size() && terms[end] != u'+' && terms[end] != u' ') ++end;
      const std::u16string_view name = terms.substr(at, end - at);
      if (SameName(name, u"@TableName")) statement += table;
      if (SameName(name, u"@FieldName")) statement += column;
      at = end;
    } else {
      ++at;  // "+" and blanks between the terms
    }
  }
  // For table "T" and column "[M]" this gives "UPDATE T SET [M]=ISNULL(ROUND( [M]/100000,2),0.0)",
  // or with small values "UPDATE T SET [M]=ISNULL(ROUND(IIF([M]<10000,0.1,[M]/100000),2),0.0)".
  return statement;
}

// Adds the script as one more entry after whatever the list already holds, then saves the whole
// list to the file.
void SaveScriptFile(const std::u16string& script, StringList& list, const std::u16string& file_name) {
  list.Add(script);
  list.SaveToFile(file_name);
}

std::u16string BuildConversionScript(bool small_values) {
  std::u16string script;
  script.reserve(3100);
  // The head declares the variables, opens the cursor over the matching table and column pairs,
  // fetches the first row and starts the WHILE loop.
  for (const Line& line : kHead) Append(script, line.indent, line.text);
  std::u16string update(kUpdateStart);
  update += small_values ? kAmountSmallValues : kAmountPlain;
  update += kUpdateEnd;
  // The EXEC line goes between the head and the tail at indent 3, inside the cursor loop.
  Append(script, 3, update);
  for (const Line& line : kTail) Append(script, line.indent, line.text);
  return script;
}

}  // namespace torva
