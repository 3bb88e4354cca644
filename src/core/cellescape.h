// Cells of the found-item list written to a terminal or a tab-separated file.
// Names come from the scanned volume and may hold any byte: a control byte
// must neither reach the terminal (an escape sequence can retitle the window
// or rewrite the screen) nor break a tsv row in two.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The cell for one tsv field: backslash, tab, newline and carriage return as
// \\, \t, \n and \r, every other control byte (0x00-0x1F, 0x7F) as \xHH with
// two upper-case hex digits; every other byte as it is.
std::string EscapeTsvCell(std::string_view cell);
// The same cell appended to `out`: a writer of many rows builds them in one
// buffer, and a cell with nothing to escape goes in whole.
void AppendTsvCell(std::string& out, std::string_view cell);

// The cell for the table: each control byte (0x00-0x1F, 0x7F) and each C1
// control character (U+0080-U+009F, which some terminals obey as well) shown
// as "?".
std::string MaskControlCharacters(std::string_view cell);

}  // namespace core
