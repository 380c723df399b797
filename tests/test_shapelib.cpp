// The table files against an independent reader and writer of the format:
// shapelib's dbfdump reads what this layer writes, and this layer reads
// what shapelib's dbfcreate and dbfadd write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbase/value.h"
#include "xbase/workarea.h"

namespace {

using fixtures::run;
using fixtures::ScratchDir;
using xb::Value;

// The shell's "command -v" fails for any tool not found, so this is true only when all three are
// installed.
bool have_shapelib() {
  return run("command -v dbfdump >/dev/null && command -v dbfcreate >/dev/null && "
             "command -v dbfadd >/dev/null") == 0;
}

// dbfdump -m: one "NAME: value" line per field, records introduced by
// "Record: n". Returns each record's fields, values without the blanks
// around them.
std::vector<std::map<std::string, std::string>> dump(const std::string& file) {
  std::string out;
  EXPECT_EQ(run("dbfdump -m " + file, &out), 0);
  std::vector<std::map<std::string, std::string>> records;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches only at the start, so this tests the "Record: " prefix; each
    // such line opens a new record.
    if (line.rfind("Record: ", 0) == 0) {
      records.emplace_back();
      continue;
    }
    const size_t colon = line.find(": ");
    // Lines with no ": ", and lines before the first "Record: ", are skipped.
    if (colon == std::string::npos || records.empty()) continue;
    records.back()[line.substr(0, colon)] = xb::alltrim(line.substr(colon + 2));
  }
  return records;
}

// Skips every test when shapelib's tools are missing; closing all work areas before and after
// keeps tables open in one test out of the next.
class Shapelib : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_shapelib()) GTEST_SKIP() << "shapelib's dbfdump, dbfcreate and dbfadd are missing";
    xb::dbcloseall();
  }
  void TearDown() override { xb::dbcloseall(); }
  ScratchDir dir;
};

// The rows appended to temp describe the fields, and __dbcreate then builds rao from those rows.
TEST_F(Shapelib, DbfdumpReadsWhatThisLayerWrites) {
  xb::dbselectar(7);
  xb::__dbcreate("temp");
  // shapelib reads only the low byte of a character width, so the label
  // stays below 256 here.
  struct {
    const char *name, *type;
    int len, dec;
  } rows[] = {{"year", "n", 4, -1}, {"ipc3", "n", 8, 4}, {"label", "c", 200, 0}};
  for (const auto& r : rows) {
    xb::dbappend();
    xb::replace("field_name", Value::chr(r.name));
    xb::replace("field_type", Value::chr(r.type));
    xb::replace("field_len", Value::number(r.len));
    // The year row is given no field_dec, so temp shows (NULL) for it and rao's YEAR gets 0
    // decimals.
    if (r.dec >= 0) xb::replace("field_dec", Value::number(r.dec));
  }
  xb::__dbcreate("rao", "temp");
  const struct {
    double year, ipc3;
    const char* label;
  } values[] = {{2001, 1.0 / 3, "first"}, {1999, -0.25, ""}, {0, 0, "x"}};
  for (const auto& v : values) {
    xb::dbappend();
    // The third record's year is never replaced, so dbfdump reports it as (NULL).
    if (v.year != 0) xb::replace("year", Value::number(v.year));
    xb::replace("ipc3", Value::number(v.ipc3));
    xb::replace("label", Value::chr(v.label));
  }
  xb::dbcloseall();

  std::string header;
  EXPECT_EQ(run("dbfdump -h rao.dbf", &header), 0);
  EXPECT_NE(header.find("Title=`YEAR', Width=4, Decimals=0"), std::string::npos) << header;
  EXPECT_NE(header.find("Title=`IPC3', Width=8, Decimals=4"), std::string::npos) << header;
  EXPECT_NE(header.find("Type=C/String, Title=`LABEL', Width=200"), std::string::npos) << header;

  const auto records = dump("rao.dbf");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("YEAR"), "2001");
  // One third stored with four decimals reads back as 0.3333.
  EXPECT_EQ(std::atof(records[0].at("IPC3").c_str()), 0.3333);
  EXPECT_EQ(records[0].at("LABEL"), "first");
  EXPECT_EQ(records[1].at("YEAR"), "1999");
  EXPECT_EQ(std::atof(records[1].at("IPC3").c_str()), -0.25);
  EXPECT_EQ(records[1].at("LABEL"), "(NULL)") << "dbfdump's word for a blank text";
  EXPECT_EQ(records[2].at("YEAR"), "(NULL)") << "an unwritten number stays blank";
  EXPECT_EQ(std::atof(records[2].at("IPC3").c_str()), 0);
  EXPECT_EQ(records[2].at("LABEL"), "x");

  const auto temp = dump("temp.dbf");
  ASSERT_EQ(temp.size(), 3u);
  EXPECT_EQ(temp[0].at("FIELD_NAME"), "year");
  EXPECT_EQ(temp[0].at("FIELD_DEC"), "(NULL)");
  EXPECT_EQ(temp[2].at("FIELD_LEN"), "200");
}

