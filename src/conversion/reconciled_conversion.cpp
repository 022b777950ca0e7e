#include "conversion/reconciled_conversion.h"

#include <map>
#include <memory>
#include <utility>

#include "common/settings.h"
#include "common/unicode.h"
#include "conversion/batch_execution.h"
#include "conversion/conversion_record.h"
#include "conversion/conversion_report.h"
#include "conversion/conversion_script.h"
#include "conversion/server_queries.h"
#include "platform/batch_watch.h"
#include "platform/error.h"
#include "platform/platform.h"

#ifndef TORVA_PROGRAM_VERSION
#error "the build defines TORVA_PROGRAM_VERSION"
#endif

namespace torva {
namespace {

using Result = ConversionOutcome::Result;

// How many differing pairs the message names; the report has them all.
constexpr std::size_t kNamedPairs = 3;

std::u16string Field(const platform::DbRows& rows, std::size_t column) {
  if (rows.empty() || rows[0].size() <= column) return {};
  return rows[0][column];
}

// The amount's digits without sign, leading zeros or trailing decimal zeros,
// and its sign; "" stands for zero.
std::pair<bool, std::u16string> Canonical(const std::u16string& amount) {
  std::u16string text = amount;
  bool negative = false;
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
    negative = text[0] == u'-';
    text.erase(0, 1);
  }
  if (text.find(u'.') != std::u16string::npos) {
    while (!text.empty() && text.back() == u'0') text.pop_back();
    if (!text.empty() && text.back() == u'.') text.pop_back();
  }
  std::size_t first = 0;
  while (first < text.size() && text[first] == u'0') ++first;
  text.erase(0, first);
  return {negative && !text.empty(), text};
}

// A session on `connection`, open already, when given; else on a connection
// of its own from ServerConnectionString.
std::unique_ptr<platform::DbSession> OpenSession(platform::DbConnection* connection) {
  std::unique_ptr<platform::DbSession> session = platform::Db().CreateSession();
  if (connection != nullptr) {
    session->OpenOn(*connection);
  } else {
    session->Open(ServerConnectionString);
  }
  return session;
}

// The pairs in the batch's order, grouped by table so that each table is
// read once for all its columns.
struct TablePairs {
  std::u16string table;
  std::vector<AmountColumn> columns;
  std::vector<std::size_t> totals_index;  // where each column's totals are kept
};

class Conversion {
 public:
  explicit Conversion(const ConversionOptions& options) : options_(options) {
    outcome_.small_values = options.small_values;
    script_ = BuildConversionScript(options.small_values);
  }

  ConversionOutcome Run() {
    outcome_.started = platform::LocalClock().Now();
    outcome_.record_name = ConversionRecordName(outcome_.started);
    try {
      session_ = OpenSession(options_.connection);
      // A conversion of a company's books takes as long as it takes.
      session_->SetCommandTimeout(0);
      // One round trip for all that comes before the totals; the lock comes
      // first, so the rest is read under it. Refused, the rest is not used.
      const std::vector<platform::DbRows> start = session_->QueryEach(
          {ConversionLockStatement(), EarlierConversionsQuery(), SessionIdentityQuery(),
           ConversionCatalogueQuery(), DecimalColumnsQuery()});
      if (!TakeLock(start[0]) || !NoEarlierConversion(start[1])) return Finish();
      ReadIdentity(start[2]);
      ReadTotalsBefore(*session_, options_.small_values, start[3], start[4], tables_, outcome_.totals);
      if (!RunBatch()) return Finish();
      ReadTotalsAfter();
      if (!TotalsAddUp()) return Finish();
      Record();
    } catch (const std::exception& error) {
      Fail(error.what());
      return Finish();
    }
    Commit();
    return Finish();
  }

