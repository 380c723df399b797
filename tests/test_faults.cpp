// Faults of the machine, end to end: a run interrupted by a signal, a
// working directory or files that cannot be written, and a full disk. Every
// one must leave the tables complete (readable by shapelib's dbfdump, file
// size = header + records) and the input tables unchanged except the nr
// field of intclass.dbf; a write that fails ends the run with exit code 2
// and a message naming the file.
//
// Read-only files and a small disk are made with mounts in a user and
// mount namespace of their own (unshare -Urm), which needs neither root nor
// any change outside the test; where the machine does not allow them, the
// tests say so and are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

using namespace fixtures;
namespace fs = std::filesystem;

const std::vector<std::string> kInputs = {"ti.dbf", "intclass.dbf", "ipc.dbf", "cos_ipc3.dbf",
                                          "cos_ipc4.dbf"};
const std::vector<std::string> kWrittenTables = {"rao.dbf", "vos.dbf", "temp.dbf"};

uint32_t record_count(const std::string& path) {
  const std::string head = read_file(path).substr(0, 8);
  if (head.size() < 8) return 0;
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | uint8_t(head[4 + size_t(i)]);
  return n;
}

// The inputs of `dir` (a directory of inputs as they were before the run)
// compared with those in `run_dir` after it: unchanged, and intclass.dbf
// changed in its nr field alone.
void expect_inputs_kept(const std::string& dir, const std::string& run_dir) {
  for (const auto& f : kInputs) {
    const std::string before = read_file(dir + "/" + f);
    const std::string after = read_file(run_dir + "/" + f);
    if (f == "intclass.dbf")
      EXPECT_TRUE(masked(after, "nr") == masked(before, "nr"))
          << f << " changed beyond its nr field";
    else
      EXPECT_TRUE(after == before) << f << " changed";
  }
}

// The tables in run_dir are complete; `placeholder` is a file the test put
// there in a table's place, which the run could not replace.
void expect_tables_complete(const std::string& run_dir, const std::string& placeholder = "") {
  EXPECT_TRUE(complete_table(run_dir + "/intclass.dbf"));
  for (const auto& t : kWrittenTables) {
    if (t != placeholder && exists(run_dir + "/" + t)) {
      EXPECT_TRUE(complete_table(run_dir + "/" + t));
    }
  }
}

// --- interrupts

std::string generator() {
  return (fs::path(TOLVARAN_EXE).parent_path().parent_path() / "bench" / "tolvaran-gen").string();
}

// 100000 patents over 30 years with cosine tables: a run of several
// seconds, one diversity row per window. Made once for the suite.
class Interrupt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "tolvaran-medium-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    data_ = tmpl;
    std::string out;
    ASSERT_EQ(run(generator() + " --size medium --seed 3 --out " + data_ + "/set 2>&1", &out), 0)
        << out;
    // A run to the end, for the rows it leaves in rao.dbf.
    ScratchDir whole;
    copy_set();
    const ProgramRun r = run_program("1");
    ASSERT_EQ(r.code, 0) << r.err;
    whole_run_rows_ = record_count("rao.dbf");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  static std::string set() { return data_ + "/set"; }
  static void copy_set() {
    for (const auto& f : kInputs) fs::copy_file(set() + "/" + f, f);
  }
  static inline std::string data_;
  static inline uint32_t whole_run_rows_ = 0;
};

TEST_F(Interrupt, SignalLeavesEveryTableComplete) {
  struct Moment {
    const char* name;
    bool (*ready)();
    bool windows_ran;  // rao.dbf exists by then
  };
  const Moment moments[] = {
      // The index on patnr is written just before every intclass record's nr
      // is rewritten.
      {"while intclass's nr is rewritten", [] { return exists("patnr1.idx"); }, false},
      {"after two windows", [] { return exists("rao.dbf") && record_count("rao.dbf") >= 2; }, true},
  };
  for (int sig : {SIGINT, SIGTERM})
    for (const Moment& m : moments) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + m.name);
      ScratchDir dir;
      copy_set();
      RunningProgram program("1");
      ASSERT_TRUE(program.wait_until(m.ready, 300)) << "the run ended before the moment came";
      program.signal(sig);
      const int status = program.wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << "status " << status << ": " << read_file(".stderr");
      // The signal cut the run short: rao.dbf holds fewer rows than a run
      // to the end leaves, or none yet. (A signal that comes after the last
      // window finds every table complete anyway.)
      EXPECT_LT(exists("rao.dbf") ? record_count("rao.dbf") : 0, whole_run_rows_);
      expect_inputs_kept(set(), ".");
      expect_tables_complete(".");
      // (vos.dbf is made anew in every window: the signal may come between
      // its erasing and its making. Where it is, it is complete.)
      if (m.windows_ran) {
        EXPECT_TRUE(exists("rao.dbf"));
        EXPECT_GE(record_count("rao.dbf"), 2u);
      }
    }
}

