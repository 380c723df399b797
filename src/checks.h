// Checks of the input tables' structure, made before the run uses them, so
// that a table of the wrong shape ends the run with an error naming the
// table and the field before any input is changed and before a wrong shape
// can give wrong output without a word. Only the field descriptors are
// looked at, never the records: the cost does not grow with the data.
//
// Each check opens the tables it looks at, reads their headers and closes
// them again; a table that cannot be opened raises the layer's error of
// opening it. Every failure is an xb::RuntimeError whose file part names
// the table and, where one is concerned, the field.
#pragma once

#include <string>

namespace tolvaran {

// ti.dbf (patnr, nr, fyear) and intclass.dbf (patnr, nr, ipc): every field
// present; patnr and nr character or numeric, and of the same kind in both
// tables (patnr is the relation key from intclass into ti, nr is copied
// from ti into intclass and compared between them); fyear numeric; the
// class code ipc character. Made before intclass's nr is rewritten.
void check_patent_tables();

// ipc.dbf, when it exists (a missing one is the window's own message): id,
// weight, count and cluster numeric, ipc and label character, x and y
// present (they are only exported). Made at the start of every window,
// before vos.dbf is copied from it.
void check_class_table();

// cos_ipc3.dbf and cos_ipc4.dbf: every field numeric, since every cell is a
// cosine. Made before the diversity reads them. Rows and columns that a
// pair needs and the table lacks are the diversity's own errors.
void check_cosine_tables();

}  // namespace tolvaran
