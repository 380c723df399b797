// Tables this layer writes: a structure table, a table created from one,
// and a copy of a table, down to the bytes of the file.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbase/error.h"
#include "xbase/lowfile.h"
#include "xbase/value.h"
#include "xbase/workarea.h"

namespace {

using fixtures::Col;
using fixtures::dbf_image;
using fixtures::marked;
using fixtures::raises_on;
using fixtures::read_file;
using fixtures::ScratchDir;
using fixtures::write_file;
using fixtures::write_table;
using xb::Value;

// Today's date as a header holds it: year - 1900, month, day.
std::string today() {
  // localtime_r gives the local date. tm_mon counts from 0, so 1 is added, while tm_year already
  // counts years from 1900.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {char(tm.tm_year), char(tm.tm_mon + 1), char(tm.tm_mday)};
}

// Low byte first; the char cast keeps only the low 8 bits of v >> 8, so v must fit in 16 bits.
std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }

// The header this layer writes at creation, before the date bytes are
// filled in: the date is checked apart, since midnight may pass.
std::string header(uint32_t count, const std::string& descriptors) {
  // The record length is 1 for the deletion byte plus every width. A character field's width also
  // takes byte 17 as the high byte, so C(300) is 44 + 256 * 1. For the three rao fields: 1 + 4 + 8
  // + 8 = 21.
  const unsigned fields = unsigned(descriptors.size() / 32);
  unsigned reclen = 1;
  for (unsigned i = 0; i < fields; ++i) {
    const auto* d = reinterpret_cast<const unsigned char*>(descriptors.data() + 32 * i);
    reclen += d[11] == 'C' ? d[16] + 256u * d[17] : d[16];
  }
  std::string h = "\x03";
  h += "DDD";
  h += {char(count & 0xFF), char((count >> 8) & 0xFF), char((count >> 16) & 0xFF),
        char(count >> 24)};
  // The header length is 32 bytes plus 32 per field plus the 0x0D terminator. Three fields give 32
  // * 3 + 33 = 129, the size of an empty rao.dbf. "DDD" holds the date's place, to match
  // with_date_checked.
  h += le16(32 * fields + 33) + le16(reclen) + std::string(19, '\0') + "\x01";
  return h + descriptors + "\x0D";
}

std::string descriptor(const std::string& name, char type, int width, int dec) {
  // The name is padded with NUL bytes to 11, then comes the type byte and four zero bytes. Byte 16
  // holds the low byte of the width. Byte 17 holds the width's high byte for 'C', and the decimals
  // for every other type.
  std::string d = name + std::string(11 - name.size(), '\0');
  d += type;
  d += std::string(4, '\0');
  d += char(width & 0xFF);
  d += char(type == 'C' ? width >> 8 : dec);
  return d + std::string(14, '\0');
}

// The file's bytes with the date bytes checked against today and blotted.
std::string with_date_checked(std::string bytes) {
  EXPECT_GE(bytes.size(), 4u);
  // A file shorter than 4 bytes has already failed the check above and is returned unchanged, so
  // substr is never reached with too few bytes.
  if (bytes.size() < 4) return bytes;
  const std::string date = bytes.substr(1, 3);
  const std::string now = today();
  EXPECT_EQ(date, now) << "date bytes: " << int(date[0]) << "-" << int(date[1]) << "-"
                       << int(date[2]);
  bytes.replace(1, 3, "DDD");
  return bytes;
}

class Creation : public ::testing::Test {
 protected:
  // Closing every area before and after keeps a table that an earlier test left open from being
  // seen or replaced here.
  void SetUp() override { xb::dbcloseall(); }
  void TearDown() override { xb::dbcloseall(); }

  // The structure rows, as the run writes them: a negative FIELD_DEC is
  // left unwritten (blank).
  struct Row {
    const char* name;
    const char* type;
    int len, dec;
  };
  // __dbcreate with one name makes the empty structure table FIELD_NAME, FIELD_TYPE, FIELD_LEN,
  // FIELD_DEC and leaves it current. Each row is appended and filled by lower-case field names,
  // and a negative dec leaves FIELD_DEC blank.
  static void structure(const std::vector<Row>& rows) {
    xb::ferase("temp.dbf");
    xb::__dbcreate("temp");
    for (const Row& r : rows) {
      xb::dbappend();
      xb::replace("field_name", Value::chr(r.name));
      xb::replace("field_len", Value::number(r.len));
      if (r.dec >= 0) xb::replace("field_dec", Value::number(r.dec));
      xb::replace("field_type", Value::chr(r.type));
    }
  }

  ScratchDir dir;
};

