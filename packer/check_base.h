#pragma once
// CheckMessageBase: qvlmsgpack --check. Reads the pair a pack would read (the
// same CONFIG.QVL, the same names) and tells on standard output what the base
// holds, what a pack would make of it and what is wrong with it, changing
// nothing: no working file, no log line, no recovery, no lock, nothing on the
// console but what the errorlevel exit and the break key show. It works on a
// read-only board.
//
// The report, one line each, LF line ends:
//   "name: value" figures: records, deleted, kept, base bytes, text lines,
//   text bytes, lines reached, orphan lines, shared lines, and the base and
//   text after a pack with the bytes it would free;
//   then one line per problem: "record N: ..." (N from 1, in record order;
//   of each kind the first 20, then "... and N more records with the same
//   problem", unless `list_all`), "MSGS\MSG.TXT: ..." for the text as a
//   whole, one line per name left by an interrupted replacement or an
//   earlier pack's working file, and one per thing that would stop a pack at
//   the replacement (packer/preflight.h): a directory, an old file, an owner
//   or group, the room on a file system.
//
// It is done in two steps: a scan that reads the pair (the base, then the
// text once, in the read the pack's look for damage makes) and finds what
// there is to tell, then the report, written from what the scan found.
//
// Returns the run's end, which the caller acts on: status 0 no problem, 3
// problems found; 1 or 2 with the pack's "NO SE ENCUENTRA" line when the
// base or the text is missing; 2 through the errorlevel exit when
// CONFIG.QVL is missing; the fatal I/O report when a file cannot be read or
// the report cannot be written. A break ends the program with 255.

#include "common/status.h"
#include "packer/board.h"

struct CheckResult {
  int status = 0;  // the exit status
  // Not ok: a read or a write of the report failed, and the run ends with
  // the fatal report at its code and location; the file layer's reason is
  // pending beside it.
  Status failure;
  bool no_configuration = false;  // no CONFIG.QVL: the errorlevel exit, as a pack ends
};
CheckResult CheckMessageBase(bool list_all);
