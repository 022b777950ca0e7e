// torva-convertidor.exe started without options under Wine, against the
// TDS peer: the splash, then the conversion window, whose controls are
// pressed as an operator would, dialogs and boxes included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "common/unicode.h"
#include "conversion/conversion_script.h"
#include "support/process.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"
#include "wine_windows.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::kApplicationTitle;
using test::kWindowTitle;
using test::Line;
using test::LinesOf;
using test::ProcessResult;
using test::WinePath;
using testing::HasSubstr;

constexpr char kCheckBoxText[] = "Convertir valores menores a 10,000 a 0,10";
// The controls of the window that take the focus, in the order of Tab.
const std::vector<std::string> kTabOrder{"Ejecutar", "Salir", "Generar script", kCheckBoxText};
constexpr test::Rgb kSplashBlue{46, 92, 155};

std::vector<int> Numbers(const std::string& line) {
  std::vector<int> numbers;
  std::istringstream stream(line);
  for (int number = 0; stream >> number;) numbers.push_back(number);
  return numbers;
}

// The pictures of an icon file whose images are 32-bit bitmaps, by width.
std::map<int, test::IconPicture> IconFile(const fs::path& path) {
  const std::string bytes = test::ReadBytes(path);
  const auto byte = [&](size_t at) -> std::uint32_t {
    return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
  };
  const auto u16 = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::map<int, test::IconPicture> pictures;
  for (std::uint32_t i = 0; i < u16(4); ++i) {
    const size_t entry = 6 + 16 * i;
    const size_t image = u32(entry + 12);
    test::IconPicture picture;
    picture.width = static_cast<int>(u32(image + 4));
    picture.height = static_cast<int>(u32(image + 8)) / 2;  // the colours, then the mask
    if (u16(image + 14) != 32) continue;
    // Rows from the bottom up, each pixel blue, green, red, alpha.
    for (int y = picture.height - 1; y >= 0; --y) {
      for (int x = 0; x < picture.width; ++x) {
        const size_t at = image + 40 + 4 * static_cast<size_t>(y * picture.width + x);
        picture.argb.push_back(byte(at + 3) << 24 | byte(at + 2) << 16 | byte(at + 1) << 8 | byte(at));
      }
    }
    pictures[picture.width] = std::move(picture);
  }
  return pictures;
}

// The columns of a control, as shown on the screen, that hold its text:
// pixels far darker than its face, inside the border it draws itself.
struct Ink {
  int left = -1;
  int right = -1;
};

Ink InkOf(const test::ScreenPicture& picture, int border) {
  Ink ink;
  for (int y = border; y < picture.height() - border; ++y) {
    for (int x = border; x < picture.width() - border; ++x) {
      const test::Rgb c = picture.At(x, y);
      if (c.red + c.green + c.blue >= 3 * 110) continue;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      ink.right = std::max(ink.right, x);
    }
  }
  return ink;
}

class WineWindowTest;

// The prefix's dots per inch (LogPixels, which Windows' display settings
// write for the user and the machine) while the object lives.
class PrefixDpi {
 public:
  PrefixDpi(WineWindowTest& test, int dpi);
  ~PrefixDpi();
  PrefixDpi(const PrefixDpi&) = delete;
  PrefixDpi& operator=(const PrefixDpi&) = delete;

 private:
  void Set(const char* key, const std::string& value) const;

  WineWindowTest& test_;
};

constexpr char kUserDesktop[] = "HKCU\\Control Panel\\Desktop";
constexpr char kMachineFonts[] = "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts";

class WineWindowTest : public test::WineWindowFixture {
 protected:
  WineWindowTest() { RegisterDrivers({{test::kDriver18, true}}); }

  // A TORVA.CFG naming the peer, which answers the program's checks and
  // its conversion.
  void ServeConversion(const fs::path& tempo) {
    WriteConfig(tempo);
    test::AnswerPreflight(peer_);
    test::AnswerConversion(peer_);
  }
  void ServeConversion() { ServeConversion(folder_ / "tempo"); }

