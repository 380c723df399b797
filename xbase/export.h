// Delimited export of the current work area's records as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xb {

// Writes one line per visible record of the current area, in its
// controlling order from the first record: the listed fields' texts joined
// by commas, each line ending in carriage return and line feed. Character
// values go between double quotes without their trailing blanks; numbers by
// the number-to-text rule with the field's width and decimals, without
// blanks; logicals as T or F; dates as eight digits. The file is named by
// the text-file name rule (".txt" added without an extension) and created
// or emptied; it cannot be created or written: RuntimeError naming it. The
// area ends on its end-of-file record.
void __dbcopyde(std::string_view file, const std::vector<std::string>& fields);

}  // namespace xb
