/*
 * Reads and writes text by lines over a TextFile that is closed, reading or writing at any one
 * time. For a read, Fill fetches bytes, StepLine decides how many belong to the line, and
 * ReadLineInto repeats the two until the line ends, handing the characters to the taker its caller
 * chose. A write gathers text in the out buffer, and FlushOutput passes it on when the buffer is
 * full or the file is synced, closed or given another buffer size. Failures stay pending, and line
 * reads and WriteText do nothing while one is.
 */
#include "common/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

void ResetBuffers(TextFile& file) {
  file.in_pos = file.in_len = 0;
  file.in_base = 0;
  file.data_ended = false;
  file.out_len = 0;
  file.out_capacity = kTextOutputBufferSize;
  file.out_written = 0;
  file.writeback = Writeback();
}

// Makes at least one unread byte available; false at the end of the data or
// on a failing read (which leaves its code pending).
bool Fill(TextFile& file) {
  if (file.in_pos < file.in_len) return true;
  // Once a read has returned 0 bytes the end is remembered, so a terminal or pipe is not asked
  // again.
  if (file.data_ended) return false;
  // in_base is the offset of in[0], so the used-up bytes are added to it before the buffer is
  // emptied; a named file is read on from exactly there.
  file.in_base += file.in_len;
  file.in_pos = file.in_len = 0;
  long n = file.standard_stream ? host().Read(file.fd, file.in, sizeof file.in)
                                : host().ReadAt(file.fd, file.in, sizeof file.in, file.in_base);
  if (FailedHostCall(n, HostStep::kRead, file.path)) return false;
  if (n == 0) {
    file.data_ended = true;
    return false;
  }
  file.in_len = n;
  return true;
}

void FlushOutput(TextFile& file) {
  WriteOut(file.fd, file.out.data(), file.out_len, file.path);
  file.out_written += file.out_len;
  file.out_len = 0;
  WrittenOut(file.writeback, file.fd, file.out_written);
}

bool ReadyForReading(TextFile& file) {
  if (file.mode == TextMode::kRead) return true;
  SetIoError(file.mode == TextMode::kClosed ? kDosFileNotOpen : kDosNotOpenForInput);
  return false;
}

// A line by the rules (StepLine), keeping no more than `capacity` of its
// characters (-1: all).
template <typename Keep>
void ReadLineInto(TextFile& file, long capacity, Keep keep) {
  if (PendingIoError() != 0 || !ReadyForReading(file)) return;
  long kept = 0;
  bool after_cr = false;
  while (Fill(file)) {
    const char* start = file.in + file.in_pos;
    const LineStep step = StepLine({start, static_cast<size_t>(file.in_len - file.in_pos)}, after_cr);
    size_t wanted = step.taken;
    if (capacity >= 0) wanted = std::min<size_t>(wanted, static_cast<size_t>(capacity - kept));
    keep(start, wanted);
    if (PendingIoError() != 0) return;  // the taker failed: the step ends here
    kept += static_cast<long>(wanted);
    // Goes by what was used, not by what was kept, so characters beyond the capacity are dropped.
    // For ABCDE, CR, LF and capacity 3, the taker gets 3 characters and in_pos moves by 7.
    file.in_pos += static_cast<long long>(step.used);
    if (step.ended) return;
  }
}

// Closes what is open; the empty name is the standard stream: false then,
// with nothing more to open.
bool ReadyToOpen(TextFile& file, std::string_view name, TextMode mode) {
  if (file.mode != TextMode::kClosed) CloseText(file);
  ResetBuffers(file);
  if (!name.empty()) return true;
  file.fd = mode == TextMode::kRead ? STDIN_FILENO : STDOUT_FILENO;
  file.standard_stream = true;
  file.path = mode == TextMode::kRead ? "/dev/stdin" : "/dev/stdout";
  file.mode = mode;
  return false;
}

// The file opened, or its failure pending: whether it is open.
bool Take(TextFile& file, OpenedFile opened, TextMode mode) {
  file.path = opened.path;
  if (opened.error) {
    SetIoError(opened.error, std::move(opened.reason));
    return false;
  }
  file.fd = opened.fd;
  file.standard_stream = false;
  file.mode = mode;
  return true;
}

void OpenText(TextFile& file, std::string_view name, OpenIntent intent, TextMode mode) {
  if (ReadyToOpen(file, name, mode)) Take(file, OpenDosFile(name, intent), mode);
}

