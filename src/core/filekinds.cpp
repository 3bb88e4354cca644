#include "core/filekinds.h"

#include "platform/win32.h"

namespace core {

std::pair<int, std::string> FileKinds::Of(const std::string& name) {
    const std::string extension = PathFindExtensionA(name.c_str());
    const auto known = m_known.find(extension);
    if (known != m_known.end()) return m_last = known->second;
    SHFILEINFOA info{};
    if (SHGetFileInfoA(extension.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_SYSICONINDEX | SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES)) {
        m_last = {info.iIcon, info.szTypeName};
        m_known.emplace(extension, m_last);
    }
    return m_last;
}

}  // namespace core
