// Bad input, end to end: the built program runs on a small data set with
// one fault put into one table, and must end with exit code 2, a message
// naming the table (and the field or record concerned), no input file
// changed except intclass.dbf's nr (which the run rewrites), every table
// it wrote complete, and no hang or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

using namespace fixtures;

using Rows = std::vector<std::vector<std::string>>;

struct TableSpec {
  std::string path;
  std::vector<Col> cols;
  Rows rows;

  size_t column(const std::string& name) const {
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].name == name) return i;
    ADD_FAILURE() << path << " has no column " << name;
    return 0;
  }
  void drop(const std::string& name) {
    const size_t c = column(name);
    cols.erase(cols.begin() + long(c));
    for (auto& row : rows) row.erase(row.begin() + long(c));
  }
  // Another descriptor for the column; the cells stay as they are written.
  void retype(const std::string& name, char type, int width, int dec = 0) {
    cols[column(name)] = {name, type, width, dec};
  }
  void set(size_t row, const std::string& name, const std::string& cell) {
    rows.at(row)[column(name)] = cell;
  }
  void write() const { write_table(path, cols, rows); }
};

// Four patents of 2005; patent 1 in class A00A, patents 2 to 4 in A01A: at
// both levels two classes with counts 1 and 3, so the diversity reads row 1,
// column 2 of each cosine table.
struct DataSet {
  TableSpec ti{
      "ti.dbf",
      {{"patnr", 'N', 10}, {"nr", 'N', 10}, {"fyear", 'N', 4}},
      {{"1", "101", "2005"}, {"2", "102", "2005"}, {"3", "103", "2005"}, {"4", "104", "2005"}}};
  TableSpec intclass{"intclass.dbf",
                     {{"patnr", 'N', 10}, {"nr", 'N', 10}, {"ipc", 'C', 15}},
                     {{"1", "", "A00A"}, {"2", "", "A01A"}, {"3", "", "A01A"}, {"4", "", "A01A"}}};
  TableSpec ipc{"ipc.dbf", fixtures::ipc_columns(), {}};
  TableSpec cos3{
      "cos_ipc3.dbf", {{"C1", 'N', 8, 4}, {"C2", 'N', 8, 4}}, {{"1", "0.2"}, {"0.2", "1"}}};
  TableSpec cos4{
      "cos_ipc4.dbf", {{"C1", 'N', 8, 4}, {"C2", 'N', 8, 4}}, {{"1", "0.6"}, {"0.6", "1"}}};

  DataSet() {
    for (const IpcClass& c : full_ipc())
      ipc.rows.push_back({c.id, c.code, c.label, c.x, c.y, "0", c.count, c.cluster});
  }
  void write() const {
    for (const TableSpec* t : {&ti, &intclass, &ipc, &cos3, &cos4}) t->write();
  }
};

const std::vector<std::string> kInputs = {"ti.dbf", "intclass.dbf", "ipc.dbf", "cos_ipc3.dbf",
                                          "cos_ipc4.dbf"};

struct Case {
  std::string name;
  std::function<void(DataSet&)> change;  // applied to the data set before it is written
  std::vector<std::string> message;      // texts the error message holds
  // The fault is met before intclass.dbf's nr is rewritten: the file stays
  // byte for byte.
  bool before_rewrite;
  std::function<void()> patch = nullptr;  // applied to the written files
};

void expect_refused(const Case& c) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  DataSet data;
  if (c.change) c.change(data);
  data.write();
  if (c.patch) c.patch();
  std::vector<std::string> before;
  for (const auto& f : kInputs) before.push_back(read_file(f));

  const ProgramRun r = run_program("1", 60);

  EXPECT_EQ(r.code, 2) << "stderr: " << r.err;
  EXPECT_EQ(r.err.rfind("tolvaran: error: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const auto& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  for (size_t i = 0; i < kInputs.size(); ++i) {
    const std::string after = read_file(kInputs[i]);
    if (kInputs[i] == "intclass.dbf" && !c.before_rewrite) {
      EXPECT_TRUE(masked(after, "nr") == masked(before[i], "nr"))
          << "intclass.dbf changed beyond its nr field";
    } else {
      EXPECT_TRUE(after == before[i]) << kInputs[i] << " changed";
    }
  }
  for (const char* t : {"rao.dbf", "vos.dbf", "temp.dbf"}) {
    if (exists(t)) {
      EXPECT_TRUE(complete_table(t));
    }
  }
}

TEST(BadInput, TheDataSetItselfRunsClean) {
  ScratchDir dir;
  DataSet().write();
  const ProgramRun r = run_program("1", 60);
  ASSERT_EQ(r.code, 0) << r.err;
  // One diversity row: 0.375 x (1 - 0.2) and 0.375 x (1 - 0.6).
  EXPECT_EQ(read_file("rao.dbf").substr(129), " 2005  0.3000  0.1500");
}

// --- malformed table files, each put into every input table in turn

unsigned get16(const std::string& b, size_t at) {
  return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}
