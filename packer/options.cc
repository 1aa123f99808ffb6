/*
 * Turns the argument list into one ParsedOptions, reading it once from the left and stopping at
 * the first argument it refuses. The small parsers for seconds and sizes only say whether a text
 * will do, and ParseOptions words the error. Which options go together is checked after the whole
 * list is read, so their order on the command line does not matter. FreesEnough later applies the
 * threshold the parse stored, where -1 stands for not given.
 */
#include "packer/options.h"

#include <limits>
#include <string_view>

#include "common/failure_reason.h"

namespace {

constexpr char kUsage[] =
    "Usage: qvlmsgpack [-q] [-C DIR] [--user NAME] [--wait SECONDS] [--backup] [--if-frees SIZE] [--log] [--undo] "
    "[--repair] [--check [--all]] [--recover] | --help | --version\n";
constexpr long long kMaxWaitSeconds = 999999999;  // nine digits: no overflow on the way to ns

// An argument as the error line shows it: quoted, no control bytes.
std::string Quoted(std::string_view argument) { return "'" + EscapeControls(argument) + "'"; }

// Digits only, so a sign or a blank is refused, and `*seconds` is written only on success. The
// length is checked before the loop, which keeps the sum from overflowing however long the
// argument is.
bool ParseSeconds(std::string_view text, long long* seconds) {
  if (text.empty() || text.size() > 9) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxWaitSeconds) return false;
  *seconds = value;
  return true;
}

