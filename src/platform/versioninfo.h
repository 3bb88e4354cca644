// The version note: how a program file built here carries its file version,
// the stand-in for the version resource of a Windows program file.
//
// It is an ELF note (owner "Salvik", type kVersionNoteType) in a section of
// its own, whose description holds the fixed file version as two
// little-endian 32-bit words, most significant half first: (major << 16 |
// minor) and (build << 16 | revision). GetFileVersionInfoSizeA and its
// companions read it back from any file path.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr char kVersionNoteOwner[] = "Salvik";
inline constexpr std::uint32_t kVersionNoteType = 0x5356;  // "VS"
inline constexpr char kVersionNoteSection[] = ".note.salvik.version";

}  // namespace platform
