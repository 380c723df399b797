// Work areas: opening, orders and index files, seek, filters, relations,
// navigation, the end-of-file record, field reads and writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbase/error.h"
#include "xbase/value.h"
#include "xbase/workarea.h"

namespace {

using fixtures::Col;
using fixtures::marked;
using fixtures::raises_on;
using fixtures::read_file;
using fixtures::ScratchDir;
using fixtures::write_file;
using fixtures::write_table;
using xb::RuntimeError;
using xb::Value;

Value chr(const char* s) { return Value::chr(s); }
Value num(double n) { return Value::number(n); }

std::string text(std::string_view field) { return xb::fld(field).str; }
double number(std::string_view field) { return xb::fld(field).num; }

// Record numbers visited from the first visible record to the end of file.
std::vector<uint32_t> walk() {
  std::vector<uint32_t> seen;
  xb::dbgotop();
  while (!xb::eof() && seen.size() < 100) {
    seen.push_back(xb::recno());
    xb::dbskip(1);
  }
  return seen;
}

class WorkAreas : public ::testing::Test {
 protected:
  // Closing every area before and after each test keeps tables, orders, filters and relations from
  // carrying over between tests.
  void SetUp() override { xb::dbcloseall(); }
  void TearDown() override { xb::dbcloseall(); }

  void use(int area, const char* table) {
    xb::dbselectar(area);
    xb::dbusearea(table);
  }
  // The field name is copied into the lambda, so the key expression does not depend on the
  // caller's pointer. dbcreatein calls the lambda for each record to get its key.
  void index_on(const char* name, const char* field) {
    std::string f = field;
    xb::dbcreatein(name, field, [f] { return xb::fld(f); });
  }
  // The filter passes only records whose IPC, with trailing blanks trimmed, has exactly n
  // characters.
  static std::function<bool()> trimmed_length(size_t n) {
    return [n] { return xb::trim(xb::fld("ipc").str).size() == n; };
  }

  ScratchDir dir;
};

// --- classes: character keys, partial matches and filters

// In key order: A01 (1), A01 (7), A01B (3), A01C (4), B02 (2), B02A (6), C03D (5).
void write_classes() {
  write_table("vos.dbf", {{"IPC", 'C', 6}, {"ID", 'N', 4}},
              {{"A01", "1"},
               {"B02", "2"},
               {"A01B", "3"},
               {"A01C", "4"},
               {"C03D", "5"},
               marked({"B02A", "6"}),
               {"A01", "7"}});
}

struct SeekCase {
  const char* what;
  std::function<bool()> filter;  // empty: none
  Value key;
  uint32_t recno;  // 0: not found, on the end-of-file record
};

TEST_F(WorkAreas, SeekInACharacterOrder) {
  write_classes();
  auto id_not = [](std::vector<int> hidden) {
    return [hidden] {
      for (int h : hidden)
        if (xb::fld("id").num == h) return false;
      return true;
    };
  };
  // Under the 4-char filter, records 1 and 7 (IPC "A01") are hidden, so the first visible key
  // starting with "A01" is A01B, record 3. "A01   " is as long as the 6-wide key, so it matches
  // only the keys "A01", and both are hidden. "a01" misses because bytes are compared as they are.
  const SeekCase cases[] = {
      {"3-char code finds its class first", {}, chr("A01"), 1},
      {"same under the 3-char filter", trimmed_length(3), chr("A01"), 1},
      {"under the 4-char filter the first 4-char class", trimmed_length(4), chr("A01"), 3},
      {"a hidden match is passed over", id_not({1}), chr("A01"), 7},
      {"all matches hidden", id_not({1, 7, 3, 4}), chr("A01"), 0},
      {"3-char code that only 4-char classes begin with", trimmed_length(3), chr("C03"), 0},
      {"the same without filter finds the 4-char class", {}, chr("C03"), 5},
      {"a full 4-char code", {}, chr("A01C"), 4},
      {"a text as long as the key matches only that key", trimmed_length(4), chr("A01   "), 0},
      {"shorter prefix", {}, chr("B"), 2},
      {"no key begins with it", {}, chr("A01X"), 0},
      {"beyond every key", {}, chr("Z"), 0},
      {"matched byte for byte", {}, chr("a01"), 0},
      {"the empty text matches the first key", {}, chr(""), 1},
      {"a marked record is found", {}, chr("B02A"), 6},
      {"a number in a character order", {}, num(1), 0},
  };
  use(2, "vos");
  index_on("ipc", "ipc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.filter)
      xb::dbsetfilte(c.filter, "filter");
    else
      xb::dbclearfil();
    // Each seek starts on record 2, so a miss visibly moves the pointer to the end-of-file record.
    xb::dbgoto(2);
    const bool hit = xb::dbseek(c.key);
    EXPECT_EQ(hit, c.recno != 0);
    EXPECT_EQ(xb::found(), c.recno != 0);
    EXPECT_EQ(xb::eof(), c.recno == 0);
    // Seven records put the end-of-file record at number 8.
    EXPECT_EQ(xb::recno(), c.recno != 0 ? c.recno : 8);
    if (c.recno == 0) {
      // Fields on the end-of-file record read as blanks of the full width of 6.
      EXPECT_EQ(text("ipc"), "      ");
    }
  }
}

// In Y order: blank (5), 2001 (2), 2003 (1), 2003 (3), 2005 (4).
void write_numbers() {
  // The blank Y reads as 0, so record 5 sorts first.
  write_table("num.dbf", {{"Y", 'N', 4}, {"W", 'N', 8, 4}},
              {{"2003", "0.3333"}, {"2001", "1"}, {"2003", "0.3334"}, {"2005", "-2.5"}, {"", ""}});
}

struct NumSeekCase {
  const char* field;
  Value key;
  uint32_t recno;  // 0: not found
};

TEST_F(WorkAreas, SeekInANumericOrderWithinHalfAUnit) {
  write_numbers();
  // A number matches a key within half a unit of the field's last decimal. For Y, 2002.5 through
  // 2003.5 find 2003, but 2002.4 does not. For W, 0.33336 and 0.33344 both lie within 0.00005 of
  // 0.3334 (record 3), but 0.33346 does not. 0.00004 and -0.4 find the blank record 5, which reads
  // as 0. A character key in a numeric order finds nothing.
  const NumSeekCase cases[] = {
      {"y", num(2003), 1},    {"y", num(2003.4), 1},  {"y", num(2002.6), 1},
      {"y", num(2003.5), 1},  {"y", num(2002.5), 1},  {"y", num(2002.4), 0},
      {"y", num(2004.6), 4},  {"y", num(0), 5},       {"y", num(-0.4), 5},
      {"y", num(2005.6), 0},  {"y", chr("2003"), 0},  {"w", num(1.0 / 3), 1},
      {"w", num(0.33336), 3}, {"w", num(0.33344), 3}, {"w", num(0.33346), 0},
      {"w", num(0.99996), 2}, {"w", num(0.9999), 0},  {"w", num(-2.5), 4},
      {"w", num(0.00004), 5},
  };
  use(1, "num");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " +
                 (c.key.is_num() ? std::to_string(c.key.num) : c.key.str));
    // Each case rebuilds the order on its own field under that field's name.
    index_on(c.field, c.field);
    EXPECT_EQ(xb::dbseek(c.key), c.recno != 0);
    // With five records, a miss leaves the pointer on record 6, the end-of-file record.
    EXPECT_EQ(xb::recno(), c.recno != 0 ? c.recno : 6);
  }
  // Among equal keys a hidden record is passed over.
  index_on("y", "y");
  // The filter hides record 1 (W 0.3333), so among the two 2003 keys the seek stops on record 3.
  xb::dbsetfilte([] { return xb::fld("w").num > 0.33335; }, "w > 0.33335");
  EXPECT_TRUE(xb::dbseek(num(2003)));
  EXPECT_EQ(xb::recno(), 3u);
}

