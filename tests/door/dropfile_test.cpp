#include "door/dropfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/door_sys.h"
#include "support/machine.h"

namespace {

constexpr const char* kPath = "C:\\BBS\\NODE1\\DOOR.SYS";

// `n` lines "L1".."Ln", each with `ending`, with some lines given other texts.
std::string Lines(int n, const std::string& ending,
                  const std::vector<std::pair<int, std::string>>& texts = {}) {
  return DoorSys::Plain(n).Ending(ending).Set(texts).Text();
}

class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    HomeDir = "C:\\BBS\\";
  }
  bool ReadFrom(const std::string& bytes) {
    sim::WriteFile(kPath, bytes);
    return DropFileRead();
  }
  static int CountLines() {
    int n = 0;
    for (const DropLine* p = DropLines.get(); p != nullptr; p = p->Next.get()) ++n;
    return n;
  }
};

// The tables are the formats as BBSes write them: a line out of place would
// hand the door another value.
TEST(DropFormatTest, TablesHoldTheLayoutsHostsWrite) {
  struct Entry {
    DropField field;
    int door_sys, door32_sys;  // 0: the format has none
  };
  const Entry entries[] = {{DropField::kPort, 1, 0},     {DropField::kCommType, 0, 1},
                           {DropField::kHandle, 0, 2},   {DropField::kRate, 5, 3},
                           {DropField::kName, 10, 6},    {DropField::kMinutes, 19, 9},
                           {DropField::kColours, 41, 0}, {DropField::kNode, 0, 11}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(static_cast<int>(e.field));
    EXPECT_EQ(kDoorSys.Line(e.field), e.door_sys);
    EXPECT_EQ(kDoor32Sys.Line(e.field), e.door32_sys);
  }
  EXPECT_STREQ(kDoorSys.file_names[0], "DOOR.SYS");
  EXPECT_TRUE(kDoorSys.writes_back);
  EXPECT_EQ(kDoorSys.write_back, DropField::kMinutes);
  EXPECT_STREQ(kDoor32Sys.file_names[0], "DOOR32.SYS");
  EXPECT_FALSE(kDoor32Sys.writes_back);
}

TEST_F(DropFileTest, PathIsHomeNodeAndName) {
  EXPECT_EQ(DropFilePath(), "C:\\BBS\\NODE1\\DOOR.SYS");
  HomeDir = "D:\\";
  NodeStr = "12";
  EXPECT_EQ(DropFilePath(), "D:\\NODE12\\DOOR.SYS");
  NodeStr = "1234";  // the node number never takes more than three digits
  EXPECT_EQ(DropFilePath(), "D:\\NODE123\\DOOR.SYS");
}

// What the door sees of files of different shapes.
struct ReadCase {
  const char* name;
  std::string bytes;
  int lines;
  std::vector<std::pair<int, std::string>> texts;  // line number, text read
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileReadTest : public DropFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DropFileReadTest, ReadsTheLines) {
  const ReadCase& c = GetParam();
  ASSERT_TRUE(ReadFrom(c.bytes));
  EXPECT_EQ(CountLines(), c.lines);
  for (const auto& [n, text] : c.texts) {
    SCOPED_TRACE("line " + std::to_string(n));
    EXPECT_EQ(GetDropLine(static_cast<uint8_t>(n)).Str(), text);
  }
}

const std::string k45(45, 'x');

INSTANTIATE_TEST_SUITE_P(
    Shapes, DropFileReadTest,
    ::testing::Values(
        ReadCase{"FiftyTwoLines",
                 Lines(52, "\r\n"),
                 52,
                 {{1, "L1"}, {19, "L19"}, {52, "L52"}, {53, ""}, {0, ""}}},
        ReadCase{"FortyLines", Lines(40, "\r\n"), 40, {{40, "L40"}, {41, ""}}},
        ReadCase{"Empty", "", 0, {{1, ""}}},
        ReadCase{"LfOnly", Lines(20, "\n"), 20, {{1, "L1"}, {19, "L19"}, {20, "L20"}}},
        ReadCase{"Mixed",
                 "COM0:\r\nb\nc\rd\r\n\r\nf",
                 6,
                 {{1, "COM0:"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, ""}, {6, "f"}}},
        ReadCase{
            "LongLineCut", "a\r\n" + k45 + "\r\nc\r\n", 3, {{2, std::string(40, 'x')}, {3, "c"}}},
        ReadCase{"CtrlZEndsText",
                 "a\r\nb\r\n\x1a"
                 "c\r\nd\r\n",
                 2,
                 {{2, "b"}, {3, ""}}},
        ReadCase{"NoFinalLineEnd", Lines(18, "\r\n") + "last", 19, {{19, "last"}}},
        // Records go as far as a line number reaches.
        ReadCase{
            "LinesPastLine255", Lines(300, "\n"), 255, {{1, "L1"}, {19, "L19"}, {255, "L255"}}},
        ReadCase{"BlankLastLine", "a\r\n\r\n", 2, {{1, "a"}, {2, ""}}}),
    CaseName());

