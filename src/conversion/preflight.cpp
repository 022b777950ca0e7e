#include "conversion/preflight.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/conversion_record.h"
#include "conversion/server_queries.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {
namespace {

// A busy server may have hundreds of sessions; the operator needs to know
// that there are some, and who the first ones are.
constexpr std::size_t kSessionsListed = 10;

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

std::u16string Field(const platform::DbRows& rows, std::size_t column) {
  if (rows.empty() || rows[0].size() <= column) return {};
  return rows[0][column];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Seconds since 1970 of "yyyy-mm-dd hh:mm:ss"; nothing for any other text.
std::optional<std::int64_t> SecondsOf(const std::u16string& text) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (text.size() != sizeof kShape - 1) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= u'0' && text[i] <= u'9';
    if (kShape[i] == 'd' ? !digit : text[i] != static_cast<char16_t>(kShape[i])) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - u'0');
    return value;
  };
  const std::int64_t month = number(5, 2);
  const std::int64_t day = number(8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return DaysFromCivil(number(0, 4), month, day) * kDaySeconds + number(11, 2) * 3600 +
         number(14, 2) * 60 + number(17, 2);
}

// One row of a session: "login sa, equipo PC1, programa TORVA Enterprise".
std::u16string SessionLine(const std::vector<std::u16string>& row) {
  const auto at = [&](std::size_t i) { return i < row.size() && !row[i].empty() ? row[i] : u"?"; };
  return u"login " + at(0) + u", equipo " + at(1) + u", programa " + at(2);
}

// Runs one query of the checks; a refusal becomes the finding that says so.
class CheckConnection {
 public:
  // On `open` when given, else on a connection of its own.
  explicit CheckConnection(platform::DbConnection* open) : command_(platform::Db().CreateCommand()) {
    if (open != nullptr) {
      command_->SetConnection(open);
    } else {
      command_->SetConnectionString(ServerConnectionString);
    }
    command_->ClearParameters();
    command_->SetParamCheck(false);
  }

  // The rows, or the server's reason in `refusal`.
  std::optional<platform::DbRows> Ask(const std::u16string& query, std::string* refusal) {
    try {
      command_->SetCommandText(query);
      return command_->ExecuteQuery();
    } catch (const platform::DatabaseError& error) {
      *refusal = error.what();
      return std::nullopt;
    }
  }

  // Each query's rows, all in one round trip; nothing when the server
  // refused any of them.
  std::optional<std::vector<platform::DbRows>> AskTogether(const std::vector<std::u16string>& queries) {
    try {
      return command_->ExecuteEach(queries);
    } catch (const platform::DatabaseError&) {
      return std::nullopt;
    }
  }

 private:
  std::unique_ptr<platform::DbCommand> command_;
};

// The answers of the checks' queries: all of them in one round trip, or,
// when the server refuses that, each asked alone, so that a refusal is told
// of its own check only.
class CheckAnswers {
 public:
  explicit CheckAnswers(platform::DbConnection* open) : server_(open) {
    const std::vector<std::u16string> queries = {EarlierConversionsQuery(), LastFullBackupQuery(),
                                                 ViewServerStateQuery(), OtherSessionsQuery()};
    if (const auto answers = server_.AskTogether(queries)) {
      for (std::size_t i = 0; i < queries.size(); ++i) together_.emplace_back(queries[i], (*answers)[i]);
    }
  }

  std::optional<platform::DbRows> Ask(const std::u16string& query, std::string* refusal) {
    for (const auto& [asked, rows] : together_) {
      if (asked == query) return rows;
    }
    return server_.Ask(query, refusal);
  }

 private:
  CheckConnection server_;
  std::vector<std::pair<std::u16string, platform::DbRows>> together_;
};

}  // namespace

bool PreflightReport::HasRisk() const {
  for (const PreflightFinding& finding : findings) {
    if (finding.risk) return true;
  }
  return false;
}

PreflightFinding Unverified(const std::u16string& subject, const std::string& reason) {
  return {true, subject + u": no se pudo verificar: " + FromUtf8(reason)};
}

std::u16string ConversionTimeOfRecord(const std::u16string& name) {
  static constexpr std::u16string_view kPrefix = u"TORVA_CONVERSION_";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 15) return {};
  const std::u16string stamp = name.substr(kPrefix.size());
  if (stamp[8] != u'_') return {};
  const std::u16string time = stamp.substr(0, 4) + u"-" + stamp.substr(4, 2) + u"-" + stamp.substr(6, 2) +
                              u" " + stamp.substr(9, 2) + u":" + stamp.substr(11, 2) + u":" +
                              stamp.substr(13, 2);
  return SecondsOf(time) ? time : std::u16string();
}

PreflightFinding JudgeBackup(const platform::DbRows& answer, const std::u16string& last_conversion) {
  const std::u16string finished = Field(answer, 0);
  const std::u16string now = Field(answer, 1);
  if (finished.empty()) return {true, u"La base de datos no tiene ningún respaldo completo."};
  const std::u16string told = u"El último respaldo completo terminó el " + finished;
  const std::optional<std::int64_t> finished_at = SecondsOf(finished);
  const std::optional<std::int64_t> now_at = SecondsOf(now);
  if (!finished_at || !now_at) {
    return Unverified(u"Respaldo", "el servidor dio una fecha que no se entiende (" +
                                       ToUtf8(finished) + ", " + ToUtf8(now) + ")");
  }
  const std::optional<std::int64_t> converted_at = SecondsOf(last_conversion);
  if (converted_at && *finished_at <= *converted_at) {
    return {true, told + u", antes de la última conversión (" + last_conversion + u")."};
  }
  if (*now_at - *finished_at > kDaySeconds) return {true, told + u", hace más de 24 horas."};
  return {false, told + u"."};
}