// --- navigation

struct WalkCase {
  const char* what;
  bool ordered;  // on K
  std::function<bool()> filter;
  std::vector<uint32_t> visits;  // from the first record to the end of file
  uint32_t bottom;               // 0: end of file
};

// K: 30, 10, 20, 40, 10; in K order 2, 5, 3, 1, 4.
TEST_F(WorkAreas, FirstLastAndSkipShowVisibleRecordsInTheControllingOrder) {
  write_table("k.dbf", {{"K", 'N', 3}}, {{"30"}, {"10"}, marked({"20"}), {"40"}, {"10"}});
  auto k_not = [](double v) { return [v] { return xb::fld("k").num != v; }; };
  // With k_not(10), records 2 and 5 are hidden. The visible records are 1, 3 and 4, and record 4
  // is the bottom. In key order with k_not(40), record 1 (key 30) becomes the last visible record.
  const WalkCase cases[] = {
      {"record-number order", false, {}, {1, 2, 3, 4, 5}, 5},
      {"record-number order, filtered", false, k_not(20), {1, 2, 4, 5}, 5},
      {"last record hidden", false, k_not(10), {1, 3, 4}, 4},
      {"key order", true, {}, {2, 5, 3, 1, 4}, 4},
      {"key order, filtered", true, k_not(20), {2, 5, 1, 4}, 4},
      {"key order, last hidden", true, k_not(40), {2, 5, 3, 1}, 1},
      {"everything hidden", false, [] { return false; }, {}, 0},
      {"everything hidden, key order", true, [] { return false; }, {}, 0},
  };
  use(3, "k");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ordered)
      index_on("k", "k");
    else
      xb::ordlistcle();
    if (c.filter)
      xb::dbsetfilte(c.filter, "filter");
    else
      xb::dbclearfil();
    EXPECT_EQ(walk(), c.visits);
    EXPECT_TRUE(xb::eof());
    // The end-of-file record of this five-record table is record 6.
    EXPECT_EQ(xb::recno(), 6u);
    xb::dbskip(1);
    EXPECT_TRUE(xb::eof()) << "skip on the end-of-file record stays there";
    EXPECT_EQ(xb::recno(), 6u);
    // dbgobottom lands on the last visible record in the controlling order, or on the end-of-file
    // record when every record is hidden.
    xb::dbgobottom();
    EXPECT_EQ(xb::recno(), c.bottom != 0 ? c.bottom : 6);
    EXPECT_EQ(xb::eof(), c.bottom == 0);
    xb::dbskip(1);
    EXPECT_TRUE(xb::eof()) << "skip from the last visible record";
  }
}