// Cuts off the Ctrl-Zs that end the file, seen in its last 128 bytes, and
// goes to its end.
void CutEndMarks(TextFile& file) {
  long long size = host().Seek(file.fd, 0, SEEK_END);
  if (FailedHostCall(size, HostStep::kSeek, file.path)) return;
  long long tail_start = size > kTextOutputBufferSize ? size - kTextOutputBufferSize : 0;
  char tail[kTextOutputBufferSize];
  long n = host().ReadAt(file.fd, tail, static_cast<size_t>(size - tail_start), tail_start);
  if (FailedHostCall(n, HostStep::kRead, file.path)) return;
  long marks = 0;
  while (marks < n && tail[n - 1 - marks] == kTextEndMark) ++marks;
  // With 130 bytes ending in two marks, tail_start is 2, n is 128, and the file is cut to 2 + 128
  // - 2 = 128 bytes.
  if (marks > 0 && FailedHostCall(host().Truncate(file.fd, tail_start + n - marks), HostStep::kWrite, file.path)) {
    return;
  }
  // The first seek left the position at the old end; writing there after the cut would leave a gap
  // of zero bytes.
  FailedHostCall(host().Seek(file.fd, 0, SEEK_END), HostStep::kSeek, file.path);
}

// True when a new file was made (the standard stream counts as one).
bool OpenForAppending(TextFile& file, std::string_view name, bool create) {
  if (!ReadyToOpen(file, name, TextMode::kWrite)) return true;
  OpenedFile opened = OpenOwnFile(name, create);
  const bool created = opened.created;
  if (Take(file, std::move(opened), TextMode::kWrite) && !created) CutEndMarks(file);
  return created;
}

}  // namespace

// Looks at the bytes at hand, which must not be empty, and tells how many belong to the line, how
// many are used up and whether the line ended. A lone line feed does not end a line and is kept as
// a character.
LineStep StepLine(std::string_view bytes, bool& after_cr) {
  // A CR was the last byte of the previous step, so the line is over; a line feed belongs to it,
  // and anything else stays unread for the next line.
  if (after_cr) {
    after_cr = false;
    return {0, bytes.front() == kLineFeed ? size_t{1} : size_t{0}, true};
  }
  const char* start = bytes.data();
  size_t length = bytes.size();
  if (const void* cr = std::memchr(start, kCarriageReturn, length)) {
    length = static_cast<size_t>(static_cast<const char*>(cr) - start);
  }
  // Searched for only up to the CR, so a mark in a later line does not count yet. The mark itself
  // is not used up: later reads stop at it again and give empty lines.
  if (const void* mark = std::memchr(start, kTextEndMark, length)) {
    const auto before = static_cast<size_t>(static_cast<const char*>(mark) - start);
    return {before, before, true};
  }
  if (length == bytes.size()) return {length, length, false};
  if (length + 1 == bytes.size()) {  // the CR is the last byte at hand
    after_cr = true;
    return {length, length + 1, false};
  }
  // For AB, CR, LF, C the step takes 2 characters and uses 4; without the line feed it uses 3.
  return {length, length + 1 + (bytes[length + 1] == kLineFeed ? 1 : 0), true};
}

void OpenTextRead(TextFile& file, std::string_view name) {
  OpenText(file, name, OpenIntent::kRead, TextMode::kRead);
}

void OpenTextWrite(TextFile& file, std::string_view name) {
  OpenText(file, name, OpenIntent::kCreateWrite, TextMode::kWrite);
}

bool OpenTextAppendOrCreate(TextFile& file, std::string_view name) {
  return OpenForAppending(file, name, true);
}

void OpenTextAppend(TextFile& file, std::string_view name) { (void)OpenForAppending(file, name, false); }

void CloseText(TextFile& file) {
  if (file.mode == TextMode::kClosed) {
    SetIoError(kDosFileNotOpen);
    return;
  }
  // The waiting text needs the descriptor, so it goes out before the close. A standard stream is
  // flushed too, but its descriptor stays open.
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
  return file.in[file.in_pos] == kTextEndMark;
}

long long TextPosition(const TextFile& file) { return file.in_base + file.in_pos; }

void WriteText(TextFile& file, std::string_view text) {
  if (PendingIoError() != 0) return;
  if (file.mode != TextMode::kWrite) {
    SetIoError(file.mode == TextMode::kClosed ? kDosFileNotOpen : kDosNotOpenForOutput);
    return;
  }
  while (!text.empty()) {
    // The buffer gets its size at the first write after an open or SetTextBuffer, so a file that
    // is only read does not allocate it here.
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
  // Flushed first because a smaller capacity could otherwise fall below out_len, and WriteText
  // takes their difference as the free room.
  FlushOutput(file);
  file.out_capacity = std::max(bytes, kTextOutputBufferSize);
}

void StartWritebackEvery(TextFile& file, long long bytes) {
  if (file.mode == TextMode::kWrite) file.writeback.every = bytes;
}

void StartWritebackOfWritten(TextFile& file) {
  if (file.mode == TextMode::kWrite && file.writeback.every > 0) StartWriteback(file.writeback, file.fd, file.out_written);
}

void SyncText(TextFile& file) {
  if (file.mode != TextMode::kWrite) {
    SetIoError(file.mode == TextMode::kClosed ? kDosFileNotOpen : kDosNotOpenForOutput);
    return;
  }
  // Text still in the buffer is unknown to the host, so a sync before the flush would miss it.
  FlushOutput(file);
  FailedHostCall(host().Sync(file.fd), HostStep::kSync, file.path);
}
