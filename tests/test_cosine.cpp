// The cosine tables: the diversity reads, for classes i before j of a level
// (record numbers in ipc.dbf, less 124 at the four-character level), the
// cell in row i, column j. Those class columns and cells are checked before
// anything is written; what lies beyond them is not looked at. A row or
// column that a pair needs and the table lacks ends the run at that pair,
// with rao.dbf holding the rows of the windows before.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

using namespace fixtures;
using Rows = std::vector<std::vector<std::string>>;

// A cosine table of `rows` records and `columns` fields N(8,4) C1, C2, ...;
// with a note, a character field NOTE after them.
struct Cosines {
  int rows, columns;
  double (*cell)(int, int);
  bool note = false;
  // Cells written as these bytes instead: {row, column, bytes}.
  struct Patch {
    int row, column;
    std::string bytes;
  };
  std::vector<Patch> patches = {};
  char type_of_c2 = 'N';

  void write(const std::string& path) const {
    std::vector<Col> cols;
    for (int c = 1; c <= columns; ++c) {
      std::string name = "C";
      name += std::to_string(c);
      cols.push_back({name, 'N', 8, 4});
    }
    if (columns >= 2) cols[1].type = type_of_c2;
    if (note) cols.push_back({"NOTE", 'C', 20});
    Rows data;
    for (int r = 1; r <= rows; ++r) {
      std::vector<std::string> row;
      for (int c = 1; c <= columns; ++c) {
        char text[16];
        std::snprintf(text, sizeof text, "%8.4f", cell(r, c));
        row.push_back(text);
      }
      if (note) row.push_back("class " + std::to_string(r));
      data.push_back(row);
    }
    for (const Patch& p : patches) data[size_t(p.row - 1)][size_t(p.column - 1)] = p.bytes;
    write_file(path, dbf_image(0x03, cols, data));
  }
};

double cos3(int r, int c) { return r == c ? 1 : 0.01 * ((r * 7 + c * 3) % 50); }
double cos4(int r, int c) { return r == c ? 1 : 0.02 * ((r * 5 + c * 11) % 40); }

// 2005: two patents in A00A (one class per level: no pair). 2006: patents
// in A00A, A01A (two), A02A: three classes per level, pairs (1,2), (1,3),
// (2,3) at both levels.
void write_patents() {
  write_ti({{"1", "1", "2005"},
            {"2", "2", "2005"},
            {"3", "3", "2006"},
            {"4", "4", "2006"},
            {"5", "5", "2006"},
            {"6", "6", "2006"}});
  write_intclass(
      {{"1", "A00A"}, {"2", "A00A"}, {"3", "A00A"}, {"4", "A01A"}, {"5", "A01A"}, {"6", "A02A"}});
  write_ipc(full_ipc());
}

const std::vector<std::string> kInputs = {"cos_ipc3.dbf", "cos_ipc4.dbf", "intclass.dbf", "ipc.dbf",
                                          "ti.dbf"};

std::set<std::string> files_here() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.insert(e.path().filename().string());
  return names;
}

// Every file of a run but the cosine tables, by name.
std::vector<std::pair<std::string, std::string>> run_outputs(const Cosines& c3, const Cosines& c4) {
  ScratchDir dir;
  write_patents();
  c3.write("cos_ipc3.dbf");
  c4.write("cos_ipc4.dbf");
  const ProgramRun r = run_program("1", 60);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : files_here())
    if (name.rfind("cos_ipc", 0) != 0) files.push_back({name, read_file(name)});
  return files;
}

// A descriptive text column after the class columns, and cells the
// diversity never reads (the diagonal, below it) holding no number, change
// nothing.
TEST(CosineTables, WhatTheDiversityDoesNotReadIsNotChecked) {
  const auto clean = run_outputs({124, 124, cos3}, {630, 630, cos4});
  Cosines c3{124, 124, cos3, true, {{2, 1, "****"}, {3, 3, "x"}}};
  Cosines c4{630, 630, cos4, true, {{630, 1, "0.1.2"}}};
  EXPECT_TRUE(run_outputs(c3, c4) == clean);
  bool rao = false;
  for (const auto& [name, bytes] : clean)
    if (name == "rao.dbf") {
      rao = true;
      EXPECT_EQ(bytes.size(), 129u + 2 * 21u) << "a row for each window";
    }
  EXPECT_TRUE(rao);
}

// A run on the patents with these cosine tables, ending with an error.
struct Refusal {
  std::string name;
  Cosines c3, c4;
  std::string message;  // the whole error line, without "tolvaran: error: "

  // Runs the program; the inputs as they were before it.
  std::vector<std::string> run() const {
    write_patents();
    c3.write("cos_ipc3.dbf");
    c4.write("cos_ipc4.dbf");
    std::vector<std::string> before;
    for (const auto& f : kInputs) before.push_back(read_file(f));
    const ProgramRun r = run_program("1", 60);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "tolvaran: error: " + message + "\n");
    return before;
  }
};

TEST(CosineTables, ClassColumnsAreCheckedBeforeAnythingIsWritten) {
  const Refusal cases[] = {
      {"a character class column",
       {3, 3, cos3, false, {}, 'C'},
       {3, 3, cos4},
       "type mismatch: a character field among the class columns of a table of cosines, whose "
       "cells are numbers: cos_ipc3.dbf, field C2"},
      {"a class cell with a letter",
       {3, 3, cos3},
       {3, 3, cos4, false, {{2, 3, "0.2x"}}},
       "numeric field holds no number (\"0.2x    \"): cos_ipc4.dbf, field C3, record 2"},
      {"a class cell of asterisks",
       {3, 3, cos3, false, {{1, 2, "********"}}},
       {3, 3, cos4},
       "numeric field holds no number (\"********\"): cos_ipc3.dbf, field C2, record 1"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::vector<std::string> before = c.run();
    EXPECT_EQ(files_here(), std::set<std::string>(kInputs.begin(), kInputs.end()));
    for (size_t i = 0; i < kInputs.size(); ++i)
      EXPECT_TRUE(read_file(kInputs[i]) == before[i]) << kInputs[i] << " changed";
  }
}

// The 2006 window's pairs need what the table lacks: the run ends there,
// after the window's files, with the 2005 row in rao.dbf.
TEST(CosineTables, APairOutsideTheTableEndsTheRunAtThatWindow) {
  const Refusal cases[] = {
      {"a column outside the table",
       {3, 3, cos3},
       {3, 2, cos4},
       "only dates or numerics can be added to numerics: cos_ipc4.dbf, column 3 (columns: 2), "
       "record 1; ipc.dbf holds 630 four-character classes"},
      {"a row outside the table",
       {1, 3, cos3},
       {3, 3, cos4},
       "cosine table has no row 2: cos_ipc3.dbf (rows: 1); ipc.dbf holds 124 three-character "
       "classes"},
      {"a table without rows",
       {3, 3, cos3},
       {0, 3, cos4},
       "cosine table has no row 1: cos_ipc4.dbf (rows: 0); ipc.dbf holds 630 four-character "
       "classes"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.run();
    EXPECT_TRUE(exists("vos42006.txt"));
    EXPECT_TRUE(complete_table("rao.dbf"));
    const std::string rao = read_file("rao.dbf");
    EXPECT_EQ(rao.substr(4, 4), std::string("\1\0\0\0", 4)) << "one record";
    EXPECT_EQ(rao.substr(129), " 2005  0.0000  0.0000");
  }
}

}  // namespace
