// Host results as the host returns them, turned into DOS codes.

#include "common/dos_error.h"

#include <cerrno>
#include <climits>

#include <gtest/gtest.h>

#include "common/io_error.h"

namespace {

struct HostResultCase {
  const char* what;
  // Zero or more is a success and may be a count, a size or a descriptor; a failure is a negated
  // errno value.
  long long host_result;
  // One errno can give different codes by step: ENOSPC is kDosDiskWriteShort on kWrite or kSync
  // but kDosAccessDenied on kOpen.
  HostStep step;
  int code;  // 0: no failure
};

// Both tests walk this table. 5LL << 30 is 5368709120, which needs more than 32 bits, and
// LLONG_MIN has no positive counterpart, so it cannot be negated into an errno without overflow.
const HostResultCase kHostResults[] = {
    {"nothing moved", 0, HostStep::kRead, 0},
    {"a byte count", 512, HostStep::kWrite, 0},
    {"a size past 4 GiB", 5LL << 30, HostStep::kSeek, 0},
    {"a descriptor", 3, HostStep::kOpen, 0},
    {"a missing file", -ENOENT, HostStep::kOpen, kDosFileNotFound},
    {"a missing directory", -ENOTDIR, HostStep::kSearch, kDosPathNotFound},
    {"no descriptor left", -EMFILE, HostStep::kOpen, kDosTooManyOpenFiles},
    {"an existing name", -EEXIST, HostStep::kRename, kDosAccessDenied},
    {"a bad descriptor", -EBADF, HostStep::kClose, kDosInvalidHandle},
    {"another file system", -EXDEV, HostStep::kRename, kDosNotSameDevice},
    {"a full disk on a write", -ENOSPC, HostStep::kWrite, kDosDiskWriteShort},
    {"a full disk on a sync", -ENOSPC, HostStep::kSync, kDosDiskWriteShort},
    {"a full disk on a create", -ENOSPC, HostStep::kOpen, kDosAccessDenied},
    {"a full disk on a rename", -EDQUOT, HostStep::kRename, kDosAccessDenied},
    {"a read-only file system", -EROFS, HostStep::kErase, kDosWriteProtected},
    {"a drive gone", -ENXIO, HostStep::kRead, kDosDriveNotReady},
    {"a seek on a pipe", -ESPIPE, HostStep::kSeek, kDosSeekError},
    {"a bad sector on a read", -EIO, HostStep::kRead, kDosReadFault},
    {"a bad sector on a write", -EIO, HostStep::kWrite, kDosWriteFault},
    {"a bad sector on a close", -EIO, HostStep::kClose, kDosWriteFault},
    {"a reader gone", -EPIPE, HostStep::kWrite, kDosWriteFault},
    {"no memory", -ENOMEM, HostStep::kRead, kDosGeneralFailure},
    {"a result far out of range", LLONG_MIN, HostStep::kRead, kDosGeneralFailure},
};

TEST(DosCodeTest, HostResultsGiveTheirCodes) {
  for (const HostResultCase& c : kHostResults) {
    EXPECT_EQ(DosCodeOf(c.host_result, c.step), c.code) << c.what;
  }
}

TEST(DosCodeTest, AFailedHostCallLeavesItsCodeAndASuccessLeavesThePendingOne) {
  constexpr int kEarlier = kDosInvalidFunction;  // pending before each call
  for (const HostResultCase& c : kHostResults) {
    // Set again for each row, since a failing row replaces it. No row expects this code, so a
    // failure that stored nothing and a success that cleared it would both show.
    SetIoError(kEarlier);
    EXPECT_EQ(FailedHostCall(c.host_result, c.step), c.code != 0) << c.what;
    EXPECT_EQ(PendingIoError(), c.code != 0 ? c.code : kEarlier) << c.what;
  }
  // The pending code outlives the test and no fixture resets it here; the last row would leave
  // kDosGeneralFailure behind.
  ResetIoErrorForTest();
}

}  // namespace
