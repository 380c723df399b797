// The data generator (bench/tolvaran-gen): runs the built generator in a
// scratch directory and reads what it wrote through the table layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbase/dbf.h"
#include "xbase/value.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ScratchDir;

// The generator is built beside the program: <build>/bench next to <build>/src.
std::string generator() {
  // Two parent_path calls drop the program's file name and then its directory, so a program at
  // /b/src/tolvaran gives /b/bench/tolvaran-gen.
  return (fs::path(TOLVARAN_EXE).parent_path().parent_path() / "bench" / "tolvaran-gen").string();
}

// Runs the generator with these arguments; returns its exit code, and its
// standard output and error in *out.
int generate(const std::string& args, std::string* out = nullptr) {
  std::string text;
  // The "2>&1" makes the generator's error output part of the one text captured, so messages from
  // either stream can be searched in *out.
  const int rc = fixtures::run(generator() + " " + args + " 2>&1", &text);
  // A null out drops the captured text; only the exit code is returned.
  if (out) *out = text;
  return rc;
}

// ASSERT_EQ in a void helper only returns from the helper on failure; the calling test carries on,
// and the failure is still recorded with the generator's output.
void generate_ok(const std::string& args) {
  std::string out;
  ASSERT_EQ(generate(args, &out), 0) << out;
}

std::unique_ptr<xb::DbfTable> open(const std::string& path) { return xb::DbfTable::open(path); }

// Records are numbered from 1 to reccount(); each value's str is taken as get returns it, so a
// short code keeps its padding, as the regexes below expect.
std::vector<std::string> texts(const xb::DbfTable& t, const char* field) {
  const int f = t.field_index(field);
  std::vector<std::string> v;
  for (uint32_t r = 1; r <= t.reccount(); ++r) v.push_back(t.get(r, f).str);
  return v;
}

// The bytes each record holds in a field.
std::vector<std::string> raw(const xb::DbfTable& t, const char* field) {
  // Copies width bytes straight out of the record at the field's offset, with no conversion, so a
  // blank numeric field shows as the spaces the file holds.
  const auto& f = t.fields()[size_t(t.field_index(field))];
  std::vector<std::string> v;
  for (uint32_t r = 1; r <= t.reccount(); ++r)
    v.emplace_back(t.record(r) + f.offset, size_t(f.width));
  return v;
}

// Every record's field is read through get_number, in record order, so index i stands for record i
// + 1.
std::vector<double> numbers(const xb::DbfTable& t, const char* field) {
  const int f = t.field_index(field);
  std::vector<double> v;
  for (uint32_t r = 1; r <= t.reccount(); ++r) v.push_back(t.get_number(r, f));
  return v;
}

// The five tables the generator writes and the program reads; the byte comparisons below walk them
// in this order.
const char* const kTables[] = {"ti.dbf", "intclass.dbf", "ipc.dbf", "cos_ipc3.dbf", "cos_ipc4.dbf"};

