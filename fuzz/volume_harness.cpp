#include "volume_harness.h"

#include <cstdlib>
#include <ftw.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/memoryview.h"
#include "app/salvikdlg.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/device.h"
#include "platform/drivemap.h"
#include "platform/messagebox.h"

namespace fuzzing {
namespace {

// Answers every question with OK or Yes (the deep scan's memory question once,
// as the console does), and gives one folder to recover into.
class AcceptingView final : public app::MemoryView, public platform::MessageSink {
public:
    explicit AcceptingView(std::string destination) : m_destination(std::move(destination)) {
        m_previous = platform::SetMessageSink(this);
    }
    ~AcceptingView() override { platform::SetMessageSink(m_previous); }

    int ShowMessage(const std::string& text, const std::string&, UINT type) override {
        const UINT buttons = type & MB_TYPEMASK;
        if (text == core::LoadString(core::IDS_DEEP_SCAN_MEMORY) && m_memoryQuestions++ > 0) return IDCANCEL;
        if (buttons == MB_YESNO) return IDYES;
        return IDOK;
    }
    std::optional<std::string> BrowseForFolder(const std::string&) override { return m_destination; }

private:
    std::string m_destination;
    platform::MessageSink* m_previous;
    int m_memoryQuestions = 0;
};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A private folder for what recovery writes, emptied after every input.
const std::string& Destination() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/salvik-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        return std::string(made);
    }();
    return folder;
}

void EmptyFolder(const std::string& folder) {
    ::nftw(folder.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::mkdir(folder.c_str(), 0700);
}

}  // namespace

void ScanAndRecover(const std::uint8_t* data, std::size_t size) {
    auto& map = platform::DriveMap::Instance();
    const char letter = map.AddMemoryVolume(
        "fuzz", std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(data, data + size)));
    if (!letter) return;
    {
        AcceptingView view(Destination());
        app::CSalvikDlg dialog(view);
        dialog.OnInitDialog();
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
        view.SetControlText(app::IDC_NAME_FILTER, "");
        view.SelectDrive(std::string(1, letter));
        dialog.OnScan();
        dialog.WaitForWorker();

        auto& list = dialog.List();
        std::vector<int> rows;
        for (int r = 0; r < list.GetItemCount(); ++r) {
            if (core::ParseSize64(list.GetItemText(r, core::kColSize)) <= kLargestRecoveredItem) rows.push_back(r);
        }
        if (!rows.empty()) {
            list.SelectOnly(rows);
            dialog.OnRecover();
            dialog.WaitForWorker();
        }
    }
    map.Clear();
    EmptyFolder(Destination());
}

}  // namespace fuzzing
