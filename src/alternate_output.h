// The alternate output switched on into one file for a scope.
#pragma once

#include <exception>
#include <string_view>

namespace tolvaran {

// At construction the alternate output's file is made anew (set file) and
// the output switched on (set on); a file that cannot be made raises the
// RuntimeError that names it, and nothing is switched on. At destruction
// the file is closed and the output switched off, in that order. When the
// scope is left by an exception, the output is left on into its file as it
// stands: the run's error handler closes it. The destructor raises nothing.
class AlternateOutput {
 public:
  explicit AlternateOutput(std::string_view file);
  ~AlternateOutput();
  AlternateOutput(const AlternateOutput&) = delete;
  AlternateOutput& operator=(const AlternateOutput&) = delete;

 private:
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace tolvaran