TEST_F(WorkAreas, GotoStandsOnAHiddenRecordAndSkipsOnInOrder) {
  write_table("k.dbf", {{"K", 'N', 3}}, {{"30"}, {"10"}, {"20"}, {"40"}, {"10"}});
  use(1, "k");
  xb::dbsetfilte([] { return xb::fld("k").num != 20; }, "k != 20");
  // dbgoto stands on record 3 even though the filter hides it. The next skip leaves for record 4.
  xb::dbgoto(3);
  EXPECT_EQ(xb::recno(), 3u);
  EXPECT_FALSE(xb::eof());
  EXPECT_EQ(number("k"), 20);
  xb::dbskip(1);
  EXPECT_EQ(xb::recno(), 4u);

  index_on("k", "k");
  xb::dbgoto(3);
  EXPECT_EQ(number("k"), 20);
  // In key order the key after 20 is 30, which is record 1.
  xb::dbskip(1);
  EXPECT_EQ(xb::recno(), 1u) << "the record after key 20 in key order";
  xb::dbgoto(5);
  // Record 5 is the second key 10. The next key, 20 (record 3), is hidden, so the skip goes on to
  // record 1.
  xb::dbskip(1);
  EXPECT_EQ(xb::recno(), 1u) << "the hidden key 20 is passed over";
}

TEST_F(WorkAreas, EndOfFileRecordReadsBlankAndZero) {
  write_table("t.dbf", {{"NAME", 'C', 5}, {"W", 'N', 8, 4}}, {{"ab", "1.5"}, {"cd", "2"}});
  use(1, "t");
  // Zero, negative numbers, lastrec + 1 and numbers far beyond lastrec all end on the end-of-file
  // record, number 3.
  for (int64_t n : {int64_t(0), int64_t(-1), int64_t(3), int64_t(1000), int64_t(1) << 40}) {
    SCOPED_TRACE(n);
    // Starting each case from a real record shows that dbgoto itself reaches the end of file.
    xb::dbgoto(1);
    xb::dbgoto(n);
    EXPECT_TRUE(xb::eof());
    EXPECT_EQ(xb::recno(), 3u);
    EXPECT_EQ(text("name"), "     ");
    const Value w = xb::fld("w");
    EXPECT_EQ(w.num, 0);
    EXPECT_EQ(xb::str(w), "  0.0000") << "the field's width and decimals";
    // Replacing a field on the end-of-file record is expected to raise an error naming t.dbf.
    EXPECT_TRUE(raises_on([] { xb::replace("name", chr("x")); }, "t.dbf"));
  }
  xb::dbgoto(2);
  EXPECT_EQ(text("name"), "cd   ");
}

TEST_F(WorkAreas, EmptyTableStandsOnItsEndOfFileRecord) {
  write_table("e.dbf", {{"K", 'N', 3}}, {});
  use(1, "e");
  EXPECT_TRUE(xb::eof());
  // An empty table's end-of-file record is number 1.
  EXPECT_EQ(xb::recno(), 1u);
  index_on("k", "k");
  EXPECT_TRUE(xb::eof());
  EXPECT_FALSE(xb::dbseek(num(1)));
  xb::ordlistcle();
  // k.idx was written by the index build above, so it can be loaded back after ordlistcle.
  xb::dbsetindex("k");
  xb::dbgobottom();
  EXPECT_TRUE(xb::eof());
  EXPECT_EQ(xb::recno(), 1u);
}

TEST_F(WorkAreas, FilterIsSetAndClearedWithoutMovingAndSeesCurrentVariables) {
  write_table("k.dbf", {{"K", 'N', 3}}, {{"1"}, {"2"}, {"3"}});
  use(5, "k");
  double limit = 2;
  int calls = 0;
  xb::dbgoto(3);
  xb::dbselectar(1);
  xb::dbselectar(5);
  // The lambda captures limit by reference, so changing limit later changes which records are
  // visible without setting the filter again. The expectation inside checks that area 5 is current
  // whenever the filter runs.
  xb::dbsetfilte(
      [&] {
        ++calls;
        EXPECT_EQ(xb::current().number, 5);
        return xb::fld("k").num <= limit;
      },
      "k <= limit");
  // The filter runs once when it is set.
  EXPECT_EQ(calls, 1) << "evaluated once as it is set";
  EXPECT_EQ(xb::recno(), 3u) << "the pointer does not move";
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2}));
  limit = 1;
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1}));
  xb::dbgoto(1);
  // Clearing the filter also leaves the pointer where it is.
  xb::dbclearfil();
  EXPECT_EQ(xb::recno(), 1u);
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3}));
}

