// The OLE DB connection-string parser and its translation for the ODBC
// driver. For every input:
// - the input as a connection string parses, or is refused with the
//   database error; what parses, written again with every value quoted,
//   parses to the same pieces;
// - a string composed as the connection gate composes it, with a password,
//   user, catalogue and server taken from the input, is translated with the
//   same password, user and catalogue, or refused with an error that never
//   shows the password.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "config/connection.h"
#include "fuzz_support.h"
#include "platform/error.h"
#include "platform/odbc/ado_connection_string.h"

namespace torva::fuzz {
namespace {

using platform::odbc::AdoProperty;
using platform::odbc::MapAdoToOdbc;
using platform::odbc::ParseAdoConnectionString;

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
  }
  return text;
}

// The password with each ASCII letter and digit moved on by one: the same
// shape for the parser, other characters for the reader of a message.
std::u16string Shifted(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = c == u'z' ? u'a' : static_cast<char16_t>(c + 1);
    else if (c >= u'A' && c <= u'Z') c = c == u'Z' ? u'A' : static_cast<char16_t>(c + 1);
    else if (c >= u'0' && c <= u'9') c = c == u'9' ? u'0' : static_cast<char16_t>(c + 1);
  }
  return text;
}

std::optional<std::string> RefusalOf(const std::u16string& ado) {
  try {
    MapAdoToOdbc(ado, "FreeTDS");
  } catch (const platform::DatabaseError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

std::size_t Occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// A refusal shows the password when a run of four of its letters and digits
// is in the text more often than with the shifted password in its place
// (the same message template holds a run as often either way). Punctuation
// and runs that are part of a key name are left out: a password that carries
// a piece of its own may turn a message about a named key into one about
// another key, whose quotes and commas then stand elsewhere.
std::optional<std::u16string> ShownRun(const std::string& refusal, const std::u16string& password,
                                       const std::optional<std::string>& shifted_refusal) {
  static const std::u16string kKeyNames =
      u"provider|data source|server|address|network address|initial catalog|database|user id|uid|"
      u"password|pwd|integrated security|trusted_connection|application name|workstation id|wsid|"
      u"use encryption for data|persist security info";
  if (!shifted_refusal) return std::nullopt;
  constexpr std::size_t kRun = 4;
  for (std::size_t i = 0; i + kRun <= password.size(); ++i) {
    const std::u16string run = password.substr(i, kRun);
    bool word = true;
    for (char16_t c : run) word = word && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
    if (!word || kKeyNames.find(Lower(run)) != std::u16string::npos) continue;
    if (Occurrences(refusal, ToUtf8(run)) > Occurrences(*shifted_refusal, ToUtf8(run))) return run;
  }
  return std::nullopt;
}

// The pieces written again: "=" in a key doubled, every value in double
// quotes with inner ones doubled.
std::u16string Compose(const std::vector<AdoProperty>& properties) {
  std::u16string text;
  for (const AdoProperty& property : properties) {
    for (char16_t c : property.key) text += c == u'=' ? u"==" : std::u16string(1, c);
    text += u"=\"";
    for (char16_t c : property.value) text += c == u'"' ? u"\"\"" : std::u16string(1, c);
    text += u"\";";
  }
  return text;
}

bool SamePieces(const std::vector<AdoProperty>& a, const std::vector<AdoProperty>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
  }
  return true;
}

// The ODBC string read back the way FreeTDS reads it: a braced value ends at
// the first "}" followed by ";".
std::map<std::string, std::string> OdbcPairs(const std::string& odbc) {
  std::map<std::string, std::string> pairs;
  std::size_t at = 0;
  while (at < odbc.size()) {
    const std::size_t equals = odbc.find('=', at);
    Require(equals != std::string::npos, "an ODBC piece without \"=\" in " + odbc);
    const std::string key = odbc.substr(at, equals - at);
    std::size_t end;
    std::string value;
    if (equals + 1 < odbc.size() && odbc[equals + 1] == '{') {
      const std::size_t close = odbc.find("};", equals + 1);
      Require(close != std::string::npos, "a braced ODBC value is not closed in " + odbc);
      value = odbc.substr(equals + 2, close - equals - 2);
      end = close + 1;
    } else {
      end = odbc.find(';', equals);
      Require(end != std::string::npos, "the ODBC string does not end with \";\": " + odbc);
      value = odbc.substr(equals + 1, end - equals - 1);
    }
    Require(pairs.emplace(key, value).second, "the ODBC key " + key + " is given twice in " + odbc);
    at = end + 1;
  }
  return pairs;
}

void CheckAsIs(const std::u16string& text) {
  std::vector<AdoProperty> pieces;
  try {
    pieces = ParseAdoConnectionString(text);
  } catch (const platform::DatabaseError&) {
    return;
  }
  const std::u16string again = Compose(pieces);
  std::vector<AdoProperty> reparsed;
  try {
    reparsed = ParseAdoConnectionString(again);
  } catch (const platform::DatabaseError& error) {
    Fail("the pieces of " + Show(text) + " written again as " + Show(again) + " are refused: " + error.what());
  }
  Require(SamePieces(pieces, reparsed), "the pieces of " + Show(text) + " change when written again as " + Show(again));
  const std::optional<std::string> refusal = RefusalOf(again);
  if (!refusal) return;
  // A refusal names keys and positions, never the password given with them.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::u16string key = Lower(pieces[i].key);
    if (key != u"password" && key != u"pwd") continue;
    std::vector<AdoProperty> shifted = pieces;
    shifted[i].value = Shifted(pieces[i].value);
    const std::optional<std::string> shifted_refusal = RefusalOf(Compose(shifted));
    const std::optional<std::u16string> shown =
        ShownRun(*refusal, pieces[i].value, shifted_refusal);
    Require(!shown, "the error shows " + Show(shown.value_or(u"")) + " of the password " + Show(pieces[i].value) + ": " + *refusal +
                "\nwith the password " + Show(shifted[i].value) + ": " + shifted_refusal.value_or(""));
  }
}