// SIZE of --if-frees: bytes, with K, M or G (of 1024), or a percentage.
enum class SizeRead { kSize, kNoSize, kTooLarge };
// Writes either `*bytes` or `*percent`, never both, and only with kSize: "10K" gives 10240 bytes,
// "25%" gives percent 25.
SizeRead ParseSize(std::string_view text, long long* bytes, int* percent) {
  if (text.empty()) return SizeRead::kNoSize;
  long long unit = 1;
  bool is_percent = false;
  switch (text.back()) {
    case '%': is_percent = true; break;
    case 'K': case 'k': unit = 1LL << 10; break;
    case 'M': case 'm': unit = 1LL << 20; break;
    case 'G': case 'g': unit = 1LL << 30; break;
    default: break;
  }
  // Only one character comes off, so "10KB" fails the digit check below and a bare "K" is left
  // empty and refused.
  if (is_percent || unit != 1) text.remove_suffix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return SizeRead::kNoSize;
  // Exact up to the largest size a file can have; past it nothing is cut or wrapped.
  constexpr long long kMost = std::numeric_limits<long long>::max();
  long long value = 0;
  bool too_large = false;
  for (char c : text) {
    // Asked before the multiplication, which would otherwise overflow: from 922337203685477580 a
    // further 7 still fits, an 8 does not.
    if (value > (kMost - (c - '0')) / 10) {
      too_large = true;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (is_percent) {
    // A percentage above 100 is no size at all, however many digits it has; kTooLarge is kept for
    // byte counts.
    if (too_large || value > 100) return SizeRead::kNoSize;
    *percent = static_cast<int>(value);
    return SizeRead::kSize;
  }
  // Divides instead of multiplying, so the test itself cannot overflow: 8589934591G passes,
  // 8589934592G does not.
  if (too_large || value > kMost / unit) return SizeRead::kTooLarge;
  *bytes = value * unit;
  return SizeRead::kSize;
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  PackerOptions& options = parsed.options;
  auto fail = [&](std::string error) {
    parsed.error = std::move(error);
    return parsed;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The value of an option: after "=" (long) or the letter (short), or the next argument.
    auto value = [&](std::string_view attached, bool has_attached, std::string_view* out) {
      // An attached value counts as given even when empty, as in "--user=", and the caller decides
      // whether that will do. Otherwise the next argument is taken whatever it looks like: "--user
      // --log" names the user "--log".
      if (has_attached) {
        *out = attached;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // Returns past the checks on combinations at the end, so "--all --help" still gives help.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return parsed;
    }
    if (arg == "--version") {
      options.version = true;
      return parsed;
    }
    if (arg == "--") {  // the end of the options; there are no other arguments
      if (i + 1 < argc) return fail("unexpected argument " + Quoted(argv[i + 1]));
      break;
    }
    if (arg == "--check") {
      options.check = true;
    } else if (arg == "--all") {
      options.list_all = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--backup") {
      options.backup = true;
    } else if (arg == "--undo") {
      options.undo = true;
    } else if (arg == "--repair") {
      options.repair = true;
    } else if (arg == "--log") {
      options.log = true;
    } else if (arg == "--recover") {
      options.recover = true;
    } else if (arg == "--if-frees" || arg.substr(0, 11) == "--if-frees=") {
      bool attached = arg.size() > 10;
      std::string_view size;
      if (!value(arg.substr(attached ? 11 : 10), attached, &size)) return fail("--if-frees needs a size");
      // The last --if-frees wins: without this reset, "10%" followed by "5K" would leave both set,
      // and FreesEnough would go by the percentage.
      options.if_frees_bytes = -1;
      options.if_frees_percent = -1;
      const SizeRead read = ParseSize(size, &options.if_frees_bytes, &options.if_frees_percent);
      if (read == SizeRead::kTooLarge) {
        return fail("--if-frees: too large, past 9223372036854775807 bytes (2^63 - 1): " + Quoted(size));
      }
      if (read == SizeRead::kNoSize) {
        return fail("--if-frees: not a size (bytes, K, M, G or a percentage): " + Quoted(size));
      }
    } else if (arg == "--user" || arg.substr(0, 7) == "--user=") {
      bool attached = arg.size() > 6;
      std::string_view user;
      // An empty user is refused here because an empty `user` means that the option was not given.
      if (!value(arg.substr(attached ? 7 : 6), attached, &user) || user.empty()) return fail("--user needs a user");
      options.user = user;
    } else if (arg == "--wait" || arg.substr(0, 7) == "--wait=") {
      bool attached = arg.size() > 6;
      std::string_view seconds;
      if (!value(arg.substr(attached ? 7 : 6), attached, &seconds)) {
        return fail("--wait needs a number of seconds");
      }
      if (!ParseSeconds(seconds, &options.wait_seconds)) {
        return fail("--wait: not a number of seconds: " + Quoted(seconds));
      }
    } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
      // Short options, one or more after one "-": -q, -C DIR, -CDIR, -qC DIR.
      for (size_t k = 1; k < arg.size(); ++k) {
        if (arg[k] == 'q') {
          options.quiet = true;
        } else if (arg[k] == 'C') {
          std::string_view dir;
          // The rest of the argument is the directory, so "-Cq" names "q" and does not set quiet.
          if (!value(arg.substr(k + 1), k + 1 < arg.size(), &dir)) return fail("-C needs a directory");
          if (dir.empty()) return fail("-C needs a directory");
          options.directories.emplace_back(dir);
          break;
        } else {
          return fail("unknown option " + Quoted(std::string("-") + arg[k]));
        }
      }
    } else if (arg.size() >= 2 && arg[0] == '-') {
      return fail("unknown option " + Quoted(arg));
    } else {
      return fail("unexpected argument " + Quoted(arg));
    }
  }
  if (options.list_all && !options.check) return fail("--all goes with --check");
  // A threshold of 0 counts as given: it still turns down a pack that would grow the pair.
  bool frees = options.if_frees_bytes >= 0 || options.if_frees_percent >= 0;
  if (options.repair && (options.check || options.undo || options.backup || frees)) {
    return fail("--repair goes without --check, --undo, --backup and --if-frees");
  }
  if (options.check && (options.backup || options.undo || options.log || frees)) {
    return fail("--check changes nothing: it takes no --backup, --undo, --if-frees or --log");
  }
  if (options.undo && (options.backup || frees)) return fail("--undo goes without --backup and --if-frees");
  if (options.recover && (options.check || options.backup || options.undo || options.repair || options.log || frees)) {
    return fail("--recover only puts an interrupted replacement right: it takes no --check, --backup, --undo, "
                "--repair, --if-frees or --log");
  }
  return parsed;
}

bool FreesEnough(const PackerOptions& options, long long frees, long long pair_bytes) {
  if (options.if_frees_percent >= 0) {
    // The least whole number of bytes that is enough, without a product that could overflow.
    const long long percent = options.if_frees_percent;
    // Rounds the share up: 7 percent of 1050 bytes is 73.5, and 7 * 10 + (7 * 50 + 99) / 100 gives
    // 74.
    return frees >= percent * (pair_bytes / 100) + (percent * (pair_bytes % 100) + 99) / 100;
  }
  return options.if_frees_bytes < 0 || frees >= options.if_frees_bytes;
}

std::string UsageError(const std::string& error) { return "qvlmsgpack: " + error + "\n" + kUsage; }

