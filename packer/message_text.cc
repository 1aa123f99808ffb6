#include "packer/message_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"
#include "common/out_of_memory.h"
#include "common/text_file.h"

namespace {

using Take = std::function<void(std::string_view)>;

char* TextInMemory(MessageText& text) { return text.held ? text.held.get() : text.bytes.get(); }

void SetCutShort(const MessageText& text) {
  SetIoError(kDosReadPastEnd, {.path = PathFromRoot(text.path), .what = "the file was cut short while read", .doing = {}});
}

long long AlignedDown(long long offset) { return offset / kReadAlignment * kReadAlignment; }

// What a read into memory gave: true when it brought bytes. At the end of
// the data, false, and code 100 when the data ends before the size the file
// had (another program cut it: the missing lines would read as empty ones).
bool TakeRead(MessageText& text, long n) {
  if (FailedHostCall(n, HostStep::kRead, text.path)) return false;
  if (n == 0) {
    text.data_ended = true;
    if (text.base + text.length < text.sized_at) SetCutShort(text);
    return false;
  }
  text.length += n;
  return true;
}

// Room for `capacity` bytes of a held text, read as ReadRoom is; nullptr
// when there is none.
char* TakeHeldRoom(long long capacity) {
  const auto size = static_cast<size_t>(capacity + kReadAlignment - 1) / kReadAlignment * kReadAlignment;
  return static_cast<char*>(std::aligned_alloc(kReadAlignment, size));
}

// Reads the next block of a held text after what is held.
bool ReadHeldBlock(MessageText& text) {
  if (text.length + kMessageTextHeldBlock > text.held_capacity) {
    // The file grew since it was opened: more room, the bytes kept.
    long long capacity = std::max(2 * text.held_capacity, text.length + kMessageTextHeldBlock);
    char* room = TakeHeldRoom(capacity);
    if (!room) {
      SetIoError(kDosHeapOverflow);
      return false;
    }
    std::memcpy(room, text.held.get(), static_cast<size_t>(text.length));
    text.held.reset(room);
    text.held_capacity = capacity;
  }
  long n = host().ReadAt(text.fd, text.held.get() + text.length, kMessageTextHeldBlock, text.length);
  return TakeRead(text, n);
}

// Reads the block after what the buffer has. The block goes after the one
// before while there is room; else the last bytes move to the front first,
// so that a line a few lines back still lies in the buffer.
bool ReadNextBlock(MessageText& text) {
  const long long block = text.jumped ? kMessageTextJumpBlock : kMessageTextBlock;
  text.jumped = false;
  char* bytes = text.bytes.get();
  if (text.length + block > kMessageTextRoom) {
    const long long end = text.base + text.length;
    const long long base = AlignedDown(end - std::min<long long>(text.length, kMessageTextKeptBehind));
    std::memmove(bytes, bytes + (base - text.base), static_cast<size_t>(end - base));
    text.base = base;
    text.length = end - base;
  }
  long n = host().ReadAt(text.fd, bytes + text.length, static_cast<size_t>(block), text.base + text.length);
  return TakeRead(text, n);
}

// The first jump back before the buffer: from here on every byte read from
// the start stays. Room for the whole file and one block more, taken from
// memory only as it is read into; the start is read again into it. Without
// room, false: the text goes on in blocks.
bool StartHolding(MessageText& text) {
  if (text.sized_at < 0 || text.no_room) return false;  // its size could not be asked for, or no room
  const long long capacity = text.sized_at + kMessageTextHeldBlock;
  text.held.reset(TakeHeldRoom(capacity));
  if (!text.held) {
    text.no_room = true;
    return false;
  }
  text.held_capacity = capacity;
  text.bytes.reset();
  text.base = text.length = 0;
  text.data_ended = false;
  text.jumped = false;
  return true;
}

// The bytes from offset `at` on that memory has, at least one, read in as
// needed; none at the end of the data or after a failing read (its code
// left pending). They last until the next call.
std::string_view BytesAt(MessageText& text, long long at) {
  for (;;) {
    if (at >= text.base && at < text.base + text.length) {
      const long long from = at - text.base;
      return {TextInMemory(text) + from, static_cast<size_t>(text.length - from)};
    }
    // A jump forward within a block reads on: the bytes between cost less
    // than a read of their own.
    if (!text.held && (at < text.base || at > text.base + text.length + kMessageTextBlock)) {
      if (at < text.base && StartHolding(text)) continue;
      // A jump the buffer cannot take: read from there.
      text.base = AlignedDown(at);
      text.length = 0;
      text.data_ended = false;
      text.jumped = true;
    }
    if (text.data_ended) return {};
    if (!(text.held ? ReadHeldBlock(text) : ReadNextBlock(text))) return {};
  }
}

// Reads the line that starts at `at` by the line rules, handing its
// characters to `take` when there is one; returns where the next line
// starts.
long long ReadLineFrom(MessageText& text, long long at, const Take* take) {
  bool after_cr = false;
  for (;;) {
    const std::string_view bytes = BytesAt(text, at);
    if (bytes.empty()) return at;
    const LineStep step = StepLine(bytes, after_cr);
    if (take && step.taken > 0) {
      (*take)(bytes.substr(0, step.taken));
      if (PendingIoError() != 0) return at;
    }
    at += static_cast<long long>(step.used);
    if (step.ended) return at;
  }
}

// Learns where line starts.size() begins and moves past that line, handing
// its text to `take` when there is one.
void LearnNextLine(MessageText& text, const Take* take) {
  const std::string_view first = BytesAt(text, text.frontier);
  if (PendingIoError() != 0) return;  // a failing read is not the end of the text
  if (first.empty() || first.front() == kTextEndMark) {
    text.ended = true;
    return;
  }
  text.starts.push_back(text.frontier);
  const long long next = ReadLineFrom(text, text.frontier, take);
  // A line cut short by a failing taker leaves no frontier: the run ends.
  if (PendingIoError() == 0) text.frontier = next;
}

// Where the line that starts at `at` ends when it lies whole in memory as
// the new text has it: its characters, none a Ctrl-Z, then CR LF. The
// offset after its LF, or -1.
long long PlainLineEnd(MessageText& text, long long at) {
  if (at < text.base || at >= text.base + text.length) return -1;
  const char* bytes = TextInMemory(text) + (at - text.base);
  const auto left = static_cast<size_t>(text.base + text.length - at);
  const void* cr = std::memchr(bytes, '\r', left);
  if (!cr) return -1;
  const auto length = static_cast<size_t>(static_cast<const char*>(cr) - bytes);
  if (length + 1 >= left || bytes[length + 1] != '\n' || std::memchr(bytes, kTextEndMark, length)) return -1;
  return at + static_cast<long long>(length) + 2;
}

// Where line `n` begins, a line learnt or the one after them.
long long LineStart(const MessageText& text, long n) {
  return n < static_cast<long>(text.starts.size()) ? text.starts[static_cast<size_t>(n)] : text.frontier;
}

// Hands the bytes from `at` to `end` to `take`, a piece per stretch memory
// has, reading on as needed; false with a failure pending.
bool HandOverBytes(MessageText& text, long long at, long long end, const Take& take) {
  while (at < end) {
    const std::string_view bytes = BytesAt(text, at);
    if (bytes.empty()) {
      // The data ends inside lines the look saw whole: it was cut.
      if (PendingIoError() == 0) SetCutShort(text);
      return false;
    }
    const size_t n = std::min(bytes.size(), static_cast<size_t>(end - at));
    take(bytes.substr(0, n));
    if (PendingIoError() != 0) return false;
    at += static_cast<long long>(n);
  }
  return true;
}

// No read goes on after a failure, nor from a text that is not open; the
// first read makes room for every line a message can reach, taken from
// memory only as it is filled, so that growing never holds an old and a
// new copy at once.
bool ReadyToRead(MessageText& text) {
  if (PendingIoError() != 0) return false;
  if (!text.open) {
    SetIoError(kDosFileNotOpen);
    return false;
  }
  if (text.starts.capacity() == 0) text.starts.reserve(kMaxReachableLines);
  return true;
}

// Learns the lines before line `n`, as far as the text goes; false with a
// failure pending.
bool LearnLinesBefore(MessageText& text, long n) {
  while (static_cast<long>(text.starts.size()) < n && !text.ended && PendingIoError() == 0) {
    LearnNextLine(text, nullptr);
  }
  return PendingIoError() == 0;
}

void Reset(MessageText& text) {
  text.fd = -1;
  text.open = false;
  text.sized_at = 0;
  text.data_ended = false;
  text.starts.clear();
  text.indexed = 0;
  text.plain.clear();
  text.frontier = 0;
  text.ended = false;
  text.bytes.reset();
  text.base = text.length = 0;
  text.jumped = false;
  text.held.reset();
  text.held_capacity = 0;
  text.no_room = false;
}

}  // namespace