void CheckComposed(Choices& choices) {
  // The input's front holds the four values, separated by NUL bytes.
  std::vector<std::u16string> parts;
  std::string_view rest = choices.Rest();
  for (int i = 0; i < 3; ++i) {
    const std::size_t nul = rest.find('\0');
    parts.push_back(FromUtf8(rest.substr(0, nul)));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  parts.push_back(FromUtf8(rest));
  ServerSettings settings;
  settings.password = parts[0];
  settings.user = parts[1];
  settings.database = parts[2];
  settings.server = parts[3];
  const std::u16string provider = choices.Byte() & 1 ? kOldProvider : kDefaultProvider;
  const std::u16string ado = ComposeConnectionString(provider, settings);

  const std::optional<std::string> refusal = RefusalOf(ado);
  if (refusal) {
    ServerSettings shifted = settings;
    shifted.password = Shifted(settings.password);
    const std::optional<std::string> shifted_refusal = RefusalOf(ComposeConnectionString(provider, shifted));
    const std::optional<std::u16string> shown =
        ShownRun(*refusal, settings.password, shifted_refusal);
    Require(!shown, "the error shows " + Show(shown.value_or(u"")) + " of the password " + Show(settings.password) + ": " + *refusal +
                "\nwith the password " + Show(shifted.password) + ": " + shifted_refusal.value_or(""));
    return;
  }
  const std::string odbc = MapAdoToOdbc(ado, "FreeTDS");
  // What the driver gets is what the ADO string says, piece by piece.
  std::optional<std::u16string> password, user, catalog, chosen_provider;
  for (const AdoProperty& piece : ParseAdoConnectionString(ado)) {
    const std::u16string key = Lower(piece.key);
    if (key == u"password" || key == u"pwd") password = piece.value;
    if (key == u"user id" || key == u"uid" || key == u"user") user = piece.value;
    if (key == u"initial catalog" || key == u"database") catalog = piece.value;
    if (key == u"provider") chosen_provider = piece.value;
  }
  const std::map<std::string, std::string> pairs = OdbcPairs(odbc);
  const auto value_of = [&](const char* key) -> std::optional<std::string> {
    auto found = pairs.find(key);
    return found == pairs.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  if (!pairs.contains("Trusted_Connection")) {
    Require(value_of("PWD") == (password ? std::optional<std::string>(ToUtf8(*password)) : std::nullopt),
            "the driver gets another password from " + Show(ado) + ": " + odbc);
    Require(value_of("UID") == (user ? std::optional<std::string>(ToUtf8(*user)) : std::nullopt),
            "the driver gets another user from " + Show(ado) + ": " + odbc);
  }
  if (catalog && !catalog->empty()) {
    Require(value_of("Database") == ToUtf8(*catalog), "the driver gets another catalogue from " + Show(ado) + ": " + odbc);
  }
  // A value may carry a provider of its own; the last one named wins.
  if (chosen_provider == provider) {
    Require(value_of("TDS_Version") == std::string(provider == kOldProvider ? "7.1" : "7.4"),
            "the provider does not give its TDS version: " + odbc);
  }
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torva::fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckAsIs(torva::FromUtf8(input));
  Choices choices(data, size);
  CheckComposed(choices);
  return 0;
}
