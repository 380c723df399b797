// Output names that lead to a file the run uses, end to end: a symbolic or
// hard link from a name that the run writes, erases or creates (its tables,
// index files, text, scratch, map, vertex and class files) to an input
// table or to a table open in the run. The run must refuse the name with a
// runtime error naming it (exit code 2, no signal) before it changes
// anything through it: the linked table keeps its bytes, and the link is
// still there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

using namespace fixtures;
namespace fs = std::filesystem;

double cos3(int r, int c) { return r == c ? 1 : 0.2; }
double cos4(int r, int c) { return r == c ? 1 : 0.6; }

// Two windows, 2005 and 2006, with the diversity: the run opens every
// input table and writes every kind of output file in each window.
void write_data() {
  write_ti({{"1", "101", "2005"}, {"2", "102", "2005"}, {"3", "103", "2006"}});
  write_intclass({{"1", "A00A"}, {"2", "A01A"}, {"3", "A01A"}, {"3", "A00A"}});
  write_ipc(full_ipc());
  write_cosines("cos_ipc3.dbf", 2, cos3);
  write_cosines("cos_ipc4.dbf", 2, cos4);
}

const std::vector<std::string> kInputs = {"ti.dbf", "intclass.dbf", "ipc.dbf", "cos_ipc3.dbf",
                                          "cos_ipc4.dbf"};

// Every name the run writes or erases, in the order the run first meets
// them; the last two belong to the second window.
const std::vector<std::string> kOutputs = {
    "patnr.idx", "patnr1.idx", "temp.dbf",     "rao.dbf",      "fyear.idx",
    "nr.idx",    "ipcnr.idx",  "vos.dbf",      "ipc.idx",      "labels.txt",
    "temp.txt",  "temp2.txt",  "vos32005.txt", "vos42005.txt", "ipc3.vec",
    "ipc4.vec",  "ipc3.cls",   "ipc4.cls",     "vos32006.txt", "vos42006.txt"};

// The names met before the run rewrites intclass.dbf's nr.
bool before_rewrite(const std::string& output) {
  return output == "patnr.idx" || output == "patnr1.idx";
}

std::string without_date(std::string image) {
  if (image.size() >= 4) image[1] = image[2] = image[3] = 0;
  return image;
}

uint32_t record_count(const std::string& image) {
  uint32_t n = 0;
  for (int i = 7; i >= 4 && size_t(i) < image.size(); --i) n = n << 8 | uint8_t(image[size_t(i)]);
  return n;
}

// intclass.dbf as a run that completes leaves it: its nr rewritten.
const std::string& prepared_intclass() {
  static const std::string image = [] {
    ScratchDir dir;
    write_data();
    const ProgramRun r = run_program("1", 60);
    EXPECT_EQ(r.code, 0) << r.err;
    return without_date(read_file("intclass.dbf"));
  }();
  return image;
}

enum class Link { Symbolic, Hard };

struct Case {
  std::string output;
  std::string target;
  Link link;
  std::string text;  // the error's text before the output's name
};

std::string describe(const Case& c) {
  return c.output + (c.link == Link::Symbolic ? " -> " : " = ") + c.target;
}

std::string same_file_text(const std::string& target) {
  return "output file is the same file as " + target + ", which the run is using";
}

// The run on the data set with the case's link in place; every input
// table as the refusal must leave it.
void expect_refused(const Case& c) {
  SCOPED_TRACE(describe(c));
  ScratchDir dir;
  write_data();
  if (c.link == Link::Symbolic) {
    ASSERT_EQ(symlink(c.target.c_str(), c.output.c_str()), 0);
  } else {
    ASSERT_EQ(link(c.target.c_str(), c.output.c_str()), 0);
  }
  std::vector<std::string> before;
  for (const auto& f : kInputs) before.push_back(read_file(f));

  const ProgramRun r = run_program("1", 60);

  EXPECT_EQ(r.code, 2) << r.err;  // a signal gives 128 + its number
  EXPECT_EQ(r.err, "tolvaran: error: " + c.text + ": " + c.output + "\n");
  for (size_t i = 0; i < kInputs.size(); ++i) {
    const std::string after = read_file(kInputs[i]);
    if (kInputs[i] == "intclass.dbf" && !before_rewrite(c.output))
      EXPECT_TRUE(without_date(after) == prepared_intclass()) << "intclass.dbf beyond its nr";
    else
      EXPECT_TRUE(after == before[i]) << kInputs[i] << " changed";
  }
  EXPECT_TRUE(fs::equivalent(c.output, c.target)) << "the link was removed";
  if (c.link == Link::Symbolic) {
    EXPECT_TRUE(fs::is_symlink(c.output));
  }
}

