#pragma once
// An X server (a private Xvfb, or one that runs already) with a reparenting
// window manager (openbox) for tests that run a built program as a user
// would see it, and the few X requests those tests need: find a program's
// window, read the screen.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

typedef struct _XDisplay Display;

namespace torva::test {

// A child process started without waiting for it; killed and reaped when the
// object goes away.
class Child {
 public:
  // `env` is added to (or replaces in) this process's environment; names in
  // `unset_env` are removed from it. Output goes to `log_file`.
  Child(const std::string& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& env, const std::vector<std::string>& unset_env,
        const std::string& working_folder, const std::string& log_file);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether it has not ended yet.
  bool Running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// A rectangle of the screen as read from the root window.
class ScreenPicture {
 public:
  ScreenPicture(int width, int height, std::vector<Rgb> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb At(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }

 private:
  int width_, height_;
  std::vector<Rgb> pixels_;
};

// A picture of a window's icon (_NET_WM_ICON), one ARGB value a pixel, row
// after row.
struct IconPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
};

struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

class XSession {
 public:
  // Whether Xvfb can be found on PATH.
  static bool Available();

  // Starts Xvfb on a free display with one 1024x768 screen, then openbox,
  // and waits until the window manager runs. Check ready() afterwards;
  // error() says what failed.
  XSession();
  // Joins the X server that runs as `display_name` (":N"), and starts
  // openbox there when no window manager runs yet.
  explicit XSession(const std::string& display_name);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ready() const { return display_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& display_name() const { return display_name_; }
  // Variables that keep a client of this session away from the user's own
  // display, settings and caches.
  std::map<std::string, std::string> ClientEnvironment() const;

  // The viewable top-level window of that WM_CLASS and size, if any.
  std::optional<WindowPlace> FindViewableWindow(const std::string& window_class, int width, int height);
  // The screen's content in that rectangle.
  ScreenPicture Read(const WindowPlace& area);
  // The pictures a window manager shows as the icon of the viewable window
  // of that name (WM_NAME), in the order the window gives them.
  std::vector<IconPicture> WindowIcons(const std::string& name);

 private:
  // Starts openbox unless a window manager runs, and waits until one does.
  void StartWindowManager();

  TempFolder folder_;
  std::optional<Child> server_;
  std::optional<Child> window_manager_;
  Display* display_ = nullptr;
  std::string display_name_;
  std::string error_;
};

}  // namespace torva::test
