/*
 * Polls the streams once and reads at most 4096 bytes from each ready one, so output larger than
 * that needs further calls.
 */
#include "support/child_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace torva::test {

bool ReadReady(std::span<OutputStream> streams, std::chrono::milliseconds wait) {
  std::vector<pollfd> fds;
  for (const OutputStream& stream : streams) fds.push_back({stream.fd, POLLIN, 0});  // -1: left out by poll
  // A poll error, such as an interrupt, gives false just as a timeout does.
  if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return false;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      streams[i].text->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(streams[i].fd);
      streams[i].fd = -1;
    }
  }
  return true;
}

}  // namespace torva::test
