#include "core/readfailures.h"

#include "platform/errortext.h"

namespace core {

std::string ErrorText(DWORD code) {
    const char* text = platform::SystemErrorText(code);
    return text ? std::string(text) : "Error " + std::to_string(code) + ".";
}

bool MediumEnded(DWORD code) { return code == ERROR_HANDLE_EOF || code == ERROR_SECTOR_NOT_FOUND; }

void FailedRun::Add(std::uint64_t unit, const char* what, DWORD code) {
    if (m_open && unit > m_last && code == m_code && what == m_what) {
        m_last = unit;
        return;
    }
    Flush();
    m_open = true;
    m_first = m_last = unit;
    m_what = what;
    m_code = code;
}

void FailedRun::Flush() {
    if (!m_open) return;
    m_open = false;
    const std::string where = m_first == m_last ? "cluster " + std::to_string(m_first)
                                                : "clusters " + std::to_string(m_first) + " to " +
                                                      std::to_string(m_last);
    if (m_tell) m_tell(std::string(m_what ? m_what : "") + where + ": ", m_code);
}

std::string MediumBoundText(std::uint64_t claimed, std::uint64_t held) {
    return "The boot sector gives the volume " + std::to_string(claimed) + " clusters, but the medium holds only " +
           std::to_string(held) + ": the deep scan reads those.";
}

std::string MediumEndText(std::uint64_t cluster) {
    return "The medium ends before cluster " + std::to_string(cluster) + ": the deep scan ends there.";
}

void AddRange(ByteRanges& ranges, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
        ranges.back().second += length;
        return;
    }
    ranges.emplace_back(offset, length);
}

std::string UnitRangesText(const ByteRanges& ranges, const std::string& one, const std::string& many) {
    constexpr std::size_t kListed = 10;
    std::uint64_t units = 0;
    for (const auto& range : ranges) units += range.second;
    std::string text = (units == 1 ? one : many) + " ";
    for (std::size_t i = 0; i < ranges.size() && i < kListed; ++i) {
        const auto& [first, count] = ranges[i];
        text += i ? ", " : "";
        text += count == 1 ? std::to_string(first)
                           : std::to_string(first) + " to " + std::to_string(first + count - 1);
    }
    if (ranges.size() > kListed) text += " and " + std::to_string(ranges.size() - kListed) + " more";
    return text;
}

std::string UnreadableText(const ByteRanges& ranges) {
    constexpr std::size_t kListed = 10;
    std::string text;
    for (std::size_t i = 0; i < ranges.size() && i < kListed; ++i) {
        text += i ? ", " : "";
        text += std::to_string(ranges[i].first) + " to " + std::to_string(ranges[i].first + ranges[i].second - 1);
    }
    if (ranges.size() > kListed) text += " and " + std::to_string(ranges.size() - kListed) + " more";
    return "Bytes " + text + " could not be read; they are zeros in the recovered file.";
}

}  // namespace core
