// Numeric fields read whole: a field holds blanks (0) or a number (blanks,
// an optional sign, digits with at most one decimal point, blanks); any
// other bytes are refused with an error naming the table, the field and
// the record, on every road a field is read by. The program checks the
// numbers it reads in ti.dbf and intclass.dbf, and numeric keys beyond
// what a double holds exactly, before it writes anything, and those of
// ipc.dbf before each copy to vos.dbf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/program.h"
#include "xbase/dbf.h"
#include "xbase/workarea.h"

namespace {

using namespace fixtures;
using Rows = std::vector<std::vector<std::string>>;

std::string nuls(size_t n) { return std::string(n, '\0'); }

// --- the table layer

struct Text {
  std::string stored;  // the field's bytes, blanks added on the right
  bool number;
  double value = 0;
};

const Text kTexts[] = {
    {"", true, 0},
    {"2005", true, 2005},
    {"     2005", true, 2005},
    {"0012", true, 12},
    {"+7", true, 7},
    {"-12.5", true, -12.5},
    {".5", true, 0.5},
    {"5.", true, 5},
    {"-.25", true, -0.25},
    {"12345678901234567", true, 12345678901234567.0},
    {"2O05", false},
    {"1l", false},
    {"****", false},
    {nuls(4), false},
    {"2005" + nuls(2), false},
    {"--5", false},
    {"+-5", false},
    {"5-", false},
    {"1.2.3", false},
    {"-", false},
    {"+", false},
    {".", false},
    {"-.", false},
    {"1e3", false},
    {"1 2", false},
    {"- 5", false},
    {"\t5", false},
    {"1,5", false},
};

TEST(NumericField, HoldsBlanksOrANumberOrIsRefused) {
  for (const Text& c : kTexts) {
    SCOPED_TRACE("\"" + c.stored + "\"");
    ScratchDir dir;
    write_file("t.dbf", dbf_image(0x03, {{"K", 'N', 20, 2}}, {{c.stored}}));
    const auto t = xb::DbfTable::open("t.dbf");
    if (c.number) {
      EXPECT_EQ(t->get(1, 0).num, c.value);
    } else {
      EXPECT_TRUE(raises_on([&] { t->get(1, 0); }, "t.dbf, field K, record 1"));
    }
  }
}

class NumericReads : public ::testing::Test {
 protected:
  void SetUp() override {
    xb::dbcloseall();
    Rows rows;
    for (int r = 1; r <= 300; ++r) rows.push_back({std::to_string(r)});
    rows[199][0] = "2O05";
    write_file("t.dbf", dbf_image(0x03, {{"K", 'N', 6}}, rows));
    xb::dbselectar(1);
    xb::dbusearea("t");
  }
  void TearDown() override { xb::dbcloseall(); }
  ScratchDir dir_;
};

TEST_F(NumericReads, EveryRoadToTheFieldRefusesItsRecord) {
  const char* const kRecord200 = "t.dbf, field K, record 200";
  const xb::DbfTable& t = *xb::current().table;
  // One read at a time, then from the column decoded once the field is read
  // often: the other records read as before.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t r = 1; r <= 300; ++r) {
      if (r == 200) continue;
      ASSERT_EQ(t.get_number(r, 0), double(r));
    }
    EXPECT_TRUE(raises_on([&] { t.get_number(200, 0); }, kRecord200));
  }
  xb::dbgoto(200);
  EXPECT_TRUE(raises_on([] { xb::fld("k"); }, kRecord200));
  EXPECT_TRUE(raises_on([] { xb::dbcreatein("k", "k", [] { return xb::fld("k"); }); }, kRecord200));
  EXPECT_TRUE(raises_on([] { xb::__dbcopy("c"); }, kRecord200));
}

// --- the program

// Three patents of 2005 and 2006 with their classes. The keys are 20 wide,
// room for numbers beyond 2^53.
struct PatentData {
  std::vector<Col> ti_cols{{"PATNR", 'N', 20}, {"NR", 'N', 20}, {"FYEAR", 'N', 4}};
  Rows ti{{"1", "101", "2005"}, {"2", "102", "2005"}, {"3", "103", "2006"}};
  std::vector<Col> intclass_cols{{"PATNR", 'N', 20}, {"NR", 'N', 20}, {"IPC", 'C', 15}};
  Rows intclass{{"1", "", "A01B"}, {"2", "", "A01C"}, {"3", "", "B65D"}};
  Rows ipc;

  PatentData() {
    for (const IpcClass& c : full_ipc())
      ipc.push_back({c.id, c.code, c.label, c.x, c.y, "0", c.count, c.cluster});
  }
  // Written byte by byte, so that a cell keeps whatever bytes it is given.
  void write() const {
    write_file("ti.dbf", dbf_image(0x03, ti_cols, ti));
    write_file("intclass.dbf", dbf_image(0x03, intclass_cols, intclass));
    write_file("ipc.dbf", dbf_image(0x03, ipc_columns(), ipc));
  }
};

const std::vector<std::string> kInputs = {"intclass.dbf", "ipc.dbf", "ti.dbf"};

std::set<std::string> files_here() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.insert(e.path().filename().string());
  return names;
}

