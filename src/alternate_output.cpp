#include "src/alternate_output.h"

#include "xbase/textout.h"

namespace tolvaran {

AlternateOutput::AlternateOutput(std::string_view file) {
  xb::set(xb::kSetAlternateFile, file, false);
  xb::set(xb::kSetAlternate, "on", false);
}

AlternateOutput::~AlternateOutput() {
  if (std::uncaught_exceptions() > exceptions_) return;
  // Closing the file and switching off raise nothing: a write error can
  // only come from a line written to the file.
  xb::set(xb::kSetAlternateFile, "");
  xb::set(xb::kSetAlternate, "off", false);
}

}  // namespace tolvaran
