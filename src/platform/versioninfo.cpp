// GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA over the
// version note of an ELF program file (platform/versioninfo.h). Only the fixed
// file information is kept; there are no string tables.
#include "platform/versioninfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fileobject.h"
#include "platform/lasterror.h"
#include "platform/win32.h"

namespace platform {
namespace {

constexpr DWORD kFixedSignature = 0xFEEF04BDu;
constexpr DWORD kBlockMagic = 0x4E565353u;  // "SSVN": a block this layer filled

// The block GetFileVersionInfoA fills: a marker, then the fixed information.
struct VersionBlock {
    DWORD magic;
    DWORD length;
    VS_FIXEDFILEINFO fixed;
};

struct Reader {
    int fd;
    std::uint64_t size;

    bool Read(std::uint64_t offset, void* out, std::size_t n) const {
        if (offset > size || n > size - offset) return false;
        auto* p = static_cast<char*>(out);
        while (n > 0) {
            const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }
};

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32); }

// Looks through the notes of one SHT_NOTE section for the version note.
std::optional<std::pair<DWORD, DWORD>> FindInNotes(const Reader& r, std::uint64_t offset, std::uint64_t length) {
    if (length > (1u << 20)) return std::nullopt;  // no sane note section is this large
    std::vector<unsigned char> notes(static_cast<std::size_t>(length));
    if (!r.Read(offset, notes.data(), notes.size())) return std::nullopt;
    std::size_t pos = 0;
    const std::size_t ownerLength = sizeof kVersionNoteOwner;  // with its NUL
    while (pos + 12 <= notes.size()) {
        const std::uint32_t nameSize = Le32(&notes[pos]);
        const std::uint32_t descSize = Le32(&notes[pos + 4]);
        const std::uint32_t type = Le32(&notes[pos + 8]);
        const std::size_t name = pos + 12;
        const std::size_t desc = name + ((static_cast<std::size_t>(nameSize) + 3) & ~std::size_t{3});
        const std::size_t next = desc + ((static_cast<std::size_t>(descSize) + 3) & ~std::size_t{3});
        if (nameSize > notes.size() || descSize > notes.size() || next > notes.size()) return std::nullopt;
        if (type == kVersionNoteType && nameSize == ownerLength &&
            std::memcmp(&notes[name], kVersionNoteOwner, ownerLength) == 0 && descSize >= 8) {
            return std::make_pair(Le32(&notes[desc]), Le32(&notes[desc + 4]));
        }
        pos = next;
    }
    return std::nullopt;
}

// The file version (most and least significant halves) from the version note
// of a little-endian ELF file, 32 or 64 bits; nothing for any other file.
std::optional<std::pair<DWORD, DWORD>> ReadVersionNote(const std::string& path, DWORD& error) {
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Win32FromErrnoForPath(errno, path);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::pair<DWORD, DWORD>> found;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const Reader r{fd, static_cast<std::uint64_t>(st.st_size)};
        unsigned char ident[64] = {};
        if (r.Read(0, ident, 52) && std::memcmp(ident, "\x7f" "ELF", 4) == 0 && ident[5] == 1) {
            const bool is64 = ident[4] == 2;
            if (is64) r.Read(0, ident, 64);
            const std::uint64_t shoff = is64 ? Le64(&ident[0x28]) : Le32(&ident[0x20]);
            const std::uint16_t shentsize = Le16(&ident[is64 ? 0x3A : 0x2E]);
            const std::uint16_t shnum = Le16(&ident[is64 ? 0x3C : 0x30]);
            const std::size_t minEntry = is64 ? 64 : 40;
            if ((ident[4] == 1 || is64) && shoff != 0 && shentsize >= minEntry) {
                std::vector<unsigned char> entry(shentsize);
                for (std::uint16_t i = 0; i < shnum && !found; ++i) {
                    if (!r.Read(shoff + static_cast<std::uint64_t>(i) * shentsize, entry.data(), entry.size())) break;
                    constexpr std::uint32_t kShtNote = 7;
                    if (Le32(&entry[4]) != kShtNote) continue;
                    const std::uint64_t offset = is64 ? Le64(&entry[0x18]) : Le32(&entry[0x10]);
                    const std::uint64_t size = is64 ? Le64(&entry[0x20]) : Le32(&entry[0x14]);
                    found = FindInNotes(r, offset, size);
                }
            }
        }
    }
    ::close(fd);
    return found;
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    DWORD error = ERROR_SUCCESS;
    if (!lptstrFilename || !ReadVersionNote(NativePath(lptstrFilename), error)) {
        SetLastError(lptstrFilename ? error : ERROR_INVALID_PARAMETER);
        return 0;
    }
    return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lptstrFilename || !lpData) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    const auto version = ReadVersionNote(NativePath(lptstrFilename), error);
    if (!version) return Fail(error);
    if (dwLen < sizeof(VersionBlock)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    VersionBlock block{};
    block.magic = kBlockMagic;
    block.length = sizeof(VersionBlock);
    block.fixed.dwSignature = kFixedSignature;
    block.fixed.dwStrucVersion = 0x00010000;
    block.fixed.dwFileVersionMS = block.fixed.dwProductVersionMS = version->first;
    block.fixed.dwFileVersionLS = block.fixed.dwProductVersionLS = version->second;
    block.fixed.dwFileFlagsMask = 0x3F;
    block.fixed.dwFileOS = 0x40004;  // VOS_NT_WINDOWS32, as the original's resource says
    block.fixed.dwFileType = 1;      // VFT_APP
    std::memcpy(lpData, &block, sizeof block);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return Fail(ERROR_INVALID_PARAMETER);
    auto* block = static_cast<VersionBlock*>(const_cast<void*>(pBlock));
    if (block->magic != kBlockMagic || block->length != sizeof(VersionBlock)) return Fail(ERROR_INVALID_DATA);
    if (std::strcmp(lpSubBlock, "\\") != 0 && std::strcmp(lpSubBlock, "/") != 0)
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    *lplpBuffer = &block->fixed;
    *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
