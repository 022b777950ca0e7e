#include "support/english_words.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>

#include "common/program_texts.h"

namespace torva::test {
namespace {

// Words that are English and not Spanish. Words both languages share ("no",
// "a", "de", "es", "son", "con", "total", "normal", "error", "final", "local",
// "once", "sin") are not here, nor loanwords the suite's Spanish uses
// ("login", "host", "script", "byte", "socket", "trigger").
const std::set<std::string>& EnglishWords() {
  static const std::set<std::string> words = {
      "the", "an", "is", "are", "was", "were", "be", "been", "being", "not", "cannot", "can't", "don't", "doesn't", "isn't", "with", "without", "within", "of", "to",
      "for", "from", "into", "onto", "upon", "and", "or", "but", "by", "at", "on", "in", "off", "out", "over",
      "under", "up", "than", "then", "there", "here", "this", "that", "these", "those", "which", "who", "whom",
      "whose", "what", "when", "where", "why", "how", "it", "its", "they", "them", "their", "you", "your",
      "we", "our", "she", "his", "her", "has", "have", "had", "having", "does", "do", "did", "done", "must",
      "should", "would", "could", "will", "shall", "may", "might", "file", "files", "folder", "folders",
      "directory", "found", "unknown", "option", "options", "missing", "invalid", "needs", "need", "needed",
      "goes", "go", "choose", "one", "only", "use", "used", "uses", "using", "see", "name", "names", "named",
      "empty", "read", "reads", "write", "writes", "written", "wrote", "open", "opens", "opened", "close",
      "closed", "display", "window", "module", "key", "keys", "value", "values", "line", "lines", "text",
      "texts", "more", "most", "less", "too", "large", "larger", "small", "long", "longer", "short", "every",
      "each", "all", "any", "some", "none", "other", "another", "after", "before", "while", "until", "about",
      "again", "also", "already", "still", "yet", "just", "even", "else", "if", "so", "such", "same", "new",
      "first", "last", "next", "number", "size", "type", "data", "failed", "fail", "fails", "failure",
      "usage", "exit", "exits", "wrong", "connection", "database", "server", "driver", "password", "user",
      "table", "column", "row", "rows", "report", "reports", "backup", "lock", "locked", "running", "converted",
      "conversion", "conversions", "version", "please", "try", "get", "got", "given", "give", "make", "made",
      "take", "taken", "keep", "kept", "left", "right", "start", "started", "stop", "stopped", "wait", "time",
      "second", "seconds", "minute", "minutes", "hour", "hours", "day", "days", "ago", "now", "bad", "good",
      "cancel", "cancelled", "canceled", "interrupted", "committed", "rolled", "back", "exist", "exists",
      "allowed", "allows", "supported", "support", "known", "follow", "follows", "followed", "character",
      "characters", "digit", "digits", "code", "page", "half", "end", "ends", "ended", "hold", "holds",
      "accepted", "deep", "level", "levels", "quote", "closing", "something", "nothing", "neither", "nor",
      "either", "header", "comment", "string", "continues", "past", "temporary", "create", "created", "change",
      "changes", "changed", "decode", "convert", "system", "internal", "service", "installed", "style",
      "security", "owner", "watch", "console", "delete", "outside", "registry", "copy", "standard", "output",
      "environment", "default", "show", "shows", "ignored", "argument", "arguments", "yes", "ask", "asks",
      "question", "confirmation", "connect", "through", "older", "provider", "amount", "amounts", "money",
      "divided", "rounded", "decimals", "below", "above", "become", "becomes", "hung", "check", "checks",
      "checked", "lost", "during", "whether", "commit", "refused", "rehearsal", "choice", "following", "unable",
      "help"};
  return words;
}

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }

bool AllCapitals(const std::string& word) {
  return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
}

// A fixed text of the table as a pattern: its places match any text, but a
// place at its end matches nothing, so that what fills it (a reason the
// program wrote itself) is still looked at.
std::regex FixedTextPattern(std::string_view text) {
  std::string pattern;
  std::string pending;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}') {
      pending += ".*?";
      i += 2;
      continue;
    }
    pattern += pending;
    pending.clear();
    if (std::strchr(".^$|()[]{}*+?\\/", text[i]) != nullptr) pattern += '\\';
    pattern += text[i];
  }
  return std::regex(pattern);
}

