/*
 * Writes, reads and removes a small text note: a fixed first line, four file lines in fixed order,
 * an optional "repaired" line, then "end". PutFile and GetFile must agree on the labels and field
 * order. Reading is strict, so a note cut before its "end" gives -EINVAL.
 */
#include "packer/undo_note.h"

#include <fcntl.h>

#include <cerrno>
#include <sstream>

#include "packer/durable_file.h"
#include "packer/pair_names.h"

namespace {

constexpr char kFirstLine[] = "qvlmsgpack undo 1";

void PutFile(std::ostringstream& out, const char* which, const NotedFile& f) {
  out << which << ' ' << f.device << ' ' << f.inode << ' ' << f.size << ' ' << f.modified_ns << '\n';
}

bool GetFile(std::istringstream& in, const char* which, NotedFile* f) {
  std::string line;
  // The space after the label is part of the match; rfind from 0 accepts it only at the line's
  // start.
  if (!std::getline(in, line) || line.rfind(std::string(which) + " ", 0) != 0) return false;
  std::istringstream fields(line.substr(std::string(which).size()));
  unsigned long long device = 0, inode = 0;
  std::string rest;
  // A fifth field refuses the line: "base 8 21 256 99 x" fails.
  if (!(fields >> device >> inode >> f->size >> f->modified_ns) || fields >> rest) return false;
  f->device = static_cast<dev_t>(device);
  f->inode = static_cast<ino_t>(inode);
  return true;
}

}  // namespace

NotedFile NoteOf(const FileInfo& info) { return {info.device, info.inode, info.size, info.modified_ns}; }

int WriteUndoNote(const std::string& path, const UndoNote& note) {
  std::ostringstream out;
  out << kFirstLine << '\n';
  PutFile(out, "base", note.base);
  PutFile(out, "text", note.text);
  PutFile(out, "kept-base", note.kept_base);
  PutFile(out, "kept-text", note.kept_text);
  if (note.repaired) out << "repaired\n";
  out << "end\n";
  const std::string bytes = out.str();
  // From here on the old note is gone even if the write fails; a caller that may restore it must
  // read it first.
  if (int error = host().Unlink(path); error && error != -ENOENT) return error;
  // Readable by all: it holds what a listing of the directory shows, and a
  // board user's --undo must read the note a root run made.
  return WriteNewFileDurably(path, bytes, 0644);  // half a note is none: --undo then refuses
}

int ReadUndoNote(const std::string& path, UndoNote* note) {
  // O_NONBLOCK keeps a FIFO with no writer from blocking the open.
  int fd = host().Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return fd == -ELOOP ? -EINVAL : fd;  // a symbolic link is no note
  char block[1024];
  long n = ReadFully(fd, block, sizeof block);
  (void)host().Close(fd);  // only read: nothing to lose
  if (n < 0) return n == -EISDIR || n == -EAGAIN ? -EINVAL : static_cast<int>(n);
  std::istringstream in(std::string(block, static_cast<size_t>(n)));
  std::string line;
  // On failure `note` may be partly filled, so use it only after 0.
  if (!std::getline(in, line) || line != kFirstLine || !GetFile(in, "base", &note->base) ||
      !GetFile(in, "text", &note->text) || !GetFile(in, "kept-base", &note->kept_base) ||
      !GetFile(in, "kept-text", &note->kept_text) || !std::getline(in, line)) {
    return -EINVAL;
  }
  // The line just read is either "repaired", with "end" still to come, or "end" itself.
  note->repaired = line == "repaired";
  if ((note->repaired && !std::getline(in, line)) || line != "end" || std::getline(in, line)) return -EINVAL;
  return 0;
}

int RemoveUndoNote(const std::string& path) {
  int error = host().Unlink(path);
  if (error == -ENOENT) return 0;
  // Without the directory sync, a power loss could bring the removed name back.
  return error ? error : host().SyncDirectory(DirectoryOf(path));
}
