// The built program under a real X server with a reparenting window manager:
// the splash window must show its picture while the connection is pending,
// not only once the attempt has ended.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "support/platform_scope.h"
#include "support/temp_folder.h"
#include "xvfb/x_session.h"

namespace torva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A server that takes every connection into its backlog and never answers:
// the program's login then waits for its whole time-out with the splash up.
class SilentListener {
 public:
  SilentListener() {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 64) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(socket_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

constexpr int kSplashWidth = 573;
constexpr int kSplashHeight = 330;
constexpr test::Rgb kSplashBlue{46, 92, 155};

bool Near(test::Rgb a, test::Rgb b) {
  return std::abs(a.red - b.red) <= 2 && std::abs(a.green - b.green) <= 2 && std::abs(a.blue - b.blue) <= 2;
}

// What is missing from the splash as read from the screen; empty when its
// background and its logo both show.
std::string MissingFromSplash(const test::ScreenPicture& picture) {
  // Points of the panel that no label or picture covers.
  for (const auto& [x, y] : {std::pair{4, 4}, {568, 4}, {400, 100}, {568, 300}, {4, 300}}) {
    const test::Rgb seen = picture.At(x, y);
    if (!Near(seen, kSplashBlue)) {
      return "background at " + std::to_string(x) + "," + std::to_string(y) + " is " +
             std::to_string(seen.red) + "," + std::to_string(seen.green) + "," + std::to_string(seen.blue);
    }
  }
  // The logo is white artwork inside its box (8, 37, 337 x 143).
  int white = 0;
  for (int y = 37; y < 37 + 143; ++y) {
    for (int x = 8; x < 8 + 337; ++x) white += Near(picture.At(x, y), {255, 255, 255}) ? 1 : 0;
  }
  if (white < 500) return "no logo (" + std::to_string(white) + " white pixels)";
  return {};
}

TEST(SplashOnScreen, ShowsItsPictureWhileTheConnectionIsPending) {
  if (!test::XSession::Available()) GTEST_SKIP() << "Xvfb is not installed";
  test::XSession session;
  ASSERT_TRUE(session.ready()) << session.error();
  SilentListener server;

  test::PlatformScope platform;
  test::TempFolder folder;
  fs::create_directories(folder / "install");
  fs::create_directories(folder / "prefix");
  StringList plain;
  plain.SetText(u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(server.port())) +
                u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=clave\r\nTempo=" +
                FromUtf8(folder.path().string()) + u"\r\n");
  StringList file;
  file.Add(ScrambleText(plain.Text()));
  file.SaveToFile(FromUtf8((folder / "install" / "TORVA.CFG").string()));

  std::map<std::string, std::string> env = session.ClientEnvironment();
  env["TMPDIR"] = folder.path().string();
  env["WINEPREFIX"] = (folder / "prefix").string();
  const std::string log = (folder / "program.log").string();

  // The fault came and went with the timing of the window manager, so
  // several starts are watched.
  constexpr int kStarts = 10;
  std::vector<std::string> faults;
  for (int start = 1; start <= kStarts; ++start) {
    test::Child program(TORVA_PROGRAM, {}, env, {"TORVA_REGISTRY", "WAYLAND_DISPLAY"},
                        (folder / "install").string(), log);
    ASSERT_TRUE(program.started());
    std::optional<test::WindowPlace> place;
    const auto map_deadline = Clock::now() + std::chrono::seconds(10);
    while (!place && program.Running() && Clock::now() < map_deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      place = session.FindViewableWindow("torva-convertidor", kSplashWidth, kSplashHeight);
    }
    if (!place) {
      faults.push_back("start " + std::to_string(start) + ": the splash never appeared (see " + log + ")");
      continue;
    }
    // Painting follows the mapping at once; the login waits 15 s for the
    // silent server, so a splash still blank after a few seconds stays so.
    std::string missing = "not read";
    const auto paint_deadline = Clock::now() + std::chrono::seconds(3);
    while (!missing.empty() && Clock::now() < paint_deadline) {
      missing = MissingFromSplash(session.Read(*place));
      if (!missing.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!missing.empty()) faults.push_back("start " + std::to_string(start) + ": " + missing);
    EXPECT_TRUE(program.Running()) << "the program ended before its login time-out";
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << kStarts << " starts:\n"
                              << [&] {
                                   std::string all;
                                   for (const std::string& fault : faults) all += fault + "\n";
                                   return all;
                                 }();
}

}  // namespace
}  // namespace torva