// A whole token that is a name of the program's world, not a word: an
// option, a path or file name, an identifier.
bool IsName(const std::string& token) {
  if (token.empty() || token[0] == '-') return true;
  if (token.find_first_of("/\\_=@$#") != std::string::npos) return true;
  if (token.find("::") != std::string::npos || token.find("()") != std::string::npos) return true;
  // file.ext, TORVA.CFG, sys.objects, SAFACT.Monto: a dot between two
  // letters or digits.
  for (std::size_t i = 1; i + 1 < token.size(); ++i) {
    if (token[i] == '.' && token[i - 1] != '.' && token[i + 1] != '.') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> EnglishWordsIn(std::string_view line, const std::vector<std::string>& system_reasons) {
  std::string text(line);
  // The longest first: one reason may hold another.
  std::vector<std::string> reasons = system_reasons;
  std::sort(reasons.begin(), reasons.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& reason : reasons) {
    if (reason.empty()) continue;
    for (std::size_t at = text.find(reason); at != std::string::npos; at = text.find(reason, at)) {
      text.replace(at, reason.size(), " ");
    }
  }
  static const std::vector<std::regex> fixed = {FixedTextPattern(texts::kCannotCreateFile),
                                                FixedTextPattern(texts::kFailedToGetData),
                                                FixedTextPattern(texts::kInvalidDataType)};
  for (const std::regex& pattern : fixed) text = std::regex_replace(text, pattern, " ");
  static const std::regex products("ODBC Driver [0-9]+ for SQL Server|SQL Server");
  // A command the user is told to type, which stays as it is typed.
  static const std::regex commands("apt-get install( --reinstall)? [a-z0-9.+-]+");
  static const std::regex places("\\{[1-9]\\}");
  static const std::regex double_quoted("\"[^\"]*\"");
  // A quote after a letter is an apostrophe ("don't"), which opens nothing.
  static const std::regex single_quoted("(^|[^A-Za-z])'[^']*'");
  text = std::regex_replace(text, products, " ");
  text = std::regex_replace(text, commands, " ");
  text = std::regex_replace(text, places, " ");
  text = std::regex_replace(text, double_quoted, " ");
  text = std::regex_replace(text, single_quoted, "$1 ");

  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos) break;
    const std::size_t stop = std::min(text.find_first_of(" \t\r\n", start), text.size());
    at = stop;
    std::string token = text.substr(start, stop - start);
    // Punctuation around a word is no part of it.
    const std::size_t first = token.find_first_not_of(".,;:()[]\"'!?");
    if (first == std::string::npos) continue;
    token = token.substr(first, token.find_last_not_of(".,;:()[]\"'!?") - first + 1);
    if (IsName(token)) continue;
    std::string word;
    for (std::size_t i = 0; i <= token.size(); ++i) {
      const bool letter = i < token.size() && (IsLetter(static_cast<unsigned char>(token[i])) || token[i] == '\'');
      if (letter) {
        word += token[i];
        continue;
      }
      if (!word.empty() && !AllCapitals(word)) {
        std::string lower = word;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
        if (EnglishWords().count(lower) != 0) found.push_back(word);
      }
      word.clear();
    }
  }
  return found;
}

std::vector<std::string> StrerrorTexts() {
  std::vector<std::string> reasons;
  for (int number = 1; number < 256; ++number) reasons.emplace_back(std::strerror(number));
  return reasons;
}

}  // namespace torva::test
