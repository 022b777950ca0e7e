#pragma once
// A small TDS server on loopback for the database tests. It speaks enough of
// the protocol for the FreeTDS ODBC driver to log in (TDS 7.1 to 7.4, without
// TLS) and send SQL batches, records what arrives, and answers as the test
// asks: success, an error (at once or late in the batch), rows, a delay, or a
// dropped connection. It is a fixture, not a database: it never runs SQL.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torva::test {

struct LoginRecord {
  std::u16string user, password, database, app_name, host_name, server_name;
  // As sent in LOGIN7, e.g. 0x74000004 (7.4) or 0x71000001 (7.1).
  std::uint32_t tds_version = 0;
  // The fIntSecurity flag of OptionFlags2.
  bool integrated_security = false;
  // ClientPID: the client's process id, which the server shows as the
  // session's host process.
  std::uint32_t client_pid = 0;
};

enum class TransactionEvent { kBegin, kCommit, kRollback };

// One ERROR token of an answer: the error number and its text.
struct ServerError {
  std::int32_t number = 0;
  std::u16string message;
};

class TdsPeer {
 public:
  // Listens on 127.0.0.1 on an ephemeral port and serves every connection on
  // a thread of its own. Throws std::runtime_error if it cannot listen.
  TdsPeer();
  // Stops listening, cuts every open connection (a delayed answer included)
  // and joins all threads; it never waits for a client.
  ~TdsPeer();
  TdsPeer(const TdsPeer&) = delete;
  TdsPeer& operator=(const TdsPeer&) = delete;

  std::uint16_t port() const;

  // Behaviour. Every setter may be called at any time from any thread; a
  // batch already being answered keeps the behaviour it started with. When
  // several rules match one batch, the first of these wins: dropping the
  // connection, failing it, failing it late, answering rows. Each call adds a
  // rule (matching is by plain substring, case-sensitive);
  // ClearBehaviour() removes them all and the delays too.

  // Accepts connections and reads what arrives, but answers nothing at all,
  // not even PRELOGIN: a server that hangs. The destructor still cuts every
  // connection.
  void StaySilent(bool silent);

  // LOGIN7 is answered with ERROR 18456 ("Login failed for user '...'.") and
  // no LOGINACK, and the peer then closes the connection as a server does.
  void RefuseLogins(bool refuse);

  // A batch containing needle is answered with an ERROR token (number,
  // severity 16) and a DONE carrying the error bit. An empty message becomes
  // "Invalid object name '<needle>'.", which suits number 208.
  void FailBatchesContaining(std::u16string needle, std::int32_t number = 208,
                             std::u16string message = {});

  // A batch containing needle is answered with every one of these errors, in
  // order (at least one). With one_result_each false they all belong to one
  // result, as the errors of one statement do: the ERROR tokens, then one
  // DONE with the error bit. With true the batch reads as a statement that
  // affected one row followed by failing statements: a DONE(MORE|COUNT),
  // then each error closes a result of its own (a DONE with the error and
  // MORE bits, the last without MORE). Counts as a rule of
  // FailBatchesContaining for the order of rules.
  void FailBatchesWithErrors(std::u16string needle, std::vector<ServerError> errors,
                             bool one_result_each = false);

  // A batch containing needle gets a DONE(MORE|COUNT) for one statement that
  // affected one row, then the ERROR token and the final DONE with the error
  // bit: an error raised late in the batch. The empty message becomes
  // "The INSERT statement conflicted with the FOREIGN KEY constraint ...",
  // which suits number 547.
  void FailAfterFirstResult(std::u16string needle, std::int32_t number = 547,
                            std::u16string message = {});

  // Waits this long before answering every SQL batch (zero: no wait). An
  // ATTENTION cuts the wait short: the batch is then answered with the DONE
  // that acknowledges the attention alone.
  void DelayBatches(std::chrono::milliseconds delay);
  // The same for batches containing needle only; this wait is used instead
  // of the one of DelayBatches for them.
  void DelayBatchesContaining(std::u16string needle,
                              std::chrono::milliseconds delay);

  // A batch containing needle is recorded, then the peer closes the socket
  // without answering.
  void DropConnectionOnBatchContaining(std::u16string needle);

  // A request to commit, by the transaction manager (TDS 7.2+) or by a batch
  // whose statements commit (older versions), is dropped as
  // DropConnectionOnBatchContaining drops a batch: the connection is lost at
  // the commit, and the client cannot know whether it happened.
  void DropConnectionAtCommit(bool drop);

  // A batch containing needle is answered with one result set: COLMETADATA
  // of NVARCHAR(4000) columns with these names, the rows, and DONE(COUNT).
  // A batch of several statements that contains the needles of several of
  // these rules gets one result set each, in the order the needles appear in
  // it; when two needles overlap in the batch, the rule set first answers.
  // A column holding a value longer than 4000 characters is NVARCHAR(MAX)
  // instead, which exists from TDS 7.2 on: a client of an older version that
  // sends such a batch has its connection closed. Throws
  // std::invalid_argument if there are no columns or a row does not have one
  // value per column.
  void SetRows(std::u16string needle, std::vector<std::u16string> columns,
               std::vector<std::vector<std::u16string>> rows);

  void ClearBehaviour();

  // Records: snapshots, safe to take at any time.
  std::vector<LoginRecord> logins() const;
  // Every SQL batch, in order of arrival over all connections, the text as
  // received (UTF-16, without the ALL_HEADERS of TDS 7.2+). The driver's own
  // statements are included. A remote procedure call is recorded as "RPC:"
  // followed by the name of the procedure, e.g. "RPC:sp_executesql".
  std::vector<std::u16string> batches() const;
  // Transactions, from transaction manager requests (packet type 14) and from
  // the statements of batches that the peer answered without error: BEGIN
  // TRAN[SACTION], COMMIT, ROLLBACK and SET IMPLICIT_TRANSACTIONS ON (which
  // counts as a begin), in the order they appear. A commit or rollback that
  // asks for a new transaction at once is recorded as that event followed by
  // kBegin.
  std::vector<TransactionEvent> transactions() const;
  // For each commit answered, how many batches had arrived before it (over
  // all connections): tells which statements came before the commit.
  std::vector<std::size_t> commit_positions() const;
  int connections_accepted() const;
  int open_connections() const;
  int attentions() const;  // ATTENTION packets received

  // Wait until the condition holds or limit passes; return whether it holds.
  // WaitForOpenConnections waits for exactly count open connections, so that
  // 0 waits for every client to have gone.
  bool WaitForBatches(std::size_t count,
                      std::chrono::milliseconds limit) const;
  bool WaitForBatchContaining(const std::u16string& needle,
                              std::chrono::milliseconds limit) const;
  bool WaitForOpenConnections(int count,
                              std::chrono::milliseconds limit) const;
  bool WaitForAttentions(int count, std::chrono::milliseconds limit) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torva::test
