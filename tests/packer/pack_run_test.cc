// qvlmsgpack end to end: real board directories, the built program run as a
// sysop would, the final screen, the status and the exact files afterwards.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

// Runs the packer on boards whose parts are kept, deleted, cut short, missing or read-only, and
// compares what is left byte for byte. The helpers below build the expected console: Screen joins
// Header and Progress for a pack that finishes, while a failing run is spelled out from the same
// pieces up to the point where it stopped. Expected files are literal records, or come from
// ModelPack where the board is generated. A successful pack changes its board, so a test that
// needs the old content again has to lay a fresh one.
const std::string kClear = "\x1b[H\x1b[2J";

// Fifteen glyphs, as many as the characters of "QVLMSGPACK V0.5" above them. The glyph takes three
// bytes in UTF-8, so the line is 45 bytes long.
std::string Underline() {
  std::string line;
  for (int i = 0; i < 15; ++i) line += "\u2580";  // 0xDF on the screen
  return line;
}

// The heading is out before the configuration is loaded or the base is looked for, so the tests of
// those failures expect it as well.
std::string Header() { return kClear + "QVLMSGPACK V0.5\r\n" + Underline() + "\r\n\r\n"; }

// "Compactando...\" and the glyph turned once per record.
std::string Progress(int records) {
  // The turn after the backslash that Progress starts with is '/', and the backslash itself comes
  // round again as the third turn.
  static const char kTurns[] = "/-\\|";
  std::string text = "Compactando...\\";
  // Each record adds two bytes, a backspace and the next glyph. Record 5 has i = 4, and 4 % 4 = 0
  // brings back '/'.
  for (int i = 0; i < records; ++i) text += std::string("\b") + kTurns[i % 4];
  return text;
}

// The whole console of a pack that ends with status 0. The first argument counts the records read,
// deleted ones included, because those turn the glyph too; the second is the number reported as
// deleted.
std::string Screen(int records, int deleted) {
  return Header() + Progress(records) + "\r\n\r\n" + std::to_string(deleted) +
         " mensajes borrados.\r\nListo.\r\n";
}

using Board = TestBoard;


// One board and the pair it must become. In the packed records the number runs from 1, and
// start_line is the sum of the line counts kept before it, with a negative count adding nothing.
struct PackCase {
  const char* what;
  std::vector<BoardMessage> messages;
  std::string text;
  std::vector<BoardMessage> packed;  // the records expected in the new base
  // Each copied line ends in CR LF here, even where the source line had no line end or ended in a
  // lone CR.
  std::string packed_text;
  int deleted;
};

