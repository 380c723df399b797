#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/fixtures.h"
#include "xbase/error.h"
#include "xbase/lowfile.h"

namespace {

using fixtures::read_file;
using fixtures::ScratchDir;
using fixtures::write_file;

// The runtime error that f raises, as "text: file"; empty when none.
template <class F>
std::string error_of(F f) {
  try {
    f();
  } catch (const xb::RuntimeError& e) {
    return e.what();
  }
  return {};
}

TEST(LowFile, ReadsInPlaceAndKeepsTheBufferLength) {
  ScratchDir dir;
  write_file("in.bin", "abcde");
  int h = xb::fopen("in.bin");
  ASSERT_GE(h, 0);
  std::string buffer = "0123456789";
  EXPECT_EQ(xb::fread(h, buffer, 3), 3);
  EXPECT_EQ(buffer, "abc3456789");
  // The count is capped by the buffer, and a short read leaves the rest.
  EXPECT_EQ(xb::fread(h, buffer, 100), 2);
  EXPECT_EQ(buffer, "dec3456789");
  EXPECT_EQ(xb::fread(h, buffer, 10), 0);
  xb::fclose(h);
  EXPECT_EQ(xb::fread(h, buffer, 10), -1);
  EXPECT_EQ(xb::fread(-1, buffer, 10), -1);
  EXPECT_EQ(buffer, "dec3456789");
}

TEST(LowFile, WritesAllOrTheFirstCountBytes) {
  ScratchDir dir;
  write_file("out.bin", "an old and longer content");
  int h = xb::fcreate("out.bin");
  ASSERT_GE(h, 0);
  EXPECT_EQ(xb::fwrite(h, std::string("a\0\r\n", 4)), 4);
  EXPECT_EQ(xb::fwrite(h, "xyz", 2), 2);
  EXPECT_EQ(xb::fwrite(h, "xyz", 0), 0);
  EXPECT_EQ(xb::fwrite(h, "xyz", -5), 0);
  xb::fclose(h);
  EXPECT_EQ(xb::fwrite(h, "late"), 0);
  EXPECT_EQ(xb::fwrite(-1, "none"), 0);
  xb::fclose(-1);
  EXPECT_EQ(read_file("out.bin"), std::string("a\0\r\nxy", 6));
}

TEST(LowFile, MissingFilesAndDirectories) {
  ScratchDir dir;
  EXPECT_EQ(xb::fopen("missing.txt"), -1);
  EXPECT_FALSE(xb::file("missing.txt"));
  EXPECT_EQ(xb::fcreate("no/such/dir.txt"), -1);
  xb::ferase("missing.txt");  // passes silently

  write_file("there.dbf", "x");
  ASSERT_EQ(mkdir("sub.dbf", 0755), 0);
  EXPECT_TRUE(xb::file("there.dbf"));
  EXPECT_FALSE(xb::file("sub.dbf"));
  xb::ferase("there.dbf");
  EXPECT_FALSE(xb::file("there.dbf"));
}

TEST(LowFile, ShortWriteIsAnErrorNamingTheFile) {
  int h = xb::fcreate("/dev/full");
  ASSERT_GE(h, 0);
  EXPECT_EQ(error_of([&] { xb::fwrite(h, "abc"); }), "Write error: /dev/full");
  xb::fclose(h);
}

// ---- the copy step ----

const std::string kHeader = "id,label,x,y,normalized weight,cluster";
const std::string kHead = kHeader + "\n";
// The scratch file the step is given (the program passes "temp.txt").
const std::string kScratch = "scratch.txt";

std::string copied(const std::string& scratch, const std::string& header, int headsize) {
  ScratchDir dir;
  write_file(kScratch, scratch);
  write_file("out.txt", std::string(3000, 'o'));  // an earlier, longer output
  xb::copy_step(kScratch, "out.txt", header, headsize);
  EXPECT_EQ(read_file(kScratch), scratch) << "the scratch file is left unchanged";
  return read_file("out.txt");
}

std::string block(char fill, char last) { return std::string(511, fill) + last; }

struct CopyCase {
  const char* what;
  std::string scratch;
  bool header;
  int headsize;
  std::string expected;  // after the header line, when there is one
};

TEST(CopyStep, HeadAndBlocks) {
  const std::string ten = "0123456789";
  const CopyCase cases[] = {
      {"empty map scratch", "", true, 10, ""},
      {"empty identifier scratch", "", false, 1, ""},
      {"shorter than the head: line ends go", "ab\r\ncd\r\n", true, 10, "abcd"},
      {"shorter than the head: trailing blanks go", "ab  ", true, 10, "ab"},
      {"a blank head alone goes", " ", false, 1, ""},
      {"a blank head with more following stays", "   ", false, 1, " "},
      {"identifier lines lose the first line feed", "\nA01\nB02", false, 1, "A01\nB02"},
      {"a leading blank stays when more follows", " A01", false, 1, " A01"},
      {"a leading carriage return stays", "\rA01", false, 1, "\rA01"},
      {"a lone line feed in the head goes", "ab\ncdefghij", true, 10, "abcdefghij"},
      {"CR as tenth byte, LF as eleventh", "123456789\r\nnext\r\n", true, 10,
       "123456789\r\nnext\r\n"},
      // the blank that is the tenth byte is part of the first class's label
      {"blank as tenth byte with more following", "10,\"Metal parts\",1,2,0.5000,3\r\n", true, 10,
       "10,\"Metal parts\",1,2,0.5000,3\r\n"},
      {"blanks at the head's end with more following", "1,\"A\"    x", true, 10, "1,\"A\"    x"},
      {"0x1A in the head stays, after it becomes a blank",
       "abc\x1A"
       "efghij\x1Az",
       true, 10,
       "abc\x1A"
       "efghij z"},
      {"blanks before a line end stay", ten + "a  \r\nb", true, 10, ten + "a  \r\nb"},
      {"short last block drops its trailing blanks", ten + "xyz  \x1A ", true, 10, ten + "xyz"},
      {"head plus 512: full block whole, with its last blank", ten + block('x', ' '), true, 10,
       ten + block('x', ' ')},
      {"head plus 512 ending in 0x1A: a blank in its place", ten + block('x', '\x1A'), true, 10,
       ten + block('x', ' ')},
      {"head plus 513: the last byte in a block of its own", ten + block('x', 'y') + "z", true, 10,
       ten + block('x', 'y') + "z"},
      {"head plus 513 ending in a blank", ten + block('x', 'y') + " ", true, 10,
       ten + block('x', 'y')},
      {"head plus 513 ending in 0x1A", ten + block('x', 'y') + "\x1A", true, 10,
       ten + block('x', 'y')},
      {"several blocks", ten + block('a', ' ') + block('b', 'c') + "tail", false, 10,
       ten + block('a', ' ') + block('b', 'c') + "tail"},
  };
  for (const auto& c : cases) {
    std::string expected = (c.header ? kHead : "") + c.expected;
    EXPECT_EQ(copied(c.scratch, c.header ? kHeader : "", c.headsize), expected) << c.what;
  }
}

TEST(CopyStep, MissingScratchIsAnErrorNamingIt) {
  ScratchDir dir;
  write_file("out.txt", "earlier");
  EXPECT_EQ(error_of([] { xb::copy_step(kScratch, "out.txt", kHeader, 10); }),
            "file open error: " + kScratch);
}

TEST(CopyStep, OutputThatCannotBeCreatedIsAnErrorNamingIt) {
  ScratchDir dir;
  write_file(kScratch, "data");
  EXPECT_EQ(error_of([] { xb::copy_step(kScratch, "no/such/vos32001.txt", kHeader, 10); }),
            "file open error: no/such/vos32001.txt");
  // The scratch file's handle was closed on the way out: it can be erased
  // and the step runs again cleanly.
  xb::copy_step(kScratch, "out.txt", "", 1);
  EXPECT_EQ(read_file("out.txt"), "data");
}

}  // namespace