  // How a box or dialog is answered.
  struct Answer {
    const char* window;     // the box's caption; nullptr: the save dialog
    std::string choice;     // the box's button, none for the progress dialog; the file to save, none: Cancel
    const char* text = "";  // what the box shows first, where boxes share a caption
  };
  // Waits for that box or dialog and answers it. The progress dialog is
  // answered by letting the batch the peer holds go.
  testing::AssertionResult Give(const Answer& answer) {
    if (answer.window != nullptr && answer.choice.empty()) {
      if (!WaitForText(answer.window, answer.text)) return testing::AssertionFailure() << "no progress dialog";
      peer_.ReleaseHeldBatches();
      return testing::AssertionSuccess();
    }
    if (answer.window != nullptr) return AnswerBox(answer.window, answer.choice, answer.text);
    if (Drive({"wait-dialog", "30"}).exit_code != 0) return testing::AssertionFailure() << "no save dialog";
    const ProcessResult done = answer.choice.empty() ? Drive({"cancel"}) : Drive({"save", answer.choice});
    if (done.exit_code == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the save dialog was not answered: " << done.err;
  }

  // Moves the focus with Tab from the first control of the tab order, where
  // the window opens with it, to the control showing `text`.
  testing::AssertionResult TabTo(const std::string& text) {
    testing::AssertionResult reached = WaitForFocus(kWindowTitle, kTabOrder.front());
    for (auto next = kTabOrder.begin() + 1; reached && next != kTabOrder.end() && *(next - 1) != text; ++next) {
      Drive({"key", kWindowTitle, "tab"});
      reached = WaitForFocus(kWindowTitle, *next);
    }
    return reached;
  }

  // A window's client area, or one of its controls ({title, text}), on the
  // screen.
  std::optional<test::WindowPlace> OnScreen(const std::vector<std::string>& what) {
    std::vector<std::string> command{"onscreen"};
    command.insert(command.end(), what.begin(), what.end());
    const std::vector<int> numbers = Numbers(Line(Drive(command)));
    if (numbers.size() != 4 || numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
    return test::WindowPlace{numbers[0], numbers[1], numbers[2], numbers[3]};
  }

  // Waits until the window's client area shows on the screen with not one
  // pixel of `behind`, the colour of a window that would cover it.
  testing::AssertionResult ShownUncovered(const std::string& title, test::Rgb behind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int covered = 0;
    for (;;) {
      const std::optional<test::WindowPlace> area = OnScreen({title});
      if (!area) return testing::AssertionFailure() << "no window \"" << title << "\"";
      const test::ScreenPicture picture = x_->Read(*area);
      covered = 0;
      for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) covered += picture.At(x, y) == behind ? 1 : 0;
      }
      if (covered == 0) return testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure() << covered << " pixels of \"" << title << "\" show the window behind it";
  }

  friend class PrefixDpi;
};

PrefixDpi::PrefixDpi(WineWindowTest& test, int dpi) : test_(test) {
  Set(kUserDesktop, std::to_string(dpi));
  Set(kMachineFonts, std::to_string(dpi));
}

// Back to the prefix's own: 96, and nothing set for the user.
PrefixDpi::~PrefixDpi() {
  Set(kMachineFonts, "96");
  const ProcessResult deleted = test_.RunUnderWine({"reg", "delete", kUserDesktop, "/v", "LogPixels", "/f"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
}

void PrefixDpi::Set(const char* key, const std::string& value) const {
  const ProcessResult set =
      test_.RunUnderWine({"reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", value, "/f"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
}

TEST_F(WineWindowTest, TheWindowShowsTheFormAndEveryButtonDoesItsWork) {
  ServeConversion();
  ASSERT_TRUE(StartAndWaitForWindow());

  // The form's texts, line breaks and double spaces included, and its places.
  EXPECT_THAT(Texts(kWindowTitle),
              testing::IsSupersetOf({"Ejecutar", "Salir", "Generar script", kCheckBoxText,
                                     "Sistema de conversión de bolívares.",
                                     "porque luego de ejecutada ésta operación, el resultado  es irreversible:",
                                     "3.- Solo se debe ejecutar una vez esta opción"}));
  struct Place {
    const char* text;
    const char* place;  // x y width height, then the client's width and height
  };
  for (const Place& p : {Place{"Ejecutar", "431 297 75 25 594 326"}, Place{"Salir", "512 297 75 25 594 326"}}) {
    EXPECT_EQ(Line(Drive({"place", kWindowTitle, p.text})), p.place) << p.text;
  }
  // The first control of the tab order has the focus; Tab goes on in the
  // form's order.
  EXPECT_EQ(Line(Drive({"focus", kWindowTitle})), "Ejecutar");
  Drive({"key", kWindowTitle, "tab"});
  EXPECT_TRUE(WaitForFocus(kWindowTitle, "Salir"));
  Drive({"key", kWindowTitle, "tab"});
  EXPECT_TRUE(WaitForFocus(kWindowTitle, "Generar script"));

  // "Ejecutar": the confirmation, Yes by default and taken with Enter, then
  // the batch at the server and the closing box. It runs once per start.
  ASSERT_TRUE(Press(kWindowTitle, "Ejecutar"));
  ASSERT_TRUE(WaitForWindow("Confirmación"));
  EXPECT_THAT(Texts("Confirmación"), testing::Contains("Está seguro de realizar ésta operación"));
  EXPECT_EQ(Line(Drive({"default", "Confirmación"})), "Yes");
  Press("Confirmación", "Yes");
  ASSERT_TRUE(WaitForWindow(kApplicationTitle));
  EXPECT_THAT(Texts(kApplicationTitle), testing::Contains("Proceso concluido!"));
  Press(kApplicationTitle, "OK");
  ASSERT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(ConversionBatches()[0], u"SET DATEFORMAT YMD \r" + BuildConversionScript(false));
  ASSERT_TRUE(Drive({"gone", kApplicationTitle, "30"}).exit_code == 0);
  EXPECT_EQ(Line(Drive({"enabled", kWindowTitle, "Ejecutar"})), "0");

  // "Generar script": the save dialog, then the script's bytes.
  const fs::path script = folder_ / "guardado.sql";
  ASSERT_TRUE(Press(kWindowTitle, "Generar script"));
  ASSERT_EQ(Drive({"save", WinePath(script)}).exit_code, 0);
  ASSERT_TRUE(WaitForWindow(kApplicationTitle));
  EXPECT_THAT(Texts(kApplicationTitle), testing::Contains("Proceso concluido!"));
  Press(kApplicationTitle, "OK");
  ASSERT_TRUE(fs::exists(script));
  EXPECT_EQ(test::ReadBytes(script), ToUtf8(BuildConversionScript(false)) + "\r\n");
  EXPECT_EQ(ConversionBatches().size(), 1u);

  // "Salir" ends the program.
  ASSERT_TRUE(Drive({"gone", kApplicationTitle, "30"}).exit_code == 0);
  Press(kWindowTitle, "Salir");
  EXPECT_EQ(Finish().exit_code, 0);
}

TEST_F(WineWindowTest, AProgressDialogShowsThePairTheServerConvertsAndHoldsTheWindowUntilTheBatchEnds) {
  ServeConversion();
  peer_.HoldBatchesContaining(u"McursorCA");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  ASSERT_TRUE(StartAndExecute());

  // The dialog, captioned as the program's boxes: what the server converts
  // now, and its share on the bar.
  const std::string pair = "Convirtiendo SAFACT.Monto: columna 3 de 3, 75 % de las filas, ";
  const std::optional<std::string> line = WaitForText(kApplicationTitle, pair);
  ASSERT_TRUE(line.has_value()) << "no line \"" << pair << "...\"; the dialog shows: "
                                << testing::PrintToString(Texts(kApplicationTitle));
  EXPECT_EQ(Line(Drive({"position", kApplicationTitle})), "75");

  // The window behind it takes no click: not the buttons its logic turns
  // off for the conversion, nor "Generar script" and the check box, which
  // it leaves on.
  for (const char* control : {"Ejecutar", "Salir", "Generar script", kCheckBoxText}) {
    EXPECT_EQ(Drive({"click", kWindowTitle, control}).exit_code, 2) << control;
  }
  // Neither a request to close the dialog or the window nor Escape ends
  // anything: the dialog goes on (its line changes with the clock, which it
  // reads only once what was posted before has been handled).
  for (const std::vector<std::string>& attempt : std::vector<std::vector<std::string>>{
           {"close", kApplicationTitle}, {"key", kApplicationTitle, "escape"}, {"close", kWindowTitle}}) {
    SCOPED_TRACE(attempt[0] + " " + attempt[1]);
    ASSERT_EQ(Drive(attempt).exit_code, 0);
    const std::optional<std::string> after_attempt = WaitForText(kApplicationTitle, pair);
    ASSERT_TRUE(after_attempt.has_value()) << "the dialog is gone";
    EXPECT_TRUE(WaitForText(kApplicationTitle, pair, *after_attempt).has_value()) << "the dialog stands still";
  }

  // The batch's end takes the dialog away; the closing box follows, and the
  // window takes clicks again.
  peer_.ReleaseHeldBatches();
  ASSERT_TRUE(WaitForText(kApplicationTitle, "Proceso concluido!").has_value())
      << testing::PrintToString(Texts(kApplicationTitle));
  const std::vector<std::string> shown = LinesOf(Drive({"list"}).out);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), kApplicationTitle), 1) << testing::PrintToString(shown);
  EXPECT_NE(Drive({"position", kApplicationTitle}).exit_code, 0) << "a progress bar is still shown";
  ASSERT_TRUE(Press(kApplicationTitle, "OK"));
  ASSERT_TRUE(Press(kWindowTitle, "Salir"));
  EXPECT_EQ(Finish().exit_code, 0);
  EXPECT_EQ(ConversionBatches().size(), 1u);
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u) << "the conversion was not recorded";
}

// The dialog at the window's dots per inch: its line in the window's font
// at that size, and as wide as that line needs, so that all of it shows.
TEST_F(WineWindowTest, TheProgressDialogShowsItsWholeLineAt96And144DotsPerInch) {
  ServeConversion();
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  const std::string pair = "Convirtiendo SAFACT.Monto: columna 3 de 3, 75 % de las filas, ";
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    PrefixDpi prefix_dpi(*this, dpi);
    // A conversion of its own each time: the record of the one before
    // would add the warning box.
    peer_.DropExtendedProperties(u"ADMDB");
    peer_.HoldBatchesContaining(u"McursorCA");
    ASSERT_TRUE(StartAndExecute());
    const auto scaled = [dpi](int value) { return (value * dpi + 48) / 96; };

    // The line changes with the clock: it is found by the text it shows
    // now, read again when the clock has moved on in between.
    std::optional<std::string> line;
    std::vector<int> place;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (place.size() != 6 && std::chrono::steady_clock::now() < deadline) {
      line = WaitForText(kApplicationTitle, pair);
      if (!line) break;
      place = Numbers(Line(Drive({"place", kApplicationTitle, *line})));
    }
    ASSERT_EQ(place.size(), 6u) << "no line \"" << pair << "...\"; the dialog shows: "
                                << testing::PrintToString(Texts(kApplicationTitle));
    const int left = place[0], width = place[2], client_width = place[4];
    const std::vector<int> text =
        Numbers(Line(Drive({"text-width", "Segoe UI", std::to_string(scaled(13)), *line})));
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(left, scaled(11));
    EXPECT_GE(width, text[0]) << *line;
    EXPECT_LE(left + width, client_width);
    EXPECT_GE(client_width, scaled(560));

    peer_.ReleaseHeldBatches();
    ASSERT_TRUE(AnswerBox(kApplicationTitle, "OK", "Proceso concluido!"));
    ASSERT_TRUE(Press(kWindowTitle, "Salir"));
    EXPECT_EQ(Finish().exit_code, 0);
  }
}