// Four fields give a 161-byte header. A record takes 1 + 10 + 1 + 3 + 4 = 19 bytes, hence 161 + 3
// * 19 for three rows.
const std::string kStructureDescriptors =
    descriptor("FIELD_NAME", 'C', 10, 0) + descriptor("FIELD_TYPE", 'C', 1, 0) +
    descriptor("FIELD_LEN", 'N', 3, 0) + descriptor("FIELD_DEC", 'N', 4, 0);
const std::string kRaoDescriptors =
    descriptor("YEAR", 'N', 4, 0) + descriptor("IPC3", 'N', 8, 4) + descriptor("IPC4", 'N', 8, 4);

// The old two-record rao.dbf must be replaced by an empty one. Area 7 must hold the structure
// table first and rao.dbf afterwards.
TEST_F(Creation, RaoFromTheStructureTableByteForByte) {
  write_table("rao.dbf", {{"OLD", 'C', 3}}, {{"abc"}, {"def"}});
  xb::dbselectar(7);
  structure({{"year", "n", 4, -1}, {"ipc3", "n", 8, 4}, {"ipc4", "n", 8, 4}});
  EXPECT_EQ(xb::current().number, 7);
  xb::__dbcreate("rao", "temp");

  const std::string temp = read_file("temp.dbf");
  EXPECT_EQ(temp.size(), 161u + 3 * 19);
  // The blank FIELD_DEC of "year" shows as four spaces; the other rows store 4 right-aligned.
  EXPECT_EQ(with_date_checked(temp), header(3, kStructureDescriptors) +
                                         " year      n  4    "
                                         " ipc3      n  8   4"
                                         " ipc4      n  8   4");

  const std::string rao = read_file("rao.dbf");
  // A header of 129 bytes and nothing else: no record and no end-of-file byte.
  EXPECT_EQ(rao.size(), 129u);
  EXPECT_EQ(with_date_checked(rao), header(0, kRaoDescriptors));

  // rao.dbf is open in area 7, its fields found by lower-case names.
  EXPECT_EQ(xb::current().number, 7);
  ASSERT_TRUE(xb::current().table);
  EXPECT_TRUE(xb::eof());
  EXPECT_EQ(xb::field(1), "YEAR");
  xb::dbappend();
  xb::replace("year", Value::number(2001));
  xb::replace("ipc3", Value::number(0.5));
  xb::replace("ipc4", Value::number(-1.25));
  xb::dbcloseall();
  EXPECT_EQ(with_date_checked(read_file("rao.dbf")),
            header(1, kRaoDescriptors) + " 2001  0.5000 -1.2500");
}

// __dbcreate closes other.dbf in area 3, overwrites the non-table temp.dbf, and leaves the empty
// structure table open in area 3 alone.
TEST_F(Creation, StructureTableReplacesAnOldFileAndClosesWhatTheAreaHeld) {
  write_table("other.dbf", {{"K", 'N', 3}}, {{"1"}});
  write_file("temp.dbf", "not a table at all");
  xb::dbselectar(3);
  xb::dbusearea("other");
  xb::__dbcreate("temp");
  EXPECT_EQ(xb::field(1), "FIELD_NAME");
  EXPECT_EQ(xb::lastrec(), 0u);
  EXPECT_EQ(with_date_checked(read_file("temp.dbf")), header(0, kStructureDescriptors));
  for (int a = 1; a <= xb::kAreas; ++a)
    if (a != 3) {
      EXPECT_FALSE(xb::area(a).table) << a;
    }
}

struct StructureCase {
  const char* what;
  std::vector<Col> rows;    // name, type, FIELD_LEN, FIELD_DEC (-1: blank)
  std::vector<Col> fields;  // expected; empty: an error
};

