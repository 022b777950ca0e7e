/*
 * Runs the Windows program under Wine on an X server and works its windows from the test through
 * window_driver.exe. SetUp starts a window manager and a desktop process, and waits until that
 * process writes "ready" into its log. Start then launches the program on another thread, and its
 * result is held in one future that Finish, WaitForWindow and TearDown all read. Every operator
 * step is a single Drive call, judged by the driver's exit code. Waits either lean on the driver's
 * own timeout argument or, as in WaitForText, poll for up to a minute.
 */
#include "wine_windows.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace torva::test {

// Gives the sole output line when the driver printed exactly one; with zero or several lines it
// returns "(exit N: stdout stderr)", so a failure message still shows everything the driver said.
std::string Line(const ProcessResult& result) {
  const std::vector<std::string> lines = LinesOf(result.out);
  if (lines.size() == 1) return lines[0];
  return "(exit " + std::to_string(result.exit_code) + ": " + result.out + result.err + ")";
}

void WineWindowFixture::SetUp() {
  const char* display = std::getenv("TORVA_WINE_DISPLAY");
  // An unset or empty variable ends the set-up here, before any X connection is tried.
  ASSERT_TRUE(display != nullptr && *display != '\0') << "TORVA_WINE_DISPLAY names no X server";
  display_ = display;
  // Windows as a user meets them: framed by a window manager, which is
  // what puts one window in front of another and draws their captions.
  x_.emplace(display_);
  ASSERT_TRUE(x_->ready()) << x_->error();
  // The desktop, held by a program of its own before any other joins it.
  const ProcessOptions options = WineOptions();
  const std::filesystem::path log = folder_ / "desktop.log";
  // The desktop runs the driver's "hold" command with Wine's environment, from the test folder,
  // with its output in desktop.log so the loop below can watch for "ready".
  desktop_.emplace(TORVA_WINE64, std::vector<std::string>{TORVA_WINDOW_DRIVER, "hold"}, options.env,
                   options.unset_env, folder_.path().string(), log.string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the log every 50 ms; the set-up fails, carrying the log, if the desktop exits or a
  // minute passes before "ready" appears.
  while (ReadBytes(log).find("ready") == std::string::npos) {
    ASSERT_TRUE(desktop_->Running() && std::chrono::steady_clock::now() < deadline)
        << "the desktop did not start: " << ReadBytes(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void WineWindowFixture::TearDown() {
  // Nothing to do when no program was started, its result was already taken, or it has already
  // ended; a zero wait only checks the state without blocking.
  if (!program_.valid() || program_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
  // Asks the driver to end every window the program may leave open: the main window, the
  // application box and the three kinds of message box. Only then does it block until the program
  // exits.
  for (const char* title : {kWindowTitle, kApplicationTitle, "Información", "Confirmación", "Advertencia"}) {
    Drive({"end", title});
  }
  program_.wait();
}

void WineWindowFixture::Start() {
  // The program runs on its own thread so the test can drive its windows meanwhile; the
  // four-minute limit covers the whole session.
  program_ = std::async(std::launch::async, [this] {
    ProcessOptions options;
    options.limit = std::chrono::seconds(240);  // the whole visit of the window
    return RunProgram({}, options);
  });
}

ProcessResult WineWindowFixture::Finish() {
  // Gives the program a minute. If it is still running, clicks "Salir" in the main window to make
  // it quit and records a failure, then still blocks in get for the result.
  if (program_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    Drive({"click", kWindowTitle, "Salir"});
    ADD_FAILURE() << "the program did not end";
  }
  return program_.get();
}

ProcessResult WineWindowFixture::Drive(const std::vector<std::string>& arguments) const {
  // The driver executable comes first, then the caller's words; {"click", title, "Salir"} runs the
  // driver with click, title and Salir.
  std::vector<std::string> command{TORVA_WINDOW_DRIVER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunUnderWine(command);
}

std::vector<std::string> WineWindowFixture::Texts(const std::string& title) const {
  return LinesOf(Drive({"texts", title}).out);
}

testing::AssertionResult WineWindowFixture::WaitForWindow(const std::string& title) {
  // The "60" is the driver's own wait in seconds; a non-zero exit becomes a failure listing the
  // windows the driver can see.
  if (Drive({"wait", title, "60"}).exit_code == 0) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "no window \"" << title << "\"; the windows shown:\n" << Drive({"list"}).out;
  // If the program has already ended, get consumes its result here, so its exit code and error
  // output join the failure message.
  if (program_.valid() && program_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    const ProcessResult ended = program_.get();
    failure << "the program ended with " << ended.exit_code << ": " << ended.err;
  }
  return failure;
}

testing::AssertionResult WineWindowFixture::Press(const std::string& title, const std::string& button) const {
  // The "30" is how many seconds the driver keeps trying to press the button.
  const ProcessResult clicked = Drive({"click", title, button, "30"});
  if (clicked.exit_code == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "cannot click \"" << button << "\" in \"" << title << "\": " << clicked.err;
}

testing::AssertionResult WineWindowFixture::AnswerBox(const std::string& caption, const std::string& button,
                                                      const std::string& text) {
  // Without text only the caption is awaited. With text, a control must start with it, because the
  // progress dialog carries the caption of the box that follows it.
  if (text.empty()) {
    testing::AssertionResult shown = WaitForWindow(caption);
    if (!shown) return shown;
  } else if (!WaitForText(caption, text)) {
    return testing::AssertionFailure() << "no \"" << caption << "\" showing \"" << text
                                       << "...\"; it shows: " << testing::PrintToString(Texts(caption));
  }
  return Press(caption, button);
}

testing::AssertionResult WineWindowFixture::StartAndWaitForWindow() {
  Start();
  return WaitForWindow(kWindowTitle);
}

testing::AssertionResult WineWindowFixture::StartAndExecute() {
  testing::AssertionResult done = StartAndWaitForWindow();
  // Each step runs only if the one before succeeded, so the first failure is the one returned.
  if (done) done = Press(kWindowTitle, "Ejecutar");
  if (done) done = AnswerBox("Confirmación", "Yes");
  return done;
}

testing::AssertionResult WineWindowFixture::WaitForFocus(const std::string& title, const std::string& text) const {
  if (Drive({"wait-focus", title, text, "30"}).exit_code == 0) return testing::AssertionSuccess();
  // On failure it asks the driver which control holds the focus and names it in the message.
  return testing::AssertionFailure() << "the focus is not on \"" << text << "\" but on \""
                                     << Line(Drive({"focus", title})) << "\"";
}

std::optional<std::string> WineWindowFixture::WaitForText(const std::string& title, const std::string& start,
                                                          const std::string& other_than) const {
  // Checks the texts at once and then every 100 ms until a minute has passed. rfind(start, 0) == 0
  // is a prefix test, so an empty start matches the first text that differs from other_than.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    for (const std::string& text : Texts(title)) {
      if (text.rfind(start, 0) == 0 && text != other_than) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

}  // namespace torva::test