// Without the permission a SQL Server 2022 asks for, a login sees no other
// session's request and the server tells nothing of the batch: the dialog
// names the permission once, shows the time gone by, and its bar runs to
// and fro.
TEST_F(WineWindowTest, WithoutThePermissionTheProgressDialogShowsTheTimeAloneAndSaysWhy) {
  WriteConfig(folder_ / "tempo");
  peer_.SetServerVersion(u"16.0.1000.6");
  test::PreflightAnswers answers;
  answers.view_server_state = false;
  test::AnswerPreflight(peer_, answers);
  test::AnswerConversion(peer_);
  peer_.HoldBatchesContaining(u"McursorCA");
  peer_.SetRows(u"sys.dm_exec_requests", {u"text", u"start", u"end"},
                {{u"UPDATE SAFACT SET Monto=ISNULL(ROUND( Monto/100000,2),0.0)", u"0", u"-1"}});
  ASSERT_TRUE(StartAndWaitForWindow());
  ASSERT_TRUE(Press(kWindowTitle, "Ejecutar"));
  // The checks could not see the other sessions: a warning first.
  ASSERT_TRUE(AnswerBox("Advertencia", "Yes"));
  ASSERT_TRUE(AnswerBox("Confirmación", "Yes"));

  const std::string notice = "sin permiso VIEW SERVER PERFORMANCE STATE: se muestra solo el tiempo";
  const bool said = WaitForText(kApplicationTitle, notice).has_value();
  const std::vector<std::string> texts = Texts(kApplicationTitle);
  const std::string position = Line(Drive({"position", kApplicationTitle}));
  peer_.ReleaseHeldBatches();
  ASSERT_TRUE(said) << testing::PrintToString(texts);
  EXPECT_THAT(texts, testing::Contains(testing::StartsWith("Convirtiendo... 00:")));
  EXPECT_THAT(texts, testing::Not(testing::Contains(testing::StartsWith("Convirtiendo SAFACT"))));
  EXPECT_EQ(position, "busy");
  EXPECT_EQ(test::BatchesWith(peer_, u"sys.dm_exec_requests"), 0) << "told no, the reader asks the view nothing";

  ASSERT_TRUE(AnswerBox(kApplicationTitle, "OK", "Proceso concluido!"));
  ASSERT_TRUE(Press(kWindowTitle, "Salir"));
  EXPECT_EQ(Finish().exit_code, 0);
  EXPECT_EQ(peer_.ExtendedProperties(u"ADMDB").size(), 1u) << "the conversion was not recorded";
}

