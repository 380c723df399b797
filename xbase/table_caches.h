// The run-wide caches of the table files (TableCache, dbf.h), kept by the
// file's device and inode, so that a table opened again finds what was
// learnt of its file before.
#pragma once

#include <memory>
#include <string>

struct stat;

namespace xb {

struct TableCache;

// The cache kept for the file that st describes; null when there is none.
std::shared_ptr<TableCache> kept_cache(const struct stat& st);

// Keeps `cache` for the file that st describes, in place of any before.
void keep_cache(const struct stat& st, std::shared_ptr<TableCache> cache);

// Drops the cache of the file at path, if there is one: the file is about
// to be made anew.
void forget_cache(const std::string& path);

}  // namespace xb
