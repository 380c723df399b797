/*
 * Writes the current area's records as comma-joined text lines, collected in one buffer that is
 * flushed whenever it reaches 1 MiB and once more at the end. The output file stays registered as
 * in use until the function returns.
 */
#include "xbase/export.h"

#include <unistd.h>

#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/lowfile.h"
#include "xbase/textout.h"
#include "xbase/value.h"
#include "xbase/workarea.h"

namespace xb {

namespace {

void append_text(std::string& line, const Value& v) {
  switch (v.type) {
    case Type::Num:
      line += alltrim(str(v));
      break;
    case Type::Logical:
      line += v.log ? 'T' : 'F';
      break;
    case Type::Date:
      line += v.str;
      break;
    default:
      line += '"';
      line += trim(v.str);
      line += '"';
      break;
  }
}

}  // namespace

void __dbcopyde(std::string_view file, const std::vector<std::string>& fields) {
  const std::string name = text_file_name(file);
  struct stat st {};
  // Emptying is asked of open_output, which refuses a file in use before it cuts it, so a refused
  // file keeps its contents.
  const int fd = open_output(name, 0, 0644, true, &st);
  if (fd < 0) throw RuntimeError("file open error", name);
  const InUse in_use(st, name, Use::File);
  // Lines are gathered and written in large pieces.
  constexpr size_t kFlushAt = 1 << 20;
  std::string text;
  auto flush = [&] {
    if (!write_all(fd, text)) throw RuntimeError("write error", name);
    text.clear();
  };
  try {
    dbeval([&] {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ',';
        append_text(text, fld(fields[i]));
      }
      text += "\r\n";
      if (text.size() >= kFlushAt) flush();
    });
    flush();
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw RuntimeError("write error", name);
}

}  // namespace xb
