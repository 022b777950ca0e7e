// Runs the program's --execute once against the test's TDS peer and writes
// every batch the peer received, in order, as bsqldb input (each batch
// followed by a line "go"): the very work of a conversion, for bsqldb to
// send in the same round trips on one login.
//
//   bench_capture PROGRAM FOLDER OUTPUT
//
// FOLDER gets a TORVA.CFG that points at the peer (Tempo the same folder).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/unicode.h"
#include "support/installation.h"
#include "support/platform_scope.h"
#include "tds_peer.h"
#include "tds_peer_conversion.h"
#include "tds_peer_preflight.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_capture PROGRAM FOLDER OUTPUT\n");
    return 2;
  }
  torva::test::TdsPeer peer;
  torva::test::AnswerPreflight(peer);
  torva::test::AnswerConversion(peer);
  {
    torva::test::PlatformScope platform;
    torva::test::WriteConfigFile(argv[2], peer.port(), u"clave", argv[2]);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execl(argv[1], argv[1], "-C", argv[2], "--execute", "--yes", "--database", "ADMDB_CAPTURA",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_capture: the conversion failed (status %d)\n", status);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  std::size_t batches = 0;
  for (const std::u16string& batch : peer.batches()) {
    // What the driver sends for itself (a remote procedure call) is no batch.
    if (batch.rfind(u"RPC:", 0) == 0) continue;
    out << torva::ToUtf8(batch) << "\ngo\n";
    ++batches;
  }
  std::printf("%zu batches on %d logins\n", batches, peer.connections_accepted());
  return out.good() ? 0 : 1;
}
