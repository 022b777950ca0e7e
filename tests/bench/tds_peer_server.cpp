// The test's TDS peer as a server of its own for the benchmark: it listens on
// loopback, prints its port on the first line of standard output and answers
// every login and batch with success until it is terminated. Given a folder,
// it first writes there a TORVA.CFG that points at itself (user torva,
// password clave, database ADMDB, Tempo the same folder).

#include <signal.h>

#include <cstdio>

#include <string>

#include "support/installation.h"
#include "support/platform_scope.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace {

void WriteConfig(const std::string& folder, unsigned port) {
  torva::test::PlatformScope platform;
  torva::test::WriteConfigFile(folder, port, u"clave", folder);
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the peer's threads start, so that they inherit the mask
  // and the signal is taken only by sigwait below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  torva::test::TdsPeer peer;
  torva::test::AnswerPreflight(peer);
  torva::test::AnswerConversion(peer);
  if (argc > 1) WriteConfig(argv[1], peer.port());
  std::printf("%u\n", static_cast<unsigned>(peer.port()));
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  return 0;
}
