#include "common/console.h"

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/cp437.h"
#include "common/dos_error.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"

namespace {

constexpr int kStandardError = 2;
// A screen refresh, and how many writes go out at once within one.
constexpr long long kRefreshMs = 30;
constexpr int kWritesPerRefresh = 8;
constexpr size_t kGatherCapacity = 65536;

bool opened = false;
bool is_terminal = false;
// A descriptor of standard error's terminal, for its modes; the text itself
// goes to standard error.
volatile sig_atomic_t terminal_fd = -1;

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
bool writing_out = false;
int column = 0;           // of the cursor, from 0, as far as the text tells
long long refresh_start = LLONG_MIN / 2;
int refresh_writes = 0;

// --quiet: what would have been written, until the end shows or drops it.
bool holding = false;
std::string held;
size_t turn_end = SIZE_MAX;  // gathered_size just after a held glyph turn

termios saved_modes;
volatile sig_atomic_t modes_changed = 0;

// The first checked step (ShowStep) whose text waits in `gathered`: a
// failing write-out of it is that step's failure, as if its own write had
// failed.
bool step_waits = false;
IoLocation waiting_step = 0;

// Set once a write gave way to a break (a pipe nobody reads, a terminal
// stopped with Ctrl-S): from then on nothing more is written, since any
// write could wait for ever, and the break ends the program.
bool stuck = false;

// With a break waiting, how long a write may wait for room before the
// console counts as stuck, and the most it then writes at once: a pipe with
// any room takes PIPE_BUF bytes without waiting.
constexpr int kBreakRoomMs = 1000;
constexpr size_t kBreakWriteBytes = PIPE_BUF;

// Writes every byte: 0, or the failing host result (-EIO for a write that
// wrote nothing, -EINTR when the console is stuck).
long WriteRaw(std::string_view bytes) {
  if (stuck) return -EINTR;
  size_t done = 0;
  while (done < bytes.size()) {
    // A break that came before this write sends no signal to end it: the
    // write goes ahead only where there is room.
    bool breaking = BreakWaits();
    if (breaking && host().WaitForRoom(kStandardError, kBreakRoomMs) <= 0) {
      stuck = true;
      return -EINTR;
    }
    size_t part = bytes.size() - done;
    if (breaking) part = std::min(part, kBreakWriteBytes);
    long n = host().Write(kStandardError, bytes.data() + done, part);
    // A write cut short with a break waiting was interrupted: the rest
    // would wait where the first part did.
    bool cut = n > 0 && static_cast<size_t>(n) < part && BreakWaits();
    if (n == -EINTR || cut) {
      stuck = true;
      return -EINTR;
    }
    if (n < 0) return n;
    if (n == 0) return -EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes what was held, ahead of what was gathered after it: its own write
// goes through the console's front, which would write the gathered text out
// first.
void WriteHeld() {
  const bool was_writing_out = writing_out;
  writing_out = true;
  WriteRaw(held);
  writing_out = was_writing_out;
}

long WriteAll(std::string_view bytes) {
  if (!holding) return WriteRaw(bytes);
  held.append(bytes);
  return 0;
}

// False when the write failed; its code is then pending. A write that gave
// way to a break leaves no code: the break is acted on instead.
bool WriteOut() {
  if (gathered_size == 0 || writing_out) return true;
  writing_out = true;  // its own write goes through the console's front too
  long result = WriteAll(std::string_view(gathered, gathered_size));
  gathered_size = 0;
  turn_end = SIZE_MAX;
  step_waits = false;
  writing_out = false;
  if (result == -EINTR) return true;
  return !FailedHostCall(result, HostStep::kWrite, "/dev/stderr");
}

// WriteOut as the program runs (not as it ends): a failure ends the program
// with the fatal report at the first checked step whose text it carried,
// where that step's own write would have failed. Without one the code is
// pending, as after any failing console write; so it is while the break
// signals are held, since nothing may cut the replacement of the base.
bool WriteOutInFlow() {
  bool step = step_waits;
  IoLocation at = waiting_step;
  if (WriteOut()) return true;
  if (step && !BreakSignalsHeld()) CheckIo(at);
  return false;
}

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

// Adds the text to what waits, following the cursor's column. False when
// writing out a full buffer failed.
bool Gather(std::string_view text) {
  while (!text.empty()) {
    // Room for the longest glyph of each byte.
    size_t room = (kGatherCapacity - gathered_size) / sizeof(Shown::bytes);
    if (room == 0) {
      if (!WriteOutInFlow()) return false;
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

// Adds `turns` turns of `glyph` to what waits. Held, or on a terminal, the
// turns waiting together are kept as the last: from any column a turn
// leaves the cursor where the one before left it and draws its glyph over
// that one's. To a file or a pipe every byte goes. False when writing out a
// full buffer failed.
bool GatherTurns(TurningGlyph& glyph, long turns) {
  const long count = static_cast<long>(glyph.glyphs.size());
  column = std::max(column, 1);
  if (holding || is_terminal) {
    glyph.shown = static_cast<int>((glyph.shown + turns % count) % count);
    if (gathered_size != turn_end) {
      if (kGatherCapacity - gathered_size < 2 && !WriteOut()) return false;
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
      if (!WriteOut()) return false;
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

// Whether this write goes out now: the first few of each refresh do, the rest
// wait for the next refresh. While writes wait, the clock is read every few
// of them only; the host's calls read it too.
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

// Before each host call that can wait on a device: with `slow` true before
// opens, writes and fsyncs (which may wait long, or put output on a screen),
// false before reads, which write out only once a refresh has passed.
void BeforeDeviceCall(bool slow) {
  if (gathered_size == 0 || writing_out) return;
  if (slow || host().MonotonicMs() - refresh_start >= kRefreshMs) WriteOutInFlow();
}

// Stands in front of the installed host while the console is open, so that
// what is gathered shows before a call that may wait.
class GatheredTextFirst : public HostWrapper {
 public:
  GatheredTextFirst() : HostWrapper(Host::Real()) {}  // SetHostFront sets the target
  int Open(const std::string& path, int flags, mode_t mode) override {
    BeforeDeviceCall(true);
    return HostWrapper::Open(path, flags, mode);
  }
  long Read(int fd, void* buffer, size_t count) override {
    BeforeDeviceCall(false);
    return HostWrapper::Read(fd, buffer, count);
  }
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override {
    BeforeDeviceCall(false);
    return HostWrapper::ReadAt(fd, buffer, count, offset);
  }
  long Write(int fd, const void* buffer, size_t count) override {
    BeforeDeviceCall(true);
    return HostWrapper::Write(fd, buffer, count);
  }
  int Sync(int fd) override {
    BeforeDeviceCall(true);
    return HostWrapper::Sync(fd);
  }
  int SyncDirectory(const std::string& path) override {
    BeforeDeviceCall(true);
    return HostWrapper::SyncDirectory(path);
  }
};
GatheredTextFirst front;

void ShowBreak();

void EnsureOpen() {
  if (opened) return;
  opened = true;
  if (!shown_ready) PrepareShown();
  int fd = host().OpenTerminal();
  is_terminal = fd >= 0;
  terminal_fd = fd;
  SetHostFront(&front);
  SetBreakAction(ShowBreak);
  AddExitHook(CloseConsole);
}

// Echo off while the program runs, when it has the terminal, and the text
// already written kept when Ctrl-C comes (the terminal would otherwise drop
// what it has not shown yet, a glyph cut in half); safe in a signal handler
// (it runs again after a stop).
void HideEcho() {
  int fd = terminal_fd;
  if (fd < 0 || modes_changed || !host().TerminalInForeground(fd)) return;
  termios modes;
  if (host().GetTerminalModes(fd, &modes) != 0) return;
  if ((modes.c_lflag & (ECHO | ECHONL)) == 0 && (modes.c_lflag & NOFLSH) != 0) return;
  saved_modes = modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  modes.c_lflag |= NOFLSH;
  if (host().SetTerminalModes(fd, modes) == 0) modes_changed = 1;
}

// Safe in a signal handler. In the background the shell has the terminal
// and its own modes on it: they stay.
void RestoreModes() {
  if (!modes_changed) return;
  modes_changed = 0;
  int fd = terminal_fd;
  if (host().TerminalInForeground(fd)) host().SetTerminalModes(fd, saved_modes);
}

// What every end does to the screen: what waits is written out, a line in
// the middle on a terminal is ended, and the modes go back. Only write and
// tcsetattr: it also runs in the handler of a signal that ends the process.
void FinishScreen() {
  if (!opened) return;
  if (holding) {
    holding = false;  // first: in a signal handler nothing may be appended
    if (EndingStatus() == 0) {
      gathered_size = 0;
      column = 0;
      RestoreModes();
      return;
    }
    WriteHeld();  // then what was gathered after it
  }
  WriteOut();
  if (is_terminal && column != 0) {
    WriteAll("\r\n");
    column = 0;
  }
  NoteConsoleLineOpen(column != 0);
  RestoreModes();
}

// What a break shows before the program ends, wherever it is acted on: the
// text gathered so far, then for the break key "^C" and a line end, with the
// terminal's waiting input discarded. A stuck console shows nothing more.
void ShowBreak() {
  WriteOut();
  if (PendingBreak() != BreakKind::kKey) return;
  WriteAll("^C\r\n");
  column = 0;
  if (is_terminal) host().FlushTerminalInput(terminal_fd);
}

void ActOnBreak() {
  if (BreakEnds()) EndOnBreak();
}

// After a write was gathered: the checked step at `step` (if any) noted as
// the one whose text waits, and what waits written out now at a line end, a
// refresh or a waiting break.
void AfterGathering(const IoLocation* step, bool line_end) {
  if (step && !step_waits && gathered_size != 0) {
    step_waits = true;
    waiting_step = *step;
  }
  if (PendingBreak() == BreakKind::kNone && !line_end && !RefreshDue()) return;
  if (WriteOutInFlow()) ActOnBreak();
}

// A console write; `step`, for a checked one, is where it is checked.
void Write(std::string_view text, const IoLocation* step) {
  if (PendingIoError() != 0) return;
  EnsureOpen();
  if (!Gather(text)) return;
  AfterGathering(step, !text.empty() && text.back() == '\n');
}

// ConsoleWriteTurns; `step`, for checked turns, is where they are checked.
void WriteTurns(TurningGlyph& glyph, long turns, const IoLocation* step) {
  if (PendingIoError() != 0 || turns <= 0 || glyph.glyphs.empty()) return;
  EnsureOpen();
  if (!GatherTurns(glyph, turns)) return;
  AfterGathering(step, false);
}

}  // namespace

void OpenConsole() {
  EnsureOpen();
  // CloseConsole does this on every end the program sees; the signals that
  // end a process bypass it.
  AddSignalSafeExitHook(FinishScreen);
  if (!is_terminal) return;
  SetJobControlHooks(RestoreModes, HideEcho);
  HideEcho();
}

void HoldConsole() { holding = true; }

void SpeakUpConsole() {
  if (!holding) return;
  holding = false;
  WriteHeld();  // what is gathered follows it
  held.clear();
}

void CloseConsole() {
  if (!opened) return;
  FinishScreen();
  held.clear();
  int fd = terminal_fd;
  terminal_fd = -1;
  if (fd >= 0) (void)host().Close(fd);  // only the modes went through it
  SetHostFront(nullptr);
  opened = false;
  is_terminal = false;
  column = 0;
  gathered_size = 0;
  step_waits = false;
  stuck = false;
  refresh_start = LLONG_MIN / 2;
  refresh_writes = 0;
}

void ResetConsoleForTest() {
  CloseConsole();
  holding = false;
  held.clear();
  turn_end = SIZE_MAX;
  writing_out = false;
  modes_changed = 0;
}

bool ConsoleIsTerminal() {
  EnsureOpen();
  return is_terminal;
}

void ClearScreen() {
  EnsureOpen();
  WriteOut();
  // A screen clear never failed on the old console; nothing to report here.
  WriteAll("\x1b[H\x1b[2J");
  column = 0;
}

void ConsoleWrite(std::string_view text) { Write(text, nullptr); }

void ConsoleWriteTurns(TurningGlyph& glyph, long turns) { WriteTurns(glyph, turns, nullptr); }

void ShowTurns(TurningGlyph& glyph, long turns, IoLocation location) {
  WriteTurns(glyph, turns, &location);
  CheckIo(location);
}

void ShowStep(std::string_view text, IoLocation location) {
  Write(text, &location);
  CheckIo(location);
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWrite(line);
}

void FlushConsole() { WriteOutInFlow(); }

void ConsoleWriteNote(std::string_view line) {
  EnsureOpen();
  WriteOut();
  std::string bytes = column != 0 ? "\r\n" : "";
  bytes += Cp437ToGlyphs(line);  // no byte of it acts on the terminal
  bytes += "\r\n";
  // A note is no step of the program: one that cannot be shown is lost.
  WriteAll(bytes);
  column = 0;
}
