// What the table layer keeps for a run (decoded columns, sorted orders, the
// fields an order reads often) and the relation that positions its child
// when the child is next used: every read must still give what the table
// holds, after writes, after the table is made anew, and in the order of
// the moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"
#include "xbase/dbf.h"
#include "xbase/workarea.h"

namespace {

using fixtures::ScratchDir;
using fixtures::write_table;
using xb::Value;

class Caches : public ::testing::Test {
 protected:
  void SetUp() override { xb::dbcloseall(); }
  void TearDown() override { xb::dbcloseall(); }
  ScratchDir dir;
};

// Enough records that every field read in a loop is decoded whole.
std::vector<std::vector<std::string>> rows(int n, int base) {
  std::vector<std::vector<std::string>> r;
  for (int i = 0; i < n; ++i)
    r.push_back({std::to_string((i * 7919) % n + base), std::to_string(i % 5)});
  return r;
}

std::vector<double> keys_in_order() {
  std::vector<double> keys;
  xb::dbgotop();
  while (!xb::eof()) {
    keys.push_back(xb::fld("k").num);
    xb::dbskip(1);
  }
  return keys;
}

TEST_F(Caches, ReadsAfterWritesGiveTheStoredValue) {
  write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows(2000, 0));
  xb::dbselectar(1);
  xb::dbusearea("t");
  // Read the field often in record order and in key order, then write it.
  for (int pass = 0; pass < 3; ++pass)
    for (uint32_t r = 1; r <= 2000; ++r) {
      xb::dbgoto(r);
      xb::fld("v");
    }
  xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
  for (int pass = 0; pass < 3; ++pass) {
    xb::dbgotop();
    while (!xb::eof()) {
      xb::fld("v");
      xb::dbskip(1);
    }
  }
  xb::dbgoto(17);
  xb::replace("v", Value::number(4242));
  EXPECT_EQ(xb::fld("v").num, 4242);
  xb::ordlistcle();
  xb::dbgoto(17);
  EXPECT_EQ(xb::fld("v").num, 4242);
}

TEST_F(Caches, AnOrderFollowsWritesToItsKeyAndTheReopenedTable) {
  write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows(300, 0));
  xb::dbselectar(1);
  xb::dbusearea("t");
  xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
  xb::ordlistcle();
  xb::dbgoto(1);
  xb::replace("k", Value::number(-5));  // record 1 now sorts first
  xb::dbusearea("t");                   // closed and opened again
  xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
  xb::dbgotop();
  EXPECT_EQ(xb::recno(), 1u);
  EXPECT_EQ(xb::fld("k").num, -5);
  const std::vector<double> keys = keys_in_order();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// Large orders are sorted by digits; whatever the keys, the order must be
