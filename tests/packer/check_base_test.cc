// qvlmsgpack --check: the report on a board, each problem's line and status,
// and that nothing on the board changes, read-only or not.

#include "packer/check_base.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/console.h"
#include "common/io_error.h"
#include "common/process.h"
#include "tests/support/as_nobody.h"
#include "tests/support/board_fixture.h"
#include "tests/support/dir_snapshot.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Record bytes as a sound base has them: the fixture fills every carried
// byte, the two after StartLine and after LineCount too.
std::string SoundBase(const std::vector<BoardMessage>& messages) {
  // Whatever BaseBytes puts into the bytes a pack does not carry would count as wide fields and
  // give each kept record a problem line, so they are cleared here. Tests that want such a line
  // set one of these bytes again afterwards.
  std::string bytes = BaseBytes(messages);
  // The condition asks for a whole record, so a partial one at the end would be left as it is and
  // no write goes past the string.
  for (size_t at = 0; at + kBoardRecordSize <= bytes.size(); at += kBoardRecordSize) {
    // Offsets count from 0 within a 151-byte record. StartLine lies at 143-144 and LineCount at
    // 147-148, so these are the two bytes that follow each of them.
    for (size_t offset : {145, 146, 149, 150}) bytes[at + offset] = 0;
  }
  return bytes;
}

using Board = TestBoard;

// Splits at LF and drops it. A report that ends in LF gives no empty last element, and one that
// lacks the final LF gives the same lines, so a test that cares about the line end has to look at
// the raw output. A CR would stay in its line.
Lines SplitReport(const std::string& out) {
  Lines lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Thirteen numbers and the two backup lines that Figures returns. Problem lines start at this
// index of a split report, so a figure added to the report must be counted here and added to
// Figures, or the tests would take it for a problem.
constexpr size_t kFigureCount = 15;

// The figures as "name: value" lines, in the report's order.
Lines Figures(long records, long deleted, long base_bytes, long text_lines, long text_bytes, long reached,
              long shared, long packed_lines, long packed_text_bytes) {
  // Four figures follow from the arguments and are not passed in. With 4 records of 151 bytes, 1
  // deleted, and a text of 28 bytes that packs to 24: kept is 3, the packed base 3 * 151 = 453,
  // and the bytes freed 604 + 28 - 453 - 24 = 155.
  const long kept = records - deleted;
  const long packed_base = kept * kBoardRecordSize;
  auto line = [](const char* name, long value) { return std::string(name) + ": " + std::to_string(value); };
  return {line("records", records),
          line("deleted", deleted),
          line("kept", kept),
          line("base bytes", base_bytes),
          line("text lines", text_lines),
          line("text bytes", text_bytes),
          line("lines reached", reached),
          line("orphan lines", text_lines - reached),
          line("shared lines", shared),
          line("base bytes after a pack", packed_base),
          line("text lines after a pack", packed_lines),
          line("text bytes after a pack", packed_text_bytes),
          line("bytes a pack frees", base_bytes + text_bytes - packed_base - packed_text_bytes),
          "backup base bytes: none",
          "backup text bytes: none"};
}

// Maps each figure's name to its number. Backup lines that read "none" are left out, since stoll
// throws on a text with no number. Looking up a name that is not there with operator[] yields 0,
// so a figure missing from the report shows up as a wrong value, not as an error.
std::map<std::string, long long> FigureValues(const Lines& report) {
  std::map<std::string, long long> values;
  // Stops at the last figure: a problem line such as "record 1: StartLine 1 ..." has a colon and a
  // blank too, and stoll would throw on what follows it.
  for (size_t i = 0; i < kFigureCount && i < report.size(); ++i) {
    size_t colon = report[i].find(": ");
    if (colon != std::string::npos && report[i].substr(colon + 2) != "none") {
      values[report[i].substr(0, colon)] = std::stoll(report[i].substr(colon + 2));
    }
  }
  return values;
}

TEST(CheckBaseTest, ReportsTheFiguresOfASoundBoardAndChangesNothing) {
  // Line 3 is reached twice, line 5 by no kept message; the deleted record's
  // line 1 counts for nothing.
  const std::string base = SoundBase({{.start_line = 3, .line_count = 2, .number = 8},
                                      {.start_line = 0, .line_count = 4, .number = 9},
                                      {.start_line = 1, .line_count = 1, .deleted = 1},
                                      {.start_line = 2, .line_count = 0}});
  const std::string text = "l0\r\nl1\r\nl2\r\nl3\r\nl4\r\norphan\r\n";
  Board board(base, text);
  const auto before = TreeState(board.root.path());
  ProgramRun run = board.Check();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(SplitReport(run.out), Figures(4, 1, 4 * kBoardRecordSize, 6, 28, 5, 1, 6, 24));
  // SplitReport cannot tell whether the last line was ended, so the raw output is asked.
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.console, "") << "no screen clear, no title";
  EXPECT_EQ(TreeState(board.root.path()), before);
}

// One board and what the check says about it. An empty list of problems also stands for status 0
// and a filled one for status 3, so there is no status field. A null setup leaves the pair alone
// on the board.
struct ProblemCase {
  const char* what;
  std::string base;
  std::string text;
  std::function<void(const Board&)> setup;  // leftovers beside the pair
  Lines problems;                           // the lines after the figures
};

