// Open tables as the handler of the signals that end the process sees
// them. A table that grew has a file longer than its records, by the room
// made for further records; on a signal it is cut to the length its header
// gives (header length + record count x record length). The header's
// record count is kept current at all times, so the cut leaves a complete
// table whenever the signal comes.
#pragma once

#include <cstdint>

namespace xb {

// A slot for the table open on fd with this header and record length; -1
// when every slot is taken (that table is then not cut on a signal).
int take_table_slot(int fd, uint32_t header_len, int reclen);

// From now on the file of the table in `slot` may be longer than its
// records: called before it grows. Does nothing for slot -1.
void table_slot_grows(int slot);

// The table in `slot` is closed (its file is cut already); before its
// descriptor is. Does nothing for slot -1.
void release_table_slot(int slot);

}  // namespace xb
