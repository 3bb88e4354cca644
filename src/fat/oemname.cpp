#include "fat/oemname.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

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
}

OemCodePage::~OemCodePage() {
    if (m_handle) iconv_close(static_cast<iconv_t>(m_handle));
}

std::string OemCodePage::Decode(const std::uint8_t* bytes, std::size_t count) const {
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
