/*
 * Builds the DOS names of the message pair, finds the first one absent and words the failure; the
 * status FindMissingFile sets, 1 or 2, later picks the step ExplainMissing reports.
 */
#include "packer/board.h"

#include "common/config_record.h"
#include "common/failure_reason.h"
#include "common/file_ops.h"
#include "packer/packer_steps.h"

BoardNames BoardNamesIn(std::string_view dir) {
  const std::string message_dir(dir);
  return {message_dir + "\\MSGBASE.QVL", message_dir + "\\MSG.TXT"};
}

BoardNames ConfiguredBoardNames() {
  return BoardNamesIn(RecordText(ConfigRecord, config_field::kMessageDir, config_field::kMessageDirSize));
}

MissingFile FindMissingFile(const BoardNames& names) {
  if (!FileExists(names.base)) return {1, names.base};
  if (!FileExists(names.text)) return {2, names.text};
  return {};
}

std::string MissingFileLine(const MissingFile& missing) { return "NO SE ENCUENTRA " + missing.name + "!"; }

void ExplainMissing(const MissingFile& missing) {
  // Any status but 1 counts as the text, so call this only after a file was found missing.
  const PackStep step = missing.status == 1 ? PackStep::kMissingBase : PackStep::kMissingText;
  ExplainMissingFile(missing.name, PackerStepDoing(PackLocation(step)));
}
