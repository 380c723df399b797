// libFuzzer target: arbitrary bytes as a table file. Opens it, reads every
// field of every record, builds an order on each field and walks it, and
// copies the table. Every failure must be a RuntimeError; anything else
// (a crash, a sanitizer report, another exception) is a fault.
//
// The seed corpus (tests/fuzz/corpus) holds tables like the program's
// (seed-*.dbf) and inputs the fuzz run once failed on (regress-*.dbf):
//  - regress-rewritten-in-place.dbf: an ipc-like table of the same size
//    and field count as seed-ipc.dbf. Every input is written over the same
//    file, so the table layer saw one file rewritten in place by another
//    writer and took the run-wide cache (decoded columns, sorted orders) of
//    the earlier contents for the new ones: a crash. It failed only after
//    the inputs before it in that fuzz session, not alone. The cache is now
//    kept only while the file's size, modification time and layout are as
//    this process last saw them; the test
//    Caches.AFileRewrittenByAnotherProgramIsReadAnew shows the fault
//    without the fuzzer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xbase/error.h"
#include "xbase/workarea.h"

namespace {

void walk_table() {
  xb::dbselectar(1);
  xb::dbusearea("fuzz");
  const auto& fields = xb::current().table->fields();
  for (uint32_t r = 1; r <= xb::lastrec(); ++r) {
    xb::dbgoto(r);
    for (size_t f = 1; f <= fields.size(); ++f) xb::fieldget(int(f));
  }
  for (size_t f = 0; f < fields.size() && f < 4; ++f) {
    const std::string name = fields[f].name;
    if (name.empty()) continue;
    xb::dbcreatein("fuzz", name, [name] { return xb::fld(name); });
    while (!xb::eof()) xb::dbskip(1);
    xb::ordlistcle();
    xb::dbsetindex("fuzz");
  }
  xb::ordlistcle();
  xb::__dbcopy("copy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-dbf-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::filesystem::current_path(tmpl);
    return tmpl;
  }();
  FILE* f = std::fopen("fuzz.dbf", "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    walk_table();
  } catch (const xb::RuntimeError&) {
    // A malformed table is reported, never a crash.
  }
  try {
    xb::dbcloseall();
  } catch (const xb::RuntimeError&) {
  }
  return 0;
}