TEST(PackRunTest, PacksEachKindOfBase) {
  const std::string long_line(300, 'w');
  const std::vector<PackCase> cases = {
      {"empty base", {}, "orphan\r\n", {}, "", 0},
      {"all deleted",
       {{.start_line = 0, .line_count = 1, .deleted = 1}, {.start_line = 1, .line_count = 1, .deleted = 2}},
       "a\r\nb\r\n", {}, "", 2},
      {"Deleted 1, 2 and 255 alike; kept ones renumbered from 1",
       {{.start_line = 0, .line_count = 1, .number = 40, .seed = 1},
        {.start_line = 1, .line_count = 1, .deleted = 1, .number = 41, .seed = 2},
        {.start_line = 2, .line_count = 1, .number = 42, .seed = 3},
        {.start_line = 3, .line_count = 1, .deleted = 2, .number = 43, .seed = 4},
        {.start_line = 4, .line_count = 1, .deleted = 255, .number = 44, .seed = 5},
        {.start_line = 5, .line_count = 1, .number = 45, .seed = 6}},
       "l0\r\nl1\r\nl2\r\nl3\r\nl4\r\nl5\r\n",
       {{.start_line = 0, .line_count = 1, .number = 1, .seed = 1},
        {.start_line = 1, .line_count = 1, .number = 2, .seed = 3},
        {.start_line = 2, .line_count = 1, .number = 3, .seed = 6}},
       "l0\r\nl2\r\nl5\r\n", 3},
      {"overlapping and out-of-order texts each copied; orphan lines dropped",
       {{.start_line = 3, .line_count = 2, .seed = 1},
        {.start_line = 0, .line_count = 4, .seed = 2},
        {.start_line = 1, .line_count = 1, .seed = 3}},
       "l0\r\nl1\r\nl2\r\nl3\r\nl4\r\norphan\r\n",
       {{.start_line = 0, .line_count = 2, .number = 1, .seed = 1},
        {.start_line = 2, .line_count = 4, .number = 2, .seed = 2},
        {.start_line = 6, .line_count = 1, .number = 3, .seed = 3}},
       "l3\r\nl4\r\nl0\r\nl1\r\nl2\r\nl3\r\nl1\r\n", 0},
      {"LineCount 0 gets the lines written so far and adds none",
       {{.start_line = 0, .line_count = 2}, {.start_line = 1, .line_count = 0}, {.start_line = 2, .line_count = 1}},
       "l0\r\nl1\r\nl2\r\n",
       {{.start_line = 0, .line_count = 2, .number = 1}, {.start_line = 2, .line_count = 0, .number = 2},
        {.start_line = 2, .line_count = 1, .number = 3}},
       "l0\r\nl1\r\nl2\r\n", 0},
      {"a negative LineCount copies nothing; a StartLine past 32767 is a line far past the end",
       {{.start_line = 1, .line_count = -1}, {.start_line = 65531, .line_count = 2}, {.start_line = 2, .line_count = 1}},
       "l0\r\nl1\r\nl2\r\n",
       {{.start_line = 0, .line_count = -1, .number = 1}, {.start_line = 0, .line_count = 2, .number = 2},
        {.start_line = 2, .line_count = 1, .number = 3}},
       "\r\n\r\nl2\r\n", 0},
      {"lines past the end are empty",
       {{.start_line = 1, .line_count = 4}},
       "l0\r\nlast without line end",
       {{.start_line = 0, .line_count = 4, .number = 1}},
       "last without line end\r\n\r\n\r\n\r\n", 0},
      {"lines past a Ctrl-Z that ends the data are empty, also for a later message",
       {{.start_line = 0, .line_count = 3}, {.start_line = 3, .line_count = 1}},
       "l0\r\nl1\x1a\x1a",
       {{.start_line = 0, .line_count = 3, .number = 1}, {.start_line = 3, .line_count = 1, .number = 2}},
       "l0\r\nl1\r\n\r\n\r\n", 0},
      {"a 300-character line is kept whole",
       {{.start_line = 1, .line_count = 2}},
       "l0\r\n" + long_line + "\r\nl2\r\n",
       {{.start_line = 0, .line_count = 2, .number = 1}},
       long_line + "\r\nl2\r\n", 0},
      {"a lone LF stays inside its line; CR CR LF is an empty line",
       {{.start_line = 0, .line_count = 4}},
       "ab\ncd\r\nx\r\r\ny\rz",
       {{.start_line = 0, .line_count = 4, .number = 1}},
       "ab\ncd\r\nx\r\n\r\ny\r\n", 0},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(BaseBytes(c.messages), c.text);
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The record count is that of the input, not of the packed base: the case with three of six
    // deleted still turns the glyph six times.
    EXPECT_EQ(run.console, Screen(static_cast<int>(c.messages.size()), c.deleted));
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    // The working files are made in the working directory and not beside the base, so both
    // directories are listed.
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir) << "no TMP1.TMP or TMP2.TMP left";
    EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), BaseBytes(c.packed));
    EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), c.packed_text);
  }
}

TEST(PackRunTest, ScreenShowsEachGlyphInTurn) {
  // Five records are one more than the four glyphs, so the return to the first glyph is seen.
  std::vector<BoardMessage> five(5);
  five[1].deleted = 1;
  Board board(BaseBytes(five), "");
  ProgramRun run = board.Pack();
  // The glyphs are written out instead of taken from Progress, so a wrong order in that helper
  // cannot hide the same mistake in the program. The deleted second record has its turn like the
  // others.
  EXPECT_EQ(run.console, kClear + "QVLMSGPACK V0.5\r\n" + Underline() + "\r\n\r\n" +
                             "Compactando...\\\b/\b-\b\\\b|\b/\r\n\r\n1 mensajes borrados.\r\nListo.\r\n");
}