// that of a plain sort by (key, record number).
TEST_F(Caches, LargeOrdersStandAsAPlainSortPutsThem) {
  struct Case {
    const char* name;
    fixtures::Col field;
    std::function<std::string(std::mt19937&)> key;
  };
  auto num = [](double v, int dec) { return xb::ltrim(xb::number_text(v, 20, dec)); };
  const Case cases[] = {
      {"whole numbers with ties",
       {"K", 'N', 14, 0},
       [&](std::mt19937& g) { return num(double(g() % 3000), 0); }},
      {"whole numbers spanning less than their count, negative ones too",
       {"K", 'N', 14, 0},
       [&](std::mt19937& g) { return num(double(int(g() % 9000) - 4500), 0); }},
      {"negative whole numbers",
       {"K", 'N', 14, 0},
       [&](std::mt19937& g) { return num(double(int(g() % 200000) - 100000), 0); }},
      {"whole numbers wider than 2^32",
       {"K", 'N', 14, 0},
       [&](std::mt19937& g) { return num(double(g() % 50) * 1e11 + double(g() % 7), 0); }},
      {"fractions",
       {"K", 'N', 14, 3},
       [&](std::mt19937& g) { return num((double(g() % 20000) - 10000) / 1000, 3); }},
      {"blank and zero",
       {"K", 'N', 14, 0},
       [&](std::mt19937& g) { return g() % 2 ? std::string() : num(double(g() % 3), 0); }},
      {"negative zero among whole numbers",
       {"K", 'N', 14, 0},
       [&](std::mt19937& g) { return g() % 3 ? std::string("-0") : num(double(g() % 5), 0); }},
      {"whole numbers near 2^52, spanning less than their count",
       {"K", 'N', 17, 0},
       [&](std::mt19937& g) { return num(4503599627370496.0 - 3000 + double(g() % 6000), 0); }},
      {"texts sharing a beginning",
       {"K", 'C', 14, 0},
       [&](std::mt19937& g) {
         return "H01L " + std::to_string(g() % 40) + "/" + std::to_string(g() % 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 g(7);
    std::vector<std::vector<std::string>> data;
    for (int i = 0; i < 6000; ++i) data.push_back({c.key(g)});
    write_table("s.dbf", {c.field}, data);
    xb::dbselectar(1);
    xb::dbusearea("s");
    const xb::DbfTable& t = *xb::current().table;
    std::vector<uint32_t> expected(6000);
    for (uint32_t r = 1; r <= 6000; ++r) expected[r - 1] = r;
    const bool text = c.field.type == 'C';
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      if (text)
        return std::string_view(t.record(a) + 1, 14) < std::string_view(t.record(b) + 1, 14);
      return t.get_number(a, 0) < t.get_number(b, 0);
    });
    xb::dbcreatein("s", "k", [] { return xb::fld("k"); });
    std::vector<uint32_t> walked;
    for (xb::dbgotop(); !xb::eof(); xb::dbskip(1)) {
      walked.push_back(xb::recno());
      // A number read through the order is the table's to the last bit.
      if (!text) {
        ASSERT_EQ(std::bit_cast<uint64_t>(xb::fld("k").num),
                  std::bit_cast<uint64_t>(t.get_number(xb::recno(), 0)))
            << "record " << xb::recno();
      }
    }
    EXPECT_EQ(walked, expected);
    xb::dbcloseall();
  }
}

// A table of more than a million records has its keys read by several
// threads, each its own stretch of records.
TEST_F(Caches, TheKeysOfAMillionRecordsAreReadInParts) {
  constexpr uint32_t kRecords = 1'100'000;
  {
    auto t = xb::DbfTable::create("m.dbf", {{"K", 'N', 8, 0, 0}});
    for (uint32_t i = 0; i < kRecords; ++i)
      t->put(t->append_blank(), 0, Value::number(double(uint64_t(i) * 7919 % kRecords)));
    t->close();
  }
  xb::dbselectar(1);
  xb::dbusearea("m");
  xb::dbcreatein("m", "k", [] { return xb::fld("k"); });
  uint32_t walked = 0, out_of_place = 0;
  for (xb::dbgotop(); !xb::eof(); xb::dbskip(1)) out_of_place += xb::fld("k").num != walked++;
  EXPECT_EQ(out_of_place, 0u);
  EXPECT_EQ(walked, kRecords);
}

TEST_F(Caches, ATableMadeAnewIsReadAnew) {
  // The same file (same inode) made anew with the same size and other
  // contents: nothing read before may be taken for it.
  write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows(500, 0));
  xb::dbselectar(1);
  xb::dbusearea("t");
  xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
  keys_in_order();
  xb::dbcloseall();
  write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows(500, 100000));
  xb::dbselectar(1);
  xb::dbusearea("t");
  xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
  const std::vector<double> keys = keys_in_order();
  ASSERT_EQ(keys.size(), 500u);
  EXPECT_EQ(keys.front(), 100000);
  EXPECT_EQ(keys.back(), 100499);
}

TEST_F(Caches, AFileRewrittenByAnotherProgramIsReadAnew) {
  // Another program writes the same file (same inode, same size) with a
  // different record count: the decoded columns of the old contents must
  // not be used (they are shorter than the new table).
  write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows(400, 0));
  const std::string old_image = fixtures::read_file("t.dbf");
  xb::dbselectar(1);
  xb::dbusearea("t");
  for (uint32_t r = 1; r <= 400; ++r) {
    xb::dbgoto(r);
    xb::fld("v");
  }
  xb::dbcloseall();
  write_table("n.dbf", {{"k", 'N', 4}, {"v", 'N', 2}}, rows(600, 0));
  std::string image = fixtures::read_file("n.dbf");
  image.resize(old_image.size(), ' ');  // same size as the old file
  std::ofstream("t.dbf", std::ios::binary | std::ios::in | std::ios::out) << image;
  xb::dbselectar(1);
  xb::dbusearea("t");
  ASSERT_EQ(xb::lastrec(), 600u);
  for (uint32_t r = 1; r <= 600; ++r) {
    xb::dbgoto(r);
    EXPECT_EQ(xb::fld("v").num, (r - 1) % 5) << r;
  }
}

class Relations : public Caches {
 protected:
  // Parent area 1 on pk in key order, related into child area 4 on its
  // index of ck.
  void SetUp() override {
    Caches::SetUp();
    write_table("c.dbf", {{"ck", 'N', 4}, {"cv", 'C', 3}},
                {{"1", "one"}, {"2", "two"}, {"3", "thr"}});
    write_table("p.dbf", {{"pk", 'N', 4}}, {{"1"}, {"2"}, {"3"}, {"9"}});
    xb::dbselectar(4);
    xb::dbusearea("c");
    xb::dbcreatein("c", "ck", [] { return xb::fld("ck"); });
    xb::dbselectar(1);
    xb::dbusearea("p");
    xb::dbsetrelat(
        "d", [] { return xb::fld("pk"); }, "pk");
  }
};

