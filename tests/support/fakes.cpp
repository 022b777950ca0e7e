/*
 * Implements the test doubles, plus a command and a session kept in this file. Each appends a line
 * to the shared journal for its steps, so their order can be checked across objects. The database
 * hands out commands and sessions holding references to itself and the journal, which must
 * therefore outlive them. Both record every run in executed before deciding whether to throw
 * DatabaseError. Answers and save names are queued by the test and taken from the front, with a
 * default once a queue is empty.
 */
#include "support/fakes.h"

#include "common/unicode.h"
#include "platform/error.h"

namespace torva::test {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

namespace {

// A value outside the five enumerators, such as one cast from an integer, is journalled as "?".
const char* KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kPlain: return "plain";
    case MessageKind::kInformation: return "information";
    case MessageKind::kError: return "error";
    case MessageKind::kConfirmation: return "confirmation";
    case MessageKind::kWarning: return "warning";
  }
  return "?";
}

}  // namespace

// This goes through ShowMessage, so it consumes a queued answer and runs while_message_shown, and
// the box line comes before the details line.
void FakeUi::ShowMessageDetails(MessageKind kind, const std::u16string& text, const std::u16string& details) {
  ShowMessage(kind, text, MessageButtons::kOk);
  journal_.push_back("details: " + ToUtf8(details));
}

