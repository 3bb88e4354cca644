// Short names are stored in the volume's OEM code page (437 on most volumes
// written in the West); this turns their bytes into UTF-8 through iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fat {

class OemCodePage {
public:
    // A code page by number or iconv name ("437", "850", "CP932"); an unknown
    // one leaves the decoder invalid, and an invalid decoder turns every byte
    // above 0x7F into "_".
    explicit OemCodePage(const std::string& name = "437");
    ~OemCodePage();
    OemCodePage(const OemCodePage&) = delete;
    OemCodePage& operator=(const OemCodePage&) = delete;

    bool Valid() const { return m_handle != nullptr; }
    const std::string& Name() const { return m_name; }

    // The bytes as UTF-8; a byte the code page has no character for becomes "_".
    std::string Decode(const std::uint8_t* bytes, std::size_t count) const;

    // The iconv name of a code page given by number or name, as Decode uses it.
    static std::string IconvName(const std::string& name);

private:
    // Decode through iconv, byte by byte where a byte has no character.
    std::string DecodeThrough(const std::uint8_t* bytes, std::size_t count) const;

    std::string m_name;
    void* m_handle = nullptr;  // iconv_t
    // Whether the code page is one byte a character and its bytes 0x20 to
    // 0x7E are those ASCII characters: a name of them alone is its own UTF-8.
    bool m_printableAscii = false;
};

}  // namespace fat
