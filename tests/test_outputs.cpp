// Output files whose bytes depend on what came before them: labels.txt,
// which every window makes anew, and the diversity row, which reads only
// the cosine cells above the diagonal. End to end, compared with bytes
// worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"

namespace {

using namespace fixtures;

const std::string kLabels = "\nid,label,x,y,normalized weight,cluster\n";

// labels.txt holds a line feed and the header, whatever a window before
// this one or an earlier run left in it.
TEST(Outputs, LabelsFileIsMadeAnewInEveryWindow) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> patents;  // {patnr, nr, fyear}
    const char* left_before;                        // nullptr: no labels.txt before the run
  };
  const Case cases[] = {
      {"two windows", {{"1", "101", "2004"}, {"2", "102", "2005"}}, nullptr},
      {"one window after an earlier run", {{"1", "101", "2005"}}, "left by an earlier run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_ti(c.patents);
    write_intclass({{"1", "A01B"}, {"2", "A01B"}});
    write_ipc({{"1", "A01", "Agriculture", "0", "0"}, {"2", "A01B", "Soil working", "0", "0"}});
    if (c.left_before) write_file("labels.txt", c.left_before);
    const ProgramRun r = run_program("1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file("labels.txt"), kLabels);
  }
}

// Cosine cells above the diagonal: 0.2 (r + c - 2) at three characters and
// 0.1 (r + c - 2) at four; on the diagonal 0.5 and below it 0.9, neither of
// which the diversity reads.
double cos3(int r, int c) { return r == c ? 0.5 : r > c ? 0.9 : 0.2 * (r + c - 2); }
double cos4(int r, int c) { return r == c ? 0.5 : r > c ? 0.9 : 0.1 * (r + c - 2); }

TEST(Outputs, DiversityReadsOnlyTheCellsAboveTheDiagonal) {
  ScratchDir dir;
  // Classes 1, 2 and 3 of each level hold counts 1, 2 and 1 of 4:
  // p = 1/4, 1/2, 1/4.
  write_ti({{"1", "1", "2005"}, {"2", "2", "2005"}, {"3", "3", "2005"}, {"4", "4", "2005"}});
  write_intclass({{"1", "A00A"}, {"2", "A01A"}, {"3", "A01A"}, {"4", "A02A"}});
  write_ipc(full_ipc());
  write_cosines("cos_ipc3.dbf", 3, cos3);
  write_cosines("cos_ipc4.dbf", 3, cos4);
  const ProgramRun r = run_program("1");
  ASSERT_EQ(r.code, 0) << r.err;
  // Three characters: 2 (1/8 x 0.8 + 1/16 x 0.6 + 1/8 x 0.4) = 0.375.
  // Four characters:  2 (1/8 x 0.9 + 1/16 x 0.8 + 1/8 x 0.7) = 0.5.
  const std::string rao = read_file("rao.dbf");
  ASSERT_EQ(rao.size(), 129u + 21u);
  EXPECT_EQ(rao.substr(129), " 2005  0.3750  0.5000");
}

}  // namespace
