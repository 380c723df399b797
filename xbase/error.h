// Runtime errors of the xBase layer.
//
// Every failure that ends an operation is a RuntimeError: it carries the
// error's text and the file (or field) it concerns, so that the program's
// error handler can name both. The handler closes every table before the
// process ends, so nothing written before the error is lost.
#pragma once

#include <stdexcept>
#include <string>

namespace xb {

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(std::string text, std::string file = {})
      : std::runtime_error(compose(text, file)), text_(std::move(text)), file_(std::move(file)) {}

  // The error's own text, e.g. "file open error".
  const std::string& text() const { return text_; }
  // The file, field or record the error concerns; may be empty.
  const std::string& file() const { return file_; }

 private:
  static std::string compose(const std::string& text, const std::string& file) {
    return file.empty() ? text : text + ": " + file;
  }
  std::string text_;
  std::string file_;
};

}  // namespace xb
