// --preview run as a process against the TDS peer: the table names that the
// catalogue gives are quoted as identifiers in the count queries, so that no
// name can end the identifier early and add SQL of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/string_list.h"
#include "common/unicode.h"
#include "config/config_file.h"
#include "support/platform_scope.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "tds_peer.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

class PreviewQuotingTest : public testing::Test {
 protected:
  PreviewQuotingTest() {
    fs::create_directories(folder_ / "install");
    fs::create_directories(folder_ / "prefix");
    // A TORVA.CFG pointing at the peer, made with the program's own scramble.
    StringList plain;
    plain.SetText(u"[ADMIN]\r\nSERVER=127.0.0.1," + FromUtf8(std::to_string(peer_.port())) +
                  u"\r\nDATABASE=ADMDB\r\nSSW=0\r\nUSER=torva\r\nPASSWORD=clave\r\n");
    StringList file;
    file.Add(ScrambleText(plain.Text()));
    file.SaveToFile(FromUtf8((folder_ / "install" / "TORVA.CFG").string()));
  }

  test::ProcessResult Preview() {
    test::ProcessOptions options;
    options.working_folder = (folder_ / "install").string();
    options.env["WINEPREFIX"] = (folder_ / "prefix").string();
    options.env["TMPDIR"] = folder_.path().string();
    options.unset_env = {"TORVA_REGISTRY", "DISPLAY"};
    return test::RunProcess(TORVA_PROGRAM, {"--preview"}, options);
  }

  bool Received(const std::u16string& batch) const {
    const std::vector<std::u16string> batches = peer_.batches();
    return std::find(batches.begin(), batches.end(), batch) != batches.end();
  }

  test::PlatformScope platform_;
  test::TempFolder folder_;
  test::TdsPeer peer_;
};

TEST_F(PreviewQuotingTest, ABracketInATableNameIsDoubledInTheCountQuery) {
  const std::u16string injection = u"x]; DROP TABLE SACLIE; --";
  peer_.SetRows(u"FROM SysObjects A, SysColumns B", {u"TableName", u"fieldName"},
                {{u"sa]x", u"Saldo"}, {injection, u"Monto"}});
  peer_.SetRows(u"FROM [sa]]x]", {u"n"}, {{u"7"}});
  peer_.SetRows(u"FROM [x]]; DROP TABLE SACLIE; --]", {u"n"}, {{u"9"}});

  const test::ProcessResult result = Preview();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Received(u"SELECT COUNT_BIG(*) FROM [sa]]x]"));
  EXPECT_TRUE(Received(u"SELECT COUNT_BIG(*) FROM [x]]; DROP TABLE SACLIE; --]"));
  EXPECT_EQ(result.out, "sa]x\tSaldo\t7\n" + ToUtf8(injection) + "\tMonto\t9\n");
}

}  // namespace
}  // namespace torva
