// An index file built again over a table whose key has not changed is left
// as the run wrote it; any change to the table's key or record count, or
// to the file on disk, has it written anew with the right entries. Both
// the small files written at once and the large ones written aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "xbase/index_file.h"
#include "xbase/workarea.h"

namespace {

using fixtures::ScratchDir;
using fixtures::write_table;
using xb::Value;

// What tells one writing of a file from another.
struct Stamp {
  ino_t ino;
  int64_t mtime_ns, ctime_ns;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {st.st_ino, ns(st.st_mtim), ns(st.st_ctim)};
}

std::string bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// File times move in steps of a few milliseconds: a later writing must be
// told from an earlier one.
void let_time_pass() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

class IndexReuse : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    xb::dbcloseall();
    const int n = GetParam();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < n; ++i) {
      keys.push_back(double(int64_t(i) * 7919 % 97));
      rows.push_back({std::to_string(int(keys.back())), std::to_string(i % 5)});
    }
    write_table("t.dbf", {{"k", 'N', 8}, {"v", 'N', 4}}, rows);
    xb::dbselectar(1);
    xb::dbusearea("t");
  }
  void TearDown() override { xb::dbcloseall(); }

  void build() {
    xb::dbcreatein("t", "k", [] { return xb::fld("k"); });
    xb::finish_index_writes();
  }
  // The file holds the record numbers of the keys, in key order.
  void expect_right_entries() {
    std::vector<uint32_t> recs(keys.size());
    std::iota(recs.begin(), recs.end(), 1u);
    std::stable_sort(recs.begin(), recs.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a - 1] < keys[b - 1]; });
    const std::string bytes = bytes_of("t.idx");
    const size_t head = xb::idx::kFixedHeader + 1;  // the key text "k"
    ASSERT_EQ(bytes.size(), head + 4 * recs.size());
    uint32_t count = 0;
    std::memcpy(&count, &bytes[xb::idx::kCountAt], 4);
    EXPECT_EQ(count, recs.size());
    std::vector<uint32_t> written(recs.size());
    std::memcpy(written.data(), &bytes[head], 4 * recs.size());
    EXPECT_EQ(written, recs);
  }

  ScratchDir dir;
  std::vector<double> keys;  // the key of each record, as the table holds it
};

TEST_P(IndexReuse, AnUnchangedKeyLeavesTheFileAsWritten) {
  build();
  const Stamp first = stamp_of("t.idx");
  let_time_pass();
  build();
  EXPECT_EQ(stamp_of("t.idx"), first);
  // Writes to another field and the table closed and opened again leave
  // the key as it was.
  xb::dbgoto(2);
  xb::replace("v", Value::number(3));
  xb::dbusearea("t");
  build();
  EXPECT_EQ(stamp_of("t.idx"), first);
  expect_right_entries();
}

struct Change {
  const char* what;
  std::function<void(std::vector<double>& keys)> make;
};

// Sets the file's times back to what they were, as a copy that keeps
// times would.
void set_times(const std::string& file, const Stamp& s) {
  const timespec times[2] = {{s.mtime_ns / 1000000000, s.mtime_ns % 1000000000},
                             {s.mtime_ns / 1000000000, s.mtime_ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

const Change kChanges[] = {
    {"a key written",
     [](std::vector<double>& keys) {
       xb::dbgoto(3);
       xb::replace("k", Value::number(-1));
       keys[2] = -1;
     }},
    {"a key written with the value it held",
     [](std::vector<double>& keys) {
       xb::dbgoto(1);
       xb::replace("k", Value::number(keys[0]));
     }},
    {"a record appended",
     [](std::vector<double>& keys) {
       xb::dbappend();
       xb::replace("k", Value::number(5));
       keys.push_back(5);
     }},
    {"the file written over in place, its times set back",
     [](std::vector<double>&) {
       const Stamp before = stamp_of("t.idx");
       {
         std::fstream f("t.idx", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(xb::idx::kFixedHeader + 1);
         f.write("\xff\xff\xff\xff", 4);
       }
       set_times("t.idx", before);
     }},
    {"the file cut short", [](std::vector<double>&) { std::filesystem::resize_file("t.idx", 7); }},
    {"the file removed", [](std::vector<double>&) { std::filesystem::remove("t.idx"); }},
    {"the file replaced by a copy of itself",
     [](std::vector<double>&) {
       std::filesystem::copy_file("t.idx", "copy.idx");
       std::filesystem::rename("copy.idx", "t.idx");
     }},
};

TEST_P(IndexReuse, AChangedTableOrFileHasTheFileWrittenAnew) {
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.what);
    build();
    const Stamp before = stamp_of("t.idx");
    let_time_pass();
    c.make(keys);
    build();
    EXPECT_NE(stamp_of("t.idx"), before);
    expect_right_entries();
  }
}

// Index files from a megabyte on are written aside by a thread of their own.
INSTANTIATE_TEST_SUITE_P(SmallAndWrittenAside, IndexReuse, ::testing::Values(40, 300000));

}  // namespace
