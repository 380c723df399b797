/*
 * Keeps the run's one alternate output file in a function-local static. set() names the file or
 * switches it on and off, and alternate_line() copies console lines into it. Naming a file always
 * closes the previous one first and turns the output off, so a later "ON" is needed before lines
 * arrive.
 */
#include "xbase/textout.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/lowfile.h"
#include "xbase/value.h"

namespace xb {

TextFile::TextFile(std::string name, bool additive) : name_(std::move(name)) {
  struct stat st {};
  fd_ = open_output(name_, additive ? O_APPEND : 0, 0666, !additive, &st);
  if (fd_ < 0) throw RuntimeError("file open error", name_);
  in_use_ = InUse(st, name_, Use::File);
}

TextFile::TextFile(TextFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      in_use_(std::move(other.in_use_)) {}

// The file held here is closed, and its in-use claim released, before the other's descriptor is
// taken, so the old descriptor does not leak.
TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    in_use_ = std::move(other.in_use_);
  }
  return *this;
}

void TextFile::write(std::string_view bytes) {
  if (!write_all(fd_, bytes)) throw RuntimeError("write error", name_);
}

// fd_ becomes -1, so a later call, such as the destructor's, skips ::close.
void TextFile::close() {
  in_use_.release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

struct Alternate {
  TextFile file;
  bool on = false;
  std::string line;  // reused for each line: one write per line
};

Alternate& alternate() {
  static Alternate alt;
  return alt;
}

// The switch word as compared: its first four characters in upper case.
std::string switch_word(std::string_view value) { return upper(value.substr(0, 4)); }

// A switch is ignored while no file is open. Only the first four characters count: "off" gives
// "OFF", but "offline" gives "OFFL" and changes nothing.
void switch_alternate(std::string_view value) {
  Alternate& alt = alternate();
  if (!alt.file.is_open()) return;
  std::string word = switch_word(value);
  if (word == "ON")
    alt.on = true;
  else if (word == "OFF")
    alt.on = false;
}

}  // namespace

std::string text_file_name(std::string_view name) {
  std::string trimmed = alltrim(name);
  return trimmed.empty() ? trimmed : default_extension(trimmed, ".txt");
}

void close_alternate() {
  Alternate& alt = alternate();
  alt.on = false;
  alt.file.close();
}

void set(int setting, std::string_view value, bool additive) {
  if (setting == kSetAlternateFile) {
    close_alternate();
    std::string name = text_file_name(value);
    // If the constructor throws, the file closed just above stays closed and the output stays off.
    if (!name.empty()) alternate().file = TextFile(std::move(name), additive);
  } else if (setting == kSetAlternate) {
    switch_alternate(value);
  }
}

void alternate_line(std::string_view item) {
  Alternate& alt = alternate();
  if (!alt.on || !alt.file.is_open()) return;
  // The line feed comes before the item, and the whole line goes out in one write.
  alt.line.assign(1, '\n');
  alt.line.append(item);
  alt.file.write(alt.line);
}

}  // namespace xb
