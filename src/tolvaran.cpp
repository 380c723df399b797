// The run driver: start-up text, the window-width question, the
// preparation of ti and intclass, the creation of rao.dbf, and the loop
// over the year windows.
#include "src/tolvaran.h"

#include <cstdio>
#include <string>
#include <vector>

#include "src/areas.h"
#include "src/assignments.h"
#include "src/checks.h"
#include "src/phases.h"
#include "src/run.h"
#include "src/steps.h"
#include "xbase/console.h"
#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/lowfile.h"
#include "xbase/process.h"
#include "xbase/signals.h"
#include "xbase/textout.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

// The web page of the companion program that prepares the input tables.
constexpr const char* kCompanionAddress = "https://www.example.org/sorvik";

// Exit codes: 0 after a normal run; 1 when ipc.dbf was missing, so that a
// script sees the failed run; 2 after a runtime error.
constexpr int kExitMissingIpc = 1;
constexpr int kExitRuntimeError = 2;

void startup_text() {
  scroll();
  setpos(0, 0);
  __textsave();
  qqout();
  qout("");
  qout("This routine builds on the routine sorvik.exe at ");
  qout(std::string(kCompanionAddress) + ". Input files for VOSViewer ");
  qout("are generated for consecutive years. Rao-Stirling diversity is ");
  qout("stored in rao.dbf.");
  qout("");
  qout("One can stabilize the animation by using more than an single year");
  qout("in the moving interval. The default is single years.");
  qout("");
  __textrest();
}

// The window width, nryears: the number that the one-character answer
// reads as.
Value ask_window_width() {
  std::string answer = "1";
  std::vector<Get> getlist;
  devpos(15, 1);
  devout("How many years included in the moving interval?");
  getlist.push_back(_tfsget_(row(), col() + 1, answer));
  display(getlist.back());
  readmodal(getlist);
  return val(answer);
}

// Replaces the nr of every intclass record, in patnr order, with the nr of
// the ti record on which the relation on patnr puts ti: the first record in
// ti's patnr order whose key a seek of the patnr matches, or the end-of-file
// record (blank nr) when there is none, which makes the assignment an
// orphan, which `orphans` marks by record number. The seek is made again
// only when the patnr differs from the previous record's.
void copy_patent_nr(std::vector<bool>& orphans) {
  WorkArea& intclass = current();
  const WorkArea& ti = area(kPatentArea);
  DbfTable& table = *intclass.table;
  const int nr = table.field_index("nr");
  const FieldDesc& nr_field = table.fields()[size_t(nr)];
  const std::vector<uint32_t>& recs = intclass.controlling()->recs();
  orphans.assign(size_t(table.reccount()) + 1, false);
  const int patnr = table.field_index("patnr");
  const int ti_nr = ti.table->field_index("nr");
  Value key, sought, patent_nr;
  // The patent's nr as intclass's numeric nr field stores it, brought under
  // the storage rule and written out once for all its assignments; a number
  // the field cannot hold, and a text, are written by the table's own rules.
  StoredNumber stored;
  std::string stored_text(size_t(nr_field.width), ' ');
  bool found = false;
  // The records are written scattered over the file: each is fetched a few
  // records ahead.
  constexpr size_t kAhead = 16;
  for (size_t p = 0; p < recs.size(); ++p) {
    read_at(intclass, patnr, p, key);
    if (p == 0 || !exact_equal(key, sought)) {
      sought = key;
      const Matches m = matching_entries(*ti.controlling(), sought);
      found = m.first < m.end;
      if (found)
        read_at(ti, ti_nr, m.first, patent_nr);
      else
        patent_nr = ti.table->get(0, ti_nr);
      stored = is_numeric(nr_field.type) && patent_nr.is_num()
                   ? numeric_storage(patent_nr.num, nr_field.width, nr_field.dec)
                   : StoredNumber{};
      if (stored.fits) stored_number_text(stored, nr_field.width, nr_field.dec, stored_text.data());
    }
    if (p + kAhead < recs.size()) table.prefetch(recs[p + kAhead]);
    orphans[recs[p]] = !found;
    if (stored.fits)
      table.put_raw(recs[p], nr, stored_text);
    else
      table.put(recs[p], nr, patent_nr);
  }
}

