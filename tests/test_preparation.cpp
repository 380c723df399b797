// The copy of every patent's nr into its assignments, made in patnr order:
// a nr that intclass's field cannot hold ends the run at the first record,
// in patnr order, that receives it, and leaves the records before it in
// that order written and the records after it as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"

namespace {

using namespace fixtures;
using Rows = std::vector<std::vector<std::string>>;

struct Case {
  std::string name;
  Col ti_nr, intclass_nr;
  Rows ti;                            // {patnr, nr, fyear}
  Rows intclass;                      // {patnr, nr as stored before the run, ipc}
  std::vector<std::string> nr_after;  // intclass's nr fields after the run, in record order
  std::string error;                  // the end of the error text
};

std::string nr_fields(const std::string& image, int width) {
  // intclass: deletion mark, patnr N(10), nr, ipc C(15); header of 3 fields.
  const size_t header = 32 + 3 * 32 + 1, reclen = 1 + 10 + size_t(width) + 15;
  std::string out;
  for (size_t at = header; at + reclen <= image.size(); at += reclen)
    out.append("[").append(image, at + 11, size_t(width)).append("]");
  return out;
}

TEST(Preparation, NrTooWideEndsTheRunAtTheFirstRecordInPatnrOrder) {
  const Case cases[] = {
      {"numeric nr wider than intclass's field",
       {"nr", 'N', 10},
       {"nr", 'N', 3},
       {{"1", "5", "2005"}, {"2", "12345", "2005"}, {"3", "6", "2005"}, {"4", "7", "2005"}},
       // Record order 3, 1, 4, 2, 1: patnr order visits records 2, 5 (patent
       // 1), then record 4 (patent 2), whose nr does not fit.
       {{"3", "9", "A01B"},
        {"1", "9", "A01B"},
        {"4", "9", "A01B"},
        {"2", "9", "A01B"},
        {"1", "9", "A01B"}},
       {"  9", "  5", "  9", "   ", "  5"},
       "intclass.dbf, field NR, record 4"},
      {"character nr longer than intclass's field",
       {"nr", 'C', 6},
       {"nr", 'C', 3},
       {{"1", "AB", "2005"}, {"2", "ABCDEF", "2005"}, {"3", "CD", "2005"}},
       {{"3", "XX", "A01B"}, {"2", "XX", "A01B"}, {"1", "XX", "A01B"}},
       // Patent 1 (record 3) first, then patent 2 (record 2): its text is
       // cut to "ABC" and stays so.
       {"XX ", "ABC", "AB "},
       "intclass.dbf, field NR, record 2"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_table("ti.dbf", {{"patnr", 'N', 10}, c.ti_nr, {"fyear", 'N', 4}}, c.ti);
    write_table("intclass.dbf", {{"patnr", 'N', 10}, c.intclass_nr, {"ipc", 'C', 15}}, c.intclass);
    write_ipc({{"1", "A01", "Agriculture", "0", "0"}});
    const ProgramRun r = run_program("1");
    EXPECT_EQ(r.code, 2) << c.name;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    std::string expected;
    for (const std::string& nr : c.nr_after) expected.append("[").append(nr).append("]");
    EXPECT_EQ(nr_fields(read_file("intclass.dbf"), c.intclass_nr.width), expected) << c.name;
    EXPECT_FALSE(exists("rao.dbf")) << c.name << ": the run goes no further";
  }
}

}  // namespace
