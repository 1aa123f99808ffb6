#pragma once
// One pass of the pack over the pair: the old pair opened and seen to be the
// pair the run found, the working files TMP1.TMP and TMP2.TMP made, every
// kept message copied with its lines and renumbered from 1, the new pair made
// durable and owned as the old, and the replacement (replace_base.h), with
// --backup's note for --undo. Every step returns its failure at its report
// location; the run reports it.

#include <cstdint>
#include <string>

#include "common/host.h"
#include "common/record_file.h"
#include "common/status.h"
#include "common/text_file.h"
#include "packer/message_text.h"
#include "packer/pair_names.h"
#include "packer/replace_base.h"

// The pair as the run found it: the names of both files, and where links lead.
struct FoundPair {
  PairFile base, text;
};

// The files of one pass, open through the copy loop.
struct PackFiles {
  RecordFile base, new_base;
  MessageText text;
  TextFile new_text;
  // MSG.TXT's lines as the damage look learnt them: adopted by the pass
  // when the text it opens is that file unchanged, else dropped.
  LookedText looked;
};

// The working files a run made: removed on every way out before the
// replacement takes them over, so that a failed or broken pack never leaves
// a disk full of them.
struct WorkFile {
  std::string path;
  FileInfo made;
};
struct WorkFiles {
  WorkFile files[2];
  bool armed = false;
  // While a pass writes them: closed, what waits unwritten dropped, before
  // they are removed (some file systems keep a removed open file under
  // another name until it is closed).
  RecordFile* new_base = nullptr;
  TextFile* new_text = nullptr;
  // Added as an exit hook once the first working file is made: what removes
  // them on an end.
  void (*end_hook)() = nullptr;
};
// Removes the working files still armed, only the files this run made.
void RemoveWorkFiles(WorkFiles& work);

// What a pass did, for the screen and the log.
struct PassResult {
  ReplaceOutcome outcome = ReplaceOutcome::kFailed;
  long long deleted = 0, kept = 0;
  long long old_base = 0, old_text = 0, new_base = 0, new_text = 0;
};

// One pass with `files` (fresh, and open until the run has reported a
// failure). The outcome kChanged: a post came in, nothing replaced. A
// failed status with the outcome kReplaced: replaced, and a step of the
// tidying up failed.
Status PackOnce(const std::string& base_name, const std::string& text_name, const FoundPair& pair, bool backup,
                PackFiles& files, WorkFiles& work, PassResult* pass);
