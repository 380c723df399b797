// Assignments whose patnr names no patent (orphans). The preparation gives
// them the nr of ti's end-of-file record: 0, or blanks. A real patent may
// carry that nr too; the orphans must then neither count in its window nor
// enlarge its group. Every case runs twice, with and without the orphans,
// and every file the run writes must come out the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "xbase/dbf.h"

namespace {

using namespace fixtures;
using Rows = std::vector<std::vector<std::string>>;

struct Case {
  std::string name;
  char key;          // 'N': patnr and nr numeric; 'C': both character
  Rows ti;           // {patnr, nr, fyear}
  Rows assignments;  // {patnr, ipc}: every one has its patent
  Rows orphans;      // {position among the assignments, patnr, ipc}
  std::string width;
};

std::vector<Col> key_columns(char key) {
  if (key == 'N') return {{"patnr", 'N', 10}, {"nr", 'N', 10}};
  return {{"patnr", 'C', 10}, {"nr", 'C', 6}};
}

void write_tables(const Case& c, bool with_orphans) {
  std::vector<Col> ti = key_columns(c.key);
  ti.push_back({"fyear", 'N', 4});
  write_table("ti.dbf", ti, c.ti);
  Rows rows;
  for (const auto& a : c.assignments) rows.push_back({a.at(0), "", a.at(1)});
  if (with_orphans)
    for (const auto& o : c.orphans)
      rows.insert(rows.begin() + std::stol(o.at(0)), {o.at(1), "", o.at(2)});
  std::vector<Col> intclass = key_columns(c.key);
  intclass.push_back({"ipc", 'C', 15});
  write_table("intclass.dbf", intclass, rows);
  write_ipc(full_ipc());
  // Classes A00, A01 and A00A, A01A: the first two of each level.
  write_cosines("cos_ipc3.dbf", 2, [](int r, int k) { return r == k ? 1 : 0.2; });
  write_cosines("cos_ipc4.dbf", 2, [](int r, int k) { return r == k ? 1 : 0.6; });
}

const std::vector<std::string> kOutputs = {
    "vos32005.txt", "vos42005.txt", "vos32006.txt", "vos42006.txt", "ipc3.vec",
    "ipc4.vec",     "ipc3.cls",     "ipc4.cls",     "labels.txt",   "temp.txt"};

struct Outcome {
  ProgramRun run;
  std::vector<std::string> files;  // kOutputs, then vos.dbf and rao.dbf without their dates
};

Outcome run_case(const Case& c, bool with_orphans) {
  ScratchDir dir;
  write_tables(c, with_orphans);
  Outcome o;
  o.run = run_program(c.width);
  for (const auto& f : kOutputs) o.files.push_back(exists(f) ? read_file(f) : "(none)");
  for (const char* t : {"vos.dbf", "rao.dbf"}) o.files.push_back(masked(read_file(t), ""));
  if (with_orphans) {
    // The orphans keep the nr the preparation gives them: the end-of-file
    // record's, 0 or blanks.
    const auto intclass = xb::DbfTable::open("intclass.dbf");
    const int nr = intclass->field_index("nr");
    const std::string blank = c.key == 'N' ? "         0" : "      ";
    for (const auto& orphan : c.orphans) {
      const uint32_t recno = uint32_t(std::stol(orphan.at(0))) + 1;
      const char* p = intclass->record(recno) + intclass->fields()[size_t(nr)].offset;
      EXPECT_EQ(std::string(p, blank.size()), blank) << c.name << ": record " << recno;
    }
    intclass->close();
  }
  return o;
}

TEST(Orphans, CountInNoWindowAndEnlargeNoGroup) {
  const Case cases[] = {
      {"numeric keys, a patent with nr 0",
       'N',
       {{"11", "0", "2005"}, {"12", "5", "2005"}, {"13", "7", "2006"}},
       {{"11", "A00A"}, {"12", "A01A"}, {"13", "A00A"}},
       {{"0", "99", "A01A"}, {"2", "98", "A00A"}, {"4", "97", "A01A"}},
       "1"},
      {"numeric keys, the patent with nr 0 alone in its group and window",
       'N',
       {{"11", "0", "2006"}, {"12", "5", "2005"}},
       {{"12", "A01A"}, {"11", "A00A"}, {"11", "A01A"}},
       {{"3", "99", "A01A"}},
       "1"},
      {"numeric keys, a two-year window",
       'N',
       {{"11", "0", "2006"}, {"12", "5", "2005"}, {"13", "7", "2006"}},
       {{"11", "A00A"}, {"12", "A01A"}, {"13", "A00A"}},
       {{"1", "98", "A01A"}, {"0", "99", "A01A"}},
       "2"},
      {"numeric keys, no patent with nr 0",
       'N',
       {{"11", "3", "2005"}, {"12", "5", "2006"}},
       {{"11", "A00A"}, {"12", "A01A"}},
       {{"0", "99", "A01A"}, {"1", "98", "A00A"}},
       "1"},
      {"character keys, a patent with a blank nr",
       'C',
       {{"P11", "", "2005"}, {"P12", "N5", "2005"}, {"P13", "N7", "2006"}},
       {{"P11", "A00A"}, {"P12", "A01A"}, {"P13", "A00A"}, {"P11", "A01A"}},
       {{"0", "P99", "A01A"}, {"3", "P98", "A00A"}, {"5", "Q", "A01A"}},
       "1"},
  };
  for (const Case& c : cases) {
    const Outcome plain = run_case(c, false);
    const Outcome with = run_case(c, true);
    ASSERT_EQ(plain.run.code, 0) << c.name << ": " << plain.run.err;
    EXPECT_EQ(with.run.code, 0) << c.name << ": " << with.run.err;
    // Whole files compared as one truth: the vertex files are long.
    EXPECT_TRUE(with.run.out == plain.run.out) << c.name << ": console";
    for (size_t i = 0; i < kOutputs.size(); ++i)
      EXPECT_TRUE(with.files[i] == plain.files[i]) << c.name << ": " << kOutputs[i];
    EXPECT_TRUE(with.files[kOutputs.size()] == plain.files[kOutputs.size()])
        << c.name << ": vos.dbf";
    EXPECT_TRUE(with.files.back() == plain.files.back()) << c.name << ": rao.dbf";
  }
}

}  // namespace
