// UTF-16 to the "ANSI" code page. On this platform both CP_ACP and CP_UTF8 are
// UTF-8, so NTFS names (UTF-16 on disk) become UTF-8 strings for the rest of the
// program. dwFlags is accepted and ignored.

#include <climits>
#include <cstddef>

#include "platform/win32.h"

namespace {

// The replacement for a code unit that is not part of a valid pair: the first
// character of lpDefaultChar (a UTF-8 sequence, or one byte if it is not a whole
// one; an empty string gives a NUL byte), else '?'.
struct Replacement {
    char bytes[4] = {'?', 0, 0, 0};
    std::size_t length = 1;
};

Replacement MakeReplacement(LPCSTR defaultChar) {
    Replacement r;
    if (defaultChar == nullptr) return r;
    const auto lead = static_cast<unsigned char>(defaultChar[0]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(defaultChar[i]);
        if (c < 0x80 || c > 0xBF) {
            length = 1;
            break;
        }
    }
    for (std::size_t i = 0; i < length; ++i) r.bytes[i] = defaultChar[i];
    r.length = length;
    return r;
}

std::size_t EncodeCodePoint(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Converts `count` code units. With `out` null only the size is computed.
// Returns the byte count and whether the replacement was used.
std::size_t Convert(const char16_t* in, std::size_t count, const Replacement& replacement, char* out,
                    bool* usedReplacement) {
    std::size_t total = 0;
    char buffer[4];
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = in[i];
        const char* bytes = buffer;
        std::size_t length;
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(in[i + 1])) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(in[i + 1]) - 0xDC00);
            length = EncodeCodePoint(cp, buffer);
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            bytes = replacement.bytes;
            length = replacement.length;
            *usedReplacement = true;
        } else {
            length = EncodeCodePoint(unit, buffer);
        }
        if (out != nullptr) {
            for (std::size_t k = 0; k < length; ++k) out[total + k] = bytes[k];
        }
        total += length;
    }
    return total;
}

int Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

}  // namespace

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (CodePage != CP_ACP && CodePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1) return Fail(ERROR_INVALID_PARAMETER);
    if (cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) return Fail(ERROR_INVALID_PARAMETER);

    // -1: the string runs to its NUL, which is converted and counted too.
    std::size_t count = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[count] != 0) ++count;
        ++count;
    } else {
        count = static_cast<std::size_t>(cchWideChar);
    }

    const Replacement replacement = MakeReplacement(lpDefaultChar);
    bool used = false;
    const std::size_t needed = Convert(lpWideCharStr, count, replacement, nullptr, &used);
    if (needed > static_cast<std::size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used ? TRUE : FALSE;
    if (cbMultiByte == 0) return static_cast<int>(needed);
    if (needed > static_cast<std::size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);

    Convert(lpWideCharStr, count, replacement, lpMultiByteStr, &used);
    return static_cast<int>(needed);
}
