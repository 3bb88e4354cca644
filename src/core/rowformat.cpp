#include "core/rowformat.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include "core/text.h"

namespace core {

std::string FormatCell(const char* format, ...) {
    char buffer[255];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer);
}

namespace {

constexpr std::size_t kCellCapacity = 254;

// Appends `value` right-aligned in `width` characters, padded with `pad`, as
// printf's "%<width>llu" and "%0<width>d" write a number that is not negative.
void AppendNumber(std::string& out, unsigned long long value, std::size_t width, char pad) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (n < width) out.append(width - n, pad);
    while (n > 0) out += digits[--n];
}

}  // namespace

std::string JoinCell(std::string_view first, std::string_view second) {
    std::string cell;
    cell.reserve(std::min(first.size() + second.size(), kCellCapacity));
    // printf's %s stops at a NUL.
    first = first.substr(0, first.find('\0'));
    second = second.substr(0, second.find('\0'));
    first = CutToCharacters(first, kCellCapacity);
    cell.append(first);
    cell.append(CutToCharacters(second, kCellCapacity - Utf16Length(first)));
    return cell;
}

std::string FormatSize64(std::uint64_t size) {
    std::string cell;
    AppendNumber(cell, size, 11, ' ');
    return cell;
}

std::string FormatSize32(std::uint32_t size) {
    std::string cell;
    AppendNumber(cell, size, 10, ' ');
    return cell;
}

std::string FormatTimeCell(int year, int month, int day, int hour, int minute) {
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0)
        return FormatCell("%4d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
    std::string cell;
    cell.reserve(16);
    AppendNumber(cell, static_cast<unsigned>(year), 4, ' ');
    cell += '/';
    AppendNumber(cell, static_cast<unsigned>(month), 2, '0');
    cell += '/';
    AppendNumber(cell, static_cast<unsigned>(day), 2, '0');
    cell += ' ';
    AppendNumber(cell, static_cast<unsigned>(hour), 2, '0');
    cell += ':';
    AppendNumber(cell, static_cast<unsigned>(minute), 2, '0');
    return cell;
}

std::string FormatTimeCell(const SYSTEMTIME& t) { return FormatTimeCell(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute); }

namespace {

struct Letter {
    const char* text;
    DWORD bit;
    bool fromNameFlags;
};

constexpr Letter kNtfsLetters[] = {
    {"R-", FILE_ATTRIBUTE_READONLY, false},   {"H-", FILE_ATTRIBUTE_HIDDEN, false},
    {"S-", FILE_ATTRIBUTE_SYSTEM, false},     {"D-", kNtfsNameFlagDirectory, true},
    {"A-", FILE_ATTRIBUTE_ARCHIVE, false},    {"E-", FILE_ATTRIBUTE_ENCRYPTED, false},
    {"N-", FILE_ATTRIBUTE_NORMAL, false},     {"T-", FILE_ATTRIBUTE_TEMPORARY, false},
    {"Sp-", FILE_ATTRIBUTE_SPARSE_FILE, false}, {"Rp-", FILE_ATTRIBUTE_REPARSE_POINT, false},
    {"C-", FILE_ATTRIBUTE_COMPRESSED, false}, {"O-", FILE_ATTRIBUTE_OFFLINE, false},
    {"I-", kNtfsNameFlagIndexView, true},
};

constexpr Letter kFatLetters[] = {
    {"R-", 0x01, false}, {"H-", 0x02, false}, {"S-", 0x04, false}, {"D-", 0x10, false}, {"A-", 0x20, false},
};

std::string DropLastDash(std::string text) {
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace

std::string NtfsAttributeText(DWORD fileAttributes, DWORD nameFlags) {
    std::string text;
    for (const auto& l : kNtfsLetters) {
        if ((l.fromNameFlags ? nameFlags : fileAttributes) & l.bit) text += l.text;
    }
    return DropLastDash(text);
}

std::string FatAttributeText(BYTE attributes) {
    std::string text;
    for (const auto& l : kFatLetters) {
        if (attributes & l.bit) text += l.text;
    }
    return DropLastDash(text);
}

std::string RootFixup(const std::string& folder) {
    // Only the root's own "." is dropped: a folder named with one character, or
    // one whose name starts with a dot, keeps its name.
    if (folder.size() == 4 && folder[3] == '.') return folder.substr(0, 3);
    return folder;
}

std::string HumanSize(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

std::int64_t ParseInt64(const std::string& cell) {
    // atoll without its undefined overflow: the value saturates.
    std::size_t i = 0;
    while (i < cell.size() && std::isspace(static_cast<unsigned char>(cell[i]))) ++i;
    bool negative = false;
    if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) negative = cell[i++] == '-';
    std::uint64_t value = 0;
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    for (; i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(cell[i] - '0');
        if (value >= kLimit) {
            value = kLimit;
            break;
        }
    }
    if (negative) return value >= kLimit ? INT64_MIN : -static_cast<std::int64_t>(value);
    return value >= kLimit ? INT64_MAX : static_cast<std::int64_t>(value);
}

int ParseInt(const std::string& cell) {
    // atoi without its undefined overflow: the value saturates.
    std::size_t i = 0;
    while (i < cell.size() && std::isspace(static_cast<unsigned char>(cell[i]))) ++i;
    bool negative = false;
    if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) negative = cell[i++] == '-';
    long long value = 0;
    for (; i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])); ++i) {
        value = value * 10 + (cell[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::uint64_t ParseSize64(const std::string& cell) {
    std::size_t i = 0;
    while (i < cell.size() && std::isspace(static_cast<unsigned char>(cell[i]))) ++i;
    std::uint64_t value = 0;
    for (; i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])); ++i) {
        const unsigned digit = static_cast<unsigned>(cell[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace core
