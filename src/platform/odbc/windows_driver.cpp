#include "platform/odbc/windows_driver.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "platform/error.h"
#include "platform/odbc/ado_connection_string.h"

namespace torva::platform::odbc {
namespace {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The provider without its version suffix, lower case: "SQLNCLI11.1" ->
// "sqlncli11".
std::string ProviderBase(const std::u16string& provider) {
  std::string base = AsciiLower(ToUtf8(provider));
  while (!base.empty() && base.front() == ' ') base.erase(0, 1);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  const std::size_t dot = base.find('.');
  if (dot != std::string::npos) {
    const std::string_view suffix = std::string_view(base).substr(dot + 1);
    bool digits = !suffix.empty();
    for (char c : suffix) digits = digits && c >= '0' && c <= '9';
    if (digits) base.resize(dot);
  }
  return base;
}

// N of "ODBC Driver N for SQL Server", 0 for any other name.
int ModernDriverVersion(const std::string& name) {
  const std::string lower = AsciiLower(name);
  constexpr std::string_view kHead = "odbc driver ";
  constexpr std::string_view kTail = " for sql server";
  if (!lower.starts_with(kHead) || !lower.ends_with(kTail)) return 0;
  const std::string_view number =
      std::string_view(lower).substr(kHead.size(), lower.size() - kHead.size() - kTail.size());
  if (number.empty() || number.size() > 3) return 0;
  int version = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    version = version * 10 + (c - '0');
  }
  return version;
}

// The connection-string keys the mapping reads; several ADO spellings fill
// the same slot and the last one written wins.
enum class Slot { kProvider, kDataSource, kCatalog, kUser, kPassword, kIntegrated, kApp,
                  kWorkstation, kEncrypt, kCount };

std::optional<Slot> SlotOf(const std::u16string& key) {
  static constexpr std::array<std::pair<std::string_view, Slot>, 20> kNames = {{
      {"provider", Slot::kProvider},
      {"data source", Slot::kDataSource},
      {"server", Slot::kDataSource},
      {"address", Slot::kDataSource},
      {"addr", Slot::kDataSource},
      {"network address", Slot::kDataSource},
      {"initial catalog", Slot::kCatalog},
      {"database", Slot::kCatalog},
      {"user id", Slot::kUser},
      {"uid", Slot::kUser},
      {"user", Slot::kUser},
      {"password", Slot::kPassword},
      {"pwd", Slot::kPassword},
      {"integrated security", Slot::kIntegrated},
      {"trusted_connection", Slot::kIntegrated},
      {"application name", Slot::kApp},
      {"app", Slot::kApp},
      {"workstation id", Slot::kWorkstation},
      {"wsid", Slot::kWorkstation},
      {"use encryption for data", Slot::kEncrypt},
  }};
  const std::string lower = AsciiLower(ToUtf8(key));
  for (const auto& [name, slot] : kNames) {
    if (name == lower) return slot;
  }
  return std::nullopt;
}

// A boolean property; ADO takes "SSPI" for integrated security.
bool IsYes(const std::u16string& value, const std::u16string& key, bool sspi_means_yes) {
  const std::string lower = AsciiLower(ToUtf8(value));
  if ((sspi_means_yes && lower == "sspi") || lower == "true" || lower == "yes") return true;
  if (lower.empty() || lower == "false" || lower == "no") return false;
  throw DatabaseError(FillText(texts::kInvalidConnectionValueOf, {ToUtf8(key), ToUtf8(value)}));
}

// A value as Microsoft's drivers read it: in braces when it holds a
// character that would end or confuse it, a "}" inside doubled.
std::string MicrosoftValue(const std::u16string& value) {
  const std::string text = ToUtf8(value);
  const bool needs_braces = text.find_first_of(";{}") != std::string::npos ||
                            (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!needs_braces) return text;
  std::string braced = "{";
  for (char c : text) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

}  // namespace

std::string ChooseWindowsDriver(const std::u16string& provider,
                                const std::vector<std::string>& installed) {
  const std::string base = ProviderBase(provider);
  if (base == "sqloledb") return kWindowsBuiltInDriver;
  static constexpr std::array<std::string_view, 5> kModernProviders = {
      "sqlncli", "sqlncli10", "sqlncli11", "msoledbsql", "msoledbsql19"};
  bool modern = false;
  for (std::string_view known : kModernProviders) modern = modern || known == base;
  if (!modern) {
    throw DatabaseError(FillText(texts::kProviderNameNotSupported, {ToUtf8(provider)}));
  }
  // The newest driver that still speaks to the servers of the Native
  // Client's time (17 and later do).
  const std::string* newest = nullptr;
  int newest_version = 16;
  for (const std::string& name : installed) {
    const int version = ModernDriverVersion(name);
    if (version > newest_version) {
      newest = &name;
      newest_version = version;
    }
  }
  return newest != nullptr ? *newest : std::string(kWindowsBuiltInDriver);
}

bool IsMicrosoftDriver(const std::string& driver) {
  const std::string lower = AsciiLower(driver);
  return lower == "sql server" || lower == "sql native client" ||
         lower.starts_with("sql server native client ") || ModernDriverVersion(driver) > 0;
}

std::string MapAdoToMicrosoftOdbc(const std::u16string& ado, const std::string& driver) {
  std::array<std::optional<std::u16string>, static_cast<std::size_t>(Slot::kCount)> slots;
  std::array<std::u16string, static_cast<std::size_t>(Slot::kCount)> keys;
  for (AdoProperty& property : ParseAdoConnectionString(ado)) {
    if (const std::optional<Slot> slot = SlotOf(property.key)) {
      slots[static_cast<std::size_t>(*slot)] = std::move(property.value);
      keys[static_cast<std::size_t>(*slot)] = std::move(property.key);
    }
    // Anything else ("Persist Security Info", ...) does not change where we
    // connect or who we are, and is dropped.
  }
  const auto value = [&](Slot s) -> std::u16string {
    return slots[static_cast<std::size_t>(s)].value_or(u"");
  };
  const auto given = [&](Slot s) { return slots[static_cast<std::size_t>(s)].has_value(); };
  const auto key = [&](Slot s) { return keys[static_cast<std::size_t>(s)]; };

  std::string odbc = "Driver={" + driver + "};";
  const auto add = [&odbc](std::string_view name, const std::u16string& text) {
    odbc += name;
    odbc += '=';
    odbc += MicrosoftValue(text);
    odbc += ';';
  };
  // The drivers read every form the providers read (host\instance,
  // host,port, tcp:, np:, "."); an empty one is this machine's default
  // instance, as it is for the providers.
  const std::u16string data_source = value(Slot::kDataSource);
  add("Server", data_source.empty() ? u"(local)" : data_source);
  if (!value(Slot::kCatalog).empty()) add("Database", value(Slot::kCatalog));
  if (given(Slot::kIntegrated) && IsYes(value(Slot::kIntegrated), key(Slot::kIntegrated), true)) {
    // As with the providers, integrated security takes precedence over a
    // user and password given alongside it.
    odbc += "Trusted_Connection=Yes;";
  } else {
    if (given(Slot::kUser)) add("UID", value(Slot::kUser));
    if (given(Slot::kPassword)) add("PWD", value(Slot::kPassword));
  }
  if (!value(Slot::kApp).empty()) add("APP", value(Slot::kApp));
  if (!value(Slot::kWorkstation).empty()) add("WSID", value(Slot::kWorkstation));

  const bool encrypt =
      given(Slot::kEncrypt) && IsYes(value(Slot::kEncrypt), key(Slot::kEncrypt), false);
  if (encrypt) {
    // Asked for, the certificate is checked, as the providers check it.
    odbc += "Encrypt=Yes;";
  } else if (AsciiLower(driver) != "sql server") {
    // The providers encrypted only when asked or when the server insisted,
    // and then without checking the certificate. The drivers of the Native
    // Client line and later default to more (18 encrypts and checks
    // always), which a server without a trusted certificate refuses; the
    // built-in driver already behaves like the providers.
    odbc += "Encrypt=No;TrustServerCertificate=Yes;";
  }
  return odbc;
}

std::string MapAdoToWindowsOdbc(const std::u16string& ado, const std::string& driver_override,
                                const std::vector<std::string>& installed) {
  if (!driver_override.empty()) {
    return IsMicrosoftDriver(driver_override) ? MapAdoToMicrosoftOdbc(ado, driver_override)
                                              : MapAdoToOdbc(ado, driver_override);
  }
  std::u16string provider;
  for (const AdoProperty& property : ParseAdoConnectionString(ado)) {
    if (SlotOf(property.key) == Slot::kProvider) provider = property.value;
  }
  return MapAdoToMicrosoftOdbc(ado, ChooseWindowsDriver(provider, installed));
}

std::vector<std::string> InstalledOdbcDrivers() {
  std::vector<std::string> names;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return names;
  if (SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    SQLWCHAR description[512];
    SQLWCHAR attributes[2048];
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
      SQLSMALLINT description_length = 0;
      SQLSMALLINT attributes_length = 0;
      const SQLRETURN rc = SQLDriversW(env, direction, description, 512, &description_length,
                                       attributes, 2048, &attributes_length);
      if (!SQL_SUCCEEDED(rc)) break;
      std::u16string name;
      for (const SQLWCHAR* c = description; *c != 0; ++c) name += static_cast<char16_t>(*c);
      names.push_back(ToUtf8(name));
      direction = SQL_FETCH_NEXT;
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return names;
}

}  // namespace torva::platform::odbc
