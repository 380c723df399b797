#include "xbase/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "xbase/coding.h"
#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/lowfile.h"

namespace xb {

// The record numbers of an index file are written from memory and read
// back into it whole, as this machine holds them; the file is little-endian.
static_assert(std::endian::native == std::endian::little,
              "index files hold their record numbers as little-endian memory");

namespace {

RuntimeError index_write_error(int err, const std::string& file) {
  return RuntimeError(std::string("cannot write index file (") + std::strerror(err) + ")", file);
}

// Writes the header and the record numbers of an index file to fd and
// closes it; the error number of what failed, or 0. The record numbers go
// straight from memory: the file holds them as this machine does. `after`
// receives the file's status once it is written.
int write_index_file(int fd, const std::string& head, const std::vector<uint32_t>& recs,
                     struct stat& after) {
  int err = write_all(fd, head) ? 0 : errno;
  if (err == 0)
    err = write_all(fd, {reinterpret_cast<const char*>(recs.data()), 4 * recs.size()}) ? 0 : errno;
  if (err == 0 && ::fstat(fd, &after) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The index files this run has written, each with what it holds and the
// file's status right after the writing. The program builds the same
// indexes again in every window over tables whose keys have not changed
// (hundreds of megabytes a window on the largest sets); such a file is
// left as it is when it is still, byte for byte, what the run wrote.
class WrittenIndexes {
 public:
  // Forgets what was written to `file`: it is about to be written anew.
  void forget(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(file);
  }
  void remember(const std::string& file, const std::string& head,
                const std::shared_ptr<const SortedEntries>& entries, const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[file] = {head,
                    entries,
                    st.st_dev,
                    st.st_ino,
                    st.st_size,
                    nanoseconds(st.st_mtim),
                    nanoseconds(st.st_ctim)};
  }
  // Whether `file` holds this header and these entries: the run wrote them
  // there, and the file on disk is the one it wrote, untouched since (its
  // status changes with any write, truncation, replacement or change of
  // mode). The entries are the same object, not equal copies: the table
  // layer keeps one object for a key over a table as long as the table's
  // records and the key field are unchanged.
  bool holds(const std::string& file, const std::string& head,
             const std::shared_ptr<const SortedEntries>& entries) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(file);
    if (it == files_.end()) return false;
    const Written& w = it->second;
    const std::shared_ptr<const SortedEntries> written = w.entries.lock();
    if (!written || written != entries || w.head != head) return false;
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == w.dev &&
           st.st_ino == w.ino && st.st_size == w.size && nanoseconds(st.st_mtim) == w.mtime_ns &&
           nanoseconds(st.st_ctim) == w.ctime_ns;
  }

 private:
  struct Written {
    std::string head;
    // Not kept alive here: entries of a changed table are let go of.
    std::weak_ptr<const SortedEntries> entries;
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime_ns, ctime_ns;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Written> files_;
};

WrittenIndexes& written_indexes() {
  static WrittenIndexes written;
  return written;
}

// A large index file is written by a thread of its own while the program
// goes on: its record numbers are shared, not copied, and its disk space
// is taken before the program goes on, so a full disk is still met where
// the index is built. Reading an index file back, building one of the
// same name again and closing the tables wait for what is pending; a
// write that fails after all is reported there.
class IndexWriter {
 public:
  struct Job {
    int fd;
    std::string file;
    std::string head;
    std::shared_ptr<const SortedEntries> entries;
    InUse in_use;  // Use::Writing until the file is written and closed
  };

  ~IndexWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    jobs_.push_back(std::move(job));
    wake_.notify_all();
  }

  // Waits until no job for `file` is pending (every job when empty), then
  // raises the first failure not yet reported.
  void wait(const std::string& file = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
      return std::none_of(jobs_.begin(), jobs_.end(),
                          [&](const Job& j) { return file.empty() || j.file == file; }) &&
             (file.empty() ? !busy_ : busy_file_ != file);
    });
    if (failed_) {
      RuntimeError e = *failed_;
      failed_.reset();
      throw e;
    }
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      busy_file_ = job.file;
      lock.unlock();
      std::optional<RuntimeError> error = write_job(job);
      job.in_use.release();
      lock.lock();
      if (error && !failed_) failed_ = std::move(error);
      busy_ = false;
      busy_file_.clear();
      done_.notify_all();
    }
  }

