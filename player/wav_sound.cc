// QVL_SOUND=wav:PATH: the tune rendered to a 16-bit mono PCM WAV file, as
// fast as the machine goes. The sample count at the end of each wait is the
// tune's time so far, rounded: every wait gets exactly its samples and the
// file never drifts from the sum of the waits.
//
// The file never costs the sysop another: the tune itself, a read-only file,
// another user's link and, for root, another user's file are refused before
// anything is cut. A file that can seek gets its
// header's sizes at the end, and from a signal-safe exit hook on the signals
// that end a process, so that its header always tells the samples in it; an
// output that cannot seek (a pipe) gets them up front, from the tune's
// length. A failing write or seek stops the tune with a failed status, which
// the player reports.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/process.h"
#include "player/sound_device.h"
#include "player/square_wave.h"

namespace {

constexpr size_t kHeaderSize = 44;
constexpr size_t kChunkSamples = 4096;
// The header's sizes are 32-bit; past that the data goes on but the sizes
// stay at the largest count of whole samples.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFEull - (kHeaderSize - 8);

void PutLittle(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header for `data_bytes` bytes of samples. Plain arithmetic: safe in a
// signal handler.
void BuildHeader(unsigned char* header, uint64_t data_bytes) {
  uint32_t data = static_cast<uint32_t>(std::min(data_bytes, kMaxDataBytes));
  std::memcpy(header, "RIFF", 4);
  PutLittle(header + 4, data + static_cast<uint32_t>(kHeaderSize - 8), 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLittle(header + 16, 16, 4);                  // format chunk size
  PutLittle(header + 20, 1, 2);                   // PCM
  PutLittle(header + 22, 1, 2);                   // mono
  PutLittle(header + 24, kWavSampleRate, 4);
  PutLittle(header + 28, kWavSampleRate * 2, 4);  // bytes per second
  PutLittle(header + 32, 2, 2);                   // bytes per sample frame
  PutLittle(header + 34, 16, 2);                  // bits per sample
  std::memcpy(header + 36, "data", 4);
  PutLittle(header + 40, data, 4);
}

// Bytes of samples up to the tune's time `ms`, rounded as the waits are.
uint64_t DataBytesAt(uint64_t ms) { return (ms * kWavSampleRate + 500) / 1000 * 2; }

// The open WAV file that can seek, for the hook that may run in a signal
// handler; -1 when there is none.
volatile sig_atomic_t signal_wav_fd = -1;

// A signal ends the process: the header gets the sizes of the whole samples
// the file holds at this moment, a write cut short included (half a sample
// is cut off). Only fstat, ftruncate and pwrite, all safe in a signal
// handler; on the ordinary ways out the file is closed already and this does
// nothing.
void WriteSizesOnSignal() {
  int fd = signal_wav_fd;
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kHeaderSize)) return;
  off_t data = (info.st_size - static_cast<off_t>(kHeaderSize)) & ~off_t{1};
  if (data + static_cast<off_t>(kHeaderSize) != info.st_size) {
    int ignored = ftruncate(fd, data + static_cast<off_t>(kHeaderSize));  // a partial sample
    (void)ignored;
  }
  unsigned char header[kHeaderSize];
  BuildHeader(header, static_cast<uint64_t>(data));
  ssize_t ignored = pwrite(fd, header, kHeaderSize, 0);  // nothing is left to tell it to
  (void)ignored;
}

// A write's failure at `location`: a short write (a result of 0 or more) is
// 101, its host result 0.
Status WriteFailure(long result, IoLocation location, const std::string& path) {
  if (result >= 0) return FailedStatus(kDosDiskWriteShort, location, path);
  return FailedStatus(DosCodeOf(result, HostStep::kWrite), location, path, result);
}

class WavSound : public SoundDevice {
 public:
  WavSound(int fd, std::string path, bool seekable)
      : fd_(fd), path_(std::move(path)), seekable_(seekable) {
    InitSquareWave(wave_, kWavSampleRate);
    if (seekable_) {
      signal_wav_fd = fd_;
      AddSignalSafeExitHook(WriteSizesOnSignal);
    }
  }

  void Tone(unsigned hz) override { SetSquareTone(wave_, hz); }
  void Silence() override { SetSquareTone(wave_, 0); }

