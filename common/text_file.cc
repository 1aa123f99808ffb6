#include "common/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"
#include "common/out_of_memory.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = 0x1A;

void ResetBuffers(TextFile& file) {
  file.in_pos = file.in_len = 0;
  file.in_base = 0;
  file.data_ended = false;
  file.jumped = false;
  file.hold_on_jump = false;
  file.sized_at = 0;
  file.held.reset();
  file.held_capacity = 0;
  file.out_len = 0;
  file.out_capacity = kTextOutputBufferSize;
}

char* Bytes(TextFile& file) { return file.held ? file.held.get() : file.in; }

// A read that found the end of the data: the data has ended, unless another
// program cut the file, whose missing lines would read as empty ones.
void NoteEnd(TextFile& file) {
  file.data_ended = true;
  if (file.in_base + file.in_len < file.sized_at) {
    const char* what = "the file was cut short while read";
    SetIoError(kDosReadPastEnd, {.path = PathFromRoot(file.path), .what = what, .doing = {}});
  }
}

// What a read into the buffer gave: its bytes join the unread ones; at the
// end of the data, or on a failure (its code left pending), false.
bool TakeRead(TextFile& file, long n) {
  if (FailedHostCall(n, HostStep::kRead, file.path)) return false;
  if (n == 0) {
    NoteEnd(file);
    return false;
  }
  file.in_len += n;
  return true;
}

// Reads the next block of a held text after what is held.
bool FillHeld(TextFile& file) {
  if (file.in_len + kTextHeldBlock > file.held_capacity) {
    // The file grew since it was sized: more room, the bytes kept (realloc
    // moves the pages of a big block rather than copying them).
    long long capacity = std::max(2 * file.held_capacity, file.in_len + kTextHeldBlock);
    void* room = std::realloc(file.held.get(), static_cast<size_t>(capacity));
    if (!room) {
      SetIoError(kDosHeapOverflow);
      return false;
    }
    (void)file.held.release();  // now owned as `room`
    file.held.reset(static_cast<char*>(room));
    file.held_capacity = capacity;
  }
  long n = host().ReadAt(file.fd, file.held.get() + file.in_len, kTextHeldBlock, file.in_len);
  return TakeRead(file, n);
}

// Makes at least one unread byte available; false at the end of the data or
// on a failing read (which leaves its code pending).
bool Fill(TextFile& file) {
  if (file.in_pos < file.in_len) return true;
  if (file.data_ended) return false;
  if (file.held) return FillHeld(file);
  // The first block after a jump is small: a jump mostly reads a few lines.
  size_t block = file.jumped ? kTextJumpBlockSize : kTextInputBufferSize;
  file.jumped = false;
  // A block goes after the one before while there is room; else the last
  // bytes of the buffer move to the front first, so that a jump a few lines
  // back still lands in the buffer.
  if (file.in_len + static_cast<long long>(block) > static_cast<long long>(sizeof file.in)) {
    long long behind = std::min<long long>(file.in_len, kTextKeptBehind);
    std::memmove(file.in, file.in + file.in_len - behind, static_cast<size_t>(behind));
    file.in_base += file.in_len - behind;
    file.in_pos = file.in_len = behind;
  }
  char* into = file.in + file.in_len;
  // A disk file is read by offset, so a jump costs no host call of its own.
  long n = file.standard_stream ? host().Read(file.fd, into, block)
                                : host().ReadAt(file.fd, into, block, file.in_base + file.in_len);
  return TakeRead(file, n);
}

void FlushOutput(TextFile& file) {
  WriteOut(file.fd, file.out.data(), file.out_len, file.path);
  file.out_len = 0;
}

bool ReadyForReading(TextFile& file) {
  if (file.mode == TextMode::kRead) return true;
  SetIoError(file.mode == TextMode::kClosed ? kDosFileNotOpen : kDosNotOpenForInput);
  return false;
}

