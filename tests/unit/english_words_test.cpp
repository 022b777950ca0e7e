// The detector of English that the tests of the program's texts share:
// it must find English where it is, and let through what may rightly be
// English in a Spanish line.

#include "support/english_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torva {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(EnglishWords, FindsTheEnglishOfALine) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"unknown option -S (see --help)", {"unknown", "option", "see"}},
      {"cannot change to the folder /no/such", {"cannot", "change", "to", "the", "folder"}},
      {"Cannot read the registry file \"/x.reg\": it is empty.", {"Cannot", "read", "the", "registry", "file", "it", "is", "empty"}},
      {"--yes goes with --execute or --rehearse", {"goes", "with", "or"}},
      {"The window module is not installed", {"The", "window", "module", "is", "not", "installed"}},
      // A fixed text's place filled by English the program wrote itself.
      {"Cannot create file \"/t/x.TXT\". 999 reports of conversions started in the same second exist already.",
       {"reports", "of", "conversions", "started", "in", "the", "same", "second", "exist", "already"}},
      {"No se pudo escribir: it doesn't exist", {"it", "doesn't", "exist"}},
  };
  for (const Case& c : cases) EXPECT_EQ(test::EnglishWordsIn(c.line), c.words) << c.line;
}

TEST(EnglishWords, LetsThroughWhatMayBeEnglishInASpanishLine) {
  const std::vector<std::string> reasons = test::StrerrorTexts();
  for (const char* line : {
           "opción desconocida: --directoryx (vea --help)",
           // The fixed texts, with the file and the system's reason.
           "Cannot create file \"/no/such/folder/x.sql\". No such file or directory",
           "No hay una configuración utilizable: Failed to get data for 'Init Offset'",
           "Invalid data type for 'USB Init'",
           // Product names, SQL, identifiers, environment variables, quoted names.
           "TORVA_ODBC_DRIVER  controlador ODBC; por omisión ODBC Driver 18 for SQL Server",
           "Versión de SQL Server: 15.0.2000.5",
           "el lote busca las tablas con LIKE 'sa%' y XACT_STATE() = 1, sin VIEW SERVER STATE",
           "SQL Server 10.50.1600 no ofrece sys.dm_os_volume_stats",
           "No se encontró el estilo 'Torva Green'",
           "TMPDIR             carpeta temporal (por omisión /tmp)",
           "El archivo del registro \"/home/the file.reg\" no se puede leer (línea 3): está vacío.",
           "Convirtiendo SAFACT.Monto: columna 2 de 3, 41 % de las filas, 01:23 transcurrido",
           "{1} necesita el nombre de una carpeta",
           "login sa, equipo PC1, programa TORVA Enterprise",
       }) {
    EXPECT_THAT(test::EnglishWordsIn(line, reasons), IsEmpty()) << line;
  }
}

TEST(EnglishWords, ASystemReasonIsTakenOutOnlyWhenGiven) {
  const std::string line = "No se puede abrir el archivo \"/x\". No such file or directory";
  EXPECT_THAT(test::EnglishWordsIn(line), ElementsAre("such", "file", "or", "directory"));
  EXPECT_THAT(test::EnglishWordsIn(line, test::StrerrorTexts()), IsEmpty());
}

}  // namespace
}  // namespace torva
