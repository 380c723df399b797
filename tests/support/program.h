// Running the built program in the working directory, and the tables of a
// small patent data set.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fixtures {

struct ProgramRun {
  int code = -1;
  std::string out;  // standard output: the console's lines
  std::string err;  // standard error: the error handler's message
};

// Runs tolvaran in the working directory with `input` as standard input.
ProgramRun run_program(const std::string& input);
// The same, killed after `seconds`: a run that hangs ends with a code other
// than the program's own (timeout's 124, or -1 for a death by signal).
ProgramRun run_program(const std::string& input, int seconds);

// tolvaran started in the working directory with `input` as standard
// input (standard output to .stdout, error output to .stderr), running
// while the test watches it.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& input);
  // A program still running is killed.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Polls `ready` every millisecond until it holds, the program ends or
  // `seconds` pass; true when it holds with the program still running.
  bool wait_until(const std::function<bool()>& ready, double seconds);
  void signal(int sig);
  // Waits for the end; the status as waitpid gives it.
  int wait();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Whether a table file is complete as an independent reader sees it: a
// dBASE III version byte, a file size of header length + record count x
// record length (one end-of-file byte 0x1A after the records allowed),
// every record beginning with a deletion mark, and shapelib's dbfdump
// reading every record without a word on its error output. (dbfdump's
// exit code says nothing: it ends with 0 on a table cut short.)
::testing::AssertionResult complete_table(const std::string& path);

// The bytes of a dBASE file with what a run may change in that file set to
// 0: the date of the last change (bytes 1 to 3) and the named field (found
// without regard to case) in every record. Read from the header alone,
// without the table layer; the image is returned unchanged when it is too
// short to hold a header or lacks the field.
std::string masked(std::string image, const std::string& field);

// ti.dbf: patnr N(10,0), nr N(10,0), fyear N(4,0); one row per patent
// {patnr, nr, fyear}.
void write_ti(const std::vector<std::vector<std::string>>& rows);
// intclass.dbf: patnr N(10,0), nr N(10,0), ipc C(15); rows {patnr, ipc}.
void write_intclass(const std::vector<std::vector<std::string>>& rows);

struct IpcClass {
  std::string id, code, label, x, y;
  std::string count = "0";
  std::string cluster = "1";
};
// ipc.dbf: id N(4,0), ipc C(15), label C(20), x N(10,4), y N(10,4),
// weight N(8,4), count N(8,0), cluster N(4,0).
void write_ipc(const std::vector<IpcClass>& classes);
// The columns of that ipc.dbf.
std::vector<Col> ipc_columns();
// The 124 three-character classes A00..A99, B00..B23 (ids 1..124), then
// 630 four-character classes: class k (0-based) is the three-character
// code of k % 124 followed by the letter 'A' + k / 124 (ids 125..754).
std::vector<IpcClass> full_ipc();

// A cosine table of rows x rows numeric fields N(8,4) named C1, C2, ...;
// cell(r, c) gives the value of row r, column c (1-based).
void write_cosines(const std::string& path, int rows, double (*cell)(int, int));

}  // namespace fixtures
