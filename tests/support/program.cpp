/*
 * Runs the built program as a child process and checks the table files it leaves. run_with_prefix
 * and RunningProgram send the program's standard streams through .stdin, .stdout and .stderr in
 * the working directory, so callers must run inside a ScratchDir. run_with_prefix deletes these
 * files after reading them. RunningProgram leaves them for the test to read while the child runs.
 * complete_table and masked read the header fields directly with u16 and u32 (low byte first),
 * without the table layer. The write_* helpers build the patent data set's tables through
 * write_table.
 */
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fixtures {

namespace {

// The prefix goes in front of the program path: run_program(input, 60) runs the program under
// "timeout -s KILL 60 ". The redirection files are removed afterwards, so later comparisons of the
// directory do not see them.
ProgramRun run_with_prefix(const std::string& prefix, const std::string& input) {
  write_file(".stdin", input);
  ProgramRun r;
  r.code = run(prefix + TOLVARAN_EXE + " <.stdin >.stdout 2>.stderr");
  r.out = read_file(".stdout");
  r.err = read_file(".stderr");
  std::remove(".stdin");
  std::remove(".stdout");
  std::remove(".stderr");
  return r;
}

unsigned u16(const std::string& b, size_t at) {
  return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}

uint32_t u32(const std::string& b, size_t at) {
  return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

// A stored name uses all 11 bytes with no terminating zero, so strnlen bounds the read. Bytes go
// through uint8_t before toupper, so no negative char is passed.
bool same_name(const char* stored, const std::string& name) {
  std::string s(stored, strnlen(stored, 11));
  if (s.size() != name.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (std::toupper(uint8_t(s[i])) != std::toupper(uint8_t(name[i]))) return false;
  return true;
}

}  // namespace

ProgramRun run_program(const std::string& input) { return run_with_prefix("", input); }

ProgramRun run_program(const std::string& input, int seconds) {
  return run_with_prefix("timeout -s KILL " + std::to_string(seconds) + " ", input);
}

// Exit code 127 from the child means an open or exec failed. A failed fork marks the object ended,
// so kill and waitpid are never called with pid -1.
RunningProgram::RunningProgram(const std::string& input) {
  write_file(".stdin", input);
  pid_ = fork();
  if (pid_ == 0) {
    const int in = ::open(".stdin", O_RDONLY);
    const int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    execl(TOLVARAN_EXE, TOLVARAN_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) ended_ = true;
}

RunningProgram::~RunningProgram() {
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  // Reaping after the kill leaves no zombie process.
  wait();
}

bool RunningProgram::wait_until(const std::function<bool()>& ready, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // WNOHANG checks for the end without blocking. Once the child is reaped, ended_ stops later
    // calls from waiting on a pid that is gone.
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    if (ended_) return false;
    // The end is checked before ready. A condition that becomes true only because the program
    // finished still gives false.
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void RunningProgram::signal(int sig) {
  if (!ended_) ::kill(pid_, sig);
}

int RunningProgram::wait() {
  // If waitpid fails, status_ keeps its previous value, which starts at 0.
  if (!ended_ && waitpid(pid_, &status_, 0) == pid_) ended_ = true;
  return status_;
}

::testing::AssertionResult complete_table(const std::string& path) {
  if (!exists(path)) return ::testing::AssertionFailure() << path << " does not exist";
  const std::string b = read_file(path);
  // Only two version bytes are accepted. Fewer than 12 bytes cannot hold the counts read below.
  if (b.size() < 12 || (uint8_t(b[0]) != 0x03 && uint8_t(b[0]) != 0x83))
    return ::testing::AssertionFailure() << path << " has no dBASE III header";
  // uint64_t keeps count x length from overflowing. A 129-byte header with 4 records of 21 bytes
  // expects 213 bytes, or 214 if the last byte is 0x1A.
  const uint64_t expected = u16(b, 8) + uint64_t(u32(b, 4)) * u16(b, 10);
  if (b.size() != expected && !(b.size() == expected + 1 && b.back() == 0x1A))
    return ::testing::AssertionFailure() << path << " is " << b.size() << " bytes, its header says "
                                         << expected << " (" << u32(b, 4) << " records)";
  // Every record begins with its deletion mark, a blank or an asterisk.
  for (uint32_t r = 0; r < u32(b, 4); ++r) {
    const char mark = b[u16(b, 8) + size_t(r) * u16(b, 10)];
    if (mark != ' ' && mark != '*')
      return ::testing::AssertionFailure() << path << ": record " << r + 1 << " begins with byte "
                                           << int(uint8_t(mark)) << ", not a deletion mark";
  }
  // dbfdump ends with 0 after failed reads too; it says so on its error
  // output, and prints the failure to open on its standard output.
  std::string said;
  // "2>&1 >/dev/null" sends dbfdump's error output into said and discards its standard output. The
  // shell then prints at most 2000 characters of said and exits with dbfdump's own code.
  const int code =
      run("said=$(dbfdump '" + path + "' 2>&1 >/dev/null); c=$?; printf %.2000s \"$said\"; exit $c",
          &said);
  if (code != 0 || !said.empty())
    return ::testing::AssertionFailure()
           << "dbfdump cannot read " << path << " (exit " << code << "): " << said;
  return ::testing::AssertionSuccess();
}

std::string masked(std::string image, const std::string& field) {
  if (image.size() < 32) return image;
  const size_t header_len = u16(image, 8), reclen = u16(image, 10);
  const uint32_t count = u32(image, 4);
  // Once past the size check, the date is always zeroed, even when the field is missing.
  image[1] = image[2] = image[3] = 0;
  // Offset 1 skips the deletion mark, and each descriptor's width is added to it. In intclass.dbf,
  // nr starts at 1 + 10 = 11.
  size_t offset = 1;
  for (size_t d = 32; d + 32 <= header_len && d + 32 <= image.size() && image[d] != 0x0D; d += 32) {
    size_t width = uint8_t(image[d + 16]);
    // The high byte of a character width is read from byte 17, as dbf_image writes it.
    if (image[d + 11] == 'C') width += 256 * uint8_t(image[d + 17]);
    if (same_name(&image[d], field)) {
      for (uint32_t r = 0; r < count; ++r) {
        const size_t at = header_len + r * reclen + offset;
        // Masking stops at the first record that the image cuts short.
        if (at + width > image.size()) break;
        image.replace(at, width, width, '\0');
      }
      return image;
    }
    offset += width;
  }
  return image;
}

void write_ti(const std::vector<std::vector<std::string>>& rows) {
  write_table("ti.dbf", {{"patnr", 'N', 10}, {"nr", 'N', 10}, {"fyear", 'N', 4}}, rows);
}

void write_intclass(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> full;
  // at() throws for a row of fewer than two cells; nr is left blank.
  for (const auto& r : rows) full.push_back({r.at(0), "", r.at(1)});
  write_table("intclass.dbf", {{"patnr", 'N', 10}, {"nr", 'N', 10}, {"ipc", 'C', 15}}, full);
}

void write_ipc(const std::vector<IpcClass>& classes) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : classes)
    rows.push_back({c.id, c.code, c.label, c.x, c.y, "0", c.count, c.cluster});
  write_table("ipc.dbf", ipc_columns(), rows);
}

std::vector<Col> ipc_columns() {
  return {{"id", 'N', 4},    {"ipc", 'C', 15},      {"label", 'C', 20}, {"x", 'N', 10, 4},
          {"y", 'N', 10, 4}, {"weight", 'N', 8, 4}, {"count", 'N', 8},  {"cluster", 'N', 4}};
}

std::vector<IpcClass> full_ipc() {
  std::vector<std::string> codes3;
  // i = 100 gives "B00" and i = 123 gives "B23".
  for (int i = 0; i < 124; ++i) {
    char code[4];
    std::snprintf(code, sizeof code, "%c%02d", i < 100 ? 'A' : 'B', i % 100);
    codes3.push_back(code);
  }
  std::vector<IpcClass> classes;
  for (int i = 0; i < 124; ++i)
    classes.push_back(
        {std::to_string(i + 1), codes3[size_t(i)], "Class " + codes3[size_t(i)], "0", "0"});
  for (int k = 0; k < 630; ++k) {
    // k = 124 gives "A00B"; k = 629 gives 629 % 124 = 9 and 629 / 124 = 5, so "A09F".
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
