#include "common/console.h"

#include <string>

#include "common/cp437.h"
#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"

namespace {

constexpr int kStandardError = 2;

int console_fd = -1;
bool console_is_terminal = false;

void EnsureOpen() {
  if (console_fd < 0) OpenConsole();
}

// Writes every byte; the host error (positive errno) or 0.
int WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    long n = host().Write(console_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void OpenConsole() {
  if (console_fd >= 0) return;
  int fd = host().OpenTerminal();
  console_is_terminal = fd >= 0;
  console_fd = console_is_terminal ? fd : kStandardError;
}

void CloseConsole() {
  if (console_fd >= 0 && console_is_terminal) host().Close(console_fd);
  console_fd = -1;
  console_is_terminal = false;
}

bool ConsoleIsStandardError() {
  EnsureOpen();
  return !console_is_terminal;
}

void ClearScreen() {
  EnsureOpen();
  // A screen clear never failed on the old console; nothing to report here.
  WriteAll("\x1b[H\x1b[2J");
}

void ConsoleWrite(std::string_view text) {
  if (PendingIoError() != 0) return;
  EnsureOpen();
  if (int error = WriteAll(Cp437ToConsole(text))) {
    SetIoError(DosErrorFromErrno(error, HostStep::kWrite));
    return;
  }
  ActOnBreak();
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWrite(line);
}

void ConsoleEchoBreak() {
  EnsureOpen();
  WriteAll("^C\r\n");
  if (console_is_terminal) host().FlushTerminalInput(console_fd);
}