// The server refuses the batch and its dump cannot be written (the
// temporary folder is missing): the error box, the general handler's box,
// then the window as after any execution, "Ejecutar" off for good and
// "Salir" on, ending the program.
TEST_F(WineWindowTest, AnExecutionThatThrowsLeavesEjecutarOffAndSalirOn) {
  ServeConversion(folder_ / "missing");
  peer_.FailBatchesContaining(u"McursorCA");
  ASSERT_TRUE(StartAndExecute());
  ASSERT_TRUE(WaitForWindow("Error"));
  EXPECT_THAT(Texts("Error"), testing::Contains("ERROR EN LA EJECUCION DEL COMANDO"));
  ASSERT_TRUE(Press("Error", "OK"));
  const std::optional<std::string> file_error = WaitForText(kApplicationTitle, "Cannot create file ");
  ASSERT_TRUE(file_error.has_value()) << testing::PrintToString(Texts(kApplicationTitle));
  EXPECT_THAT(*file_error, HasSubstr("ERRORQRY"));
  ASSERT_TRUE(Press(kApplicationTitle, "OK"));
  ASSERT_EQ(Drive({"gone", kApplicationTitle, "30"}).exit_code, 0);

  EXPECT_EQ(Line(Drive({"enabled", kWindowTitle, "Ejecutar"})), "0");
  EXPECT_EQ(Line(Drive({"enabled", kWindowTitle, "Salir"})), "1");
  EXPECT_EQ(ConversionBatches().size(), 1u);
  EXPECT_TRUE(peer_.ExtendedProperties(u"ADMDB").empty());
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  ASSERT_TRUE(Press(kWindowTitle, "Salir"));
  EXPECT_EQ(Finish().exit_code, 0);
}

