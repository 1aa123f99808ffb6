#pragma once
// PackRun: one run of the pack over the board, its steps in the order the
// run takes them, each returning its failure at its report location for the
// run function (pack_message_base.h) to report. It owns what the run holds:
// the options, the pair as it was found, the files of the pass and the
// working files, and whether the run's end is logged already.
//
// While a run exists, an end of the program (a fatal report, a break, a
// signal that ends the process) removes the working files it made and,
// with --log, logs the failed run: the exit hooks reach the one run
// through a process-wide pointer.

#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "packer/board.h"
#include "packer/options.h"
#include "packer/pack_pass.h"

class PackRun {
 public:
  PackRun(const PackerOptions& options, BoardNames names);
  // A run that ends without the program (a test's) removes its working files.
  ~PackRun();
  PackRun(const PackRun&) = delete;
  PackRun& operator=(const PackRun&) = delete;

  const PackerOptions& options() const { return options_; }
  const BoardNames& names() const { return names_; }
  const FoundPair& pair() const { return pair_; }

  // Finds the pair and the directories a run locks: the message directory,
  // the working directory and those the pair's links lead to. False when
  // there is nothing to lock: a failure that loading the configuration
  // left (the next write's to report), or no drive for the message
  // directory (the base counts as missing).
  bool FindPair();
  // FindPair and, under the board's lock (a second packer and the BBS
  // kept off), puts right what an interrupted replacement left. Does
  // nothing when FindPair finds nothing to lock.
  Status Open();
  // The look before anything is made: a text the line rules would read
  // wrong (for --undo, the pair it would put back), what would stop the
  // replacement, and --backup's names.
  Status Look();
  // --undo: puts the .BAK pair back, and logs it.
  Status Undo();
  // --repair: MSG.TXT mended where the damage look found it, the damaged
  // pair kept as .BAK for --undo.
  Status Repair();
  // --if-frees: what a pack would free, without a byte written. `*too_little`
  // when the pack is not worth it: said on the screen and in the log.
  Status Forecast(bool* too_little);
  // The pass, started again while posts come in (the last try gives up),
  // up to the pair replaced. `*pass` what the pass did.
  Status Pack(PassResult* pass);
  // A pass replaced the pair: --backup's line of where the old pair is,
  // and the run's line in the log.
  void LogPacked(const PassResult& pass);
  // The run's line in the log (with --log, on a board with a log), `outcome`
  // for the note when the log cannot be written; the run counts as logged.
  void Log(const std::string& what, const char* outcome);
  // With --log: from here on, an end that did not log itself logs the run
  // as failed or broken off.
  void LogFailureOnEnd();

 private:
  static void RemoveWorkFilesOnEnd();
  static void LogFailedRunOnEnd();
  void LogFailedRun();

  PackerOptions options_;
  BoardNames names_;
  FoundPair pair_;
  std::vector<std::string> lock_dirs_;
  // On the heap: its buffers are large, and no room for them must end the
  // run with code 203, as a stack that cannot grow would not.
  std::unique_ptr<PackFiles> files_;
  // MSG.TXT as the look read it, for the first pass.
  LookedText looked_;
  WorkFiles work_;
  bool logged_ = false;
};
