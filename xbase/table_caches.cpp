/*
 * Keeps one TableCache per table file for the rest of the run, keyed by device and inode number,
 * so that a file reached by another path finds the same cache; forget_cache drops the file a path
 * now names.
 */
#include "xbase/table_caches.h"

#include <sys/stat.h>

#include <map>
#include <utility>

namespace xb {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

std::map<FileKey, std::shared_ptr<TableCache>>& caches() {
  static std::map<FileKey, std::shared_ptr<TableCache>> kept;
  return kept;
}

FileKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace

std::shared_ptr<TableCache> kept_cache(const struct stat& st) {
  auto it = caches().find(key_of(st));
  return it == caches().end() ? nullptr : it->second;
}

void keep_cache(const struct stat& st, std::shared_ptr<TableCache> cache) {
  // Replaces any cache already kept for the same file.
  caches()[key_of(st)] = std::move(cache);
}

void forget_cache(const std::string& path) {
  struct stat st {};
  // When stat fails, as for a path that no longer exists, nothing is dropped.
  if (::stat(path.c_str(), &st) == 0) caches().erase(key_of(st));
}

}  // namespace xb