// Lays each board, runs the check on it and compares all lines after the figures, in order and in
// full. A problem that is named twice, or an unexpected extra one, therefore fails a case just as
// a missing one does.
TEST(CheckBaseTest, EachProblemHasItsLineAndStatus) {
  const std::string two_lines = "l0\r\nl1\r\n";
  const std::string kept_one = SoundBase({{.start_line = 0, .line_count = 1}});
  // Each copy gets a single non-zero byte out of the two that are looked at, the second after
  // StartLine and the first after LineCount. One is enough for the problem, and the line names the
  // pair of bytes, not the one that is set.
  std::string wide_start = kept_one, wide_count = kept_one;
  wide_start[146] = 1;
  wide_count[149] = 1;
  std::string wide_both = wide_start;
  wide_both[150] = 1;
  std::string wide_but_deleted = wide_start + wide_count;
  // Marks both records deleted. The second one's flag is at 151 + 139 = 290, because the string
  // holds two records one after the other.
  wide_but_deleted[139] = wide_but_deleted[kBoardRecordSize + 139] = 1;
  // 32767 + 32767 + 2 lines come before the fourth message: StartLine 65536.
  const std::string past_65535 = SoundBase({{.start_line = 0, .line_count = 32767},
                                            {.start_line = 0, .line_count = 32767},
                                            {.start_line = 0, .line_count = 2},
                                            {.start_line = 0, .line_count = 1},
                                            {.start_line = 0, .line_count = 1}});
  // 32767 is the largest count a signed 16-bit LineCount can hold, so two messages reach only
  // 65534 lines and a third is needed to push the next StartLine past 65535. The text has to hold
  // that many lines, or the case would report lines past its end as well.
  std::string many_lines;
  for (int i = 0; i < 32767; ++i) many_lines += "x\r\n";
  // Returns a setup that leaves one file in the working directory. The inner lambda copies name
  // and mode, since it runs long after this call has returned. The mode is set after the write, so
  // 0444 neither hinders the write nor depends on the umask.
  auto file = [](const std::string& name, mode_t mode = 0644) {
    return [=](const Board& board) {
      WriteFile(board.root / name, "stale");
      chmod((board.root / name).c_str(), mode);
    };
  };
  // The two endings differ by letter case. A hidden name spelled exactly as a pack spells it, such
  // as .MSGBASE.QVL.new, blocks the next pack; .msgbase.qvl.OLD is a different file on disk and is
  // left alone. The TMP files are matched in either case.
  const std::string kInTheWay =
      ": not made by a pack, and in the way of one: the next pack ends with code 5 at 0002:001C until it is moved away";
  const std::string kLeftAlone = ": not made by a pack: a pack leaves it alone";

  const std::vector<ProblemCase> cases = {
      {"lines past the end of the text", SoundBase({{.start_line = 1, .line_count = 3}}), two_lines, nullptr,
       {"record 1: StartLine 1 + LineCount 3 runs past the end of MSG.TXT (2 lines): a pack gives it 2 empty "
        "lines"}},
      {"a start past the end of the text",
       SoundBase({{.start_line = 0, .line_count = 2}, {.start_line = 7, .line_count = 1}}), two_lines, nullptr,
       {"record 2: StartLine 7 + LineCount 1 runs past the end of MSG.TXT (2 lines): a pack gives it 1 empty "
        "line"}},
      {"lines past a Ctrl-Z at the end", SoundBase({{.start_line = 0, .line_count = 2}}), "l0\r\n\x1a\x1a", nullptr,
       {"record 1: StartLine 0 + LineCount 2 runs past the Ctrl-Z of MSG.TXT (after 1 line): a pack gives it 1 "
        "empty line"}},
      {"lines past a Ctrl-Z with text after it",
       SoundBase({{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1, .deleted = 1},
                  {.start_line = 0, .line_count = 2}, {.start_line = 1, .line_count = 1}}),
       "l0\r\n\x1al1\r\n", nullptr,
       {"record 3: StartLine 0 + LineCount 2 runs past the Ctrl-Z of MSG.TXT (after 1 line) into the text after "
        "it: a pack stops before it changes anything",
        "record 4: StartLine 1 + LineCount 1 runs past the Ctrl-Z of MSG.TXT (after 1 line) into the text after "
        "it: a pack stops before it changes anything",
        "MSGS\\MSG.TXT: a pack stops with code 13 before it changes anything: the Ctrl-Z at offset 4 ends the "
        "readable text before lines of record 3 (StartLine 0, LineCount 2): a pack would give them, and every line "
        "after the Ctrl-Z, as empty lines; a qvlmsgpack --repair mends this"}},
      {"a negative LineCount", SoundBase({{.start_line = 0, .line_count = -2}}), two_lines, nullptr,
       {"record 1: LineCount -2 is negative: a pack copies none of its lines"}},
      {"an incomplete last record", kept_one + std::string(50, 'x'), two_lines, nullptr,
       {"record 2: incomplete, 50 of 151 bytes: a pack ends with code 100 there"}},
      {"a StartLine past 65535, named once", past_65535, many_lines + many_lines + "a\r\nb\r\n", nullptr,
       {"record 4: a pack would have to write StartLine 65536, past 65535: it stops here with code 201"}},
      {"bytes after StartLine", wide_start, two_lines, nullptr,
       {"record 1: bytes 145-146 after StartLine are not zero: the base may use wider fields, which a pack "
        "does not carry"}},
      {"bytes after LineCount", wide_count, two_lines, nullptr,
       {"record 1: bytes 149-150 after LineCount are not zero: the base may use wider fields, which a pack "
        "does not carry"}},
      {"bytes after both, one problem", wide_both, two_lines, nullptr,
       {"record 1: bytes 145-146 after StartLine and 149-150 after LineCount are not zero: the base may use "
        "wider fields, which a pack does not carry"}},
      {"LF-only line ends", SoundBase({{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 2}}),
       "a\nb\nc\n", nullptr,
       {"record 2: StartLine 1 + LineCount 2 runs past the end of MSG.TXT (1 line): a pack gives it 2 empty lines",
        "MSGS\\MSG.TXT: a pack stops with code 13 before it changes anything: Linux line ends (3 LFs with no CR "
        "before them, 0 CR LF): the DOS line rules read 1 line where it holds 3, so record 2 (StartLine 1, "
        "LineCount 2) and every kept message past those lines would be packed with empty lines, not its own; a "
        "qvlmsgpack --repair mends this"}},
      {"LF-only line ends, the one message reaching every line", kept_one, "a\nb\nc\n", nullptr,
       {"MSGS\\MSG.TXT: 3 bare line feeds (an LF with no CR before it): with LF-only line ends every text reads "
        "as one line"}},
      {"a stray LF in CR LF text", kept_one, "a\nb\r\nc\r\n", nullptr,
       {"MSGS\\MSG.TXT: 1 bare line feed (an LF with no CR before it): with LF-only line ends every text reads "
        "as one line"}},
      {"a staged base and a text backup", kept_one, two_lines,
       [](const Board& board) {
         // One leftover for each file of the pair and one of each ending. The base's is expected
         // first, whatever order the directory lists them in.
         WriteFile(board.msgs() + "/.MSGBASE.QVL.new", "new");
         WriteFile(board.msgs() + "/.MSG.TXT.old", "old");
       },
       {"MSGS/.MSGBASE.QVL.new" + kInTheWay, "MSGS/.MSG.TXT.old" + kInTheWay}},
      {"hidden names in another letter case", kept_one, two_lines,
       [](const Board& board) {
         // Same names as in the case before but for the letter case, which turns "in the way" into
         // "left alone". They are still problems: the status is 3.
         WriteFile(board.msgs() + "/.msgbase.qvl.OLD", "old");
         WriteFile(board.msgs() + "/.Msg.Txt.New", "new");
       },
       {"MSGS/.msgbase.qvl.OLD" + kLeftAlone, "MSGS/.Msg.Txt.New" + kLeftAlone}},
      {"a stale working file", kept_one, two_lines, file("TMP1.TMP"),
       {"TMP1.TMP: a working file left by an earlier pack: the next pack replaces it"}},
      {"a read-only stale working file in another letter case", kept_one, two_lines, file("tmp2.tmp", 0444),
       {"tmp2.tmp: left by an earlier pack and read-only: the next pack ends with code 5 when it creates it"}},
      {"a read-only MSG.TXT", kept_one, two_lines,
       [](const Board& board) { chmod((board.msgs() + "/MSG.TXT").c_str(), 0444); },
       {"MSGS/MSG.TXT: read-only: no write permission bit: a pack would stop with code 5 before it changes "
        "anything"}},
      {"a stale working file that is a dangling link", kept_one, two_lines,
       [](const Board& board) { symlink("nowhere", (board.root / "TMP2.TMP").c_str()); },
       {"TMP2.TMP: a working file left by an earlier pack: the next pack replaces it"}},
      // Sound boards, though they look odd.
      {"deleted records are not judged", wide_but_deleted, two_lines, nullptr, {}},
      {"LineCount 0 past the end copies nothing", SoundBase({{.start_line = 9, .line_count = 0}}), two_lines,
       nullptr, {}},
      {"CR-only line ends and a Ctrl-Z at the end", SoundBase({{.start_line = 1, .line_count = 2}}),
       "a\rb\rc\r\x1a", nullptr, {}},
      {"a Ctrl-Z before only deleted messages' lines",
       SoundBase({{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1, .deleted = 1}}),
       "l0\r\n\x1al1\r\n", nullptr, {}},
      {"an empty base", "", two_lines, nullptr, {}},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.base, c.text);
    // A case without a setup holds an empty std::function, and calling that would throw.
    if (c.setup) c.setup(board);
    // Taken after the setup, so the leftovers are part of what the check has to keep. Taken
    // earlier, the setup's own files would count as a change.
    const auto before = TreeState(board.root.path());
    ProgramRun run = board.Check();
    EXPECT_EQ(run.status, c.problems.empty() ? 0 : 3) << run.out;
    Lines report = SplitReport(run.out);
    // Must end the test on a short report: the next line steps kFigureCount elements into the
    // vector, which is past its end if the figures are missing.
    ASSERT_GE(report.size(), kFigureCount) << run.out;
    EXPECT_EQ(Lines(report.begin() + kFigureCount, report.end()), c.problems);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(TreeState(board.root.path()), before) << "no recovery, no working file, no change";
  }
}

