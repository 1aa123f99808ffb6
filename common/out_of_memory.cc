#include "common/out_of_memory.h"

#include <cstdlib>
#include <new>

#include "common/io_error.h"
#include "common/process.h"

namespace {

// Kept from the start and given back when memory runs out, so that whatever
// the exit hooks and the report allocate finds room.
constexpr size_t kReserveBytes = 64 * 1024;
void* reserve = nullptr;

// Called inside operator new, before the allocation returns: what the
// program built so far is whole, so the hooks can write out the console and
// the record files' buffers. Returning would try the allocation again.
void OnOutOfMemory() {
  bool had_reserve = reserve != nullptr;
  std::free(reserve);
  reserve = nullptr;
  // The replacement of the base files must not be cut between its steps:
  // the reserve lets the allocation through if it can.
  if (had_reserve && BreakSignalsHeld()) return;
  // A hook that runs out again comes back here: the hooks already run are
  // not run twice.
  FatalIoReport(kDosHeapOverflow, kOutOfMemoryLocation);
}

}  // namespace

void EndOnOutOfMemory() {
  if (!reserve) reserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnOutOfMemory);
}
