// End-to-end tests: the built program runs in a scratch directory on small
// tables, with the window width on standard input; whole output files are
// compared with bytes worked out by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/program.h"

namespace {

using namespace fixtures;

// Each map file begins with this header ended by a bare line feed, while its class rows end in
// "\r\n", as the expected bytes below show.
const std::string kHeader = "id,label,x,y,normalized weight,cluster\n";

// Two three-character classes and three four-character classes that
// begin with them.
void write_small_ipc() {
  // The x and y columns (0.1, 0.2 and so on) reappear in the map files with four decimals, and the
  // last column reappears as the cluster.
  write_ipc({{"1", "A01", "Agriculture", "0.1", "0.2", "0", "1"},
             {"2", "B65", "Conveying", "0.3", "-0.5", "0", "2"},
             {"3", "A01B", "Soil working", "1", "2", "0", "1"},
             {"4", "A01C", "Planting", "1", "2", "0", "1"},
             {"5", "B65D", "Containers", "1", "2", "0", "2"}});
}

// Only the years 2000 to 2010 are looked for, so a map file for any other year goes unseen here.
std::set<std::string> map_files() {
  std::set<std::string> names;
  for (int y = 2000; y <= 2010; ++y)
    for (const char* level : {"vos3", "vos4"}) {
      std::string name = level + std::to_string(y) + ".txt";
      if (exists(name)) names.insert(name);
    }
  return names;
}

// An assignment's share is 1/(k + 1) for a patent with k assignments: 1/4 each here with three,
// 1/2 with one in the tests below.
TEST(Program, PatentWithThreeClassesCountsAQuarterEach) {
  ScratchDir dir;
  write_ti({{"1", "101", "2005"}});
  write_intclass({{"1", "A01B 1/00"}, {"1", "A01C 3/00"}, {"1", "B65D 5/00"}});
  write_small_ipc();
  ProgramRun r = run_program("1");
  ASSERT_EQ(r.code, 0) << r.err;

  // n = 4: A01 gets 0.5 -> log2(1.5) = 0.5850, B65 0.25 -> log2(1.25) = 0.3219.
  EXPECT_EQ(read_file("vos32005.txt"), kHeader +
                                           "1,\"Agriculture\",0.1000,0.2000,0.5850,1\r\n"
                                           "2,\"Conveying\",0.3000,-0.5000,0.3219,2\r\n");
  // Each four-character class holds one assignment: 1/4 gives log2(1.25) = 0.3219.
  EXPECT_EQ(read_file("vos42005.txt"), kHeader +
                                           "3,\"Soil working\",1.0000,2.0000,0.3219,1\r\n"
                                           "4,\"Planting\",1.0000,2.0000,0.3219,1\r\n"
                                           "5,\"Containers\",1.0000,2.0000,0.3219,2\r\n");
  EXPECT_EQ(read_file("labels.txt"), "\n" + kHeader);
  // A vertex file is a line feed, the "*Vertices" line, then one weight per class; the count on
  // that line is the same in every test, whatever the number of classes.
  EXPECT_EQ(read_file("ipc3.vec"), "\n*Vertices 124\n0.5850\n0.3219\n");
  EXPECT_EQ(read_file("ipc4.vec"), "\n*Vertices 630\n0.3219\n0.3219\n0.3219\n");
  // Class ids are right-aligned in four columns and joined by line feeds, with none after the
  // last.
  EXPECT_EQ(read_file("ipc3.cls"), "   1\n   2");
  EXPECT_EQ(read_file("ipc4.cls"), "   3\n   4\n   5");
  // One such console line per window, naming its first year.
  EXPECT_NE(r.out.find("The current year analyzed by the program is: 2005"), std::string::npos);
  // Without cosine tables rao.dbf is created without rows.
  EXPECT_EQ(read_file("rao.dbf").size(), 129u);
  // The index files and the work tables stay behind after a run.
  for (const char* f : {"patnr.idx", "patnr1.idx", "fyear.idx", "nr.idx", "ipcnr.idx", "ipc.idx",
                        "temp.dbf", "vos.dbf", "temp.txt"})
    EXPECT_TRUE(exists(f)) << f;
}

// Patent 1 has 2005 and patent 2 has 2006, so each year's window holds one patent.
TEST(Program, AssignmentWithoutPatentCountsInNoWindow) {
  ScratchDir dir;
  write_ti({{"1", "101", "2005"}, {"2", "102", "2006"}});
  // Patent 9 has no ti record: its assignment gets the blank nr and must
  // not match the end-of-file record's blank nr in any window.
  write_intclass({{"1", "B65D"}, {"2", "A01B"}, {"9", "B65D"}});
  write_small_ipc();
  ProgramRun r = run_program("1");
  ASSERT_EQ(r.code, 0) << r.err;
  // 2005: B65 gets 1/2 from patent 1 only: log2(1.5).
  EXPECT_EQ(read_file("vos32005.txt"), kHeader +
                                           "1,\"\",0.1000,0.2000,0.0500,1000\r\n"
                                           "2,\"Conveying\",0.3000,-0.5000,0.5850,2\r\n");
  // 2006: B65 is absent.
  EXPECT_EQ(read_file("vos32006.txt"), kHeader +
                                           "1,\"Agriculture\",0.1000,0.2000,0.5850,1\r\n"
                                           "2,\"\",0.3000,-0.5000,0.0500,1000\r\n");
  // These files hold the last window, 2006: B65 is absent there, so its weight is written as
  // 0.0000 and the class file lists class 1 only.
  EXPECT_EQ(read_file("ipc3.vec"), "\n*Vertices 124\n0.5850\n0.0000\n");
  EXPECT_EQ(read_file("ipc3.cls"), "   1");
}

// An absent class keeps its place in the vertex file but gets no line in the class file.
TEST(Program, VertexAndClassFilesOfALevel) {
  ScratchDir dir;
  // Four patents with one assignment each in class 7 (4 x 1/2 = 2 ->
  // log2(3) = 1.5850), one patent in class 12 (1/2 -> 0.5850), none in
  // class 9 (absent: 0.05, written as 0 and not listed).
  write_ti({{"1", "1", "2005"},
            {"2", "2", "2005"},
            {"3", "3", "2005"},
            {"4", "4", "2005"},
            {"5", "5", "2005"}});
  write_intclass({{"1", "A01B"}, {"2", "A01B"}, {"3", "A01B"}, {"4", "A01B"}, {"5", "C07D"}});
  write_ipc({{"7", "A01", "Agriculture", "0", "0"},
             {"9", "B65", "Conveying", "0", "0"},
             {"12", "C07", "Organic chemistry", "0", "0"}});
  ASSERT_EQ(run_program("1").code, 0);
  const std::string vec = read_file("ipc3.vec");
  EXPECT_EQ(vec, "\n*Vertices 124\n1.5850\n0.0000\n0.5850\n");
  // 15 header bytes, then three weights of six characters, each with its line feed.
  EXPECT_EQ(vec.size(), 15u + 3u + 18u);
  EXPECT_EQ(read_file("ipc3.cls"), "   7\n  12");  // 9 bytes, the leading blanks kept
  // No four-character class: a vertex file of 15 bytes and an empty class file.
  EXPECT_EQ(read_file("ipc4.vec"), "\n*Vertices 630\n");
  EXPECT_EQ(read_file("ipc4.cls"), "");
  EXPECT_EQ(read_file("vos42005.txt"), kHeader);
}

// Patent years are 2001, 2003 and 2004; with width w a window starts at a patent year y where y +
// w - 1 does not pass 2004. Width 2 drops 2004, width 3 leaves only 2001, width 9 leaves none.
// Every input but 2, 3 and 9 gives all three windows, as width 1 does.
TEST(Program, WindowsStartAtTheYearsThatFit) {
  struct Case {
    const char* input;
    std::set<std::string> windows;  // first years
  };
  const std::set<std::string> all = {"2001", "2003", "2004"};
  const Case cases[] = {
      {"1", all}, {"\n", all}, {"\r", all}, {"\x1b", all},           {"", all},
      {"0", all}, {"a", all},  {" ", all},  {"2", {"2001", "2003"}}, {"3", {"2001"}},
      {"9", {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_ti(
        {{"1", "101", "2004"}, {"2", "102", "2001"}, {"3", "103", "2003"}, {"4", "104", "2001"}});
    write_intclass({{"1", "A01B"}, {"2", "B65D"}, {"3", "A01C"}});
    write_small_ipc();
    ProgramRun r = run_program(c.input);
    ASSERT_EQ(r.code, 0) << "input '" << c.input << "': " << r.err;
    std::set<std::string> expected;
    for (const auto& y : c.windows) {
      expected.insert("vos3" + y + ".txt");
      expected.insert("vos4" + y + ".txt");
    }
    EXPECT_EQ(map_files(), expected) << "input '" << c.input << "'";
    // Counts the console lines that name a window's year; each window writes one.
    size_t lines = 0;
    for (size_t at = 0; (at = r.out.find("analyzed by the program is: ", at)) != std::string::npos;
         ++at)
      ++lines;
    EXPECT_EQ(lines, c.windows.size()) << "input '" << c.input << "'";
  }
}

// With width 0 the 2005 window still runs, yet even A01, which patent 1 holds, gets the absent
// row: empty label, 0.05, cluster 1000.
TEST(Program, WidthZeroMarksEveryClassAbsent) {
  ScratchDir dir;
  write_ti({{"1", "101", "2005"}});
  write_intclass({{"1", "A01B"}});
  write_small_ipc();
  ASSERT_EQ(run_program("0").code, 0);
  EXPECT_EQ(read_file("vos32005.txt"), kHeader +
                                           "1,\"\",0.1000,0.2000,0.0500,1000\r\n"
                                           "2,\"\",0.3000,-0.5000,0.0500,1000\r\n");
  EXPECT_EQ(read_file("ipc3.cls"), "");
}

// Width 9 fits no window over 2001 to 2005, but the nr of each patent is still copied into
// intclass: patnr 2 gets 102, and patnr 7, which has no patent, gets 0.
TEST(Program, NoWindowFitsYetTheTablesArePrepared) {
  ScratchDir dir;
  write_ti({{"1", "101", "2001"}, {"2", "102", "2005"}});
  write_intclass({{"2", "A01B"}, {"7", "B65D"}});
  // ipc.dbf is missing, but no window runs, so it is never looked for.
  ProgramRun r = run_program("9");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(map_files().empty());
  EXPECT_EQ(read_file("rao.dbf").size(), 129u);
  for (const char* f : {"patnr.idx", "patnr1.idx", "fyear.idx"}) EXPECT_TRUE(exists(f)) << f;
  EXPECT_TRUE(complete_table("intclass.dbf"));
  std::string dump;
  run("dbfdump intclass.dbf", &dump);
  EXPECT_NE(dump.find("2        102 A01B"), std::string::npos) << dump;
  EXPECT_NE(dump.find("7          0 B65D"), std::string::npos) << dump;
}

// With no patent there is no year to start a window from, and rao.dbf keeps only its 129-byte
// header.
TEST(Program, EmptyPatentTableRunsNoWindow) {
  ScratchDir dir;
  write_ti({});
  write_intclass({{"1", "A01B"}});
  ProgramRun r = run_program("1");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(map_files().empty());
  EXPECT_EQ(read_file("rao.dbf").size(), 129u);
}

// The indexes are built before ipc.dbf is looked for, and vos.dbf only after; the message and the
// key prompt go to standard output, and the run ends with code 1.
TEST(Program, MissingIpcTableEndsTheRunWithCodeOne) {
  ScratchDir dir;
  write_ti({{"1", "101", "2005"}});
  write_intclass({{"1", "A01B"}});
  ProgramRun r = run_program("1");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("The file ipc.dbf is missing."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Press any key to continue ... "), std::string::npos) << r.out;
  EXPECT_TRUE(exists("nr.idx"));
  EXPECT_TRUE(exists("ipcnr.idx"));
  EXPECT_FALSE(exists("vos.dbf"));
  EXPECT_TRUE(map_files().empty());
  EXPECT_EQ(read_file("rao.dbf").size(), 129u);
}

// Without ti.dbf the run ends with code 2, and the error on standard error names the file.
TEST(Program, MissingPatentTableIsAnErrorNamingIt) {
  ScratchDir dir;
  ProgramRun r = run_program("1");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("ti.dbf"), std::string::npos) << r.err;
}

// One on the diagonal; 0.2 off it at three characters and 0.6 at four.
double cos3(int r, int c) { return r == c ? 1 : 0.2; }
double cos4(int r, int c) { return r == c ? 1 : 0.6; }

// Counts 1 and 3 with cosine c give 2 x 1/4 x 3/4 x (1 - c) = 0.375 (1 - c).
void write_diversity_data() {
  // Counts 1 and 3 of 4 at both levels: A00 and A00A hold one, A01 and A01A three.
  write_ti({{"1", "1", "2005"}, {"2", "2", "2005"}, {"3", "3", "2005"}, {"4", "4", "2005"}});
  write_intclass({{"1", "A00A"}, {"2", "A01A"}, {"3", "A01A"}, {"4", "A01A"}});
  write_ipc(full_ipc());
}

TEST(Program, DiversityOfTwoClasses) {
  ScratchDir dir;
  write_diversity_data();
  write_cosines("cos_ipc3.dbf", 2, cos3);
  write_cosines("cos_ipc4.dbf", 2, cos4);
  ProgramRun r = run_program("1");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string rao = read_file("rao.dbf");
  ASSERT_EQ(rao.size(), 129u + 21u);
  // 0.375 x 0.8 = 0.3000 and 0.375 x 0.4 = 0.1500; the 21 bytes are the deletion mark, the year in
  // four characters and two values in eight.
  EXPECT_EQ(rao.substr(129), " 2005  0.3000  0.1500");
  // Byte 4 of a dBase header is the lowest byte of the record count.
  EXPECT_EQ(rao[4], 1);  // record count
  EXPECT_TRUE(complete_table("rao.dbf"));
  std::string dump;
  run("dbfdump rao.dbf", &dump);
  EXPECT_NE(dump.find("2005   0.3000   0.1500"), std::string::npos) << dump;
  EXPECT_TRUE(complete_table("vos.dbf"));
}

// With cos_ipc4.dbf missing, rao.dbf stays at its 129-byte header.
TEST(Program, DiversityNeedsBothCosineTables) {
  ScratchDir dir;
  write_diversity_data();
  write_cosines("cos_ipc3.dbf", 2, cos3);
  ASSERT_EQ(run_program("1").code, 0);
  EXPECT_EQ(read_file("rao.dbf").size(), 129u);
}

// cos_ipc4.dbf is written again with its two columns but no rows, so the pair's row lies outside
// the table.
TEST(Program, CosineRowOutsideTheTableIsAnError) {
  ScratchDir dir;
  write_diversity_data();
  write_cosines("cos_ipc3.dbf", 2, cos3);
  write_cosines("cos_ipc4.dbf", 2, cos4);
  // Row 1 of cos_ipc4.dbf is gone: the pair's row lies outside the table.
  write_table("cos_ipc4.dbf", {{"C1", 'N', 8, 4}, {"C2", 'N', 8, 4}}, {});
  ProgramRun r = run_program("1");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cos_ipc4.dbf"), std::string::npos) << r.err;
  // The tables were closed with their headers: rao.dbf holds no row.
  EXPECT_EQ(read_file("rao.dbf").size(), 129u);
}

}  // namespace