TEST_F(WineWindowTest, TheSaveDialogHoldsTheWindowUntilItIsAnswered) {
  ServeConversion();
  // Each button pressed behind the dialog would have started something of
  // its own: a second dialog, the conversion's confirmation, or the end of
  // the program, which wrote the offered torvaupdate.sql nobody had saved.
  // A request to close the window (from the task bar) is not taken either.
  struct Attempt {
    const char* name;
    std::vector<std::string> command;
    int exit_code;  // 2: the driver found that the window takes no clicks
  };
  for (const Attempt& attempt : {Attempt{"Generar script", {"click", kWindowTitle, "Generar script"}, 2},
                                 Attempt{"Ejecutar", {"click", kWindowTitle, "Ejecutar"}, 2},
                                 Attempt{"Salir", {"click", kWindowTitle, "Salir"}, 2},
                                 Attempt{"close", {"close", kWindowTitle}, 0}}) {
    SCOPED_TRACE(attempt.name);
    ASSERT_TRUE(StartAndWaitForWindow());
    ASSERT_TRUE(Press(kWindowTitle, "Generar script"));
    ASSERT_EQ(Drive({"wait-dialog", "30"}).exit_code, 0);
    EXPECT_EQ(Drive(attempt.command).exit_code, attempt.exit_code);
    EXPECT_EQ(Line(Drive({"dialogs"})), "1");
    EXPECT_THAT(LinesOf(Drive({"list"}).out), testing::Not(testing::Contains("Confirmación")));

    // Cancelled, the dialog gives the window back; nothing was written.
    const bool cancelled = Drive({"cancel"}).exit_code == 0;
    EXPECT_TRUE(cancelled) << "the dialog had gone";
    if (cancelled) {
      EXPECT_TRUE(Press(kWindowTitle, "Salir"));
    }
    EXPECT_EQ(Finish().exit_code, 0);
    EXPECT_FALSE(fs::exists(folder_ / "install" / "torvaupdate.sql"));
    EXPECT_TRUE(ConversionBatches().empty());
  }
}