  // From the answers of ConversionCatalogueQuery (pairs) and
  // DecimalColumnsQuery (types): every table's totals, in one round trip.
  static void ReadTotalsBefore(platform::DbSession& session, bool small_values,
                               const platform::DbRows& pairs, const platform::DbRows& column_types,
                               std::vector<TablePairs>& tables, std::vector<ColumnTotals>& totals) {
    std::map<std::pair<std::u16string, std::u16string>, AmountColumn> types;
    for (const auto& row : column_types) {
      if (row.size() < 4) continue;
      types[{row[0], row[1]}] = AmountColumn{row[1], ParseNumber(row[2]), ParseNumber(row[3])};
    }
    std::map<std::u16string, std::size_t> table_index;
    for (const auto& pair : pairs) {
      if (pair.size() < 2) continue;
      const auto type = types.find({pair[0], pair[1]});
      if (type == types.end()) {
        throw platform::DatabaseError("No se encontró el tipo de la columna " + ToUtf8(pair[0]) +
                                      "." + ToUtf8(pair[1]));
      }
      auto [at, added] = table_index.try_emplace(pair[0], tables.size());
      if (added) tables.push_back(TablePairs{pair[0], {}, {}});
      tables[at->second].columns.push_back(type->second);
      tables[at->second].totals_index.push_back(totals.size());
      totals.push_back(ColumnTotals{pair[0], pair[1], u"", u"", u"", u""});
    }
    std::vector<std::u16string> queries;
    for (const TablePairs& table : tables) {
      queries.push_back(ColumnTotalsBeforeQuery(table.table, table.columns, small_values));
    }
    const std::vector<platform::DbRows> answers = session.QueryEach(queries);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      const TablePairs& table = tables[t];
      const platform::DbRows& row = answers[t];
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        ColumnTotals& pair = totals[table.totals_index[i]];
        pair.rows = Field(row, 0);
        pair.before = Field(row, 1 + 2 * i);
        pair.expected = Field(row, 2 + 2 * i);
      }
    }
  }

 private:
  static int ParseNumber(const std::u16string& text) {
    int value = 0;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9' || value > 1000) return -1;
      value = value * 10 + (c - u'0');
    }
    return value;
  }

  bool TakeLock(const platform::DbRows& answer) {
    const std::u16string granted = Field(answer, 0);
    const std::string text = ToUtf8(granted);
    if (!text.empty() && text[0] != '-') return true;
    Refuse(Result::kLocked,
           u"Conversión rechazada: otra conversión de esta base de datos está en curso "
           u"(el bloqueo de aplicación está tomado). No se convirtió nada.");
    return false;
  }

  bool NoEarlierConversion(const platform::DbRows& records) {
    if (records.empty() || options_.allow_again) return true;
    const auto& last = records.back();
    std::u16string when = last.empty() ? u"" : last[0];
    if (last.size() > 1) {
      if (const auto record = ParseConversionRecord(last[1])) when = record->date;
    }
    Refuse(Result::kAlreadyConverted,
           u"Conversión rechazada: esta base de datos ya fue convertida (" + when +
               u"). Convertirla otra vez dividiría de nuevo cada monto. No se convirtió nada.");
    return false;
  }

  void ReadIdentity(const platform::DbRows& row) {
    outcome_.server = Field(row, 0);
    outcome_.database = Field(row, 1);
    outcome_.login = Field(row, 2);
    outcome_.host = Field(row, 3);
  }

  bool RunBatch() {
    platform::BatchWatch* watch = platform::CurrentBatchWatch();
    platform::DbSession* session = session_.get();
    if (watch != nullptr) watch->Started([session] { session->Cancel(); });
    std::string failure;
    try {
      session_->Execute(kDateFormatPrefix + script_);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    const int signal = watch != nullptr ? watch->Finished() : 0;
    if (signal != 0) {
      session_->Rollback();
      outcome_.signal = signal;
      outcome_.diagnostic = failure;
      Refuse(Result::kInterrupted,
             u"Conversión interrumpida: no se confirmó nada; la transacción fue revertida.");
      return false;
    }
    if (!failure.empty()) {
      Fail(failure);
      return false;
    }
    return true;
  }

  void ReadTotalsAfter() {
    std::vector<std::u16string> queries;
    for (const TablePairs& table : tables_) queries.push_back(ColumnTotalsAfterQuery(table.table, table.columns));
    const std::vector<platform::DbRows> answers = session_->QueryEach(queries);
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      for (std::size_t i = 0; i < tables_[t].columns.size(); ++i) {
        outcome_.totals[tables_[t].totals_index[i]].after = Field(answers[t], 1 + i);
      }
    }
  }

  bool TotalsAddUp() {
    std::u16string named;
    std::size_t differing = 0;
    for (const ColumnTotals& pair : outcome_.totals) {
      if (SameAmount(pair.expected, pair.after) && !pair.after.empty()) continue;
      if (++differing > kNamedPairs) continue;
      if (!named.empty()) named += u"; ";
      named += pair.table + u"." + pair.column + u" (esperado " + pair.expected + u", obtenido " +
               pair.after + u")";
    }
    if (differing == 0) return true;
    if (differing > kNamedPairs) {
      named += u"; y " + FromUtf8(std::to_string(differing - kNamedPairs)) + u" columnas más";
    }
    session_->Rollback();
    Dump(Result::kTotalsDiffer,
         u"Conversión revertida: los totales no cuadran en " + named +
             u". Causas típicas: un trigger de la tabla u otra sesión que modificó montos "
             u"durante la conversión. No se confirmó ningún cambio.");
    return false;
  }

  void Record() {
    ConversionRecord record;
    record.date = ConversionRecordDate(outcome_.started);
    record.variant = ConversionVariantName(options_.small_values);
    record.version = FromUtf8(TORVA_PROGRAM_VERSION);
    record.login = outcome_.login;
    record.host = outcome_.host;
    session_->Execute(RecordConversionStatement(outcome_.record_name, ConversionRecordValue(record)));
  }

  void Commit() {
    try {
      session_->Commit();
      outcome_.result = Result::kCommitted;
    } catch (const std::exception& error) {
      outcome_.diagnostic = error.what();
      session_->Close();
      SettleLostCommit();
    }
    if (outcome_.committed()) {
      outcome_.finished = platform::LocalClock().Now();
      WriteConversionReport(outcome_);
    }
  }

  // The commit got no answer: the record, written in the same transaction,
  // tells on a new connection whether it happened.
  void SettleLostCommit() {
    platform::DbRows found;
    try {
      std::unique_ptr<platform::DbSession> check = platform::Db().CreateSession();
      check->Open(ServerConnectionString);
      found = check->Query(ConversionRecordQuery(outcome_.record_name));
      check->Rollback();
    } catch (const std::exception& error) {
      outcome_.diagnostic += "\n" + std::string(error.what());
      Show(Result::kCommitUnknown,
           u"Se perdió la conexión durante la confirmación y no se pudo comprobar si la "
           u"conversión quedó confirmada. Antes de repetirla, busque el registro " +
               outcome_.record_name + u" en las propiedades extendidas de la base de datos.");
      return;
    }
    if (!found.empty()) {
      outcome_.result = Result::kCommitted;
      outcome_.message = u"Se perdió la conexión durante la confirmación, pero la conversión SÍ "
                         u"quedó confirmada (registro " + outcome_.record_name + u" presente).";
      platform::Interface().ShowMessage(platform::MessageKind::kInformation, outcome_.message,
                                        platform::MessageButtons::kOk);
      return;
    }
    Show(Result::kNotCommitted,
         u"Se perdió la conexión durante la confirmación y la conversión NO quedó confirmada: "
         u"ningún monto cambió (no existe el registro " + outcome_.record_name + u").");
  }

  void Refuse(Result result, std::u16string message) {
    session_->Rollback();
    Show(result, std::move(message));
  }

  void Show(Result result, std::u16string message) {
    outcome_.result = result;
    outcome_.message = std::move(message);
    platform::Interface().ShowMessage(platform::MessageKind::kError, outcome_.message,
                                      platform::MessageButtons::kOk);
  }

  // A failure before or in the batch is reported as a failed batch always was.
  void Fail(const std::string& diagnostic) {
    if (session_ != nullptr) session_->Rollback();
    outcome_.diagnostic = diagnostic;
    Dump(Result::kFailed, kExecutionErrorText);
  }

  void Dump(Result result, std::u16string message) {
    Show(result, std::move(message));
    outcome_.dump_file = WriteBatchDump(script_, &outcome_.dump_error);
  }

  ConversionOutcome Finish() {
    if (session_ != nullptr) session_->Close();
    if (!outcome_.committed()) outcome_.finished = platform::LocalClock().Now();
    return std::move(outcome_);
  }

  ConversionOptions options_;
  ConversionOutcome outcome_;
  std::u16string script_;
  std::unique_ptr<platform::DbSession> session_;
  std::vector<TablePairs> tables_;
};

}  // namespace

bool SameAmount(const std::u16string& a, const std::u16string& b) { return Canonical(a) == Canonical(b); }

ConversionOutcome RunReconciledConversion(const ConversionOptions& options) {
  return Conversion(options).Run();
}

std::vector<ColumnTotals> ReadExpectedTotals(bool small_values, platform::DbConnection* connection) {
  std::unique_ptr<platform::DbSession> session = OpenSession(connection);
  session->SetCommandTimeout(0);
  std::vector<TablePairs> tables;
  std::vector<ColumnTotals> totals;
  const std::vector<platform::DbRows> catalogue =
      session->QueryEach({ConversionCatalogueQuery(), DecimalColumnsQuery()});
  Conversion::ReadTotalsBefore(*session, small_values, catalogue[0], catalogue[1], tables, totals);
  session->Close();
  return totals;
}

}  // namespace torva
