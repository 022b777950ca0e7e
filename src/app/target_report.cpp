#include "app/target_report.h"

#include <cstdio>

#include "common/program_texts.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "common/unicode.h"
#include "config/connection.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace torva {
namespace {

void SayLine(const std::u16string& line) {
  std::fprintf(stderr, "%s\n", ToUtf8(line).c_str());
}

}  // namespace

std::vector<std::u16string> TargetLines(const platform::DbTarget& target, std::optional<bool> small_values,
                                        const std::u16string& server_version, std::optional<bool> one_pass) {
  std::vector<std::u16string> lines = ConnectionTargetLines(target);
  if (!target.application.empty()) lines.push_back(FillText(texts::kTargetApplication, {target.application}));
  if (!server_version.empty()) lines.push_back(FillText(texts::kTargetServerVersion, {server_version}));
  if (small_values) lines.push_back(*small_values ? texts::kTargetSmallValues : texts::kTargetPlainVariant);
  if (one_pass) lines.push_back(*one_pass ? texts::kReportOnePass : texts::kReportPerColumn);
  return lines;
}

void SayTarget(std::optional<bool> small_values, const std::u16string& server_version, std::optional<bool> one_pass) {
  try {
    for (const std::u16string& line : TargetLines(platform::Db().DescribeTarget(ServerConnectionString),
                                                  small_values, server_version, one_pass)) {
      SayLine(line);
    }
  } catch (const platform::DatabaseError& error) {
    // The connection opened with this string, so this is hardly reachable;
    // the error names a key and a position, never a value.
    SayLine(FillText(texts::kTargetUnreadable, {FromUtf8(error.what())}));
  }
  std::fflush(stderr);
}

void SayFindings(const PreflightReport& report) {
  SayLine(texts::kFindingsHeading);
  for (const std::u16string& line : FindingLines(report)) SayLine(u"  " + line);
  std::fflush(stderr);
}

}  // namespace torva
