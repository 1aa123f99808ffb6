#pragma once
// What the console (common/console.h) has gathered and not yet written out:
// the bytes of its writes as their glyphs, in one 64 KiB buffer; the column
// they leave the cursor at; the glyph turns that wait together, kept as the
// last of them where each draws over the one before; the first checked step
// whose text waits; the refresh that says when a write goes out; and, under
// --quiet, the text kept back until the end. The console alone writes it out.

#include <string>
#include <string_view>

#include "common/io_error.h"

// A glyph that turns where it stands, through `glyphs` (printable ASCII) in
// order: `shown` is the index of the one on the screen.
struct TurningGlyph {
  std::string_view glyphs;
  int shown = 0;
};

// What waits to be written out.
std::string_view GatheredText();
// It went out (or is dropped): nothing waits, no turn, no checked step.
void ClearGathered();

// Adds the glyphs of `text`, following the cursor's column. A full buffer
// is written out by `write_out` first; false when that failed.
bool GatherText(std::string_view text, bool (*write_out)());
// Adds `turns` turns of `glyph`, each a backspace and the next glyph. With
// `draw_over` (a terminal) or while the text is kept back, the turns that
// wait together are kept as the last of them: from any column a turn leaves
// the cursor where the one before left it and draws over its glyph. Else
// every byte is added. As GatherText for a full buffer.
bool GatherTurns(TurningGlyph& glyph, long turns, bool draw_over, bool (*write_out)());

// The cursor's column, from 0, as far as the text tells.
int CursorColumn();
void SetCursorColumn(int column);

// The first checked step whose text waits: its write-out's failure is that
// step's. NoteWaitingStep keeps the first, when text waits.
void NoteWaitingStep(IoLocation step);
bool StepWaits(IoLocation* step);

// Whether this write goes out now: the first of each refresh (30 ms) does,
// the rest wait for the next. RefreshPassed: a refresh has passed since the
// last one began, and the next begins now with the write-out it leads to.
// ForgetRefresh: the next write begins one.
bool RefreshDue();
bool RefreshPassed();
void ForgetRefresh();

// --quiet: text kept back from the console until the end shows or drops it.
void KeepBackText();
bool KeepingBack();
void StopKeepingBack();
void AddKeptBack(std::string_view bytes);
const std::string& KeptBackText();
void ClearKeptBack();

// Only for tests: nothing gathered or kept back, as a program starts.
void ResetGatheredTextForTest();
