#include "platform/odbc/odbc_diagnostics.h"

#include <sqlext.h>

#include <algorithm>
#include <string_view>

#include "common/program_texts.h"
#include "common/text_utils.h"
#include "common/unicode.h"

namespace torva::platform::odbc {
namespace {

std::string Utf8(const SQLWCHAR* text, std::size_t chars) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), chars));
}

}  // namespace

std::size_t DiagnosticLog::Collect(SQLSMALLINT type, SQLHANDLE handle) {
  if (handle == SQL_NULL_HANDLE) return 0;
  // The count comes from the header, so the records past the kept ones are
  // never fetched. Of a driver that cannot tell, only the kept ones are read
  // and the rest goes uncounted.
  SQLINTEGER count = 0;
  const bool counted =
      SQL_SUCCEEDED(SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
  std::vector<SQLWCHAR> message(kMessageChars + 1);
  std::size_t read = 0;
  for (SQLSMALLINT record = 1; Room() && (!counted || record <= count); ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message.data(),
                                        static_cast<SQLSMALLINT>(message.size()), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    ++read;
    if (!native_read_) {
      first_native_ = static_cast<int>(native);
      native_read_ = true;
    }
    const std::size_t total = static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0));
    const std::size_t chars = std::min(total, kMessageChars);
    std::size_t state_chars = 0;
    while (state_chars < 5 && state[state_chars] != 0) ++state_chars;
    std::string line =
        FillText(texts::kDiagnosticLine, {Utf8(state, state_chars), std::to_string(native), Utf8(message.data(), chars)});
    if (total > chars) line += " [...]";
    lines_.push_back(std::move(line));
  }
  if (!counted) return read;
  const std::size_t held = static_cast<std::size_t>(std::max<SQLINTEGER>(count, 0));
  not_kept_ += held - std::min(held, read);
  return std::max(held, read);
}

void DiagnosticLog::Add(std::string line) {
  native_read_ = true;
  if (Room()) {
    lines_.push_back(std::move(line));
  } else {
    ++not_kept_;
  }
}

std::string DiagnosticLog::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (not_kept_ > 0) {
    if (!text.empty()) text += '\n';
    text += not_kept_ == 1 ? std::string(texts::kOneMoreMessage)
                           : FillText(texts::kMoreMessages, {std::to_string(not_kept_)});
  }
  return text;
}

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  DiagnosticLog log;
  log.Collect(type, handle);
  return log.Text();
}

}  // namespace torva::platform::odbc
