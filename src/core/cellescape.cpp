#include "core/cellescape.h"

namespace core {
namespace {

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string EscapeTsvCell(std::string_view cell) {
    std::string out;
    out.reserve(cell.size());
    AppendTsvCell(out, cell);
    return out;
}

void AppendTsvCell(std::string& out, std::string_view cell) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The stretch before the first byte to escape goes in at once.
    std::size_t plain = 0;
    while (plain < cell.size()) {
        const auto c = static_cast<unsigned char>(cell[plain]);
        if (c == '\\' || IsControlByte(c)) break;
        ++plain;
    }
    out.append(cell.data(), plain);
    for (const char ch : cell.substr(plain)) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (IsControlByte(c)) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
}

std::string MaskControlCharacters(std::string_view cell) {
    std::string out;
    out.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const auto c = static_cast<unsigned char>(cell[i]);
        if (IsControlByte(c)) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < cell.size() && static_cast<unsigned char>(cell[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(cell[i + 1]) <= 0x9F) {
            out += '?';  // U+0080-U+009F in UTF-8
            ++i;
        } else {
            out += cell[i];
        }
    }
    return out;
}

}  // namespace core
