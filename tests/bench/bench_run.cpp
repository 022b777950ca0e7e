// Runs a program once and prints "SECONDS MAXRSS_KIB": the wall time from
// the fork to its end (or, with --painted TITLE, to its window named TITLE
// painted on the X display, after which it is terminated) and the peak
// resident memory of the child, from wait4. With --terminal its standard
// errors are a pseudo-terminal, as an administrator's are.
//
//   bench_run [--terminal] [--painted TITLE] [--] PROGRAM [ARGUMENT]...
//
// A window counts as painted once it is viewable and shows at least three
// colours: until the program draws, it shows the root's plain background or
// one fill colour.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<Window> FindViewable(Display* display, Window parent, const std::string& title) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      XWindowAttributes attributes{};
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
    if (!found) found = FindViewable(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool Painted(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < attributes.height && colours.size() < 3; y += 2) {
    for (int x = 0; x < attributes.width && colours.size() < 3; x += 2) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size() >= 3;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may vanish while it is looked at

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::string title;
  bool terminal = false;
  if (first < argc && std::strcmp(argv[first], "--terminal") == 0) {
    terminal = true;
    ++first;
  }
  if (first + 1 < argc && std::strcmp(argv[first], "--painted") == 0) {
    title = argv[first + 1];
    first += 2;
  }
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: bench_run [--terminal] [--painted TITLE] [--] PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  Display* display = nullptr;
  if (!title.empty()) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      std::fprintf(stderr, "bench_run: no X display (%s: %s)\n", XDisplayName(nullptr), std::strerror(errno));
      return 2;
    }
    XSetErrorHandler(IgnoreErrors);
  }
  // A terminal whose other side nobody reads: what the program shows there
  // (a few lines) fits its buffer.
  int master = -1;
  int replica = -1;
  if (terminal && openpty(&master, &replica, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "bench_run: no pseudo-terminal\n");
    return 2;
  }
  const double started = Now();
  const pid_t child = fork();
  if (child == 0) {
    // What the program prints is not measured.
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    if (terminal && dup2(replica, 2) < 0) _exit(126);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  if (replica >= 0) close(replica);
  double ended = 0;
  if (display != nullptr) {
    while (ended == 0) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        std::fprintf(stderr, "bench_run: %s ended before its window was painted\n", argv[first]);
        return 1;
      }
      if (Now() - started > 60) {
        kill(child, SIGKILL);
        std::fprintf(stderr, "bench_run: no window \"%s\" painted within 60 s\n", title.c_str());
        return 1;
      }
      const std::optional<Window> window = FindViewable(display, DefaultRootWindow(display), title);
      if (window && Painted(display, *window)) ended = Now();
      else usleep(500);
    }
    kill(child, SIGTERM);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (ended == 0) ended = Now();
  if (display == nullptr && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::fprintf(stderr, "bench_run: %s failed (status %d)\n", argv[first], status);
    return 1;
  }
  std::printf("%.6f %ld\n", ended - started, usage.ru_maxrss);
  if (display != nullptr) XCloseDisplay(display);
  return 0;
}