TEST_F(WineWindowTest, EnterPressesOnlyTheFocusedButton) {
  ServeConversion();
  ASSERT_TRUE(StartAndWaitForWindow());
  ASSERT_TRUE(WaitForFocus(kWindowTitle, "Ejecutar"));

  // On the check box, reached with Tab from "Generar script" or clicked
  // from "Ejecutar", no button shows the default frame and Enter does
  // nothing, as in the Linux window: two Enters once started the conversion.
  struct Step {
    std::vector<std::string> command;
    const char* focus;  // where it leaves the focus
  };
  struct Way {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<std::string> tab{"key", kWindowTitle, "tab"};
  for (const Way& way : {Way{"Tab", {{tab, "Salir"}, {tab, "Generar script"}, {tab, kCheckBoxText}}},
                         Way{"click", {{{"click", kWindowTitle, kCheckBoxText}, kCheckBoxText}}}}) {
    SCOPED_TRACE(way.name);
    for (const Step& step : way.steps) {
      ASSERT_EQ(Drive(step.command).exit_code, 0);
      ASSERT_TRUE(WaitForFocus(kWindowTitle, step.focus));
    }
    EXPECT_THAT(LinesOf(Drive({"default", kWindowTitle}).out), testing::IsEmpty());
    Drive({"key", kWindowTitle, "return"});
    // Tab goes round to "Ejecutar" only once the Enter before it is done.
    Drive({"key", kWindowTitle, "tab"});
    ASSERT_TRUE(WaitForFocus(kWindowTitle, "Ejecutar"));
    EXPECT_THAT(LinesOf(Drive({"list"}).out), testing::Not(testing::Contains("Confirmación")));
    EXPECT_EQ(Line(Drive({"dialogs"})), "0");
  }

  // On a button, Enter presses it: "Salir" ends the program.
  Drive({"key", kWindowTitle, "tab"});
  ASSERT_TRUE(WaitForFocus(kWindowTitle, "Salir"));
  EXPECT_EQ(Line(Drive({"default", kWindowTitle})), "Salir");
  Drive({"key", kWindowTitle, "return"});
  EXPECT_EQ(Finish().exit_code, 0);
  EXPECT_TRUE(ConversionBatches().empty());
}

// After each box and dialog the focus is where it was, so that Enter
// presses that button again. A button turned off hands it on to the next
// one of the tab order that is on: "Ejecutar" and "Salir" go off for the
// conversion, and "Ejecutar" stays off. No control had the focus: Enter did
// nothing until Tab was pressed.
TEST_F(WineWindowTest, AfterEveryBoxAndDialogTheFocusComesBackAndEnterPressesItsButton) {
  ServeConversion();
  const Answer cancel_dialog{nullptr, ""};
  const Answer closing_box{kApplicationTitle, "OK", "Proceso concluido!"};
  // A name that leads into a folder that does not exist: the dialog takes
  // it (its own folder exists), creating the file fails.
  const fs::path unwritable = folder_ / "perdido.sql";
  fs::create_symlink(folder_ / "missing" / "torvaupdate.sql", unwritable);
  enum class Server { kPlain, kEarlierConversion, kSlowBatch };
  struct Case {
    const char* name;
    Server server;
    const char* button;           // focused with Tab and pressed with Enter
    std::vector<Answer> answers;  // to what it opens
    const char* focus;            // where the focus is then
    Answer again;                 // what Enter opens then, and how it is closed
  };
  for (const Case& c : {
           Case{"save dialog cancelled", Server::kPlain, "Generar script", {cancel_dialog}, "Generar script",
                cancel_dialog},
           Case{"script saved", Server::kPlain, "Generar script",
                {{nullptr, WinePath(folder_ / "guardado.sql")}, closing_box}, "Generar script", cancel_dialog},
           Case{"script that cannot be written", Server::kPlain, "Generar script",
                {{nullptr, WinePath(unwritable)}, {kApplicationTitle, "OK", "Cannot create file "}},
                "Generar script", cancel_dialog},
           Case{"confirmation answered No", Server::kPlain, "Ejecutar", {{"Confirmación", "No"}}, "Ejecutar",
                {"Confirmación", "No"}},
           Case{"warning answered No", Server::kEarlierConversion, "Ejecutar", {{"Advertencia", "No"}}, "Ejecutar",
                {"Advertencia", "No"}},
           Case{"conversion", Server::kPlain, "Ejecutar", {{"Confirmación", "Yes"}, closing_box}, "Generar script",
                cancel_dialog},
           // Whether a quick batch leaves time for the progress dialog is
           // the machine's affair: held, it shows. Last, since the peer
           // holds every batch of the conversion from now on.
           Case{"conversion with the progress dialog", Server::kSlowBatch, "Ejecutar",
                {{"Confirmación", "Yes"}, {kApplicationTitle, "", "Convirtiendo"}, closing_box}, "Generar script",
                cancel_dialog},
       }) {
    SCOPED_TRACE(c.name);
    peer_.DropExtendedProperties(u"ADMDB");
    if (c.server == Server::kEarlierConversion) {
      peer_.AddExtendedProperty(u"ADMDB", u"TORVA_CONVERSION_20260301_090000", u"");
    }
    if (c.server == Server::kSlowBatch) peer_.HoldBatchesContaining(u"McursorCA");
    ASSERT_TRUE(StartAndWaitForWindow());
    ASSERT_TRUE(TabTo(c.button));
    Drive({"key", kWindowTitle, "return"});
    for (const Answer& answer : c.answers) ASSERT_TRUE(Give(answer));

    ASSERT_TRUE(WaitForFocus(kWindowTitle, c.focus));
    EXPECT_EQ(Line(Drive({"default", kWindowTitle})), c.focus);
    Drive({"key", kWindowTitle, "return"});
    ASSERT_TRUE(Give(c.again)) << "Enter did not press \"" << c.focus << "\"";
    ASSERT_TRUE(Press(kWindowTitle, "Salir"));
    EXPECT_EQ(Finish().exit_code, 0);
  }
}

TEST_F(WineWindowTest, StartUpBoxesShowInFrontOfTheSplashAndEndTheProgramWithZero) {
  struct Case {
    const char* name;
    bool config;
    bool refuse;
    const char* caption;
    std::vector<std::string> texts;
  };
  // A refused login's box has what was tried below its text: the
  // configuration is scrambled, the operator cannot read it by hand.
  for (const Case& c :
       {Case{"no configuration", false, false, "Información", {"No hay parámetros de conexión"}},
        Case{"refused login",
             true,
             true,
             "Información",
             {"Error al conectarse al servidor!", "Se intentó conectar con:", "Usuario: torva", "Motivo: "}}}) {
    SCOPED_TRACE(c.name);
    fs::remove(folder_ / "install" / "TORVA.CFG");
    if (c.config) WriteConfig();
    peer_.RefuseLogins(c.refuse);
    Start();
    ASSERT_TRUE(WaitForWindow(c.caption));
    const std::vector<std::string> texts = Texts(c.caption);
    for (const std::string& text : c.texts) {
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const std::string& line) { return line.find(text) != std::string::npos; }))
          << text << " in " << testing::PrintToString(texts);
    }
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(),
                             [](const std::string& line) { return line.find("clave") != std::string::npos; }));
    // The box shows over the splash, which stays up behind it: the
    // operator sees the box, not a splash that seems to hang.
    EXPECT_TRUE(ShownUncovered(c.caption, kSplashBlue));
    Press(c.caption, "OK");
    EXPECT_EQ(Finish().exit_code, 0);
    EXPECT_TRUE(ConversionBatches().empty());
  }
}

