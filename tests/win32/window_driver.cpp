// A small Windows program that drives the windows of another one, for tests
// under Wine: it finds a top-level window by its caption and its controls by
// their texts, as an operator would, and reads or presses them.
//   window_driver list                     the captions of the visible windows, one a line
//   window_driver hold                     joins the desktop, prints "ready" and waits until
//                                          it is ended
//   window_driver wait TITLE SECONDS       exit 0 once a visible window has that caption
//   window_driver gone TITLE SECONDS       exit 0 once none has
//   window_driver texts TITLE              the texts of its controls, one a line
//   window_driver place TITLE TEXT         "x y width height" of that control in the
//                                          client area, then the client's "width height"
//   window_driver onscreen TITLE [TEXT]    "x y width height" on the screen of the window's
//                                          client area, or of that control
//   window_driver enabled TITLE TEXT       1 when that control is enabled, else 0
//   window_driver position TITLE           the position of the window's progress bar, or "busy"
//                                          when it runs to and fro (PBS_MARQUEE)
//   window_driver default TITLE            the text of its default button
//   window_driver focus TITLE              the text of the control that has the focus
//   window_driver wait-focus TITLE TEXT SECONDS
//                                          exit 0 once that control has the focus
//   window_driver click TITLE TEXT [SECONDS]
//                                          presses that button (without waiting for it); exit 2
//                                          when the window or the button takes no input (within
//                                          SECONDS), as an operator's click would not reach it
//   window_driver key TITLE KEY            posts a key (return, tab, escape) to the focused
//                                          control
//   window_driver caption TITLE            the window's width, then the width of its caption
//                                          in the system's caption font
//   window_driver exe-icons PATH NAME      the sizes of the images of that icon in a program
//   window_driver text-width FAMILY PIXELS TEXT
//                                          the width of TEXT in that font, as many pixels high
//   window_driver close TITLE              asks the window to close (WM_CLOSE), as the task bar
//                                          or a window manager does
//   window_driver end TITLE                ends the program that shows that window
//   window_driver save PATH                types PATH into the open save dialog and saves
//   window_driver cancel                   closes the open save dialog with Cancel
//   window_driver dialogs                  how many save dialogs are open
//   window_driver wait-dialog SECONDS      exit 0 once a save dialog is open

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                      nullptr);
  return bytes;
}

std::wstring TextOf(HWND window) {
  wchar_t text[4096] = {};
  // WM_GETTEXT, not GetWindowText: the latter does not ask other processes.
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// The text without its mnemonic marks and line breaks as a window shows them.
std::wstring Plain(const std::wstring& text) {
  std::wstring plain;
  for (wchar_t c : text) {
    if (c != L'&' && c != L'\r') plain.push_back(c);
  }
  return plain;
}

HWND FindTopLevel(const std::wstring& title) {
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search{title};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        // The caption as the system keeps it: no message to a program that
        // may be busy connecting.
        wchar_t caption[512] = {};
        GetWindowTextW(window, caption, 512);
        if (IsWindowVisible(window) && s->title == caption) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

HWND FindChild(HWND parent, const std::wstring& text) {
  for (HWND child : Children(parent)) {
    if (Plain(TextOf(child)) == Plain(text)) return child;
  }
  return nullptr;
}

template <typename Condition>
bool WaitUntil(double seconds, Condition condition) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  do {
    if (condition()) return true;
    Sleep(100);
  } while (GetTickCount64() < end);
  return false;
}

bool WaitFor(const std::wstring& title, double seconds, bool present) {
  return WaitUntil(seconds, [&] { return (FindTopLevel(title) != nullptr) == present; });
}

HWND Focused(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// The width of a text in that font, which it deletes afterwards.
int TextWidthInFont(HFONT font, const std::wstring& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return size.cx;
}

// The width of a text in the font the system draws captions with.
int CaptionTextWidth(const std::wstring& text) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  return TextWidthInFont(CreateFontIndirectW(&metrics.lfCaptionFont), text);
}

int TextWidth(const std::wstring& family, int pixels, const std::wstring& text) {
  return TextWidthInFont(CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                     DEFAULT_PITCH | FF_DONTCARE, family.c_str()),
                         text);
}

