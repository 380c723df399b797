// A signal that ends the run may come at any moment of the table layer's
// work: while a table is made anew, while records are appended, while the
// file grows by the room for further records. Whenever it comes, every
// table file left must be a complete table.
//
// A child process writes tables in a loop; the parent sends it a signal
// at a random moment, waits for it to end by the signal and checks every
// table in its directory, again and again for a bounded time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "xbase/dbf.h"
#include "xbase/signals.h"
#include "xbase/value.h"

namespace {

using fixtures::read_file;
using fixtures::ScratchDir;
using xb::DbfTable;
using xb::FieldDesc;
using xb::Value;
namespace fs = std::filesystem;

uint32_t u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
uint32_t u16(const std::string& b, size_t at) {
  return uint32_t(static_cast<unsigned char>(b[at])) |
         uint32_t(static_cast<unsigned char>(b[at + 1])) << 8;
}

// A complete table: a version byte, descriptors ended by 0x0D where the
// header length says, exactly as many records as the header counts, each
// beginning with a deletion mark (blank or '*').
::testing::AssertionResult complete(const std::string& path) {
  const std::string b = read_file(path);
  if (b.size() < 33 || (uint8_t(b[0]) != 0x03 && uint8_t(b[0]) != 0x83))
    return ::testing::AssertionFailure() << path << ": no header (" << b.size() << " bytes)";
  const uint32_t header_len = u16(b, 8), reclen = u16(b, 10), count = u32(b, 4);
  if (header_len < 33 || header_len > b.size() || b[header_len - 1] != 0x0D)
    return ::testing::AssertionFailure() << path << ": header not ended by 0x0D";
  const uint64_t expected = header_len + uint64_t(count) * reclen;
  if (b.size() != expected)
    return ::testing::AssertionFailure() << path << ": " << b.size() << " bytes, its header says "
                                         << expected << " (" << count << " records)";
  for (uint32_t r = 0; r < count; ++r) {
    const char mark = b[header_len + size_t(r) * reclen];
    if (mark != ' ' && mark != '*')
      return ::testing::AssertionFailure() << path << ": record " << r + 1 << " was never written";
  }
  return ::testing::AssertionSuccess();
}

const std::vector<FieldDesc> kFields = {{"CODE", 'C', 6}, {"WEIGHT", 'N', 8, 3}};

void append(DbfTable& t, double weight) {
  const uint32_t r = t.append_blank();
  t.put(r, 0, Value::chr("A01B"));
  t.put(r, 1, Value::number(weight));
}

// The child's work, until a signal ends it: one table kept open and
// growing by a record a round, and one made anew every round, filled with
// a few records (sometimes enough to grow its file more than once) and
// closed. Writes a byte to ready_fd once the loop runs.
[[noreturn]] void write_tables(int ready_fd, bool helper_thread) {
  xb::install_signal_handlers();
  if (helper_thread) {
    // A thread that takes no part in the tables, as the index writer:
    // a signal sent to the process may be delivered to it.
    std::thread([] {
      for (;;) pause();
    }).detach();
  }
  std::unique_ptr<DbfTable> kept = DbfTable::create("kept.dbf", kFields);
  for (uint32_t round = 0;; ++round) {
    append(*kept, round);
    std::unique_ptr<DbfTable> made = DbfTable::create("made.dbf", kFields);
    for (uint32_t i = 0; i < round % 150; ++i) append(*made, i);
    made->close();
    if (round == 0 && write(ready_fd, "r", 1) != 1) _exit(3);
  }
}

struct Case {
  const char* name;
  int sig;
  bool helper_thread;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One child interrupted at a random moment up to `max_delay` after it
// started writing; the tables it leaves are checked.
::testing::AssertionResult interrupt_once(const Case& c, std::chrono::microseconds delay) {
  int ready[2];
  if (pipe(ready) != 0) return ::testing::AssertionFailure() << "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    try {
      write_tables(ready[1], c.helper_thread);
    } catch (const std::exception&) {
      _exit(4);
    }
  }
  close(ready[1]);
  char byte;
  const bool started = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (started) std::this_thread::sleep_for(delay);
  kill(pid, c.sig);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!started || !WIFSIGNALED(status) || WTERMSIG(status) != c.sig)
    return ::testing::AssertionFailure()
           << "the child did not end by the signal: status " << status;
  for (const auto& entry : fs::directory_iterator("."))
    if (auto ok = complete(entry.path().filename().string()); !ok) return ok;
  return ::testing::AssertionSuccess();
}

class Interrupts : public ::testing::TestWithParam<Case> {};

TEST_P(Interrupts, LeaveEveryTableComplete) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    ScratchDir dir;
    ++rounds;
    const auto ok = interrupt_once(GetParam(), std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(ok) << "interrupt " << rounds;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts,
                         ::testing::Values(Case{"Int", SIGINT, false},
                                           Case{"TermWithAThread", SIGTERM, true},
                                           Case{"HupWithAThread", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