// --- orders and index files

TEST_F(WorkAreas, IndexBuiltUnderAFilterHoldsEveryRecord) {
  write_table("k.dbf", {{"K", 'N', 3}}, {{"30"}, {"10"}, {"20"}, {"40"}, {"10"}});
  use(1, "k");
  xb::dbsetfilte([] { return xb::fld("k").num >= 30; }, "k >= 30");
  // The filter hides keys 10 and 20, but the build still indexes all five records.
  index_on("k", "k");
  // Record 1 (k 30) is the first visible record.
  EXPECT_EQ(xb::recno(), 1u) << "the build ends on the first visible record";
  // Both key-10 records are hidden, so the seek fails to the end of file.
  EXPECT_FALSE(xb::dbseek(num(10)));
  EXPECT_TRUE(xb::eof());
  xb::dbclearfil();
  // Once the filter is cleared, the hidden records appear in key order, which shows they were
  // indexed.
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 5, 3, 1, 4}));
  EXPECT_TRUE(xb::dbseek(num(10)));
  EXPECT_EQ(xb::recno(), 2u);
}

TEST_F(WorkAreas, IndexFileIsWrittenAndReadBack) {
  write_numbers();
  use(4, "num");
  // The order's name, not the field, gives the file name fyear.idx.
  index_on("fyear", "y");
  ASSERT_TRUE(fixtures::exists("fyear.idx"));
  index_on("w", "w");
  xb::ordlistcle();
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3, 4, 5})) << "no order after ordlistcle";
  xb::dbsetindex("fyear");
  // In Y order: blank (5), 2001 (2), 2003 (1), 2003 (3), 2005 (4).
  EXPECT_EQ(walk(), (std::vector<uint32_t>{5, 2, 1, 3, 4}));
  EXPECT_TRUE(xb::dbseek(num(2003)));
  EXPECT_EQ(xb::recno(), 1u);

  // Read back in another area after the table was reopened.
  xb::dbcloseall();
  use(6, "num");
  xb::dbsetindex("w");
  // w.idx, written before the close, is read in another area. W order: -2.5 (4), blank 0 (5),
  // 0.3333 (1), 0.3334 (3), 1 (2).
  EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 5, 1, 3, 2}));
  EXPECT_TRUE(xb::dbseek(num(0.33336)));
  EXPECT_EQ(xb::recno(), 3u);
}

// A large index file is written while the program goes on; it is whole
// when it is read back at once, when it is built again under its name, and
// when the tables are closed.
TEST_F(WorkAreas, LargeIndexFileIsWholeWhenReadBackOrClosed) {
  constexpr uint32_t kRecords = 300000;  // an index file of 1.2 MB
  std::vector<std::vector<std::string>> rows;
  // 7919 shares no factor with 300000, so the keys are 0 to 299999, each exactly once. The top key
  // is 0 and the bottom key is 299999.
  for (uint32_t i = 0; i < kRecords; ++i) rows.push_back({std::to_string((i * 7919) % kRecords)});
  write_table("big.dbf", {{"K", 'N', 8}}, rows);
  // 21 bytes come before the four-byte record numbers, so 300000 records give 1,200,021 bytes.
  const size_t file_size = 20 + 1 + 4 * size_t(kRecords);
  use(1, "big");
  // Each round rebuilds k.idx under the same name and reads it back at once.
  for (int round = 0; round < 3; ++round) {
    index_on("k", "k");
    xb::ordlistcle();
    xb::dbsetindex("k");
    xb::dbgotop();
    EXPECT_EQ(xb::fld("k").num, 0);
    xb::dbgobottom();
    EXPECT_EQ(xb::fld("k").num, kRecords - 1);
  }
  index_on("k", "k");
  xb::dbcloseall();
  // After dbcloseall the file must have its full size.
  EXPECT_EQ(std::filesystem::file_size("k.idx"), file_size);
}

TEST_F(WorkAreas, IndexFileReplacesAnOlderOne) {
  write_numbers();
  // A 1000-byte file of 'x' under the index's name must be overwritten, not read.
  write_file("y.idx", std::string(1000, 'x'));
  use(1, "num");
  index_on("y", "y");
  xb::dbsetindex("y");
  EXPECT_EQ(walk(), (std::vector<uint32_t>{5, 2, 1, 3, 4}));
}

struct BadIndex {
  const char* what;
  std::function<void(std::string&)> patch;  // of a good index file of k.dbf on K
};

