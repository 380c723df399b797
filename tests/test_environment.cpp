// The program in the surroundings it meets besides a person at a terminal,
// end to end: standard descriptors closed by whoever started it, a second
// run in the same directory, and a keyboard on a terminal while standard
// output goes to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/tmux.h"

namespace {

using namespace fixtures;
namespace fs = std::filesystem;

const std::vector<std::string> kInputs = {"ti.dbf", "intclass.dbf", "ipc.dbf", "cos_ipc3.dbf",
                                          "cos_ipc4.dbf"};

double cos3(int r, int c) { return r == c ? 1 : 0.2; }
double cos4(int r, int c) { return r == c ? 1 : 0.6; }

// One patent a year from 2001 on, for `years` years, with classes of both
// levels, and cosine tables. With three years a width of 1 gives three
// windows, a width of 2 two.
void write_set(const std::string& dir, int years = 3) {
  fs::create_directory(dir);
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  std::vector<std::vector<std::string>> ti, intclass = {{"1", "A00A"}};
  for (int i = 1; i <= years; ++i) {
    ti.push_back({std::to_string(i), std::to_string(i), std::to_string(2000 + i)});
    intclass.push_back({std::to_string(i), i % 2 ? "A01A" : "A00A"});
  }
  write_ti(ti);
  write_intclass(intclass);
  write_ipc(full_ipc());
  write_cosines("cos_ipc3.dbf", 2, cos3);
  write_cosines("cos_ipc4.dbf", 2, cos4);
  fs::current_path(back);
}

void copy_inputs(const std::string& from, const std::string& to) {
  fs::create_directory(to);
  for (const auto& f : kInputs) fs::copy_file(from + "/" + f, to + "/" + f);
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = read_file(e.path().string());
  return files;
}

// The same, with each file's time of last change: what a run that writes
// nothing leaves as it was.
std::map<std::string, std::pair<std::string, fs::file_time_type>> state_of(const std::string& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> state;
  for (const auto& e : fs::directory_iterator(dir))
    state[e.path().filename().string()] = {read_file(e.path().string()), e.last_write_time()};
  return state;
}

// The inputs in `dir` as they are in `before`; intclass.dbf changed in its
// nr field alone.
void expect_inputs_kept(const std::string& before, const std::string& dir) {
  for (const auto& f : kInputs) {
    const std::string was = read_file(before + "/" + f), is = read_file(dir + "/" + f);
    if (f == "intclass.dbf")
      EXPECT_TRUE(masked(is, "nr") == masked(was, "nr")) << f << " changed beyond its nr field";
    else
      EXPECT_TRUE(is == was) << f << " changed";
  }
}

void expect_same_files(const std::string& dir, const std::string& expected_dir) {
  const auto got = files_in(dir), want = files_in(expected_dir);
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end())
      ADD_FAILURE() << name << " is missing";
    else
      EXPECT_TRUE(it->second == bytes) << name << " differs from a lone run's";
  }
  for (const auto& [name, bytes] : got)
    EXPECT_TRUE(want.count(name)) << name << " is there, a lone run leaves no such file";
}

// Runs the program in `dir` with `keys` on standard input, then the shell
// redirections `more` (which may close a descriptor); standard output and
// error go to files beside the directory.
ProgramRun run_in(const std::string& dir, const std::string& keys, const std::string& more = "") {
  write_file(dir + ".in", keys);
  ProgramRun r;
  r.code = run("cd " + dir + " && exec timeout -s KILL 60 " TOLVARAN_EXE " <../" + dir +
               ".in >../" + dir + ".out 2>../" + dir + ".err " + more);
  r.out = read_file(dir + ".out");
  r.err = read_file(dir + ".err");
  return r;
}

std::string refusal(const std::string& dir) {
  return "tolvaran: error: another run is using the directory: " + fs::canonical(dir).string() +
         "\n";
}

// --- closed standard descriptors

TEST(ClosedDescriptors, RunAsWithThemOpen) {
  struct Case {
    const char* closing;  // the shell's redirections
    const char* keys;     // standard input while it is open
    bool out_open, err_open;
  } cases[] = {
      {"<&-", "", true, true},  // no input: the default width, as at end of input
      {">&-", "2", false, true},
      {"2>&-", "2", true, false},
      {"<&- >&- 2>&-", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closing);
    ScratchDir scratch;
    // Twenty windows: the console's lines fill its buffer and are written
    // out while the tables are open.
    write_set("inputs", 20);
    copy_inputs("inputs", "lone");
    copy_inputs("inputs", "run");
    const ProgramRun lone = run_in("lone", c.keys);
    ASSERT_EQ(lone.code, 0) << lone.err;

    const ProgramRun r = run_in("run", c.keys, c.closing);
    EXPECT_EQ(r.code, lone.code) << r.err;
    if (c.out_open) {
      EXPECT_EQ(r.out, lone.out);
    }
    if (c.err_open) {
      EXPECT_EQ(r.err, "");
    }
    expect_inputs_kept("inputs", "run");
    expect_same_files("run", "lone");
  }
}

// --- one run at a time in a directory

