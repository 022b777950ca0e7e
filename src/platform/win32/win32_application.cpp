/*
 * Gives the startup code its windows and its message loop. The splash and conversion windows are
 * native ones, and errors go both to a message box and to a list. Run keeps the loop going until
 * the first conversion window closes.
 */
#include "platform/win32/win32_application.h"

#include <windows.h>
#include <commctrl.h>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/win32/conversion_window_view.h"
#include "platform/win32/message_box_ui.h"
#include "platform/win32/splash_window.h"
#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {

bool KnownStyle(const std::u16string& name) {
  std::u16string lower;
  // Only A to Z are lowered, by adding 32, so "Torva BLUE" matches while other letters stay as
  // they are.
  for (char16_t c : name) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return lower == u"torva blue";
}

Win32Application::Win32Application() {
  // Registers the standard and progress bar control classes, which the windows created later use.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

bool Win32Application::ApplyStyle(const std::u16string& name) {
  // The windows carry the suite's look themselves; only its name is checked.
  if (KnownStyle(name)) return true;
  ShowException(FillText(texts::kStyleNotFound, {ToUtf8(name)}));
  return false;
}

std::unique_ptr<SplashFormView> Win32Application::CreateSplashForm() { return std::make_unique<SplashWindow>(); }

std::unique_ptr<ConversionFormView> Win32Application::CreateConversionForm() {
  auto window = std::make_unique<ConversionWindowView>([this](const std::string& message) { ShowException(message); });
  // Only the first conversion form becomes the window Run waits for.
  if (main_window_ == nullptr) main_window_ = window.get();
  return window;
}

void Win32Application::Run() {
  if (main_window_ == nullptr) return;
  main_window_->ShowCentred();
  MSG message{};
  // GetMessageW gives 0 on WM_QUIT and −1 on error, and either ends the loop.
  while (!main_window_->Closed() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (main_window_->TranslateKeys(&message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Application::ShowException(const std::string& message) {
  exceptions_.push_back(message);
  ShowMessageBox(Wide(FromUtf8(message)), Wide(title_), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace torva::platform::win32
