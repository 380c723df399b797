// The delimited export: the exact bytes of every kind of field, the visited
// records, and the file it writes.
#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.h"
#include "xbase/error.h"
#include "xbase/export.h"
#include "xbase/workarea.h"

namespace {

using namespace fixtures;

class Export : public ::testing::Test {
 protected:
  void SetUp() override { xb::dbcloseall(); }
  void TearDown() override { xb::dbcloseall(); }
  ScratchDir dir;
};

TEST_F(Export, FieldTextsByKind) {
  struct Case {
    const char* name;
    char type;
    int width, dec;
    const char* stored;  // the field's value as written into the table
    const char* text;    // its text in the export
  };
  const Case cases[] = {
      {"c", 'C', 6, 0, " A B", "\" A B\""},  // leading blanks stay, trailing go
      {"c", 'C', 6, 0, "", "\"\""},          // blanks only
      {"c", 'C', 8, 0, "a\"b", "\"a\"b\""},  // a quote inside is written as it is
      {"n", 'N', 8, 4, "0.05", "0.0500"},
      {"n", 'N', 8, 4, "-0.5", "-0.5000"},
      {"n", 'N', 8, 4, "0", "0.0000"},
      {"n", 'N', 4, 0, "1000", "1000"},
      {"n", 'N', 4, 0, "", "0"},  // a blank number reads 0
      {"l", 'L', 1, 0, "T", "T"},
      {"l", 'L', 1, 0, " ", "F"},
      {"d", 'D', 8, 0, "20050317", "20050317"},
  };
  for (const Case& c : cases) {
    write_table("t.dbf", {Col{c.name, c.type, c.width, c.dec}}, {{c.stored}});
    xb::dbselectar(1);
    xb::dbusearea("t");
    xb::__dbcopyde("out.txt", {c.name});
    xb::dbcloseall();
    EXPECT_EQ(read_file("out.txt"), std::string(c.text) + "\r\n")
        << c.name << " '" << c.stored << "'";
  }
}

TEST_F(Export, VisibleRecordsInTheControllingOrderJoinedByCommas) {
  write_table("t.dbf", {{"id", 'N', 4}, {"name", 'C', 10}},
              {{"3", "c"}, {"1", "a"}, {"2", "b"}, marked({"4", "d"})});
  xb::dbselectar(1);
  xb::dbusearea("t");
  xb::dbcreatein("t", "id", [] { return xb::fld("id"); });
  xb::dbsetfilte([] { return xb::fld("id").num != 2; }, "id <> 2");
  xb::__dbcopyde("out", {"id", "name"});  // ".txt" is added without an extension
  EXPECT_EQ(read_file("out.txt"), "1,\"a\"\r\n3,\"c\"\r\n4,\"d\"\r\n");
  EXPECT_TRUE(xb::eof());
}

TEST_F(Export, NoVisibleRecordGivesAnEmptyFile) {
  write_table("t.dbf", {{"id", 'N', 4}}, {{"1"}});
  write_file("out.txt", "old content");
  xb::dbselectar(1);
  xb::dbusearea("t");
  xb::dbsetfilte([] { return false; }, ".f.");
  xb::__dbcopyde("out.txt", {"id"});
  EXPECT_EQ(read_file("out.txt"), "");
}

TEST_F(Export, FileThatCannotBeCreatedIsAnErrorNamingIt) {
  write_table("t.dbf", {{"id", 'N', 4}}, {{"1"}});
  xb::dbselectar(1);
  xb::dbusearea("t");
  try {
    xb::__dbcopyde("no/such/dir/out", {"id"});
    FAIL() << "no error";
  } catch (const xb::RuntimeError& e) {
    EXPECT_EQ(e.file(), "no/such/dir/out.txt");
  }
}

}  // namespace