// The program started in `dir`, its keys on a pipe that the test writes,
// standard output and error in files beside the directory.
class StartedRun {
 public:
  StartedRun(const std::string& dir, const std::string& name) : name_(name) {
    int keys[2];
    if (::pipe(keys) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      const int out = ::open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
      ::dup2(keys[0], 0), ::dup2(out, 1), ::dup2(err, 2);
      ::close(keys[0]), ::close(keys[1]), ::close(out), ::close(err);
      ::execl(TOLVARAN_EXE, TOLVARAN_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(keys[0]);
    keys_ = keys[1];
  }
  ~StartedRun() {
    if (keys_ >= 0) ::close(keys_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  // The keys, then the end of input. A run that has ended unread does not
  // end the test.
  void type(const std::string& keys) {
    if (keys_ < 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t n = ::write(keys_, keys.data(), keys.size());
    ::close(keys_);
    keys_ = -1;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  // Whether the program is waiting for its key: the question is out.
  bool asking() { return read_file(name_ + ".out").find("interval?") != std::string::npos; }
  // The status as waitpid gives it; its output in `r`.
  int wait(ProgramRun* r = nullptr) {
    if (pid_ > 0 && !ended_ && ::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
    if (r) {
      r->code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
      r->out = read_file(name_ + ".out");
      r->err = read_file(name_ + ".err");
    }
    return status_;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  int keys_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

TEST(DirectoryLock, LockHeldElsewhereRefusesTheRunBeforeItWritesAnything) {
  ScratchDir scratch;
  write_set("data");
  const int held = ::open("data", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto before = state_of("data");

  const ProgramRun refused = run_in("data", "1");
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, refusal("data"));
  EXPECT_EQ(refused.out, "") << "the refused run started its console";
  EXPECT_TRUE(state_of("data") == before) << "the refused run changed the directory";

  // Released, the lock leaves nothing behind that stops the next run.
  ::close(held);
  const ProgramRun next = run_in("data", "1");
  EXPECT_EQ(next.code, 0) << next.err;
}

TEST(DirectoryLock, RunWaitingForItsKeyHoldsTheLockUntilItEnds) {
  struct Case {
    const char* name;
    bool answered;  // else the waiting run is killed
  } cases[] = {{"answered", true}, {"killed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    write_set("data");
    copy_inputs("data", "lone");
    ASSERT_EQ(run_in("lone", "2").code, 0);

    StartedRun first("data", "first");
    ASSERT_TRUE(eventually([&] { return first.asking(); })) << "the first run never asked";
    const auto before = state_of("data");
    const ProgramRun second = run_in("data", "2");
    EXPECT_EQ(second.code, 2);
    EXPECT_EQ(second.err, refusal("data"));
    EXPECT_TRUE(state_of("data") == before) << "the refused run changed the directory";

    ProgramRun r;
    if (c.answered) {
      first.type("2");
      first.wait(&r);
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      first.kill();
      EXPECT_TRUE(WIFSIGNALED(first.wait()));
      // A killed run leaves no stale lock.
      r = run_in("data", "2");
      EXPECT_EQ(r.code, 0) << r.err;
    }
    expect_same_files("data", "lone");
  }
}

std::string generator() {
  return (fs::path(TOLVARAN_EXE).parent_path().parent_path() / "bench" / "tolvaran-gen").string();
}

// 100000 patents with cosine tables: a run long enough that two runs
// started together overlap.
TEST(DirectoryLock, TwoRunsStartedTogetherOneCompletesOneIsRefused) {
  ScratchDir scratch;
  std::string said;
  ASSERT_EQ(run(generator() + " --size medium --seed 5 --out set 2>&1", &said), 0) << said;
  copy_inputs("set", "lone");
  copy_inputs("set", "data");
  const ProgramRun lone = run_in("lone", "1");
  ASSERT_EQ(lone.code, 0) << lone.err;

  StartedRun a("data", "a"), b("data", "b");
  a.type("1");
  b.type("1");
  ProgramRun ra, rb;
  const int status_a = a.wait(&ra), status_b = b.wait(&rb);
  ASSERT_FALSE(WIFSIGNALED(status_a)) << "killed by signal " << WTERMSIG(status_a);
  ASSERT_FALSE(WIFSIGNALED(status_b)) << "killed by signal " << WTERMSIG(status_b);
  ASSERT_EQ(std::multiset<int>({ra.code, rb.code}), std::multiset<int>({0, 2})) << ra.err << rb.err;
  const ProgramRun& done = ra.code == 0 ? ra : rb;
  const ProgramRun& refused = ra.code == 0 ? rb : ra;
  EXPECT_EQ(refused.err, refusal("data"));
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(done.out, lone.out);
  expect_same_files("data", "lone");
}

// --- the keyboard on a terminal, standard output to a file

TEST(KeyboardTerminal, KeyWithoutEnterWhileStandardOutputGoesToAFile) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* keys;   // as tmux send-keys names them
    const char* bytes;  // the same key as a byte of standard input
    std::set<std::string> first_years;
  } cases[] = {
      {"2", "2", {"2001", "2002"}},
      {"Escape", "\x1b", {"2001", "2002", "2003"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ScratchDir scratch;
    write_set("run");
    copy_inputs("run", "lone");
    const ProgramRun lone = run_in("lone", c.bytes);
    ASSERT_EQ(lone.code, 0) << lone.err;

    Tmux tmux;
    ASSERT_EQ(tmux.start("cd " + scratch.path() +
                         "/run && " TOLVARAN_EXE " >../run.out; echo $? >../run.code"),
              0);
    ASSERT_TRUE(eventually([&] { return tmux.shows("interval? 1"); }))
        << "the question is not on the terminal:\n"
        << tmux.screen();
    tmux.run("send-keys -t main " + std::string(c.keys));
    ASSERT_TRUE(eventually([&] { return read_file("run.code") != ""; }))
        << "the key was not taken:\n"
        << tmux.screen();
    EXPECT_EQ(read_file("run.code"), "0\n");

    std::set<std::string> years;
    for (const auto& [name, bytes] : files_in("run"))
      if (name.rfind("vos3", 0) == 0) years.insert(name.substr(4, 4));
    EXPECT_EQ(years, c.first_years);
    // The file receives the console's lines as without a terminal.
    EXPECT_EQ(read_file("run.out"), lone.out);
    expect_same_files("run", "lone");
  }
}

}  // namespace
