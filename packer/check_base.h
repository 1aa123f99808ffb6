#pragma once

#include <string>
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
// Never returns. Status 0 no problem, 3 problems found; 1 or 2 with the
// pack's "NO SE ENCUENTRA" line when the base or the text is missing; 2
// through the errorlevel exit when CONFIG.QVL is missing; the fatal I/O
// report's code when a file cannot be read; 255 after a break.

[[noreturn]] void CheckMessageBase(bool list_all);

// What a pack of the pair would make, from the check's own pass over it (no
// line copied, nothing written): the bytes of the pair before and after, and
// the records it would drop. A read that fails ends the program with the
// check's fatal report.
struct PackForecast {
  long long before = 0, after = 0, deleted = 0;
};
PackForecast ForecastPack(const std::string& base_name, const std::string& text_name);