MessageText::~MessageText() {
  if (open) (void)host().Close(fd);  // read only: nothing to lose
}

void OpenMessageText(MessageText& text, std::string_view name, ReadRoom room) {
  if (text.open) CloseMessageText(text);
  Reset(text);
  OpenedFile opened = OpenDosFile(name, OpenIntent::kRead);
  text.path = opened.path;
  if (opened.error) {
    SetIoError(opened.error, std::move(opened.reason));
    return;
  }
  text.fd = opened.fd;
  text.open = true;
  text.bytes = room ? std::move(room) : TakeReadRoom(static_cast<size_t>(kMessageTextRoom));
  // A size that cannot be asked for only costs the holding and the look for a cut.
  text.sized_at = host().Seek(text.fd, 0, SEEK_END);
}

void AdoptLookedLines(MessageText& text, TextIndex& index) {
  if (!text.open) return;
  text.indexed = static_cast<long>(index.starts.size());
  text.starts = std::move(index.starts);
  text.plain = std::move(index.plain);
  text.frontier = index.frontier;
  text.ended = index.ended;
  index = TextIndex();
}

void CloseMessageText(MessageText& text) {
  if (!text.open) {
    SetIoError(kDosFileNotOpen);
    return;
  }
  FailedHostCall(host().Close(text.fd), HostStep::kClose, text.path);
  Reset(text);
}