// The console a pipe that the test reads as it comes: the packer's status
// and every byte of the console stream.
ProgramRun PackIntoPipe(const std::string& root) {
  ProgramRun run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output is thrown away, so a caller gets no "Runtime error" line in run.out. The
    // console stream is standard error, which goes to the pipe.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(ends[1], 2);
    // Once descriptor 2 refers to the pipe, the child's two original ends are surplus. Closing
    // them leaves descriptor 2 as its one hold on the write end.
    close(ends[0]);
    close(ends[1]);
    // _exit leaves without running the test process's exit handlers or flushing its copied stdio
    // buffers a second time. Status 126 tells a failed chdir from 127, a failed exec.
    if (chdir(root.c_str()) != 0) _exit(126);
    const std::string packer = BuiltProgram("qvlmsgpack");
    execl(packer.c_str(), packer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent has to drop its own write end before reading: while that is open, read never
  // reports the end of the stream and the loop below would hang.
  close(ends[1]);
  char buffer[4096];
  // The pipe is drained before the child is waited for. A pack of 60000 records writes more than
  // 120000 bytes, which can exceed what a pipe holds; with waitpid first, the child would block in
  // write and the parent in the wait.
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) run.console.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal is given as 128 plus the signal number, as a shell does: signal 9
  // becomes 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Without a terminal no turn is left out, however fast they come: a pipe and
// a file get the DOS screen's every byte.
TEST(PackRunTest, APipeAndAFileGetEveryTurn) {
  std::vector<BoardMessage> messages(60000);
  // Indexes 0, 3, 6 and so on up to 59997 are deleted, which makes the 20000 that the expected
  // screen reports.
  for (size_t m = 0; m < messages.size(); m += 3) messages[m].deleted = 1;
  const std::string every_byte = Screen(60000, 20000);
  Board board(BaseBytes(messages), "");
  ProgramRun piped = PackIntoPipe(board.root.path());
  EXPECT_EQ(piped.status, 0);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not both strings of
  // over 120000 bytes.
  EXPECT_TRUE(piped.console == every_byte) << "a pipe: " << piped.console.size() << " bytes of "
                                           << every_byte.size();
  // A second board is needed because the first one is packed by now: another run on it would show
  // 40000 records and none deleted.
  Board again(BaseBytes(messages), "");
  ProgramRun to_file = again.Pack();
  EXPECT_EQ(to_file.status, 0);
  EXPECT_TRUE(to_file.console == every_byte) << "a file: " << to_file.console.size() << " bytes of "
                                             << every_byte.size();
}

// The check, run first on the same board, names the record a pack stops at,
// and no other.
TEST(PackRunTest, StartLineHoldsUpTo65535AndAPackPastThatStopsWithTheOldPair) {
  // Two messages of 32767 lines make 65534, and third_count brings the total before the fourth
  // record to 65534, 65535 or 65536, on both sides of the largest value that a 16-bit field holds.
  struct StartLineCase {
    const char* what;
    int16_t third_count;  // lines of the third message, after two of 32767
    int status;
    // Two bytes, low byte first: 65534 is 0xFFFE and is stored as FE FF. It stays empty for the
    // case in which no new base is left behind.
    std::string last_start;  // StartLine of the fourth record in the new base
  };
  for (const StartLineCase& c : {StartLineCase{"65534 lines before the fourth", 0, 0, "\xFE\xFF"},
                                 StartLineCase{"65535 lines before the fourth", 1, 0, "\xFF\xFF"},
                                 StartLineCase{"65536 lines: the field cannot hold it", 2, 201, ""}}) {
    SCOPED_TRACE(c.what);
    std::vector<BoardMessage> messages = {{.start_line = 0, .line_count = 32767},
                                         {.start_line = 0, .line_count = 32767},
                                         {.start_line = 0, .line_count = c.third_count},
                                         {.start_line = 0, .line_count = 1}};
    const std::string base = BaseBytes(messages);
    Board board(base, "l0\r\n");
    ProgramRun check = board.Check();
    ASSERT_EQ(check.status, 3) << check.out;  // the messages run past the text's one line
    const std::string stop =
        "record 4: a pack would have to write StartLine 65536, past 65535: it stops here with code 201\n";
    // Both sides are truth values that must agree. For a pack that succeeds, the short phrase is
    // searched for, so a warning about any record fails the test; for the one that stops, the
    // whole line with its record number has to be there.
    EXPECT_EQ(check.out.find(c.status == 0 ? "would have to write StartLine" : stop) != std::string::npos,
              c.status != 0)
        << check.out;
    ProgramRun run = board.Pack();
    ASSERT_EQ(run.status, c.status) << run.out;
    if (c.status == 0) {
      std::string packed = ReadFile(board.msgs() + "/MSGBASE.QVL");
      // The size is asserted first because substr throws when its start lies past the end of the
      // string.
      ASSERT_EQ(packed.size(), 4u * kBoardRecordSize);
      // StartLine sits 143 bytes into a record, and three whole records come before the fourth.
      EXPECT_EQ(packed.substr(3 * kBoardRecordSize + 143, 2), c.last_start);
      continue;
    }
    EXPECT_EQ(run.out, "Runtime error 201 at 0002:000C.\r\n");
    // The report starts with a line break because the cursor is still behind the last glyph.
    EXPECT_EQ(run.console, Header() + Progress(3) +
                               "\nqvlmsgpack: a value too large for its field (writing a record to the new base)\n")
        << "no glyph for the record that cannot be written";
    EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
    EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), "l0\r\n");
    EXPECT_EQ(ListNames(board.msgs()), kPair);
  }
}

