/*
 * Provides test scaffolding: a scratch working directory that lasts as long as its object, tables
 * written either through the table layer (write_table) or byte by byte (dbf_image), and small file
 * and shell helpers. Both table writers share one row rule: a leading "\x01*" cell, put there by
 * marked(), is removed and becomes the deletion mark, so the remaining cells line up with the
 * columns.
 */
#include "support/fixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "xbase/dbf.h"
#include "xbase/error.h"

namespace fixtures {

// mkdtemp fills in the XXXXXX in place, so the template must be a writable string; the old
// directory is saved so the destructor can go back to it.
ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvaran-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  // Owner permissions are added back before removal, so a test that locked the directory does not
  // leave it behind; each step takes an error_code, so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// A real first cell of "*" differs from this marker and is stored as given.
std::vector<std::string> marked(std::vector<std::string> row) {
  row.insert(row.begin(), "\x01*");
  return row;
}

void write_table(const std::string& path, const std::vector<Col>& cols,
                 const std::vector<std::vector<std::string>>& rows) {
  std::vector<xb::FieldDesc> fields;
  for (const auto& c : cols) fields.push_back({c.name, c.type, c.width, c.dec, 0});
  auto t = xb::DbfTable::create(path, fields);
  for (auto row : rows) {
    // A row shorter than cols leaves its last fields as append_blank made them; cells beyond cols
    // are ignored.
    bool mark = !row.empty() && row[0] == "\x01*";
    if (mark) row.erase(row.begin());
    uint32_t r = t->append_blank();
    if (mark) t->set_deleted(r, true);
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) {
      const Col& c = cols[i];
      // An empty numeric cell is skipped, leaving the field blank; "0.2" in an N(8,4) column is
      // passed as 0.2 with width 8 and 4 decimals.
      if (c.type == 'N' || c.type == 'F') {
        if (!row[i].empty())
          t->put(r, int(i),
                 xb::Value::number(std::strtod(row[i].c_str(), nullptr), c.width, c.dec));
      } else {
        t->put_raw(r, int(i), row[i]);
      }
    }
  }
  t->close();
}

std::string dbf_image(unsigned char version, const std::vector<Col>& cols,
                      const std::vector<std::vector<std::string>>& rows) {
  auto put16 = [](std::string& s, size_t at, unsigned v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
  };
  // The record length counts the one-byte deletion mark. The header is 32 bytes, plus 32 per
  // descriptor, plus the terminator: three columns give 32*3+33 = 129.
  unsigned reclen = 1;
  for (const auto& c : cols) reclen += unsigned(c.width);
  const unsigned header_len = 32 * unsigned(cols.size()) + 33;
  std::string b(header_len, '\0');
  b[0] = char(version);
  b[1] = 95, b[2] = 7, b[3] = 26;
  const uint32_t count = uint32_t(rows.size());
  // The record count is stored in bytes 4 to 7, low byte first.
  for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = char((count >> (8 * i)) & 0xFF);
  put16(b, 8, header_len);
  put16(b, 10, reclen);
  for (size_t i = 0; i < cols.size(); ++i) {
    const Col& c = cols[i];
    const size_t d = 32 * (i + 1);
    // Names longer than 11 bytes are cut; shorter ones keep the header's zero padding.
    b.replace(d, std::min<size_t>(c.name.size(), 11), c.name.substr(0, 11));
    b[d + 11] = c.type;
    if (c.type == 'C') {
      put16(b, d + 16, unsigned(c.width));
    } else {
      b[d + 16] = char(c.width);
      b[d + 17] = char(c.dec);
    }
  }
  b[header_len - 1] = 0x0D;
  for (auto row : rows) {
    const bool mark = !row.empty() && row[0] == "\x01*";
    if (mark) row.erase(row.begin());
    b += mark ? '*' : ' ';
    for (size_t i = 0; i < cols.size(); ++i) {
      std::string cell = i < row.size() ? row[i] : std::string();
      cell.resize(size_t(cols[i].width), ' ');
      b += cell;
    }
  }
  // No end-of-file byte 0x1A is added after the records.
  return b;
}

::testing::AssertionResult raises_on(const std::function<void()>& f, const std::string& file) {
  try {
    f();
  } catch (const xb::RuntimeError& e) {
    // This is a prefix match, so "ti.dbf" accepts the file "ti.dbf, field FYEAR".
    if (e.file().compare(0, file.size(), file) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the error \"" << e.what() << "\" is not on " << file;
  }
  // Exceptions of other types pass through to the caller.
  return ::testing::AssertionFailure() << "no RuntimeError; expected one on " << file;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string, not an error.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int run(const std::string& command, std::string* out) {
  // Only standard output is captured; standard error goes wherever the test's own goes.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  // Death by a signal and a failed popen both give -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fixtures
