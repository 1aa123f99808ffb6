// The least a crash-safe pack of a message directory must do, in one
// process: read MSGBASE.QVL and MSG.TXT, write the packed pair as new files
// (every kept record renumbered from 1 and pointed at its lines in the new
// text, its lines copied by the text files' line rules), fsync each, rename
// both over the live names and fsync the directory. Three fsyncs: the least
// that leaves a whole old or a whole new file under each name after a
// crash. No locks, no configuration, no checks, no console: the packer's
// benchmark times it beside the packer as the reference.
//   durable_floor MSG_DIR
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kRecordSize = 151;
constexpr size_t kRecordsPerRead = 1736;  // 256 KiB, as the packer reads the base
constexpr size_t kDeleted = 139, kStartLine = 143, kLineCount = 147;
constexpr char kTextEndMark = '\x1A';

bool Fail(const std::string& what) {
  std::perror(what.c_str());
  return false;
}

// The text whole, mapped with its pages: the cheapest way to reach any of
// its lines.
bool MapWhole(const std::string& path, std::string_view* bytes) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Fail(path);
  struct stat info;
  if (fstat(fd, &info) != 0) return Fail(path);
  const auto size = static_cast<size_t>(info.st_size);
  void* at = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return Fail(path);
  close(fd);
  *bytes = {static_cast<const char*>(at), size};
  return true;
}

// A new file written in blocks of kBlock from one buffer, as the packer
// writes, so that no room grows with the file.
struct Output {
  static constexpr size_t kBlock = 262144;
  std::string path;
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(kBlock);
  size_t used = 0;

  bool Open() { return (fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) >= 0 || Fail(path); }

  bool Flush() {
    for (size_t put = 0; put < used;) {
      ssize_t n = write(fd, buffer.data() + put, used - put);
      if (n <= 0) return Fail(path);
      put += static_cast<size_t>(n);
    }
    used = 0;
    return true;
  }

  bool Append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used == kBlock && !Flush()) return false;
      const size_t n = std::min(bytes.size(), kBlock - used);
      std::memcpy(buffer.data() + used, bytes.data(), n);
      used += n;
      bytes.remove_prefix(n);
    }
    return true;
  }

  bool Finish() { return (Flush() && fsync(fd) == 0 && close(fd) == 0) || Fail(path); }
};

// MSG.TXT by the line rules: a line ends at a CR (and an LF right after it);
// a Ctrl-Z or the end of the data ends the text, and every line after it is
// empty. Line starts are learnt as far as they are asked for.
struct Lines {
  std::string_view text;
  std::vector<size_t> starts;
  size_t frontier = 0;

  bool Ended() const { return frontier >= text.size() || text[frontier] == kTextEndMark; }

  // Line `n`, without its end.
  std::string_view Line(size_t n) {
    while (starts.size() <= n && !Ended()) {
      starts.push_back(frontier);
      frontier = Next(frontier);
    }
    if (n >= starts.size()) return {};
    const size_t at = starts[n];
    return text.substr(at, End(at) - at);
  }

  size_t End(size_t at) const {
    const void* cr = std::memchr(text.data() + at, '\r', text.size() - at);
    const size_t end = cr ? static_cast<size_t>(static_cast<const char*>(cr) - text.data()) : text.size();
    const void* mark = std::memchr(text.data() + at, kTextEndMark, end - at);
    return mark ? static_cast<size_t>(static_cast<const char*>(mark) - text.data()) : end;
  }

  size_t Next(size_t at) const {
    size_t end = End(at);
    if (end < text.size() && text[end] == '\r') {
      ++end;
      if (end < text.size() && text[end] == '\n') ++end;
    }
    return end;
  }
};

unsigned U16(const char* bytes) {
  return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
}

void SetU16(char* bytes, unsigned value) {
  bytes[0] = static_cast<char>(value);
  bytes[1] = static_cast<char>(value >> 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: durable_floor MSG_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string base_path = dir + "/MSGBASE.QVL", text_path = dir + "/MSG.TXT";
  const std::string new_base_path = dir + "/MSGBASE.NEW", new_text_path = dir + "/MSGTXT.NEW";
  std::string_view text;
  if (!MapWhole(text_path, &text)) return 1;
  Lines lines{text, {}, 0};
  Output new_base{new_base_path}, new_text{new_text_path};
  if (!new_base.Open() || !new_text.Open()) return 1;

  int base_fd = open(base_path.c_str(), O_RDONLY);
  if (base_fd < 0) return Fail(base_path), 1;
  std::vector<char> block(kRecordsPerRead * kRecordSize);
  size_t held = 0;
  long number = 0, lines_written = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = read(base_fd, block.data() + held, block.size() - held);
    if (n < 0) return Fail(base_path), 1;
    if (n == 0) break;
    held += static_cast<size_t>(n);
    size_t at = 0;
    for (; at + kRecordSize <= held; at += kRecordSize) {
      char* record = block.data() + at;
      if (record[kDeleted] != 0) continue;
      const unsigned start = U16(record + kStartLine);
      const int count = static_cast<short>(U16(record + kLineCount));
      ++number;
      for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(number >> (8 * i));
      SetU16(record + kStartLine, static_cast<unsigned>(lines_written));
      ok = ok && new_base.Append({record, kRecordSize});
      for (int k = 0; k < count; ++k) {
        ok = ok && new_text.Append(lines.Line(start + static_cast<size_t>(k))) && new_text.Append("\r\n");
      }
      if (count > 0) lines_written += count;
    }
    held -= at;
    std::memmove(block.data(), block.data() + at, held);
  }
  close(base_fd);

  if (!ok || !new_base.Finish() || !new_text.Finish()) return 1;
  if (rename(new_base_path.c_str(), base_path.c_str()) != 0) return Fail(base_path), 1;
  if (rename(new_text_path.c_str(), text_path.c_str()) != 0) return Fail(text_path), 1;
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd < 0 || fsync(dir_fd) != 0) return Fail(dir), 1;
  close(dir_fd);
  return 0;
}