TEST(PackRunTest, TextsPastLine32767AreFoundAgainOnEveryPack) {
  // 12000 messages of 3 lines: every kept message from the 10923rd on has
  // its StartLine's top bit set.
  GeneratedBoard generated = SequentialBoard(12000, 3);
  Board board(generated.base, generated.text);
  PackedBoard model = ModelPack(generated.base, generated.text);
  // 12000 messages of 3 lines are 36000 lines at most, well below 65536, so the model has no
  // reason to stop.
  ASSERT_FALSE(model.range_error);
  for (int pack = 1; pack <= 2; ++pack) {
    SCOPED_TRACE(pack);
    ProgramRun run = board.Pack();
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(ReadFile(board.msgs() + "/MSGBASE.QVL") == model.base);
    EXPECT_TRUE(ReadFile(board.msgs() + "/MSG.TXT") == model.text);
    // The model's result becomes its next input, as the board's files do for the program. The
    // second pass then reads back the start lines that the first one wrote; one of 32768 or more,
    // taken as signed, would be negative and its text would be lost.
    model = ModelPack(model.base, model.text);  // the second pack keeps every message
  }
}

TEST(PackRunTest, MatchesTheRereadingModelOnGeneratedBoards) {
  // Texts out of order over buffer-sized stretches of a text with long
  // lines, or in order, with a line longer than the read buffer; each with a
  // lone LF, an empty line made of CR CR LF, a lone CR, and the data ending
  // at a Ctrl-Z three quarters in, with kept messages past it.
  for (GeneratedBoard generated : {ScatteredBoard(600, 3000, 40), SequentialBoard(600, 5)}) {
    // Each position is a fraction of the text as already lengthened by the inserts before it, so
    // changing their order or sizes moves the later ones too.
    generated.text.insert(generated.text.size() / 5, std::string(70000, 'L'));
    generated.text.insert(generated.text.size() / 4, "\n");
    generated.text.insert(generated.text.size() / 3, "\r");
    generated.text.insert(generated.text.size() / 2, "\r\r\n");
    // The last quarter is cut off before the Ctrl-Z is added. The base is left alone, so messages
    // whose lines were in that quarter now point past the end and must get empty lines.
    generated.text.resize(generated.text.size() * 3 / 4);
    generated.text += "\x1a";
    Board board(generated.base, generated.text);
    ProgramRun run = board.Pack();
    ASSERT_EQ(run.status, 0) << run.out;
    // The model has to be given the altered text, not the text as generated, or it would copy
    // lines that the program can no longer find.
    PackedBoard model = ModelPack(generated.base, generated.text);
    EXPECT_EQ(run.console, Screen(model.records, model.deleted));
    EXPECT_TRUE(ReadFile(board.msgs() + "/MSGBASE.QVL") == model.base);
    EXPECT_TRUE(ReadFile(board.msgs() + "/MSG.TXT") == model.text);
  }
}

