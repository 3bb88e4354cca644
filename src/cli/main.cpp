// salvik-cli: the dialog's commands on the console.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <vector>

#include "app/salvikdlg.h"
#include "cli/catcommand.h"
#include "cli/consoleview.h"
#include "cli/options.h"
#include "core/cellescape.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/errortext.h"
#include "platform/internet.h"
#include "platform/lasterror.h"
#include "update/autoupdater.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;


// What a drive holds, for the drive list: FAT12/16/32 or NTFS, what else
// libblkid recognises there, or "-".
std::string Content(char letter) {
    std::string fs = platform::ProbeFileSystem(letter);
    if (fs.empty()) fs = platform::ForeignContent(letter);
    if (fs.empty()) fs.assign(1, '-');
    return fs;
}

int ListDrives(const cli::Options& o) {
    std::vector<std::string> errors;
    platform::DriveMap::Instance().Rebuild(o.images, true, &errors);
    for (const auto& e : errors) std::fprintf(stderr, "salvik-cli: error: %s\n", e.c_str());
    for (const auto& d : platform::DriveMap::Instance().Entries()) {
        std::printf("%c:  %-6s  %10s  %-5s  %s%s\n", d.letter,
                    d.kind == platform::VolumeKind::BlockDevice ? "device" : "image", core::HumanSize(d.size).c_str(),
                    Content(d.letter).c_str(), platform::DriveLabel(d).c_str(), d.system ? "  (system)" : "");
    }
    return errors.empty() ? kExitOk : kExitFailed;
}

// The partitions of an image as the user can name them, one a line.
std::string PartitionList(const std::string& image, const std::vector<platform::DriveEntry>& drives) {
    std::string list;
    for (const auto& d : drives) {
        char line[512];
        std::snprintf(line, sizeof line, "  %s:%d  %-5s  %10s%s\n", image.c_str(), d.partition,
                      Content(d.letter).c_str(), core::HumanSize(d.size).c_str(), d.cutShort ? "  cut short" : "");
        list += line;
    }
    return list;
}

// The letter for IMAGE or IMAGE:N. A bare image with a partition table stands
// for its only FAT, exFAT or NTFS partition; with none or several, the user is shown
// the list and asked to name one.
char ResolveImage(const std::string& source) {
    auto& map = platform::DriveMap::Instance();
    std::string image = source;
    int number = 0;
    struct stat st {};
    const auto colon = source.rfind(':');
    if (::stat(source.c_str(), &st) != 0 && colon != std::string::npos && colon > 0 && colon + 1 < source.size() &&
        colon + 6 >= source.size() &&
        source.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        image = source.substr(0, colon);
        number = std::atoi(source.c_str() + colon + 1);
    }
    // An empty file holds no volume: said as that, not as a sector the drive
    // cannot find.
    struct stat imageStat {};
    if (::stat(image.c_str(), &imageStat) == 0 && S_ISREG(imageStat.st_mode) && imageStat.st_size == 0) {
        std::fprintf(stderr, "salvik-cli: error: %s is empty (0 bytes): there is no volume in it\n", image.c_str());
        return 0;
    }
    std::string error;
    const auto drives = map.AddImageDrives(image, &error);
    if (drives.empty()) {
        std::fprintf(stderr, "salvik-cli: error: %s\n", error.c_str());
        return 0;
    }
    const bool table = drives.front().partition != 0;
    if (number != 0) {
        if (!table) {
            std::fprintf(stderr, "salvik-cli: error: %s has no partition table; name the image alone\n", image.c_str());
            return 0;
        }
        for (const auto& d : drives) {
            if (d.partition == number) return d.letter;
        }
        std::fprintf(stderr, "salvik-cli: error: %s has no partition %d; its partitions are:\n%s", image.c_str(),
                     number, PartitionList(image, drives).c_str());
        return 0;
    }
    if (!table) return drives.front().letter;
    std::vector<platform::DriveEntry> usable;
    for (const auto& d : drives) {
        if (!platform::ProbeFileSystem(d.letter).empty()) usable.push_back(d);
    }
    if (usable.size() == 1) {
        std::fprintf(stderr, "salvik-cli: %s: using partition %d (%s), its only FAT, exFAT or NTFS volume\n", image.c_str(),
                     usable.front().partition, platform::ProbeFileSystem(usable.front().letter).c_str());
        return usable.front().letter;
    }
    std::fprintf(stderr,
                 "salvik-cli: error: %s is a whole disk with a partition table; name one partition as %s:N:\n%s",
                 image.c_str(), image.c_str(), PartitionList(image, drives).c_str());
    return 0;
}