// The write-back after line 19 is set to 17: every other byte as it was.
struct WriteCase {
  const char* name;
  std::string before;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileWriteTest : public DropFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(DropFileWriteTest, OnlyLine19) {
  const WriteCase& c = GetParam();
  ASSERT_TRUE(ReadFrom(c.before));
  SetDropLine(19, "17");
  ASSERT_TRUE(DropFileWrite());
  EXPECT_EQ(sim::ReadFile(kPath), c.after);
}

const std::string k300(300, 'y');

INSTANTIATE_TEST_SUITE_P(
    Shapes, DropFileWriteTest,
    ::testing::Values(
        WriteCase{"FiftyTwoLines", Lines(52, "\r\n"), Lines(52, "\r\n", {{19, "17"}})},
        WriteCase{"FortyLines", Lines(40, "\r\n"), Lines(40, "\r\n", {{19, "17"}})},
        WriteCase{"Empty", "", ""},
        WriteCase{"FewerThan19Lines", Lines(18, "\r\n"), Lines(18, "\r\n")},
        WriteCase{"LfOnly", Lines(25, "\n"), Lines(25, "\n", {{19, "17"}})},
        WriteCase{"CrOnly", Lines(25, "\r"), Lines(25, "\r", {{19, "17"}})},
        WriteCase{"MixedEnds", Lines(18, "\n") + "999\r\nx\r\ny\n\r\n",
                  Lines(18, "\n") + "17\r\nx\r\ny\n\r\n"},
        WriteCase{"LongLinesKept", Lines(18, "\r\n", {{2, k45}, {7, k300}}) + "60\r\n" + k45,
                  Lines(18, "\r\n", {{2, k45}, {7, k300}}) + "17\r\n" + k45},
        WriteCase{"LongLine19Replaced", Lines(18, "\r\n") + k45 + "\r\nz\r\n",
                  Lines(18, "\r\n") + "17\r\nz\r\n"},
        WriteCase{"CtrlZTailKept",
                  Lines(20, "\r\n") + "\x1a"
                                      "after\r\n\x1a\xff",
                  Lines(20, "\r\n", {{19, "17"}}) + "\x1a"
                                                    "after\r\n\x1a\xff"},
        WriteCase{"CtrlZBefore19", Lines(5, "\r\n") + "\x1a" + Lines(20, "\r\n"),
                  Lines(5, "\r\n") + "\x1a" + Lines(20, "\r\n")},
        WriteCase{"Line19LastWithoutEnd", Lines(18, "\r\n") + "45", Lines(18, "\r\n") + "17"},
        WriteCase{"NoFinalLineEnd", Lines(19, "\r\n") + "tail",
                  Lines(19, "\r\n", {{19, "17"}}) + "tail"},
        WriteCase{"LinesPastRecordsKept",
                  Lines(300, "\n", {{254, k300}, {256, k45}, {300, "last"}}) + "\x1a" + "tail",
                  Lines(300, "\n", {{19, "17"}, {254, k300}, {256, k45}, {300, "last"}}) + "\x1a" +
                      "tail"}),
    CaseName());

TEST_F(DropFileTest, UnchangedFileComesBackByteForByte) {
  const std::string before = Lines(30, "\n", {{3, k300}, {30, "\xe5\x84\x94"}}) + "\r\x1a\x1a";
  ASSERT_TRUE(ReadFrom(before));
  ASSERT_TRUE(DropFileWrite());
  EXPECT_EQ(sim::ReadFile(kPath), before);
}

TEST_F(DropFileTest, SetTextIsWrittenEvenWhenLonger) {
  ASSERT_TRUE(ReadFrom(Lines(20, "\n")));
  const std::string long_text(60, 'q');
  SetDropLine(3, long_text);
  EXPECT_EQ(GetDropLine(3).Str(), long_text);
  SetDropLine(21, "never");  // past the last line: nothing changes
  ASSERT_TRUE(DropFileWrite());
  EXPECT_EQ(sim::ReadFile(kPath), Lines(20, "\n", {{3, long_text}}));
}

TEST_F(DropFileTest, WriteBackGoesThroughASymbolicLink) {
  const std::filesystem::path target = sim::Scratch() / "elsewhere" / "door.sys";
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::create_directories(sim::HostPath(kPath).parent_path());
  std::filesystem::create_symlink(target, sim::HostPath(kPath));
  ASSERT_TRUE(ReadFrom(Lines(20, "\r\n")));
  SetDropLine(19, "17");
  ASSERT_TRUE(DropFileWrite());
  EXPECT_TRUE(std::filesystem::is_symlink(sim::HostPath(kPath)));
  EXPECT_EQ(sim::ReadFile(kPath), Lines(20, "\r\n", {{19, "17"}}));
}

TEST_F(DropFileTest, MissingFileFailsWithEmptyList) {
  EXPECT_FALSE(DropFileRead());
  EXPECT_EQ(CountLines(), 0);
  EXPECT_EQ(GetDropLine(1), "");
}

TEST_F(DropFileTest, DirectoryInPlaceOfFileFails) {
  std::filesystem::create_directories(sim::HostPath(kPath));
  EXPECT_FALSE(DropFileRead());
}

TEST_F(DropFileTest, SecondReadStartsAfresh) {
  ASSERT_TRUE(ReadFrom(Lines(5, "\r\n")));
  ASSERT_TRUE(ReadFrom("only\r\n"));
  EXPECT_EQ(CountLines(), 1);
  EXPECT_EQ(GetDropLine(1), "only");
}

TEST_F(DropFileTest, LastRecordChangedBeforeLinesPastIt) {
  const std::string before = Lines(260, "\r\n");
  ASSERT_TRUE(ReadFrom(before));
  SetDropLine(255, "changed");
  ASSERT_TRUE(DropFileWrite());
  EXPECT_EQ(sim::ReadFile(kPath), Lines(260, "\r\n", {{255, "changed"}}));
}

// However long a list grows, releasing it must not recurse once per record
// (a million records overflowed the stack at the program's end).
TEST_F(DropFileTest, LongListIsReleasedWithoutRecursion) {
  auto head = std::make_unique<DropLine>();
  DropLine* last = head.get();
  for (int i = 0; i < 200000; ++i) {
    last->Next = std::make_unique<DropLine>();
    last = last->Next.get();
  }
  head.reset();
  EXPECT_EQ(head, nullptr);
}

TEST_F(DropFileTest, FreeEmptiesTheList) {
  ASSERT_TRUE(ReadFrom(Lines(52, "\r\n") + "\x1a"
                                           "tail"));
  FreeDropLines();
  EXPECT_EQ(CountLines(), 0);
  EXPECT_EQ(GetDropLine(1), "");
  // Nothing of the old file is left to write back, not even its tail.
  ASSERT_TRUE(DropFileWrite());
  EXPECT_EQ(sim::ReadFile(kPath), "");
}

const std::string kFailBefore = Lines(52, "\r\n", {{19, "60"}});

// A rewrite that fails says so and leaves the old file whole.
struct FailCase {
  const char* name;
  void (*arrange)();
};

void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

class DropFileWriteFailTest : public DropFileTest,
                              public ::testing::WithParamInterface<FailCase> {};

TEST_P(DropFileWriteFailTest, OldFileStaysWhole) {
  const std::string& before = kFailBefore;
  ASSERT_TRUE(ReadFrom(before));
  SetDropLine(19, "17");
  GetParam().arrange();
  EXPECT_FALSE(DropFileWrite());
  EXPECT_EQ(sim::ReadFile(kPath), before);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DropFileWriteFailTest,
    ::testing::Values(FailCase{"CreateFails", [] { sim::FailNextCreate(); }},
                      FailCase{"FullAtOnce", [] { sim::LimitWriteBytes(0); }},
                      FailCase{"FullHalfway", [] { sim::LimitWriteBytes(100); }},
                      FailCase{"FullAtLast",
                               [] {
                                 sim::LimitWriteBytes(static_cast<int64_t>(kFailBefore.size()) - 1);
                               }}),
    CaseName());

}  // namespace