// A character width is FIELD_DEC * 256 + FIELD_LEN: 1 * 256 + 44 = 300, and 255 * 256 + 254 =
// 65534. 255 * 256 + 255 = 65535 is refused, since the deletion byte would push the record past
// 65535. Numerics allow widths 1 to 20 and at most 18 decimals. Names are trimmed and upper-cased
// before duplicates are compared.
TEST_F(Creation, FieldsFromStructureRows) {
  const StructureCase cases[] = {
      {"character width through FIELD_DEC x 256 + FIELD_LEN",
       {{"label", 'c', 44, 1}, {"code", 'C', 20, -1}},
       {{"LABEL", 'C', 300}, {"CODE", 'C', 20}}},
      {"the widest character field", {{"huge", 'C', 254, 255}}, {{"HUGE", 'C', 65534}}},
      {"a record longer than 65535 bytes", {{"huge", 'C', 255, 255}}, {}},
      {"names trimmed on both sides, in upper case",
       {{" x y ", 'n', 5, 2}, {"abcdefghij", 'N', 20, 18}},
       {{"X Y", 'N', 5, 2}, {"ABCDEFGHIJ", 'N', 20, 18}}},
      {"numeric wider than 20", {{"w", 'N', 21, 0}}, {}},
      {"more than 18 decimals", {{"w", 'N', 20, 19}}, {}},
      {"numeric of width 0", {{"w", 'N', 0, -1}}, {}},
      {"character of width 0", {{"w", 'C', 0, -1}}, {}},
      {"the same name twice", {{"a", 'N', 3, 0}, {"A", 'C', 3, 0}}, {}},
      {"empty name", {{" ", 'N', 3, 0}}, {}},
      {"empty type", {{"a", ' ', 3, 0}}, {}},
      {"unknown type", {{"a", 'X', 3, 0}}, {}},
      {"no rows", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xb::dbcloseall();
    xb::ferase("new.dbf");
    std::vector<Row> rows;
    std::vector<std::string> types;
    // types is built completely before rows takes c_str() pointers into it. Pushing into types
    // afterwards could reallocate it and leave those pointers dangling.
    for (const Col& r : c.rows) types.push_back(std::string(1, r.type));
    for (size_t i = 0; i < c.rows.size(); ++i)
      rows.push_back({c.rows[i].name.c_str(), types[i].c_str(), c.rows[i].width, c.rows[i].dec});
    structure(rows);
    if (c.fields.empty()) {
      // A refused structure only has to raise; the error text is not checked.
      EXPECT_TRUE(raises_on([] { xb::__dbcreate("new", "temp"); }, ""));
      continue;
    }
    xb::__dbcreate("new", "temp");
    std::string expected;
    for (const Col& f : c.fields) expected += descriptor(f.name, f.type, f.width, f.dec);
    EXPECT_EQ(with_date_checked(read_file("new.dbf")), header(0, expected));
    // The width is checked through the open table too, since a descriptor byte alone cannot hold
    // 300 or 65534.
    ASSERT_EQ(xb::current().table->fields().size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(xb::current().table->fields()[i].width, c.fields[i].width);
      EXPECT_EQ(xb::current().table->fields()[i].dec, c.fields[i].dec);
    }
  }
}

// --- copy to a new table

const std::vector<Col> kIpc = {{"ipc", 'C', 6},     {"id", 'N', 4},   {"weight", 'N', 8, 4},
                               {"RATE", 'F', 5, 1}, {"born", 'D', 8}, {"ok", 'L', 1}};

// Foreign texts: numbers left-aligned or with other decimals, a blank
// number, a mark.
std::string foreign_ipc() {
  // Numbers are left-aligned, blank, or carry other decimals, and the second record is marked, all
  // of which a copy must normalise or keep.
  return dbf_image(0x03, kIpc,
                   {{"A01", "1", "0.5", "  2.5", "20240131", "T"},
                    marked({"B02", "   2", " .25", "-1", "        ", "?"}),
                    {"A01B", "  30", "", "10.", "19991231", "F"}});
}

// The copy starts from record 2 yet takes all three records. The source then sits at end of file,
// with recno one past the last record. Marks, dates and the '?' logical are kept as they are.
// Numbers are rewritten right-aligned with their field's decimals, so "0.5" becomes "0.5000", a
// blank becomes "0.0000" and "10." becomes "10.0".
TEST_F(Creation, CopyKeepsStructureAndMarksAndStoresNumbersByTheRule) {
  write_file("ipc.dbf", foreign_ipc());
  xb::dbselectar(2);
  xb::dbusearea("ipc");
  xb::dbgoto(2);
  xb::__dbcopy("vos");
  EXPECT_EQ(xb::current().number, 2);
  EXPECT_TRUE(xb::eof()) << "the source ends on its end-of-file record";
  EXPECT_EQ(xb::recno(), 4u);
  for (int a = 1; a <= xb::kAreas; ++a)
    if (xb::area(a).table) {
      EXPECT_EQ(xb::area(a).table->path(), "ipc.dbf") << "the copy is closed";
    }

  const std::string descriptors = descriptor("IPC", 'C', 6, 0) + descriptor("ID", 'N', 4, 0) +
                                  descriptor("WEIGHT", 'N', 8, 4) + descriptor("RATE", 'F', 5, 1) +
                                  descriptor("BORN", 'D', 8, 0) + descriptor("OK", 'L', 1, 0);
  EXPECT_EQ(with_date_checked(read_file("vos.dbf")), header(3, descriptors) +
                                                         " A01      1  0.5000  2.520240131T"
                                                         "*B02      2  0.2500 -1.0        ?"
                                                         " A01B    30  0.0000 10.019991231F");
}

// The index orders records by IPC and the filter drops "A01B". The copy holds A01, B02, C03 after
// a 97-byte header, each record 1 + 4 + 3 = 8 bytes.
TEST_F(Creation, CopyTakesTheVisibleRecordsInTheControllingOrder) {
  write_table("ipc.dbf", {{"IPC", 'C', 4}, {"W", 'N', 3}},
              {{"C03", "1"}, {"A01", "2"}, {"B02", "3"}, {"A01B", "4"}});
  xb::dbselectar(2);
  xb::dbusearea("ipc");
  xb::dbcreatein("ipc", "ipc", [] { return xb::fld("ipc"); });
  xb::dbsetfilte([] { return xb::trim(xb::fld("ipc").str).size() == 3; }, "len(trim(ipc)) == 3");
  xb::__dbcopy("vos");
  EXPECT_TRUE(xb::eof());
  const std::string bytes = read_file("vos.dbf");
  EXPECT_EQ(bytes.substr(97), " A01   2 B02   3 C03   1");
}

// The memo table's 0x83 version byte is kept in the copy, and its memo field is copied as its
// stored ten characters. The empty table copies to a header only.
TEST_F(Creation, CopyOfAnEmptyTableOrOneWithAMemo) {
  const std::vector<Col> memo = {{"NOTE", 'M', 10}, {"K", 'N', 2}};
  write_file("m.dbf", dbf_image(0x83, memo, {{"         7", " 1"}}));
  write_table("e.dbf", {{"K", 'N', 2}}, {});
  xb::dbselectar(1);
  xb::dbusearea("m");
  xb::__dbcopy("m2");
  xb::dbusearea("e");
  xb::__dbcopy("e2");
  xb::dbcloseall();

  std::string m2 = with_date_checked(read_file("m2.dbf"));
  EXPECT_EQ(m2[0], '\x83');
  m2[0] = 0x03;
  EXPECT_EQ(
      m2, header(1, descriptor("NOTE", 'M', 10, 0) + descriptor("K", 'N', 2, 0)) + "          7 1");
  EXPECT_EQ(with_date_checked(read_file("e2.dbf")), header(0, descriptor("K", 'N', 2, 0)))
      << "header only, ending with 0x0D";
}

TEST_F(Creation, ReplacingAnOpenTableIsAnError) {
  write_table("a.dbf", {{"K", 'N', 2}}, {{"1"}});
  write_table("b.dbf", {{"K", 'N', 2}}, {{"2"}});
  xb::dbselectar(1);
  xb::dbusearea("a");
  xb::dbselectar(2);
  xb::dbusearea("b");
  // a.dbf, open in area 1, under any spelling of its name; b.dbf is the
  // current table, which a copy cannot replace either.
  std::filesystem::create_directory("sub");
  // Every spelling of a.dbf, which is open in area 1, must be refused, whether by relative path,
  // absolute path or through "sub/..". b.dbf is open in the current area 2 and can't be a copy
  // target either. The error names table_file of the spelling used.
  const std::pair<std::string, bool> names[] = {
      {"a", true},        {"./a.dbf", true}, {dir.path() + "/a.dbf", true},
      {"sub/../a", true}, {"b", false},      {"./b", false}};
  for (const auto& entry : names) {
    const std::string& name = entry.first;
    const bool other_area = entry.second;
    SCOPED_TRACE(name);
    EXPECT_TRUE(raises_on([&] { xb::__dbcopy(name); }, xb::table_file(name)));
    if (other_area) {
      EXPECT_TRUE(raises_on([&] { xb::__dbcreate(name); }, xb::table_file(name)));
    }
    xb::dbselectar(2);
    // A refused call may close the current area, so b.dbf is reopened before the next name is
    // tried.
    if (!xb::current().table) xb::dbusearea("b");
  }
  // Header 65 bytes plus one 3-byte record: neither table was touched.
  EXPECT_EQ(read_file("a.dbf").size(), 65u + 3);
  EXPECT_EQ(read_file("b.dbf").size(), 65u + 3);
  EXPECT_EQ(xb::fld("k").num, 2);
}

TEST_F(Creation, TableFileThatCannotBeWrittenIsAnError) {
  write_table("a.dbf", {{"K", 'N', 2}}, {{"1"}});
  // A directory where the table file should go makes its creation fail, and each error must name
  // that file.
  std::filesystem::create_directory("vos.dbf");
  std::filesystem::create_directory("rao.dbf");
  xb::dbselectar(1);
  xb::dbusearea("a");
  EXPECT_TRUE(raises_on([] { xb::__dbcopy("vos"); }, "vos.dbf"));
  structure({{"year", "n", 4, -1}});
  EXPECT_TRUE(raises_on([] { xb::__dbcreate("rao", "temp"); }, "rao.dbf"));
}

}  // namespace