// Each case generates a fresh small set with its flags and checks every field of one table in
// order: name, type, width and decimals.
TEST(Generator, TablesHaveTheFieldsTheProgramReads) {
  struct Field {
    const char* name;
    char type;
    int width, dec;
  };
  struct Case {
    const char* flags;
    const char* table;
    std::vector<Field> fields;
  };
  // ipc.dbf, whose weight decimals and count width the options set.
  auto ipc_fields = [](int weight_dec, int count_width) -> std::vector<Field> {
    // Only WEIGHT's decimals and COUNT's width follow the options; every other field of ipc.dbf is
    // fixed.
    return {{"ID", 'N', 4, 0},
            {"IPC", 'C', 4, 0},
            {"LABEL", 'C', 60, 0},
            {"X", 'N', 10, 4},
            {"Y", 'N', 10, 4},
            {"WEIGHT", 'N', 12, weight_dec},
            {"COUNT", 'N', count_width, 0},
            {"CLUSTER", 'N', 4, 0}};
  };
  // --char-keys turns PATNR and NR into 12-wide character fields while FYEAR stays numeric;
  // without options ipc.dbf has 4 weight decimals and a count 8 wide.
  const Case cases[] = {
      {"", "ti.dbf", {{"PATNR", 'N', 10, 0}, {"NR", 'N', 10, 0}, {"FYEAR", 'N', 4, 0}}},
      {"", "intclass.dbf", {{"PATNR", 'N', 10, 0}, {"NR", 'N', 10, 0}, {"IPC", 'C', 15, 0}}},
      {"--char-keys", "ti.dbf", {{"PATNR", 'C', 12, 0}, {"NR", 'C', 12, 0}, {"FYEAR", 'N', 4, 0}}},
      {"--char-keys",
       "intclass.dbf",
       {{"PATNR", 'C', 12, 0}, {"NR", 'C', 12, 0}, {"IPC", 'C', 15, 0}}},
      {"", "ipc.dbf", ipc_fields(4, 8)},
      {"--weight-dec 1 --count-width 3", "ipc.dbf", ipc_fields(1, 3)},
  };
  // A new scratch directory for each case, so files of one generation are never read in another
  // case.
  for (const Case& c : cases) {
    ScratchDir dir;
    generate_ok(std::string("--size small --out d ") + c.flags);
    auto t = open(std::string("d/") + c.table);
    const auto& fields = t->fields();
    // Fatal here so the loop below never indexes past the end of c.fields.
    ASSERT_EQ(fields.size(), c.fields.size()) << c.table << " " << c.flags;
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].name, c.fields[i].name) << c.table << " " << c.flags;
      EXPECT_EQ(fields[i].type, c.fields[i].type) << c.table << " " << fields[i].name;
      EXPECT_EQ(fields[i].width, c.fields[i].width) << c.table << " " << fields[i].name;
      EXPECT_EQ(fields[i].dec, c.fields[i].dec) << c.table << " " << fields[i].name;
    }
  }
}

TEST(Generator, ClassMapHoldsThreeCharacterClassesFirstThenTheirSubclasses) {
  ScratchDir dir;
  generate_ok("--size small --out d");
  auto t = open("d/ipc.dbf");
  // 754 = 124 three-character classes + 630 subclasses, the sizes of the two cosine tables checked
  // later.
  ASSERT_EQ(t->reccount(), 754u);
  const auto codes = texts(*t, "ipc");
  const auto ids = numbers(*t, "id");
  const auto clusters = numbers(*t, "cluster");
  const auto labels = texts(*t, "label");
  // The three-character pattern ends in a space because texts keeps the padding of the 4-wide IPC
  // field; regex_match must match the whole text.
  const std::regex code3("[A-H][0-9]{2} "), code4("[A-H][0-9]{2}[A-Z]");
  std::map<std::string, double> cluster_of3;
  std::set<std::string> seen, with_subclasses;
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string& code = codes[i];
    EXPECT_EQ(ids[i], double(i + 1)) << "record " << i + 1;
    EXPECT_TRUE(seen.insert(code).second) << "code " << code << " twice";
    // The cluster is the section letter's place in the alphabet: A gives 1, H gives 8.
    EXPECT_EQ(clusters[i], code[0] - 'A' + 1) << code;
    const std::string label = xb::trim(labels[i]);
    EXPECT_FALSE(label.empty()) << code;
    EXPECT_EQ(label.find_first_of(",\""), std::string::npos) << label;
    // The first 124 records must all be three-character classes; their clusters are kept so each
    // subclass can be checked against its class.
    if (i < 124) {
      EXPECT_TRUE(std::regex_match(code, code3)) << "record " << i + 1 << ": '" << code << "'";
      cluster_of3[code.substr(0, 3)] = clusters[i];
    } else {
      ASSERT_TRUE(std::regex_match(code, code4)) << "record " << i + 1 << ": '" << code << "'";
      // This holds only because every class stands before every subclass: the prefix must already
      // be in cluster_of3.
      ASSERT_TRUE(cluster_of3.count(code.substr(0, 3))) << code << " has no three-character class";
      with_subclasses.insert(code.substr(0, 3));
      // The cosine tables pair classes by record number: subclasses stand
      // grouped in the order of their classes.
      if (i > 124) {
        EXPECT_GE(code, codes[i - 1]) << "record " << i + 1;
      }
    }
  }
  // 124 distinct prefixes among the subclasses, against 124 classes, means no class is left
  // without one.
  EXPECT_EQ(with_subclasses.size(), 124u) << "every three-character class has a subclass";
  // Without --stored-counts every weight and count is zero; that variant is tested further down.
  for (const char* zero : {"weight", "count"})
    for (double v : numbers(*t, zero)) ASSERT_EQ(v, 0) << zero;
}

