#include "common/activity_log.h"

#include "common/bounded_string.h"
#include "common/config_record.h"
#include "common/file_ops.h"
#include "common/format.h"
#include "common/language.h"
#include "common/text_file.h"

namespace {
constexpr int kMessageCapacity = 255;
constexpr int16_t kHeadingLine = 310;
}  // namespace

// Every step is unchecked: a log that fails leaves its code pending for the
// caller's next checked step.
void AppendLog(std::string_view message) {
  BoundedString entry(kMessageCapacity, message);
  std::string_view path =
      RecordText(ConfigRecord, config_field::kLogPath, config_field::kLogPathSize);
  TextFile log;
  // An empty path never exists, and creating it opens standard output.
  if (FileExists(path)) {
    OpenTextAppend(log, path);
  } else {
    OpenTextWrite(log, path);
    WriteLine(log, LangLine(kHeadingLine).view());
  }
  WriteText(log, TimeText().view());
  WriteText(log, " ");
  WriteLine(log, entry.view());
  CloseText(log);
}
