#pragma once
// Where each checked step of the packer sits: the fatal I/O report prints the
// module in its high half and the step in its low half, so a sysop's report
// names the one step that failed.

#include <cstdint>

#include "common/io_error.h"

constexpr uint16_t kPackerModule = 0x0002;

enum class PackStep : uint16_t {
  // The run (pack_message_base.cc).
  kTitle = 0x0001,
  kUnderline,
  kEmptyLine,
  kMissingBase,
  kMissingText,
  kCompacting,
  kOpenBase,
  kOpenText,
  kCreateNewBase,
  kCreateNewText,
  kReadRecord,
  kWriteRecord,
  kReadLine,
  kWriteLine,
  kGlyph,
  kCount,
  kSyncNewBase,
  kSyncNewText,
  kCloseBase,
  kCloseText,
  kCloseNewBase,
  kCloseNewText,
  kDone,
  kLockBoard,
  kRecover,
  kFollowLink,   // a live name is a link root may not follow
  kBaseChanged,  // the pair kept changing while it was packed
  kNameTaken,    // a name the replacement makes is taken by a file it did not make
  kPreflight,    // what would stop the replacement, found before anything is made

  // Replacing the pair (replace_base.cc).
  kResolveNames = 0x0101,
  kCheckOld,
  kStage,
  kBackup,
  kReplace,
  kSyncDirectory,
  kRemoveBackup,
  kRemoveWorkFile,
  kWriteJournal,
  kGiveOwnership,
  kRemoveJournal,

  // Looking at the text before anything is made (text_damage.cc).
  kScanOpenText = 0x0301,
  kScanReadText,
  kScanOpenBase,
  kScanReadBase,
  kDamagedText,  // code 13: a pack would lose text the file holds
};

// The check's own steps (qvlmsgpack --check).
enum class CheckStep : uint16_t {
  kConfiguration = 0x0201,  // a failure that loading CONFIG.QVL left pending
  kOpenBase,
  kOpenText,
  kReadLine,
  kReadRecord,
  kClose,
  kReport,
};

constexpr IoLocation CheckLocation(CheckStep step) {
  return static_cast<IoLocation>(kPackerModule) << 16 | static_cast<uint16_t>(step);
}

constexpr IoLocation PackLocation(PackStep step) {
  return static_cast<IoLocation>(kPackerModule) << 16 | static_cast<uint16_t>(step);
}

inline void CheckPackStep(PackStep step) { CheckIo(PackLocation(step)); }
