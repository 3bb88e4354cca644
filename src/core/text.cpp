#include "core/text.h"

#include <cstdlib>
#include <utf8proc.h>

namespace core {

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

std::string_view CutToCharacters(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t cost = c >= 0xF0 ? 2 : 1;
        if (used + cost > units) return text.substr(0, i);
        used += cost;
    }
    return text;
}

std::string FoldCase(std::string_view text) {
    utf8proc_uint8_t* folded = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &folded, options);
    if (length < 0) {
        std::string ascii(text);
        for (char& c : ascii) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return ascii;
    }
    std::string result(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
    std::free(folded);
    return result;
}

bool MatchesFilter(std::string_view name, const std::string& foldedFilter) {
    if (foldedFilter.empty()) return true;
    // Most names are ASCII: fold those without the library's allocation.
    bool ascii = true;
    for (unsigned char c : name) ascii &= c < 0x80;
    if (ascii) {
        std::string lower(name);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower.find(foldedFilter) != std::string::npos;
    }
    return FoldCase(name).find(foldedFilter) != std::string::npos;
}

}  // namespace core
