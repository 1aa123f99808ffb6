#pragma once
// Where each checked step of the packer sits: the fatal I/O report prints the
// module in its high half and the step in its low half, so a sysop's report
// names the one step that failed.

#include <cstdint>

#include "common/io_error.h"

constexpr uint16_t kPackerModule = 0x0002;

enum class PackStep : uint16_t {
  // The run (pack_message_base.cc, pack_run.cc, pack_pass.cc).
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
  kUndoMissing,  // --undo without a whole .BAK pair
  kUndone,       // --undo's line of what it did
  kTooLittle,    // --if-frees: the line that the pack was not worth it
  kKept,         // --backup's line of where the old pair is
  kUndoRefused,  // --undo refused: the pair or the .BAK pair is not what the last --backup pack left
  kUndoNote,     // --backup's note of what it left, for --undo
  kRunAs,        // whose rights the run has (run_as.cc)
  kRepaired,     // --repair's lines of what it changed
  kRepairLeft,   // code 13: --repair's mended text would still be read wrong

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

// What the step at `location` was doing, in words, for the line that gives
// a failure's reason ("opening the base for writing"); nullptr for a
// location that is none of the packer's.
inline const char* PackerStepDoing(IoLocation location) {
  if (location >> 16 != kPackerModule) return nullptr;
  auto step = static_cast<uint16_t>(location & 0xFFFF);
  switch (static_cast<CheckStep>(step)) {
    case CheckStep::kConfiguration: return "loading the configuration";
    case CheckStep::kOpenBase: return "opening the base for reading";
    case CheckStep::kOpenText: return "opening the text for reading";
    case CheckStep::kReadLine: return "reading a line of the text";
    case CheckStep::kReadRecord: return "reading a record of the base";
    case CheckStep::kClose: return "closing the base";
    case CheckStep::kReport: return "writing the report";
  }
  switch (static_cast<PackStep>(step)) {
    case PackStep::kTitle: return "writing the title";
    case PackStep::kUnderline: return "writing the title's underline";
    case PackStep::kEmptyLine: return "writing the line under the title";
    case PackStep::kMissingBase: return "looking for the base";
    case PackStep::kMissingText: return "looking for the text";
    case PackStep::kCompacting: return "writing \"Compactando...\"";
    case PackStep::kOpenBase: return "opening the base for writing";
    case PackStep::kOpenText: return "opening the text for reading";
    case PackStep::kCreateNewBase: return "creating the new base TMP1.TMP";
    case PackStep::kCreateNewText: return "creating the new text TMP2.TMP";
    case PackStep::kReadRecord: return "reading a record of the base";
    case PackStep::kWriteRecord: return "writing a record to the new base";
    case PackStep::kReadLine: return "reading a line of the text";
    case PackStep::kWriteLine: return "writing a line to the new text";
    case PackStep::kGlyph: return "writing the progress glyph";
    case PackStep::kCount: return "writing the count of deleted messages";
    case PackStep::kSyncNewBase: return "flushing the new base to disk";
    case PackStep::kSyncNewText: return "flushing the new text to disk";
    case PackStep::kCloseBase: return "closing the base";
    case PackStep::kCloseText: return "closing the text";
    case PackStep::kCloseNewBase: return "closing the new base";
    case PackStep::kCloseNewText: return "closing the new text";
    case PackStep::kDone: return "writing \"Listo.\"";
    case PackStep::kLockBoard: return "locking the board";
    case PackStep::kRecover: return "recovering an interrupted replacement";
    case PackStep::kResolveNames: return "resolving the names of the base";
    case PackStep::kCheckOld: return "checking the old files";
    case PackStep::kStage: return "staging the new files beside the old";
    case PackStep::kBackup: return "keeping the old files under their backup names";
    case PackStep::kReplace: return "renaming the new files over the old";
    case PackStep::kSyncDirectory: return "flushing the message directory to disk";
    case PackStep::kRemoveBackup: return "removing the backup names";
    case PackStep::kRemoveWorkFile: return "removing the working files";
    case PackStep::kFollowLink: return "following a link in the message directory";
    case PackStep::kBaseChanged: return "packing a base that changed while it was packed";
    case PackStep::kNameTaken: return "making sure the replacement's own names are free";
    case PackStep::kPreflight: return "making sure the replacement can be done";
    case PackStep::kUndoMissing: return "looking for the backup pair to put back";
    case PackStep::kUndone: return "writing what the undo did";
    case PackStep::kTooLittle: return "writing that the pack frees too little";
    case PackStep::kKept: return "writing where the old pair is kept";
    case PackStep::kUndoRefused: return "making sure the undo puts back the pair the last --backup pack replaced";
    case PackStep::kUndoNote: return "noting what the pack leaves, for --undo";
    case PackStep::kRunAs: return "checking whose board this is";
    case PackStep::kRepaired: return "writing what the repair changed";
    case PackStep::kRepairLeft: return "looking the mended text over";
    case PackStep::kWriteJournal: return "writing the replacement's record";
    case PackStep::kGiveOwnership: return "giving the new files the old owner and mode";
    case PackStep::kRemoveJournal: return "removing the replacement's record";
    case PackStep::kScanOpenText: return "opening the text to look it over";
    case PackStep::kScanReadText: return "looking the text over";
    case PackStep::kScanOpenBase: return "opening the base to look it over";
    case PackStep::kScanReadBase: return "looking the base over";
    case PackStep::kDamagedText: return "looking the text over";
  }
  return nullptr;
}
