// dBASE III table files: reading what other writers produce, the field
// write rules, and the header kept up to date.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace {

using fixtures::Col;
using fixtures::dbf_image;
using fixtures::raises_on;
using fixtures::read_file;
using fixtures::ScratchDir;
using fixtures::write_file;
using xb::DbfTable;
using xb::RuntimeError;
using xb::Value;

// Little-endian: byte at + i carries bits 8i and up. It is used for the record count at offset 4.
uint32_t u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// "Weight" is stored in mixed case to check that names keep their stored case while lookups ignore
// it.
const std::vector<Col> kAllTypes = {
    {"CODE", 'C', 5}, {"Weight", 'N', 8, 4}, {"RATE", 'F', 6, 2},
    {"BORN", 'D', 8}, {"OK", 'L', 1},        {"NOTE", 'M', 10},
};

// One table per version byte; both hold every field type.
class ReadForeign : public ::testing::TestWithParam<unsigned char> {
 protected:
  ScratchDir dir;
};

TEST_P(ReadForeign, EveryFieldTypeReadsAsStored) {
  write_file("t.dbf", dbf_image(GetParam(), kAllTypes,
                                {{"A01", "  0.3333", "  -1.5", "20240131", "T", "         7"},
                                 fixtures::marked({"B", "", "", "        ", "?", ""})}));
  auto t = DbfTable::open("t.dbf");
  ASSERT_EQ(t->reccount(), 2u);
  ASSERT_EQ(t->fields().size(), 6u);
  // The deletion byte plus each field width: 1 + 5 + 8 + 6 + 8 + 1 + 10 = 39.
  EXPECT_EQ(t->record_length(), 1 + 5 + 8 + 6 + 8 + 1 + 10);

  const Value code = t->get(1, 0);
  EXPECT_TRUE(code.is_char());
  EXPECT_EQ(code.str, "A01  ");
  const Value w = t->get(1, 1);
  EXPECT_TRUE(w.is_num());
  // Exact equality holds because the stored text parses to the same double as the literal 0.3333.
  EXPECT_EQ(w.num, 0.3333);
  EXPECT_EQ(w.width, 8);
  EXPECT_EQ(w.dec, 4);
  const Value rate = t->get(1, 2);
  EXPECT_TRUE(rate.is_num());
  EXPECT_EQ(rate.num, -1.5);
  EXPECT_EQ(rate.dec, 2);
  EXPECT_EQ(t->get(1, 3).type, xb::Type::Date);
  EXPECT_EQ(t->get(1, 3).str, "20240131");
  EXPECT_EQ(t->get(1, 4).type, xb::Type::Logical);
  EXPECT_TRUE(t->get(1, 4).log);
  EXPECT_EQ(t->get(1, 5).str, "         7");

  // Record 2: marked, blank numbers read 0, blank date stays blanks.
  EXPECT_FALSE(t->deleted(1));
  EXPECT_TRUE(t->deleted(2));
  EXPECT_EQ(t->get(2, 1).num, 0);
  EXPECT_EQ(t->get(2, 2).num, 0);
  EXPECT_EQ(t->get(2, 3).str, "        ");
  EXPECT_FALSE(t->get(2, 4).log);
  t->close();
}

// The same content is checked under version bytes 0x03 and 0x83.
INSTANTIATE_TEST_SUITE_P(Versions, ReadForeign, ::testing::Values(0x03, 0x83));

TEST(ReadTable, FieldNamesMatchWithoutRegardToCase) {
  ScratchDir dir;
  write_file("t.dbf", dbf_image(0x03, kAllTypes, {}));
  auto t = DbfTable::open("t.dbf");
  EXPECT_EQ(t->fields()[1].name, "Weight");  // kept as stored
  for (const char* name : {"weight", "WEIGHT", "Weight", "wEiGhT"})
    EXPECT_EQ(t->field_index(name), 1) << name;
  EXPECT_EQ(t->field_index("weigh"), -1);
  EXPECT_EQ(t->field_index("weights"), -1);
  EXPECT_EQ(t->field_index(""), -1);
}

TEST(ReadTable, EndOfFileRecordReadsBlankAndZero) {
  ScratchDir dir;
  write_file("t.dbf", dbf_image(0x03, kAllTypes, {{"A01", "  2.5000", "  1.00"}}));
  auto t = DbfTable::open("t.dbf");
  // 0, one past the count and far past it all read as the end-of-file record. Character fields
  // read as blanks and numbers read as 0, keeping their field's width and decimals.
  for (uint32_t r : {0u, 2u, 100u}) {
    EXPECT_EQ(t->get(r, 0).str, "     ") << r;
    EXPECT_EQ(t->get(r, 1).num, 0) << r;
    EXPECT_EQ(t->get(r, 1).width, 8) << r;
    EXPECT_EQ(t->get(r, 1).dec, 4) << r;
    EXPECT_EQ(t->get_number(r, 1), 0) << r;
  }
}

