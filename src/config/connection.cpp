/*
 * Builds the server connection from one section of the suite configuration and opens it.
 * ConnectToServer reads the section through a short-lived plain copy, sets TempoPath and
 * ServerConnectionString, notes gaps in the configuration in the outcome, then opens the
 * connection. On failure it shows a message whose details come from ConnectionTargetLines and the
 * driver's reason. The string's shape lives only in ComposeConnectionString, its provider only in
 * ChooseProvider.
 */
#include "config/connection.h"

#include <exception>

#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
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
    // Only the part before the first '=' counts, upper-cased and trimmed; it matches when it is a
    // non-empty prefix of kOldProvider, so an abbreviation of that word selects it too.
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
  // Any SSW above zero adds integrated security; zero or a negative value keeps the login alone,
  // and user and password are written either way.
  if (settings.ssw > 0) text += u"Integrated Security=SSPI;";
  return text;
}

std::vector<std::u16string> ConnectionTargetLines(const platform::DbTarget& target) {
  std::vector<std::u16string> lines;
  lines.push_back(FillText(texts::kTargetServer, {target.server}));
  lines.push_back(FillText(texts::kTargetDatabase, {target.database}));
  lines.push_back(target.integrated_security ? std::u16string(texts::kTargetIntegratedSecurity)
                                             : FillText(texts::kTargetLogin, {target.login}));
  // How the provider speaks: its protocol, and the driver that carries it.
  std::u16string how = target.protocol;
  // With a protocol and a driver, how reads the protocol, ", " and the driver line; with neither,
  // the plain provider line is used.
  if (!target.driver.empty()) {
    if (!how.empty()) how += u", ";
    how += FillText(texts::kTargetDriver, {target.driver});
  }
  lines.push_back(how.empty() ? FillText(texts::kTargetProvider, {target.provider})
                              : FillText(texts::kTargetProviderHow, {target.provider, how}));
  return lines;
}

namespace {

// An empty or truncated TORVA.CFG must not read as a server that is down,
// nor a report written to the root of the drive come as a surprise.
std::vector<std::u16string> ConfigurationGaps(const IniView& config, const std::u16string& section,
                                              const ServerSettings& settings, bool database_given) {
  // Without the section every key is missing as well, so one line says so instead of a line per
  // key.
  if (!config.HasSection(section)) return {FillText(texts::kConfigWithoutSection, {section})};
  std::vector<std::u16string> gaps;
  std::vector<std::u16string> keys = {u"SERVER"};
  // A database passed by the caller makes the DATABASE key unnecessary; integrated security makes
  // USER unnecessary.
  if (!database_given) keys.push_back(u"DATABASE");
  if (settings.ssw <= 0) keys.push_back(u"USER");
  for (const std::u16string& key : keys) {
    if (!config.HasKey(section, key)) gaps.push_back(FillText(texts::kConfigWithoutKey, {key}));
  }
  // TempoPath is already set from this empty value when this runs, so the line names the drive
  // root that will be used instead.
  if (config.ReadString(section, u"Tempo", u"").empty()) {
    gaps.push_back(FillText(texts::kConfigWithoutTempo, {FromUtf8(platform::Files().DisplayName(TempoPath))}));
  }
  return gaps;
}

// What the opening tried, and the driver's reason.
std::u16string FailedOpeningDetails(const std::u16string& connection_string, const std::string& reason) {
  std::u16string details;
  try {
    details = texts::kConnectionTried;
    // DescribeTarget can raise for a string it cannot take apart; the catch then drops the partial
    // heading and only the reason remains.
    for (const std::u16string& line : ConnectionTargetLines(platform::Db().DescribeTarget(connection_string))) {
      details += u"\n  " + line;
    }
    details += u"\n";
  } catch (const platform::DatabaseError&) {
    // A string the driver could not take apart: its reason says why.
    details.clear();
  }
  return details + FillText(texts::kConnectionReason, {FromUtf8(reason)});
}

}  // namespace

bool ConnectToServer(platform::DbConnection& connection, const std::u16string& section,
                     ConnectOutcome* outcome, const std::u16string& database) {
  ConnectOutcome ignored;
  // A local outcome lets the rest write its fields without checking for null.
  if (outcome == nullptr) outcome = &ignored;
  // Set first, so each early return reports that there is no configuration.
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
    // The guard's block ends before connecting, so the plain copy with the password is deleted
    // before any wait on the network.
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
    // An empty value becomes the current drive's root, e.g. "C:\"; "\TMP" on drive D becomes
    // "D:\TMP\".
    TempoPath = NormalizeFolder(config->ReadString(section, u"Tempo", u""));
    outcome->gaps = ConfigurationGaps(*config, section, settings, !database.empty());
  }
  // The connection is closed before its string changes.
  connection.SetConnected(false);
  connection.SetConnectionString(ComposeConnectionString(provider, settings));
  ServerConnectionString = connection.ConnectionString();
  // The callback sees the gaps, with the string already stored, before the attempt.
  if (outcome->before_opening) outcome->before_opening(*outcome);
  try {
    connection.SetConnected(true);
  } catch (const std::exception& error) {
    outcome->diagnostic = error.what();
    ui.ShowMessageDetails(MessageKind::kInformation, kConnectionFailedText,
                          FailedOpeningDetails(ServerConnectionString, outcome->diagnostic));
  }
  const bool connected = connection.Connected();
  outcome->result = connected ? ConnectOutcome::Result::kConnected : ConnectOutcome::Result::kNotConnected;
  ui.SetCursor(CursorShape::kDefault);
  return connected;
}

}  // namespace torva
