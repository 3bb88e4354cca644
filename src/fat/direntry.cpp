#include "fat/direntry.h"

#include <algorithm>
#include <cstring>

#include "core/rowformat.h"
#include "platform/win32.h"

namespace fat {

std::uint32_t DirEntry::FirstCluster(FatType type) const {
    const std::uint32_t low = U16(m_bytes, 26);
    if (type != FatType::Fat32) return low;
    const std::uint32_t high = U16(m_bytes, 20);
    return ((high << 16) | low) & 0x0FFFFFFFu;
}

std::uint8_t ShortNameChecksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

namespace {

void LowerAscii(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<std::uint8_t>(bytes[i] + ('a' - 'A'));
    }
}

const OemCodePage& DefaultCodePage() {
    // Decoding changes the converter's state: one per thread.
    thread_local OemCodePage page("437");
    return page;
}

}  // namespace

std::string ShortName(const DirEntry& entry) { return ShortName(entry, DefaultCodePage()); }

std::string ShortName(const DirEntry& entry, const OemCodePage& oem) {
    const Bytes raw = entry.Raw();
    std::uint8_t name[11];
    std::memcpy(name, raw.data(), 11);
    const bool deleted = name[0] == kDeletedMark;
    if (name[0] == 0x05) name[0] = kDeletedMark;
    // A blank never occurs inside a multi-byte character of the code page, so
    // the first blank byte is the first blank character. A NUL ends the name
    // as it would end the text it is copied into.
    std::size_t length = 0;
    while (length < 8 && name[length] != ' ' && name[length] != 0) ++length;
    const bool nulInBase = length < 8 && name[length] == 0;
    std::size_t extLength = 0;
    if (!nulInBase && name[8] != ' ' && name[8] != 0) {
        extLength = 3;
        for (std::size_t i = 8; i < 11; ++i) {
            if (name[i] == 0) {
                extLength = i - 8;
                break;
            }
        }
    }
    const std::uint8_t flags = raw[12];
    if (flags & 0x08) LowerAscii(name + (deleted ? 1 : 0), length - (deleted && length > 0 ? 1 : 0));
    if (flags & 0x10) LowerAscii(name + 8, extLength);
    std::string text;
    if (deleted && length > 0) {
        text = "$" + oem.Decode(name + 1, length - 1);
    } else {
        text = oem.Decode(name, length);
    }
    if (extLength > 0) text += "." + oem.Decode(name + 8, extLength);
    return text;
}

bool ShortNameValid(const DirEntry& entry, const OemCodePage& oem) {
    const Bytes raw = entry.Raw();
    if (raw[12] & ~0x18) return false;
    auto valid = [](std::uint8_t c) {
        static constexpr char kForbidden[] = "\"*+,./:;<=>?[\\]|";
        if (c < 0x20 || c == 0x7F || (c >= 'a' && c <= 'z')) return false;
        return std::memchr(kForbidden, c, sizeof kForbidden - 1) == nullptr;
    };
    // The name (bytes 0 to 7) and the extension (8 to 10): characters, then
    // blanks to the end.
    std::uint8_t bytes[11];
    std::memcpy(bytes, raw.data(), 11);
    if (bytes[0] == kDeletedMark || bytes[0] == 0x05) bytes[0] = 'A';  // stands for a character
    if (bytes[0] == ' ') return false;
    std::size_t lengths[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
        const std::size_t from = part == 0 ? 0 : 8, to = part == 0 ? 8 : 11;
        bool padding = false;
        for (std::size_t i = from; i < to; ++i) {
            if (bytes[i] == ' ') {
                padding = true;
                continue;
            }
            if (padding || !valid(bytes[i])) return false;
            ++lengths[part];
        }
    }
    // Bytes above 0x7F: the code page must have characters for them (a byte
    // it lacks decodes as "_").
    for (int part = 0; part < 2; ++part) {
        const std::uint8_t* from = bytes + (part == 0 ? 0 : 8);
        const std::size_t n = lengths[part];
        if (std::none_of(from, from + n, [](std::uint8_t c) { return c >= 0x80; })) continue;
        const std::string text = oem.Decode(from, n);
        if (std::count(text.begin(), text.end(), '_') != std::count(from, from + n, std::uint8_t{'_'})) return false;
    }
    return true;
}

