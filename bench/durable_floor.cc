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

#include "common/host.h"
#include "common/text_file.h"
#include "packer/msg_record.h"

namespace {

constexpr size_t kRecordSize = kMsgRecordSize;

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

// MSG.TXT by the text files' line rules (StepLine): past the end of the data
// or a Ctrl-Z every line is empty. Line starts are learnt as far as they are
// asked for.
struct Lines {
  std::string_view text;
  std::vector<size_t> starts;
  size_t frontier = 0;

  bool Ended() const { return frontier >= text.size() || text[frontier] == kTextEndMark; }

  // Line `n`, without its end.
  std::string_view Line(size_t n) {
    while (starts.size() <= n && !Ended()) {
      starts.push_back(frontier);
      frontier += Step(frontier).used;
    }
    if (n >= starts.size()) return {};
    return text.substr(starts[n], Step(starts[n]).taken);
  }

  // The whole text is at hand: a line ends in one step.
  LineStep Step(size_t at) const {
    bool after_cr = false;
    return StepLine(text.substr(at), after_cr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  SetHost(Host::Real());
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
  std::vector<char> block(kMsgRecordsPerBlock * kRecordSize);  // 256 KiB, as the packer reads the base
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
      MsgRecord& record = *reinterpret_cast<MsgRecord*>(block.data() + at);
      if (MsgDeleted(record)) continue;
      const unsigned start = MsgStartLine(record);
      const int count = MsgLineCount(record);
      SetMsgNumber(record, static_cast<int32_t>(++number));
      SetMsgStartLine(record, static_cast<uint16_t>(lines_written));
      ok = ok && new_base.Append({reinterpret_cast<const char*>(record.bytes), kRecordSize});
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