TEST_F(Shapelib, ThisLayerReadsWhatDbfcreateAndDbfaddWrite) {
  // -s gives a text field of the given width, -n a number of the given width and decimals.
  ASSERT_EQ(run("dbfcreate ipc -s IPC 6 -n ID 4 0 -n WEIGHT 8 4 -s LABEL 20"), 0);
  ASSERT_EQ(run("dbfadd ipc A01 1 0.5 'first class'"), 0);
  ASSERT_EQ(run("dbfadd ipc A01B 2 -12.3456 ''"), 0);
  ASSERT_EQ(run("dbfadd ipc B02 3 0 x"), 0);

  xb::dbselectar(2);
  xb::dbusearea("ipc");
  ASSERT_EQ(xb::lastrec(), 3u);
  // The third field's name as dbfcreate stored it, in capitals.
  EXPECT_EQ(xb::field(3), "WEIGHT");
  // A text value keeps the blanks that pad it to its field width: "A01" in six characters.
  EXPECT_EQ(xb::fld("ipc").str, "A01   ");
  EXPECT_EQ(xb::fld("id").num, 1);
  // str formats by the field's width and decimals, 8 and 4: "  0.5000".
  EXPECT_EQ(xb::str(xb::fld("weight")), "  0.5000");
  EXPECT_EQ(xb::fld("label").str, "first class         ");
  xb::dbskip(1);
  EXPECT_EQ(xb::fld("weight").num, -12.3456);
  xb::dbskip(1);
  EXPECT_EQ(xb::fld("weight").num, 0);
  xb::dbskip(1);
  EXPECT_TRUE(xb::eof());

  // Index, seek and copy it, then append to it; shapelib reads the results.
  xb::dbcreatein("ipc", "ipc", [] { return xb::fld("ipc"); });
  // The index on ipc finds "A01" at record 1.
  EXPECT_TRUE(xb::dbseek(Value::chr("A01")));
  EXPECT_EQ(xb::recno(), 1u);
  xb::ordlistcle();
  xb::__dbcopy("vos");
  // The append goes to ipc, still the selected table, not to the copy: ipc ends with four records
  // and vos with three.
  xb::dbappend();
  xb::replace("ipc", Value::chr("C03"));
  xb::replace("weight", Value::number(2.0 / 3));
  xb::dbcloseall();

  const auto ipc = dump("ipc.dbf");
  ASSERT_EQ(ipc.size(), 4u);
  EXPECT_EQ(ipc[3].at("IPC"), "C03");
  EXPECT_EQ(std::atof(ipc[3].at("WEIGHT").c_str()), 0.6667);
  const auto vos = dump("vos.dbf");
  ASSERT_EQ(vos.size(), 3u);
  EXPECT_EQ(vos[1].at("IPC"), "A01B");
  EXPECT_EQ(std::atof(vos[1].at("WEIGHT").c_str()), -12.3456);
  EXPECT_EQ(vos[0].at("LABEL"), "first class");
  EXPECT_EQ(std::atof(vos[2].at("WEIGHT").c_str()), 0);
}

// dbfcreate alone writes the header and 0x1A: an empty table.
TEST_F(Shapelib, EmptyTableOfDbfcreateTakesRecords) {
  // An empty table: lastrec is 0 and the table opens at eof, yet it takes an appended record that
  // dbfdump then reads.
  ASSERT_EQ(run("dbfcreate e -n K 3 0"), 0);
  xb::dbselectar(5);
  xb::dbusearea("e");
  EXPECT_EQ(xb::lastrec(), 0u);
  EXPECT_TRUE(xb::eof());
  xb::dbappend();
  xb::replace("k", Value::number(42));
  xb::dbcloseall();
  const auto e = dump("e.dbf");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].at("K"), "42");
}

}  // namespace
