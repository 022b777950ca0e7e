#include "platform/odbc/windows_driver.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace torva::platform::odbc {
namespace {

const std::vector<std::string> kAll = {"SQL Server", "ODBC Driver 17 for SQL Server",
                                       "ODBC Driver 18 for SQL Server", "FreeTDS"};

TEST(WindowsDriver, TheProviderPicksAnInstalledDriver) {
  struct Case {
    std::u16string provider;
    std::vector<std::string> installed;
    std::string chosen;
  };
  const Case cases[] = {
      {u"SQLNCLI11.1", kAll, "ODBC Driver 18 for SQL Server"},
      {u"sqlncli11", {"SQL Server", "ODBC Driver 17 for SQL Server"}, "ODBC Driver 17 for SQL Server"},
      // Older than the Native Client's servers need: not taken.
      {u"SQLNCLI11.1", {"SQL Server", "ODBC Driver 13 for SQL Server"}, "SQL Server"},
      {u"SQLNCLI11.1", {}, "SQL Server"},
      {u"MSOLEDBSQL", {"ODBC Driver 17 for SQL Server", "ODBC Driver 19 for SQL Server"},
       "ODBC Driver 19 for SQL Server"},
      // The provider every Windows has goes with the driver every Windows has.
      {u"SQLOLEDB", kAll, "SQL Server"},
      {u"SQLOLEDB.1", kAll, "SQL Server"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseWindowsDriver(c.provider, c.installed), c.chosen);
  }
  EXPECT_THROW(ChooseWindowsDriver(u"Microsoft.Jet.OLEDB.4.0", kAll), DatabaseError);
}

TEST(WindowsDriver, MicrosoftDriversAreToldApartFromOthers) {
  for (const char* name : {"SQL Server", "sql server", "SQL Native Client",
                           "SQL Server Native Client 11.0", "ODBC Driver 18 for SQL Server"}) {
    EXPECT_TRUE(IsMicrosoftDriver(name)) << name;
  }
  for (const char* name : {"FreeTDS", "C:\\drivers\\tdsodbc.dll", "ODBC Driver X for SQL Server",
                           "SQL Server Something"}) {
    EXPECT_FALSE(IsMicrosoftDriver(name)) << name;
  }
}

TEST(WindowsDriver, TheConnectionStringUsesMicrosoftsKeywords) {
  struct Case {
    std::u16string ado;
    std::string driver;
    std::string odbc;
  };
  const std::u16string base = u"Provider=SQLNCLI11.1;Persist Security Info=False;";
  const Case cases[] = {
      {base + u"User ID=sa;password=clave;Initial Catalog=ADMDB;Data Source=SRV01;",
       "ODBC Driver 18 for SQL Server",
       "Driver={ODBC Driver 18 for SQL Server};Server=SRV01;Database=ADMDB;UID=sa;PWD=clave;"
       "Encrypt=No;TrustServerCertificate=Yes;"},
      // Integrated security wins over a user given alongside it.
      {base + u"User ID=sa;password=x;Initial Catalog=;Data Source=SRV01\\CONTA;"
              u"Integrated Security=SSPI;",
       "ODBC Driver 17 for SQL Server",
       "Driver={ODBC Driver 17 for SQL Server};Server=SRV01\\CONTA;Trusted_Connection=Yes;"
       "Encrypt=No;TrustServerCertificate=Yes;"},
      // The built-in driver already behaves like the providers: no keys.
      {u"Provider=SQLOLEDB;User ID=u;password=p;Initial Catalog=D;Data Source=tcp:10.0.0.5,1450;",
       "SQL Server", "Driver={SQL Server};Server=tcp:10.0.0.5,1450;Database=D;UID=u;PWD=p;"},
      // No data source: this machine, as for the providers.
      {u"Provider=SQLOLEDB;Data Source=;", "SQL Server", "Driver={SQL Server};Server=(local);"},
      // Values that would end or confuse the string go in braces, "}" doubled.
      {u"Provider=SQLOLEDB;User ID= a b ;password=\"x;y}z\";Data Source=.;", "SQL Server",
       "Driver={SQL Server};Server=.;UID=a b;PWD={x;y}}z};"},
      // Encryption asked for: the certificate is checked, as the providers do.
      {u"Provider=SQLOLEDB;Data Source=S;Use Encryption for Data=True;", "SQL Server",
       "Driver={SQL Server};Server=S;Encrypt=Yes;"},
      {u"Provider=SQLOLEDB;Data Source=S;Application Name=TORVA;Workstation ID=CAJA 1;",
       "SQL Server", "Driver={SQL Server};Server=S;APP=TORVA;WSID=CAJA 1;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapAdoToMicrosoftOdbc(c.ado, c.driver), c.odbc);
  }
  EXPECT_THROW(MapAdoToMicrosoftOdbc(u"Provider=SQLOLEDB;garbage;", "SQL Server"), DatabaseError);
  EXPECT_THROW(MapAdoToMicrosoftOdbc(u"Data Source=S;Integrated Security=maybe;", "SQL Server"),
               DatabaseError);
}

TEST(WindowsDriver, TheOverrideDecidesTheKeywords) {
  const std::u16string ado = u"Provider=SQLOLEDB;User ID=u;password=p;Data Source=S;";
  EXPECT_EQ(MapAdoToWindowsOdbc(ado, "", kAll), "Driver={SQL Server};Server=S;UID=u;PWD=p;");
  EXPECT_EQ(MapAdoToWindowsOdbc(u"Provider=SQLNCLI11.1;Data Source=S;", "", {"SQL Server"}),
            "Driver={SQL Server};Server=S;");
  EXPECT_EQ(MapAdoToWindowsOdbc(ado, "ODBC Driver 17 for SQL Server", {}),
            "Driver={ODBC Driver 17 for SQL Server};Server=S;UID=u;PWD=p;Encrypt=No;"
            "TrustServerCertificate=Yes;");
  // Any other driver is taken to be FreeTDS, with its own keywords.
  EXPECT_NE(MapAdoToWindowsOdbc(ado, "FreeTDS", kAll).find("TDS_Version=7.1;"), std::string::npos);
}

}  // namespace
}  // namespace torva::platform::odbc
