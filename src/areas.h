// The run's work areas, each named for the table it holds.
#pragma once

namespace tolvaran {

inline constexpr int kIntclassArea = 1;  // intclass: the patents' classes, related into ti
inline constexpr int kClassArea = 2;     // vos.dbf: the window's copy of ipc.dbf's classes
inline constexpr int kPatentArea = 4;    // ti: the patents with their years
inline constexpr int kCos3Area = 5;      // cos_ipc3.dbf: three-character cosines
inline constexpr int kCos4Area = 6;      // cos_ipc4.dbf: four-character cosines
inline constexpr int kRaoArea = 7;       // rao.dbf: the diversity of every window

// kPatentArea under its letter alias ("d"; the letter a names area 1), the
// name by which a relation reaches it.
inline constexpr char kPatentAlias[] = {char('a' + kPatentArea - 1), '\0'};

}  // namespace tolvaran
