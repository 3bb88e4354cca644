#include "fat/direntry.h"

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

std::string ShortName(const DirEntry& entry) {
    const Bytes raw = entry.Raw();
    char name[8];
    std::memcpy(name, raw.data(), 8);
    if (static_cast<std::uint8_t>(name[0]) == kDeletedMark) {
        name[0] = '$';
    } else if (name[0] == 0x05) {
        name[0] = static_cast<char>(0xE5);
    }
    // A blank never occurs inside a multi-byte character of the code page, so
    // the first blank byte is the first blank character.
    std::size_t length = 0;
    while (length < 8 && name[length] != ' ') ++length;
    std::string text(name, length);
    if (raw[8] != ' ') {
        text += '.';
        text.append(reinterpret_cast<const char*>(raw.data()) + 8, 3);
    }
    // An entry that holds a NUL ends there, as the text it is copied into would.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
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
    if (m_pieces < kMaxPieces) {
        const std::size_t kept = kPieceBytes * m_pieces;
        std::memmove(m_text + kPieceBytes, m_text, kept);
        const Bytes raw = entry.Raw();
        std::memcpy(m_text, raw.data() + 1, 10);
        std::memcpy(m_text + 10, raw.data() + 14, 12);
        std::memcpy(m_text + 22, raw.data() + 28, 4);
        if (m_valid < kept + kPieceBytes) m_valid = kept + kPieceBytes;
        ++m_pieces;
        m_taken = true;
        m_lastIndex = position;
        return;
    }
    if (m_rule == Rule::Walk) {
        ++m_pieces;
        m_lastIndex = position;
    } else {
        // The deep scan drops the entry; the next one is stored at the front again.
        m_pieces = 0;
    }
}

LongNameCollector::Result LongNameCollector::Name(const DirEntry& entry, std::size_t position, std::string& name) {
    const bool longName = m_taken && position > 0 && m_lastIndex == position - 1;
    m_pieces = 0;
    if (longName) {
        // The text ends at its first 0 character (the filler of the last piece
        // follows it) or with the pieces collected.
        std::u16string text;
        for (std::size_t i = 0; i + 1 < m_valid; i += 2) {
            const char16_t c = static_cast<char16_t>(m_text[i] | (m_text[i + 1] << 8));
            if (c == 0) break;
            text += c;
        }
        m_valid = 0;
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
    m_valid = 0;
    name = SafeName(ShortName(entry));
    return Result::ShortName;
}

void LongNameCollector::Reset() {
    m_pieces = 0;
    m_valid = 0;
}

}  // namespace fat