  static std::optional<RuntimeError> write_job(const Job& job) {
    struct stat after {};
    const int err = write_index_file(job.fd, job.head, job.entries->recs, after);
    if (err != 0) return index_write_error(err, job.file);
    written_indexes().remember(job.file, job.head, job.entries, after);
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  std::string busy_file_;
  bool stopping_ = false;
  std::optional<RuntimeError> failed_;
  std::thread thread_;
};

IndexWriter& index_writer() {
  static IndexWriter writer;
  return writer;
}

// Index files from this size on are written by the writer thread.
constexpr size_t kWrittenAside = size_t(1) << 20;

}  // namespace

void finish_index_writes() { index_writer().wait(); }

void write_index(const DbfTable& t, const Order& o) {
  index_writer().wait(o.file);
  const size_t head = idx::kFixedHeader + o.keytext.size();
  const std::vector<uint32_t>& recs = o.recs();
  std::string buf(head, '\0');
  std::memcpy(&buf[idx::kMagicAt], idx::kMagic, sizeof idx::kMagic);
  put_u32(&buf[idx::kCountAt], uint32_t(recs.size()));
  buf[idx::kKeyTypeAt] = o.keytype == Type::Num ? 'N' : 'C';
  put_u16(&buf[idx::kKeyWidthAt], uint16_t(o.keywidth));
  put_u16(&buf[idx::kKeyDecAt], uint16_t(o.keydec));
  put_u16(&buf[idx::kKeyTextLengthAt], uint16_t(o.keytext.size()));
  std::memcpy(&buf[idx::kFixedHeader], o.keytext.data(), o.keytext.size());
  // Entries sorted before the last write to the key field, or for another
  // record count, are never left on disk as they are.
  const bool current =
      o.entries->key_writes == t.cache().writes[size_t(o.keyfield)] && recs.size() == t.reccount();
  if (current && written_indexes().holds(o.file, buf, o.entries)) {
    refuse_in_use(o.file);  // as opening it to write it would
    return;
  }
  written_indexes().forget(o.file);
  // The file is written over in place and cut to its new length, not
  // emptied first: a file system may send a file that was emptied and
  // written again to the disk at once when it is closed, and the program
  // writes the same index files again in every window.
  struct stat st {};
  int fd = open_output(o.file, 0, 0644, false, &st);
  if (fd < 0)
    throw RuntimeError(std::string("cannot create index file (") + std::strerror(errno) + ")",
                       o.file);
  const size_t size = buf.size() + 4 * recs.size();
  if (::ftruncate(fd, off_t(size)) != 0) {
    const int err = errno;
    ::close(fd);
    throw index_write_error(err, o.file);
  }
  if (size >= kWrittenAside) {
    // The disk space first, here; a file system that cannot reserve it
    // gets the file written here.
    const int err = ::posix_fallocate(fd, 0, off_t(size));
    if (err == 0) {
      index_writer().add({fd, o.file, std::move(buf), o.entries, InUse(st, o.file, Use::Writing)});
      return;
    }
    if (err != EOPNOTSUPP && err != EINVAL) {
      ::close(fd);
      throw index_write_error(err, o.file);
    }
  }
  struct stat after {};
  if (const int err = write_index_file(fd, buf, recs, after); err != 0)
    throw index_write_error(err, o.file);
  written_indexes().remember(o.file, buf, o.entries, after);
}

namespace {

// An index file open for reading, read front to back.
class IndexReader {
 public:
  explicit IndexReader(const std::string& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      throw RuntimeError(std::string("cannot open index file (") + std::strerror(errno) + ")",
                         file);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail();
    size_ = size_t(st.st_size);
  }
  ~IndexReader() { ::close(fd_); }
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;