TEST(PackRunTest, AnIncompleteLastRecordEndsWithCode100AndLeavesTheBase) {
  std::vector<BoardMessage> messages = {{.start_line = 0, .line_count = 1, .number = 7},
                                       {.start_line = 1, .line_count = 1, .number = 8}};
  // Fifty bytes are too few for a record, whose StartLine alone lies at offset 143, so the third
  // read comes up short.
  const std::string base = BaseBytes(messages) + std::string(50, 'x');
  const std::string text = "l0\r\nl1\r\n";
  Board board(base, text);
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 100);
  EXPECT_EQ(run.out, "Runtime error 100 at 0002:000B.\r\n");
  // Both whole records have turned the glyph before the short read is met, so the failure comes in
  // the middle of a pack and its working files have to be cleaned up.
  EXPECT_EQ(run.console, Header() + Progress(2) + "\nqvlmsgpack: " + board.real() +
                             "/MSGS/MSGBASE.QVL: the file ends inside a record (reading a record of the base)\n");
  EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
  EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), text);
  EXPECT_EQ(ListNames(board.msgs()), kPair);
  // The working files it made are gone with it.
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

TEST(PackRunTest, AMissingBaseFileEndsWithItsMessageAndCreatesNothing) {
  struct MissingCase {
    const char* file;
    const char* message;
    int status;
    const char* doing;
  };
  // The two files have statuses of their own, 1 for the base and 2 for the text. Status 2 is also
  // how a missing configuration ends, so the console text is needed to tell those apart.
  for (const MissingCase& c :
       {MissingCase{"MSGBASE.QVL", "NO SE ENCUENTRA MSGS\\MSGBASE.QVL!", 1, "looking for the base"},
        MissingCase{"MSG.TXT", "NO SE ENCUENTRA MSGS\\MSG.TXT!", 2, "looking for the text"}}) {
    SCOPED_TRACE(c.file);
    Board board(BaseBytes({{}}), "l0\r\n");
    ASSERT_EQ(unlink((board.msgs() + "/" + c.file).c_str()), 0);
    // Taken after the unlink, so the later comparison shows that the run neither made the missing
    // file again nor removed the other one.
    Names left = ListNames(board.msgs());
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, c.status);
    // The Spanish message gives the name with a backslash, as configured, while the report after
    // it gives the real path on the host.
    EXPECT_EQ(run.console, Header() + c.message + "\nqvlmsgpack: " + board.real() + "/MSGS/" + c.file +
                               ": No such file or directory (" + c.doing + ")\n");
    // This ending is not a runtime error, so standard output stays empty.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ListNames(board.msgs()), left);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

TEST(PackRunTest, AMissingConfigurationEndsWithErrorlevel2) {
  Board board(BaseBytes({{}}), "l0\r\n");
  ASSERT_EQ(unlink((board.root / "CONFIG.QVL").c_str()), 0);
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 2);
  // The screen is cleared a second time, after the heading, before the exit message is shown.
  // Without a language file no translated text comes before that clear; the next test has one.
  EXPECT_EQ(run.console, Header() + kClear + "Quarvel v0.99\r\n\r\nExiting errorlevel: 2 Config file not found.\r\n" +
                             "qvlmsgpack: " + board.real() +
                             ": no CONFIG.QVL in the working directory (loading the configuration)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ListNames(board.root.path()), Names{"MSGS"});
  EXPECT_EQ(ListNames(board.msgs()), kPair);
}

TEST(PackRunTest, AMissingConfigurationIsShownAndLoggedFromTheLanguageFile) {
  Board board(BaseBytes({{}}), "l0\r\n");
  ASSERT_EQ(unlink((board.root / "CONFIG.QVL").c_str()), 0);
  std::vector<std::string> lang(315, "");
  lang[309] = "Registro";
  lang[314] = "Falta CONFIG.QVL";
  WriteFile(board.root / "LANG.QVL", TextBytes(lang));
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 2);
  // The translated message comes before the second clear, so it is part of the byte stream
  // although the clear wipes it from a real screen.
  EXPECT_EQ(run.console, Header() + "Falta CONFIG.QVL" + kClear +
                             "Quarvel v0.99\r\n\r\nExiting errorlevel: 2 Config file not found.\r\n" +
                             "qvlmsgpack: " + board.real() +
                             ": no CONFIG.QVL in the working directory (loading the configuration)\n");
  // The log goes to standard output: its heading line, then "HH:MM:SS message".
  const std::string heading = "Registro\r\n", entry = " Falta CONFIG.QVL\r\n";
  // 10 bytes of heading, 8 of time and 19 of entry make 37. The size is asserted first because the
  // slices and indexes below rely on it.
  ASSERT_EQ(run.out.size(), heading.size() + 8 + entry.size()) << run.out;
  EXPECT_EQ(run.out.substr(0, heading.size()), heading);
  const std::string time = run.out.substr(heading.size(), 8);
  // The time of the run cannot be known in advance, so its form alone is checked: digits in these
  // six places and colons at 2 and 5.
  for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(isdigit(time[static_cast<size_t>(i)])) << time;
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_EQ(run.out.substr(heading.size() + 8), entry);
  EXPECT_EQ(ListNames(board.msgs()), kPair);
}

