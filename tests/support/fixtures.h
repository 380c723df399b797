// Test fixtures: scratch directories and small tables written from a
// compact description.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// A fresh directory under the system's temporary directory that the test
// works in: the constructor makes it the working directory, the destructor
// goes back and removes it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

struct Col {
  std::string name;
  char type;  // C, N, D, L, M
  int width;
  int dec = 0;
};

// Writes a dBASE table: one row per record, one cell per column. Numeric
// cells are numbers as text ("" leaves the field blank), the other cells
// are stored as given. A row whose first cell is "*" before the real cells
// (see marked()) gets the deletion mark.
void write_table(const std::string& path, const std::vector<Col>& cols,
                 const std::vector<std::vector<std::string>>& rows);
std::vector<std::string> marked(std::vector<std::string> row);

// The bytes of a dBASE III file put together here byte by byte, without the
// table layer, so that tests can read files of other writers and broken
// ones (patch the result): the version byte, the date 1995-07-26, the
// record count, header and record lengths, byte 31 = 0, one descriptor per
// column (a character width above 255 has its high byte in the decimals
// byte), 0x0D, then the records. Each record is the deletion mark followed
// by the cells, each padded with blanks on the right (or cut) to its width.
std::string dbf_image(unsigned char version, const std::vector<Col>& cols,
                      const std::vector<std::vector<std::string>>& rows);

// Whether f raises an xb::RuntimeError whose file() begins with `file`
// (errors about a field name the file first): EXPECT_TRUE(raises_on(...)).
::testing::AssertionResult raises_on(const std::function<void()>& f, const std::string& file);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// Runs a shell command; returns its exit status and fills out with stdout.
int run(const std::string& command, std::string* out = nullptr);

}  // namespace fixtures