// The icon group NAME of a program, read as data: one line with the width
// of each image.
int PrintIconSizes(const std::wstring& path, const std::wstring& name) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return 1;
  HRSRC found = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  const auto* group = found != nullptr ? static_cast<const BYTE*>(LockResource(LoadResource(module, found))) : nullptr;
  if (group == nullptr) {
    FreeLibrary(module);
    return 1;
  }
  // GRPICONDIR: reserved, type, count; then 14 bytes per image, its width first.
  const int count = group[4] | (group[5] << 8);
  for (int i = 0; i < count; ++i) {
    const int width = group[6 + 14 * i];
    std::printf(i == 0 ? "%d" : " %d", width == 0 ? 256 : width);
  }
  std::printf("\n");
  FreeLibrary(module);
  return 0;
}

// The save dialogs: the visible dialogs that have a file-name box.
std::vector<HWND> SaveDialogs() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        if (IsWindowVisible(window) && ClassOf(window) == L"#32770" &&
            (GetDlgItem(window, 0x47c) != nullptr || GetDlgItem(window, 0x480) != nullptr)) {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND FindSaveDialog() {
  const std::vector<HWND> dialogs = SaveDialogs();
  return dialogs.empty() ? nullptr : dialogs.front();
}

int Fail(const char* what) {
  std::fprintf(stderr, "window_driver: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"list") {
    EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
          wchar_t caption[512] = {};
          GetWindowTextW(window, caption, 512);
          if (IsWindowVisible(window)) std::printf("%s\n", Utf8(caption).c_str());
          return TRUE;
        },
        0);
    return 0;
  }
  if (argc == 2 && std::wstring(argv[1]) == L"hold") {
    // The prefix's desktop (explorer.exe) starts with the first program that
    // joins it, keeps that program's standard handles open and ends a few
    // seconds after the last program has left. Held by this one, it neither
    // ends between two programs of a test nor starts with a program whose
    // output a test reads to its end.
    GetDesktopWindow();
    EnumWindows([](HWND, LPARAM) -> BOOL { return FALSE; }, 0);
    std::printf("ready\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
  }
  if (argc == 2 && std::wstring(argv[1]) == L"dialogs") {
    std::printf("%zu\n", SaveDialogs().size());
    return 0;
  }
  if (argc == 2 && std::wstring(argv[1]) == L"cancel") {
    HWND dialog = FindSaveDialog();
    if (dialog == nullptr) return Fail("no save dialog");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    return 0;
  }
  if (argc < 3) return Fail("usage: window_driver COMMAND ARGUMENTS");
  const std::wstring command = argv[1];
  std::vector<std::wstring> args(argv + 2, argv + argc);
  const auto number = [](const std::wstring& text) { return std::wcstod(text.c_str(), nullptr); };

  if (command == L"wait" && args.size() == 2) return WaitFor(args[0], number(args[1]), true) ? 0 : 1;
  if (command == L"gone" && args.size() == 2) return WaitFor(args[0], number(args[1]), false) ? 0 : 1;
  if (command == L"save" && args.size() == 1) {
    HWND dialog = nullptr;
    if (!WaitUntil(10, [&] { return (dialog = FindSaveDialog()) != nullptr; })) return Fail("no save dialog");
    HWND name = GetDlgItem(dialog, 0x47c);
    if (name == nullptr) name = GetDlgItem(dialog, 0x480);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[0].c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    return 0;
  }
  if (command == L"wait-dialog" && args.size() == 1) {
    return WaitUntil(number(args[0]), [] { return FindSaveDialog() != nullptr; }) ? 0 : Fail("no save dialog");
  }
  if (command == L"exe-icons" && args.size() == 2) return PrintIconSizes(args[0], args[1]);
  if (command == L"text-width" && args.size() == 3) {
    std::printf("%d\n", TextWidth(args[0], static_cast<int>(number(args[1])), args[2]));
    return 0;
  }

  HWND window = FindTopLevel(args[0]);
  if (window == nullptr) return Fail("no window with that caption");
  if (command == L"end") {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, process_id);
    if (process == nullptr || !TerminateProcess(process, 99)) return Fail("cannot end the program");
    CloseHandle(process);
    return 0;
  }
  if (command == L"close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"texts") {
    for (HWND child : Children(window)) std::printf("%s\n", Utf8(Plain(TextOf(child))).c_str());
    return 0;
  }
  if (command == L"default") {
    for (HWND child : Children(window)) {
      if (ClassOf(child) == L"Button" && (GetWindowLongW(child, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) {
        std::printf("%s\n", Utf8(Plain(TextOf(child))).c_str());
      }
    }
    return 0;
  }
  if (command == L"focus") {
    HWND focus = Focused(window);
    if (focus == nullptr) return Fail("no focus");
    std::printf("%s\n", Utf8(Plain(TextOf(focus))).c_str());
    return 0;
  }
  if (command == L"wait-focus" && args.size() == 3) {
    const bool found = WaitUntil(number(args[2]), [&] {
      HWND focus = Focused(window);
      return focus != nullptr && Plain(TextOf(focus)) == Plain(args[1]);
    });
    return found ? 0 : Fail("that control did not get the focus");
  }
  if (command == L"onscreen" && (args.size() == 1 || args.size() == 2)) {
    RECT place{};
    if (args.size() == 2) {
      HWND child = FindChild(window, args[1]);
      if (child == nullptr) return Fail("no control with that text");
      GetWindowRect(child, &place);
    } else {
      GetClientRect(window, &place);
      MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&place), 2);
    }
    std::printf("%ld %ld %ld %ld\n", place.left, place.top, place.right - place.left, place.bottom - place.top);
    return 0;
  }
  if (command == L"enabled" && args.size() == 2) {
    HWND child = FindChild(window, args[1]);
    if (child == nullptr) return Fail("no control with that text");
    std::printf("%d\n", IsWindowEnabled(child) ? 1 : 0);
    return 0;
  }
  if (command == L"position") {
    for (HWND child : Children(window)) {
      if (ClassOf(child) != PROGRESS_CLASSW) continue;
      if ((GetWindowLongW(child, GWL_STYLE) & PBS_MARQUEE) != 0) {
        std::printf("busy\n");
        return 0;
      }
      DWORD_PTR position = 0;
      if (!SendMessageTimeoutW(child, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position)) {
        return Fail("the progress bar does not answer");
      }
      std::printf("%d\n", static_cast<int>(position));
      return 0;
    }
    return Fail("no progress bar");
  }
  if (command == L"caption") {
    RECT frame{};
    GetWindowRect(window, &frame);
    wchar_t caption[512] = {};
    GetWindowTextW(window, caption, 512);
    std::printf("%ld %d\n", frame.right - frame.left, CaptionTextWidth(caption));
    return 0;
  }

  if (command == L"place" && args.size() == 2) {
    HWND child = FindChild(window, args[1]);
    if (child == nullptr) return Fail("no control with that text");
    RECT place{};
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    RECT client{};
    GetClientRect(window, &client);
    std::printf("%ld %ld %ld %ld %ld %ld\n", place.left, place.top, place.right - place.left,
                place.bottom - place.top, client.right, client.bottom);
    return 0;
  }
  if (command == L"click" && (args.size() == 2 || args.size() == 3)) {
    HWND child = FindChild(window, args[1]);
    if (child == nullptr) return Fail("no control with that text");
    // A disabled window (one a modal dialog or box belongs to) takes no
    // clicks from the mouse; a posted click would reach it all the same.
    const auto takes_input = [&] {
      return IsWindowEnabled(window) && IsWindowEnabled(child) && IsWindowVisible(child);
    };
    if (!WaitUntil(args.size() == 3 ? number(args[2]) : 0, takes_input)) {
      std::fprintf(stderr, "window_driver: that button takes no input now\n");
      return 2;
    }
    // Posted: the click may open a modal box that this program then answers.
    PostMessageW(child, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"key" && args.size() == 2) {
    HWND focus = Focused(window);
    HWND target = focus != nullptr ? focus : window;
    const WPARAM key = args[1] == L"return" ? VK_RETURN : args[1] == L"escape" ? VK_ESCAPE : VK_TAB;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    return 0;
  }
  return Fail("unknown command");
}
