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
//   then one line per problem: "record N: ..." (N from 1, in record order),
//   "MSGS\MSG.TXT: ..." for the text as a whole, and one line per name left
//   by an interrupted replacement or an earlier pack's working file.
//
// Never returns. Status 0 no problem, 3 problems found; 1 or 2 with the
// pack's "NO SE ENCUENTRA" line when the base or the text is missing; 2
// through the errorlevel exit when CONFIG.QVL is missing; the fatal I/O
// report's code when a file cannot be read; 255 after a break.

// With `list_all`, every problem is listed.
[[noreturn]] void CheckMessageBase(bool list_all);
