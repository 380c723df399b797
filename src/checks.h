// Checks of the input tables, made before the run uses them, so that a
// table of the wrong shape or with a field that holds no number ends the
// run with an error naming the table, the field (and the record) before
// any input is changed and before it can give wrong output without a
// word. The field descriptors are looked at, and the numbers the run will
// read: a field that holds neither blanks nor a number is refused. The
// numbers of ti and intclass are checked by sorting them for the indexes
// the run builds on them, made here instead of later (the layer keeps the
// sorted entries for those indexes), so the check costs the run nothing.
//
// Each check opens the tables it looks at and closes them again; a table
// that cannot be opened raises the layer's error of opening it. Every
// failure is an xb::RuntimeError whose file part names the table and,
// where one is concerned, the field and the record.
#pragma once

#include <string>

namespace tolvaran {

// ti.dbf (patnr, nr, fyear) and intclass.dbf (patnr, nr, ipc): every field
// present; patnr and nr character or numeric, and of the same kind in both
// tables (patnr is the relation key from intclass into ti, nr is copied
// from ti into intclass and compared between them); fyear numeric; the
// class code ipc character. The numeric fields among ti's patnr, nr and
// fyear and intclass's patnr hold numbers or blanks in every record, and
// numeric keys (patnr, nr) lie below 2^53 in magnitude, where a double
// holds every whole number. Made before intclass's nr is rewritten.
void check_patent_tables();

// ipc.dbf, when it exists (a missing one is the window's own message): id,
// weight, count and cluster numeric, ipc and label character, x and y
// present (they are only exported); every numeric field holds numbers or
// blanks, since the copy vos.dbf takes each by its value. Made at the
// start of every window, before vos.dbf is copied from it.
void check_class_table();

// cos_ipc3.dbf and cos_ipc4.dbf, when both exist (the diversity runs only
// then): the class columns are numeric and the cells the diversity can
// read hold numbers. Class k of a level (its record number in ipc.dbf,
// less 124 at the four-character level) has row k and column k; the
// diversity reads row i, column j for classes i before j. Fields after the
// class columns (a descriptive text, say) are not looked at. Rows and
// columns that a pair needs and the table lacks are the diversity's own
// errors. Made once, with the patent tables, before anything is written.
void check_cosine_tables();

}  // namespace tolvaran