// Copies into every intclass record the nr of the ti record with its patnr.
void prepare_patent_tables(Run& run) {
  check_patent_tables();
  check_cosine_tables();
  dbselectar(kPatentArea);
  dbusearea("ti");
  dbcreatein("patnr", "patnr", [] { return fld("patnr"); });
  dbselectar(kIntclassArea);
  dbusearea("intclass");
  dbcreatein("patnr1", "patnr", [] { return fld("patnr"); });
  dbclearrel();
  dbsetrelat(
      kPatentAlias, [] { return fld("patnr"); }, "patnr");
  copy_patent_nr(run.orphans);
  dbgoto(0);  // intclass ends on its end-of-file record, ti with it
}

void structure_row(const char* name, int len, int dec, bool with_dec) {
  dbappend();
  replace("field_name", Value::chr(name));
  replace("field_len", Value::number(len));
  if (with_dec) replace("field_dec", Value::number(dec));
  replace("field_type", Value::chr("n"));
}

// rao.dbf, made anew at every run from the structure table temp.dbf.
void create_rao() {
  dbselectar(kRaoArea);
  ferase("temp.dbf");
  __dbcreate("temp");
  structure_row("year", 4, 0, false);
  structure_row("ipc3", 8, 4, true);
  structure_row("ipc4", 8, 4, true);
  __dbcreate("rao", "temp");
}

// Moves ti to the first record of the year after nyear.
void advance_to_next_year(const Value& nyear) {
  dbselectar(kPatentArea);
  dbclearfil();
  dbgotop();
  ordlistcle();
  dbsetindex("fyear");
  dbseek(nyear);
  while (exact_equal(fld("fyear"), nyear) && !eof()) dbskip(1);
}

// Returns false when a window ended the run because ipc.dbf was missing.
bool year_loop(Run& run) {
  dbselectar(kPatentArea);
  dbcreatein("fyear", "fyear", [] { return fld("fyear"); });
  dbgobottom();
  const Value endyear = fld("fyear");  // of the last ti record in year order
  dbgotop();
  while (!eof()) {
    run.vyear = ltrim(str(fld("fyear")));
    run.nyear = fld("fyear");
    if (run.nyear + (run.nryears - Value::number(1)) > endyear) break;
    {
      RunPhase t(Phase::WindowSetup);
      check_class_table();
      if (!window_setup(run)) return false;
    }
    for (int level : {3, 4}) {
      {
        RunPhase t(Phase::Counting);
        count_level(run, level);
      }
      RunPhase t(Phase::OutputFiles);
      map_file(run, level);
      vertex_class_files(level);
    }
    if (file("cos_ipc3.dbf") && file("cos_ipc4.dbf")) {
      RunPhase t(Phase::Diversity);
      ipc_rao(run);
    }
    RunPhase t(Phase::WindowSetup);
    advance_to_next_year(run.nyear);
  }
  return true;
}

// The main routine; returns the exit code.
int tolvaran() {
  startup_text();
  Run run;
  run.nryears = ask_window_width();
  // No output of the run may be written over an input table, through
  // whatever name leads to it; the tables that are opened only in the
  // windows are guarded from the start.
  for (const char* input : {"ti.dbf", "intclass.dbf", "ipc.dbf", "cos_ipc3.dbf", "cos_ipc4.dbf"})
    hold_input(input);
  {
    RunPhase t(Phase::Preparation);
    prepare_patent_tables(run);
    create_rao();
  }
  const bool complete = year_loop(run);
  close_everything();
  return complete ? 0 : kExitMissingIpc;
}

}  // namespace

void close_everything() {
  dbcloseall();
  set(kSetAlternateFile, "");
  set(kSetAlternate, "off");
}

int run(int, char**) {
  try {
    // The standard descriptors before any file is opened; the directory's
    // lock before the console starts, so that a run refused there neither
    // clears the screen nor asks its question for nothing.
    open_standard_descriptors();
    lock_working_directory();
    install_signal_handlers();
    name_phases();
    console_start();
    const int code = tolvaran();
    console_end();
    report_phases();
    return code;
  } catch (const RuntimeError& e) {
    // Every table is closed with its header written before the program
    // ends, so nothing written before the error is lost.
    try {
      dbcloseall();
    } catch (const RuntimeError&) {
      // The first error is the one reported.
    }
    close_alternate();
    console_end();
    std::fprintf(stderr, "tolvaran: error: %s\n", e.what());
    return kExitRuntimeError;
  }
}

}  // namespace tolvaran
