#pragma once
// How far a conversion's batch got, read from the server while it runs: a
// second connection asks which statement the conversion's session runs now
// (the batch's EXEC('UPDATE <table> SET <column>=...') names the pair), and
// the pairs before it, weighted by the rows of their tables, make the part
// done. It reads only the server's dynamic views, never the suite's tables,
// and a failure of it never touches the conversion.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/batch_watch.h"
#include "platform/database.h"

namespace torva {

// One pair the batch converts, in the batch's order, with its table's rows.
struct PairRows {
  std::u16string table;
  std::u16string column;
  std::uint64_t rows = 0;
};

// The (table, column) an UPDATE of the batch converts: "UPDATE SAFACT SET
// Monto=ISNULL(ROUND(...)" gives SAFACT, Monto; nothing for another text.
std::optional<std::pair<std::u16string, std::u16string>> UpdatedPair(std::u16string_view statement);

// The statement that runs now out of a batch's text and the offsets the
// server gives (bytes of UTF-16; -1 as the end for "to the end").
std::u16string RunningStatement(const std::u16string& text, long long start_offset, long long end_offset);

// The line for the pair at `current` (its index in `pairs`) after `elapsed`:
// "Convirtiendo SAFACT.Monto: columna 3 de 12, 41 % de las filas, 01:23
// transcurrido, faltan ~02:10". The part done is the rows of the pairs
// before it over the rows of all; the time left is estimated once 2 % is
// done.
platform::BatchProgress ProgressAt(const std::vector<PairRows>& pairs, std::size_t current,
                                   std::chrono::seconds elapsed);

// The same for one pass, which converts a table at a time: the line names
// the table and its place ("Convirtiendo SAFACT: tabla 12 de 230, ...").
// `tables` are the tables in order with their rows (the column left empty).
platform::BatchProgress TableProgressAt(const std::vector<PairRows>& tables, std::size_t current,
                                        std::chrono::seconds elapsed);

// Follows the conversion's session (`session_id`, its @@SPID) on a
// connection of its own from ServerConnectionString, opened at the first
// Read and closed when the reader goes. With one pass it follows the
// tables of `pairs`, else the pairs themselves. The server's version
// ("16.0.1000.6") says which permission shows another session's requests.
class BatchProgressReader {
 public:
  BatchProgressReader(std::u16string session_id, std::vector<PairRows> pairs, std::u16string server_version,
                      bool one_pass = false);
  ~BatchProgressReader();
  BatchProgressReader(const BatchProgressReader&) = delete;
  BatchProgressReader& operator=(const BatchProgressReader&) = delete;

  // What the server says now. The first read asks whether the login may see
  // the conversion's session at all: without the permission the server
  // answers with no row rather than an error. Without it, and after a
  // failure (a lost connection), it says why once, in the notice, and asks
  // no more.
  platform::BatchProgress Read(std::chrono::seconds elapsed);

 private:
  std::u16string session_id_;
  std::vector<PairRows> pairs_;  // with one pass: one per table
  std::u16string permission_;
  bool one_pass_ = false;
  std::unique_ptr<platform::DbSession> session_;
  bool given_up_ = false;
  // The last pair seen: the cursor's FETCH between two UPDATEs names none.
  std::optional<std::size_t> current_;
};

}  // namespace torva
