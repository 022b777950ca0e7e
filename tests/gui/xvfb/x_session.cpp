/*
 * Runs the X side of on-screen tests. It finds Xvfb and openbox on PATH, starts Xvfb with
 * -displayfd, reads the display number it writes, opens an Xlib connection, and starts openbox
 * unless a window manager already passes the _NET_SUPPORTING_WM_CHECK test. Child wraps each
 * started process: fork, output sent to a log, and SIGTERM then SIGKILL when it goes away.
 * XSession owns the server, the window manager and the display, and takes them down in the reverse
 * order. Its three queries each call XSync first, walk the window tree depth-first with XQueryTree
 * or read pixels from the root window, so they see what is actually on screen.
 */
#include "xvfb/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/child_command.h"

namespace torva::test {
namespace {

using Clock = std::chrono::steady_clock;

// A window may go away between two requests about it; that is no reason to
// end the test program, which is what Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Tries each PATH entry in turn and gives the first one that holds an executable of that name.
// With PATH unset, "/usr/bin:/bin" is searched. An empty entry, as in "a::b" or a trailing colon,
// gives the bare name, which access() checks against the current folder.
std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // Worked through "/usr/bin:/bin": start 0, end 8, gives "/usr/bin". Then start 9; find returns
  // npos, so end is 13 and gives "/bin". Then start 14 is past the size and the loop ends. The <=
  // lets a trailing colon yield its empty entry.
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// The display number Xvfb writes to -displayfd once it accepts clients.
std::optional<std::string> ReadDisplayNumber(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = Clock::now() + limit;
  // Xvfb writes the number followed by a newline. Bytes are gathered until the newline arrives, so
  // "1\n" read in any number of pieces gives "1".
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    // A poll that times out or is interrupted just loops back. The deadline check above then
    // decides whether to give up.
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // 0 means every write end has closed, which happens when Xvfb exits before writing. The
    // caller's closing of its own copies is what makes this happen instead of waiting out the
    // limit.
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

// The window that a property of `window` names, if it holds one.
std::optional<Window> WindowProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length of 1 is counted in 32-bit units, so only one window ID is fetched. Xlib returns
  // format-32 items as unsigned long, which is why the data is read that way.
  const int status = XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                        &after, &data);
  std::optional<Window> named;
  if (status == Success && type == XA_WINDOW && format == 32 && items == 1) {
    named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  // Xlib may allocate data even when the type does not match, so it is freed whatever the status.
  if (data != nullptr) XFree(data);
  return named;
}

// A running window manager names a window of its own on the root window,
// which names itself the same way; a window manager that has ended leaves
// the root's property behind, naming a window that is gone.
bool HasWindowManager(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const std::optional<Window> named = WindowProperty(display, DefaultRootWindow(display), check);
  // The window named on the root must name itself too. A property left on the root by a manager
  // that has exited names a window that is gone, and the inner lookup on it fails (its error goes
  // to IgnoreXError), so nothing is returned.
  return named && WindowProperty(display, *named, check) == named;
}

// Scales the bits under mask to 0..255. With mask 0xff0000, shift is 16 and top is 255, so the
// byte passes unchanged. With a 5-bit mask 0x1f, a value of 16 gives 16*255/31 = 131. A zero mask
// gives 0 rather than looping forever.
std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(value * 255 / top);
}

// Depth-first search that returns the first match in XQueryTree's order. A match needs the
// WM_CLASS class, a viewable map state and exactly that size. Under a reparenting manager the
// client window sits inside a frame, which is why the search recurses rather than looking only at
// the root's children.
std::optional<WindowPlace> Search(Display* display, Window window, const std::string& window_class, int width,
                                  int height) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) != 0) {
    const bool same_class = hint.res_class != nullptr && window_class == hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    XWindowAttributes attributes{};
    if (same_class && XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.width == width && attributes.height == height) {
      int x = 0, y = 0;
      Window child = 0;
      // The position is translated into root coordinates, so Read can take the rectangle straight
      // from the root window.
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
      return WindowPlace{x, y, width, height};
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window destroyed mid-walk makes XQueryTree fail; that branch is then just skipped.
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<WindowPlace> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = Search(display, children[i], window_class, width, height);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The viewable window of that WM_NAME below `window`, if any.
Window FindNamed(Display* display, Window window, const std::string& name) {
  char* window_name = nullptr;
  if (XFetchName(display, window, &window_name) != 0 && window_name != nullptr) {
    const bool same = name == window_name;
    XFree(window_name);
    XWindowAttributes attributes{};
    if (same && XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
      return window;
    }
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = FindNamed(display, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& env, const std::vector<std::string>& unset_env,
             const std::string& working_folder, const std::string& log_file) {
  // The command is built before fork, so the child only redirects descriptors and calls Exec.
  ChildCommand command(program, arguments, env, unset_env);
  // The log is opened with O_CLOEXEC. The copies dup2 makes on 1 and 2 don't carry that flag, so
  // they survive exec and the original closes itself. If the open fails, the child keeps this
  // process's output.
  const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // If fork fails, pid_ is -1: started() is false, and the destructor and Running do nothing.
  pid_ = fork();
  if (pid_ == 0) {
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    // Standard input is /dev/null, so the child never reads the test runner's terminal.
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) dup2(null_input, 0);
    command.Exec(working_folder);
  }
  if (log >= 0) close(log);
}

Child::~Child() {
  // A child already reaped by Running is not signalled, because its pid may by then belong to
  // another process.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Gives the child 5 s to end on SIGTERM, polling every 10 ms, then kills it and waits for it. A
  // waitpid error also ends the loop.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Child::Running() {
  if (pid_ <= 0 || reaped_) return false;
  // When the child has ended, WNOHANG reaps it and sets reaped_. A waitpid error counts as ended
  // too.
  if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  reaped_ = true;
  return false;
}

bool XSession::Available() { return FindOnPath("Xvfb").has_value(); }

XSession::XSession() {
  const std::optional<std::string> xvfb = FindOnPath("Xvfb");
  const std::optional<std::string> openbox = FindOnPath("openbox");
  if (!xvfb || !openbox) {
    error_ = "Xvfb and openbox are needed (scripts/setup installs them)";
    return;
  }
  int ready[2];
  // Both ends are close-on-exec, so neither leaks into the children started later.
  if (pipe2(ready, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  // Only the write end goes to Xvfb, as its -displayfd.
  const int inherited = fcntl(ready[1], F_DUPFD, 3);
  const std::string log = (folder_ / "x.log").string();
  server_.emplace(*xvfb,
                  std::vector<std::string>{"-displayfd", std::to_string(inherited), "-screen", "0", "1024x768x24",
                                           "-nolisten", "tcp", "-br"},
                  std::map<std::string, std::string>{}, std::vector<std::string>{}, folder_.path().string(), log);
  // After the fork, this process drops every copy of the write end it holds. Once Xvfb exits, the
  // read then sees end of file instead of waiting the full 15 s.
  close(inherited);
  close(ready[1]);
  const std::optional<std::string> number = ReadDisplayNumber(ready[0], std::chrono::seconds(15));
  close(ready[0]);
  if (!number || number->empty()) {
    error_ = "Xvfb did not start; see " + log;
    return;
  }
  display_name_ = ":" + *number;
  // The handler is process-wide and is set before the display opens, so errors about windows that
  // vanish during a search never end the test program.
  XSetErrorHandler(IgnoreXError);
  display_ = XOpenDisplay(display_name_.c_str());
  if (display_ == nullptr) {
    error_ = "cannot open " + display_name_;
    return;
  }
  // Runs only after the display opened; StartWindowManager queries display_.
  StartWindowManager();
}

XSession::XSession(const std::string& display_name) : display_name_(display_name) {
  XSetErrorHandler(IgnoreXError);
  display_ = XOpenDisplay(display_name_.c_str());
  if (display_ == nullptr) {
    error_ = "cannot open " + display_name_;
    return;
  }
  StartWindowManager();
}

void XSession::StartWindowManager() {
  // Nothing is started when a manager already runs, for example on a display the caller joined.
  if (HasWindowManager(display_)) return;
  const std::optional<std::string> openbox = FindOnPath("openbox");
  if (!openbox) {
    error_ = "openbox is needed (scripts/setup installs it)";
    return;
  }
  const std::string log = (folder_ / "openbox.log").string();
  // openbox gets the same environment as the clients, so it connects to this session's display and
  // keeps its files in the temporary folder.
  window_manager_.emplace(*openbox, std::vector<std::string>{"--sm-disable"}, ClientEnvironment(),
                          std::vector<std::string>{"WAYLAND_DISPLAY"}, folder_.path().string(), log);
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!HasWindowManager(display_)) {
    // Gives up early if openbox has already exited, rather than waiting out the full 15 s.
    if (Clock::now() > deadline || !window_manager_->Running()) {
      error_ = "openbox did not start; see " + log;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

XSession::~XSession() {
  // The clients go first and the server last, so the window manager and this connection end while
  // the server still runs.
  window_manager_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
  server_.reset();
}

std::map<std::string, std::string> XSession::ClientEnvironment() const {
  const std::string home = folder_.path().string();
  // Everything a client writes to HOME or the XDG folders lands in this session's temporary
  // folder. XDG_RUNTIME_DIR is pointed there as well.
  return {{"DISPLAY", display_name_},        {"QT_QPA_PLATFORM", "xcb"},
          {"HOME", home},                    {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_DATA_HOME", home + "/data"},
          {"XDG_RUNTIME_DIR", home}};
}

std::optional<WindowPlace> XSession::FindViewableWindow(const std::string& window_class, int width, int height) {
  XSync(display_, False);
  return Search(display_, DefaultRootWindow(display_), window_class, width, height);
}

ScreenPicture XSession::Read(const WindowPlace& area) {
  XSync(display_, False);
  // The rectangle is taken from the root window, so it holds what is shown there, frames and
  // overlapping windows included, not just the client's own contents.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                            static_cast<unsigned int>(area.width), static_cast<unsigned int>(area.height), AllPlanes,
                            ZPixmap);
  // If XGetImage fails, the picture stays all black, since Rgb defaults to 0,0,0.
  std::vector<Rgb> pixels(static_cast<std::size_t>(area.width * area.height));
  if (image != nullptr) {
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        pixels[static_cast<std::size_t>(y * area.width + x)] = {
            Channel(pixel, image->red_mask), Channel(pixel, image->green_mask), Channel(pixel, image->blue_mask)};
      }
    }
    XDestroyImage(image);
  }
  return ScreenPicture(area.width, area.height, std::move(pixels));
}

std::vector<IconPicture> XSession::WindowIcons(const std::string& name) {
  XSync(display_, False);
  std::vector<IconPicture> icons;
  const Window window = FindNamed(display_, DefaultRootWindow(display_), name);
  if (window == 0) return icons;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display_, "_NET_WM_ICON", False);
  // Asks for up to 1<<20 32-bit items, which covers several large icons in one request.
  if (XGetWindowProperty(display_, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) != Success ||
      data == nullptr) {
    return icons;
  }
  // Width, height, then the pixels; Xlib hands 32-bit items over as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // Each icon is width, height, then width*height pixels. One 16x16 icon takes 2+256 = 258 items,
  // and i moves on by 258. The loop stops at a zero or negative size or when the pixels would run
  // past items. If format is not 32, nothing is read.
  for (unsigned long i = 0; format == 32 && i + 2 <= items;) {
    IconPicture icon;
    icon.width = static_cast<int>(values[i]);
    icon.height = static_cast<int>(values[i + 1]);
    const unsigned long pixels = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
    if (icon.width <= 0 || icon.height <= 0 || i + 2 + pixels > items) break;
    for (unsigned long p = 0; p < pixels; ++p) icon.argb.push_back(static_cast<std::uint32_t>(values[i + 2 + p]));
    icons.push_back(std::move(icon));
    i += 2 + pixels;
  }
  XFree(data);
  return icons;
}

}  // namespace torva::test
