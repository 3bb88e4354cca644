// A dialog driven as a user would drive it, over a test view: a memory
// volume mounted in the drive map, scans run to their end, rows found by name,
// recoveries into a folder, and the boxes shown on the way.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/testview.h"

namespace testing_support {

class DialogHarness : public ::testing::Test {
protected:
    void TearDown() override {
        platform::faults::Clear();
        platform::DriveMap::Instance().Clear();
    }

    // Mounts `bytes` as a volume named "ntfs" (the name injected faults use).
    char Mount(const std::vector<std::uint8_t>& bytes, bool system = false, dev_t device = 0) {
        volume = std::make_shared<platform::MemoryDevice>(bytes);
        return platform::DriveMap::Instance().AddMemoryVolume("ntfs", volume, system, device);
    }

    // Runs a scan of `letter` to its end.
    void Scan(char letter, const std::string& filter = "") {
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
        view.SetControlText(app::IDC_NAME_FILTER, filter);
        view.SelectDrive(std::string(1, letter));
        dialog.OnScan();
        dialog.WaitForWorker();
    }

    // The first row at or after `from` with this name, or -1.
    int Row(const std::string& name, int from = 0) {
        for (int r = from; r < dialog.List().GetItemCount(); ++r)
            if (dialog.List().GetItemText(r, 0) == name) return r;
        return -1;
    }
    std::string Cell(const std::string& name, int column) { return dialog.List().GetItemText(Row(name), column); }
    void Select(const std::vector<std::string>& names) {
        std::vector<int> rows;
        for (const auto& n : names) rows.push_back(Row(n));
        dialog.List().SelectOnly(rows);
    }
    void Recover(const std::string& to) {
        view.QueueFolder(to);
        dialog.OnRecover();
        dialog.WaitForWorker();
    }
    int CountBoxes(const std::string& text) {
        int n = 0;
        for (const auto& b : view.Boxes()) n += b.text == text;
        return n;
    }

    std::shared_ptr<platform::MemoryDevice> volume;
    TestView view;
    app::CSalvikDlg dialog{view};
};

}  // namespace testing_support