// Compares the figures with two independent sources: a plain count made here from the record
// bytes, and the files that a real pack writes on the same board. The check has to run first,
// because the pack replaces the pair that the figures describe.
TEST(CheckBaseTest, FiguresAreWhatAPackThenWrites) {
  // Overlapping texts out of order, with a long line, CR CR LF and the
  // text ending at a Ctrl-Z three quarters in, with kept messages past it.
  GeneratedBoard generated = ScatteredBoard(600, 3000, 40);
  // Put in at the middle before the text is cut to three quarters, so it is still there
  // afterwards. A CR ends a line without an LF too, which makes CR CR LF a place where two ways of
  // counting lines can drift apart.
  generated.text.insert(generated.text.size() / 2, "\r\r\n");
  // The cut may fall inside a line and leaves later messages pointing past the end. The Ctrl-Z is
  // added after it, so it is the last byte, with no text behind it that would stop a pack. It
  // still counts as one of the text bytes.
  generated.text.resize(generated.text.size() * 3 / 4);
  generated.text += "\x1a";
  std::string base = generated.base;
  // The generated base does not come from SoundBase, so the bytes that are not carried are cleared
  // here in the same way.
  for (size_t at = 0; at < base.size(); at += kBoardRecordSize) {
    for (size_t offset : {145, 146, 149, 150}) base[at + offset] = 0;
  }
  Board board(base, generated.text);
  ProgramRun check = board.Check();
  std::map<std::string, long long> figures = FigureValues(SplitReport(check.out));

  // What a pack reads: a plain count of the kept messages reaching each line.
  PackedBoard model = ModelPack(base, generated.text);
  // Sizes the count below by the check's own figure. If the figure were missing it would read as
  // 0, no line could be counted, and the expectation of at least one shared line would fail.
  const long long text_lines = figures["text lines"];
  std::vector<int> reaching(static_cast<size_t>(text_lines), 0);
  for (size_t at = 0; at < base.size(); at += kBoardRecordSize) {
    if (base[at + 139] != 0) continue;
    // The bytes go through uint8_t first, since a plain char may be signed and 0x80 and up would
    // spread into the high bits. StartLine is unsigned, 0 to 65535. LineCount is signed: the bytes
    // FE FF make -2, and the loop over its lines then runs zero times.
    int start = static_cast<uint8_t>(base[at + 143]) | static_cast<uint8_t>(base[at + 144]) << 8;
    int count = static_cast<int16_t>(static_cast<uint8_t>(base[at + 147]) | static_cast<uint8_t>(base[at + 148]) << 8);
    // Lines past the end of the text are left out. A pack writes them as empty lines, but they are
    // not lines of the text that could be reached or shared.
    for (int n = start; n < start + count && n < text_lines; ++n) ++reaching[static_cast<size_t>(n)];
  }
  long long reached = 0, shared = 0;
  // Each comparison adds 0 or 1, so a line that three messages reach counts once as reached and
  // once as shared, not three times.
  for (int r : reaching) {
    reached += r >= 1;
    shared += r >= 2;
  }
  EXPECT_EQ(figures["lines reached"], reached);
  EXPECT_EQ(figures["shared lines"], shared);
  EXPECT_EQ(figures["orphan lines"], text_lines - reached);
  EXPECT_GT(figures["shared lines"], 0) << "the board should exercise overlaps";

  ProgramRun pack = RunProgram(BuiltProgram("qvlmsgpack"), {}, board.root.path());
  ASSERT_EQ(pack.status, 0) << pack.out;
  const std::string new_base = ReadFile(board.msgs() + "/MSGBASE.QVL");
  const std::string new_text = ReadFile(board.msgs() + "/MSG.TXT");
  // Ends the test if the pack did not write what the model says, for then its sizes would be no
  // measure for the figures. Comparing inside ASSERT_TRUE keeps a failure from printing two whole
  // texts.
  ASSERT_TRUE(new_text == model.text);
  EXPECT_EQ(figures["records"], model.records);
  EXPECT_EQ(figures["deleted"], model.deleted);
  // The CR LF in front anchors the number: without it a figure of 5 would also be found in "15
  // mensajes borrados."
  EXPECT_NE(pack.console.find("\r\n" + std::to_string(figures["deleted"]) + " mensajes borrados.\r\n"),
            std::string::npos);
  EXPECT_EQ(figures["kept"], model.records - model.deleted);
  EXPECT_EQ(figures["base bytes"], static_cast<long long>(base.size()));
  EXPECT_EQ(figures["text bytes"], static_cast<long long>(generated.text.size()));
  EXPECT_EQ(figures["base bytes after a pack"], static_cast<long long>(new_base.size()));
  EXPECT_EQ(figures["text bytes after a pack"], static_cast<long long>(new_text.size()));
  long long written_lines = 0;
  // Counts the CR LF pairs and steps over both bytes of each. Lines are counted in the written
  // file itself, apart from the check's way of reading lines.
  for (size_t at = new_text.find("\r\n"); at != std::string::npos; at = new_text.find("\r\n", at + 2)) ++written_lines;
  EXPECT_EQ(figures["text lines after a pack"], written_lines);
  // Overlapping texts are written once per message, so the new pair can be larger than the old
  // one. The unsigned subtraction then wraps round, and the cast turns it back into the negative
  // number: 100 - 130 comes out as -30.
  EXPECT_EQ(figures["bytes a pack frees"],
            static_cast<long long>(base.size() + generated.text.size() - new_base.size() - new_text.size()));
}

