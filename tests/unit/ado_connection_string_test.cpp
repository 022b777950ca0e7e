/*
 * Tests MapAdoToOdbc and ParseAdoConnectionString with table-driven gtest suites. One table pairs
 * ADO connection strings with the exact ODBC string expected for the driver named FreeTDS. Another
 * pairs faulty strings with a fragment that the DatabaseError message must contain. A loop splices
 * awkward passwords into the composed login string and checks that no error message quotes them.
 * The last tests read the parser's output piece by piece, including the offsets that errors point
 * at.
 */
#include "platform/odbc/ado_connection_string.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "platform/error.h"

namespace torva::platform::odbc {
namespace {

// The generator lambda turns name into the test's name, so it must be unique among the cases and
// hold only letters, digits and underscores.
struct MappingCase {
  const char* name;
  std::u16string ado;
  std::string odbc;
};

// gtest finds this through argument-dependent lookup; it prints only the name, which keeps the
// connection string and its password out of failure output.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class AdoToOdbcMapping : public testing::TestWithParam<MappingCase> {};

// The comparison is exact, so the cases fix the output's layout: Driver first, then Server and
// Port, with TDS_Version last, whatever order the input used. A later key, or a synonym of it,
// replaces an earlier one.
TEST_P(AdoToOdbcMapping, GivesTheFreeTdsString) {
  // In the cases TDS_Version follows the provider: SQLOLEDB in any case or with a version suffix
  // gives 7.1, SQLNCLI10 gives 7.3, SQLNCLI11 gives 7.4, and no provider gives no version. A value
  // holding ';', starting with '{' or keeping quoted blanks gets braces, so "a;b" becomes {a;b}
  // and {x becomes {{x}; a '}' is left as written.
  EXPECT_EQ(MapAdoToOdbc(GetParam().ado, "FreeTDS"), GetParam().odbc);
}

// The first two are the strings the system composes, for a SQL Server login
// and for Windows authentication.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdoToOdbcMapping,
    testing::Values(
        MappingCase{"SqlLoginAsComposed",
                    u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=sa;"
                    u"password=secret;Initial Catalog=ADMDB;Data Source=SRV01;",
                    "Driver={FreeTDS};Server=SRV01;Database=ADMDB;UID=sa;PWD=secret;"
                    "TDS_Version=7.4;"},
        MappingCase{"IntegratedSecurityWinsOverUserAndPassword",
                    u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=sa;"
                    u"password=secret;Initial Catalog=ADMDB;Data Source=SRV01;"
                    u"Integrated Security=SSPI;",
                    "Driver={FreeTDS};Server=SRV01;Database=ADMDB;Trusted_Connection=Yes;"
                    "TDS_Version=7.4;"},
        MappingCase{"IntegratedSecurityFalseKeepsTheLogin",
                    u"Provider=SQLOLEDB;User ID=sa;Password=x;Data Source=S;"
                    u"Integrated Security=False",
                    "Driver={FreeTDS};Server=S;UID=sa;PWD=x;TDS_Version=7.1;"},
        MappingCase{"SqlOledb", u"Provider=SQLOLEDB;Data Source=S",
                    "Driver={FreeTDS};Server=S;TDS_Version=7.1;"},
        MappingCase{"SqlOledbWithVersionAnyCase", u"provider=sqloledb.1;Data Source=S",
                    "Driver={FreeTDS};Server=S;TDS_Version=7.1;"},
        MappingCase{"NativeClient11WithoutVersion", u"Provider=sqlncli11;Data Source=S",
                    "Driver={FreeTDS};Server=S;TDS_Version=7.4;"},
        MappingCase{"OlderNativeClients", u"Provider=SQLNCLI10.1;Data Source=S;",
                    "Driver={FreeTDS};Server=S;TDS_Version=7.3;"},
        MappingCase{"NoProviderLetsTheDriverNegotiate", u"Data Source=S;User ID=u",
                    "Driver={FreeTDS};Server=S;UID=u;"},
        MappingCase{"NamedInstance", u"Provider=SQLOLEDB;Data Source=SRV01\\SQLEXPRESS",
                    "Driver={FreeTDS};Server=SRV01\\SQLEXPRESS;TDS_Version=7.1;"},
        MappingCase{"HostAndPort", u"Provider=SQLOLEDB;Data Source=10.0.0.5,1433",
                    "Driver={FreeTDS};Server=10.0.0.5;Port=1433;TDS_Version=7.1;"},
        MappingCase{"TcpPrefixAndBlanksAroundThePort",
                    u"Provider=SQLOLEDB;Data Source=tcp:srv.example.com , 50123",
                    "Driver={FreeTDS};Server=srv.example.com;Port=50123;TDS_Version=7.1;"},
        MappingCase{"PortWinsOverInstance", u"Data Source=SRV\\INST,1500",
                    "Driver={FreeTDS};Server=SRV;Port=1500;"},
        MappingCase{"DotIsThisMachine", u"Data Source=.", "Driver={FreeTDS};Server=127.0.0.1;"},
        MappingCase{"LocalIsThisMachine", u"Data Source=(LOCAL),1500",
                    "Driver={FreeTDS};Server=127.0.0.1;Port=1500;"},
        MappingCase{"LocalNamedInstance", u"Data Source=.\\SQLEXPRESS",
                    "Driver={FreeTDS};Server=127.0.0.1\\SQLEXPRESS;"},
        MappingCase{"NoDataSourceIsThisMachine", u"Provider=SQLOLEDB",
                    "Driver={FreeTDS};Server=127.0.0.1;TDS_Version=7.1;"},
        MappingCase{"Synonyms", u"Server=S;Database=D;UID=u;PWD=p",
                    "Driver={FreeTDS};Server=S;Database=D;UID=u;PWD=p;"},
        MappingCase{"MoreSynonyms", u"Address=S;User=u;Password=p",
                    "Driver={FreeTDS};Server=S;UID=u;PWD=p;"},
        MappingCase{"KeysWithoutCaseAndBlanksTrimmed",
                    u"  USER id = sa ;  PASSWORD= x y ;DATA SOURCE=S",
                    "Driver={FreeTDS};Server=S;UID=sa;PWD=x y;"},
        MappingCase{"LaterKeyWins", u"Data Source=A;User ID=a;Server=B;uid=b",
                    "Driver={FreeTDS};Server=B;UID=b;"},
        MappingCase{"EmptyPiecesIgnored", u";;Data Source=S;;;User ID=u;; ;",
                    "Driver={FreeTDS};Server=S;UID=u;"},
        MappingCase{"UnrelatedKeysDropped",
                    u"Data Source=S;Auto Translate=True;Packet Size=4096;"
                    u"Persist Security Info=True",
                    "Driver={FreeTDS};Server=S;"},
        MappingCase{"ApplicationAndWorkstation",
                    u"Data Source=S;Application Name=Torva;Workstation ID=PC7",
                    "Driver={FreeTDS};Server=S;APP=Torva;WSID=PC7;"},
        MappingCase{"EncryptionRequested", u"Data Source=S;Use Encryption for Data=True",
                    "Driver={FreeTDS};Server=S;Encryption=require;"},
        MappingCase{"EmptyPasswordStays", u"Data Source=S;User ID=sa;Password=",
                    "Driver={FreeTDS};Server=S;UID=sa;PWD=;"},
        MappingCase{"DoubleQuotedPasswordWithSemicolon", u"Data Source=S;Password=\"a;b\"",
                    "Driver={FreeTDS};Server=S;PWD={a;b};"},
        MappingCase{"QuotedValueKeepsItsBlanks", u"Data Source=S;Password=\"  a b \"  ;",
                    "Driver={FreeTDS};Server=S;PWD={  a b };"},
        MappingCase{"SingleQuotedWithDoubledQuote", u"Data Source=S;Password='it''s'",
                    "Driver={FreeTDS};Server=S;PWD=it's;"},
        MappingCase{"DoubleQuotedWithDoubledQuote", u"Data Source=S;Password=\"say \"\"hi\"\"\"",
                    "Driver={FreeTDS};Server=S;PWD=say \"hi\";"},
        MappingCase{"OtherQuoteInsideQuotes", u"Data Source=S;Password=\"it's\"",
                    "Driver={FreeTDS};Server=S;PWD=it's;"},
        MappingCase{"QuoteInsideAnUnquotedValue", u"Data Source=S;Password=ab\"c'd",
                    "Driver={FreeTDS};Server=S;PWD=ab\"c'd;"},
        MappingCase{"ClosingBraceAsItIs", u"Data Source=S;Password=a}b",
                    "Driver={FreeTDS};Server=S;PWD=a}b;"},
        MappingCase{"LeadingOpeningBraceProtected", u"Data Source=S;Password={x",
                    "Driver={FreeTDS};Server=S;PWD={{x};"},
        MappingCase{"ClosingBraceInsideBraces", u"Data Source=S;Password=\"a;b}c{d}\"",
                    "Driver={FreeTDS};Server=S;PWD={a;b}c{d}};"},
        MappingCase{"EqualsInsideAValue", u"Data Source=S;Password=a=b==c",
                    "Driver={FreeTDS};Server=S;PWD=a=b==c;"},
        MappingCase{"NonAsciiAsUtf8", u"Data Source=S;User ID=año;Password=contraseña€",
                    "Driver={FreeTDS};Server=S;UID=año;PWD=contraseña€;"}),
    [](const testing::TestParamInfo<MappingCase>& param) { return std::string(param.param.name); });

// A driver path goes between the braces as given; with no Provider key no TDS_Version is added.
TEST(AdoToOdbcMappingDriver, DriverNameOrPathGoesInBraces) {
  EXPECT_EQ(MapAdoToOdbc(u"Data Source=S", "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"),
            "Driver={/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so};Server=S;");
}

struct ErrorCase {
  const char* name;
  std::u16string ado;
  // Matched as a substring, so a case can check just the key and position or the whole opening
  // text.
  std::string message_part;  // what the operator needs to find the fault
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Positions in the cases count from 1. In "Provider=SQLOLEDB;garbage here" the 18 characters
// before the piece put it at 19. After "Data Source=S;Password=" (23 characters) the unclosed
// quote is at 24. Server=np:... is reported under the canonical key "Data Source".
class AdoToOdbcErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(AdoToOdbcErrors, RaiseDatabaseErrorNamingTheFault) {
  // Only DatabaseError is caught. Any other exception escapes and gtest fails the test, and a
  // string that maps fails with the text it produced.
  try {
    const std::string odbc = MapAdoToOdbc(GetParam().ado, "FreeTDS");
    FAIL() << "mapped to " << odbc;
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos)
        << error.what();
  }
}

// Each error names the key (when it is one the layer knows) and where the
// fault lies, counting characters from 1, and quotes nothing of the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdoToOdbcErrors,
    testing::Values(
        ErrorCase{"PieceWithoutEquals", u"Provider=SQLOLEDB;garbage here;Data Source=S",
                  "Formato de cadena de conexión no válido: falta \"=\" (posición 19)"},
        ErrorCase{"LastPieceWithoutEquals", u"Data Source=S;oops",
                  "Formato de cadena de conexión no válido: falta \"=\" (posición 15)"},
        ErrorCase{"PieceWithoutKey", u"Data Source=S;=value",
                  "Formato de cadena de conexión no válido: falta la clave (posición 15)"},
        ErrorCase{"UnclosedQuote", u"Data Source=S;Password=\"abc;Initial Catalog=D",
                  "comillas sin cerrar (\"Password\", posición 24)"},
        ErrorCase{"UnclosedQuoteOfAnUnknownKeyNamesNoKey", u"Data Source=S;Zone='abc",
                  "comillas sin cerrar (posición 20)"},
        ErrorCase{"TextAfterClosingQuote", u"Password=\"abc\"def;Data Source=S",
                  "texto tras las comillas de cierre (\"Password\", posición 15)"},
        ErrorCase{"UnknownProvider", u"Provider=MSDASQL;Data Source=S",
                  "Proveedor de la cadena de conexión no admitido (\"Provider\", posición 10)"},
        ErrorCase{"ProviderWithBadSuffix", u"Provider=SQLOLEDB.x;Data Source=S",
                  "no admitido (\"Provider\", posición 10)"},
        ErrorCase{"PortNotANumber", u"Data Source=S,abc",
                  "Puerto no válido en el origen de datos (\"Data Source\", posición 13)"},
        ErrorCase{"PortOutOfRange", u"Data Source=S,70000", "Puerto no válido"},
        ErrorCase{"PortZero", u"Data Source=S,0", "Puerto no válido"},
        ErrorCase{"PortEmpty", u"Data Source=S,", "Puerto no válido"},
        ErrorCase{"NamedPipes", u"Server=np:\\\\S\\pipe\\sql\\query",
                  "Protocolo de red no admitido en el origen de datos (\"Data Source\", "
                  "posición 8)"},
        ErrorCase{"BraceSemicolonInABracedValue", u"Data Source=S;Password=\"a};b\"",
                  "(\"Password\", posición 24)"},
        ErrorCase{"IntegratedSecurityNonsense", u"Data Source=S;Integrated Security=maybe",
                  "Valor no válido en la cadena de conexión (\"Integrated Security\", "
                  "posición 35)"}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// Passwords that break the string they are composed into, as the connection
// gate composes it. Every piece of them carries a digit, and no fixed text of
// a message holds three characters in a row with a digit among them, so any
// such run of the password found in the message is a leak.
TEST(AdoToOdbcErrors, NeverQuoteAnyPartOfAPassword) {
  // Each entry breaks the composed string at a different step; the last entries also add keys of
  // their own whose values are errors.
  const std::u16string passwords[] = {
      u"'Zq9 xK7",                     // an opening quote that never closes
      u"\"Zq9;xK7",                    // the same with ";" inside
      u"=Zq9xK7",                      // "password==..." becomes one key
      u"Zq9;xK7",                      // the tail is a piece without "="
      u"Zq9;=xK7",                     // ... or a piece without a key
      u"'Zq9'xK7",                     // text after the closing quote
      u"Zq9;Integrated Security=mAy8e",
      u"Zq9;Use Encryption for Data=n0pe",
      u"Zq9;Provider=Pr0v1der",
      u"\"a};b9Z\"",                   // quoted, so it needs braces it cannot have
  };
  for (const std::u16string& password : passwords) {
    const std::string secret = ToUtf8(password);
    SCOPED_TRACE(secret);
    // The same string as the SqlLoginAsComposed case, with the password spliced in without
    // escaping.
    const std::u16string ado = u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=sa;"
                               u"password=" + password +
                               u";Initial Catalog=ADMDB;Data Source=SRV01;";
    try {
      const std::string odbc = MapAdoToOdbc(ado, "FreeTDS");
      // ADD_FAILURE, not FAIL, so one password that maps does not stop the loop from testing the
      // rest.
      ADD_FAILURE() << "mapped to " << odbc;
    } catch (const DatabaseError& error) {
      const std::string message = error.what();
      // The message must still locate the fault by position even though it may not quote the
      // password.
      EXPECT_NE(message.find("posición "), std::string::npos) << message;
      // Checks every three-byte window of the UTF-8 password that holds a digit. For "'Zq9 xK7"
      // those are "Zq9", "q9 ", "9 x" and "xK7"; "'Zq" and " xK" are skipped, since fixed message
      // text may hold such runs.
      for (std::size_t i = 0; i + 3 <= secret.size(); ++i) {
        const std::string run = secret.substr(i, 3);
        if (run.find_first_of("0123456789") == std::string::npos) continue;
        EXPECT_EQ(message.find(run), std::string::npos) << "\"" << run << "\" in: " << message;
      }
    }
  }
}

TEST(ParseAdoConnectionString, KeepsEveryPieceInOrderAsWritten) {
  // Keys and values lose the blanks around them but keep their case and inner blanks. The first
  // single '=' ends the key, so "a==b=c" gives key a=b and value c. Empty pieces are skipped, and
  // the repeated key ("User ID", "user id") stays as two entries.
  const std::vector<AdoProperty> properties =
      ParseAdoConnectionString(u" Data Source = S1 ;;User ID=a;a==b=c; user id='x;y'");
  ASSERT_EQ(properties.size(), 4u);
  EXPECT_EQ(properties[0].key, u"Data Source");
  EXPECT_EQ(properties[0].value, u"S1");
  EXPECT_EQ(properties[1].key, u"User ID");
  EXPECT_EQ(properties[1].value, u"a");
  // "==" inside a key stands for one "=".
  EXPECT_EQ(properties[2].key, u"a=b");
  EXPECT_EQ(properties[2].value, u"c");
  EXPECT_EQ(properties[3].key, u"user id");
  EXPECT_EQ(properties[3].value, u"x;y");
  // Where each value starts, for errors that point at it.
  EXPECT_EQ(properties[0].offset, 15u);
  // Offsets count from 0: the value S1 starts at 15, past the blanks around '=', and the quoted
  // 'x;y' is located by its opening quote, at 46.
  EXPECT_EQ(properties[3].offset, 46u);
}

// Text made only of blanks and separators gives an empty list, not an error, unlike a piece that
// has text but no '='.
TEST(ParseAdoConnectionString, BlankOrEmptyTextHasNoPieces) {
  EXPECT_TRUE(ParseAdoConnectionString(u"").empty());
  EXPECT_TRUE(ParseAdoConnectionString(u" ; ;; ").empty());
}

}  // namespace
}  // namespace torva::platform::odbc
