#include "xbase/in_use.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "xbase/error.h"

namespace xb {

namespace {

struct Entry {
  uint64_t token;
  dev_t dev;
  ino_t ino;
  std::string name;
  Use use;

  bool is(const struct stat& st) const { return dev == st.st_dev && ino == st.st_ino; }
};

// A file being written aside is released by the thread that writes it, so
// the registry is shared between threads.
struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  std::vector<Entry> entries;
  uint64_t next = 1;

  uint64_t add(const struct stat& st, std::string name, Use use) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({next, st.st_dev, st.st_ino, std::move(name), use});
    return next++;
  }
};

// Never destroyed: a file written aside may be released while the process
// ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// An input is known by its name: it must still be the file it was.
bool still_there(const Entry& e) {
  if (e.use != Use::Input) return true;
  struct stat now {};
  return ::stat(e.name.c_str(), &now) == 0 && e.is(now);
}

// The name of a file in use that is the file st describes, once nothing is
// being written aside into it.
std::optional<std::string> in_use_as(const struct stat& st) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.released.wait(lock, [&] {
    return std::none_of(r.entries.begin(), r.entries.end(),
                        [&](const Entry& e) { return e.use == Use::Writing && e.is(st); });
  });
  for (const Entry& e : r.entries)
    if (e.is(st) && still_there(e)) return e.name;
  return std::nullopt;
}

void refuse(const struct stat& st, const std::string& name) {
  if (const std::optional<std::string> other = in_use_as(st))
    throw RuntimeError("output file is the same file as " + *other + ", which the run is using",
                       name);
}

}  // namespace

InUse::InUse(const struct stat& st, std::string name, Use use)
    : token_(registry().add(st, std::move(name), use)) {}

InUse::InUse(int fd, std::string name, Use use) {
  struct stat st {};
  if (fstat(fd, &st) == 0) token_ = registry().add(st, std::move(name), use);
}

InUse::InUse(InUse&& other) noexcept : token_(std::exchange(other.token_, 0)) {}

InUse& InUse::operator=(InUse&& other) noexcept {
  if (this != &other) {
    release();
    token_ = std::exchange(other.token_, 0);
  }
  return *this;
}

void InUse::release() {
  if (token_ == 0) return;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase_if(r.entries, [&](const Entry& e) { return e.token == token_; });
  }
  r.released.notify_all();
  token_ = 0;
}

void hold_input(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) registry().add(st, path, Use::Input);
}

void refuse_in_use(int fd, const std::string& name) {
  struct stat st {};
  if (fstat(fd, &st) == 0) refuse(st, name);
}

void refuse_in_use(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) refuse(st, name);
}

bool open_table_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return std::any_of(r.entries.begin(), r.entries.end(),
                     [&](const Entry& e) { return e.use == Use::Table && e.is(st); });
}

int open_output(const std::string& name, int flags, mode_t mode, bool empty, struct stat* status) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  try {
    refuse(st, name);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Only a file that holds something is cut: cutting a file, even one
  // just made, has some file systems send it to the disk when it is closed.
  if (empty && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (status) *status = st;
  return fd;
}

}  // namespace xb