MessageAnswer FakeUi::ShowMessage(MessageKind kind, const std::u16string& text, MessageButtons buttons) {
  const char* shown_buttons = buttons == MessageButtons::kYesNo           ? " yes/no: "
                              : buttons == MessageButtons::kYesNoDefaultNo ? " yes/NO: "
                                                                           : " ok: ";
  journal_.push_back(std::string("message ") + KindName(kind) + shown_buttons + ToUtf8(text));
  // The hook runs after the box is journalled and before an answer is taken.
  if (while_message_shown) while_message_shown();
  if (!answers.empty()) {
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Unanswered, a box takes its default button.
  if (buttons == MessageButtons::kYesNoDefaultNo) return MessageAnswer::kNo;
  return buttons == MessageButtons::kYesNo ? MessageAnswer::kYes : MessageAnswer::kOk;
}

bool FakeUi::RunSaveDialog(const platform::SaveDialogOptions& options, std::u16string* chosen) {
  // The dialog is journalled and kept before the queue is read, so a cancelled one is recorded
  // too. An empty queue and a queued nullopt both return false and leave *chosen untouched.
  journal_.push_back("save dialog: " + ToUtf8(options.file_name) + " | " + ToUtf8(options.filter));
  save_dialogs.push_back(options);
  std::optional<std::u16string> name;
  if (!save_names.empty()) {
    name = save_names.front();
    save_names.pop_front();
  }
  if (!name) return false;
  *chosen = *name;
  return true;
}

void FakeUi::SetCursor(platform::CursorShape shape) {
  // Any shape other than kWait is journalled as default but stored as given.
  journal_.push_back(shape == platform::CursorShape::kWait ? "cursor wait" : "cursor default");
  cursor_ = shape;
}

// Each setter journals even when the state does not change, so repeated calls show.
void FakeConversionView::SetOkBtnEnabled(bool enabled) {
  journal_.push_back(std::string("OkBtn ") + (enabled ? "on" : "off"));
  ok_enabled = enabled;
}

void FakeConversionView::SetOutBtnEnabled(bool enabled) {
  journal_.push_back(std::string("OutBtn ") + (enabled ? "on" : "off"));
  out_enabled = enabled;
}

void FakeConversionView::SetButton1Enabled(bool enabled) {
  journal_.push_back(std::string("Button1 ") + (enabled ? "on" : "off"));
  button1_enabled = enabled;
}

void FakeConversionView::Close() {
  journal_.push_back("close");
  closed = true;
}

namespace {

class FakeCommand : public platform::DbCommand {
 public:
  FakeCommand(FakeDatabase& database, Journal& journal) : database_(database), journal_(journal) {}
  // Counting releases on the database lets a test compare commands_created with commands_released.
  ~FakeCommand() override {
    ++database_.commands_released;
    journal_.push_back("command released");
  }

  void SetConnectionString(const std::u16string& text) override { connection_string_ = text; }
  std::u16string ConnectionString() const override { return connection_string_; }
  // Recorded as the string of the connection it runs on.
  void SetConnection(platform::DbConnection* connection) override { connection_ = connection; }
  void ClearParameters() override { parameters_ = 0; }
  int ParameterCount() const override { return parameters_; }
  void SetParamCheck(bool check) override { param_check_ = check; }
  bool ParamCheck() const override { return param_check_; }
  void SetCommandText(const std::u16string& text) override { text_ = text; }
  std::u16string CommandText() const override { return text_; }
  void SetCommandTimeout(int seconds) override { timeout_ = seconds; }
  int CommandTimeout() const override { return timeout_; }
  void SetInTransaction(bool in_transaction) override { in_transaction_ = in_transaction; }
  bool InTransaction() const override { return in_transaction_; }

  void Execute() override {
    journal_.push_back("execute");
    // With a connection set, its string at the moment of execution is recorded instead of the
    // command's own. The run is recorded before the failure check, so failing runs appear too.
    database_.executed.push_back({connection_ != nullptr ? connection_->ConnectionString() : connection_string_,
                                  text_, param_check_, parameters_, timeout_, in_transaction_});
    // The command ignores failure_needle: a set failure makes every Execute throw.
    if (database_.failure) throw platform::DatabaseError(*database_.failure);
  }
  platform::DbRows ExecuteQuery() override {
    Execute();
    return {};
  }
  // Each statement is journalled as a command text of its own.
  std::vector<platform::DbRows> ExecuteEach(const std::vector<std::u16string>& statements) override {
    std::vector<platform::DbRows> results;
    for (const std::u16string& statement : statements) {
      // text_ ends as the last statement run; a failure stops the loop, leaving the earlier
      // statements in executed.
      text_ = statement;
      results.push_back(ExecuteQuery());
    }
    return results;
  }

 private:
  FakeDatabase& database_;
  Journal& journal_;
  std::u16string connection_string_;
  platform::DbConnection* connection_ = nullptr;
  std::u16string text_;
  int parameters_ = 1;  // a fresh command that was never emptied shows it
  bool param_check_ = true;
  int timeout_ = 30;
  bool in_transaction_ = false;
};

// A session that journals every step and answers queries from the rows its
// database was given for a piece of their text.
class FakeSession : public platform::DbSession {
 public:
  FakeSession(FakeDatabase& database, Journal& journal) : database_(database), journal_(journal) {}

  void Open(const std::u16string& connection_string) override {
    journal_.push_back("session open " + ToUtf8(connection_string));
  }
  void OpenOn(platform::DbConnection& connection) override {
    journal_.push_back("session open on " + ToUtf8(connection.ConnectionString()));
  }
  void SetCommandTimeout(int seconds) override { timeout_ = seconds; }
  void Execute(const std::u16string& text) override { Query(text); }
  platform::DbRows Query(const std::u16string& text) override {
    journal_.push_back("session run " + ToUtf8(text));
    // A session run is recorded with an empty connection string, no parameter check, zero
    // parameters and in_transaction true.
    database_.executed.push_back({u"", text, false, 0, timeout_, true});
    // With a needle, only texts containing it fail: needle u"DROP" fails "DROP TABLE t" but lets
    // "SELECT 1" through.
    if (database_.failure &&
        (database_.failure_needle.empty() || text.find(database_.failure_needle) != std::u16string::npos)) {
      throw platform::DatabaseError(*database_.failure);
    }
    // Pairs are tried in order, so when one needle contains another, the longer must come first to
    // ever match. No match gives no rows.
    for (const auto& [needle, rows] : database_.session_rows) {
      if (text.find(needle) != std::u16string::npos) return rows;
    }
    return {};
  }
  // Each statement is journalled and answered as if it came alone.
  std::vector<platform::DbRows> QueryEach(const std::vector<std::u16string>& statements) override {
    std::vector<platform::DbRows> results;
    for (const std::u16string& statement : statements) results.push_back(Query(statement));
    return results;
  }
  void Rollback() noexcept override { journal_.push_back("session rollback"); }
  void Cancel() noexcept override { journal_.push_back("session cancel"); }
  bool Broken() noexcept override { return false; }
  void Close() noexcept override { journal_.push_back("session close"); }
  void CloseConnection() noexcept override { journal_.push_back("session close connection"); }

 private:
  FakeDatabase& database_;
  Journal& journal_;
  int timeout_ = 30;
};

}  // namespace

void FakeConnection::SetConnectionString(const std::u16string& text) {
  journal_.push_back("connection string " + ToUtf8(text));
  connection_string = text;
}

void FakeConnection::SetConnected(bool connected) {
  // Journalled before the refusal is checked, so a refused open still shows "open" and connected_
  // stays false; closing never throws.
  journal_.push_back(connected ? "open" : "close");
  if (connected && refusal) throw platform::DatabaseError(*refusal);
  connected_ = connected;
}

std::unique_ptr<platform::DbConnection> FakeDatabase::CreateConnection() {
  // Connections get only the journal and are not journalled on creation, unlike sessions and
  // commands.
  return std::make_unique<FakeConnection>(journal_);
}

std::unique_ptr<platform::DbSession> FakeDatabase::CreateSession() {
  journal_.push_back("session created");
  return std::make_unique<FakeSession>(*this, journal_);
}

std::unique_ptr<platform::DbCommand> FakeDatabase::CreateCommand() {
  ++commands_created;
  journal_.push_back("command created");
  return std::make_unique<FakeCommand>(*this, journal_);
}

}  // namespace torva::test