// Other writers end the file with 0x1A; the byte is ignored, and a table
// that grows loses it (the file then ends with its last record).
TEST(ReadTable, EndOfFileByteIsToleratedAndDroppedOnAppend) {
  ScratchDir dir;
  const std::vector<Col> cols = {{"NAME", 'C', 4}, {"N", 'N', 3}};
  write_file("t.dbf", dbf_image(0x03, cols, {{"ab", "  1"}, {"cd", "  2"}}) + "\x1A");
  {
    auto t = DbfTable::open("t.dbf");
    EXPECT_EQ(t->reccount(), 2u);
    EXPECT_EQ(t->get(2, 0).str, "cd  ");
    t->put(2, 1, Value::number(7));
    t->close();
  }
  std::string bytes = read_file("t.dbf");
  // Header 32 + 2 * 32 + 1 = 97, records of 1 + 4 + 3 = 8, plus the 0x1A byte, which stays after a
  // write in place.
  EXPECT_EQ(bytes.size(), 97u + 2 * 8 + 1) << "a write in place keeps the file's length";
  {
    auto t = DbfTable::open("t.dbf");
    EXPECT_EQ(t->get(2, 1).num, 7);
    EXPECT_EQ(t->append_blank(), 3u);
    t->put(3, 0, Value::chr("ef"));
    t->close();
  }
  bytes = read_file("t.dbf");
  // After the append the file is 97 + 3 * 8 bytes with no 0x1A, and the header count is 3.
  ASSERT_EQ(bytes.size(), 97u + 3 * 8);
  EXPECT_EQ(u32(bytes, 4), 3u);
  // Record 3 starts at 97 + 2 * 8; it holds the blank deletion byte, "ef" padded to 4 and a blank
  // N(3).
  EXPECT_EQ(bytes.substr(97 + 16), " ef     ");
}

// A record count below what the file holds: the records beyond the count
// are not part of the table, and an append takes the place of the first.
TEST(ReadTable, RecordCountSmallerThanTheFileHolds) {
  ScratchDir dir;
  const std::vector<Col> cols = {{"NAME", 'C', 4}};
  std::string image = dbf_image(0x03, cols, {{"ab"}, {"cd"}, {"ef"}});
  // Header count 1 over three stored records. Record 2 reads as end of file, and the append
  // overwrites "cd" and truncates the file to 65 + 2 * 5 bytes.
  image[4] = 1;
  write_file("t.dbf", image);
  auto t = DbfTable::open("t.dbf");
  EXPECT_EQ(t->reccount(), 1u);
  EXPECT_EQ(t->get(2, 0).str, "    ");
  EXPECT_EQ(t->append_blank(), 2u);
  EXPECT_EQ(t->get(2, 0).str, "    ") << "the appended record is blank";
  t->close();
  const std::string bytes = read_file("t.dbf");
  EXPECT_EQ(bytes.size(), 65u + 2 * 5);
  EXPECT_EQ(u32(bytes, 4), 2u);
}

struct Malformed {
  const char* name;
  void (*patch)(std::string& image);
};

