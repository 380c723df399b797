#include "support/fixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "xbase/dbf.h"

namespace fixtures {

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
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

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
    bool mark = !row.empty() && row[0] == "\x01*";
    if (mark) row.erase(row.begin());
    uint32_t r = t->append_blank();
    if (mark) t->set_deleted(r, true);
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) {
      const Col& c = cols[i];
      if (c.type == 'N' || c.type == 'F') {
        if (!row[i].empty())
          t->put(r, int(i), xb::Value::number(std::strtod(row[i].c_str(), nullptr), c.width, c.dec));
      } else {
        t->put_raw(r, int(i), row[i]);
      }
    }
  }
  t->close();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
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
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fixtures
