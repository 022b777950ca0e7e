#include "config/connection.h"

#include <exception>

#include "common/settings.h"
#include "common/text_utils.h"
#include "config/config_file.h"
#include "config/registry_copy.h"
#include "platform/platform.h"

namespace torva {

using platform::CursorShape;
using platform::MessageButtons;
using platform::MessageKind;

std::u16string ChooseProvider(const std::vector<std::u16string>& arguments) {
  const std::u16string_view word = kOldProvider;
  std::u16string provider = kDefaultProvider;
  // Every argument is looked at; one match anywhere is enough.
  for (const std::u16string& argument : arguments) {
    const std::u16string piece = GetToken(UpperAscii(argument), 1, u'=');
    if (!piece.empty() && word.substr(0, piece.size()) == piece) provider = kOldProvider;
  }
  return provider;
}

std::u16string ComposeConnectionString(const std::u16string& provider, const ServerSettings& settings) {
  std::u16string text = u"Provider=" + provider + u";" + u"Persist Security Info=False;" + u"User ID=" +
                        settings.user + u";" + u"password=" + settings.password + u";" +
                        u"Initial Catalog=" + settings.database + u";" + u"Data Source=" + settings.server +
                        u";";
  if (settings.ssw > 0) text += u"Integrated Security=SSPI;";
  return text;
}

bool ConnectToServer(platform::DbConnection& connection, const std::u16string& section,
                     ConnectOutcome* outcome, const std::u16string& database) {
  ConnectOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  outcome->result = ConnectOutcome::Result::kNoConfiguration;
  const std::u16string provider = ChooseProvider(platform::Arguments());
  platform::Ui& ui = platform::Interface();
  if (!EnsureConfigFile()) {
    ui.ShowMessage(MessageKind::kInformation, kNoConnectionParametersText, MessageButtons::kOk);
    return false;
  }
  ui.SetCursor(CursorShape::kWait);
  ServerSettings settings;
  {
    ConfigFileGuard config(OpenConfigFile());
    if (!config) {
      // Only an empty SysPath gets here, which the check above already
      // reported; there is nothing to read.
      ui.SetCursor(CursorShape::kDefault);
      return false;
    }
    settings.server = config->ReadString(section, u"SERVER", u"");
    settings.database = database.empty() ? config->ReadString(section, u"DATABASE", u"") : database;
    settings.ssw = config->ReadInteger(section, u"SSW", 0);
    settings.user = config->ReadString(section, u"USER", u"");
    settings.password = config->ReadString(section, u"PASSWORD", u"");
    TempoPath = NormalizeFolder(config->ReadString(section, u"Tempo", u""));
  }
  connection.SetConnected(false);
  connection.SetConnectionString(ComposeConnectionString(provider, settings));
  ServerConnectionString = connection.ConnectionString();
  try {
    connection.SetConnected(true);
  } catch (const std::exception& error) {
    outcome->diagnostic = error.what();
    ui.ShowMessage(MessageKind::kInformation, kConnectionFailedText, MessageButtons::kOk);
  }
  const bool connected = connection.Connected();
  outcome->result = connected ? ConnectOutcome::Result::kConnected : ConnectOutcome::Result::kNotConnected;
  ui.SetCursor(CursorShape::kDefault);
  return connected;
}

}  // namespace torva