TEST_F(WorkAreas, CorruptOrMismatchedIndexFileIsAnErrorNamingIt) {
  const std::vector<Col> cols = {{"K", 'N', 3}, {"C", 'C', 3}};
  write_table("k.dbf", cols, {{"30", "x"}, {"10", "y"}, {"20", "z"}, {"40", "w"}});
  use(1, "k");
  index_on("k", "k");
  const std::string good = read_file("k.idx");
  // The index ends with four four-byte record numbers, one per record, in key order.
  const size_t recs = good.size() - 16;  // the last four record numbers
  auto set_entry = [recs](std::string& b, size_t i, uint32_t r) {
    // set_entry writes record number r into entry i, lowest byte first.
    for (size_t j = 0; j < 4; ++j) b[recs + 4 * i + j] = char((r >> (8 * j)) & 0xFF);
  };
  const BadIndex cases[] = {
      {"empty", [](std::string& b) { b.clear(); }},
      {"not an index file", [](std::string& b) { b = "hello, world, this is text\n"; }},
      {"cut short", [](std::string& b) { b.pop_back(); }},
      {"a byte too many", [](std::string& b) { b.push_back('\0'); }},
      {"another record count", [](std::string& b) { b[8] = 5, b += std::string(4, '\0'); }},
      {"key field not in the table", [](std::string& b) { b[20] = 'Q'; }},
      {"key of the other kind", [](std::string& b) { b[12] = 'C'; }},
      {"key of another width", [](std::string& b) { b[14] = 4; }},
      {"key of other decimals", [](std::string& b) { b[16] = 2; }},
      {"record number 0", [&](std::string& b) { set_entry(b, 0, 0); }},
      {"record number beyond the table", [&](std::string& b) { set_entry(b, 3, 5); }},
      {"a record twice", [&](std::string& b) { set_entry(b, 0, 4); }},
      {"records out of key order", [&](std::string& b) { set_entry(b, 0, 4), set_entry(b, 3, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.patch(bytes);
    write_file("k.idx", bytes);
    EXPECT_TRUE(raises_on([] { xb::dbsetindex("k"); }, "k.idx"));
  }
  // The missing file is named with ".idx" added.
  EXPECT_TRUE(raises_on([] { xb::dbsetindex("nosuch"); }, "nosuch.idx"));
  write_file("k.idx", good);
  xb::dbsetindex("k");
  // With the good file restored, the order is keys 10, 20, 30, 40, which are records 2, 3, 1, 4.
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3, 1, 4}));

  // The index of another table with the same record count and key field.
  write_table("other.dbf", cols, {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}});
  // dbusearea opens other.dbf in the same area, area 1. Read in k.idx's order 2, 3, 1, 4,
  // other.dbf's keys are 2, 3, 1, 4, which are not ascending.
  xb::dbusearea("other");
  EXPECT_TRUE(raises_on([] { xb::dbsetindex("k"); }, "k.idx"));
}

TEST_F(WorkAreas, IndexFileThatCannotBeWrittenIsAnError) {
  write_numbers();
  use(1, "num");
  // A directory already named y.idx blocks creating the index file.
  std::filesystem::create_directory("y.idx");
  EXPECT_TRUE(raises_on([this] { index_on("y", "y"); }, "y.idx"));
}

TEST_F(WorkAreas, IndexFileInAReadOnlyDirectoryIsAnError) {
  write_numbers();
  use(1, "num");
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  // Some users, such as root, can still write to the directory. In that case write permission is
  // restored and the test is skipped.
  if (access(dir.path().c_str(), W_OK) == 0) {
    chmod(dir.path().c_str(), 0755);
    GTEST_SKIP() << "permissions do not stop this user's writes";
  }
  EXPECT_TRUE(raises_on([this] { index_on("y", "y"); }, "y.idx"));
  // Write permission is restored so later steps can use the directory again.
  chmod(dir.path().c_str(), 0755);
}

TEST_F(WorkAreas, SeekWithoutAnOrderIsAnError) {
  write_numbers();
  use(1, "num");
  EXPECT_THROW(xb::dbseek(num(2003)), RuntimeError);
}

// --- relations

// ti: p1/n1/2001, p2/n2/2002, p3/n3/2003, p4/n4/2002.
// intclass: p2, p9 (no ti record), p1, p4, p3 (marked); nr blank.
void write_patents() {
  write_table(
      "ti.dbf", {{"PATNR", 'C', 4}, {"NR", 'C', 3}, {"FYEAR", 'N', 4}},
      {{"p1", "n1", "2001"}, {"p2", "n2", "2002"}, {"p3", "n3", "2003"}, {"p4", "n4", "2002"}});
  write_table("intclass.dbf", {{"PATNR", 'C', 4}, {"NR", 'C', 3}, {"IPC", 'C', 4}},
              {{"p2", "", "A01B"},
               {"p9", "", "B02"},
               {"p1", "", "A01"},
               {"p4", "", "C03D"},
               marked({"p3", "", "B02A"})});
}