std::string TimeText(const DirEntry& entry) {
    DATE when = 0;
    if (!DosDateTimeToVariantTime(entry.Date(), entry.Time(), &when)) return {};
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(when, &st)) return {};
    return core::FormatTimeCell(st);
}

std::string MakeAttributeText(std::uint8_t attributes) { return core::FatAttributeText(attributes); }

std::string SafeName(std::string name) {
    const std::size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';
    }
    if (name == ".") return "_";
    if (name == "..") return "__";
    return name;
}

void LongNameCollector::Collect(const DirEntry& entry, std::size_t position) {
    const std::uint8_t checksum = entry.Raw()[13];
    // A piece that does not continue the run directly, or carries another
    // checksum, starts a new name.
    if (m_count > 0 && (position != m_lastIndex + 1 || m_pieces[m_count - 1][13] != checksum)) m_count = 0;
    if (m_count == kMaxPieces) {
        // More pieces than a name has: the oldest cannot belong to it.
        std::memmove(m_pieces[0], m_pieces[1], kEntrySize * (kMaxPieces - 1));
        --m_count;
        ++m_firstIndex;
    }
    if (m_count == 0) m_firstIndex = position;
    std::memcpy(m_pieces[m_count], entry.Raw().data(), kEntrySize);
    ++m_count;
    m_lastIndex = position;
}

namespace {

// Characters a short name may hold besides letters, digits and code-page bytes.
bool ShortNamePunctuation(std::uint8_t c) {
    static constexpr char kAllowed[] = "$%'-_@~`!(){}^#&";
    return c != 0 && std::memchr(kAllowed, c, sizeof kAllowed - 1) != nullptr;
}

bool ShortNameByte(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 || c == 0x05 || ShortNamePunctuation(c);
}

}  // namespace

bool LongNameCollector::Matches(const DirEntry& entry) const {
    const std::uint8_t* name = entry.Raw().data();
    const std::uint8_t checksum = m_pieces[0][13];
    // The pieces of a name still in use count down to 1, the first in disk
    // order flagged 0x40 as the last piece.
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::uint8_t sequence = m_pieces[i][0];
        if (sequence == kDeletedMark) continue;
        const std::uint8_t expected = static_cast<std::uint8_t>((m_count - i) | (i == 0 ? 0x40 : 0));
        if (sequence != expected) return false;
    }
    if (!entry.IsDeleted()) return ShortNameChecksum(name) == checksum;
    if (m_cutFront && m_firstIndex == 0 && m_pieces[0][0] == kDeletedMark) {
        // The text's last piece must end in its 0 character or the filler.
        static constexpr std::size_t kEnd[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        bool ends = false;
        for (std::size_t at : kEnd) {
            const unsigned c = m_pieces[0][at] | (m_pieces[0][at + 1] << 8);
            if (c == 0 || c == 0xFFFF) ends = true;
        }
        if (!ends) return false;
    }

    // The first byte the checksum calls for: the checksum's steps undone
    // from the last byte back (each step rotates right by one and adds).
    unsigned sum = checksum;
    for (std::size_t i = 10; i >= 1; --i) {
        sum = (sum - name[i]) & 0xFF;
        sum = ((sum << 1) | (sum >> 7)) & 0xFF;
    }
    const int first = static_cast<int>(sum);
    if (!ShortNameByte(static_cast<std::uint8_t>(first))) return false;
    // The long name's first character that a short name keeps (leading blanks
    // and dots are dropped) must give that byte: an ASCII letter or digit its
    // capital, other ASCII characters themselves or "_".
    const std::uint8_t* last = m_pieces[m_count - 1];
    static constexpr std::size_t kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = 0; k < 13; ++k) {
        const char16_t c = static_cast<char16_t>(last[kSlots[k]] | (last[kSlots[k] + 1] << 8));
        if (c == ' ' || c == '.') continue;
        if (c == 0 || c >= 0x80) return true;
        const auto ascii = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        if (ascii >= 'A' && ascii <= 'Z') return first == ascii;
        if (ascii >= '0' && ascii <= '9') return first == ascii;
        return first == ascii || first == '_';
    }
    return true;
}

