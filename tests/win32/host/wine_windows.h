#pragma once
// The Windows program started with its windows under Wine, on the X server
// of the prefix (TORVA_WINE_DISPLAY), and the steps of an operator there:
// wait for a window, press a button, answer a box. A small Windows program
// (window_driver.exe) finds the windows by caption and their controls by
// text, and reads or presses them.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "wine_fixture.h"
#include "xvfb/x_session.h"

namespace torva::test {

inline constexpr char kWindowTitle[] = "CONVERTIDOR DE BOLIVARES";
inline constexpr char kApplicationTitle[] = "TORVA Enterprise";

// The one line a driver command printed, else its exit code and all it
// printed.
std::string Line(const ProcessResult& result);

class WineWindowFixture : public WineFixture {
 protected:
  // The X server with a window manager, and the prefix's desktop.
  void SetUp() override;
  // A test that stops half-way leaves no program behind for the next one.
  void TearDown() override;

  // Starts the program with its windows; its result arrives when it ends.
  void Start();
  // Waits for the program's end (a minute at most) and gives its result.
  ProcessResult Finish();

  // One command of window_driver.exe (its commands are listed there).
  ProcessResult Drive(const std::vector<std::string>& arguments) const;
  // The texts of the controls of the window with that caption.
  std::vector<std::string> Texts(const std::string& title) const;

  // Waits up to a minute for a window with that caption.
  testing::AssertionResult WaitForWindow(const std::string& title);
  // Presses a button as an operator does: once its window takes input again
  // (a box that has just closed gives its window back a moment later).
  testing::AssertionResult Press(const std::string& title, const std::string& button) const;
  // Waits for a box and presses one of its buttons. With `text`, waits
  // until a control of the box shows a text that starts so: the progress
  // dialog bears the caption of the box that follows it.
  testing::AssertionResult AnswerBox(const std::string& caption, const std::string& button,
                                     const std::string& text = {});
  // Starts the program and waits for its window.
  testing::AssertionResult StartAndWaitForWindow();
  // Starts the program, waits for its window and presses "Ejecutar",
  // answering the confirmation with Yes.
  testing::AssertionResult StartAndExecute();
  // Waits until that control of the window has the focus: the keys posted
  // before have been handled.
  testing::AssertionResult WaitForFocus(const std::string& title, const std::string& text) const;
  // Waits until a control of the window shows a text that starts with
  // `start` (other than `other_than`), and gives that text; nothing when
  // none does within a minute.
  std::optional<std::string> WaitForText(const std::string& title, const std::string& start,
                                         const std::string& other_than = {}) const;

  std::optional<XSession> x_;

 private:
  std::optional<Child> desktop_;
  std::future<ProcessResult> program_;
};

}  // namespace torva::test