// intclass in area 1 is related to ti in area 4 (alias "d") on patnr. dbeval copies the child's nr
// into every parent record. Record 2 (p9) has no ti match, so it gets the child's blank
// end-of-file nr.
TEST_F(WorkAreas, RelationFillsEveryRecordFromItsChild) {
  write_patents();
  use(4, "ti");
  index_on("patnr", "patnr");
  use(1, "intclass");
  index_on("patnr1", "patnr");
  xb::dbclearrel();
  int wrong_area = 0;
  xb::dbsetrelat(
      "d",
      [&] {
        wrong_area += xb::current().number != 1;
        return xb::fld("patnr");
      },
      "patnr");
  xb::dbeval([] { xb::replace("nr", xb::fld(xb::alias("d"), "nr")); });
  EXPECT_EQ(wrong_area, 0) << "the key is evaluated with the parent's area current";
  EXPECT_TRUE(xb::eof());
  // After dbeval the parent is at its end of file, and the child has been moved to its own end of
  // file.
  EXPECT_TRUE(xb::area(4).at_eof()) << "the parent at its end of file puts the child there";
  xb::dbcloseall();

  // Reopening the table reads the replaced values back from disk.
  use(1, "intclass");
  std::vector<std::string> nrs;
  for (uint32_t r = 1; r <= 5; ++r) {
    xb::dbgoto(r);
    nrs.push_back(text("nr"));
  }
  EXPECT_EQ(nrs, (std::vector<std::string>{"n2 ", "   ", "n1 ", "n4 ", "n3 "}));
}

struct MoveCase {
  const char* what;
  std::function<void()> move;  // of the parent, area 1
  uint32_t parent;             // 0: end of file
  uint32_t child;              // 0: end of file
};