TEST_F(WineWindowTest, TheControlsHoldTheirTextsAt96And144DotsPerInch) {
  ServeConversion();
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    PrefixDpi prefix_dpi(*this, dpi);
    ASSERT_TRUE(StartAndWaitForWindow());
    const auto scaled = [dpi](int value) { return (value * dpi + 48) / 96; };

    // The form's geometry, scaled: the check box keeps its upper left
    // corner, the buttons their distance from the lower right one; where
    // the font at this size needs more room, a control is wider.
    struct Component {
      const char* text;
      int x, y, width, height;
      bool anchored_right;
      int border;  // drawn by the control around its text
    };
    for (const Component& c : {Component{kCheckBoxText, 11, 208, 270, 17, false, 0},
                               Component{"Generar script", 332, 297, 92, 25, true, 3},
                               Component{"Salir", 512, 297, 75, 25, true, 3}}) {
      SCOPED_TRACE(c.text);
      const std::vector<int> place = Numbers(Line(Drive({"place", kWindowTitle, c.text})));
      ASSERT_EQ(place.size(), 6u);
      const int left = place[0], top = place[1], width = place[2], height = place[3];
      EXPECT_EQ(place[4], scaled(594));
      EXPECT_EQ(place[5], scaled(326));
      EXPECT_EQ(top, scaled(c.y));
      EXPECT_EQ(height, scaled(c.y + c.height) - scaled(c.y));
      EXPECT_GE(width, scaled(c.x + c.width) - scaled(c.x));
      if (c.anchored_right) {
        EXPECT_EQ(left + width, scaled(c.x + c.width));
      } else {
        EXPECT_EQ(left, scaled(c.x));
      }
      // As shown. A button keeps a margin on both sides of its text; the
      // check box leaves its text, from where it starts (its first pixel,
      // at most 2 after its origin), the whole width the text takes in the
      // form's font at this size: "... a 0,10" was cut to "... a 0,1(".
      const std::optional<test::WindowPlace> area = OnScreen({kWindowTitle, c.text});
      ASSERT_TRUE(area.has_value());
      const Ink ink = InkOf(x_->Read(*area), c.border);
      ASSERT_GE(ink.left, 0) << "no text shown";
      if (c.border != 0) {
        EXPECT_GE(ink.left, scaled(5)) << "text from " << ink.left << " to " << ink.right;
        EXPECT_GE(area->width - 1 - ink.right, scaled(5)) << "text from " << ink.left << " to " << ink.right;
      } else {
        const std::vector<int> text =
            Numbers(Line(Drive({"text-width", "Segoe UI", std::to_string(scaled(13)), c.text})));
        ASSERT_EQ(text.size(), 1u);
        EXPECT_GE(area->width - ink.left, text[0] - 2) << "text from " << ink.left << " in " << area->width;
      }
    }
    ASSERT_TRUE(Press(kWindowTitle, "Salir"));
    EXPECT_EQ(Finish().exit_code, 0);
  }
}

