// The target the console modes tell before a conversion, and the name the
// program gives itself on the server, read from the ADO connection string.

#include <gtest/gtest.h>

#include "app/target_report.h"
#include "common/program_identity.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/odbc/ado_connection_string.h"
#include "platform/odbc/odbc_database.h"

namespace torva {
namespace {

using platform::odbc::DescribeAdoTarget;
using platform::odbc::MapAdoToOdbc;
using platform::odbc::WithApplicationName;

TEST(ConnectionTarget, TheProgramNamesItselfUnlessTheStringDoes) {
  EXPECT_EQ(std::u16string(kApplicationName), u"torva-convertidor " + std::u16string(kProgramVersion));
  struct Case {
    std::u16string ado;
    std::string odbc;
  };
  const Case cases[] = {
      // The string the connection gate composes, which ends with ";".
      {u"Provider=SQLNCLI11.1;Persist Security Info=False;User ID=sa;password=x;Initial Catalog=ADMDB;Data Source=S;",
       "Driver={FreeTDS};Server=S;Database=ADMDB;UID=sa;PWD=x;TDS_Version=7.4;APP=" + ToUtf8(kApplicationName) + ";"},
      // Without the final ";", and with a quoted password that holds one.
      {u"Data Source=S;password=\"a;b\"", "Driver={FreeTDS};Server=S;PWD={a;b};APP=" + ToUtf8(kApplicationName) + ";"},
      // An empty name is no name.
      {u"Data Source=S;Application Name=;", "Driver={FreeTDS};Server=S;APP=" + ToUtf8(kApplicationName) + ";"},
      {u"Data Source=S;Application Name=Caja", "Driver={FreeTDS};Server=S;APP=Caja;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapAdoToOdbc(WithApplicationName(c.ado, kApplicationName), "FreeTDS"), c.odbc) << ToUtf8(c.ado);
  }
  // A string that does not parse is refused as the mapping refuses it.
  EXPECT_THROW(WithApplicationName(u"Data Source=S;garbage;", kApplicationName), platform::DatabaseError);
}

TEST(ConnectionTarget, TheTargetNamesEverythingButThePassword) {
  platform::odbc::OdbcDatabase database;
  const platform::DbTarget target = database.DescribeTarget(
      u"Provider=SQLOLEDB;Persist Security Info=False;User ID=torva;password=Secreta-99;"
      u"Initial Catalog=ADMDB;Data Source=SRV01\\TORVA;");
  const std::vector<std::u16string> lines = TargetLines(target, false);
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       u"Servidor: SRV01\\TORVA", u"Base de datos: ADMDB", u"Usuario: torva",
                       u"Proveedor: SQLOLEDB (TDS 7.1, controlador " + FromUtf8(database.driver()) + u")",
                       u"Aplicación: " + std::u16string(kApplicationName), u"Variante: normal"}));
  for (const std::u16string& line : lines) EXPECT_EQ(line.find(u"Secreta"), std::u16string::npos);

  // Integrated security: the user id of the string is not who logs in.
  const platform::DbTarget windows = database.DescribeTarget(
      u"Provider=SQLNCLI11.1;User ID=;password=;Initial Catalog=ADMDB;Data Source=SRV01;Integrated Security=SSPI;");
  const std::vector<std::u16string> windows_lines = TargetLines(windows, true);
  ASSERT_EQ(windows_lines.size(), 6u);
  EXPECT_EQ(windows_lines[2], u"Usuario: seguridad integrada de Windows");
  EXPECT_EQ(windows_lines[3], u"Proveedor: SQLNCLI11.1 (TDS 7.4, controlador " + FromUtf8(database.driver()) + u")");
  EXPECT_EQ(windows_lines[5], u"Variante: menores (valores menores a 10,000 a 0,10)");
  // --preview runs no variant.
  EXPECT_EQ(TargetLines(windows, std::nullopt).size(), 5u);
}

}  // namespace
}  // namespace torva