// intclass related to ti on nr while ti is filtered to 2002 (n2 and n4).
TEST_F(WorkAreas, RelationPositionsTheChildOnEveryMoveOfTheParent) {
  write_patents();
  write_table("intclass.dbf", {{"PATNR", 'C', 4}, {"NR", 'C', 3}},
              {{"p2", "n2"}, {"p9", ""}, {"p1", "n1"}, {"p4", "n4"}, marked({"p3", "n3"})});
  use(4, "ti");
  int wrong_area = 0;
  xb::dbsetfilte(
      [&] {
        wrong_area += xb::current().number != 4;
        return xb::fld("fyear").num == 2002;
      },
      "fyear == 2002");
  index_on("nr", "nr");
  use(1, "intclass");
  // ti is filtered to fyear 2002, so only n2 (record 2) and n4 (record 4) are visible children. n1
  // and n3 exist only in hidden records.
  index_on("ipcnr", "nr");  // blank (2), n1 (3), n2 (1), n3 (5), n4 (4)
  xb::dbgoto(1);
  xb::dbsetrelat(
      "d", [] { return xb::fld("nr"); }, "nr");
  // Setting the relation moves the child right away. Parent record 1 has nr n2, which is ti record
  // 2.
  EXPECT_EQ(xb::area(4).recno, 2u) << "positioned at once";

  const MoveCase cases[] = {
      {"first record: blank nr finds nothing", [] { xb::dbgotop(); }, 2, 0},
      {"skip: n1 only in a hidden record", [] { xb::dbskip(1); }, 3, 0},
      {"skip: n2", [] { xb::dbskip(1); }, 1, 2},
      {"skip: n3 hidden", [] { xb::dbskip(1); }, 5, 0},
      {"skip: n4", [] { xb::dbskip(1); }, 4, 4},
      {"skip past the last", [] { xb::dbskip(1); }, 0, 0},
      {"record by number", [] { xb::dbgoto(1); }, 1, 2},
      {"record by number beyond the count", [] { xb::dbgoto(9); }, 0, 0},
      {"last record", [] { xb::dbgobottom(); }, 4, 4},
      {"seek", [] { xb::dbseek(chr("n2")); }, 1, 2},
      {"failed seek", [] { xb::dbseek(chr("zz")); }, 0, 0},
      {"skip on the end of file", [] { xb::dbskip(1); }, 0, 0},
      {"index build", [this] { index_on("ipcnr", "nr"); }, 2, 0},
      {"index read back", [] { xb::dbgoto(4), xb::dbsetindex("ipcnr"); }, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.move();
    EXPECT_EQ(xb::current().number, 1);
    // Parent record 6 is the end-of-file record of the five intclass records.
    EXPECT_EQ(xb::recno(), c.parent != 0 ? c.parent : 6);
    const xb::WorkArea& child = xb::area(4);
    // Child record 5 is the end-of-file record of the four ti records.
    EXPECT_EQ(child.recno, c.child != 0 ? c.child : 5);
    EXPECT_EQ(xb::fld(4, "nr").str, c.child == 2 ? "n2 " : c.child == 4 ? "n4 " : "   ");
    EXPECT_EQ(xb::fld(4, "fyear").num, c.child != 0 ? 2002 : 0);
  }

  // Every step of an evaluation positions the child first.
  std::vector<uint32_t> children;
  xb::dbeval([&] { children.push_back(xb::area(4).recno); });
  // The parent's order is 2, 3, 1, 5, 4, so the children are blank (5), hidden n1 (5), n2 (2),
  // hidden n3 (5) and n4 (4).
  EXPECT_EQ(children, (std::vector<uint32_t>{5, 5, 2, 5, 4}));
  EXPECT_EQ(wrong_area, 0) << "the child's filter runs with the child's area current";

  // A blank nr equals the child's end-of-file value exactly.
  xb::dbgotop();
  // Both values are three blanks, the parent's blank nr and the child's end-of-file nr, so they
  // match exactly.
  EXPECT_TRUE(xb::exact_equal(xb::fld("nr"), xb::fld(4, "nr")));

  xb::dbclearrel();
  xb::dbselectar(4);
  xb::dbgoto(3);
  xb::dbselectar(1);
  xb::dbgotop();
  // After dbclearrel, moving the parent no longer moves the child from record 3.
  EXPECT_EQ(xb::area(4).recno, 3u) << "no relation: the child stays";
}

// --- fields

// A field read while its area walks an order keeps its kind, whether the
// order is on that field or not.
TEST_F(WorkAreas, FieldsReadThroughAnOrderKeepTheirKind) {
  write_table("k.dbf", {{"D", 'D', 8}, {"C", 'C', 3}, {"N", 'N', 4}},
              {{"20050102", "bbb", "2"}, {"19991231", "aaa", "1"}});
  use(1, "k");
  for (const char* key : {"d", "c", "n"}) {
    SCOPED_TRACE(key);
    // The order is rebuilt on each field in turn. Under every key, record 2 comes first because it
    // has the smallest date, text and number.
    index_on("k", key);
    xb::dbgotop();
    EXPECT_EQ(xb::fld("d").type, xb::Type::Date);
    EXPECT_EQ(xb::fld("d").str, "19991231");
    EXPECT_EQ(xb::fld("c").type, xb::Type::Char);
    EXPECT_EQ(xb::fld("c").str, "aaa");
    EXPECT_EQ(xb::fld("n").num, 1);
  }
}

TEST_F(WorkAreas, NumericFieldsKeepTheStoredValue) {
  write_table("t.dbf", {{"FIELD_LEN", 'N', 3}, {"WEIGHT", 'N', 8, 4}}, {{"", ""}});
  use(7, "t");
  xb::replace("field_len", num(4));
  EXPECT_EQ(xb::str(xb::fld("field_len")), "  4");
  EXPECT_TRUE(
      raises_on([] { xb::replace("field_len", num(1000)); }, "t.dbf, field FIELD_LEN, record 1"));
  EXPECT_EQ(number("field_len"), 0) << "the field is left blank";

  xb::replace("weight", num(1.0 / 3));
  // Only four decimals are stored, so reading the field back gives 0.3333.
  EXPECT_EQ(number("weight"), 0.3333);
  // The sum starts from the stored 0.3333, not from 1/3, so the result is 0.6666.
  xb::replace("weight", xb::fld("weight") + num(1.0 / 3));
  EXPECT_EQ(number("weight"), 0.6666);
  EXPECT_EQ(xb::str(xb::fld("weight")), "  0.6666");
  EXPECT_TRUE(raises_on([] { xb::replace("weight", chr("1")); }, "t.dbf, field WEIGHT, record 1"));
  EXPECT_EQ(number("weight"), 0.6666) << "nothing stored";
  xb::dbcloseall();
  const std::string bytes = read_file("t.dbf");
  // The dBASE header here is 97 bytes, so the record follows it: one flag byte, the blank
  // FIELD_LEN of 3 columns, and "  0.6666".
  EXPECT_EQ(bytes.substr(97), "      0.6666");
}

TEST_F(WorkAreas, CharacterFieldsArePaddedToTheirWidth) {
  write_table("t.dbf", {{"LABEL", 'C', 20}}, {{"some label"}});
  use(2, "t");
  xb::replace("label", chr(" "));
  EXPECT_EQ(text("label"), std::string(20, ' '));
  // A 21-character text in a 20-wide field raises an error, and its first 20 characters are still
  // stored.
  EXPECT_TRUE(raises_on([] { xb::replace("label", chr("123456789012345678901")); },
                        "t.dbf, field LABEL, record 1"));
  EXPECT_EQ(text("label"), "12345678901234567890") << "the cut text stays";
  // A number given to a character field raises an error and leaves the field unchanged.
  EXPECT_TRUE(raises_on([] { xb::replace("label", num(1)); }, "t.dbf, field LABEL, record 1"));
  EXPECT_EQ(text("label"), "12345678901234567890");
}

TEST_F(WorkAreas, MissingFieldIsAnError) {
  write_table("t.dbf", {{"LABEL", 'C', 20}}, {{"x"}});
  use(2, "t");
  EXPECT_THROW(xb::fld("nosuch"), RuntimeError);
  EXPECT_THROW(xb::replace("nosuch", chr("x")), RuntimeError);
}

TEST_F(WorkAreas, FieldNameByNumber) {
  write_file("t.dbf", fixtures::dbf_image(0x03, {{"a", 'N', 3}, {"Label", 'C', 2}}, {}));
  xb::dbselectar(3);
  // field(n) returns "" when no table is open and when n is outside 1 to the field count. It keeps
  // the stored case of a name, such as "Label".
  EXPECT_EQ(xb::field(1), "") << "no table open";
  xb::dbusearea("t");
  EXPECT_EQ(xb::field(0), "");
  EXPECT_EQ(xb::field(1), "a");
  EXPECT_EQ(xb::field(2), "Label");
  EXPECT_EQ(xb::field(3), "");
  EXPECT_EQ(xb::field(-1), "");
}

TEST_F(WorkAreas, AppendAddsABlankRecordAtOnce) {
  write_table("t.dbf", {{"NAME", 'C', 3}, {"N", 'N', 4, 1}}, {marked({"ab", "1"})});
  use(7, "t");
  xb::dbappend();
  EXPECT_EQ(xb::recno(), 2u);
  EXPECT_EQ(xb::lastrec(), 2u);
  EXPECT_FALSE(xb::eof());
  EXPECT_EQ(text("name"), "   ");
  EXPECT_EQ(number("n"), 0);
  const std::string bytes = read_file("t.dbf");
  // Byte 4 of the dBASE header starts the record count. It reads 2 as soon as dbappend returns.
  EXPECT_EQ(bytes[4], 2) << "the record count is on disk at once";
  // Records here are 8 bytes (flag, 3, 4), so the second record starts at byte 105 and is all
  // blanks on disk.
  EXPECT_EQ(bytes.substr(97 + 8, 8), "        ");
  xb::replace("n", num(2.25));
  xb::dbcloseall();
  const std::string closed = read_file("t.dbf");
  // The marked record keeps its '*' flag. 2.25 is stored at one decimal as " 2.3", because the
  // half rounds up.
  EXPECT_EQ(closed.substr(97), "*ab  1.0     2.3");
}

TEST_F(WorkAreas, MarkedRecordsAreTreatedLikeTheOthers) {
  write_table("t.dbf", {{"K", 'N', 3}}, {marked({"1"}), {"2"}, marked({"3"})});
  use(1, "t");
  double sum = 0;
  xb::dbeval([&] { sum += number("k"); });
  // dbeval visits the marked records 1 and 3 as well: 1 + 2 + 3 = 6.
  EXPECT_EQ(sum, 6);
  index_on("k", "k");
  EXPECT_TRUE(xb::dbseek(num(3)));
  EXPECT_EQ(xb::recno(), 3u);
}

// --- areas and opening

TEST_F(WorkAreas, AreasByNumberAndLetter) {
  // Areas run from 1 to 12, or from a to l in either case.
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"12", 12}, {"d", 4}, {"D", 4},
                                               {"a", 1}, {"l", 12},  {"L", 12}};
  for (const auto& [name, number] : cases) {
    xb::dbselectar(name);
    EXPECT_EQ(xb::current().number, number) << name;
  }
  for (const char* bad : {"0", "13", "m", "dd", ""})
    EXPECT_THROW(xb::dbselectar(bad), RuntimeError) << bad;
  EXPECT_THROW(xb::dbselectar(0), RuntimeError);
  EXPECT_THROW(xb::dbselectar(13), RuntimeError);
}

