#include "xbase/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "xbase/error.h"

namespace xb {

namespace {

constexpr const char* kNullDevice = "/dev/null";

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens the null device on `fd`, which is closed; the descriptors below it
// are open, so open() gives the lowest free one, `fd` itself.
void open_null_on(int fd) {
  const int got = ::open(kNullDevice, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (got < 0) throw RuntimeError("file open error", kNullDevice);
  if (got == fd) return;
  ::dup2(got, fd);
  ::close(got);
}

std::string working_directory() {
  std::string path(4096, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr) return ".";
  path.resize(path.find('\0'));
  return path;
}

}  // namespace

void open_standard_descriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (!is_open(fd)) open_null_on(fd);
}

void lock_working_directory() {
  // Kept open, and so locked, until the process ends; not passed on to
  // programs it might start.
  static int held = -1;
  if (held >= 0) return;
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    held = fd;
    return;
  }
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK)
    throw RuntimeError("another run is using the directory", working_directory());
}

}  // namespace xb
