#include "fat/oemname.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

namespace fat {

std::string OemCodePage::IconvName(const std::string& name) {
    const bool digits = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
    return digits ? "CP" + name : name;
}

OemCodePage::OemCodePage(const std::string& name) : m_name(name.empty() ? "437" : name) {
    const iconv_t cd = iconv_open("UTF-8", IconvName(m_name).c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) m_handle = cd;
    if (!m_handle) return;
    // The DOS and Windows code pages of one byte a character.
    static const std::set<std::string> kSingleByte = {
        "CP437", "CP737", "CP775", "CP850", "CP852", "CP855", "CP857", "CP858", "CP860", "CP861", "CP862",
        "CP863", "CP864", "CP865", "CP866", "CP869", "CP874", "CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
        "CP1255", "CP1256", "CP1257", "CP1258"};
    std::string upper = IconvName(m_name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!kSingleByte.count(upper)) return;
    for (unsigned b = 0x20; b <= 0x7E; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (DecodeThrough(&byte, 1) != std::string(1, static_cast<char>(byte))) return;
    }
    m_printableAscii = true;
}

OemCodePage::~OemCodePage() {
    if (m_handle) iconv_close(static_cast<iconv_t>(m_handle));
}

std::string OemCodePage::Decode(const std::uint8_t* bytes, std::size_t count) const {
    if (m_printableAscii && std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
        return std::string(reinterpret_cast<const char*>(bytes), count);
    return DecodeThrough(bytes, count);
}

std::string OemCodePage::DecodeThrough(const std::uint8_t* bytes, std::size_t count) const {
    std::string out;
    if (!m_handle) {
        for (std::size_t i = 0; i < count; ++i) out += bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : '_';
        return out;
    }
    const iconv_t cd = static_cast<iconv_t>(m_handle);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    std::size_t inLeft = count;
    // A byte gives at most four bytes of UTF-8.
    std::string buffer(count * 4 + 4, '\0');
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    while (inLeft > 0) {
        const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        if (done != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG || outLeft == 0) break;
        // A byte (or an unfinished sequence) without a character.
        *outPtr++ = '_';
        --outLeft;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    buffer.resize(buffer.size() - outLeft);
    return buffer;
}

}  // namespace fat