TEST_F(WorkAreas, MissingTableIsAnErrorNamingTheFile) {
  write_table("t.dbf", {{"K", 'N', 3}}, {{"1"}});
  use(2, "t");
  // A failed open closes the area's previous table first.
  EXPECT_TRUE(raises_on([] { xb::dbusearea("nosuch"); }, "nosuch.dbf"));
  EXPECT_FALSE(xb::current().table) << "the area's table was closed first";
  // A name that already ends in .dbf gets no second extension.
  EXPECT_TRUE(raises_on([] { xb::dbusearea("cos_ipc3.dbf"); }, "cos_ipc3.dbf"));
  // Moving in an area with no table raises an error that names the area.
  EXPECT_TRUE(raises_on([] { xb::dbgotop(); }, "work area 2"));
}

TEST_F(WorkAreas, OpeningReplacesWhatTheAreaHeld) {
  write_table("a.dbf", {{"K", 'N', 3}}, {{"1"}, {"2"}});
  write_table("b.dbf", {{"L", 'C', 3}}, {{"x"}});
  use(1, "a");
  index_on("k", "k");
  xb::dbsetfilte([] { return false; }, ".f.");
  // Opening b.dbf in area 1 drops the order and the filter that area 1 held for a.dbf.
  xb::dbusearea("b.dbf");
  EXPECT_EQ(xb::recno(), 1u);
  EXPECT_FALSE(xb::eof()) << "no filter left";
  EXPECT_EQ(text("l"), "x  ");
  EXPECT_EQ(xb::current().controlling(), nullptr);
  EXPECT_THROW(xb::dbseek(chr("x")), RuntimeError);
}

}  // namespace
