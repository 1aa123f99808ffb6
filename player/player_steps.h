#pragma once
// Where each checked step of the player sits: the fatal I/O report prints the
// module in its high half and the step in its low half.

#include <cstdint>

#include "common/io_error.h"

constexpr uint16_t kPlayerModule = 0x0003;

enum class PlayStep : uint16_t {
  // The run (play_tune.cc).
  kTitle = 0x0020,
  kEmptyLine = 0x0021,
  kSearch = 0x0030,
  kNotFound = 0x0031,
  kPlaying = 0x0040,
  kOpen = 0x0050,
  kEndOfText = 0x0060,
  kReadLine = 0x0061,
  kClose = 0x0070,
  kLineEnd = 0x0071,
  kDone = 0x0072,

  // The sound (player/sound_device.h).
  kSoundOpen = 0x0035,    // opening the device, or refusing it
  kSoundWrite = 0x0036,   // the WAV file's samples
  kSoundHeader = 0x0037,  // the WAV file's header with its sizes
  kSoundClose = 0x0038,   // closing the WAV file
};

constexpr IoLocation PlayLocation(PlayStep step) {
  return static_cast<IoLocation>(kPlayerModule) << 16 | static_cast<uint16_t>(step);
}

// What the step at `location` was doing, in words, for the line that gives
// a failure's reason; nullptr for a location that is none of the player's.
inline const char* PlayerStepDoing(IoLocation location) {
  if (location >> 16 != kPlayerModule) return nullptr;
  switch (static_cast<PlayStep>(location & 0xFFFF)) {
    case PlayStep::kTitle: return "writing the title";
    case PlayStep::kEmptyLine: return "writing the line under the title";
    case PlayStep::kSearch: return "looking for the tune";
    case PlayStep::kNotFound: return "writing that the tune is not found";
    case PlayStep::kPlaying: return "writing \"Playing...\"";
    case PlayStep::kOpen: return "opening the tune";
    case PlayStep::kEndOfText: return "looking for the end of the tune";
    case PlayStep::kReadLine: return "reading a line of the tune";
    case PlayStep::kClose: return "closing the tune";
    case PlayStep::kLineEnd: return "writing the line end after the tune";
    case PlayStep::kDone: return "writing \"Done.\"";
    case PlayStep::kSoundOpen: return "opening the sound QVL_SOUND names";
    case PlayStep::kSoundWrite: return "writing the WAV file's samples";
    case PlayStep::kSoundHeader: return "writing the WAV file's header";
    case PlayStep::kSoundClose: return "closing the WAV file";
  }
  return nullptr;
}