void put16(std::string& b, size_t at, unsigned v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}

struct Malformation {
  std::string name;
  std::function<void(std::string&)> patch;
  std::string message;  // besides the file's name; empty: the name alone
};

const std::vector<Malformation> kMalformations = {
    {"a text file, not a table", [](std::string& b) { b = "patnr,nr,fyear\r\n1,101,2005\r\n"; },
     "not a dBASE III table"},
    {"shorter than a header", [](std::string& b) { b.resize(20); }, "not a dBASE III table"},
    {"header claims more fields than the file holds", [](std::string& b) { b.resize(64); },
     "header longer than the file"},
    {"header length one field longer", [](std::string& b) { put16(b, 8, get16(b, 8) + 32); }, ""},
    {"record count beyond the file", [](std::string& b) { ++b[4]; },
     "shorter than its record count"},
    {"last record cut short", [](std::string& b) { b.pop_back(); },
     "shorter than its record count"},
    {"header length one short", [](std::string& b) { put16(b, 8, get16(b, 8) - 1); },
     "header length disagrees"},
    {"record length one long", [](std::string& b) { put16(b, 10, get16(b, 10) + 1); },
     "record length"},
    {"record length one short", [](std::string& b) { put16(b, 10, get16(b, 10) - 1); },
     "record length"},
    {"second field of width 0",
     [](std::string& b) {
       const unsigned width = uint8_t(b[64 + 16]);
       b[64 + 16] = 0;
       put16(b, 10, get16(b, 10) - width);
     },
     "field of width 0"},
};

TEST(BadInput, MalformedTableFiles) {
  for (const std::string& table : kInputs)
    for (const Malformation& m : kMalformations) {
      const bool patent_table = table == "ti.dbf" || table == "intclass.dbf";
      Case c{table + ": " + m.name, nullptr, {table}, patent_table, [&] {
               std::string bytes = read_file(table);
               m.patch(bytes);
               write_file(table, bytes);
             }};
      if (!m.message.empty()) c.message.push_back(m.message);
      expect_refused(c);
    }
}

// A header length that points one byte past the terminator, with the
// end-of-file byte making the file long enough: every record would be read
// one byte out of place.
TEST(BadInput, HeaderLengthOneLongIsRefused) {
  for (const std::string& table : kInputs) {
    const bool patent_table = table == "ti.dbf" || table == "intclass.dbf";
    expect_refused({table + ": header length one long", nullptr, {table}, patent_table, [&] {
                      std::string bytes = read_file(table);
                      put16(bytes, 8, get16(bytes, 8) + 1);
                      write_file(table, bytes + "\x1A");
                    }});
  }
}

// --- fields that are missing or of a kind the run cannot use

Case missing(const std::string& table, const std::string& field, bool before_rewrite) {
  std::string upper = field;
  for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
  return {"missing " + field + " in " + table,
          [=](DataSet& d) {
            (table == "ti.dbf" ? d.ti : table == "intclass.dbf" ? d.intclass : d.ipc).drop(field);
          },
          {"field not found", table + ", field " + upper},
          before_rewrite};
}

TEST(BadInput, MissingFields) {
  const Case cases[] = {
      missing("ti.dbf", "patnr", true),    missing("ti.dbf", "nr", true),
      missing("ti.dbf", "fyear", true),    missing("intclass.dbf", "patnr", true),
      missing("intclass.dbf", "nr", true), missing("intclass.dbf", "ipc", true),
      missing("ipc.dbf", "id", false),     missing("ipc.dbf", "ipc", false),
      missing("ipc.dbf", "label", false),  missing("ipc.dbf", "x", false),
      missing("ipc.dbf", "y", false),      missing("ipc.dbf", "weight", false),
      missing("ipc.dbf", "count", false),  missing("ipc.dbf", "cluster", false),
  };
  for (const Case& c : cases) expect_refused(c);
}