namespace {

char16_t Upper(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - ('a' - 'A')) : c; }

}  // namespace

std::u16string CompleteExtension(const std::u16string& text, const DirEntry& entry) {
    const Bytes raw = entry.Raw();
    std::u16string extension;
    for (std::size_t i = 8; i < 11 && raw[i] != ' ' && raw[i] != 0 && raw[i] < 0x80; ++i) {
        const char16_t c = raw[i];
        extension += (raw[12] & 0x10) && c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + ('a' - 'A')) : c;
    }
    if (extension.empty() || text.size() >= 255) return text;
    // The text may end inside the extension: ".jp" is completed to ".jpg".
    const std::size_t dot = text.rfind(u'.');
    // A text ending in a longer extension the short one begins (".jpeg" of
    // JPE) is whole: its last piece was full, with no room for the end mark.
    if (dot != std::u16string::npos && text.size() - dot - 1 > extension.size()) {
        bool begins = true;
        for (std::size_t k = 0; k < extension.size(); ++k) begins &= Upper(text[dot + 1 + k]) == Upper(extension[k]);
        if (begins) return text;
    }
    if (dot != std::u16string::npos && text.size() - dot - 1 <= extension.size()) {
        bool prefix = true;
        for (std::size_t k = dot + 1; k < text.size(); ++k) prefix &= Upper(text[k]) == Upper(extension[k - dot - 1]);
        if (prefix) {
            if (text.size() - dot - 1 == extension.size()) return text;  // whole already
            // In the case of the part the text keeps.
            const bool lower = text.size() > dot + 1 && text.back() >= 'a' && text.back() <= 'z';
            std::u16string done = text.substr(0, dot + 1);
            for (std::size_t k = 0; k < extension.size(); ++k) {
                char16_t c = k < text.size() - dot - 1 ? text[dot + 1 + k] : extension[k];
                if (lower && c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + ('a' - 'A'));
                done += c;
            }
            return done.size() <= 255 ? done : text;
        }
    }
    std::u16string done = text + u'.' + extension;
    return done.size() <= 255 ? done : text;
}

