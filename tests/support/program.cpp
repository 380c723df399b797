#include "support/program.h"

#include <cstdio>

namespace fixtures {

ProgramRun run_program(const std::string& input) {
  write_file(".stdin", input);
  ProgramRun r;
  r.code = run(std::string(TOLVARAN_EXE) + " <.stdin >.stdout 2>.stderr");
  r.out = read_file(".stdout");
  r.err = read_file(".stderr");
  std::remove(".stdin");
  std::remove(".stdout");
  std::remove(".stderr");
  return r;
}

void write_ti(const std::vector<std::vector<std::string>>& rows) {
  write_table("ti.dbf", {{"patnr", 'N', 10}, {"nr", 'N', 10}, {"fyear", 'N', 4}}, rows);
}

void write_intclass(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> full;
  for (const auto& r : rows) full.push_back({r.at(0), "", r.at(1)});
  write_table("intclass.dbf", {{"patnr", 'N', 10}, {"nr", 'N', 10}, {"ipc", 'C', 15}}, full);
}

void write_ipc(const std::vector<IpcClass>& classes) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : classes)
    rows.push_back({c.id, c.code, c.label, c.x, c.y, "0", c.count, c.cluster});
  write_table("ipc.dbf",
              {{"id", 'N', 4},
               {"ipc", 'C', 15},
               {"label", 'C', 20},
               {"x", 'N', 10, 4},
               {"y", 'N', 10, 4},
               {"weight", 'N', 8, 4},
               {"count", 'N', 8},
               {"cluster", 'N', 4}},
              rows);
}

std::vector<IpcClass> full_ipc() {
  std::vector<std::string> codes3;
  for (int i = 0; i < 124; ++i) {
    char code[4];
    std::snprintf(code, sizeof code, "%c%02d", i < 100 ? 'A' : 'B', i % 100);
    codes3.push_back(code);
  }
  std::vector<IpcClass> classes;
  for (int i = 0; i < 124; ++i)
    classes.push_back({std::to_string(i + 1), codes3[size_t(i)], "Class " + codes3[size_t(i)], "0",
                       "0"});
  for (int k = 0; k < 630; ++k) {
    std::string code = codes3[size_t(k % 124)] + char('A' + k / 124);
    classes.push_back({std::to_string(125 + k), code, "Subclass " + code, "0", "0"});
  }
  return classes;
}

void write_cosines(const std::string& path, int rows, double (*cell)(int, int)) {
  std::vector<Col> cols;
  for (int c = 1; c <= rows; ++c) {
    std::string name = "C";
    name += std::to_string(c);  // (appending keeps g++ 12 from a false -Wrestrict)
    cols.push_back({name, 'N', 8, 4});
  }
  std::vector<std::vector<std::string>> data;
  for (int r = 1; r <= rows; ++r) {
    std::vector<std::string> row;
    for (int c = 1; c <= rows; ++c) row.push_back(std::to_string(cell(r, c)));
    data.push_back(row);
  }
  write_table(path, cols, data);
}

}  // namespace fixtures