TEST(Generator, CosineTablesAreSquareSymmetricWithOnesOnTheDiagonal) {
  ScratchDir dir;
  generate_ok("--size small --out d");
  const auto codes = texts(*open("d/ipc.dbf"), "ipc");
  struct Case {
    const char* table;
    uint32_t n;
    size_t first;  // record of ipc.dbf that is row 1
  };
  // first maps row 1 to a record of ipc.dbf: row r of cos_ipc4 is record 124 + r, the r-th
  // subclass.
  for (const Case& c : {Case{"d/cos_ipc3.dbf", 124, 0}, Case{"d/cos_ipc4.dbf", 630, 124}}) {
    auto t = open(c.table);
    ASSERT_EQ(t->reccount(), c.n) << c.table;
    // One numeric field per class makes the table square; dBASE field names hold at most 10
    // characters.
    ASSERT_EQ(t->fields().size(), c.n) << c.table;
    for (const auto& f : t->fields()) {
      ASSERT_EQ(f.type, 'N') << c.table << " " << f.name;
      ASSERT_LE(f.name.size(), 10u) << f.name;
    }
    double same_class = 0, other_section = 0;
    int n_same = 0, n_other = 0;
    for (uint32_t r = 1; r <= c.n; ++r) {
      // Fields are indexed from 0 and records from 1, so field r - 1 of record r is the diagonal
      // cell.
      ASSERT_EQ(t->get_number(r, int(r - 1)), 1.0) << c.table << " row " << r;
      // Only the cells above the diagonal are visited; each is compared with its mirror (k, r) for
      // symmetry.
      for (uint32_t k = r + 1; k <= c.n; ++k) {
        const double v = t->get_number(r, int(k - 1));
        ASSERT_EQ(v, t->get_number(k, int(r - 1))) << c.table << " " << r << "," << k;
        ASSERT_GE(v, 0) << c.table << " " << r << "," << k;
        ASSERT_LT(v, 1) << c.table << " " << r << "," << k;
        const std::string& a = codes[c.first + r - 1];
        const std::string& b = codes[c.first + k - 1];
        if (a[0] != b[0]) other_section += v, ++n_other;
        // For the three-character table a shared section counts as related; for the subclass table
        // both codes must share the same three-character class.
        if (a[0] == b[0] && (c.n == 124 || a.compare(0, 3, b, 0, 3) == 0))
          same_class += v, ++n_same;
      }
    }
    // Related classes are more alike than classes of other sections.
    ASSERT_GT(n_same, 0);
    // The mean cosine of related pairs must exceed three times the mean over pairs from different
    // sections.
    EXPECT_GT(same_class / n_same, 3 * other_section / n_other) << c.table;
  }
}