namespace {

// The short-name character a system makes of a long name's character: 0 for
// one it drops, 0xFFFF for one systems differ on (the code page decides
// characters above 0x7F; characters an 8.3 name cannot hold are made "_" by
// some and dropped by others).
char16_t ShortFormOf(char16_t c) {
    if (c == ' ' || c == '.') return 0;
    if (c >= 0x7F || c < 0x20) return 0xFFFF;
    if (c >= 'a' && c <= 'z') return static_cast<char16_t>(c - ('a' - 'A'));
    static constexpr char kNotInShortNames[] = "\"*+,/:;<=>?[\\]|";
    if (std::memchr(kNotInShortNames, c, sizeof kNotInShortNames - 1) != nullptr) return 0xFFFF;
    return c;
}

bool HexDigits(const std::uint8_t* from, const std::uint8_t* to) {
    return std::all_of(from, to, [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

bool LongNameAgrees(const std::u16string& text, bool whole, const DirEntry& entry) {
    const Bytes raw = entry.Raw();
    // The basis: the name's bytes before a "~digits" tail, blanks cut.
    std::size_t basisEnd = 8;
    while (basisEnd > 0 && raw[basisEnd - 1] == ' ') --basisEnd;
    for (std::size_t t = basisEnd; t-- > 1;) {
        if (raw[t] == '~' && t + 1 < basisEnd &&
            std::all_of(raw.data() + t + 1, raw.data() + basisEnd, [](std::uint8_t c) { return c >= '0' && c <= '9'; })) {
            basisEnd = t;
            break;
        }
    }
    // The text's extension starts after its last dot that has a character
    // other than blanks and dots in front of it.
    std::size_t lastDot = std::u16string::npos;
    for (std::size_t k = text.size(); k-- > 0;) {
        if (text[k] != u'.') continue;
        if (std::any_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k),
                        [](char16_t c) { return c != u' ' && c != u'.'; }))
            lastDot = k;
        break;
    }
    // The basis against the text's first characters.
    const std::size_t baseEnd = whole && lastDot != std::u16string::npos ? lastDot : text.size();
    std::size_t at = 0;
    for (std::size_t i = 0; i < basisEnd; ++i) {
        char16_t c = 0;
        while (at < baseEnd && (c = ShortFormOf(text[at])) == 0) ++at;
        if (at >= baseEnd) return !whole;  // a whole name's basis holds nothing more
        ++at;
        if (i == 0 && raw[0] == kDeletedMark) continue;
        if (c == 0xFFFF || raw[i] >= 0x80 || raw[i] == 0x05) return true;
        if (raw[i] != c) return i >= 2 && HexDigits(raw.data() + i, raw.data() + basisEnd);
    }
    if (!whole) return true;
    // The extension against the text's.
    std::size_t extLength = 0;
    while (extLength < 3 && raw[8 + extLength] != ' ') ++extLength;
    if (lastDot == std::u16string::npos) return extLength == 0;
    at = lastDot + 1;
    for (std::size_t i = 0; i < extLength; ++i) {
        char16_t c = 0;
        while (at < text.size() && (c = ShortFormOf(text[at])) == 0) ++at;
        if (at >= text.size()) return false;
        ++at;
        if (c == 0xFFFF || raw[8 + i] >= 0x80) return true;
        if (raw[8 + i] != c) return false;
    }
    return true;
}

LongNameCollector::Result LongNameCollector::Name(const DirEntry& entry, std::size_t position, std::string& name) {
    return Name(entry, position, DefaultCodePage(), name);
}

LongNameCollector::Result LongNameCollector::Name(const DirEntry& entry, std::size_t position,
                                                  const OemCodePage& oem, std::string& name) {
    const bool adjacent = m_count > 0 && position > 0 && m_lastIndex == position - 1;
    const bool longName = adjacent && Matches(entry);
    m_used = 0;
    if (longName) {
        // The text runs from the last piece in disk order to the first and
        // ends at its first 0 character (the filler follows it).
        std::u16string text;
        static constexpr std::size_t kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        bool ended = false;
        for (std::size_t p = m_count; p-- > 0 && !ended;) {
            for (std::size_t k = 0; k < 13; ++k) {
                const char16_t c = static_cast<char16_t>(m_pieces[p][kSlots[k]] | (m_pieces[p][kSlots[k] + 1] << 8));
                if (c == 0 || text.size() == 255) {
                    ended = true;
                    break;
                }
                text += c;
            }
        }
        m_used = m_count;
        m_count = 0;
        // A deleted name whose leading slots a new entry took keeps only its
        // first pieces: no end of the text in them, and the short entry's
        // extension not at its end. Kept only where the text agrees with the
        // short name, and then completed with the short entry's extension;
        // otherwise the short name is used.
        if (entry.IsDeleted()) {
            if (!LongNameAgrees(text, ended, entry)) {
                m_used = 0;
                name = SafeName(ShortName(entry, oem));
                return Result::ShortName;
            }
            if (!ended) text = CompleteExtension(text, entry);
        }
        name.clear();
        if (text.empty()) return Result::EmptyLongName;
        const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
        if (size <= 0) return Result::EmptyLongName;
        name.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), name.data(), size, nullptr,
                            nullptr);
        name = SafeName(std::move(name));
        return name.empty() ? Result::EmptyLongName : Result::LongName;
    }
    m_count = 0;
    name = SafeName(ShortName(entry, oem));
    return Result::ShortName;
}

void LongNameCollector::Reset() { m_count = 0; }

}  // namespace fat