TEST(PackRunTest, AShortConfigurationIsReportedByTheFirstCheckedWrite) {
  const std::string base = BaseBytes({{.start_line = 0, .line_count = 1, .number = 9}});
  Board board(base, "l0\r\n");
  // Long enough to hold MessageDir, so both base files are found.
  WriteFile(board.root / "CONFIG.QVL", ConfigBytes("MSGS").substr(0, 600));
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 100);
  // The failed load does not stop the program at once. The error stays pending until the first
  // write that checks for it, which is why the position belongs to that write.
  EXPECT_EQ(run.out, "Runtime error 100 at 0002:0006.\r\n") << "at the write of \"Compactando...\"";
  // Neither "Compactando..." nor a line break comes before the report: the write failed, and the
  // cursor is still at the start of the line after the heading.
  EXPECT_EQ(run.console, Header() + "qvlmsgpack: " + board.real() +
                             "/CONFIG.QVL: the file ends inside a record (loading the configuration)\n");
  EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

TEST(PackRunTest, AReadOnlyConfigurationLoads) {
  Board board(BaseBytes({{.start_line = 0, .line_count = 1, .deleted = 1}, {.start_line = 1, .line_count = 1}}),
              "l0\r\nl1\r\n");
  // Mode 0444 is harmless here because the configuration is just read; the same mode on either
  // base file stops the pack, as the next two tests show.
  ASSERT_EQ(chmod((board.root / "CONFIG.QVL").c_str(), 0444), 0);
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.console, Screen(2, 1));
  EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), "l1\r\n");
}

TEST(PackRunTest, AReadOnlyBaseFileIsNotOpened) {
  const std::string base = BaseBytes({{.start_line = 0, .line_count = 1}});
  Board board(base, "l0\r\n");
  ASSERT_EQ(chmod((board.msgs() + "/MSGBASE.QVL").c_str(), 0444), 0);
  ProgramRun run = board.Pack();
  // The refusal goes by the permission bits in the file's mode, as the report says, and not by a
  // failed open, so it also holds for root, whom those bits would not keep from writing.
  EXPECT_EQ(run.status, 5);
  // Found before anything is opened for writing.
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001D.\r\n");
  EXPECT_EQ(run.console, Header() + "qvlmsgpack: " + board.real() +
                             "/MSGS/MSGBASE.QVL: read-only: no write permission bit (making sure the replacement can be done)\n");
  EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

TEST(PackRunTest, AReadOnlyTextFileIsNotReplaced) {
  const std::string base = BaseBytes({{.start_line = 0, .line_count = 1}, {.deleted = 1}});
  Board board(base, "l0\r\n");
  ASSERT_EQ(chmod((board.msgs() + "/MSG.TXT").c_str(), 0444), 0);
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 5);
  // Found before anything is made.
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001D.\r\n");
  EXPECT_EQ(run.console.find("Compactando"), std::string::npos);
  // Both files are compared because they belong together: a new base beside the old text would
  // hold start lines that no longer match it.
  EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
  EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), "l0\r\n");
  EXPECT_EQ(ListNames(board.msgs()), kPair);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

// Where MessageDir points, and how its name reaches the files.
struct DirCase {
  // Also the key by which the loop picks out the "absolute" and "drive-mapped" cases, so rewording
  // one of these two here means changing the comparison there.
  const char* what;
  // Left empty for the absolute case, whose path is not known until the temporary directory
  // exists.
  std::string config_dir;                   // MessageDir in CONFIG.QVL
  std::string host_dir;                     // the message directory, below the working directory
  // The order matters: index 0 is written and read as the base, index 1 as the text.
  std::vector<std::string> names;           // the base and text files there, as spelled on disk
  std::vector<std::string> env;
};