TEST(Generator, PatentsSpanTheYearsWithAFewAssignmentsEachInRandomOrder) {
  struct Case {
    const char* size;
    uint32_t patents;
    int first, last;
  };
  // small holds 5000 patents over 1990–2019, demo 3000 over 2005–2014.
  for (const Case& c : {Case{"small", 5000, 1990, 2019}, Case{"demo", 3000, 2005, 2014}}) {
    ScratchDir dir;
    generate_ok(std::string("--size ") + c.size + " --out d");
    auto ti = open("d/ti.dbf");
    auto ic = open("d/intclass.dbf");
    ASSERT_EQ(ti->reccount(), c.patents) << c.size;

    const auto patnr = numbers(*ti, "patnr"), nr = numbers(*ti, "nr"),
               fyear = numbers(*ti, "fyear");
    std::map<double, int> per_year;
    for (double y : fyear) ++per_year[y];
    // With whole-number years, as many distinct years as the span holds, plus the first and last
    // checks, means every year in between has a patent.
    ASSERT_EQ(per_year.size(), size_t(c.last - c.first + 1)) << c.size;
    EXPECT_EQ(per_year.begin()->first, c.first);
    EXPECT_EQ(per_year.rbegin()->first, c.last);
    // Patents of the last year over those of the first must lie between 2.5 and 3.5.
    const double growth = double(per_year.rbegin()->second) / per_year.begin()->second;
    EXPECT_GT(growth, 2.5) << c.size;
    EXPECT_LT(growth, 3.5) << c.size;
    EXPECT_EQ(std::set<double>(nr.begin(), nr.end()).size(), nr.size()) << "nr unique";
    EXPECT_EQ(std::set<double>(patnr.begin(), patnr.end()).size(), patnr.size()) << "patnr unique";
    // A set written in key or year order fails these, so they check that ti.dbf was shuffled.
    EXPECT_FALSE(std::is_sorted(fyear.begin(), fyear.end())) << "ti in random order";
    EXPECT_FALSE(std::is_sorted(nr.begin(), nr.end())) << "ti in random order";

    // Every assignment belongs to a patent of ti and names a class of the map.
    std::set<std::string> classes4;
    for (const std::string& code : texts(*open("d/ipc.dbf"), "ipc"))
      if (code.back() != ' ') classes4.insert(code);
    const std::set<double> keys(patnr.begin(), patnr.end());
    // A subclass, optionally followed by a space and a group such as "1/00" or "12/3456", then
    // padding up to the field's width.
    const std::regex written("[A-H][0-9]{2}[A-Z]( [0-9]{1,2}/([0-9]{2}|[0-9]{4}))? *");
    std::map<double, std::vector<std::string>> of_patent;
    const auto ic_patnr = numbers(*ic, "patnr");
    const auto ic_ipc = texts(*ic, "ipc");
    // NR is read as raw bytes because the generator leaves it blank: ten spaces, the width of the
    // numeric NR field.
    const auto ic_nr = raw(*ic, "nr");
    for (size_t i = 0; i < ic_patnr.size(); ++i) {
      ASSERT_TRUE(keys.count(ic_patnr[i])) << "assignment " << i + 1 << " has no patent";
      ASSERT_TRUE(std::regex_match(ic_ipc[i], written)) << "'" << ic_ipc[i] << "'";
      ASSERT_TRUE(classes4.count(ic_ipc[i].substr(0, 4))) << ic_ipc[i];
      ASSERT_EQ(ic_nr[i], std::string(10, ' ')) << "nr is left for the program to fill";
      of_patent[ic_patnr[i]].push_back(ic_ipc[i].substr(0, 4));
    }
    // Every assignment's patnr was found in ti above, so as many keys as patents means each patent
    // has at least one.
    EXPECT_EQ(of_patent.size(), size_t(c.patents)) << "every patent has an assignment";
    // In random order, a patent's assignments seldom stand side by side.
    size_t adjacent = 0;
    // Counts neighbouring records that share a patnr; under 5% of all assignments may.
    for (size_t i = 1; i < ic_patnr.size(); ++i) adjacent += ic_patnr[i] == ic_patnr[i - 1];
    EXPECT_LT(double(adjacent) / ic_patnr.size(), 0.05) << "intclass in random order";
    size_t most = 0, pairs = 0, same_section = 0;
    for (const auto& [key, codes] : of_patent) {
      most = std::max(most, codes.size());
      for (size_t i = 0; i < codes.size(); ++i)
        for (size_t j = i + 1; j < codes.size(); ++j)
          ++pairs, same_section += codes[i][0] == codes[j][0];
    }
    // No patent holds more than 10 assignments, and the mean per patent lies between 2.7 and 3.3.
    EXPECT_LE(most, 10u);
    const double mean = double(ic->reccount()) / c.patents;
    EXPECT_GT(mean, 2.7) << c.size;
    EXPECT_LT(mean, 3.3) << c.size;
    // A patent's assignments mostly share a section (by chance about one in five would).
    EXPECT_GT(double(same_section) / pairs, 0.6) << c.size;

    // Zipf-like popularity: the most used subclass far above an even share.
    std::map<std::string, size_t> uses;
    for (const std::string& code : ic_ipc) ++uses[code.substr(0, 4)];
    size_t top = 0;
    for (const auto& [code, n] : uses) top = std::max(top, n);
    // The most used subclass must cover more than 20 times the even share of 1/630 of all
    // assignments.
    EXPECT_GT(double(top) / ic->reccount(), 20.0 / 630) << c.size;
  }
}

