// What one UPDATE per table spares, in figures:
//   1. the statements the server runs per table, read from the TDS peer's
//      log (which counts the UPDATEs the batch runs through its EXEC too),
//      for a sample catalogue held as data, converted once each way by the
//      program itself;
//   2. the log the checks estimate for a company's catalogue of 200 tables
//      with 1 to 40 converted columns and 10^3 to 10^6 rows, both ways.
//
//   bench_one_pass PROGRAM FOLDER
//
// FOLDER gets a TORVA.CFG that points at the peer.

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "conversion/log_room.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace {

using torva::test::SuiteColumn;
using torva::test::SuiteTable;

// A table of `columns` amount columns and `rows` rows of 123456.78.
SuiteTable SampleTable(const std::u16string& name, int columns, int rows) {
  SuiteTable table;
  table.name = name;
  for (int c = 0; c < columns; ++c) table.columns.push_back({u"Monto" + torva::FromUtf8(std::to_string(c + 1)), 18, 2});
  for (int r = 0; r < rows; ++r) {
    table.rows.emplace_back(static_cast<std::size_t>(columns), std::optional<std::u16string>(u"123456.78"));
  }
  return table;
}

int Run(const char* program, const char* folder, const char* database, bool one_pass) {
  const pid_t child = fork();
  if (child == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    if (one_pass) {
      execl(program, program, "-C", folder, "--execute", "--yes", "--database", database, "--one-pass",
            static_cast<char*>(nullptr));
    } else {
      execl(program, program, "-C", folder, "--execute", "--yes", "--database", database, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_one_pass PROGRAM FOLDER\n");
    return 2;
  }
  torva::test::TdsPeer peer;
  torva::test::AnswerPreflight(peer);
  torva::test::AnswerTableFacts(peer);
  const std::vector<SuiteTable> sample = {SampleTable(u"SAITEM", 40, 20), SampleTable(u"SAFACT", 10, 20),
                                          SampleTable(u"SACLIE", 3, 20), SampleTable(u"SAPROD", 1, 20)};
  for (const char16_t* database : {u"SAMPLE_BATCH", u"SAMPLE_ONE"}) torva::test::ServeSuiteTables(peer, sample, database);
  {
    torva::test::PlatformScope platform;
    torva::test::WriteConfigFile(argv[2], peer.port(), u"clave", argv[2]);
  }
  for (bool one_pass : {false, true}) {
    const int status = Run(argv[1], argv[2], one_pass ? "SAMPLE_ONE" : "SAMPLE_BATCH", one_pass);
    if (status != 0) {
      std::fprintf(stderr, "bench_one_pass: the conversion failed (status %d)\n", status);
      return 1;
    }
  }
  // The UPDATEs the server ran, per database and table.
  std::map<std::pair<std::u16string, std::u16string>, int> statements;
  for (const torva::test::UpdateRun& update : peer.UpdatesRun()) ++statements[{update.database, update.table}];
  std::printf("statements per table, as the server ran them (peer's log)\n");
  std::printf("  %-8s %8s %8s %11s\n", "table", "columns", "batch", "--one-pass");
  for (const SuiteTable& table : sample) {
    std::printf("  %-8s %8zu %8d %11d\n", torva::ToUtf8(table.name).c_str(), table.columns.size(),
                statements[{u"SAMPLE_BATCH", table.name}], statements[{u"SAMPLE_ONE", table.name}]);
  }

  // A company's catalogue: 200 tables, 1 to 40 columns (decimal(18,2) and a
  // fifth decimal(28,4)), rows spread evenly over 10^3 to 10^6 on a log
  // scale, every fourth table with a 40-byte nonclustered index on two of
  // its amounts, every twentieth with an UPDATE trigger.
  std::vector<torva::LogTable> tables;
  std::vector<torva::LogIndex> indexes;
  std::int64_t all_rows = 0, all_columns = 0;
  for (int t = 0; t < 200; ++t) {
    torva::LogTable table;
    table.id = torva::FromUtf8(std::to_string(t));
    table.columns = 1 + (t * 13) % 40;
    table.rows = static_cast<std::int64_t>(std::llround(std::pow(10.0, 3.0 + 3.0 * t / 199.0)));
    for (int c = 0; c < table.columns; ++c) table.image_bytes += 2 * (c % 5 == 4 ? 13 : 9);
    table.update_trigger = t % 20 == 19;
    if (t % 4 == 0) indexes.push_back({table.id, std::min(table.columns, 2), 40});
    all_rows += table.rows;
    all_columns += table.columns;
    tables.push_back(table);
  }
  const torva::LogEstimate estimate = torva::EstimateLog(tables, indexes);
  const auto gigabytes = [](std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024 * 1024); };
  std::printf("log estimate, 200 tables, %lld converted columns, %lld rows (reserve and margin included)\n",
              static_cast<long long>(all_columns), static_cast<long long>(all_rows));
  std::printf("  %-12s %16s %12s\n", "", "rows rewritten", "log");
  std::printf("  %-12s %16lld %9.1f GiB\n", "batch", static_cast<long long>(estimate.per_column_rewrites),
              gigabytes(estimate.per_column));
  std::printf("  %-12s %16lld %9.1f GiB\n", "--one-pass", static_cast<long long>(estimate.one_pass_rewrites),
              gigabytes(estimate.one_pass));
  std::printf("  %-12s %16.1fx %11.1fx\n", "ratio",
              static_cast<double>(estimate.per_column_rewrites) / static_cast<double>(estimate.one_pass_rewrites),
              static_cast<double>(estimate.per_column) / static_cast<double>(estimate.one_pass));
  return 0;
}
