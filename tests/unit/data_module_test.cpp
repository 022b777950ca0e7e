/*
 * Checks the starting state of TfmDataM with a fake database installed: an unconnected connection
 * with an empty string and no login prompt, plus a language dispatcher of eleven names with
 * Spanish (Venezuela) first and active, which DataModuleDestroy releases. Also checks that
 * VersionText joins four numbers with dots.
 */
#include "app/data_module.h"

#include <gtest/gtest.h>

#include "app/splash.h"
#include "support/fakes.h"
#include "support/platform_scope.h"

namespace torva {
namespace {

TEST(DataModule, StartsClosedWithAnEmptyStringAndTheVenezuelanLanguage) {
  test::Journal journal;
  test::FakeDatabase database(journal);
  test::PlatformScope platform;
  platform.services.database = &database;
  platform.Apply();
  TfmDataM module;
  // dynamic_cast on a reference throws std::bad_cast, failing the test, when the connection is not
  // the fake.
  auto& connection = dynamic_cast<test::FakeConnection&>(module.SrvConnection());
  EXPECT_EQ(connection.connection_string, u"");
  EXPECT_FALSE(connection.login_prompt);
  EXPECT_FALSE(connection.Connected());
  ASSERT_NE(module.siLangDispatcher1(), nullptr);
  EXPECT_EQ(module.siLangDispatcher1()->ActiveLanguage, u"Español (Venezuela)");
  ASSERT_EQ(module.siLangDispatcher1()->LangNames.size(), 11u);
  EXPECT_EQ(module.siLangDispatcher1()->LangNames.front(), u"Español (Venezuela)");
  EXPECT_EQ(module.siLangDispatcher1()->LangNames[7], u"Español (República Dominicana)");
  EXPECT_EQ(module.siLangDispatcher1()->LangNames.back(), u"Neerlandés");
  module.DataModuleDestroy();
  EXPECT_EQ(module.siLangDispatcher1(), nullptr);
}

TEST(VersionText, JoinsTheFourNumbers) {
  EXPECT_EQ(VersionText(9, 0, 3, 6), u"9.0.3.6");
  // Negative values and the largest int are written in plain decimal, without any limit.
  EXPECT_EQ(VersionText(-1, 10, 0, 2147483647), u"-1.10.0.2147483647");
}

}  // namespace
}  // namespace torva
