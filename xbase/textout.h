// The alternate output: a text file that receives a copy of every console
// line (qout6, qout) while it is switched on.
//
// Bytes go to the file unchanged (no line-end or character translation);
// each line is a line feed followed by the line's bytes, so a file that
// received lines begins with a line feed and its last line has no line end.
// Every line is written to the file at once, so the file is complete as
// soon as it is closed.
#pragma once

#include <string>
#include <string_view>

#include "xbase/in_use.h"

namespace xb {

// A text output file: created or emptied (with additive: appended to),
// written in binary, every write passed to the file at once. A file that
// cannot be opened raises RuntimeError("file open error", name), one that
// is the same file as a file in use by the run is refused (in_use.h)
// before anything of it changes, a write that the file refuses raises
// RuntimeError("write error", name).
class TextFile {
 public:
  TextFile() = default;
  explicit TextFile(std::string name, bool additive = false);
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() { close(); }

  void write(std::string_view bytes);
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
  InUse in_use_;
};

// The settings that set() knows.
inline constexpr int kSetAlternate = 18;      // "on" / "off"
inline constexpr int kSetAlternateFile = 19;  // the file's name; empty closes

// kSetAlternateFile: closes the open file, then, for a name that is not
// blank, creates (or empties; with additive, appends to) the file named by
// text_file_name(value) and opens it; the output stays off until switched
// on. A file that cannot be opened raises RuntimeError("file open error",
// name). An empty name leaves no file open and the output off.
// kSetAlternate: the value's first four characters, in upper case, "ON"
// or "OFF" switch the output while a file is open; otherwise nothing
// changes. Other settings are not kept by this layer and change nothing.
void set(int setting, std::string_view value, bool additive = false);

// Switches the alternate output off and closes its file, if one is open.
void close_alternate();

// The file name of a text output file: leading and trailing blanks removed,
// ".txt" appended when the part after the last slash or backslash has no
// full stop.
std::string text_file_name(std::string_view name);

// One console line for the alternate file: a line feed and the item's
// bytes, when the output is on. Raises RuntimeError("write error", name)
// when the file refuses the bytes.
void alternate_line(std::string_view item);

}  // namespace xb
