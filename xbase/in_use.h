// The files in use by the run, known by their identity (device and inode),
// so that no output of the run is written over one of them through another
// name: a symbolic link or a hard link that leads to an input table, to a
// table open in a work area, or to a file open for reading or writing.
//
// Every writer opens its file without emptying it, asks the registry, and
// only then empties it: a refused file is left as it was. A file name is
// compared by what it leads to, so an output name that is a link to a file
// in use is refused whatever kind of link it is.
//
// The cost is one fstat when a file is opened; nothing is done per write.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace xb {

// How a file is in use.
enum class Use {
  Input,    // an input table of the run, for the whole run (known by its name)
  Table,    // a table open in this process
  File,     // a text or low-level file open in this process
  Writing,  // a file still being written aside; a writer of the same file waits for it
};

// One file registered as in use while this object lives (move only). The
// file's identity is taken from its open descriptor's status, so it cannot
// pass to another file while the descriptor is open.
class InUse {
 public:
  InUse() = default;
  InUse(const struct stat& st, std::string name, Use use);
  InUse(int fd, std::string name, Use use);
  InUse(InUse&& other) noexcept;
  InUse& operator=(InUse&& other) noexcept;
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;
  ~InUse() { release(); }
  void release();

 private:
  uint64_t token_ = 0;  // 0: nothing registered
};

// Registers an input table of the run for the whole run, when a file of
// that name exists. Its identity is looked at again before a refusal, so
// an input removed during the run refuses nothing.
void hold_input(const std::string& path);

// Raises RuntimeError(..., name) when the file open on fd, about to be
// written as `name`, is the same file as one in use. A file still being
// written aside is waited for first.
void refuse_in_use(int fd, const std::string& name);
// The same for the file that a name leads to; a missing file passes.
void refuse_in_use(const std::string& name);

// Whether the file that path leads to is a table open in this process.
bool open_table_at(const std::string& path);

// Opens a file for writing, created with `mode` when missing, and refuses
// it (RuntimeError naming it) when it is the same file as one in use; then
// empties it when `empty` is set and it is a regular file that holds
// something (a device or a pipe is written as it is). `flags` adds to O_WRONLY | O_CREAT. Returns
// the descriptor, or -1 with errno set when the file cannot be opened or
// emptied; `status`, when given, receives the file's status as opened.
int open_output(const std::string& name, int flags, mode_t mode, bool empty,
                struct stat* status = nullptr);

}  // namespace xb