TEST(Generator, CharacterKeysCarryTheSamePatents) {
  ScratchDir dir;
  generate_ok("--size small --seed 5 --out n");
  generate_ok("--size small --seed 5 --out c --char-keys");
  auto tn = open("n/ti.dbf"), tc = open("c/ti.dbf");
  ASSERT_EQ(tn->reccount(), tc->reccount());
  const auto nr_n = numbers(*tn, "nr"), patnr_n = numbers(*tn, "patnr");
  const auto nr_c = texts(*tc, "nr"), patnr_c = texts(*tc, "patnr");
  EXPECT_EQ(numbers(*tn, "fyear"), numbers(*tc, "fyear"));
  // Character keys read as "PA" and ten digits; nr is a number written from the left and padded
  // with spaces.
  const std::regex patnr_text("PA[0-9]{10}"), nr_text("[1-9][0-9]* *");
  for (size_t i = 0; i < nr_n.size(); ++i) {
    ASSERT_TRUE(std::regex_match(patnr_c[i], patnr_text)) << "'" << patnr_c[i] << "'";
    ASSERT_TRUE(std::regex_match(nr_c[i], nr_text)) << "'" << nr_c[i] << "'";
    // Dropping the "PA" leaves the digits, whose value must equal the numeric key the same seed
    // wrote.
    ASSERT_EQ(xb::val(patnr_c[i].substr(2)).num, patnr_n[i]) << i;
    ASSERT_EQ(xb::val(nr_c[i]).num, nr_n[i]) << i;
  }
  auto in = open("n/intclass.dbf"), ic = open("c/intclass.dbf");
  EXPECT_EQ(texts(*in, "ipc"), texts(*ic, "ipc"));
  // In the character variant NR is left as 12 spaces, the width of that field.
  EXPECT_EQ(texts(*ic, "nr"), std::vector<std::string>(ic->reccount(), std::string(12, ' ')));
}

TEST(Generator, SameSeedGivesTheSameBytes) {
  ScratchDir dir;
  // Two generations with seed 7 must match byte for byte; seed 8 shows what a seed changes.
  generate_ok("--size small --seed 7 --out a");
  generate_ok("--size small --seed 7 --out b");
  generate_ok("--size small --seed 8 --out c");
  for (const char* table : kTables) {
    const std::string a = fixtures::read_file(std::string("a/") + table);
    // Longer than the 32-byte dBASE header, so the comparison covers records as well.
    ASSERT_GT(a.size(), 32u) << table;
    EXPECT_EQ(a, fixtures::read_file(std::string("b/") + table)) << table;
    // The header date is fixed (1 January 2020 after data up to 2019), not the day of the run.
    EXPECT_EQ(a.substr(1, 3), std::string("\x78\x01\x01")) << table;
  }
  // Another seed draws other patents on the same class map.
  EXPECT_NE(fixtures::read_file("a/ti.dbf"), fixtures::read_file("c/ti.dbf"));
  EXPECT_NE(fixtures::read_file("a/intclass.dbf"), fixtures::read_file("c/intclass.dbf"));
  // The class map and both cosine tables do not depend on the seed.
  for (const char* table : {"ipc.dbf", "cos_ipc3.dbf", "cos_ipc4.dbf"})
    EXPECT_EQ(fixtures::read_file(std::string("a/") + table),
              fixtures::read_file(std::string("c/") + table))
        << table;
}

