#include "packer/replace_journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <sstream>

#include "packer/durable_file.h"

namespace {

constexpr char kFirstLine[] = "qvlmsgpack replacement 4";
constexpr char kEarlierVersions[] = "qvlmsgpack replacement ";

// The numbers of a line, each in decimal after a space: no stream, whose
// first use sets up the locale, for a record a pack writes once.
template <typename... Numbers>
void PutNumbers(std::string& out, const char* key, Numbers... numbers) {
  out += key;
  char digits[24];
  ((out += ' ', out.append(digits, std::to_chars(digits, digits + sizeof digits, numbers).ptr)), ...);
  out += '\n';
}

void PutLine(std::string& out, const char* key, std::string_view path) {
  out += key;
  out += ' ';
  out += path;
  out += '\n';
}

// A name that may be none: "-".
std::string_view OrNone(const std::string& path) { return path.empty() ? "-" : std::string_view(path); }

void PutMember(std::string& out, const char* which, const JournalMember& m) {
  out += which;
  out += '\n';
  PutNumbers(out, "old", m.old_device, m.old_inode, m.old_owner, m.old_size);
  PutNumbers(out, "new", m.new_device, m.new_inode, m.new_size, m.new_owner);
  PutLine(out, "live", m.live);
  PutLine(out, "staged", m.staged);
  PutLine(out, "backup", m.backup);
  PutLine(out, "keep", OrNone(m.keep_as));
  PutLine(out, "work", OrNone(m.work));
}

bool GetPath(std::istringstream& in, const char* key, std::string* path) {
  std::string line;
  if (!std::getline(in, line)) return false;
  std::string prefix = std::string(key) + " ";
  // Searching back from position 0 can match only at the start of the line. What follows the key
  // is taken whole, so spaces in a name survive: "live /a b/X" gives "/a b/X".
  if (line.rfind(prefix, 0) != 0) return false;
  *path = line.substr(prefix.size());
  return !path->empty();
}

bool GetMember(std::istringstream& in, const char* which, JournalMember* m) {
  std::string line, key;
  if (!std::getline(in, line) || line != which) return false;
  if (!std::getline(in, line)) return false;
  std::istringstream old_line(line);
  unsigned long long device = 0, inode = 0, owner = 0;
  if (!(old_line >> key >> device >> inode >> owner) || key != "old") return false;
  m->old_device = static_cast<dev_t>(device);
  m->old_inode = static_cast<ino_t>(inode);
  m->old_owner = static_cast<uid_t>(owner);
  // The old file's size came later: a record without it is still read.
  long long size = -1;
  m->old_size = old_line >> size ? size : -1;
  if (!std::getline(in, line)) return false;
  std::istringstream new_line(line);
  if (!(new_line >> key >> device >> inode >> m->new_size >> owner) || key != "new") return false;
  m->new_device = static_cast<dev_t>(device);
  m->new_inode = static_cast<ino_t>(inode);
  m->new_owner = static_cast<uid_t>(owner);
  if (!GetPath(in, "live", &m->live) || !GetPath(in, "staged", &m->staged) || !GetPath(in, "backup", &m->backup) ||
      !GetPath(in, "keep", &m->keep_as) || !GetPath(in, "work", &m->work)) {
    return false;
  }
  if (m->keep_as == "-") m->keep_as.clear();
  if (m->work == "-") m->work.clear();
  return true;
}

}  // namespace

int WriteJournal(const std::string& path, const Journal& journal) {
  for (const JournalMember* m : {&journal.base, &journal.text}) {
    for (const std::string* p : {&m->live, &m->staged, &m->backup, &m->keep_as, &m->work}) {
      if (p->find('\n') != std::string::npos) return -EINVAL;  // a line per name
    }
  }
  std::string bytes = std::string(kFirstLine) + '\n';
  PutMember(bytes, "base", journal.base);
  PutMember(bytes, "text", journal.text);
  bytes += "end\n";
  return WriteNewFileDurably(path, bytes, 0600);  // never half a record: nothing was staged yet
}

int ReadJournal(const std::string& path, Journal* journal, FileInfo* file) {
  *file = FileInfo();
  if (int error = host().LinkStat(path, file)) return error;
  // Never waits on a FIFO, never reads through a link: no record is either.
  if (!file->regular || file->symlink) return -EINVAL;
  if (file->size == 0) return -ENODATA;
  int fd = host().Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return fd;
  std::string bytes(65536, '\0');
  long n = ReadFully(fd, bytes.data(), bytes.size());
  (void)host().Close(fd);  // only read: nothing to lose
  if (n < 0) return static_cast<int>(n);
  bytes.resize(static_cast<size_t>(n));
  // What a stop while it was written leaves: its beginning, without its end.
  const std::string first = std::string(kFirstLine) + "\n";
  const bool cut_off = first.compare(0, std::min(bytes.size(), first.size()), bytes, 0,
                                     std::min(bytes.size(), first.size())) == 0 &&
                       (bytes.size() < 4 || bytes.compare(bytes.size() - 4, 4, "end\n") != 0);
  std::istringstream in(bytes);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) {
    if (cut_off) return -ENODATA;
    return line.rfind(kEarlierVersions, 0) == 0 && !in.eof() ? -EPROTO : -EINVAL;
  }
  if (!GetMember(in, "base", &journal->base) || !GetMember(in, "text", &journal->text) || !std::getline(in, line) ||
      line != "end" || in.peek() != std::char_traits<char>::eof()) {
    return cut_off ? -ENODATA : -EINVAL;
  }
  return 0;
}

bool IsOldFile(const JournalMember& m, const FileInfo& info) {
  return info.exists && info.regular && info.device == m.old_device && info.inode == m.old_inode;
}

bool IsNewFile(const JournalMember& m, const FileInfo& info, bool cut_short) {
  if (!info.exists || !info.regular) return false;
  if (m.new_inode != 0 && info.device == m.new_device && info.inode == m.new_inode) return info.size == m.new_size;
  // Staged as a copy (another file system, or a bind mount of the same one):
  // made after the record, so known by its size only.
  return (info.size == m.new_size || (cut_short && info.size < m.new_size)) && !IsOldFile(m, info);
}

bool IsNewFileOrGrown(const JournalMember& m, const FileInfo& info) {
  if (IsNewFile(m, info)) return true;
  return m.new_inode != 0 && info.exists && info.regular && info.device == m.new_device && info.inode == m.new_inode &&
         info.size >= m.new_size;
}