TEST(Links, OutputsLinkedToThePatentTablesAreRefused) {
  prepared_intclass();
  for (const char* target : {"ti.dbf", "intclass.dbf"})
    for (const std::string& output : kOutputs)
      for (Link link : {Link::Symbolic, Link::Hard}) {
        // rao.dbf is made while both patent tables are open.
        const std::string text =
            output == "rao.dbf" ? "cannot replace a table that is open" : same_file_text(target);
        expect_refused({output, target, link, text});
      }
}

// The class table and the cosine tables are open only within a window, or
// not yet, when the name is met; they are guarded for the whole run.
TEST(Links, OutputsLinkedToTheClassAndCosineTablesAreRefused) {
  prepared_intclass();
  for (const char* target : {"ipc.dbf", "cos_ipc3.dbf", "cos_ipc4.dbf"})
    for (const char* output : {"patnr.idx", "temp.dbf", "rao.dbf", "vos.dbf", "labels.txt",
                               "temp.txt", "vos32005.txt", "ipc3.vec", "ipc4.cls"})
      for (Link link : {Link::Symbolic, Link::Hard})
        expect_refused({output, target, link, same_file_text(target)});
}

// rao.dbf is not an input, but it is open for the whole run: an output
// that leads to it is refused, and rao.dbf keeps the rows of the windows
// before, a complete table.
TEST(Links, OutputsLinkedToATableOpenInTheRunAreRefused) {
  struct OpenCase {
    const char* output;
    uint32_t rows;  // the diversity rows written before the name is met
  };
  for (const OpenCase& c : std::vector<OpenCase>{
           {"nr.idx", 0}, {"labels.txt", 0}, {"ipc3.vec", 0}, {"ipc4.cls", 0}, {"vos42006.txt", 1}})
    for (Link link : {Link::Symbolic, Link::Hard}) {
      SCOPED_TRACE(describe({c.output, "rao.dbf", link, ""}));
      ScratchDir dir;
      write_data();
      write_file("rao.dbf", "the table of an earlier run");
      if (link == Link::Symbolic) {
        ASSERT_EQ(symlink("rao.dbf", c.output), 0);
      } else {
        ASSERT_EQ(::link("rao.dbf", c.output), 0);
      }

      const ProgramRun r = run_program("1", 60);

      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.err, "tolvaran: error: " + same_file_text("rao.dbf") + ": " + c.output + "\n");
      EXPECT_TRUE(complete_table("rao.dbf"));
      EXPECT_EQ(record_count(read_file("rao.dbf")), c.rows);
      EXPECT_TRUE(fs::equivalent(c.output, "rao.dbf"));
    }
}

// The other way round: an input table's name is a link to a file under a
// name that the run erases and makes anew. Erasing that name would take the
// input's only copy; the name is refused and the file kept.
TEST(Links, InputLinkedToAnOutputNameIsKept) {
  prepared_intclass();
  struct Reverse {
    const char* input;
    const char* output;
  };
  for (const Reverse& c : std::vector<Reverse>{{"ti.dbf", "temp.txt"},
                                               {"ti.dbf", "vos32005.txt"},
                                               {"intclass.dbf", "temp.dbf"},
                                               {"ipc.dbf", "vos.dbf"}}) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    ScratchDir dir;
    write_data();
    const std::string before = read_file(c.input);
    fs::rename(c.input, c.output);
    ASSERT_EQ(symlink(c.output, c.input), 0);

    const ProgramRun r = run_program("1", 60);

    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "tolvaran: error: " + same_file_text(c.input) + ": " + c.output + "\n");
    ASSERT_TRUE(exists(c.output));
    if (std::string(c.input) == "intclass.dbf") {
      EXPECT_TRUE(without_date(read_file(c.output)) == prepared_intclass());
    } else {
      EXPECT_TRUE(read_file(c.output) == before);
    }
    EXPECT_TRUE(fs::is_symlink(c.input));
  }
}

// A link that leads elsewhere is no concern of the run: an output name that
// is a link to a file the run does not use is written through as before.
TEST(Links, OutputLinkedToAnUnusedFileIsWritten) {
  ScratchDir dir;
  write_data();
  write_file("elsewhere.txt", "old");
  ASSERT_EQ(symlink("elsewhere.txt", "labels.txt"), 0);
  const ProgramRun r = run_program("1", 60);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file("elsewhere.txt"), "\nid,label,x,y,normalized weight,cluster\n");
}

}  // namespace
