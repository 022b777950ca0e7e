// The test's TDS peer as a server of its own for the benchmark: it listens on
// loopback, prints its port on the first line of standard output and answers
// every login and batch with success until it is terminated. Given a folder,
// it first writes there a TORVA.CFG that points at itself (user torva,
// password clave, database ADMDB, Tempo the same folder).

#include <signal.h>

#include <cstdio>

#include <string>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "support/platform_scope.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

namespace {

void WriteConfig(const std::string& folder, unsigned port) {
  using namespace torva;
  test::PlatformScope platform;
  StringList plain;
  plain.SetText(u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(port)) +
                u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=clave\r\nTempo=" + FromUtf8(folder) +
                u"\r\n");
  StringList file;
  file.Add(ScrambleText(plain.Text()));
  file.SaveToFile(FromUtf8(folder + "/TORVA.CFG"));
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
