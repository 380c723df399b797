/*
 * Keeps a map from each handle that fopen or fcreate opened to its name and its InUse entry;
 * reads, writes and closes look the handle up there first, so a handle not in the map is ignored.
 * write_all sits under every write and retries partial writes and interrupts. copy_step is built
 * on these calls: it opens the scratch file, erases and recreates the output, then streams the
 * head and 512-byte blocks across, with CopyFiles closing both handles however the copy ends.
 */
#include "xbase/lowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/value.h"

namespace xb {

namespace {

// A file open by handle: the name it was opened under (a failed write
// names its file) and its place among the files in use.
struct OpenFile {
  // Used as the file named in the RuntimeError of a failed fwrite.
  std::string name;
  InUse in_use;
};

std::map<int, OpenFile>& open_files() {
  static std::map<int, OpenFile> files;
  return files;
}

const std::string* file_name(int handle) {
  auto it = open_files().find(handle);
  return it == open_files().end() ? nullptr : &it->second.name;
}

void keep_handle(int fd, std::string path, InUse in_use) {
  // operator[] replaces any entry still left under a reused descriptor number.
  open_files()[fd] = {std::move(path), std::move(in_use)};
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that stores nothing without an error is reported as a full disk, so the caller sees
    // a reason and the loop cannot spin on it.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string default_extension(std::string_view name, std::string_view ext) {
  std::string result(name);
  size_t slash = result.find_last_of("/\\");
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Only the part after the last slash counts: "old.d/report" gets the extension, "report.dat"
  // does not.
  if (result.find('.', base) == std::string::npos) result += ext;
  return result;
}

int fopen(std::string_view name) {
  std::string path(name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) keep_handle(fd, path, InUse(fd, path, Use::File));
  return fd;
}

int fcreate(std::string_view name) {
  const std::string path(name);
  struct stat st {};
  const int fd = open_output(path, 0, 0666, true, &st);
  if (fd >= 0) keep_handle(fd, path, InUse(st, path, Use::File));
  return fd;
}

long fread(int handle, std::string& buffer, long count) {
  if (!file_name(handle)) return -1;
  // Negative counts become 0, and the buffer's length caps the rest: count 1000 on a 512-byte
  // buffer reads at most 512.
  size_t want = std::min(static_cast<size_t>(std::max(count, 0L)), buffer.size());
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(handle, buffer.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    // An error after some bytes arrived reports those bytes; the error shows up on the next call.
    if (n < 0) return got ? static_cast<long>(got) : -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

long fwrite(int handle, std::string_view text) {
  const std::string* name = file_name(handle);
  if (!name) return 0;
  if (!write_all(handle, text)) throw RuntimeError("Write error", *name);
  return static_cast<long>(text.size());
}

long fwrite(int handle, std::string_view text, long count) {
  if (count <= 0) return 0;
  return fwrite(handle, text.substr(0, static_cast<size_t>(count)));
}

void fclose(int handle) {
  // Handles of -1, as CopyFiles holds for a file it never opened, end here.
  if (!file_name(handle)) return;
  open_files().erase(handle);
  ::close(handle);
}

void ferase(std::string_view name) {
  const std::string path(name);
  refuse_in_use(path);
  ::unlink(path.c_str());
}

bool file(std::string_view name) {
  struct stat st;
  return ::stat(std::string(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

constexpr long kBlock = 512;
constexpr char kEof = 0x1A;

// Removes every occurrence of `what`, found in one left-to-right scan
// without overlaps.
void erase_all(std::string& text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(what, pos)) != std::string::npos; pos = hit + what.size())
    out.append(text, pos, hit - pos);
  out.append(text, pos);
  text = std::move(out);
}

// Writes text without its trailing blanks.
void write_trimmed(int handle, const std::string& text) {
  fwrite(handle, text, static_cast<long>(trim(text).size()));
}

// Closes both files of a copy however it ends.
struct CopyFiles {
  int in = -1;
  int out = -1;
  ~CopyFiles() {
    fclose(in);
    fclose(out);
  }
};

int open_or_throw(std::string_view name, bool create) {
  int handle = create ? fcreate(name) : fopen(name);
  if (handle < 0) throw RuntimeError("file open error", std::string(name));
  return handle;
}

}  // namespace

void copy_step(std::string_view scratch, std::string_view out, std::string_view header,
               int headsize) {
  CopyFiles files;
  files.in = open_or_throw(scratch, false);
  ferase(out);
  files.out = open_or_throw(out, true);
  if (!header.empty()) fwrite(files.out, std::string(header) + "\n");

  // A negative headsize gives an empty head; a scratch file shorter than headsize leaves the rest
  // of the head as blanks.
  std::string head(static_cast<size_t>(std::max(headsize, 0)), ' ');
  fread(files.in, head, static_cast<long>(head.size()));
  // CR LF goes first so that both its bytes are dropped; the second pass then drops the LF bytes
  // that stood alone.
  erase_all(head, "\r\n");
  erase_all(head, "\n");

  // The first block is read before the head is written: the head keeps its
  // trailing blanks when anything follows it.
  std::string block(kBlock, ' ');
  long got = fread(files.in, block, kBlock);
  if (got > 0)
    fwrite(files.out, head);
  else
    write_trimmed(files.out, head);

  for (;;) {
    // Bytes past what was read are still the blanks the block was filled with: after reading 100
    // bytes, the other 412 are blanks and are trimmed away below.
    std::replace(block.begin(), block.end(), kEof, ' ');
    // A short read, the end of the file (0) or a failed read (-1) all end the copy with this
    // block.
    if (got < kBlock) {
      write_trimmed(files.out, block);
      break;
    }
    fwrite(files.out, block);
    block.assign(kBlock, ' ');
    got = fread(files.in, block, kBlock);
  }
}

}  // namespace xb
