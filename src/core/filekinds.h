// The shell's image index and type name for the rows of found files.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace core {

// Asks the shell once per extension. When the shell knows nothing of a name,
// the answer of the previous file is kept, as the rows have always shown.
class FileKinds {
public:
    std::pair<int, std::string> Of(const std::string& name);

private:
    std::map<std::string, std::pair<int, std::string>> m_known;
    std::pair<int, std::string> m_last{0, ""};
};

}  // namespace core