TEST_F(Relations, TheChildStandsWhereTheLastMoveOfItsParentPutIt) {
  xb::dbgoto(1);
  xb::dbskip(1);
  xb::dbskip(1);  // parent on pk 3; the child was not looked at in between
  EXPECT_EQ(xb::fld(4, "cv").str, "thr");
  xb::dbskip(1);  // pk 9: no child record
  EXPECT_TRUE(xb::area(4).at_eof());
  xb::dbgoto(2);
  EXPECT_EQ(xb::fld(4, "cv").str, "two");
}

TEST_F(Relations, TheChildIsPlacedBeforeItsRelationOrItsKeyChanges) {
  xb::dbgoto(2);
  xb::dbclearrel();  // the child stays on the record of pk 2
  xb::dbgoto(3);
  EXPECT_EQ(xb::fld(4, "cv").str, "two");

  xb::dbsetrelat(
      "d", [] { return xb::fld("pk"); }, "pk");
  xb::dbgoto(1);
  xb::replace("pk", Value::number(3));  // the child was placed for pk 1
  EXPECT_EQ(xb::fld(4, "cv").str, "one");

  xb::dbgoto(2);
  xb::dbusearea("p");  // the parent closed: its last move still counts
  EXPECT_EQ(xb::fld(4, "cv").str, "two");
}

// A move to the first record is made when the area is next used: the
// later of it and the parent's move decides where the child stands.
TEST_F(Relations, TheLaterOfAFirstRecordMoveAndTheParentsMoveDecides) {
  xb::dbgoto(2);  // the parent moves, then the child is sent to its first record
  xb::dbselectar(4);
  xb::dbgotop();
  EXPECT_EQ(xb::fld("cv").str, "one");
  xb::dbgotop();  // the child is sent first, then the parent moves
  xb::dbselectar(1);
  xb::dbgoto(3);
  EXPECT_EQ(xb::fld(4, "cv").str, "thr");
  EXPECT_TRUE(xb::area(4).found);
}

// A move to the first record that another move follows walks none of the
// records its filter hides; one that is used walks them as before.
TEST_F(Caches, AFirstRecordMoveThatIsNotUsedWalksNothing) {
  write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows(2000, 0));
  xb::dbselectar(1);
  xb::dbusearea("t");
  xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
  int tested = 0;
  xb::dbsetfilte(
      [&] {
        ++tested;
        return xb::fld("k").num >= 1990;
      },
      "k >= 1990");
  struct Case {
    const char* then;
    std::function<void()> move;
    uint32_t walked;  // records the filter is tested on
  };
  const Case cases[] = {
      {"an index is built", [] { xb::dbcreatein("t", "k", [] { return xb::fld("k"); }); }, 0},
      {"a seek", [] { xb::dbseek(Value::number(1995)); }, 1},
      {"a move by number", [] { xb::dbgoto(7); }, 0},
      {"the end of file is tested", [] { xb::eof(); }, 1991},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
    tested = 0;
    xb::dbgotop();
    c.move();
    EXPECT_EQ(tested, int(c.walked)) << "filter tests";
  }
  xb::dbgotop();
  EXPECT_EQ(xb::fld("k").num, 1990);
}

}  // namespace

// A number read while the area walks an order gives back its stored text
// with its field's decimals: from the record, from the order's keys, and
// from the order's own copy of the field, made once it is read often.
TEST_F(Caches, NumbersReadThroughAnOrderKeepTheirDecimals) {
  std::vector<std::vector<std::string>> data;
  for (int i = 0; i < 200; ++i)
    data.push_back({std::to_string((i * 37) % 200), std::to_string((i * 1234) % 99991 / 1e4 - 5)});
  write_table("t.dbf", {{"k", 'N', 6}, {"v", 'N', 8, 4}}, data);
  const std::string image = fixtures::read_file("t.dbf");
  // Header of 32 + 2 x 32 + 1 bytes; records of 1 + 6 + 8, v at 7.
  auto stored_v = [&](uint32_t r) { return image.substr(97 + (r - 1) * 15 + 7, 8); };
  xb::dbselectar(1);
  xb::dbusearea("t");
  for (const char* key : {"k", "v"}) {
    SCOPED_TRACE(key);
    const std::string name = key;
    xb::dbcreatein("t", key, [name] { return xb::fld(name); });
    for (int pass = 0; pass < 2; ++pass)
      for (xb::dbgotop(); !xb::eof(); xb::dbskip(1))
        ASSERT_EQ(xb::str(xb::fld("v")), stored_v(xb::recno())) << "record " << xb::recno();
  }
}
