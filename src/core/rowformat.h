// How found items are written into the list's cells and read back from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32.h"

namespace core {

// Columns of the found-item list.
enum Column : int {
    kColName = 0,
    kColFolder = 1,
    kColType = 2,
    kColSize = 3,
    kColModified = 4,
    kColAttributes = 5,
    kColLocator = 6,       // record number minus 16, store position minus 16, or first cluster
    kColLocatorCluster = 7,
    kColLocatorSlot = 8,
};

// printf into a 255-byte buffer, as every cell writer does: the result has at
// most 254 characters.
std::string FormatCell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same as FormatCell("%s%s", first, second), without printf's cost.
std::string JoinCell(std::string_view first, std::string_view second);

std::string FormatSize64(std::uint64_t size);   // "%11llu"
std::string FormatSize32(std::uint32_t size);   // "%10u"
std::string FormatTimeCell(int year, int month, int day, int hour, int minute);  // "%4d/%02d/%02d %02d:%02d"
std::string FormatTimeCell(const SYSTEMTIME& time);

// File-name flags of an NTFS item that take part in its attribute letters.
constexpr DWORD kNtfsNameFlagDirectory = 0x10000000;
constexpr DWORD kNtfsNameFlagIndexView = 0x20000000;

// The letters of column 5, joined by "-"; empty when no letter applies.
std::string NtfsAttributeText(DWORD fileAttributes, DWORD nameFlags);
std::string FatAttributeText(BYTE attributes);

// Column 1 of an NTFS scan row: the drive root and the folder path, with an
// item in the root folder shown as the bare root ("E:\", never "E:\."), and
// every other folder as it is.
std::string RootFixup(const std::string& folder);

// A volume's size for people: "512 B", "4.0 MiB", "256.0 GiB".
std::string HumanSize(std::uint64_t bytes);

// Readers' conversions. An empty cell is 0.
int ParseInt(const std::string& cell);                 // as atoi: blanks, sign, digits
std::int64_t ParseInt64(const std::string& cell);      // as atoll, saturating
std::uint64_t ParseSize64(const std::string& cell);    // 64-bit decimal, leading blanks skipped

}  // namespace core