TEST_F(WineWindowTest, TheClosingBoxShowsItsWholeCaption) {
  ServeConversion();
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    PrefixDpi prefix_dpi(*this, dpi);
    ASSERT_TRUE(StartAndWaitForWindow());
    ASSERT_TRUE(Press(kWindowTitle, "Generar script"));
    ASSERT_EQ(Drive({"save", WinePath(folder_ / "guardado.sql")}).exit_code, 0);
    ASSERT_TRUE(WaitForWindow(kApplicationTitle));
    // A box sizes itself to its text, and "Proceso concluido!" is shorter
    // than "TORVA Enterprise": the title bar showed "..." in its place. The
    // box is as wide as its caption in the title bar's font and the window
    // manager's icon, buttons and margins (openbox: about 100 pixels).
    EXPECT_THAT(Texts(kApplicationTitle), testing::Contains("Proceso concluido!"));
    const std::vector<int> caption = Numbers(Line(Drive({"caption", kApplicationTitle})));
    ASSERT_EQ(caption.size(), 2u);
    EXPECT_GE(caption[0], caption[1] + 100) << "box " << caption[0] << " wide, caption " << caption[1];
    ASSERT_TRUE(Press(kApplicationTitle, "OK"));
    ASSERT_TRUE(Press(kWindowTitle, "Salir"));
    EXPECT_EQ(Finish().exit_code, 0);
  }
}

TEST_F(WineWindowTest, TheProgramAndItsWindowCarryTheSuitesIcon) {
  // In the program file, where Explorer and the task bar find it.
  EXPECT_EQ(Line(Drive({"exe-icons", WinePath(TORVA_WINDOWS_PROGRAM), "TORVA_ICON"})), "16 32 48");

  // On the window, as the window manager shows it: the suite's pictures,
  // where Wine shows its generic one for a program without an icon.
  WriteConfig();
  ASSERT_TRUE(StartAndWaitForWindow());
  const std::map<int, test::IconPicture> drawn = IconFile(TORVA_ICON_FILE);
  ASSERT_EQ(drawn.size(), 3u);
  std::vector<test::IconPicture> shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((shown = x_->WindowIcons(kWindowTitle)).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(shown.empty()) << "the window shows no icon";
  for (const test::IconPicture& icon : shown) {
    SCOPED_TRACE(std::to_string(icon.width) + " pixels");
    ASSERT_EQ(drawn.count(icon.width), 1u);
    EXPECT_EQ(icon.argb, drawn.at(icon.width).argb);
  }
  ASSERT_TRUE(Press(kWindowTitle, "Salir"));
  EXPECT_EQ(Finish().exit_code, 0);
}

}  // namespace
}  // namespace torva