  bool Wait(unsigned ms) override {
    if (PendingBreak() != BreakKind::kNone || !status_.ok()) return false;
    if (fd_ >= 0 && !seekable_ && !length_known_) {
      // Samples without the header that must come first: the output cannot
      // take this tune.
      Fail(FailedStatus(kDosSeekError, kAtSoundWrite, path_, -ESPIPE));
      return false;
    }
    total_ms_ += ms;
    uint64_t target = (total_ms_ * kWavSampleRate + 500) / 1000;
    int16_t samples[kChunkSamples];
    while (rendered_ < target) {
      if (PendingBreak() != BreakKind::kNone) return false;
      size_t count = static_cast<size_t>(std::min<uint64_t>(kChunkSamples, target - rendered_));
      if (!Write(samples, RenderSquare(wave_, samples, count))) return false;
      rendered_ += count;
    }
    return true;
  }

  void Finish() override {
    FlushTail();
    // The sizes went out first: the data comes to exactly that, however the
    // tune read the second time.
    while (fd_ >= 0 && !seekable_ && length_known_ && data_bytes_ < promised_bytes_) {
      int16_t silence[kChunkSamples] = {};
      uint64_t missing = (promised_bytes_ - data_bytes_) / 2;
      if (!Write(silence, static_cast<size_t>(std::min<uint64_t>(kChunkSamples, missing)))) break;
    }
    Close();
  }

  // What was rendered stays, and the header tells its length.
  void Stop() override {
    FlushTail();
    Close();
  }

  std::string problem() const override {
    return status_.ok() ? std::string() : SoundProblem("wav", status_);
  }
  Status status() const override { return status_; }

  bool NeedsLength() const override { return fd_ >= 0 && !seekable_ && !length_known_; }

  void SetLength(uint64_t total_ms) override {
    if (!NeedsLength()) return;
    length_known_ = true;
    promised_bytes_ = std::min(DataBytesAt(total_ms), kMaxDataBytes);
    unsigned char header[kHeaderSize];
    BuildHeader(header, promised_bytes_);
    if (long result = WriteFully(fd_, header, kHeaderSize); result != static_cast<long>(kHeaderSize)) {
      Fail(WriteFailure(result, kAtSoundHeader, path_));
    }
  }

 private:
  // False when the samples could not all be written (the failure is set).
  bool Write(const int16_t* samples, size_t count) {
    if (fd_ < 0) return false;
    if (!seekable_) {
      // Never past the sizes given up front.
      count = static_cast<size_t>(std::min<uint64_t>(count, (promised_bytes_ - data_bytes_) / 2));
    }
    if (count == 0) return true;
    unsigned char bytes[kChunkSamples * 2];
    for (size_t i = 0; i < count; ++i) {
      PutLittle(bytes + 2 * i, static_cast<uint16_t>(samples[i]), 2);
    }
    long result = WriteFully(fd_, bytes, count * 2, &data_bytes_);
    if (result == static_cast<long>(count * 2)) return true;
    Fail(WriteFailure(result, kAtSoundWrite, path_));
    return false;
  }

  // The last samples of the timeline, the tone stopped after them.
  void FlushTail() {
    if (fd_ < 0) return;
    SetSquareTone(wave_, 0);
    int16_t tail[kSquareLatency];
    Write(tail, FlushSquare(wave_, tail));
  }

  // The header's sizes for the samples written, where the file can seek.
  Status WriteSizes() {
    long long at = host().Seek(fd_, 0, SEEK_SET);
    if (at < 0) {
      return FailedStatus(DosCodeOf(at, HostStep::kSeek), kAtSoundHeader, path_,
                          static_cast<long>(at));
    }
    unsigned char header[kHeaderSize];
    BuildHeader(header, data_bytes_);
    if (long written = WriteFully(fd_, header, kHeaderSize); written != static_cast<long>(kHeaderSize)) {
      return WriteFailure(written, kAtSoundHeader, path_);
    }
    return OkStatus();
  }

  void Close() {
    if (fd_ < 0) return;
    if (seekable_) {
      if (Status sizes = WriteSizes(); !sizes.ok()) return Fail(sizes);
    }
    signal_wav_fd = -1;
    int error = host().Close(fd_);
    fd_ = -1;
    if (error < 0) {
      Fail(FailedStatus(DosCodeOf(error, HostStep::kClose), kAtSoundClose, path_, error));
    }
  }

  // The first failure is the one told; the file is closed. A file cut short
  // by a failing sample write still gets the sizes of what it holds, if the
  // disk takes that.
  void Fail(Status failure) {
    bool samples_cut = failure.location == kAtSoundWrite;
    if (status_.ok()) status_ = std::move(failure);
    if (fd_ < 0) return;
    if (seekable_ && samples_cut) {
      if (data_bytes_ % 2 != 0) {
        data_bytes_ -= 1;
        (void)host().Truncate(fd_, static_cast<long long>(kHeaderSize + data_bytes_));  // half a sample; best effort
      }
      (void)WriteSizes();  // the write's failure is the one reported
    }
    signal_wav_fd = -1;
    (void)host().Close(fd_);  // the failure above is reported; a close failure would add nothing
    fd_ = -1;
  }

