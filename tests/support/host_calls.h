#pragma once
// The kinds of file call the test doubles count, fail and name: FaultHost and
// the hosts built on it in the tests' own process, and the preloaded fault
// library (C) under the built packer. One list, so that every double counts
// the same kinds under the same names.

// X(constant, name) for each kind, in the order counts are reported. A
// directory's fsync is a kind of its own for the in-process doubles; the
// preloaded library cannot tell it from a file's and counts it as "sync".
#define QVL_HOST_CALLS(X)                                                                     \
  X(kOpen, "open") X(kRead, "read") X(kWrite, "write") X(kSeek, "seek")                       \
  X(kTruncate, "truncate") X(kSync, "sync") X(kClose, "close") X(kStat, "stat")               \
  X(kList, "list") X(kRename, "rename") X(kLink, "link") X(kUnlink, "unlink")                 \
  X(kSyncDirectory, "sync-directory") X(kLock, "lock")

#ifdef __cplusplus

enum class HostCall {
#define QVL_HOST_CALL_CONSTANT(id, name) id,
  QVL_HOST_CALLS(QVL_HOST_CALL_CONSTANT)
#undef QVL_HOST_CALL_CONSTANT
};

// Every kind, in the list's order.
inline constexpr HostCall kHostCalls[] = {
#define QVL_HOST_CALL_VALUE(id, name) HostCall::id,
    QVL_HOST_CALLS(QVL_HOST_CALL_VALUE)
#undef QVL_HOST_CALL_VALUE
};

// The kind's name, as the fault library's counts and plans write it.
constexpr const char* HostCallName(HostCall call) {
  switch (call) {
#define QVL_HOST_CALL_NAME(id, name) \
  case HostCall::id:                 \
    return name;
    QVL_HOST_CALLS(QVL_HOST_CALL_NAME)
#undef QVL_HOST_CALL_NAME
  }
  return "?";
}

#endif