// --- mounts in a namespace of the test's own

// Whether this machine lets an unprivileged user and mount namespace mount
// a tmpfs; asked once.
bool mounts_allowed() {
  static const bool allowed = [] {
    ScratchDir dir;
    fs::create_directory("m");
    return run("unshare -Urm sh -c 'mount -t tmpfs -o size=64k none m' 2>/dev/null") == 0;
  }();
  return allowed;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void write_diversity_data() {
  write_ti({{"1", "1", "2005"}, {"2", "2", "2005"}, {"3", "3", "2005"}, {"4", "4", "2005"}});
  write_intclass({{"1", "A00A"}, {"2", "A01A"}, {"3", "A01A"}, {"4", "A01A"}});
  write_ipc(full_ipc());
  write_cosines("cos_ipc3.dbf", 2, [](int r, int c) { return r == c ? 1 : 0.2; });
  write_cosines("cos_ipc4.dbf", 2, [](int r, int c) { return r == c ? 1 : 0.6; });
}

// Runs the program in the working directory with the named files (or "."
// for the directory itself) mounted read-only over themselves.
ProgramRun run_with_read_only(const std::vector<std::string>& paths) {
  std::string mounts;
  for (const auto& p : paths)
    mounts += "mount --bind " + quoted(p) + " " + quoted(p) + " && mount -o remount,ro,bind " +
              quoted(p) + " " + quoted(p) + " && ";
  write_file(".stdin", "1");
  ProgramRun r;
  const std::string dir = fs::current_path().string();
  r.code = run("unshare -Urm sh -c " +
               quoted(mounts + "cd \"$0\" && exec timeout -s KILL 60 " TOLVARAN_EXE) + " " +
               quoted(dir) + " <.stdin >.stdout 2>.stderr");
  r.out = read_file(".stdout");
  r.err = read_file(".stderr");
  return r;
}

TEST(ReadOnly, WorkingDirectoryEndsTheRunNamingTheFirstFileWritten) {
  ScratchDir dir;
  write_diversity_data();
  fs::create_directory("before");
  for (const auto& f : kInputs) fs::copy_file(f, "before/" + f);
  ProgramRun r;
  if (mounts_allowed()) {
    r = run_with_read_only({"."});
  } else if (run("command -v setpriv >/dev/null") == 0) {
    // Without namespaces: a directory that an unprivileged user, who runs
    // the program, may read but not write. (The redirections are made by
    // this process before the user is changed.)
    fs::permissions(".", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    write_file(".stdin", "1");
    r.code = run("setpriv --reuid=65534 --regid=65534 --clear-groups timeout -s KILL 60 " +
                 std::string(TOLVARAN_EXE) + " <.stdin >.stdout 2>.stderr");
    r.err = read_file(".stderr");
  } else {
    GTEST_SKIP() << "neither mount namespaces (unshare -Urm) nor setpriv on this machine";
  }
  EXPECT_EQ(r.code, 2) << r.err;
  // The index on patnr is the first file the run writes; were an index that
  // cannot be written passed over, rewriting intclass.dbf would be.
  EXPECT_TRUE(r.err.rfind("tolvaran: error: ", 0) == 0 &&
              (r.err.find("patnr.idx") != std::string::npos ||
               r.err.find("intclass.dbf") != std::string::npos))
      << r.err;
  expect_inputs_kept("before", ".");
}

TEST(ReadOnly, FileThatCannotBeWrittenIsNamed) {
  if (!mounts_allowed()) GTEST_SKIP() << "mount namespaces (unshare -Urm) not allowed here";
  // Each file the run writes, in the order it writes them.
  const char* files[] = {"patnr.idx", "patnr1.idx",   "temp.dbf", "rao.dbf",  "fyear.idx",
                         "nr.idx",    "ipcnr.idx",    "vos.dbf",  "ipc.idx",  "labels.txt",
                         "temp.txt",  "vos32005.txt", "ipc3.vec", "ipc3.cls", "vos42005.txt",
                         "ipc4.vec",  "ipc4.cls"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    ScratchDir dir;
    write_diversity_data();
    fs::create_directory("before");
    for (const auto& in : kInputs) fs::copy_file(in, "before/" + in);
    write_file(f, "");
    const ProgramRun r = run_with_read_only({f});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.rfind("tolvaran: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(std::string(": ") + f), std::string::npos) << r.err;
    expect_inputs_kept("before", ".");
    expect_tables_complete(".", f);
  }
}

// One output file on a disk of its own that is full from the start, or
// after its first 4096 bytes: a tmpfs of one page mounted over the file.
// Every other file has room, so the run meets the full disk in that file.
TEST(FullDisk, FileOnAFullDiskIsNamed) {
  if (!mounts_allowed()) GTEST_SKIP() << "mount namespaces (unshare -Urm) not allowed here";
  struct Case {
    const char* file;
    bool page_free;  // the first 4096 bytes fit
  };
  const Case cases[] = {
      {"patnr.idx", false},
      {"patnr1.idx", false},
      {"fyear.idx", false},
      {"nr.idx", false},
      {"ipcnr.idx", false},
      {"ipc.idx", false},
      {"labels.txt", false},
      {"temp.txt", false},
      {"vos32005.txt", false},
      {"ipc3.vec", false},
      {"ipc3.cls", false},
      {"vos42005.txt", false},
      {"ipc4.vec", false},
      {"ipc4.cls", false},
      // Files longer than a page: the disk fills up in the middle of them.
      {"temp.txt", true},
      {"vos32005.txt", true},
      {"vos42005.txt", true},
      {"ipc4.vec", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.page_free ? ", full after a page" : ", full"));
    ScratchDir dir;
    write_diversity_data();
    fs::create_directory("before");
    for (const auto& in : kInputs) fs::copy_file(in, "before/" + in);
    fs::create_directory(".small");
    write_file(c.file, "");
    write_file(".stdin", "1");
    const std::string script =
        std::string("mount -t tmpfs -o size=4k none .small && : >.small/f || exit 90\n") +
        (c.page_free ? "" : "head -c 4096 /dev/zero >.small/filler 2>/dev/null\n") +
        "mount --bind .small/f " + c.file +
        " || exit 90\n"
        "exec timeout -s KILL 60 " TOLVARAN_EXE;
    const int code = run("unshare -Urm sh -c " + quoted(script) + " <.stdin >.stdout 2>.stderr");
    const std::string err = read_file(".stderr");
    EXPECT_EQ(code, 2) << err;
    EXPECT_EQ(err.rfind("tolvaran: error: ", 0), 0u) << err;
    EXPECT_NE(err.find(std::string(": ") + c.file + "\n"), std::string::npos) << err;
    expect_inputs_kept("before", ".");
    expect_tables_complete(".");
  }
}

// The disk fills up at every point of a run in turn: a tmpfs of its own
// for each run, with all but `room` bytes taken before the program starts.
// Each run must end complete (exit 0) or with exit 2 naming the file it
// could not write, never by a signal, and leave every table complete.
TEST(FullDisk, EveryWriteThatFailsEndsTheRunNamingItsFile) {
  if (!mounts_allowed()) GTEST_SKIP() << "mount namespaces (unshare -Urm) not allowed here";
  ScratchDir dir;
  fs::create_directory("in");
  fs::current_path("in");
  write_diversity_data();
  fs::current_path("..");
  write_file(".stdin", "1");

  std::set<std::string> named;
  bool completed = false;
  for (int room = 0; room <= 256 * 1024 && !completed; room += 4096) {
    SCOPED_TRACE("room " + std::to_string(room));
    fs::remove_all("disk");
    fs::remove_all("after");
    fs::create_directory("disk");
    fs::create_directory("after");
    const std::string script =
        "mount -t tmpfs -o size=1m none disk && cp in/* disk/ && cd disk || exit 90\n"
        "free=$(( $(stat -f -c %a .) * $(stat -f -c %S .) - " +
        std::to_string(room) +
        " ))\n"
        "if [ $free -gt 0 ]; then head -c $free /dev/zero >.filler; fi\n"
        "timeout -s KILL 60 " TOLVARAN_EXE
        " <../.stdin >../.stdout 2>../.stderr\n"
        "echo $? >../.code\n"
        "rm -f .filler && cp -a . ../after/";
    ASSERT_EQ(run("unshare -Urm sh -c " + quoted(script)), 0);
    const int code = std::stoi(read_file(".code"));
    const std::string err = read_file(".stderr");
    if (code == 0) {
      completed = true;
    } else {
      EXPECT_EQ(code, 2) << err;
      EXPECT_EQ(err.rfind("tolvaran: error: ", 0), 0u) << err;
      const size_t at = err.rfind(": ");
      if (at != std::string::npos)
        named.insert(err.substr(at + 2, err.find_first_of(",\n", at) - at - 2));
    }
    expect_inputs_kept("in", "after");
    expect_tables_complete("after");
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(completed) << "no run had room enough";
  for (const char* f : {"patnr.idx", "rao.dbf", "vos.dbf", "vos32005.txt", "vos42005.txt"})
    EXPECT_TRUE(named.count(f)) << "no run ran out of room writing " << f;
}

}  // namespace