// The line rules: take the characters before the first CR or Ctrl-Z, keeping
// no more than `capacity` of them (-1: all); then skip the rest of the line up
// to and including its CR, and one LF right after that CR. A Ctrl-Z is never
// consumed.
template <typename Keep>
void ReadLineInto(TextFile& file, long capacity, Keep keep) {
  if (PendingIoError() != 0 || !ReadyForReading(file)) return;
  long kept = 0;
  while (Fill(file)) {
    const char* start = Bytes(file) + file.in_pos;
    size_t available = static_cast<size_t>(file.in_len - file.in_pos);
    size_t length = available;
    if (const void* cr = std::memchr(start, kCarriageReturn, length)) {
      length = static_cast<size_t>(static_cast<const char*>(cr) - start);
    }
    if (const void* mark = std::memchr(start, kEndOfText, length)) {
      length = static_cast<size_t>(static_cast<const char*>(mark) - start);
    }
    size_t wanted = length;
    if (capacity >= 0) wanted = std::min<size_t>(length, static_cast<size_t>(capacity - kept));
    keep(start, wanted);
    if (PendingIoError() != 0) return;  // the taker failed: the step ends here
    kept += static_cast<long>(wanted);
    file.in_pos += static_cast<long long>(length);
    if (length == available) continue;  // the line goes on in the next block
    if (start[length] == kEndOfText) return;
    ++file.in_pos;  // the CR
    if (Fill(file) && Bytes(file)[file.in_pos] == kLineFeed) ++file.in_pos;
    return;
  }
}

void OpenText(TextFile& file, std::string_view name, OpenIntent intent, TextMode mode) {
  if (file.mode != TextMode::kClosed) CloseText(file);
  ResetBuffers(file);
  if (name.empty()) {
    file.fd = mode == TextMode::kRead ? STDIN_FILENO : STDOUT_FILENO;
    file.standard_stream = true;
    file.path = mode == TextMode::kRead ? "/dev/stdin" : "/dev/stdout";
    file.mode = mode;
    return;
  }
  OpenedFile opened = OpenDosFile(name, intent);
  file.path = opened.path;
  if (opened.error) {
    SetIoError(opened.error, std::move(opened.reason));
    return;
  }
  file.fd = opened.fd;
  file.standard_stream = false;
  file.mode = mode;
}

// The first jump back: from here on every byte read from the start stays.
// Room for the whole file and one block more, taken from memory only as it
// is read into; the start is read again into it.
void StartHolding(TextFile& file) {
  long long capacity = file.sized_at + kTextHeldBlock;
  file.held.reset(static_cast<char*>(std::malloc(static_cast<size_t>(capacity))));
  file.hold_on_jump = false;
  if (!file.held) return;  // no room: on in blocks
  file.held_capacity = capacity;
  file.in_base = file.in_pos = file.in_len = 0;
  file.data_ended = false;
  file.jumped = false;
}

}  // namespace

void OpenTextRead(TextFile& file, std::string_view name) {
  OpenText(file, name, OpenIntent::kRead, TextMode::kRead);
}

void OpenTextWrite(TextFile& file, std::string_view name) {
  OpenText(file, name, OpenIntent::kCreateWrite, TextMode::kWrite);
}

void OpenTextAppend(TextFile& file, std::string_view name) {
  OpenText(file, name, OpenIntent::kReadWrite, TextMode::kWrite);
  if (file.mode != TextMode::kWrite || file.standard_stream) return;
  // A Ctrl-Z in the last 128 bytes ends the old text: cut the file there.
  long long size = host().Seek(file.fd, 0, SEEK_END);
  if (FailedHostCall(size, HostStep::kSeek, file.path)) return;
  long long tail_start = size > kTextOutputBufferSize ? size - kTextOutputBufferSize : 0;
  char tail[kTextOutputBufferSize];
  long n = host().ReadAt(file.fd, tail, static_cast<size_t>(size - tail_start), tail_start);
  if (FailedHostCall(n, HostStep::kRead, file.path)) return;
  if (const void* mark = std::memchr(tail, kEndOfText, static_cast<size_t>(n))) {
    long long cut = tail_start + (static_cast<const char*>(mark) - tail);
    if (FailedHostCall(host().Truncate(file.fd, cut), HostStep::kWrite, file.path)) return;
  }
  FailedHostCall(host().Seek(file.fd, 0, SEEK_END), HostStep::kSeek, file.path);
}

void CloseText(TextFile& file) {
  if (file.mode == TextMode::kClosed) {
    SetIoError(kDosFileNotOpen);
    return;
  }
  if (file.mode == TextMode::kWrite) FlushOutput(file);
  if (!file.standard_stream) {
    FailedHostCall(host().Close(file.fd), HostStep::kClose, file.path);
  }
  file.fd = -1;
  file.mode = TextMode::kClosed;
  ResetBuffers(file);
}