  size_t size() const { return size_; }
  // The next n bytes into p; false when the file ends before them.
  bool read(void* p, size_t n) {
    char* to = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t got = ::read(fd_, to, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail();
      if (got == 0) return false;
      to += got;
      n -= size_t(got);
    }
    return true;
  }
  // Whether the next 4 * recs.size() bytes hold exactly these record
  // numbers; read in pieces, so that no copy of the whole list is made.
  bool holds(const std::vector<uint32_t>& recs) {
    constexpr size_t kPiece = size_t(1) << 14;  // record numbers
    std::vector<uint32_t> piece(std::min(kPiece, recs.size()));
    for (size_t at = 0; at < recs.size(); at += kPiece) {
      const size_t n = std::min(kPiece, recs.size() - at);
      if (!read(piece.data(), 4 * n) || std::memcmp(piece.data(), recs.data() + at, 4 * n) != 0)
        return false;
    }
    return true;
  }
  void seek(size_t at) {
    if (::lseek(fd_, off_t(at), SEEK_SET) < 0) fail();
  }

 private:
  [[noreturn]] void fail() const { throw RuntimeError("cannot read index file", file_); }
  const std::string& file_;
  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace

Order read_index(const DbfTable& t, const std::string& file) {
  index_writer().wait(file);
  IndexReader in(file);
  auto bad = [&](const std::string& why) {
    return RuntimeError("invalid index file: " + why, file);
  };
  char head[idx::kFixedHeader];
  if (in.size() < idx::kFixedHeader || !in.read(head, sizeof head) ||
      std::memcmp(&head[idx::kMagicAt], idx::kMagic, sizeof idx::kMagic) != 0)
    throw bad("not an index file of this program");
  Order o;
  o.file = file;
  const uint32_t count = get_u32(&head[idx::kCountAt]);
  o.keytype = head[idx::kKeyTypeAt] == 'N' ? Type::Num : Type::Char;
  o.keywidth = int(get_u16(&head[idx::kKeyWidthAt]));
  o.keydec = int(get_u16(&head[idx::kKeyDecAt]));
  const size_t textlen = get_u16(&head[idx::kKeyTextLengthAt]);
  const size_t recs_at = idx::kFixedHeader + textlen;
  if (in.size() != recs_at + 4 * size_t(count)) throw bad("wrong length");
  o.keytext.resize(textlen);
  if (!in.read(o.keytext.data(), textlen)) throw bad("wrong length");
  if (count != t.reccount()) throw bad("built for a table of another record count");
  o.keyfield = t.field_index(o.keytext);
  if (o.keyfield < 0) throw bad("its key field " + o.keytext + " is not in the table");
  const FieldDesc& f = t.fields()[size_t(o.keyfield)];
  const bool num = is_numeric(f.type);
  if (num != (o.keytype == Type::Num) || f.width != o.keywidth || (num ? f.dec : 0) != o.keydec)
    throw bad("its key does not match the field " + f.name);
  // The file's entries are the sorted entries this run holds for the same
  // key over the unchanged table (the program reads back the index files
  // it wrote): share them.
  if (const TableCache::SortedOrder* s = cached_order(t, o); s && in.holds(s->entries->recs)) {
    o.entries = s->entries;
    return o;
  }
  in.seek(recs_at);
  std::vector<uint32_t> recs(count);
  if (!in.read(recs.data(), 4 * size_t(count))) throw bad("wrong length");
  // Otherwise they must stand in strictly ascending (key, record number)
  // order: this finds an index of another table or of older contents, and,
  // with every number in range, that each record is there exactly once.
  for (size_t i = 0; i < recs.size(); ++i) {
    const uint32_t r = recs[i];
    if (r < 1 || r > count) throw bad("record number out of range");
    if (i > 0 && !entry_less(t, o, recs[i - 1], r))
      throw bad("its entries are not in key order: built for other contents");
  }
  o.entries = make_entries(t, o, std::move(recs));
  remember_order(t, o);
  return o;
}

}  // namespace xb
