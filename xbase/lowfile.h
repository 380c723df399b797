// Low-level file access: files opened by handle, read and written as raw
// bytes with no translation, and the copy step that turns a scratch file
// into an output file.
//
// A handle is a number of 0 or more that fopen or fcreate returned; -1
// stands for a file that could not be opened. Operations on a handle that
// is not open do nothing (reads deliver -1).
#pragma once

#include <string>
#include <string_view>

namespace xb {

// Opens an existing file for reading only, at its first byte; -1 when it
// cannot be opened. A missing file is not created.
int fopen(std::string_view name);

// Creates a file, or empties an existing one, open for writing; -1 when it
// cannot be created. A file that is the same file as one in use by the run
// is refused with a RuntimeError naming it, and left as it was.
int fcreate(std::string_view name);

// Reads up to count bytes (at most buffer's length) into the first bytes of
// buffer, in place: buffer keeps its length and the bytes after those read
// keep what they held. Returns the bytes read, 0 at the end of the file, -1
// when the handle is not open or the read fails.
long fread(int handle, std::string& buffer, long count);

// Writes all of text, or its first count bytes (count <= 0 writes nothing),
// at the file's position. Returns the bytes written; a handle that is not
// open writes nothing and returns 0. A write that stores fewer bytes than
// asked raises RuntimeError("Write error", file name).
long fwrite(int handle, std::string_view text);
long fwrite(int handle, std::string_view text, long count);

// Closes the file; a handle that is not open does nothing.
void fclose(int handle);

// Erases a file; a file that does not exist or cannot be erased passes
// silently. A name that leads to a file in use by the run (an input table,
// a file open) is refused with a RuntimeError naming it, and nothing is
// erased.
void ferase(std::string_view name);

// True when a file (not a directory) of that name exists, relative to the
// working directory.
bool file(std::string_view name);

// Copies the scratch file `scratch` into the file `out`, created anew:
//  - the header line and one line feed first, when header is not empty;
//  - the head, the scratch file's first headsize bytes, with every CR LF
//    and then every remaining LF removed; its trailing blanks are dropped
//    only when nothing of the scratch file follows it;
//  - the rest in blocks of 512 bytes, each byte 0x1A turned into a blank;
//    a full block is written whole, a short last block without its
//    trailing blanks.
// One block is held at a time, so the scratch file may have any size. A
// scratch file that cannot be opened, or an output file that cannot be
// created, raises RuntimeError("file open error", name); a short write
// raises RuntimeError("Write error", out).
void copy_step(std::string_view scratch, std::string_view out, std::string_view header,
               int headsize);

// The name with ext (".txt", ".dbf") appended when the part after its last
// slash or backslash holds no full stop.
std::string default_extension(std::string_view name, std::string_view ext);

// Writes all bytes of data to a file descriptor, retrying after partial
// writes and interrupts; false when the descriptor refuses them, with errno
// telling why (ENOSPC when a write stored nothing without an error).
bool write_all(int fd, std::string_view data);

}  // namespace xb