struct Refusal {
  std::string name;
  void (*change)(PatentData&);
  std::string message;  // the whole error line, without "tolvaran: error: "
};

// Runs the program on the changed data; the inputs as they were before.
std::vector<std::string> run_refused(const Refusal& c) {
  PatentData data;
  c.change(data);
  data.write();
  std::vector<std::string> before;
  for (const auto& f : kInputs) before.push_back(read_file(f));
  const ProgramRun r = run_program("1", 60);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err, "tolvaran: error: " + c.message + "\n");
  return before;
}

TEST(NumbersInPatentTables, RefusedBeforeAnythingIsWritten) {
  const Refusal cases[] = {
      {"a letter in a year", [](PatentData& d) { d.ti[1][2] = "2O05"; },
       "numeric field holds no number (\"2O05\"): ti.dbf, field FYEAR, record 2"},
      {"a letter in a key", [](PatentData& d) { d.ti[2][0] = "1l"; },
       "numeric field holds no number (\"1l                  \"): ti.dbf, field PATNR, record 3"},
      {"the asterisks of a number too wide",
       [](PatentData& d) { d.ti[0][1] = std::string(20, '*'); },
       "numeric field holds no number (\"********************\"): ti.dbf, field NR, record 1"},
      {"NUL bytes", [](PatentData& d) { d.intclass[2][0] = nuls(20); },
       "numeric field holds no number (\"" +
           [] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "\\x00";
             return s;
           }() +
           "\"): intclass.dbf, field PATNR, record 3"},
      {"two signs", [](PatentData& d) { d.ti[1][1] = "--102"; },
       "numeric field holds no number (\"--102               \"): ti.dbf, field NR, record 2"},
      {"a sign after the digits", [](PatentData& d) { d.ti[2][2] = "206-"; },
       "numeric field holds no number (\"206-\"): ti.dbf, field FYEAR, record 3"},
      {"two decimal points", [](PatentData& d) { d.intclass[0][0] = "1.0.0"; },
       "numeric field holds no number (\"1.0.0               \"): intclass.dbf, field PATNR, "
       "record 1"},
      // Both tables' keys are sorted at once; ti's fault is the one reported.
      {"a fault in both tables",
       [](PatentData& d) {
         d.intclass[0][0] = "1.0.0";
         d.ti[2][2] = "206-";
       },
       "numeric field holds no number (\"206-\"): ti.dbf, field FYEAR, record 3"},
      {"a lone sign", [](PatentData& d) { d.ti[0][2] = "-"; },
       "numeric field holds no number (\"-   \"): ti.dbf, field FYEAR, record 1"},
      // Two patents 2^53 + 1 and 2^53 would be one patent.
      {"a patent key beyond 2^53",
       [](PatentData& d) {
         d.ti[0][0] = "9007199254740992";
         d.ti[1][0] = "9007199254740993";
         d.intclass[0][0] = "9007199254740992";
         d.intclass[1][0] = "9007199254740993";
       },
       "key too large to be held exactly as a number (9007199254740992): ti.dbf, field PATNR, "
       "record 1"},
      {"a patent number beyond 2^53", [](PatentData& d) { d.ti[2][1] = "-12345678901234567"; },
       "key too large to be held exactly as a number (-12345678901234567): ti.dbf, field NR, "
       "record 3"},
      {"an assignment's key beyond 2^53",
       [](PatentData& d) { d.intclass[1][0] = "99999999999999999999"; },
       "key too large to be held exactly as a number (99999999999999999999): intclass.dbf, field "
       "PATNR, record 2"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::vector<std::string> before = run_refused(c);
    EXPECT_EQ(files_here(), std::set<std::string>(kInputs.begin(), kInputs.end()));
    for (size_t i = 0; i < kInputs.size(); ++i)
      EXPECT_TRUE(read_file(kInputs[i]) == before[i]) << kInputs[i] << " changed";
  }
}

// ipc.dbf is checked in every window before vos.dbf is copied from it: the
// copy takes every numeric field by its value, x and y too.
TEST(NumbersInTheClassTable, RefusedBeforeTheCopy) {
  const Refusal cases[] = {
      {"a count that holds two points", [](PatentData& d) { d.ipc[3][6] = "1.2.3"; },
       "numeric field holds no number (\"1.2.3   \"): ipc.dbf, field count, record 4"},
      {"an x with a letter", [](PatentData& d) { d.ipc[700][3] = "0.5x"; },
       "numeric field holds no number (\"0.5x      \"): ipc.dbf, field x, record 701"},
      {"an id of asterisks", [](PatentData& d) { d.ipc[753][0] = "****"; },
       "numeric field holds no number (\"****\"): ipc.dbf, field id, record 754"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::vector<std::string> before = run_refused(c);
    for (const char* f : {"vos.dbf", "vos32005.txt", "labels.txt", "ipc3.vec"})
      EXPECT_FALSE(exists(f)) << f;
    EXPECT_TRUE(read_file("ipc.dbf") == before[1]);
    EXPECT_TRUE(read_file("ti.dbf") == before[2]);
    EXPECT_TRUE(masked(read_file("intclass.dbf"), "nr") == masked(before[0], "nr"));
  }
}

}  // namespace