TEST(BadInput, FieldsOfTheWrongKind) {
  const Case cases[] = {
      {"character fyear",
       [](DataSet& d) { d.ti.retype("fyear", 'C', 4); },
       {"type mismatch", "ti.dbf, field FYEAR"},
       true},
      {"logical patnr in both tables",
       [](DataSet& d) {
         d.ti.retype("patnr", 'L', 1);
         d.intclass.retype("patnr", 'L', 1);
       },
       {"type mismatch", "ti.dbf, field PATNR"},
       true},
      {"date nr in both tables",
       [](DataSet& d) {
         d.ti.retype("nr", 'D', 8);
         d.intclass.retype("nr", 'D', 8);
       },
       {"type mismatch", "ti.dbf, field NR"},
       true},
      // The class code read as a number is no text: every prefix would be
      // empty and match the first class.
      {"numeric class code in intclass",
       [](DataSet& d) { d.intclass.retype("ipc", 'N', 6); },
       {"type mismatch", "intclass.dbf, field IPC"},
       true},
      {"character patnr in ti, numeric in intclass",
       [](DataSet& d) { d.ti.retype("patnr", 'C', 10); },
       {"type mismatch", "intclass.dbf, field PATNR", "ti.dbf"},
       true},
      {"numeric patnr in ti, character in intclass",
       [](DataSet& d) { d.intclass.retype("patnr", 'C', 10); },
       {"type mismatch", "intclass.dbf, field PATNR", "ti.dbf"},
       true},
      {"numeric nr in ti, character in intclass",
       [](DataSet& d) { d.intclass.retype("nr", 'C', 10); },
       {"type mismatch", "intclass.dbf, field NR", "ti.dbf"},
       true},
      {"character weight",
       [](DataSet& d) { d.ipc.retype("weight", 'C', 8); },
       {"type mismatch", "ipc.dbf, field WEIGHT"},
       false},
      {"character count",
       [](DataSet& d) { d.ipc.retype("count", 'C', 8); },
       {"type mismatch", "ipc.dbf, field COUNT"},
       false},
      {"character cluster",
       [](DataSet& d) { d.ipc.retype("cluster", 'C', 4); },
       {"type mismatch", "ipc.dbf, field CLUSTER"},
       false},
      {"character id",
       [](DataSet& d) { d.ipc.retype("id", 'C', 4); },
       {"type mismatch", "ipc.dbf, field ID"},
       false},
      {"numeric label",
       [](DataSet& d) { d.ipc.retype("label", 'N', 20); },
       {"type mismatch", "ipc.dbf, field LABEL"},
       false},
      {"numeric class code in ipc.dbf",
       [](DataSet& d) { d.ipc.retype("ipc", 'N', 15); },
       {"type mismatch", "ipc.dbf, field IPC"},
       false},
  };
  for (const Case& c : cases) expect_refused(c);
}

// The kinds beside N and C that the run takes: F is a number like N, and
// the keys may be character fields when they are in both patent tables.
TEST(BadInput, FieldsOfAcceptedKindsRun) {
  const struct {
    const char* name;
    std::function<void(DataSet&)> change;
  } cases[] = {
      {"floating fyear", [](DataSet& d) { d.ti.retype("fyear", 'F', 4); }},
      {"floating weight", [](DataSet& d) { d.ipc.retype("weight", 'F', 8, 4); }},
      {"floating cosine cells",
       [](DataSet& d) {
         d.cos3.retype("C2", 'F', 8, 4);
         d.cos4.retype("C2", 'F', 8, 4);
       }},
      {"character patnr and nr in both tables",
       [](DataSet& d) {
         for (TableSpec* t : {&d.ti, &d.intclass}) {
           t->retype("patnr", 'C', 10);
           t->retype("nr", 'C', 10);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    DataSet data;
    c.change(data);
    data.write();
    const ProgramRun r = run_program("1", 60);
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.code == 0) {
      EXPECT_EQ(read_file("rao.dbf").substr(129), " 2005  0.3000  0.1500");
    }
  }
}

// --- values that do not fit their fields: the storage rule's error

TEST(BadInput, ValuesTooWideForTheirFields) {
  const Case cases[] = {
      // A01 (record 2) holds 99 and is hit by three assignments.
      {"count N(2,0) overflows",
       [](DataSet& d) {
         d.ipc.retype("count", 'N', 2);
         d.ipc.set(1, "count", "99");
       },
       {"numeric overflow", "vos.dbf, field COUNT, record 2"},
       false},
      // A02 (record 3) is the first class no assignment hits: cluster 1000.
      {"cluster N(3) cannot take 1000",
       [](DataSet& d) { d.ipc.retype("cluster", 'N', 3); },
       {"numeric overflow", "vos.dbf, field CLUSTER, record 3"},
       false},
      {"character nr wider in ti, non-blank bytes cut off",
       [](DataSet& d) {
         d.ti.retype("nr", 'C', 6);
         d.intclass.retype("nr", 'C', 3);
         for (auto& row : d.ti.rows) row[1] += "001";
       },
       {"text too long", "intclass.dbf, field NR, record 1"},
       false},
  };
  for (const Case& c : cases) expect_refused(c);
}

// --- cosine tables

TEST(BadInput, CosineTables) {
  const Case cases[] = {
      {"a field too few",
       [](DataSet& d) { d.cos4.drop("C2"); },
       {"only dates or numerics can be added to numerics: cos_ipc4.dbf"},
       false},
      {"no records", [](DataSet& d) { d.cos3.rows.clear(); }, {"cos_ipc3.dbf", "no row 1"}, false},
      // Class columns are checked before anything is written.
      {"a character cell that a pair reads",
       [](DataSet& d) { d.cos3.retype("C2", 'C', 8); },
       {"type mismatch", "cos_ipc3.dbf, field C2"},
       true},
      {"a character class column that no pair reads",
       [](DataSet& d) { d.cos4.retype("C1", 'C', 8); },
       {"type mismatch", "cos_ipc4.dbf, field C1"},
       true},
  };
  for (const Case& c : cases) expect_refused(c);
}

}  // namespace
