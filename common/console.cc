#include "common/console.h"

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/dos_error.h"
#include "common/failure_reason.h"
#include "common/gathered_text.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"

namespace {

constexpr int kStandardError = 2;

bool opened = false;
bool is_terminal = false;
// A descriptor of standard error's terminal, for its modes; the text itself
// goes to standard error.
volatile sig_atomic_t terminal_fd = -1;

termios saved_modes;
volatile sig_atomic_t modes_changed = 0;

// While the gathered text is being written out: its own write goes through
// the console's front, which must not write it out again.
bool writing_out = false;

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

// Writes what was kept back, ahead of what was gathered after it: its own write
// goes through the console's front, which would write the gathered text out
// first.
void WriteKeptBack() {
  const bool was_writing_out = writing_out;
  writing_out = true;
  WriteRaw(KeptBackText());
  writing_out = was_writing_out;
}

long WriteAll(std::string_view bytes) {
  if (!KeepingBack()) return WriteRaw(bytes);
  AddKeptBack(bytes);
  return 0;
}

// False when the write failed; its code is then pending. A write that gave
// way to a break leaves no code: the break is acted on instead.
bool WriteOut() {
  if (GatheredText().empty() || writing_out) return true;
  writing_out = true;  // its own write goes through the console's front too
  long result = WriteAll(GatheredText());
  ClearGathered();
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
  IoLocation at = 0;
  bool step = StepWaits(&at);
  if (WriteOut()) return true;
  if (step && !BreakSignalsHeld()) CheckIo(at);
  return false;
}

// Descriptors that FileStat, through the front, found regular files: a read
// or write of one is over within a refresh, and the console's text need not
// go out before it. Any other descriptor may be a pipe or a terminal; the
// standard ones are never counted, since standard output may be the
// console's own file (2>&1), where the order of their bytes counts.
constexpr int kFirstFileFd = 3;
std::vector<bool> regular_fds;

bool KnownRegular(int fd) {
  return fd >= 0 && static_cast<size_t>(fd) < regular_fds.size() && regular_fds[static_cast<size_t>(fd)];
}

void NoteRegular(int fd, bool regular) {
  if (fd < kFirstFileFd) return;
  if (static_cast<size_t>(fd) >= regular_fds.size()) {
    if (!regular) return;
    regular_fds.resize(static_cast<size_t>(fd) + 1);
  }
  regular_fds[static_cast<size_t>(fd)] = regular;
}

// Before each host call that can wait: with `slow` true before opens, fsyncs
// and writes to anything but a regular file (which may wait long, or put
// output on a screen), false before reads and writes of regular files, which
// write out only once a refresh has passed.
void BeforeDeviceCall(bool slow) {
  if (GatheredText().empty() || writing_out) return;
  if (slow || RefreshPassed()) WriteOutInFlow();
}

// Stands in front of the installed host while the console is open, so that
// what is gathered shows before a call that may wait.
class GatheredTextFirst : public HostWrapper {
 public:
  GatheredTextFirst() : HostWrapper(nullptr) {}  // SetHostFront sets the target
  int Open(const std::string& path, int flags, mode_t mode) override {
    BeforeDeviceCall(true);
    int fd = HostWrapper::Open(path, flags, mode);
    NoteRegular(fd, false);  // not known until its FileStat says so
    return fd;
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
    BeforeDeviceCall(!KnownRegular(fd));
    return HostWrapper::Write(fd, buffer, count);
  }
  int FileStat(int fd, FileInfo* info) override {
    int result = HostWrapper::FileStat(fd, info);
    if (result == 0) NoteRegular(fd, info->regular);
    return result;
  }
  int Close(int fd) override {
    NoteRegular(fd, false);
    return HostWrapper::Close(fd);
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
  if (KeepingBack()) {
    StopKeepingBack();  // first: in a signal handler nothing may be added
    if (EndingStatus() == 0) {
      ClearGathered();
      SetCursorColumn(0);
      RestoreModes();
      return;
    }
    WriteKeptBack();  // then what was gathered after it
  }
  WriteOut();
  if (is_terminal && CursorColumn() != 0) {
    WriteAll("\r\n");
    SetCursorColumn(0);
  }
  NoteConsoleLineOpen(CursorColumn() != 0);
  RestoreModes();
}

// What a break shows before the program ends, wherever it is acted on: the
// text gathered so far, then for the break key "^C" and a line end, with the
// terminal's waiting input discarded. A stuck console shows nothing more.
void ShowBreak() {
  WriteOut();
  if (PendingBreak() != BreakKind::kKey) return;
  WriteAll("^C\r\n");
  SetCursorColumn(0);
  if (is_terminal) host().FlushTerminalInput(terminal_fd);
}

void ActOnBreak() {
  if (BreakEnds()) EndOnBreak();
}

// After a write was gathered: the checked step at `step` (if any) noted as
// the one whose text waits, and what waits written out now at a line end, a
// refresh or a waiting break.
void AfterGathering(const IoLocation* step, bool line_end) {
  if (step) NoteWaitingStep(*step);
  if (PendingBreak() == BreakKind::kNone && !line_end && !RefreshDue()) return;
  if (WriteOutInFlow()) ActOnBreak();
}

// A console write; `step`, for a checked one, is where it is checked.
void Write(std::string_view text, const IoLocation* step) {
  if (PendingIoError() != 0) return;
  EnsureOpen();
  if (!GatherText(text, WriteOutInFlow)) return;
  AfterGathering(step, !text.empty() && text.back() == '\n');
}

// ConsoleWriteTurns; `step`, for checked turns, is where they are checked.
void WriteTurns(TurningGlyph& glyph, long turns, const IoLocation* step) {
  if (PendingIoError() != 0 || turns <= 0 || glyph.glyphs.empty()) return;
  EnsureOpen();
  if (!GatherTurns(glyph, turns, is_terminal, WriteOut)) return;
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

void KeepConsoleQuiet() { KeepBackText(); }

void SpeakUpConsole() {
  if (!KeepingBack()) return;
  StopKeepingBack();
  WriteKeptBack();  // what is gathered follows it
  ClearKeptBack();
}

void CloseConsole() {
  if (!opened) return;
  FinishScreen();
  ClearKeptBack();
  int fd = terminal_fd;
  terminal_fd = -1;
  if (fd >= 0) (void)host().Close(fd);  // only the modes went through it
  SetHostFront(nullptr);
  opened = false;
  is_terminal = false;
  SetCursorColumn(0);
  ClearGathered();
  stuck = false;
  ForgetRefresh();
  regular_fds.clear();
}

void ResetConsoleForTest() {
  // What --quiet kept back is dropped, not shown: the run it was kept for
  // never ends.
  if (KeepingBack()) ResetGatheredTextForTest();
  CloseConsole();
  ResetGatheredTextForTest();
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
  SetCursorColumn(0);
}

void ConsoleWrite(std::string_view text) { Write(text, nullptr); }

void EndOnPendingBreak() {
  if (PendingBreak() != BreakKind::kNone) Write({}, nullptr);
}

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
  std::string bytes = CursorColumn() != 0 ? "\r\n" : "";
  bytes += Cp437ToGlyphs(line);  // no byte of it acts on the terminal
  bytes += "\r\n";
  // A note is no step of the program: one that cannot be shown is lost.
  WriteAll(bytes);
  SetCursorColumn(0);
}