// The variants of the class map and the cosine tables: stored counts, and
// the cosine tables that are left out or cut short.
TEST(Generator, VariantsShapeCountsAndCosineTables) {
  ScratchDir dir;
  // --stored-counts fills COUNT; --cosines short cuts cos_ipc4 to 600 rows and leaves cos_ipc3 at
  // all 124.
  generate_ok("--size small --out d --stored-counts --cosines short");
  const std::vector<double> counts = numbers(*open("d/ipc.dbf"), "count");
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[6], 0);
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 6);
  EXPECT_EQ(open("d/cos_ipc3.dbf")->reccount(), 124u);
  EXPECT_EQ(open("d/cos_ipc4.dbf")->reccount(), 600u);
  // --cosines one writes cos_ipc3.dbf alone.
  generate_ok("--size small --out e --cosines one");
  EXPECT_TRUE(fixtures::exists("e/cos_ipc3.dbf"));
  EXPECT_FALSE(fixtures::exists("e/cos_ipc4.dbf"));
}

// examples/README.md gives the command that made examples/demo/: it must
// still make the committed bytes.
TEST(Generator, DemoDataIsWhatItsCommandMakes) {
  ScratchDir dir;
  generate_ok("--size demo --seed 1 --out d");
  for (const char* table : kTables) {
    const std::string committed =
        fixtures::read_file(std::string(TOLVARAN_SOURCE_DIR) + "/examples/demo/" + table);
    // An empty committed file means it is missing; the assertion stops the test before it compares
    // against nothing.
    ASSERT_FALSE(committed.empty()) << table;
    EXPECT_TRUE(committed == fixtures::read_file(std::string("d/") + table))
        << table << " differs: run the command of examples/README.md again";
  }
}

TEST(Generator, RefusesBadCommandLines) {
  struct Case {
    const char* args;
    const char* message;
  };
  // Each refusal must exit with 2, print its message and the usage line, and create no output
  // directory; a negative seed and trailing text both count as not whole.
  const Case cases[] = {
      {"", "--size is required"},
      {"--out d", "--size is required"},
      {"--size small", "--out is required"},
      {"--size huge --out d", "unknown size 'huge'"},
      {"--size small --out d --seed x", "--seed needs a whole number"},
      {"--size small --out d --seed -1", "--seed needs a whole number"},
      {"--size small --out d --seed 12x", "--seed needs a whole number"},
      {"--size small --out", "--out needs a value"},
      {"--size small --out d --fast", "unknown argument '--fast'"},
      {"--size small --out d --weight-dec 9", "--weight-dec needs a whole number from 0 to 8"},
      {"--size small --out d --count-width 0", "--count-width needs a whole number from 1 to 19"},
      {"--size small --out d --cosines two", "--cosines needs both, one or short"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string out;
    EXPECT_EQ(generate(c.args, &out), 2) << c.args;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    EXPECT_NE(out.find("usage: tolvaran-gen"), std::string::npos) << c.args;
    EXPECT_FALSE(fixtures::exists("d")) << c.args;
  }
}

TEST(Generator, FailsWhenTheDirectoryCannotBeMade) {
  ScratchDir dir;
  // A regular file named blocker makes blocker/d impossible to create; the expected exit code 1
  // tells this failure from the 2 of a refused command line.
  fixtures::write_file("blocker", "a file, not a directory");
  std::string out;
  EXPECT_EQ(generate("--size small --out blocker/d", &out), 1) << out;
  EXPECT_NE(out.find("tolvaran-gen: "), std::string::npos) << out;
}

}  // namespace
