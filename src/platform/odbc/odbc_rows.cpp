#include "platform/odbc/odbc_rows.h"

#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace torva::platform::odbc {
namespace {

// Characters each column's buffer starts with: the values the system reads
// (names, numbers, dates, records) fit, and a longer one makes the buffer
// grow. Asking the driver for each column's width instead cost one call per
// column of every result, through the driver manager, for nothing.
constexpr std::size_t kFirstBufferChars = 256;

// One column of the current row as text, read into the column's buffer,
// which keeps its size for the next rows; NULL gives empty text.
bool ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::vector<SQLWCHAR>& buffer,
                std::u16string& value) {
  value.clear();
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(),
                   static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
    if (indicator == SQL_NULL_DATA) return true;
    // The buffer ends with a terminator; a piece that did not fit fills the
    // rest of it, and so does a piece of unknown total length.
    const std::size_t room = buffer.size() - 1;
    std::size_t chars = room;
    if (indicator != SQL_NO_TOTAL) {
      chars = std::min(room, static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR));
    }
    value.append(reinterpret_cast<const char16_t*>(buffer.data()), chars);
    if (rc == SQL_SUCCESS) return true;
    // SQL_SUCCESS_WITH_INFO: truncated (01004). Make room for the rest, all
    // of it when the driver says how much there is, so the next call is
    // the last; otherwise twice as much.
    std::size_t next = 2 * room;
    if (indicator != SQL_NO_TOTAL) {
      const std::size_t left = static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) - chars;
      next = std::max(left, room);
    }
    buffer.resize(next + 1);
  }
}

}  // namespace

bool FetchRows(SQLHSTMT stmt, SQLSMALLINT columns, DbRows& rows) {
  const std::size_t count = static_cast<std::size_t>(std::max<SQLSMALLINT>(columns, 0));
  // One buffer per column for the whole result: grown for a long value, it
  // keeps that size for the next rows.
  std::vector<std::vector<SQLWCHAR>> buffers(count, std::vector<SQLWCHAR>(kFirstBufferChars + 1));
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
    std::vector<std::u16string> row(count);
    for (std::size_t column = 0; column < count; ++column) {
      if (!ReadColumn(stmt, static_cast<SQLUSMALLINT>(column + 1), buffers[column], row[column])) {
        return false;
      }
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace torva::platform::odbc
