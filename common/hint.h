#pragma once
// Notes for the sysop that the DOS programs did not write: one line each, in
// English, shown after all of the program's own text (when it ends, however
// it ends). A hint shows only when standard error is a terminal, so that
// without one the console stream is exactly the program's; a note shows
// either way, for what a script's log must tell too.

#include <string>
#include <string_view>

// Keeps `text` (code page 437, like console text) to be shown at the end.
void Hint(std::string text);
void Note(std::string text);

// Drops the notes kept so far: every test starts without any.
void ClearHintsForTest();
