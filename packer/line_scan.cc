#include "packer/line_scan.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text_file.h"

namespace {

constexpr size_t kChunk = 64;

// Bit i: byte i of the chunk is a CR, an LF, a Ctrl-Z.
struct Masks {
  uint64_t cr = 0, lf = 0, ctrl_z = 0;
};

uint64_t Below(size_t n) { return n >= kChunk ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The bits set: without the machine's own instruction, std::popcount is a
// library call.
long long Ones(uint64_t bits) {
#if defined(__POPCNT__)
  return std::popcount(bits);
#else
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<long long>((bits * 0x0101010101010101) >> 56);
#endif
}

#if defined(__SSE2__)
// Whether a chunk holds a byte up to Ctrl-Z, the largest of the three: most
// of a long line holds none, and costs this look only.
bool MayHoldLineEnds(const char* bytes) {
  const auto* at = reinterpret_cast<const __m128i*>(bytes);
  const __m128i least = _mm_min_epu8(_mm_min_epu8(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                     _mm_min_epu8(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(kTextEndMark)), least)) != 0;
}
#else
bool MayHoldLineEnds(const char*) { return true; }
#endif

// The masks of `n` bytes (at most kChunk); bits past them are clear.
Masks MasksOf(const char* bytes, size_t n) {
  Masks masks;
#if defined(__SSE2__)
  if (n == kChunk) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), ctrl_z = _mm_set1_epi8(kTextEndMark);
    const auto* at = reinterpret_cast<const __m128i*>(bytes);
    const auto bits = [](__m128i equal, int k) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(equal))) << (16 * k);
    };
    __m128i any_ctrl_z = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(at + k);
      masks.cr |= bits(_mm_cmpeq_epi8(v, cr), k);
      masks.lf |= bits(_mm_cmpeq_epi8(v, lf), k);
      any_ctrl_z = _mm_or_si128(any_ctrl_z, _mm_cmpeq_epi8(v, ctrl_z));
    }
    if (_mm_movemask_epi8(any_ctrl_z) == 0) return masks;  // as most chunks are
    for (int k = 0; k < 4; ++k) masks.ctrl_z |= bits(_mm_cmpeq_epi8(_mm_loadu_si128(at + k), ctrl_z), k);
    return masks;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (bytes[i] == '\r') masks.cr |= bit;
    if (bytes[i] == '\n') masks.lf |= bit;
    if (bytes[i] == kTextEndMark) masks.ctrl_z |= bit;
  }
  return masks;
}

// Line `ended_start` is certain now: the next one starts at `next`. The
// index that has all its lines takes no more.
inline void AddIndexed(LineScan& scan, bool plain, long long next) {
  TextIndex* index = scan.index;
  if (!index) return;
  const size_t n = index->starts.size();
  index->starts.push_back(scan.ended_start);
  if (n % 64 == 0) index->plain.push_back(0);
  if (plain) index->plain.back() |= uint64_t{1} << (n % 64);
  index->frontier = next;
  if (static_cast<long>(n) + 1 == scan.index_lines) scan.index = nullptr;
}

// The line under way ends at `at` (its CR, the Ctrl-Z or the end of the
// data), `feeds` LFs before it.
inline void EndLineAt(LineScan& scan, long long at, long long feeds) {
  if (scan.told) scan.told->Line(scan.lines, at - scan.line_start, feeds - scan.feeds_before_line);
  ++scan.lines;
  scan.ended_start = scan.line_start;
}

// The next line starts at `at`, `feeds` LFs before it; `plain` when the CR
// that ended the one before took an LF.
inline void StartLineAt(LineScan& scan, long long at, long long feeds, bool plain) {
  AddIndexed(scan, plain, at);
  scan.line_start = at;
  scan.feeds_before_line = feeds;
  scan.cr_pending = false;
}