TEST(PackRunTest, FindsTheMessageDirectoryInEveryForm) {
  const std::string long_dir(72, 'D');  // + "\MSGBASE.QVL" is 84 characters: cut to 79
  // In the last case the directory and its backslash take 73 of the 79 characters, which leaves
  // six for the file name: "MSGBASE.QVL" becomes "MSGBAS" and "MSG.TXT" becomes "MSG.TX".
  std::vector<DirCase> cases = {
      {"relative", "BBS\\MSGS", "BBS/MSGS", {"MSGBASE.QVL", "MSG.TXT"}, {}},
      {"absolute", "", "ABS/MSGS", {"MSGBASE.QVL", "MSG.TXT"}, {}},
      {"drive-mapped", "C:\\BBS\\MSGS", "DRIVE/BBS/MSGS", {"MSGBASE.QVL", "MSG.TXT"}, {}},
      {"wrong letter case on disk", "bbs\\msgs", "Bbs/MSGS", {"MsgBase.Qvl", "msg.txt"}, {}},
      {"the working directory itself", ".", ".", {"MSGBASE.QVL", "MSG.TXT"}, {}},
      {"names cut to 79 characters", long_dir, long_dir, {"MSGBAS", "MSG.TX"}, {}},
  };
  for (DirCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    if (c.what == std::string("absolute")) {
      // Turns the host path into the DOS form the configuration holds, so "/tmp/x/ABS/MSGS" would
      // be stored as "\tmp\x\ABS\MSGS".
      for (char ch : root / c.host_dir) c.config_dir += ch == '/' ? '\\' : ch;
    }
    // The variable names the host directory that stands for drive C:, so "C:\BBS\MSGS" leads to
    // DRIVE/BBS/MSGS below the root.
    if (c.what == std::string("drive-mapped")) c.env = {"QVL_DRIVE_C=" + (root / "DRIVE")};
    const std::string dir = root / c.host_dir;
    std::filesystem::create_directories(dir);
    WriteFile(root / "CONFIG.QVL", ConfigBytes(c.config_dir));
    WriteFile(dir + "/" + c.names[0], BaseBytes({{.deleted = 1}, {.start_line = 1, .line_count = 1}}));
    WriteFile(dir + "/" + c.names[1], "old\r\nkept\r\n");
    // Listed after the setup and not compared with kPair, because the names differ by case and the
    // "." case has CONFIG.QVL in the same directory.
    Names before = ListNames(dir);

    ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {}, root.path(), c.env);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.console, Screen(2, 1));
    EXPECT_EQ(ListNames(dir), before) << "the names found on disk, nothing else";
    EXPECT_EQ(ReadFile(dir + "/" + c.names[0]), BaseBytes({{.start_line = 0, .line_count = 1, .number = 1}}));
    EXPECT_EQ(ReadFile(dir + "/" + c.names[1]), "kept\r\n");
    EXPECT_FALSE(PathExists(root / "TMP1.TMP"));
    EXPECT_FALSE(PathExists(root / "TMP2.TMP"));
  }
}

TEST(PackRunTest, AMessageDirectoryOfMoreThan79CharactersIsNotFound) {
  const std::string long_dir(80, 'D');
  Board board(BaseBytes({{}}), "");
  WriteFile(board.root / "CONFIG.QVL", ConfigBytes(long_dir));
  // The directory with the full name and a base in it do exist, so the failure can come from
  // nothing but the cut name.
  mkdir((board.root / long_dir).c_str(), 0755);
  WriteFile(board.root / long_dir + "/MSGBASE.QVL", BaseBytes({{}}));
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 1);
  // The message shows the uncut name, but the path looked for is 79 characters of the directory
  // name alone: the cut takes its 80th character, the backslash and the whole file name.
  EXPECT_EQ(run.console, Header() + "NO SE ENCUENTRA " + long_dir + "\\MSGBASE.QVL!\nqvlmsgpack: " + board.real() +
                             "/" + long_dir.substr(0, 79) + ": No such file or directory (looking for the base)\n");
}

}  // namespace