// Without a readable pair there are no figures, so standard output and standard error are compared
// whole. Status 2 stands both for a missing text and for a missing CONFIG.QVL; the output tells
// them apart. A base that is there only under its backup name gives status 3 with two problem
// lines instead of the missing-file line.
TEST(CheckBaseTest, AMissingFileEndsAsAPackDoes) {
  struct MissingCase {
    const char* what;
    std::function<void(const Board&)> setup;
    int status;
    std::string out;
    std::string console;
  };
  const std::vector<MissingCase> cases = {
      {"no base", [](const Board& b) { unlink((b.msgs() + "/MSGBASE.QVL").c_str()); }, 1,
       "NO SE ENCUENTRA MSGS\\MSGBASE.QVL!\n",
       "qvlmsgpack: @/MSGS/MSGBASE.QVL: No such file or directory (looking for the base)\n"},
      {"no text", [](const Board& b) { unlink((b.msgs() + "/MSG.TXT").c_str()); }, 2,
       "NO SE ENCUENTRA MSGS\\MSG.TXT!\n",
       "qvlmsgpack: @/MSGS/MSG.TXT: No such file or directory (looking for the text)\n"},
      {"neither: the base is named", [](const Board& b) {
         // With both files gone only the base is named, and the status is 1: the base is looked
         // for first.
         unlink((b.msgs() + "/MSGBASE.QVL").c_str());
         unlink((b.msgs() + "/MSG.TXT").c_str());
       }, 1, "NO SE ENCUENTRA MSGS\\MSGBASE.QVL!\n",
       "qvlmsgpack: @/MSGS/MSGBASE.QVL: No such file or directory (looking for the base)\n"},
      {"the base only under its backup name, which no replacement recorded",
       [](const Board& b) { rename((b.msgs() + "/MSGBASE.QVL").c_str(), (b.msgs() + "/.MSGBASE.QVL.old").c_str()); },
       3,
       "MSGS/.MSGBASE.QVL.old: not made by a pack, and in the way of one: the next pack ends with code 5 at 0002:001C until "
       "it is moved away\n"
       "MSGS\\MSGBASE.QVL: not found, and a pack ends with code 5 while names it makes are taken\n",
       ""},
      {"no CONFIG.QVL: the errorlevel exit, and no log line on standard output",
       [](const Board& b) { unlink((b.root / "CONFIG.QVL").c_str()); }, 2, "",
       "\x1b[H\x1b[2JQuarvel v0.99\r\n\r\nExiting errorlevel: 2 Config file not found.\r\n"
       "qvlmsgpack: @: no CONFIG.QVL in the working directory (loading the configuration)\n"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(SoundBase({{.start_line = 0, .line_count = 1}}), "l0\r\n");
    c.setup(board);
    const auto before = TreeState(board.root.path());
    ProgramRun run = board.Check();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    std::string console = c.console;
    // The board's directory is known only at run time, so the expected text has an @ in its place.
    // Just the first one is replaced, and no case has more than one; an empty expectation has none
    // and stays empty.
    if (size_t at = console.find('@'); at != std::string::npos) console.replace(at, 1, board.real());
    EXPECT_EQ(run.console, console);
    EXPECT_EQ(TreeState(board.root.path()), before);
  }
}

// The last line on standard error of a run that failed: the reason in words.
std::string ReasonLine(const ProgramRun& run) {
  // Finds the LF before the last one by searching from the second last character, so the final LF
  // is not met. For "a", LF, "b", LF that gives "b" with its LF; with a single line there is no
  // earlier LF and the whole text is returned. A text without a final LF comes back in brackets,
  // which can never pass for a reason line.
  const std::string& console = run.console;
  if (console.empty() || console.back() != '\n') return "(no line end: " + console + ")";
  const size_t start = console.rfind('\n', console.size() - 2);
  return console.substr(start == std::string::npos ? 0 : start + 1);
}

// Runs the check and then a pack on the same board and compares only the last line on standard
// error, as the two may print different things before it. The check goes first, so that nothing a
// pack might do to the board can influence it.
TEST(CheckBaseTest, EveryFailureEndsWithThePacksReasonLine) {
  struct Case {
    const char* what;
    const char* message_dir;
    std::function<void(const Board&)> setup;
    std::vector<std::string> env;
    int status;
  };
  const Case cases[] = {
      {"no base", "MSGS", [](const Board& b) { b.Remove("MSGBASE.QVL"); }, {}, 1},
      {"no text", "MSGS", [](const Board& b) { b.Remove("MSG.TXT"); }, {}, 2},
      {"neither", "MSGS", [](const Board& b) { b.Remove("MSGBASE.QVL"), b.Remove("MSG.TXT"); }, {}, 1},
      {"a directory in place of the base", "MSGS",
       [](const Board& b) {
         // The file has to go first, as mkdir fails on a name that is taken. A directory under the
         // base's name does not count as a base, hence the status of a missing one.
         b.Remove("MSGBASE.QVL");
         MakeDirectory(b.At("MSGBASE.QVL"));
       },
       {}, 1},
      {"QVL_DRIVE_C unset", "C:\\MSGS", [](const Board&) {}, {}, 1},
      {"QVL_DRIVE_C naming no directory", "C:\\MSGS", [](const Board&) {}, {"QVL_DRIVE_C=/nonexistent"}, 1},
      {"no CONFIG.QVL", "MSGS", [](const Board& b) { unlink((b.root / "CONFIG.QVL").c_str()); }, {}, 2},
      {"a CONFIG.QVL shorter than its record", "MSGS",
       [](const Board& b) { ASSERT_EQ(truncate((b.root / "CONFIG.QVL").c_str(), 100), 0); }, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(SoundBase({{.start_line = 0, .line_count = 1}}), "l0\r\n", c.message_dir);
    c.setup(board);
    const ProgramRun check = board.Run({"--check"}, c.env);
    const ProgramRun pack = board.Run({}, c.env);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(pack.status, c.status);
    // rfind from position 0 can match only at the start, so this asks for the prefix. It also
    // keeps the next comparison honest: two empty or unended outputs would be equal to each other
    // as well.
    EXPECT_EQ(ReasonLine(pack).rfind("qvlmsgpack: ", 0), 0u) << pack.console;
    EXPECT_EQ(ReasonLine(check), ReasonLine(pack)) << check.console;
  }
}

TEST(CheckBaseTest, AReadOnlyBoardIsCheckedWithoutAWrite) {
  // Leftovers too: a pack would act on them, the check must not.
  Board board(SoundBase({{.start_line = 0, .line_count = 1}, {.start_line = 0, .line_count = 1, .deleted = 1}}),
              "l0\r\n");
  WriteFile(board.msgs() + "/.MSGBASE.QVL.new", "staged");
  WriteFile(board.root / "TMP1.TMP", "stale");
  // CONFIG.QVL is made read-only too, yet gets no problem line below: the check only has to read
  // it. The staged base gets its line because of its name, not because of its mode.
  for (const std::string& path : {board.msgs() + "/MSGBASE.QVL", board.msgs() + "/MSG.TXT",
                                  board.msgs() + "/.MSGBASE.QVL.new", board.root / "TMP1.TMP",
                                  board.root / "CONFIG.QVL"}) {
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }
  // The directories come last, because the leftovers above could not be created in them once they
  // have no write bit.
  for (const std::string& dir : {board.msgs(), board.root.path()}) ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // Run as root the modes do not stop a write: the state afterwards shows that none was made.
  const auto before = TreeState(board.root.path());
  ProgramRun run = board.Check();
  EXPECT_EQ(run.status, 3) << run.out;
  Lines report = SplitReport(run.out);
  // Four problems are expected: the staged base, TMP1.TMP, the base and the text, leftovers before
  // the pair. The size is asserted because the lines below index up to the last of them.
  ASSERT_EQ(report.size(), kFigureCount + 4) << run.out;
  EXPECT_EQ(report[0], "records: 2");
  EXPECT_EQ(report[kFigureCount + 1],
            "TMP1.TMP: left by an earlier pack and read-only: the next pack ends with code 5 when it creates it");
  // A read-only pair is not replaced, by root neither.
  EXPECT_EQ(report[kFigureCount + 2], "MSGS/MSGBASE.QVL: read-only: no write permission bit: a pack would stop "
                                      "with code 5 before it changes anything");
  EXPECT_EQ(report[kFigureCount + 3], "MSGS/MSG.TXT: read-only: no write permission bit: a pack would stop "
                                      "with code 5 before it changes anything");
  EXPECT_EQ(TreeState(board.root.path()), before);
}

TEST(CheckBaseTest, RunsWhileAPackHoldsTheBoard) {
  Board board(SoundBase({{.start_line = 0, .line_count = 1}}), "l0\r\n");
  // flock needs an open descriptor, and a directory can be opened for reading only. The lock
  // belongs to this open file, so another process that opens the same directory and asks for the
  // lock is refused or has to wait.
  int lock = open(board.msgs().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // Status 0 and a report with nothing but figures show that the check neither waits for the lock
  // nor calls it a problem. If it did wait, this call would not return, as the lock is held until
  // after it.
  ProgramRun run = board.Check();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(SplitReport(run.out).size(), kFigureCount);
  close(lock);
}

TEST(CheckBaseTest, FindsThePairThroughTheSameNamesAsAPack) {
  // A drive letter, and names in another letter case on disk.
  TempDir root;
  // CONFIG.QVL says C:\BBS\MSGS while the disk has Bbs/msgs below the directory that QVL_DRIVE_C
  // names, so both the drive and the letter case have to be resolved to find the pair.
  std::filesystem::create_directories(root / "DRIVE/Bbs/msgs");
  WriteFile(root / "CONFIG.QVL", ConfigBytes("C:\\BBS\\MSGS"));
  WriteFile(root / "DRIVE/Bbs/msgs/MsgBase.Qvl", SoundBase({{.start_line = 0, .line_count = 1}, {.deleted = 1}}));
  // 14 bytes in 2 lines, of which the kept message reaches the first, 6 bytes long. Those are the
  // 2, 14, 1 and 6 among the figures expected below.
  WriteFile(root / "DRIVE/Bbs/msgs/msg.txt", "kept\r\norphan\r\n");
  WriteFile(root / "DRIVE/Bbs/msgs/.msgbase.qvl.new", "staged");
  ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {"--check"}, root.path(), {"QVL_DRIVE_C=" + (root / "DRIVE")});
  EXPECT_EQ(run.status, 3) << run.out;
  Lines report = SplitReport(run.out);
  ASSERT_EQ(report.size(), kFigureCount + 1) << run.out;
  EXPECT_EQ(Lines(report.begin(), report.begin() + kFigureCount),
            Figures(2, 1, 2 * kBoardRecordSize, 2, 14, 1, 0, 1, 6));
  // The leftover is named by its path on disk, in the disk's letter case and with the drive
  // resolved. The staged name is in lower case here, so a pack would leave it alone.
  EXPECT_EQ(report.back(), root / "DRIVE/Bbs/msgs/.msgbase.qvl.new" + ": not made by a pack: a pack leaves it alone");
}

// The lines after the figures.
Lines Problems(const ProgramRun& run) {
  Lines report = SplitReport(run.out);
  if (report.size() < kFigureCount) {
    // ADD_FAILURE records the failure and goes on, since the ASSERT macros return without a value
    // and cannot be used in a function that returns one. The empty list then keeps the caller from
    // stepping past the end of a short report.
    ADD_FAILURE() << "no figures: " << run.out;
    return {};
  }
  return Lines(report.begin() + kFigureCount, report.end());
}

TEST(CheckBaseTest, OfEachKindOfRecordProblemTwentyAreListedAndTheRestSummedUp) {
  const std::string one_line = "l0\r\n";
  // Gives n equal records, each with exactly one problem, so the number of records is the number
  // of problem lines before any summing up.
  auto negative = [](int n) { return SoundBase(std::vector<BoardMessage>(n, BoardMessage{.line_count = -1})); };
  auto negative_lines = [](int from, int to, int step = 1) {
    Lines lines;
    for (int n = from; n <= to; n += step) {
      lines.push_back("record " + std::to_string(n) + ": LineCount -1 is negative: a pack copies none of its lines");
    }
    return lines;
  };
  // Takes the first list by value and appends to that copy, so the caller's list is not changed.
  auto then = [](Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // 25 negative counts (odd records) between 25 records with wide fields (even ones).
  std::string mixed;
  for (int i = 0; i < 25; ++i) {
    mixed += negative(1);
    std::string wide = SoundBase({{.start_line = 0, .line_count = 1}});
    wide[145] = 1;
    mixed += wide;
  }
  Lines mixed_lines;
  for (int n = 1; n <= 40; ++n) {
    if (n % 2) {
      mixed_lines.push_back(negative_lines(n, n)[0]);
    } else {
      mixed_lines.push_back("record " + std::to_string(n) +
                            ": bytes 145-146 after StartLine are not zero: the base may use wider fields, which a "
                            "pack does not carry");
    }
    // Negative counts sit on the odd records, so the twentieth is record 39; the twentieth wide
    // one is record 40. Of 25 each, 5 are left over. The summary follows the twentieth line at
    // once and already knows the rest, so each kind must have been counted to the end before its
    // lines are printed.
    if (n == 39 || n == 40) mixed_lines.push_back("... and 5 more records with the same problem");
  }
  Lines past_lines;
  for (int n = 1; n <= 20; ++n) {
    past_lines.push_back("record " + std::to_string(n) +
                         ": StartLine 3 + LineCount 1 runs past the end of MSG.TXT (1 line): a pack gives it 1 empty "
                         "line");
  }
  struct Case {
    const char* what;
    std::string base;
    Lines problems;
  };
  // The summary appears only from the twenty-first problem on, says "record" for one and "records"
  // for more, and groups its digits: 40000 - 20 is written 39,980.
  const std::vector<Case> cases = {
      {"twenty: no summary", negative(20), negative_lines(1, 20)},
      {"every record", negative(40000),
       then(negative_lines(1, 20), {"... and 39,980 more records with the same problem"})},
      // More kept records than the check remembers: it reads the base again.
      {"every record of a base read twice", negative(70000),
       then(negative_lines(1, 20), {"... and 69,980 more records with the same problem"})},
      {"one more, past the text",
       SoundBase(std::vector<BoardMessage>(21, BoardMessage{.start_line = 3, .line_count = 1})),
       then(past_lines, {"... and 1 more record with the same problem"})},
      {"two kinds, each summed up after its twentieth", mixed, mixed_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.base, one_line);
    ProgramRun run = board.Check();
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(Problems(run), c.problems);
  }
}

// A board as a sysop without root meets it: the pack runs as nobody.
TEST(CheckAsNobodyTest, WhatWouldStopAPackIsAProblemLine) {
  // Acting as another user needs rights the test may not have; the test is then skipped with the
  // reason instead of failing.
  if (std::string reason = CannotRunAsNobody(); !reason.empty()) GTEST_SKIP() << reason;
  const NobodyIds nobody = Nobody();
  // A third user, neither root nor nobody, for files that belong to someone else altogether.
  constexpr uid_t kOther = 4343;
  const std::string kStops = ": a pack would stop with code 5 before it changes anything";
  // Hands over both directories and the pair, and nothing else: CONFIG.QVL keeps its owner, as a
  // pack does not replace it. An ASSERT in here leaves only the lambda, not the test that calls
  // it.
  auto chown_all = [](const Board& b, uid_t uid, gid_t gid) {
    for (const std::string& path : {b.root.path(), b.msgs(), b.msgs() + "/MSGBASE.QVL", b.msgs() + "/MSG.TXT"}) {
      ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
  };
  struct Case {
    const char* what;
    std::function<void(const Board&)> setup;
    Lines problems;
    bool pack_stops;  // else it is not run: what it does is the replacement's
  };
  const std::vector<Case> cases = {
      {"a board of nobody's own", [&](const Board& b) { chown_all(b, nobody.uid, nobody.gid); }, {}, false},
      {"a board root owns", [](const Board&) {},
       {"MSGS: the message directory: this user (uid 65534) may not create, rename or remove files in it "
        "(Permission denied)" + kStops,
        ".: the working directory: this user (uid 65534) may not create, rename or remove files in it "
        "(Permission denied)" + kStops,
        "MSGS/MSGBASE.QVL: this user (uid 65534) may not write it (Permission denied)" + kStops,
        "MSGS/MSGBASE.QVL: owned by uid 0 with group 0: this user (uid 65534) cannot give the new file that owner "
        "or group" + kStops,
        "MSGS/MSG.TXT: this user (uid 65534) may not write it (Permission denied)" + kStops,
        "MSGS/MSG.TXT: owned by uid 0 with group 0: this user (uid 65534) cannot give the new file that owner or "
        "group" + kStops},
       true},
      {"a sticky message directory root owns, with another user's files",
       [&](const Board& b) {
         // The order matters: chown_all gives everything to the third user, and the next two calls
         // then set the directories apart. The working directory goes to nobody, so it gives no
         // problem line. The message directory goes to root and gets the sticky bit, under which
         // only the owner of a file or of the directory may rename or remove the file. Mode 0666
         // lets nobody write the pair, so just the owner and the sticky lines remain.
         chown_all(b, kOther, kOther);
         ASSERT_EQ(chown(b.root.path().c_str(), nobody.uid, nobody.gid), 0);
         ASSERT_EQ(chown(b.msgs().c_str(), 0, 0), 0);
         ASSERT_EQ(chmod(b.msgs().c_str(), 01777), 0);
         for (const char* name : {"/MSGBASE.QVL", "/MSG.TXT"}) ASSERT_EQ(chmod((b.msgs() + name).c_str(), 0666), 0);
       },
       {"MSGS/MSGBASE.QVL: owned by uid 4343 with group 4343: this user (uid 65534) cannot give the new file that "
        "owner or group" + kStops,
        "MSGS/MSGBASE.QVL: owned by uid 4343 in a sticky directory: this user (uid 65534) owns neither it nor the "
        "directory, so may not rename or remove it" + kStops,
        "MSGS/MSG.TXT: owned by uid 4343 with group 4343: this user (uid 65534) cannot give the new file that owner "
        "or group" + kStops,
        "MSGS/MSG.TXT: owned by uid 4343 in a sticky directory: this user (uid 65534) owns neither it nor the "
        "directory, so may not rename or remove it" + kStops},
       true},
      {"a board of another user that anyone may write",
       [&](const Board& b) {
         // Same files as in the case before but without the sticky bit, so anyone may rename them
         // in a 0777 directory and only the owner lines are left.
         chown_all(b, kOther, kOther);
         for (const std::string& dir : {b.root.path(), b.msgs()}) ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
         for (const char* name : {"/MSGBASE.QVL", "/MSG.TXT"}) ASSERT_EQ(chmod((b.msgs() + name).c_str(), 0666), 0);
       },
       {"MSGS/MSGBASE.QVL: owned by uid 4343 with group 4343: this user (uid 65534) cannot give the new file that "
        "owner or group" + kStops,
        "MSGS/MSG.TXT: owned by uid 4343 with group 4343: this user (uid 65534) cannot give the new file that owner "
        "or group" + kStops},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(SoundBase({{.start_line = 0, .line_count = 1}, {.start_line = 0, .line_count = 1, .deleted = 1}}),
                "l0\r\n");
    // Others need search permission on the board's directory, or nobody could not get in at all.
    // It comes before the setup, which may set another mode, such as 0777, that must stand.
    ASSERT_EQ(chmod(board.root.path().c_str(), 0755), 0);
    c.setup(board);
    ProgramRun check = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--check"}, board.root.path());
    EXPECT_EQ(check.status, c.problems.empty() ? 0 : 3) << check.out;
    EXPECT_EQ(Problems(check), c.problems);
    // Leaves out the case that has problem lines but no claim about the pack. What goes on is
    // either a board without problems, where the pack must succeed, or one marked as stopping it,
    // where it must end with 5 and leave both files byte for byte as they were.
    if (!c.pack_stops && !c.problems.empty()) continue;
    const std::string base = ReadFile(board.msgs() + "/MSGBASE.QVL");
    const std::string text = ReadFile(board.msgs() + "/MSG.TXT");
    ProgramRun pack = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
    if (c.pack_stops) {
      EXPECT_EQ(pack.status, 5) << pack.out;
      EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
      EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), text);
    } else {
      EXPECT_EQ(pack.status, 0) << pack.out << pack.console;
      // The board has two records, one of them deleted, so a pack that did its work leaves a base
      // of one record.
      EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL").size(), static_cast<size_t>(kBoardRecordSize));
    }
  }
}

// Takes the read permission from one file of the pair at a time. Code and status are the same for
// both; the location, 0002:0202 for the base and 0002:0203 for the text, and the reason on
// standard error tell which one it was. As standard output is compared whole, this also shows that
// no figure is printed before the failure, even when the base could be read.
TEST(CheckAsNobodyTest, AFileThisUserMayNotReadEndsTheProgramWithTheFatalReport) {
  if (std::string reason = CannotRunAsNobody(); !reason.empty()) GTEST_SKIP() << reason;
  for (const char* name : {"MSGBASE.QVL", "MSG.TXT"}) {
    SCOPED_TRACE(name);
    Board board(SoundBase({{.start_line = 0, .line_count = 1}}), "l0\r\n");
    ASSERT_EQ(chmod(board.root.path().c_str(), 0755), 0);
    const std::string path = board.msgs() + "/" + name;
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--check"}, board.root.path());
    const bool base = std::string(name) == "MSGBASE.QVL";
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, base ? "Runtime error 005 at 0002:0202.\r\n" : "Runtime error 005 at 0002:0203.\r\n");
    EXPECT_EQ(run.console, "qvlmsgpack: " + path + ": Permission denied (opening the " +
                               (base ? "base" : "text") + " for reading)\n");
  }
}

// Holds the check's word against the deed: the check names code 5 for the read-only text, and the
// pack run next on the same board ends with it. Only the message directory is compared afterwards,
// not the working directory.
TEST(CheckBaseTest, AReadOnlyTextThatTheCheckNamesStopsAPack) {
  Board board(SoundBase({{.start_line = 0, .line_count = 1}, {.deleted = 1}}), "l0\r\n");
  ASSERT_EQ(chmod((board.msgs() + "/MSG.TXT").c_str(), 0444), 0);
  ProgramRun check = board.Check();
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(Problems(check), Lines{"MSGS/MSG.TXT: read-only: no write permission bit: a pack would stop with code "
                                   "5 before it changes anything"});
  const auto before = TreeState(board.msgs());
  ProgramRun pack = RunProgram(BuiltProgram("qvlmsgpack"), {}, board.root.path());
  EXPECT_EQ(pack.status, 5) << pack.out;
  EXPECT_EQ(TreeState(board.msgs()), before) << "the old pair kept";
}

// The check in this process: it returns its end, which the program's run
// acts on.
class CheckFailureTest : public ProcessStateTest {
 protected:
  // What one check gave back and what it wrote, kept apart because a failure is only returned in
  // result.failure: here nothing is printed for it.
  struct CheckRun {
    CheckResult result;
    std::string out;      // the report
    std::string console;  // standard error
  };
  CheckRun CheckHere(bool list_all = false) {
    // Both streams have to be captured before the check runs in the next line, or its output would
    // go to the test's own. They are taken only once it has returned.
    CapturedStream out(1), console(2);
    CheckRun run{CheckMessageBase(list_all), {}, {}};
    run.out = out.Take();
    run.console = console.Take();
    return run;
  }
};

// Here the check returns its failure instead of ending the program, so the code, the location and
// the pending error can be looked at directly. Each case writes all three files anew, since the
// cases share one directory.
TEST_F(CheckFailureTest, AFileThatCannotBeReadIsTheFailureToReport) {
  mkdir("MSGS", 0755);
  struct FailureCase {
    const char* what;
    std::string config;
    std::string base;
    int nth_read;  // 0: none fails
    int code;
    IoLocation location;
  };
  const std::string one_record = SoundBase({{.start_line = 0, .line_count = 1}});
  const std::vector<FailureCase> cases = {
      {"a short CONFIG.QVL", ConfigBytes("MSGS").substr(0, 600), one_record, 0, 100, 0x00020201},
      // CONFIG.QVL takes the first read, the base the next ones.
      {"the base", ConfigBytes("MSGS"), one_record, 2, 161, 0x00020205},
      // An empty base takes no read; the text is read next.
      {"the text", ConfigBytes("MSGS"), "", 2, 161, 0x00020204},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("CONFIG.QVL", c.config);
    WriteFile("MSGS/MSGBASE.QVL", c.base);
    WriteFile("MSGS/MSG.TXT", "l0\r\n");
    FaultHost fault;
    if (c.nth_read) fault.FailFrom(FaultHost::Call::kRead, c.nth_read, EIO);
    // The check makes its reads through the host set here. The fixture's host has to be put back
    // before fault goes out of scope at the end of the round, or the next call would use a
    // destroyed object. Only EXPECT is used in this loop, so no failed comparison skips that step.
    SetHost(&fault);
    CheckRun run = CheckHere();
    SetHost(&host_);
    EXPECT_EQ(run.result.failure.code, c.code);
    EXPECT_EQ(run.result.failure.location, c.location);
    EXPECT_EQ(PendingIoError(), c.code) << "its reason pending beside it, for the report";
    EXPECT_EQ(run.out, "") << "no figure before the report";
    EXPECT_EQ(run.console, "");
    // The check leaves its error pending. Without the reset the next round would start with the
    // code of this one.
    ResetIoErrorForTest();
  }
}

TEST_F(CheckFailureTest, TooLittleRoomForTheNewPairIsAProblem) {
  // 151 + 4 bytes after a pack, beside the old pair on the same file system.
  LayBoard(".", SoundBase({{.start_line = 0, .line_count = 1}, {.deleted = 1}}), "l0\r\norphan\r\n");
  // The two sides of the limit: exactly the 155 bytes needed are enough, one fewer is a problem.
  // The orphan line and the deleted record do not count towards the need, as a pack does not write
  // them.
  for (long long free : {155LL, 154LL}) {
    SCOPED_TRACE(free);
    host_.ReportFreeSpace(free);
    CheckRun run = CheckHere();
    ASSERT_TRUE(run.result.failure.ok());
    Lines report = SplitReport(run.out);
    ASSERT_GE(report.size(), kFigureCount) << run.out;
    Lines problems(report.begin() + kFigureCount, report.end());
    if (free == 155) {
      EXPECT_EQ(run.result.status, 0);
      EXPECT_EQ(problems, Lines{});
    } else {
      EXPECT_EQ(run.result.status, 3);
      EXPECT_EQ(problems, Lines{".: 154 bytes free on its file system, where a pack needs 155 for the new pair "
                                "beside the old one: a pack would run out of room (code 101), the old pair kept"});
    }
  }
}

// The counterpart of the twenty-line limit: with list_all the report has a line for each record,
// so 25 records give 15 + 25 = 40 lines. The last line is compared as well, to show that the
// numbering holds to the end.
TEST_F(CheckFailureTest, WithListAllEveryRecordProblemIsListed) {
  mkdir("MSGS", 0755);
  WriteFile("CONFIG.QVL", ConfigBytes("MSGS"));
  WriteFile("MSGS/MSG.TXT", "l0\r\n");
  // The second base has more kept records than the check remembers.
  for (int records : {25, 70000}) {
    SCOPED_TRACE(records);
    WriteFile("MSGS/MSGBASE.QVL", SoundBase(std::vector<BoardMessage>(records, BoardMessage{.line_count = -1})));
    CheckRun run = CheckHere(true);
    ASSERT_TRUE(run.result.failure.ok());
    EXPECT_EQ(run.result.status, 3);
    Lines report = SplitReport(run.out);
    ASSERT_EQ(report.size(), kFigureCount + records) << "one line per record, no summary";
    EXPECT_EQ(report.back(),
              "record " + std::to_string(records) + ": LineCount -1 is negative: a pack copies none of its lines");
  }
}

TEST_F(CheckFailureTest, ABreakEndsTheCheckWithoutAReport) {
  // Enough records, then enough lines, for the check to look for a break
  // while it reads each file.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line\r\n";
  const std::string records = SoundBase(std::vector<BoardMessage>(5000, BoardMessage{}));
  mkdir("MSGS", 0755);
  WriteFile("CONFIG.QVL", ConfigBytes("MSGS"));
  struct BreakCase {
    BreakKind kind;
    std::string console;
  };
  // A break by key shows ^C on standard error, one by signal shows nothing. Both end the program
  // with status 255.
  for (const BreakCase& c : {BreakCase{BreakKind::kKey, "^C\r\n"}, BreakCase{BreakKind::kSignal, ""}}) {
    for (bool long_base : {true, false}) {
      SCOPED_TRACE(long_base ? "in the base" : "in the text");
      // Only one of the two files is long each time, so the break is noticed while that one is
      // read. The other has a single record or a single line.
      WriteFile("MSGS/MSGBASE.QVL", long_base ? records : SoundBase({{}}));
      WriteFile("MSGS/MSG.TXT", long_base ? "line\r\n" : text);
      // A break ends the program: in a child.
      ProgramRun run = RunInChild([&] {
        // Raised inside the child and before the check starts, so the break is already waiting
        // when the check first looks for one and the test's own process is not touched by it.
        RaiseBreakForTest(c.kind);
        (void)CheckMessageBase(false);
      });
      EXPECT_EQ(run.status, 255);
      EXPECT_EQ(run.out, "") << "the figures come only once both files are read";
      EXPECT_EQ(run.console, c.console);
    }
  }
}

}  // namespace
