#include "common/gathered_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/cp437.h"
#include "common/host.h"

namespace {

// A screen refresh, and how many writes go out at once within one: the
// first, so that a lone write shows at once; the rest wait for the next.
constexpr long long kRefreshMs = 30;
constexpr int kWritesPerRefresh = 1;
constexpr size_t kGatherCapacity = 65536;

// What each byte puts on the console, looked up once (from Cp437ToConsole)
// rather than converted at every write.
struct Shown {
  char bytes[4];
  uint8_t size;
  // What the byte does to the cursor's column: +1, -1 (a backspace, never
  // past column 0), 0 (a bell), or back to 0 (a line end).
  int8_t move;
  bool line_start;
};
Shown shown[256];
bool shown_ready = false;

char gathered[kGatherCapacity];  // console bytes not yet written out
size_t gathered_size = 0;
int column = 0;
long long refresh_start = LLONG_MIN / 2;
int refresh_writes = 0;

bool keeping_back = false;
std::string kept_back;
size_t turn_end = SIZE_MAX;  // gathered_size just after a glyph turn kept as the last

bool step_waits = false;
IoLocation waiting_step = 0;

void PrepareShown() {
  for (int b = 0; b < 256; ++b) {
    std::string bytes = Cp437ToConsole(std::string(1, static_cast<char>(b)));
    shown[b].size = static_cast<uint8_t>(std::min(bytes.size(), sizeof shown[b].bytes));
    std::memcpy(shown[b].bytes, bytes.data(), shown[b].size);
    shown[b].line_start = b == '\r' || b == '\n';
    shown[b].move = b == '\b' ? -1 : b == '\a' || shown[b].line_start ? 0 : 1;
  }
  shown_ready = true;
}

// Turns one after another from the first glyph on, for copying: a run of
// turns from any glyph is one copy from there.
constexpr long kPatternTurns = 4096;
struct TurnPattern {
  std::string glyphs;
  std::string bytes;
};
TurnPattern turn_pattern;

const char* TurnsFrom(std::string_view glyphs, int first) {
  if (turn_pattern.glyphs != glyphs) {
    turn_pattern.glyphs = glyphs;
    turn_pattern.bytes.clear();
    for (size_t i = 0; i < kPatternTurns + glyphs.size(); ++i) {
      turn_pattern.bytes += '\b';
      turn_pattern.bytes += glyphs[i % glyphs.size()];
    }
  }
  return turn_pattern.bytes.data() + 2 * first;
}

}  // namespace

std::string_view GatheredText() { return std::string_view(gathered, gathered_size); }

void ClearGathered() {
  gathered_size = 0;
  turn_end = SIZE_MAX;
  step_waits = false;
}

bool GatherText(std::string_view text, bool (*write_out)()) {
  if (!shown_ready) PrepareShown();
  while (!text.empty()) {
    // Room for the longest glyph of each byte.
    size_t room = (kGatherCapacity - gathered_size) / sizeof(Shown::bytes);
    if (room == 0) {
      if (!write_out()) return false;
      continue;
    }
    std::string_view part = text.substr(0, room);
    text.remove_prefix(part.size());
    char* out = gathered + gathered_size;
    int at = column;
    for (char c : part) {
      const Shown& glyph = shown[static_cast<unsigned char>(c)];
      std::memcpy(out, glyph.bytes, sizeof glyph.bytes);
      out += glyph.size;
      at = glyph.line_start ? 0 : std::max(at + glyph.move, 0);
    }
    column = at;
    gathered_size = static_cast<size_t>(out - gathered);
    turn_end = SIZE_MAX;
  }
  return true;
}

bool GatherTurns(TurningGlyph& glyph, long turns, bool draw_over, bool (*write_out)()) {
  const long count = static_cast<long>(glyph.glyphs.size());
  column = std::max(column, 1);
  if (keeping_back || draw_over) {
    glyph.shown = static_cast<int>((glyph.shown + turns % count) % count);
    if (gathered_size != turn_end) {
      if (kGatherCapacity - gathered_size < 2 && !write_out()) return false;
      gathered_size += 2;
    }
    gathered[gathered_size - 2] = '\b';
    gathered[gathered_size - 1] = glyph.glyphs[static_cast<size_t>(glyph.shown)];
    turn_end = gathered_size;
    return true;
  }
  while (turns > 0) {
    const auto pairs = static_cast<long>((kGatherCapacity - gathered_size) / 2);
    if (pairs == 0) {
      if (!write_out()) return false;
      continue;
    }
    const long n = std::min({turns, pairs, kPatternTurns});
    std::memcpy(gathered + gathered_size, TurnsFrom(glyph.glyphs, static_cast<int>((glyph.shown + 1) % count)),
                2 * static_cast<size_t>(n));
    gathered_size += 2 * static_cast<size_t>(n);
    glyph.shown = static_cast<int>((glyph.shown + n) % count);
    turns -= n;
  }
  turn_end = SIZE_MAX;
  return true;
}

int CursorColumn() { return column; }
void SetCursorColumn(int at) { column = at; }

void NoteWaitingStep(IoLocation step) {
  if (step_waits || gathered_size == 0) return;
  step_waits = true;
  waiting_step = step;
}

bool StepWaits(IoLocation* step) {
  *step = waiting_step;
  return step_waits;
}

// While writes wait, the clock is read every few of them only; the host's
// calls read it too.
bool RefreshDue() {
  constexpr int kClockEvery = 16;
  if (refresh_writes >= kWritesPerRefresh && ++refresh_writes % kClockEvery != 0) return false;
  long long now = host().MonotonicMs();
  if (now - refresh_start >= kRefreshMs) {
    refresh_start = now;
    refresh_writes = 0;
  }
  return refresh_writes++ < kWritesPerRefresh;
}

bool RefreshPassed() {
  long long now = host().MonotonicMs();
  if (now - refresh_start < kRefreshMs) return false;
  refresh_start = now;
  refresh_writes = kWritesPerRefresh;  // the write-out it leads to is this refresh's
  return true;
}

void ForgetRefresh() {
  refresh_start = LLONG_MIN / 2;
  refresh_writes = 0;
}

void KeepBackText() { keeping_back = true; }
bool KeepingBack() { return keeping_back; }
void StopKeepingBack() { keeping_back = false; }
void AddKeptBack(std::string_view bytes) { kept_back.append(bytes); }
const std::string& KeptBackText() { return kept_back; }
void ClearKeptBack() { kept_back.clear(); }

void ResetGatheredTextForTest() {
  ClearGathered();
  column = 0;
  ForgetRefresh();
  keeping_back = false;
  kept_back.clear();
}
