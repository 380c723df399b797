// The process's hold on its surroundings, taken at start before any file
// is opened: standard descriptors that are open, and the working directory
// to itself.
#pragma once

namespace xb {

// Opens /dev/null on every one of the descriptors 0, 1 and 2 that is
// closed (a job started by a scheduler or a daemon often has one closed).
// Otherwise the first files the run opens would land on them, and the
// console's lines and keys would go into a table. Raises RuntimeError
// naming /dev/null when it cannot be opened.
void open_standard_descriptors();

// Takes an exclusive lock on the working directory, held until the process
// ends (also by a signal): two runs in one directory would write the same
// files under each other. The lock is flock on the directory itself, so it
// adds no file and a killed run leaves no stale lock. Raises RuntimeError
// ("another run is using the directory", its path) when another process
// holds it. Where the directory cannot be opened for reading or its file
// system has no such locks, the run goes on without it.
void lock_working_directory();

}  // namespace xb