// The drive letter for SOURCE: a letter of the map, or an image (or one of its
// partitions) added to it.
char ResolveSource(const std::string& source) {
    auto& map = platform::DriveMap::Instance();
    map.Rebuild({}, true, nullptr);
    const bool letterForm = (source.size() == 1 || (source.size() == 2 && source[1] == ':')) &&
                            std::isalpha(static_cast<unsigned char>(source[0]));
    if (letterForm) {
        if (map.Find(source[0])) return static_cast<char>(std::toupper(static_cast<unsigned char>(source[0])));
        std::fprintf(stderr, "salvik-cli: error: drive %c: is not in the drive map (see 'salvik-cli drives')\n",
                     source[0]);
        return 0;
    }
    return ResolveImage(source);
}

// A cell as the table shows it: control characters in names from the volume
// never reach the terminal.
std::string Cell(const std::array<std::string, core::FoundItemList::kColumns>& row, int column) {
    return core::MaskControlCharacters(row[static_cast<std::size_t>(column)]);
}

void PrintList(const core::FoundItemList& list, cli::Format format) {
    const int count = list.GetItemCount();
    if (format == cli::Format::Tsv) {
        // Rows in batches, each built in one buffer from the cells as the
        // list holds them and written at once: a scan can list millions.
        constexpr int kBatch = 4096;
        std::string out;
        out.reserve(std::size_t{1} << 20);
        for (int first = 0; first < count; first += kBatch) {
            out.clear();
            list.VisitRows(first, kBatch, [&out](std::string_view cells, core::ItemState state) {
                std::string_view rest = cells;
                for (int c = 0; c < core::FoundItemList::kColumns; ++c) {
                    const std::size_t end = rest.find('\0');
                    core::AppendTsvCell(out, rest.substr(0, end));
                    out += '\t';
                    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                }
                // The state is a tenth cell after the nine.
                core::AppendTsvCell(out, core::StateText(state));
                out += '\n';
            });
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        return;
    }
    if (format == cli::Format::Json) {
        QJsonArray rows;
        for (int r = 0; r < count; ++r) {
            const auto row = list.GetRow(r);
            QJsonArray cells;
            for (const auto& cell : row) cells.append(QString::fromStdString(cell));
            QJsonObject o;
            o["row"] = r;
            o["name"] = QString::fromStdString(row[0]);
            o["folder"] = QString::fromStdString(row[1]);
            o["type"] = QString::fromStdString(row[2]);
            o["size"] = QString::fromStdString(row[3]).trimmed();
            o["modified"] = QString::fromStdString(row[4]);
            o["attributes"] = QString::fromStdString(row[5]);
            o["state"] = QString::fromStdString(core::StateText(list.GetItemState(r)));
            o["cells"] = cells;
            rows.append(o);
        }
        std::fputs(QJsonDocument(rows).toJson(QJsonDocument::Indented).constData(), stdout);
        return;
    }
    std::printf("%6s  %-32s %-40s %11s  %-16s  %-10s  %-26s  %s\n", "Row", "File", "Folder", "Size",
                "Last Modification", "Attribute", "State", "Type");
    for (int r = 0; r < count; ++r) {
        const auto row = list.GetRow(r);
        std::printf("%6d  %-32s %-40s %11s  %-16s  %-10s  %-26s  %s\n", r, Cell(row, 0).c_str(), Cell(row, 1).c_str(),
                    Cell(row, 3).c_str(), Cell(row, 4).c_str(), Cell(row, 5).c_str(),
                    core::StateText(list.GetItemState(r)).c_str(), Cell(row, 2).c_str());
    }
    std::printf("%d found\n", count);
}

// SIGINT and SIGTERM stop the running command as closing the window does: a
// scan ends, a recovery stops at its next write and keeps what it had as
// ".partial". A second signal ends the program at once.
std::atomic<app::CSalvikDlg*> g_running{nullptr};
volatile std::sig_atomic_t g_signal = 0;
// Ends cat's read at its next write.
std::atomic<bool> g_catStop{false};

// What a second signal leaves half-done, one line for stderr (set before
// the command runs: the handler only writes it).
const char* g_halfDone = "salvik-cli: ended at once by a second signal\n";

extern "C" void OnStopSignal(int signal) {
    if (g_signal != 0) {
        // A second signal ends the program at once, saying first what that
        // leaves half-done.
        const std::size_t length = std::strlen(g_halfDone);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_halfDone, length);
        ::_exit(128 + signal);
    }
    g_signal = signal;
    g_catStop = true;
    if (app::CSalvikDlg* dialog = g_running.load()) dialog->RequestStop();
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The destination of a recovery must be a folder that is there; the message
// names it. Empty when it is.
std::string DestinationProblem(const std::string& folder) {
    struct stat st {};
    DWORD code = ERROR_SUCCESS;
    if (::stat(folder.c_str(), &st) != 0) code = platform::Win32FromErrnoForPath(errno, folder);
    else if (!S_ISDIR(st.st_mode)) code = ERROR_DIRECTORY;
    if (code == ERROR_SUCCESS) return {};
    const char* text = platform::SystemErrorText(code);
    return "the destination folder " + folder + " cannot be used: " +
           (text ? std::string(text) : "error " + std::to_string(code));
}

int RunCommand(const cli::Options& o) {
    if (o.command == cli::Command::Recover && !o.to.empty()) {
        if (const std::string problem = DestinationProblem(o.to); !problem.empty()) {
            std::fprintf(stderr, "salvik-cli: error: %s\n", problem.c_str());
            return kExitFailed;
        }
    }
    const char letter = ResolveSource(o.source);
    if (!letter) return kExitFailed;

    // The deep scan's progress on a terminal only: scripts reading stderr see what they always saw.
    cli::ConsoleView view({o.deep, o.yes, o.to}, ::isatty(STDERR_FILENO) ? stderr : nullptr);
    platform::SetMessageSink(&view);
    int status = kExitOk;
    {
        app::CSalvikDlg dialog(view);
        g_running = &dialog;
        CatchStopSignals();
        if (g_signal) dialog.RequestStop();
        dialog.OnInitDialog();
        if (!o.codePage.empty() && !dialog.m_FATDrive.SetOemCodePage(o.codePage)) {
            std::fprintf(stderr, "salvik-cli: error: unknown code page '%s'\n", o.codePage.c_str());
            platform::SetMessageSink(nullptr);
            return kExitUsage;
        }
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
        view.SetControlText(app::IDC_NAME_FILTER, o.filter);
        view.SelectDrive(std::string(1, letter));
        dialog.OnScan();
        dialog.WaitForWorker();

        auto& list = dialog.List();
        if (o.command == cli::Command::Scan) {
            // A scan that ended on an error with nothing found has no list to
            // print; what a damaged volume still gave is printed, and so is
            // what a scan stopped by a signal had found (walk and deep).
            if (!view.Failed() || list.GetItemCount() > 0 || g_signal) PrintList(list, o.format);
            // The list is out and nothing was written anywhere else: the
            // process ends without taking apart what the scan built (the
            // found items, the MFT's store, the rows), which costs a tenth of
            // a large volume's scan and gives back nothing the system does
            // not take back at once. Builds that look for leaks look now.
            if (!g_signal) {
                std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
                __lsan_do_leak_check();
#endif
                std::_Exit(view.Failed() ? kExitFailed : kExitOk);
            }
        } else if (g_signal) {
            // Stopped: nothing more is done.
        } else if (view.Failed() && list.GetItemCount() == 0) {
            // The scan failed: its message was given; nothing to recover or wipe.
        } else if (o.command == cli::Command::Cat) {
            status = cli::CatRow(dialog, o.row, STDOUT_FILENO, g_catStop);
        } else if (o.all && list.GetItemCount() == 0) {
            std::fprintf(stderr, "salvik-cli: nothing was found, so there is nothing to %s\n",
                         o.command == cli::Command::Recover ? "recover" : "wipe");
        } else {
            std::vector<int> rows = o.rows;
            if (o.all) {
                rows.clear();
                for (int r = 0; r < list.GetItemCount(); ++r) {
                    if (!o.intact || list.GetItemState(r).kind == core::ItemState::Intact) rows.push_back(r);
                }
            }
            for (int r : rows) {
                if (r >= list.GetItemCount()) {
                    std::fprintf(stderr, "salvik-cli: error: row %d is not in the list (%d rows)\n", r,
                                 list.GetItemCount());
                    status = kExitFailed;
                }
            }
            if (status == kExitOk && rows.empty()) {
                std::fprintf(stderr, "salvik-cli: no found item is intact, so there is nothing to recover\n");
            } else if (status == kExitOk) {
                list.SelectOnly(rows);
                g_halfDone = o.command == cli::Command::Recover
                                 ? "salvik-cli: ended at once by a second signal: the file being written is left "
                                   "unfinished as a hidden .salvik-*.part file in its folder\n"
                                 : "salvik-cli: ended at once by a second signal: the item being wiped is left partly "
                                   "wiped (scan again: its State may not show it)\n";
                if (o.command == cli::Command::Recover)
                    dialog.OnRecover();
                else
                    dialog.OnWipe();
                dialog.WaitForWorker();
            }
        }
        g_running = nullptr;
    }
    platform::SetMessageSink(nullptr);
    if (g_signal) {
        std::fprintf(stderr, "salvik-cli: stopped by signal %d%s\n", static_cast<int>(g_signal),
                     o.command == cli::Command::Recover ? "; a file left unfinished is kept as NAME.partial" : "");
        return 128 + static_cast<int>(g_signal);
    }
    if (view.Failed()) status = kExitFailed;
    return status;
}

// The about box's update check on the console: the question "Update Now?" is
// answered Yes only with --yes, and the outcome's box goes to stderr. Success
// is an update made or none needed.
// SIGINT and SIGTERM end the check at once: the transfer stops, nothing is
// switched, the temporary folder goes, and the exit status is 128 + signal.
extern "C" void OnUpdateStopSignal(int signal) {
    g_signal = signal;
    platform::RequestInternetStop();
}

int RunUpdate(const cli::Options& o) {
    struct sigaction action {};
    action.sa_handler = &OnUpdateStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    cli::ConsoleView view({false, o.yes, ""});
    platform::SetMessageSink(&view);
    const int outcome = update::RunUpdateCheck(o.url.empty() ? update::kUpdateBaseUrl : o.url);
    platform::SetMessageSink(nullptr);
    if (g_signal) {
        std::fprintf(stderr, "salvik-cli: stopped by signal %d%s\n", static_cast<int>(g_signal),
                     outcome == update::kStopped ? "; nothing was changed" : "");
        return 128 + static_cast<int>(g_signal);
    }
    return outcome == update::kUpdated || outcome == update::kUpdatedWithoutReadme || outcome == update::kNoUpdate
               ? kExitOk
               : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
        std::printf("salvik-cli %s\n", SALVIK_VERSION_TEXT);
        return kExitOk;
    }
    std::string error;
    const auto options = cli::ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "salvik-cli: %s\n\n%s", error.c_str(), cli::kUsage);
        return kExitUsage;
    }
    switch (options->command) {
    case cli::Command::Help: std::fputs(cli::kUsage, stdout); return kExitOk;
    case cli::Command::Drives: return ListDrives(*options);
    case cli::Command::Update: return RunUpdate(*options);
    default: return RunCommand(*options);
    }
}
