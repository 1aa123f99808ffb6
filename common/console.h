#pragma once
// The console: the controlling terminal when there is one, else standard
// error. Bytes are shown as their code page 437 glyphs in UTF-8; BEL, BS, LF
// and CR stay control bytes. Text shows at once, line end or not.
//
// Console writes follow the file rules: while an I/O error is pending they do
// nothing, and a failing write leaves a pending code. A pending break is acted
// on after the text of a write has shown.

#include <string_view>

void OpenConsole();
void CloseConsole();
// True when the console is standard error (no controlling terminal).
bool ConsoleIsStandardError();
// ESC [ H ESC [ 2 J: clear, cursor to column 1, row 1. Runs even while an error is pending.
void ClearScreen();
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});

// The break key's echo: "^C" and CR LF, shown even while an error is
// pending, then the terminal's waiting input is discarded.
void ConsoleEchoBreak();
