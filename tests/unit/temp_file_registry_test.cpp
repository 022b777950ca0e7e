#include "platform/posix/temp_file_registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "common/unicode.h"
#include "platform/posix/core_dumps.h"
#include "platform/posix/posix_file_system.h"
#include "support/forked_child.h"
#include "support/temp_folder.h"

namespace torva::platform::posix {
namespace {

namespace fs = std::filesystem;

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A process as the program starts: the signals have their default action,
// and core dumps are off (several of these signals would write one).
void DefaultDispositions() {
  DisableCoreDumps();
  for (int signal_number : TempFileSignals()) signal(signal_number, SIG_DFL);
}

class TempFileSignalTest : public testing::TestWithParam<int> {};

// A temporary file made and filled by the file system is deleted when the
// process is ended by the signal, which still ends it; one given back with
// RemoveFile is forgotten, so another file of that name later is left alone.
TEST_P(TempFileSignalTest, TheSignalDeletesWhatIsRegisteredAndStillEndsTheProcess) {
  const int signal_number = GetParam();
  test::TempFolder folder;
  const std::u16string base = FromUtf8(folder.path().string());
  test::WaitingChild child([&] {
    DefaultDispositions();
    PosixFileSystem files(DriveMap::FromPrefix(""));
    const std::u16string secret = files.CreateTempFile(base, u"SDV", nullptr);
    files.WriteFile(secret, "[ADMIN]\r\nPASSWORD=secret\r\n");
    const std::u16string given_back = files.CreateTempFile(base, u"OLD", nullptr);
    files.RemoveFile(given_back);
    files.WriteFile(given_back, "someone else's file of that name");
  });
  ASSERT_TRUE(child.ready());
  ASSERT_EQ(FilesIn(folder.path()).size(), 2u);

  const int status = child.KillAndWait(signal_number);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);
  const std::set<std::string> left = FilesIn(folder.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->substr(0, 3), "OLD");
}

// Every signal that ends a process from outside: a terminal's (INT, QUIT,
// HUP), kill's (TERM, USR1, USR2), a timer's (ALRM, VTALRM, PROF), a broken
// pipe's, a CPU limit's, abort's, and a real-time one.
INSTANTIATE_TEST_SUITE_P(EndingSignals, TempFileSignalTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                         SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGIO, SIGPWR, SIGSYS, SIGTRAP,
                                         SIGRTMIN + 2),
                         [](const testing::TestParamInfo<int>& param) {
                           const char* name = sigabbrev_np(param.param);
                           return name != nullptr ? std::string(name) : "RT" + std::to_string(param.param);
                         });

// Every signal whose default ends the process is covered, SIGKILL (which
// nothing can catch) and SIGXFSZ (which the program ignores) aside, and the
// faults of a crash.
TEST(TempFileSignals, EveryEndingSignalFromOutsideIsCovered) {
  const std::vector<int> covered = TempFileSignals();
  const std::set<int> set(covered.begin(), covered.end());
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (signal_number > 31 && signal_number < SIGRTMIN) continue;  // the C library's own
    const bool not_ending = signal_number == SIGCHLD || signal_number == SIGCONT || signal_number == SIGSTOP ||
                            signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU ||
                            signal_number == SIGURG || signal_number == SIGWINCH;
    const bool left_out = signal_number == SIGKILL || signal_number == SIGXFSZ || signal_number == SIGSEGV ||
                          signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE;
    EXPECT_EQ(set.count(signal_number) == 1, !not_ending && !left_out) << signal_number;
  }
}

// A process started under nohup keeps ignoring hang-ups: one neither ends it
// nor takes away a file it is still using.
TEST(TempFileSignals, AnIgnoredSignalStaysIgnored) {
  test::TempFolder folder;
  const std::u16string base = FromUtf8(folder.path().string());
  test::WaitingChild child([&] {
    DefaultDispositions();
    signal(SIGHUP, SIG_IGN);
    PosixFileSystem files(DriveMap::FromPrefix(""));
    const std::u16string name = files.CreateTempFile(base, u"SDV", nullptr);
    if (name.empty()) throw std::runtime_error("no file");
    // Delivered before raise returns.
    raise(SIGHUP);
    if (!files.FileExists(name)) throw std::runtime_error("deleted on an ignored signal");
  });
  ASSERT_TRUE(child.ready());
  EXPECT_EQ(FilesIn(folder.path()).size(), 1u);
  const int status = child.KillAndWait(SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

// A temporary file counts as one from its making until it is given back;
// a file of another name never does, nor one of the same name made later.
TEST(TempFileRegistry, KnowsAFileFromItsMakingUntilItIsGivenBack) {
  test::TempFolder folder;
  PosixFileSystem files(DriveMap::FromPrefix(""));
  const std::u16string name = files.CreateTempFile(FromUtf8(folder.path().string()), u"SDV", nullptr);
  ASSERT_FALSE(name.empty());
  const std::set<std::string> made = FilesIn(folder.path());
  ASSERT_EQ(made.size(), 1u);
  const std::string native = (folder.path() / *made.begin()).string();

  EXPECT_TRUE(IsRegisteredTempFile(native));
  EXPECT_FALSE(IsRegisteredTempFile(native + "X"));
  EXPECT_FALSE(IsRegisteredTempFile((folder.path() / "OTHER.TMP").string()));
  files.WriteFile(name, "[ADMIN]\r\nPASSWORD=secret\r\n");
  EXPECT_TRUE(IsRegisteredTempFile(native)) << "writing it keeps it a temporary file";

  files.RemoveFile(name);
  EXPECT_FALSE(IsRegisteredTempFile(native));
  files.WriteFile(name, "someone else's file of that name");
  EXPECT_FALSE(IsRegisteredTempFile(native));
}

}  // namespace
}  // namespace torva::platform::posix
