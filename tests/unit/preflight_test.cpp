// The judgements of the checks before a conversion, from the answers a
// server gives; the queries themselves go to the TDS peer in the integration
// tests.

#include "conversion/preflight.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/unicode.h"

namespace torva {
namespace {

using platform::DbRows;

// Feeds JudgeBackup, JudgeSessions, JudgeEarlierConversions, ConversionTimeOfRecord, FindingLines
// and ServerHasVolumeStats with rows shaped like a server's answers, and checks each
// PreflightFinding it returns: a risk flag and the Spanish text the operator reads. Each judgement
// is called on its own, and no state passes between tests. In the backup cases the current time
// comes in the same row as the finish time, so a backup's age is measured against that value, not
// the local clock. A later conversion is a second reason for risk: even a recent backup is a risk
// if it finished before that conversion.
TEST(PreflightBackup, RiskUnlessRecentAndAfterTheLastConversion) {
  struct Case {
    const char* what;
    // One row of four cells, or no row at all; a row with an empty finish date is judged like no
    // backup.
    DbRows answer;  // finished, now, device, copy-only
    std::u16string last_conversion;
    bool risk;
    std::u16string text;
  };
  // The day boundary is inclusive: 2026-03-06 14:00:00 is exactly 24 hours before this and passes,
  // while one second earlier is a risk.
  const std::u16string now = u"2026-03-07 14:00:00";
  const std::u16string file = u"D:\\RESPALDOS\\ADMDB.BAK";
  const Case cases[] = {
      {"never backed up", {}, u"", true, u"La base de datos no tiene ningún respaldo completo."},
      {"no date", {{u"", now, u"", u""}}, u"", true, u"La base de datos no tiene ningún respaldo completo."},
      {"an hour ago", {{u"2026-03-07 13:00:00", now, file, u"0"}}, u"", false,
       u"El último respaldo completo terminó el 2026-03-07 13:00:00 en D:\\RESPALDOS\\ADMDB.BAK."},
      // A copy-only full backup restores like any other; the operator is told.
      {"copy-only", {{u"2026-03-07 13:00:00", now, u"\\\\NAS\\sql\\admdb.bak", u"1"}}, u"", false,
       u"El último respaldo completo terminó el 2026-03-07 13:00:00 en \\\\NAS\\sql\\admdb.bak (de solo copia)."},
      {"exactly a day ago", {{u"2026-03-06 14:00:00", now, file, u"0"}}, u"", false,
       u"El último respaldo completo terminó el 2026-03-06 14:00:00 en D:\\RESPALDOS\\ADMDB.BAK."},
      {"a day and a second ago", {{u"2026-03-06 13:59:59", now, file, u"0"}}, u"", true,
       u"El último respaldo completo terminó el 2026-03-06 13:59:59 en D:\\RESPALDOS\\ADMDB.BAK, hace más de 24 horas."},
      // Across a month and a leap day the distance is still counted in days.
      {"over the end of February", {{u"2024-02-29 23:00:00", u"2024-03-01 01:00:00", file, u"0"}}, u"", false,
       u"El último respaldo completo terminó el 2024-02-29 23:00:00 en D:\\RESPALDOS\\ADMDB.BAK."},
      {"last year", {{u"2025-03-07 13:00:00", now, file, u"0"}}, u"", true,
       u"El último respaldo completo terminó el 2025-03-07 13:00:00 en D:\\RESPALDOS\\ADMDB.BAK, hace más de 24 horas."},
      {"recent but before the last conversion", {{u"2026-03-07 13:00:00", now, file, u"0"}}, u"2026-03-07 13:30:00",
       true,
       u"El último respaldo completo terminó el 2026-03-07 13:00:00 en D:\\RESPALDOS\\ADMDB.BAK, antes de la "
       u"última conversión (2026-03-07 13:30:00)."},
      {"after the last conversion", {{u"2026-03-07 13:45:00", now, file, u"0"}}, u"2026-03-07 13:30:00", false,
       u"El último respaldo completo terminó el 2026-03-07 13:45:00 en D:\\RESPALDOS\\ADMDB.BAK."},
      {"a date it cannot read", {{u"07/03/2026", now, file, u"0"}}, u"", true,
       u"Respaldo: no se pudo verificar: el servidor dio una fecha que no se entiende (07/03/2026, "
       u"2026-03-07 14:00:00)"},
  };
  // The case name is streamed into each expectation instead of a SCOPED_TRACE; the texts are
  // compared as UTF-8 so a failure prints readable characters.
  for (const Case& c : cases) {
    const PreflightFinding finding = JudgeBackup(c.answer, c.last_conversion);
    EXPECT_EQ(finding.risk, c.risk) << c.what;
    EXPECT_EQ(ToUtf8(finding.text), ToUtf8(c.text)) << c.what;
  }
}

TEST(PreflightSessions, AnyOtherSessionOrNoPermissionIsARisk) {
  // The first argument's single cell is the permission answer: "1" grants it; "0", an empty cell
  // or no row all count as refused.
  EXPECT_EQ(JudgeSessions({{u"1"}}, {}).risk, false);
  EXPECT_EQ(JudgeSessions({{u"1"}}, {}).text, u"No hay otras sesiones en la base de datos.");

  // Without VIEW SERVER STATE an empty list would be a false pass.
  for (const DbRows& refused : {DbRows{{u"0"}}, DbRows{{u""}}, DbRows{}}) {
    const PreflightFinding finding = JudgeSessions(refused, {});
    EXPECT_TRUE(finding.risk);
    EXPECT_EQ(finding.text, u"Otras sesiones: no se pudo verificar: el usuario no tiene el permiso VIEW SERVER STATE");
  }

  // Each session row is login, computer, program; an empty program is shown as "?", as the crowded
  // case checks.
  const PreflightFinding one = JudgeSessions({{u"1"}}, {{u"sa", u"CAJA1", u"TORVA Enterprise"}});
  EXPECT_TRUE(one.risk);
  EXPECT_EQ(one.text, u"Hay 1 sesión más en la base de datos:\nlogin sa, equipo CAJA1, programa TORVA Enterprise");

  // A crowded server: the first ten are named, the rest counted.
  DbRows many;
  // Twelve sessions against a limit of ten: u0 to u9 are listed one per line, and the remaining
  // two become the closing "y 2 más".
  for (int i = 0; i < 12; ++i) {
    // Appended, not prepended to a temporary: GCC 12 at -O3 would see an
    // overlapping copy there (-Wrestrict).
    std::u16string login = u"u";
    login += FromUtf8(std::to_string(i));
    many.push_back({login, u"PC", u""});
  }
  const PreflightFinding crowded = JudgeSessions({{u"1"}}, many);
  EXPECT_TRUE(crowded.text.starts_with(u"Hay 12 sesiones más en la base de datos:\nlogin u0, equipo PC, programa ?\n"));
  EXPECT_TRUE(crowded.text.ends_with(u"\nlogin u9, equipo PC, programa ?\ny 2 más"));
}

TEST(PreflightEarlierConversions, EveryRecordIsNamed) {
  EXPECT_FALSE(JudgeEarlierConversions({}).risk);
  // A value made of key=value pairs is spelled out field by field; any other value is shown in
  // parentheses after the time taken from the record's name.
  const PreflightFinding found = JudgeEarlierConversions(
      {{u"TORVA_CONVERSION_20260301_090000",
        u"fecha=2026-03-01 09:00:00;variante=menores;version=9.0.3.6;login=sa;host=CAJA1"},
       {u"TORVA_CONVERSION_20260305_170102", u"hecha a mano"}});
  EXPECT_TRUE(found.risk);
  EXPECT_EQ(found.text,
            u"Esta base de datos ya fue convertida:\n"
            u"2026-03-01 09:00:00, variante menores, login sa, equipo CAJA1, versión 9.0.3.6\n"
            u"2026-03-05 17:01:02 (hecha a mano)");
}

TEST(PreflightEarlierConversions, TheTimeComesFromTheRecordName) {
  EXPECT_EQ(ConversionTimeOfRecord(u"TORVA_CONVERSION_20260307_140509"), u"2026-03-07 14:05:09");
  // A short date, a wrong separator, month 13, another prefix and an empty name all give an empty
  // time rather than a guess.
  for (const char16_t* odd : {u"TORVA_CONVERSION_2026030_140509", u"TORVA_CONVERSION_20260307-140509",
                              u"TORVA_CONVERSION_20261307_140509", u"OTRA_20260307_140509", u""}) {
    EXPECT_EQ(ConversionTimeOfRecord(odd), u"") << ToUtf8(odd);
  }
}

TEST(PreflightReport, ConsoleLinesMarkTheRisks) {
  PreflightReport report;
  // Each finding is a risk flag and a text; a text with several lines becomes several console
  // lines, the later ones indented four spaces under the marked first.
  report.findings = {{false, u"El último respaldo completo terminó el 2026-03-07 13:00:00."},
                     {true, u"Hay 2 sesiones más en la base de datos:\nlogin a, equipo b, programa c\nlogin d, equipo e, programa f"}};
  EXPECT_TRUE(report.HasRisk());
  EXPECT_EQ(FindingLines(report),
            (std::vector<std::u16string>{u"Sin riesgo: El último respaldo completo terminó el 2026-03-07 13:00:00.",
                                         u"RIESGO: Hay 2 sesiones más en la base de datos:",
                                         u"    login a, equipo b, programa c", u"    login d, equipo e, programa f"}));
  // HasRisk reflects the findings as they are now, so clearing the only risky one turns it false.
  report.findings[1].risk = false;
  EXPECT_FALSE(report.HasRisk());
}

TEST(PreflightLog, TheVolumeIsAskedOfServersThatHaveItsView) {
  // 10.50.2500.0 is the first version with the view, so 10.50.2499.0 just below it has none; an
  // empty or unreadable version is treated as having none.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"10.0.6000.29", false}, {u"10.50.1600.1", false}, {u"10.50.2499.0", false}, {u"10.50.2500.0", true},
      {u"10.51.0.0", true},     {u"11.0.2100.60", true},  {u"16.0.1000.6", true},   {u"", false},
      {u"x", false},
  };
  for (const auto& [version, offered] : cases) {
    EXPECT_EQ(ServerHasVolumeStats(version), offered) << ToUtf8(version);
  }
}

}  // namespace
}  // namespace torva
