#include "cli/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {

const char* const kUsage =
    "usage:\n"
    "  salvik-cli drives  [IMAGE ...]\n"
    "  salvik-cli scan    SOURCE [--filter TEXT] [--deep] [--codepage CP] [--format table|tsv|json]\n"
    "  salvik-cli recover SOURCE --to DIR [--filter TEXT] [--deep] [--codepage CP] (--rows LIST | --all [--intact]) [--yes]\n"
    "  salvik-cli wipe    SOURCE [--filter TEXT] [--deep] [--codepage CP] (--rows LIST | --all) --yes\n"
    "  salvik-cli cat     SOURCE --row N [--filter TEXT] [--deep] [--codepage CP]\n"
    "  salvik-cli update  [--url URL] [--yes]\n"
    "  salvik-cli --version\n"
    "\n"
    "SOURCE is a drive letter (E or E:) of the drive map, or the path of a block device\n"
    "or volume image file, which then gets a letter of its own for the run. An image of a\n"
    "whole disk gives one drive per partition: IMAGE:N names partition N of its table;\n"
    "IMAGE alone stands for its only FAT, exFAT or NTFS partition.\n"
    "--deep answers OK to the deep-scan question; --yes answers OK to the questions of\n"
    "recovery and wipe. LIST holds comma-separated 0-based row indexes of the list that\n"
    "the same scan options give. --codepage names the OEM code page of FAT short names\n"
    "(a number such as 850 or an iconv name such as CP932; 437 by default).\n"
    "--intact with --all recovers only the rows whose State is Intact: every cluster they\n"
    "need is still free.\n"
    "cat writes the bytes of the file in row N to standard output, read as recovery reads\n"
    "them (nothing is written anywhere else); an Overwritten item or a folder is refused.\n"
    "update checks the update server for a newer program file and, after the question\n"
    "\"Update Now?\" (answered Yes only with --yes), puts it in place for the next start;\n"
    "--url names another server folder (ending in /).\n";

bool ParseRowList(const std::string& text, std::vector<int>& rows) {
    rows.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) return false;
        for (char c : item) {
            if (c < '0' || c > '9') return false;
        }
        errno = 0;
        const long value = std::strtol(item.c_str(), nullptr, 10);
        if (errno != 0 || value > INT_MAX) return false;
        rows.push_back(static_cast<int>(value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !rows.empty();
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    if (argc < 2) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        o.command = Command::Help;
        return o;
    }
    if (command == "drives") {
        o.command = Command::Drives;
    } else if (command == "scan") {
        o.command = Command::Scan;
    } else if (command == "recover") {
        o.command = Command::Recover;
    } else if (command == "wipe") {
        o.command = Command::Wipe;
    } else if (command == "cat") {
        o.command = Command::Cat;
    } else if (command == "update") {
        o.command = Command::Update;
    } else {
        error = "unknown command '" + command + "'";
        return std::nullopt;
    }

    bool haveRows = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            o.command = Command::Help;
            return o;
        }
        if (o.command == Command::Update) {
            if (arg == "--yes") {
                o.yes = true;
            } else if (arg == "--url") {
                auto v = value("--url");
                if (!v) return std::nullopt;
                if (v->empty() || v->back() != '/') {
                    error = "--url needs the server folder's URL, ending in /";
                    return std::nullopt;
                }
                o.url = *v;
            } else {
                error = "unexpected argument '" + arg + "'";
                return std::nullopt;
            }
            continue;
        }
        if (o.command == Command::Drives) {
            if (arg.rfind("--", 0) == 0) {
                error = "unknown option '" + arg + "'";
                return std::nullopt;
            }
            o.images.push_back(arg);
            continue;
        }
        if (arg == "--filter") {
            auto v = value("--filter");
            if (!v) return std::nullopt;
            o.filter = *v;
        } else if (arg == "--deep") {
            o.deep = true;
        } else if (arg == "--codepage") {
            auto v = value("--codepage");
            if (!v) return std::nullopt;
            o.codePage = *v;
        } else if (arg == "--format" && o.command == Command::Scan) {
            auto v = value("--format");
            if (!v) return std::nullopt;
            if (*v == "table") o.format = Format::Table;
            else if (*v == "tsv") o.format = Format::Tsv;
            else if (*v == "json") o.format = Format::Json;
            else {
                error = "unknown format '" + *v + "' (table, tsv or json)";
                return std::nullopt;
            }
        } else if (arg == "--to" && o.command == Command::Recover) {
            auto v = value("--to");
            if (!v) return std::nullopt;
            o.to = *v;
        } else if (arg == "--row" && o.command == Command::Cat) {
            auto v = value("--row");
            if (!v) return std::nullopt;
            std::vector<int> one;
            if (!ParseRowList(*v, one) || one.size() != 1) {
                error = "--row needs one row number, such as 3";
                return std::nullopt;
            }
            o.row = one.front();
        } else if (arg == "--rows" && (o.command == Command::Recover || o.command == Command::Wipe)) {
            auto v = value("--rows");
            if (!v) return std::nullopt;
            if (!ParseRowList(*v, o.rows)) {
                error = "--rows needs comma-separated row numbers, such as 0,3,7";
                return std::nullopt;
            }
            haveRows = true;
        } else if (arg == "--all" && (o.command == Command::Recover || o.command == Command::Wipe)) {
            o.all = true;
        } else if (arg == "--intact" && o.command == Command::Recover) {
            o.intact = true;
        } else if (arg == "--yes" && (o.command == Command::Recover || o.command == Command::Wipe)) {
            o.yes = true;
        } else if (arg.rfind("--", 0) == 0 || !o.source.empty()) {
            error = "unexpected argument '" + arg + "'";
            return std::nullopt;
        } else {
            o.source = arg;
        }
    }
    if (o.command == Command::Drives || o.command == Command::Update) return o;
    if (o.source.empty()) {
        error = "no SOURCE given";
        return std::nullopt;
    }
    if (o.command == Command::Recover || o.command == Command::Wipe) {
        if (haveRows == o.all) {
            error = "give either --rows LIST or --all";
            return std::nullopt;
        }
    }
    if (o.command == Command::Cat && o.row < 0) {
        error = "cat needs --row N";
        return std::nullopt;
    }
    if (o.intact && !o.all) {
        error = "--intact goes with --all";
        return std::nullopt;
    }
    if (o.command == Command::Recover && o.to.empty()) {
        error = "recover needs --to DIR";
        return std::nullopt;
    }
    if (o.command == Command::Wipe && !o.yes) {
        error = "wipe destroys data for good: it runs only with --yes";
        return std::nullopt;
    }
    return o;
}

}  // namespace cli
