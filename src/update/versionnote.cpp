// The program file's version: an ELF note in a section of its own, linked into
// every Salvik program so that GetFileVersionInfoA (platform/versioninfo.h)
// reads it back from the file. The numbers come from the project's version in
// CMake.
#include <bit>
#include <cstdint>

#include "platform/versioninfo.h"

#if !defined(SALVIK_VERSION_MAJOR) || !defined(SALVIK_VERSION_MINOR) || !defined(SALVIK_VERSION_PATCH) || \
    !defined(SALVIK_VERSION_TWEAK)
#error "the build must give the four numbers of the program's version"
#endif

static_assert(std::endian::native == std::endian::little, "the version note is read as little-endian");

namespace {

struct VersionNote {
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[8];  // "Salvik" and its NUL, padded to 4 bytes
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
};
static_assert(sizeof(platform::kVersionNoteOwner) == 7 && sizeof(VersionNote) == 28);

constexpr std::uint32_t Half(unsigned high, unsigned low) { return (high & 0xFFFFu) << 16 | (low & 0xFFFFu); }

// The section name must equal platform::kVersionNoteSection; a name starting
// with ".note" makes it a note section (SHT_NOTE).
[[gnu::used, gnu::section(".note.salvik.version"), gnu::aligned(4)]] const VersionNote kVersionNote = {
    sizeof(platform::kVersionNoteOwner),
    8,
    platform::kVersionNoteType,
    "Salvik",
    Half(SALVIK_VERSION_MAJOR, SALVIK_VERSION_MINOR),
    Half(SALVIK_VERSION_PATCH, SALVIK_VERSION_TWEAK),
};

}  // namespace