// Each case breaks a good two-field, one-record file in one way; every one
// is refused with an error that names the file.
TEST(ReadTable, MalformedHeadersAreRefusedNamingTheFile) {
  // Offsets patched: 4 is the record count, 8 the header length, 10 the record length, and 32 + 11
  // and 64 + 11 the two type bytes. 64 + 16 is the second field's width. The width-0 case also
  // sets the record length to 1 + 4 + 0 = 5, so only the width is wrong.
  const Malformed cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }},
      {"shorter than a header", [](std::string& b) { b.resize(20); }},
      {"version 0x30", [](std::string& b) { b[0] = 0x30; }},
      {"version 0x02", [](std::string& b) { b[0] = 0x02; }},
      {"header longer than the file", [](std::string& b) { b[8] = char(0xFF), b[9] = 0x7F; }},
      {"no field descriptor", [](std::string& b) { b[32] = 0x0D; }},
      {"header length cuts the terminator", [](std::string& b) { b[8] = 96; }},
      {"header length too small for one field", [](std::string& b) { b[8] = 40; }},
      {"record length too long", [](std::string& b) { b[10] = 20; }},
      {"record length too short", [](std::string& b) { b[10] = 5; }},
      {"unknown field type", [](std::string& b) { b[32 + 11] = 'X'; }},
      {"field type 0", [](std::string& b) { b[64 + 11] = 0; }},
      {"field of width 0", [](std::string& b) { b[64 + 16] = 0, b[10] = 5; }},
      {"record count beyond the file", [](std::string& b) { b[4] = 2; }},
      {"records cut short", [](std::string& b) { b.resize(b.size() - 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string image = dbf_image(0x03, {{"NAME", 'C', 4}, {"N", 'N', 3}}, {{"ab", "  1"}});
    c.patch(image);
    write_file("bad.dbf", image);
    EXPECT_TRUE(raises_on([] { DbfTable::open("bad.dbf"); }, "bad.dbf"));
  }
}

TEST(ReadTable, MissingFileIsAnErrorNamingIt) {
  ScratchDir dir;
  EXPECT_TRUE(raises_on([] { DbfTable::open("nosuch.dbf"); }, "nosuch.dbf"));
}

// --- writes

struct NumCase {
  int width, dec;
  double value;
  const char* stored;  // nullptr: too wide, an error and a blank field
};

// The numeric storage rule through a field: what lies in the file and what
// reads back.
TEST(WriteField, NumericStorageRule) {
  // Values are rounded half away from zero at dec places (2.5 gives 3, -2.5 gives -3, 0.125 gives
  // 0.13) and right-aligned. A result wider than the field raises, as 999.5 rounds to 1000. A
  // negative value that rounds to zero is stored without a sign.
  const NumCase cases[] = {
      {3, 0, 4, "  4"},
      {3, 0, 999, "999"},
      {3, 0, -99, "-99"},
      {3, 0, 1000, nullptr},
      {3, 0, -100, nullptr},
      {3, 0, 2.5, "  3"},
      {3, 0, -2.5, " -3"},
      {3, 0, 999.5, nullptr},  // rounding makes it too wide
      {3, 0, 0.4999999999999999, "  0"},
      {3, 0, 0.49999999999999994, "  1"},
      {3, 0, -0.4, "  0"},  // zero without a sign
      {8, 4, 1.0 / 3, "  0.3333"},
      {8, 4, 2.0 / 3, "  0.6667"},
      {8, 4, -0.00004, "  0.0000"},
      {8, 4, -0.00005, " -0.0001"},
      {8, 4, 999.99994, "999.9999"},
      {8, 4, 999.99995, nullptr},
      {8, 4, -99.9999, "-99.9999"},
      {8, 4, 1000, nullptr},
      {4, 0, 2005, "2005"},
      {6, 2, 0.125, "  0.13"},
      {20, 18, 0.5, "0.500000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " into N(" + std::to_string(c.width) + "," +
                 std::to_string(c.dec) + ")");
    ScratchDir dir;
    auto t =
        DbfTable::create("t.dbf", {{"n", 'N', c.width, c.dec, 0}, {"f", 'F', c.width, c.dec, 0}});
    t->append_blank();
    for (int f : {0, 1}) {
      // Writing 7 first shows that a refused write blanks the field rather than leaving the old
      // value.
      t->put(1, f, Value::number(7));
      if (c.stored) {
        t->put(1, f, Value::number(c.value));
        // The field's text starts after the deletion byte and after f fields of the same width.
        EXPECT_EQ(std::string(t->record(1) + 1 + c.width * f, size_t(c.width)), c.stored);
        EXPECT_EQ(t->get(1, f).num, xb::parse_numeric(c.stored, c.width));
      } else {
        EXPECT_TRUE(raises_on([&] { t->put(1, f, Value::number(c.value)); }, "t.dbf"));
        EXPECT_EQ(std::string(t->record(1) + 1 + c.width * f, size_t(c.width)),
                  std::string(size_t(c.width), ' '));
        EXPECT_EQ(t->get(1, f).num, 0);
      }
    }
    t->close();
  }
}

struct TextCase {
  const char* value;
  const char* stored;  // in a C(5) field
  bool error;
};

TEST(WriteField, TextIsPaddedOrCut) {
  // Extra trailing blanks are dropped silently. Extra non-blank text raises but still stores the
  // first five characters, which the shared record then shows. Bytes outside ASCII are stored as
  // given.
  const TextCase cases[] = {
      {"abc", "abc  ", false},      {" ", "     ", false},
      {"", "     ", false},         {"abcde", "abcde", false},
      {"abcde   ", "abcde", false}, {"abcdef", "abcde", true},
      {"abcde  x", "abcde", true},  {"a\xE9\x01", "a\xE9\x01  ", false},
  };
  ScratchDir dir;
  auto t = DbfTable::create("t.dbf", {{"c", 'C', 5, 0, 0}, {"after", 'C', 2, 0, 0}});
  t->append_blank();
  // "zz" in the next field must survive every write, so no text may spill past 5 bytes.
  t->put(1, 1, Value::chr("zz"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.error)
      EXPECT_TRUE(raises_on([&] { t->put(1, 0, Value::chr(c.value)); }, "t.dbf"));
    else
      t->put(1, 0, Value::chr(c.value));
    EXPECT_EQ(t->get(1, 0).str, c.stored);
    EXPECT_EQ(t->get(1, 1).str, "zz") << "the next field is untouched";
  }
}

TEST(WriteField, ValueOfTheOtherKindIsRefusedAndNothingStored) {
  ScratchDir dir;
  auto t = DbfTable::create("t.dbf", {{"c", 'C', 4, 0, 0}, {"n", 'N', 4, 1, 0}});
  t->append_blank();
  t->put(1, 0, Value::chr("ab"));
  t->put(1, 1, Value::number(1.5));
  EXPECT_TRUE(raises_on([&] { t->put(1, 0, Value::number(3)); }, "t.dbf"));
  EXPECT_TRUE(raises_on([&] { t->put(1, 1, Value::chr("3")); }, "t.dbf"));
  EXPECT_TRUE(raises_on([&] { t->put(1, 1, Value::logical(true)); }, "t.dbf"));
  // Only the first writes stand: the deletion byte, "ab" padded to 4, then 1.5 in N(4,1).
  EXPECT_EQ(std::string(t->record(1), 9), " ab   1.5");
}

TEST(WriteField, EndOfFileRecordIsNeverWritten) {
  ScratchDir dir;
  auto t = DbfTable::create("t.dbf", {{"c", 'C', 4, 0, 0}});
  // With no records, record 1 is the end-of-file record. After the append, record 2 is, and record
  // 0 never names a stored record.
  EXPECT_TRUE(raises_on([&] { t->put(1, 0, Value::chr("x")); }, "t.dbf"));
  t->append_blank();
  EXPECT_TRUE(raises_on([&] { t->put(2, 0, Value::chr("x")); }, "t.dbf"));
  EXPECT_TRUE(raises_on([&] { t->put(0, 0, Value::chr("x")); }, "t.dbf"));
}

// The header carries the record count and the date of its last write; a
// table that was only read keeps its header as it was.
TEST(WriteHeader, CountAndDateWrittenWhenChanged) {
  ScratchDir dir;
  const std::string image = dbf_image(0x03, {{"N", 'N', 3}}, {{"  1"}});
  write_file("t.dbf", image);
  DbfTable::open("t.dbf")->close();
  // A table only read and closed keeps every byte, its date included.
  EXPECT_EQ(read_file("t.dbf"), image);

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  auto t = DbfTable::open("t.dbf");
  t->put(1, 0, Value::number(5));
  t->close();
  std::string b = read_file("t.dbf");
  EXPECT_EQ(int(b[1]), tm.tm_year);
  EXPECT_EQ(int(b[2]), tm.tm_mon + 1);
  EXPECT_EQ(int(b[3]), tm.tm_mday);
  ASSERT_EQ(b.size(), image.size());
  // Apart from the date bytes 1 to 3 and the 3-byte field at the end, the file is unchanged,
  // length included.
  EXPECT_EQ(b.substr(4, b.size() - 7), image.substr(4, image.size() - 7));
  EXPECT_EQ(b.substr(b.size() - 3), "  5");

  // Every appended record is on disk with its count at once, before the
  // close: the first change of a table writes the header anyway, so the
  // second append is the one that shows it.
  t = DbfTable::open("t.dbf");
  for (uint32_t count : {2u, 3u}) {
    t->append_blank();
    b = read_file("t.dbf");
    EXPECT_EQ(u32(b, 4), count);
    // Records are 4 bytes after a 65-byte header. The new record is blank and on disk, with the
    // count updated, while the table is still open.
    EXPECT_EQ(b.substr(65 + 4 * (count - 1), 4), "    ");
  }
  t->close();
}

TEST(CreateTable, RefusesFieldsItCannotWrite) {
  ScratchDir dir;
  struct {
    const char* name;
    std::vector<xb::FieldDesc> fields;
  } cases[] = {
      {"no fields", {}},
      {"empty name", {{"", 'N', 3, 0, 0}}},
      {"name of 12", {{"ABCDEFGHIJKL", 'N', 3, 0, 0}}},
      {"same name twice", {{"a", 'N', 3, 0, 0}, {"A", 'C', 3, 0, 0}}},
      {"width 0", {{"a", 'N', 0, 0, 0}}},
      {"numeric width 256", {{"a", 'N', 256, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(raises_on([&] { DbfTable::create("t.dbf", c.fields); }, "t.dbf"));
  }
}

TEST(CreateTable, UnwritableFileIsAnErrorNamingIt) {
  ScratchDir dir;
  // A directory in place of the file makes creation fail.
  std::filesystem::create_directory("t.dbf");
  EXPECT_TRUE(raises_on([] { DbfTable::create("t.dbf", {{"a", 'N', 3, 0, 0}}); }, "t.dbf"));
}

}  // namespace
