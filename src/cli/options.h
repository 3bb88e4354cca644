// Command-line options of salvik-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Command { Drives, Scan, Recover, Wipe, Cat, Update, Help };
enum class Format { Table, Tsv, Json };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> images;  // drives: images to add to the map
    std::string source;               // scan, recover, wipe: a letter or a path
    std::string filter;
    bool deep = false;
    Format format = Format::Table;
    std::string to;                   // recover: destination folder
    std::vector<int> rows;            // --rows
    int row = -1;                     // cat: --row
    bool all = false;                 // --all
    bool intact = false;              // recover --all --intact: only the rows whose state is Intact
    bool yes = false;
    std::string url;                  // update: the update server's folder (default: the build's)
    std::string codePage;             // --codepage: the OEM code page of FAT short names
};

// Parses argv; on failure returns nothing and sets `error`.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);
// Parses "1,4,7" into row indexes; false on anything else.
bool ParseRowList(const std::string& text, std::vector<int>& rows);

extern const char* const kUsage;

}  // namespace cli