  int fd_;
  std::string path_;
  bool seekable_;
  bool length_known_ = false;
  uint64_t promised_bytes_ = 0;  // the data size given up front, where the file cannot seek
  SquareWave wave_;
  uint64_t total_ms_ = 0;
  uint64_t rendered_ = 0;  // timeline samples handed to the wave
  uint64_t data_bytes_ = 0;
  Status status_;
};

// Opens the WAV file for writing, with `*existed` telling whether it was
// there: a new file is made with O_EXCL, so that no link planted under its
// name can lead the creation elsewhere; an existing name is opened without
// O_CREAT and without following a link, unless the link is the running
// user's or root's (/dev/stdout, /dev/fd/N), so that a link another user
// planted in a shared directory leads nowhere. -errno on failure, or
// kRefusedLink with `*link_owner` the link's owner.
constexpr int kRefusedLink = -1000000;

int OpenWavFile(const std::string& file, bool* existed, uid_t* link_owner) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    *existed = false;
    int fd = host().Open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd != -EEXIST) return fd;
    *existed = true;
    fd = host().Open(file, O_WRONLY | O_NOFOLLOW, 0);
    if (fd == -ELOOP) {
      FileInfo link;
      if (int error = host().LinkStat(file, &link); error < 0) return error;
      if (!link.symlink) return fd;
      if (link.owner != host().CurrentUser().uid && link.owner != 0) {
        *link_owner = link.owner;
        return kRefusedLink;
      }
      fd = host().Open(file, O_WRONLY, 0);  // a trusted link; without O_CREAT it makes nothing
    }
    if (fd != -ENOENT) return fd;
    // Gone between the two opens: made anew.
  }
  return -ENOENT;
}

}  // namespace

Status OpenWavSound(std::string_view path, const FileInfo& tune,
                    std::unique_ptr<SoundDevice>* device) {
  std::string file(path);
  bool existed = false;
  uid_t link_owner = 0;
  // No O_TRUNC: nothing is cut before the checks below have passed.
  int fd = OpenWavFile(file, &existed, &link_owner);
  if (fd == kRefusedLink) {
    return FailedStatus(kDosAccessDenied, kAtSoundOpen, file, 0,
                        "a symbolic link of another user (uid " + std::to_string(link_owner) +
                            "): not followed");
  }
  if (fd < 0) return OpenFailure(fd, file);
  FileInfo info;
  Status status;
  const uid_t user = host().CurrentUser().uid;
  if (int error = host().FileStat(fd, &info); error < 0) {
    status = OpenFailure(error, file);
  } else if (tune.exists && info.device == tune.device && info.inode == tune.inode) {
    status = FailedStatus(kDosAccessDenied, kAtSoundOpen, file, 0, "is the tune being played");
  } else if (existed && (info.mode & 0222) == 0) {
    status = FailedStatus(kDosAccessDenied, kAtSoundOpen, file, 0,
                          "read-only (no write permission bit)");
  } else if (existed && user == 0 && info.owner != 0) {
    // Root may write anything: it keeps to its own files, which is all a
    // tune's recording needs.
    status = FailedStatus(kDosAccessDenied, kAtSoundOpen, file, 0,
                          "a file of another user (uid " + std::to_string(info.owner) +
                              "): root does not write into it");
  }
  bool seekable = status.ok() && host().Seek(fd, 0, SEEK_CUR) >= 0;
  if (status.ok() && info.regular) {
    if (int error = host().Truncate(fd, 0); error < 0) {
      status = FailedStatus(DosCodeOf(error, HostStep::kWrite), kAtSoundOpen, file, error);
    }
  }
  if (status.ok() && seekable) {
    // The header goes first, its sizes filled in at the end.
    unsigned char header[kHeaderSize];
    BuildHeader(header, 0);
    if (long result = WriteFully(fd, header, kHeaderSize); result != static_cast<long>(kHeaderSize)) {
      status = WriteFailure(result, kAtSoundOpen, file);
    }
  }
  if (!status.ok()) {
    (void)host().Close(fd);  // the file is of no use: the player reports the refusal
    return status;
  }
  *device = std::make_unique<WavSound>(fd, file, seekable);
  return OkStatus();
}
