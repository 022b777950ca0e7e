#pragma once
// Finds English in what the program says to its users, which is Spanish:
// the words of a line that are English and not Spanish, once the parts that
// may rightly be English are taken out.

#include <string>
#include <string_view>
#include <vector>

namespace torva::test {

// The English words of `line` (as written there, in order). Taken out
// before looking: `system_reasons` (texts the system gives, passed on as
// they come), the platform's fixed English texts of the program's table
// (texts::kCannotCreateFile and its kind: their fixed words, not what fills
// their places), product names ("SQL Server", "ODBC Driver 18 for SQL
// Server"), places ({1}), what the program quotes (a file, a value, a
// style: "..." and '...'), option names (--script, -C), file names and
// paths, identifiers (TORVA_ACP, sys.dm_os_volume_stats, XACT_STATE()) and
// words in capitals (SQL keywords, environment variables, acronyms).
std::vector<std::string> EnglishWordsIn(std::string_view line, const std::vector<std::string>& system_reasons = {});

// The C library's texts for every error number (strerror), which the
// program passes on as the reason of a failure.
std::vector<std::string> StrerrorTexts();

}  // namespace torva::test