// `n` readable bytes at `bytes`, the next of the text, and their masks. The
// LFs are counted as those a CR takes and the bare ones, which a text with
// CR LF line ends mostly has none of.
void ScanChunk(LineScan& scan, const char* bytes, const Masks& masks, size_t n) {
  if (n == 0) return;
  const long long at = scan.readable;
  const long long feeds = scan.line_feeds;
  long long taken = 0;  // LFs right after a CR
  // The LFs before byte i of the chunk, for whoever is told of the lines.
  const auto feeds_before = [&](size_t i) { return scan.told ? feeds + Ones(masks.lf & Below(i)) : 0; };
  if (scan.cr_pending) {  // the CR that ended the last chunk takes an LF first here
    const uint64_t lf_first = masks.lf & 1;
    taken += static_cast<long long>(lf_first);
    StartLineAt(scan, at + taken, feeds + taken, lf_first != 0);
  }
  for (uint64_t crs = masks.cr; crs != 0; crs &= crs - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(crs));
    ++scan.crs;
    EndLineAt(scan, at + static_cast<long long>(i), feeds_before(i));
    if (i + 1 == n) {
      scan.cr_pending = true;
      continue;
    }
    const bool lf_after = (masks.lf >> (i + 1)) & 1;
    taken += lf_after ? 1 : 0;
    const size_t next = i + 1 + (lf_after ? 1 : 0);
    StartLineAt(scan, at + static_cast<long long>(next), feeds_before(next), lf_after);
  }
  const uint64_t bare = masks.lf & ~((masks.cr << 1) | (scan.last == '\r' ? 1 : 0));
  const long long bare_count = bare != 0 ? Ones(bare) : 0;
  scan.bare_line_feeds += bare_count;
  scan.line_feeds += taken + bare_count;
  scan.before_last = n >= 2 ? bytes[n - 2] : scan.last;
  scan.last = bytes[n - 1];
  scan.readable += static_cast<long long>(n);
}

// `n` bytes at `bytes`, the next of the text, that hold no CR, LF or Ctrl-Z.
void ScanPlainBytes(LineScan& scan, const char* bytes, size_t n) {
  if (scan.cr_pending) StartLineAt(scan, scan.readable, scan.line_feeds, false);
  scan.before_last = bytes[n - 2];
  scan.last = bytes[n - 1];
  scan.readable += static_cast<long long>(n);
}

}  // namespace

long FirstLineNotPlain(const std::vector<uint64_t>& plain, long from, long end) {
  for (long n = from; n < end;) {
    const uint64_t not_plain = ~plain[static_cast<size_t>(n) / 64] >> (n % 64);
    if (not_plain != 0) return std::min(end, n + static_cast<long>(std::countr_zero(not_plain)));
    n += 64 - n % 64;
  }
  return end;
}

void ScanBytes(LineScan& scan, const char* bytes, size_t n) {
  // Where a chunk held a CR, the next most likely does too (short lines):
  // only after one that did not is a chunk looked at for none first.
  bool long_lines = true;
  for (size_t done = 0; done < n && scan.ctrl_z < 0; done += kChunk) {
    if (size_t plain = done; long_lines && n - plain >= kChunk && !MayHoldLineEnds(bytes + plain)) {
      do {
        plain += kChunk;
      } while (n - plain >= kChunk && !MayHoldLineEnds(bytes + plain));
      ScanPlainBytes(scan, bytes + done, plain - done);
      done = plain - kChunk;
      continue;
    }
    size_t length = std::min(kChunk, n - done);
    Masks masks = MasksOf(bytes + done, length);
    const bool ctrl_z = masks.ctrl_z != 0;
    if (ctrl_z) {  // the readable text ends before it
      length = static_cast<size_t>(std::countr_zero(masks.ctrl_z));
      masks.cr &= Below(length);
      masks.lf &= Below(length);
    }
    ScanChunk(scan, bytes + done, masks, length);
    long_lines = masks.cr == 0;
    if (ctrl_z) scan.ctrl_z = scan.readable;
  }
}

void EndScan(LineScan& scan) {
  const bool at_ctrl_z = scan.ctrl_z >= 0;
  if (scan.cr_pending) {  // a CR last: no LF after it, and no line begins
    scan.cr_pending = false;
    if (at_ctrl_z) AddIndexed(scan, false, scan.readable);
    scan.line_start = scan.readable;
  }
  if (scan.line_start < scan.readable) {  // a last line without a CR
    EndLineAt(scan, scan.readable, scan.line_feeds);
    if (at_ctrl_z) AddIndexed(scan, false, scan.readable);
  }
  if (scan.index && at_ctrl_z) scan.index->ended = true;
}
