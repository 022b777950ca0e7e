#pragma once
// Test doubles for the platform's user interface and database. They write
// what happens to them into one shared journal, so a test can check the
// order of the steps across them.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/database.h"
#include "platform/forms.h"
#include "platform/ui.h"

namespace torva::test {

using Journal = std::vector<std::string>;

class FakeUi : public platform::Ui {
 public:
  explicit FakeUi(Journal& journal) : journal_(journal) {}

  platform::MessageAnswer ShowMessage(platform::MessageKind kind, const std::u16string& text,
                                      platform::MessageButtons buttons) override;
  // Journalled as the box, then "details: " and the details.
  void ShowMessageDetails(platform::MessageKind kind, const std::u16string& text,
                          const std::u16string& details) override;
  bool RunSaveDialog(const platform::SaveDialogOptions& options, std::u16string* chosen) override;
  void SetCursor(platform::CursorShape shape) override;
  platform::CursorShape Cursor() const override { return cursor_; }

  std::deque<platform::MessageAnswer> answers;             // default: OK / Yes
  std::deque<std::optional<std::u16string>> save_names;    // nullopt cancels
  std::vector<platform::SaveDialogOptions> save_dialogs;
  // Runs while a message box is "open" (to look at the state at that moment).
  std::function<void()> while_message_shown;

 private:
  Journal& journal_;
  platform::CursorShape cursor_ = platform::CursorShape::kDefault;
};

class FakeConversionView : public platform::ConversionFormView {
 public:
  explicit FakeConversionView(Journal& journal) : journal_(journal) {}

  void SetOkBtnEnabled(bool enabled) override;
  bool OkBtnEnabled() const override { return ok_enabled; }
  void SetOutBtnEnabled(bool enabled) override;
  bool OutBtnEnabled() const override { return out_enabled; }
  void SetButton1Enabled(bool enabled) override;
  bool Button1Enabled() const override { return button1_enabled; }
  bool CheckBox1Checked() const override { return checked; }
  void Close() override;
  void OnOkBtnClick(std::function<void()> handler) override { ok_click = std::move(handler); }
  void OnButton1Click(std::function<void()> handler) override { button1_click = std::move(handler); }
  void OnOutBtnClick(std::function<void()> handler) override { out_click = std::move(handler); }

  bool ok_enabled = true;
  bool out_enabled = true;
  bool button1_enabled = true;
  bool checked = false;
  bool closed = false;
  std::function<void()> ok_click, button1_click, out_click;

 private:
  Journal& journal_;
};

// A connection that opens, or refuses to with the error the test chose.
class FakeConnection : public platform::DbConnection {
 public:
  explicit FakeConnection(Journal& journal) : journal_(journal) {}
  void SetConnectionString(const std::u16string& text) override;
  std::u16string ConnectionString() const override { return connection_string; }
  void SetLoginPrompt(bool prompt) override { login_prompt = prompt; }
  bool LoginPrompt() const override { return login_prompt; }
  void SetConnected(bool connected) override;
  bool Connected() const override { return connected_; }

  std::u16string connection_string = u"Provider=Design time;";
  bool login_prompt = true;
  std::optional<std::string> refusal;  // opening raises DatabaseError with it

 private:
  Journal& journal_;
  bool connected_ = false;
};

// A database whose commands record their settings and the text they run.
class FakeDatabase : public platform::Database {
 public:
  explicit FakeDatabase(Journal& journal) : journal_(journal) {}

  struct Executed {
    std::u16string connection_string;
    std::u16string text;
    bool param_check;
    int parameter_count;
    int timeout;
    bool in_transaction;
  };

  std::unique_ptr<platform::DbConnection> CreateConnection() override;
  std::unique_ptr<platform::DbCommand> CreateCommand() override;
  // The target as the connection string reads, without any parsing.
  platform::DbTarget DescribeTarget(const std::u16string& connection_string) override {
    platform::DbTarget target;
    target.server = connection_string;
    target.driver = u"fake";
    return target;
  }
  std::unique_ptr<platform::DbSession> CreateSession() override;

  std::vector<Executed> executed;
  // A session's query whose text contains the first of the pair gets the
  // rows of the second; the first that matches wins.
  std::vector<std::pair<std::u16string, platform::DbRows>> session_rows;
  int commands_created = 0;
  int commands_released = 0;
  // When set, Execute raises a DatabaseError with this text: for every text,
  // or, with failure_needle, for a session's text that contains it.
  std::optional<std::string> failure;
  std::u16string failure_needle;

 private:
  Journal& journal_;
};

}  // namespace torva::test
