#pragma once
// The console: standard error, as any Linux tool's status output, so that
// `qvlmsgpack > pack.log 2>&1` logs everything. Bytes are shown as their code
// page 437 glyphs in UTF-8; BEL, BS, LF and CR stay control bytes.
//
// Console writes follow the file rules: while an I/O error is pending they do
// nothing, and a failing write leaves a pending code. A pending break is acted
// on after the text of a write has shown, unless the break signals are held
// or the program's end is settled (process.h): for the break key "^C" and a
// line end follow and the terminal's waiting input is discarded; status 255.
// A write that waits (a pipe nobody reads, a terminal stopped with Ctrl-S)
// gives way to a break: the console is written no more, not even the "^C",
// and the program ends with 255, or, its end settled, goes on to that end.
//
// The bytes are those of every write, in order, but not one system call per
// write: the first write of each refresh (30 ms) goes out at once, the rest
// are gathered and written out in one call once those 30 ms have passed, as
// the next host read, write to a regular file or one of the next few writes
// finds. A write that ends a line, a break, FlushConsole, every open and
// fsync made through host() (the open console stands in front of the
// installed host: SetHostFront), every write to a descriptor not found a
// regular file (by a FileStat through host()) or a standard one, and every
// end of the program write out what is gathered at once. Gathered text that
// fails to go out fails at the first checked step (ShowStep) that showed it:
// the fatal report names that step, and the call that wrote it out is not
// made.
//
// Glyph turns (the packer's indicator, ConsoleWriteTurns) are a backspace and
// a glyph each. On a terminal, the turns that wait to be written out together
// are sent as the last of them: each turn draws over the one before at the
// same place, so the screen is the same whenever the terminal draws it, and a
// break's "^C" still follows the glyph of the turn it came in. To a file or a
// pipe every byte is sent. Other text, backspaces and all, is never dropped.
//
// When standard error is a terminal, OpenConsole turns the terminal's echo of
// typed keys off, so that only the program's own "^C" shows; the modes are
// put back on every way out (and while the program is stopped with Ctrl-Z),
// and a program that ends with the cursor not at column 1 ends the line.
// Without a terminal the stream is exactly the program's text.
//
// Kept quiet (--quiet), the console shows nothing while the program runs: an
// end with status 0 shows nothing at all, not even the screen clear; every
// other end (a failure, a break, a signal) first shows what was kept back
// (common/gathered_text.h), the screen
// as it would have been (the glyph turns of a run of records as the last one
// only, the same screen).

#include <string_view>

#include "common/gathered_text.h"
#include "common/io_error.h"

// The program's console, set up at start: the terminal's modes and what
// puts them back.
void OpenConsole();
// Before OpenConsole: keeps the console quiet (above). SpeakUpConsole shows
// what was kept back and ends the quiet: for text that must show even on
// success.
void KeepConsoleQuiet();
void SpeakUpConsole();
// Writes out what is gathered, ends the line on a terminal when the cursor is
// not at column 1, and puts the terminal's modes back. Runs at every end.
void CloseConsole();
// Only for tests: CloseConsole (what --quiet kept back dropped unshown), as
// a program starts.
void ResetConsoleForTest();
bool ConsoleIsTerminal();
// ESC [ H ESC [ 2 J: clear, cursor to column 1, row 1. Runs even while an error is pending.
void ClearScreen();
void ConsoleWrite(std::string_view text);
// A pending break ends the program here, as after a console write: what is
// gathered goes out, then for the break key "^C" and a line end (status
// 255); with the break signals held or the end settled it waits, as at any
// write. Without a pending break it does nothing. For a step that writes
// nothing for long: the check's scan, a wait for the board's lock.
void EndOnPendingBreak();
// Turns `glyph` `turns` times: the bytes of as many turns, each a backspace
// and the next glyph, as one ConsoleWrite of them would write, gathered as
// any write (a break is acted on after the last of them). The packer turns
// its indicator once per record, a run of records in one call.
void ConsoleWriteTurns(TurningGlyph& glyph, long turns);
// The same as a checked step at `location`, as ShowStep.
void ShowTurns(TurningGlyph& glyph, long turns, IoLocation location);
void ConsoleWriteLine(std::string_view text = {});
// A screen step of a program: the text, then its checked step at `location`
// (a failing write ends the program with the fatal report).
void ShowStep(std::string_view text, IoLocation location);
// Writes out what is gathered, now: before the program waits (the player's
// notes).
void FlushConsole();

// A line that is not the program's own text (a note for the sysop), on a line
// of its own, every byte as its glyph (BEL, BS, LF and CR too); shown even
// while an error is pending, never acting on a break.
void ConsoleWriteNote(std::string_view line);