void ReadMessageLine(MessageText& text, long n, const Take& take) {
  if (!ReadyToRead(text) || !LearnLinesBefore(text, n)) return;
  if (n < static_cast<long>(text.starts.size())) {
    ReadLineFrom(text, text.starts[static_cast<size_t>(n)], &take);
    return;
  }
  if (text.ended) return;
  LearnNextLine(text, &take);
}

namespace {

// Line `n` as ReadMessageLine gives it, then CR LF; false with a failure
// pending.
bool HandOverLine(MessageText& text, long n, const Take& take) {
  ReadMessageLine(text, n, take);
  if (PendingIoError() == 0) take("\r\n");
  return PendingIoError() == 0;
}

}  // namespace

void ReadMessageLines(MessageText& text, long start, long count, const Take& take) {
  if (!ReadyToRead(text)) return;
  // Lines that lie in memory as the new text has them, not handed over yet:
  // the bytes from `from` to `to`, which no read moves before they go.
  long long from = 0, to = 0;
  auto hand_over = [&] {
    if (to > from) take({TextInMemory(text) + (from - text.base), static_cast<size_t>(to - from)});
    from = to = 0;
    return PendingIoError() == 0;
  };
  for (long n = start; n < start + count; ++n) {
    if (n < text.indexed) {
      if (!hand_over()) return;
      // The run of plain lines from here, as the bytes they lie in.
      if (const long end = FirstLineNotPlain(text.plain, n, std::min(start + count, text.indexed)); end > n) {
        if (!HandOverBytes(text, LineStart(text, n), LineStart(text, end), take)) return;
        n = end - 1;
        continue;
      }
      if (!HandOverLine(text, n, take)) return;
      continue;
    }
    if (n > static_cast<long>(text.starts.size()) && !text.ended && !(hand_over() && LearnLinesBefore(text, n))) {
      return;
    }
    long long at = -1;
    if (n < static_cast<long>(text.starts.size())) {
      at = text.starts[static_cast<size_t>(n)];
    } else if (!text.ended) {
      at = text.frontier;
    }
    if (const long long end = at < 0 ? -1 : PlainLineEnd(text, at); end >= 0) {
      if (to != at) {
        if (!hand_over()) return;
        from = at;
      }
      to = end;
      if (n == static_cast<long>(text.starts.size())) {
        text.starts.push_back(at);
        text.frontier = end;
      }
      continue;
    }
    if (!hand_over() || !HandOverLine(text, n, take)) return;
  }
  hand_over();
}