void ReadLine(TextFile& file, BoundedString& line) {
  line.Clear();
  ReadLineInto(file, line.capacity(),
               [&](const char* bytes, size_t n) { line.Append(std::string_view(bytes, n)); });
}

void ReadWholeLine(TextFile& file, std::string& line) {
  line.clear();
  ReadLineInto(file, -1, [&](const char* bytes, size_t n) { line.append(bytes, n); });
}

std::string_view ReadLineView(TextFile& file) {
  if (!file.held) {
    ReadWholeLine(file, file.line);
    return file.line;
  }
  // A held line lies whole in memory; only its end is to be found.
  long long start = file.in_pos;
  size_t length = 0;
  ReadLineInto(file, -1, [&](const char*, size_t n) { length += n; });
  return std::string_view(file.held.get() + start, length);
}

void ReadLinePieces(TextFile& file, const std::function<void(std::string_view)>& take) {
  ReadLineInto(file, -1, [&](const char* bytes, size_t n) {
    if (n > 0) take(std::string_view(bytes, n));
  });
}

void SkipLine(TextFile& file) {
  ReadLineInto(file, 0, [](const char*, size_t) {});
}

bool EndOfText(TextFile& file) {
  if (PendingIoError() != 0) return false;
  if (!ReadyForReading(file)) return true;
  if (!Fill(file)) return true;
  return Bytes(file)[file.in_pos] == kEndOfText;
}

long long TextPosition(const TextFile& file) { return file.in_base + file.in_pos; }

void HoldTextOnJumpBack(TextFile& file) {
  if (file.mode != TextMode::kRead || file.standard_stream) return;
  if (file.in_base != 0 || file.in_len != 0 || file.data_ended) return;  // not just opened
  // A size that cannot be asked for only costs the holding.
  long long size = host().Seek(file.fd, 0, SEEK_END);
  if (size < 0) return;
  file.sized_at = size;
  file.hold_on_jump = true;
}

void SeekText(TextFile& file, long long offset) {
  if (!ReadyForReading(file)) return;
  if (offset >= file.in_base && offset <= file.in_base + file.in_len) {
    file.in_pos = offset - file.in_base;
    return;
  }
  if (!file.held && file.hold_on_jump && offset < file.in_base) StartHolding(file);
  if (file.held) {  // ahead of what is held: read on up to there
    file.in_pos = file.in_len;
    while (file.in_pos < offset && Fill(file)) file.in_pos = std::min(offset, file.in_len);
    return;
  }
  if (file.standard_stream) return SetIoError(kDosSeekError);
  file.in_base = offset;
  file.in_pos = file.in_len = 0;
  file.data_ended = false;
  file.jumped = true;
}

void WriteText(TextFile& file, std::string_view text) {
  if (PendingIoError() != 0) return;
  if (file.mode != TextMode::kWrite) {
    SetIoError(file.mode == TextMode::kClosed ? kDosFileNotOpen : kDosNotOpenForOutput);
    return;
  }
  while (!text.empty()) {
    if (file.out.size() != static_cast<size_t>(file.out_capacity)) file.out.resize(file.out_capacity);
    size_t n = std::min(text.size(), static_cast<size_t>(file.out_capacity - file.out_len));
    std::memcpy(file.out.data() + file.out_len, text.data(), n);
    file.out_len += static_cast<int>(n);
    text.remove_prefix(n);
    if (file.out_len == file.out_capacity) {
      FlushOutput(file);
      if (PendingIoError() != 0) return;
    }
  }
}

void WriteLine(TextFile& file, std::string_view text) {
  WriteText(file, text);
  WriteText(file, "\r\n");
}

void SetTextBuffer(TextFile& file, int bytes) {
  if (file.mode != TextMode::kWrite) return;
  FlushOutput(file);
  file.out_capacity = std::max(bytes, kTextOutputBufferSize);
}

void SyncText(TextFile& file) {
  if (file.mode != TextMode::kWrite) {
    SetIoError(file.mode == TextMode::kClosed ? kDosFileNotOpen : kDosNotOpenForOutput);
    return;
  }
  FlushOutput(file);
  FailedHostCall(host().Sync(file.fd), HostStep::kSync, file.path);
}
