#include "platform/odbc/ado_connection_string.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"

namespace torva::platform::odbc {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trim(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// Keys and the words we compare against are ASCII; folding only A-Z keeps
// "Contraseña"-like keys from being mangled while matching "USER ID".
std::u16string AsciiLower(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

// The slots of the connection string we translate; several ADO spellings
// fill the same slot and the last one written wins, as with repeated keys.
enum class Slot { kProvider, kDataSource, kCatalog, kUser, kPassword, kIntegrated, kApp,
                  kWorkstation, kEncrypt, kCount };

// How errors name a slot: our own spelling, never the text as written, which
// may be a piece of a password that holds ";".
constexpr std::array<const char*, static_cast<size_t>(Slot::kCount)> kSlotNames = {
    "Provider",    "Data Source",         "Initial Catalog", "User ID",
    "Password",    "Integrated Security", "Application Name", "Workstation ID",
    "Use Encryption for Data"};

const char* SlotName(Slot slot) { return kSlotNames[static_cast<size_t>(slot)]; }

// Where an error lies: the key (by our own name, when it is one we know) and
// the position, counted in characters from 1. No value is ever quoted: the
// string carries the password, and a malformed one can spill into any piece.
std::string Place(const char* key, size_t offset) {
  const std::string position = std::to_string(offset + 1);
  if (key == nullptr) return FillText(texts::kConnectionStringPlace, {position});
  return FillText(texts::kConnectionStringKeyPlace, {key, position});
}

std::optional<Slot> SlotOf(const std::u16string& lower_key) {
  struct Name {
    std::u16string_view key;
    Slot slot;
  };
  static constexpr std::array<Name, 20> kNames = {{
      {u"provider", Slot::kProvider},
      {u"data source", Slot::kDataSource},
      {u"server", Slot::kDataSource},
      {u"address", Slot::kDataSource},
      {u"addr", Slot::kDataSource},
      {u"network address", Slot::kDataSource},
      {u"initial catalog", Slot::kCatalog},
      {u"database", Slot::kCatalog},
      {u"user id", Slot::kUser},
      {u"uid", Slot::kUser},
      {u"user", Slot::kUser},
      {u"password", Slot::kPassword},
      {u"pwd", Slot::kPassword},
      {u"integrated security", Slot::kIntegrated},
      {u"trusted_connection", Slot::kIntegrated},
      {u"application name", Slot::kApp},
      {u"app", Slot::kApp},
      {u"workstation id", Slot::kWorkstation},
      {u"wsid", Slot::kWorkstation},
      {u"use encryption for data", Slot::kEncrypt},
  }};
  for (const Name& name : kNames) {
    if (name.key == lower_key) return name.slot;
  }
  return std::nullopt;
}

// Our name for a key as written, or null for a key we do not know.
const char* KnownKeyName(const std::u16string& key) {
  const std::optional<Slot> slot = SlotOf(AsciiLower(Trim(key)));
  return slot ? SlotName(*slot) : nullptr;
}

[[noreturn]] void FormatError(std::string_view fault, const char* key, size_t offset) {
  throw DatabaseError(FillText(texts::kConnectionStringFormat, {fault, Place(key, offset)}));
}

// A value of the string together with where it stands, for the errors.
struct Located {
  std::u16string value;
  size_t offset = 0;
};

// The TDS version each SQL Server client library speaks at most. The version
// suffix of a provider ("SQLNCLI11.1", "SQLOLEDB.1") does not change it.
std::string TdsVersionOf(const Located& provider) {
  std::u16string base = AsciiLower(provider.value);
  const size_t dot = base.find(u'.');
  if (dot != std::u16string::npos) {
    const std::u16string suffix = base.substr(dot + 1);
    bool digits = !suffix.empty();
    for (char16_t c : suffix) digits = digits && c >= u'0' && c <= u'9';
    if (digits) base.resize(dot);
  }
  struct Known {
    std::u16string_view name;
    const char* version;
  };
  static constexpr std::array<Known, 6> kKnown = {{
      {u"sqloledb", "7.1"},
      {u"sqlncli", "7.2"},
      {u"sqlncli10", "7.3"},
      {u"sqlncli11", "7.4"},
      {u"msoledbsql", "7.4"},
      {u"msoledbsql19", "7.4"},
  }};
  for (const Known& known : kKnown) {
    if (known.name == base) return known.version;
  }
  throw DatabaseError(FillText(texts::kProviderNotSupported, {Place(SlotName(Slot::kProvider), provider.offset)}));
}

// A boolean property. ADO takes "SSPI" (and, from the .NET side, true/yes)
// for integrated security.
bool IsYes(const Located& property, Slot slot, bool sspi_means_yes) {
  const std::u16string lower = AsciiLower(property.value);
  if ((sspi_means_yes && lower == u"sspi") || lower == u"true" || lower == u"yes") return true;
  if (lower.empty() || lower == u"false" || lower == u"no") return false;
  throw DatabaseError(FillText(texts::kInvalidConnectionValue, {Place(SlotName(slot), property.offset)}));
}

struct Endpoint {
  std::u16string server;  // host, or host\instance
  std::u16string port;    // empty: the driver's default or the instance's
};

Endpoint ParseDataSource(const Located& data_source) {
  const auto fail = [&](const char* what) {
    return DatabaseError(FillText(texts::kDataSourceFault, {what, Place(SlotName(Slot::kDataSource), data_source.offset)}));
  };
  std::u16string text = Trim(data_source.value);
  const std::u16string lower = AsciiLower(text);
  if (lower.starts_with(u"tcp:")) {
    text = Trim(std::u16string_view(text).substr(4));
  } else {
    for (std::u16string_view other : {u"np:", u"lpc:", u"via:", u"admin:"}) {
      if (lower.starts_with(other)) throw fail(texts::kProtocolNotSupported);
    }
  }

  Endpoint endpoint;
  const size_t comma = text.find(u',');
  if (comma != std::u16string::npos) {
    endpoint.port = Trim(std::u16string_view(text).substr(comma + 1));
    text = Trim(std::u16string_view(text).substr(0, comma));
    unsigned long number = 0;
    bool valid = !endpoint.port.empty() && endpoint.port.size() <= 5;
    for (char16_t c : endpoint.port) {
      valid = valid && c >= u'0' && c <= u'9';
      if (valid) number = number * 10 + static_cast<unsigned long>(c - u'0');
    }
    if (!valid || number == 0 || number > 65535) throw fail(texts::kInvalidPort);
  }

  std::u16string instance;
  const size_t slash = text.find(u'\\');
  if (slash != std::u16string::npos) {
    instance = Trim(std::u16string_view(text).substr(slash + 1));
    text = Trim(std::u16string_view(text).substr(0, slash));
  }
  // "." and "(local)" name this machine; FreeTDS knows neither spelling.
  if (text.empty() || text == u"." || AsciiLower(text) == u"(local)") text = u"127.0.0.1";
  endpoint.server = text;
  // An explicit port wins over the instance, which would only be looked up
  // to find the port.
  if (!instance.empty() && endpoint.port.empty()) endpoint.server += u"\\" + instance;
  return endpoint;
}

// An ODBC connection string value. Braces protect a ";", a leading "{" and
// blanks at either end. FreeTDS 1.3 ends a braced value at the first "}"
// followed by ";" and takes every other "}" as it is, so a "}" inside braces
// is not doubled (a doubled one would arrive doubled), a value that ends in
// "}" still reads right because the string always ends in ";", and "};"
// inside a value that needs braces cannot be written at all.
std::string OdbcValue(const Located& property, Slot slot) {
  const std::string value = ToUtf8(property.value);
  const bool needs_braces = value.find(';') != std::string::npos ||
                            value.starts_with('{') || value.starts_with(' ') ||
                            value.ends_with(' ') || value.starts_with('\t') ||
                            value.ends_with('\t');
  if (!needs_braces) return value;
  if (value.find("};") != std::string::npos) {
    throw DatabaseError(FillText(texts::kValueHoldsBraceSemicolon, {Place(SlotName(slot), property.offset)}));
  }
  return '{' + value + '}';
}

}  // namespace

std::vector<AdoProperty> ParseAdoConnectionString(const std::u16string& text) {
  std::vector<AdoProperty> properties;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    size_t piece_start = pos;
    while (piece_start < n && IsBlank(text[piece_start])) ++piece_start;

    std::u16string key;
    while (pos < n && text[pos] != u';') {
      if (text[pos] == u'=') {
        if (pos + 1 < n && text[pos + 1] == u'=') {
          key += u'=';
          pos += 2;
          continue;
        }
        break;
      }
      key += text[pos++];
    }
    if (pos >= n || text[pos] == u';') {
      // A piece without "=": blank ones (";;", a trailing ";") are allowed.
      if (!Trim(key).empty()) FormatError(texts::kMissingEquals, nullptr, piece_start);
      ++pos;
      continue;
    }
    ++pos;  // the "="
    key = Trim(key);
    if (key.empty()) FormatError(texts::kMissingKey, nullptr, piece_start);
    const char* known_key = KnownKeyName(key);

    while (pos < n && IsBlank(text[pos])) ++pos;
    const size_t value_start = pos;
    std::u16string value;
    if (pos < n && (text[pos] == u'"' || text[pos] == u'\'')) {
      const char16_t quote = text[pos++];
      bool closed = false;
      while (pos < n) {
        if (text[pos] == quote) {
          if (pos + 1 < n && text[pos + 1] == quote) {
            value += quote;
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        value += text[pos++];
      }
      if (!closed) FormatError(texts::kQuotesNotClosed, known_key, value_start);
      while (pos < n && IsBlank(text[pos])) ++pos;
      if (pos < n && text[pos] != u';') {
        FormatError(texts::kTextAfterQuotes, known_key, pos);
      }
    } else {
      const size_t end = std::min(text.find(u';', pos), n);
      value = Trim(std::u16string_view(text).substr(pos, end - pos));
      pos = end;
    }
    if (pos < n) ++pos;  // the ";"
    properties.push_back({std::move(key), std::move(value), value_start});
  }
  return properties;
}

namespace {

using Slots = std::array<std::optional<Located>, static_cast<size_t>(Slot::kCount)>;

Slots SlotsOf(const std::u16string& ado) {
  Slots slots;
  for (AdoProperty& property : ParseAdoConnectionString(ado)) {
    if (const std::optional<Slot> slot = SlotOf(AsciiLower(property.key))) {
      slots[static_cast<size_t>(*slot)] = Located{std::move(property.value), property.offset};
    }
    // Anything else ("Persist Security Info", "Auto Translate", ...) has no
    // bearing on where we connect or who we are, and is dropped.
  }
  return slots;
}

}  // namespace

AdoTarget DescribeAdoTarget(const std::u16string& ado) {
  const Slots slots = SlotsOf(ado);
  const auto value = [&](Slot s) -> std::u16string {
    const std::optional<Located>& located = slots[static_cast<size_t>(s)];
    return located ? located->value : std::u16string();
  };
  AdoTarget target;
  target.server = value(Slot::kDataSource);
  target.database = value(Slot::kCatalog);
  target.login = value(Slot::kUser);
  const std::optional<Located>& integrated = slots[static_cast<size_t>(Slot::kIntegrated)];
  target.integrated_security = integrated && IsYes(*integrated, Slot::kIntegrated, true);
  target.provider = value(Slot::kProvider);
  const std::optional<Located>& provider = slots[static_cast<size_t>(Slot::kProvider)];
  if (provider) target.tds_version = TdsVersionOf(*provider);
  target.application = value(Slot::kApp);
  return target;
}

std::u16string WithApplicationName(const std::u16string& ado, const std::u16string& name) {
  const Slots slots = SlotsOf(ado);
  const std::optional<Located>& application = slots[static_cast<size_t>(Slot::kApp)];
  if (application && !application->value.empty()) return ado;
  // The string parsed whole, so whatever it ends with, a ";" closes it and
  // the added piece stands on its own; being last, it wins over an empty
  // one given before.
  return ado + u";Application Name=" + name + u";";
}

std::string MapAdoToOdbc(const std::u16string& ado, const std::string& driver) {
  const Slots slots = SlotsOf(ado);
  const auto slot = [&](Slot s) -> const std::optional<Located>& {
    return slots[static_cast<size_t>(s)];
  };
  const auto given = [&](Slot s) { return slot(s) && !slot(s)->value.empty(); };

  // The driver name always goes in braces: a path may hold any character.
  std::string odbc = "Driver={" + driver + "};";
  const auto add = [&odbc](std::string_view key, const Located& property, Slot from) {
    odbc += key;
    odbc += '=';
    odbc += OdbcValue(property, from);
    odbc += ';';
  };

  const Located no_data_source;
  const Located& data_source = slot(Slot::kDataSource) ? *slot(Slot::kDataSource) : no_data_source;
  const Endpoint endpoint = ParseDataSource(data_source);
  add("Server", {endpoint.server, data_source.offset}, Slot::kDataSource);
  if (!endpoint.port.empty()) add("Port", {endpoint.port, data_source.offset}, Slot::kDataSource);
  if (given(Slot::kCatalog)) add("Database", *slot(Slot::kCatalog), Slot::kCatalog);

  const bool integrated =
      slot(Slot::kIntegrated) && IsYes(*slot(Slot::kIntegrated), Slot::kIntegrated, true);
  if (integrated) {
    // As with the OLE DB providers, integrated security takes precedence over
    // a user and password given alongside it.
    odbc += "Trusted_Connection=Yes;";
  } else {
    if (slot(Slot::kUser)) add("UID", *slot(Slot::kUser), Slot::kUser);
    if (slot(Slot::kPassword)) add("PWD", *slot(Slot::kPassword), Slot::kPassword);
  }

  if (slot(Slot::kProvider)) odbc += "TDS_Version=" + TdsVersionOf(*slot(Slot::kProvider)) + ";";
  if (given(Slot::kApp)) add("APP", *slot(Slot::kApp), Slot::kApp);
  if (given(Slot::kWorkstation)) add("WSID", *slot(Slot::kWorkstation), Slot::kWorkstation);
  if (slot(Slot::kEncrypt) && IsYes(*slot(Slot::kEncrypt), Slot::kEncrypt, false)) {
    odbc += "Encryption=require;";
  }
  return odbc;
}

}  // namespace torva::platform::odbc