PreflightFinding JudgeSessions(const platform::DbRows& permitted, const platform::DbRows& sessions) {
  if (Field(permitted, 0) != u"1") {
    return Unverified(u"Otras sesiones", "el usuario no tiene el permiso VIEW SERVER STATE");
  }
  if (sessions.empty()) return {false, u"No hay otras sesiones en la base de datos."};
  // Appended piece by piece: a literal prepended to a temporary string makes
  // GCC 12 at -O3 see an overlapping copy that is not there (-Wrestrict).
  std::u16string text = u"Hay ";
  text += FromUtf8(std::to_string(sessions.size()));
  text += sessions.size() == 1 ? u" sesión más" : u" sesiones más";
  text += u" en la base de datos:";
  for (std::size_t i = 0; i < sessions.size() && i < kSessionsListed; ++i) {
    text += u'\n';
    text += SessionLine(sessions[i]);
  }
  if (sessions.size() > kSessionsListed) {
    text += u"\ny ";
    text += FromUtf8(std::to_string(sessions.size() - kSessionsListed));
    text += u" más";
  }
  return {true, text};
}

PreflightFinding JudgeEarlierConversions(const platform::DbRows& records) {
  if (records.empty()) return {false, u"No hay conversiones anteriores de esta base de datos."};
  std::u16string text = u"Esta base de datos ya fue convertida:";
  for (const auto& row : records) {
    const std::u16string name = row.empty() ? std::u16string() : row[0];
    const std::u16string value = row.size() > 1 ? row[1] : std::u16string();
    const std::u16string time = ConversionTimeOfRecord(name);
    text += u"\n" + (time.empty() ? name : time);
    if (const std::optional<ConversionRecord> record = ParseConversionRecord(value)) {
      text += u", variante " + record->variant + u", login " + record->login + u", equipo " + record->host +
              u", versión " + record->version;
    } else if (!value.empty()) {
      // A record written by hand or by a later version: shown as it is.
      text += u" (" + value + u")";
    }
  }
  return {true, text};
}

namespace {

PreflightReport RunChecks(platform::DbConnection* open) {
  CheckAnswers server(open);
  PreflightReport report;
  std::string refusal;

  // The records first: the backup is judged against the last conversion.
  const std::optional<platform::DbRows> records = server.Ask(EarlierConversionsQuery(), &refusal);
  PreflightFinding conversions = records ? JudgeEarlierConversions(*records)
                                         : Unverified(u"Conversiones anteriores", refusal);
  std::u16string last_conversion;
  if (records && !records->empty() && !records->back().empty()) {
    // The names sort by their time, and the query orders by name.
    last_conversion = ConversionTimeOfRecord(records->back()[0]);
  }
  report.earlier_conversion = records && !records->empty();

  const std::optional<platform::DbRows> backup = server.Ask(LastFullBackupQuery(), &refusal);
  report.findings.push_back(backup ? JudgeBackup(*backup, last_conversion) : Unverified(u"Respaldo", refusal));

  const std::optional<platform::DbRows> permitted = server.Ask(ViewServerStateQuery(), &refusal);
  if (!permitted) {
    report.findings.push_back(Unverified(u"Otras sesiones", refusal));
  } else if (Field(*permitted, 0) != u"1") {
    report.findings.push_back(JudgeSessions(*permitted, {}));
  } else {
    const std::optional<platform::DbRows> sessions = server.Ask(OtherSessionsQuery(), &refusal);
    report.findings.push_back(sessions ? JudgeSessions(*permitted, *sessions)
                                       : Unverified(u"Otras sesiones", refusal));
  }

  report.findings.push_back(std::move(conversions));
  return report;
}

}  // namespace

PreflightReport RunPreflightChecks() { return RunChecks(nullptr); }

PreflightReport RunPreflightChecksOn(platform::DbConnection& connection) { return RunChecks(&connection); }

std::u16string RiskWarningText(const PreflightReport& report) {
  std::u16string text = u"Antes de convertir se encontraron estos riesgos:\n";
  for (const PreflightFinding& finding : report.findings) {
    if (!finding.risk) continue;
    std::u16string item = finding.text;
    // The lines under a finding are indented below its bullet.
    for (std::size_t at = item.find(u'\n'); at != std::u16string::npos; at = item.find(u'\n', at + 1)) {
      item.insert(at + 1, u"    ");
    }
    text += u"\n- " + item;
  }
  return text + u"\n\n¿Desea continuar de todos modos?";
}

std::vector<std::u16string> FindingLines(const PreflightReport& report) {
  std::vector<std::u16string> lines;
  for (const PreflightFinding& finding : report.findings) {
    std::u16string first = finding.text;
    std::u16string rest;
    const std::size_t end = first.find(u'\n');
    if (end != std::u16string::npos) {
      rest = first.substr(end + 1);
      first.resize(end);
    }
    lines.push_back((finding.risk ? u"RIESGO: " : u"Sin riesgo: ") + first);
    std::size_t start = 0;
    while (!rest.empty() && start <= rest.size()) {
      const std::size_t stop = rest.find(u'\n', start);
      lines.push_back(u"    " + rest.substr(start, stop == std::u16string::npos ? std::u16string::npos : stop - start));
      if (stop == std::u16string::npos) break;
      start = stop + 1;
    }
  }
  return lines;
}

}  // namespace torva
