// UTF-8 text as the lists and filters need it: lengths in the characters
// that names are measured in, and comparison without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// The length of UTF-8 text in UTF-16 units (a character beyond the Basic
// Multilingual Plane counts two), the measure of NTFS and long FAT names.
std::size_t Utf16Length(std::string_view text);

// The longest start of `text` that has at most `units` UTF-16 units and ends
// on a whole character.
std::string_view CutToCharacters(std::string_view text, std::size_t units);

// `text` case-folded over all of Unicode (and composed, so that a letter and
// its accent typed apart match the letter typed whole). Text that is not
// valid UTF-8 is folded for ASCII only.
std::string FoldCase(std::string_view text);

// True when `foldedFilter` is empty or occurs in `name` without regard to
// case; the filter is folded once by the caller with FoldCase.
bool MatchesFilter(std::string_view name, const std::string& foldedFilter);

}  // namespace core
