// The steps every recovered item shares, whatever the engine: where it goes,
// how a failure is told, how a file is finished and how the run ends.
#include <string>

#include "app/salvikdlg.h"
#include "app/worktext.h"
#include "core/readfailures.h"
#include "core/strings.h"
#include "platform/messagebox.h"

namespace app {
namespace {

// What the final message says of the encrypted items written as their raw
// image: that they are encrypted, and how the image can be imported.
std::string EncryptedImagesText(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    return "\n" + std::to_string(items.size()) + " item(s) are encrypted: " + NameList(items) +
           ". Each was written as its raw EFS image (name.efs), not under the document's own name: the data in it "
           "is still encrypted. On Windows, the user who owns the file's key can import the image with a tool that "
           "uses the raw EFS import API (OpenEncryptedFileRaw with CREATE_FOR_IMPORT, then WriteEncryptedFileRaw) "
           "to get the file back.";
}

}  // namespace

void CSalvikDlg::RequestStop() {
    m_closing = true;
    m_bStop = true;
}

CSalvikDlg::ItemResult CSalvikDlg::ChooseTarget(RecoveryWriter& writer, const platform::Folder& parent,
                                                const std::string& name, bool topLevel, std::string& safeName,
                                                bool& replace) {
    safeName = MakeSafeName(name);
    replace = false;
    // Inside a recreated folder, and for a name this run has written already,
    // nothing is replaced: the item takes the next free name instead.
    if (!topLevel || writer.WrittenThisRun(parent, safeName)) return ItemResult::Done;
    switch (writer.OccupantOf(parent, safeName)) {
    case platform::Occupant::None: return ItemResult::Done;
    case platform::Occupant::Folder:
        ReportItemFailure(writer, name, ERROR_SUCCESS, "A folder is in the way: " + parent.PathOf(safeName) + ".");
        return ItemResult::Failed;
    case platform::Occupant::Other: break;
    }
    const std::string question = core::LoadString(core::IDS_OVERWRITE) + safeName;
    if (AfxMessageBox(question.c_str(), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return ItemResult::EndRun;
    replace = true;
    return ItemResult::Done;
}

void CSalvikDlg::ReportItemFailure(RecoveryWriter& writer, const std::string& name, DWORD code,
                                   const std::string& detail) {
    writer.Failed(name);
    if (m_closing) return;  // a stop or the window closing: no boxes
    if (code != ERROR_SUCCESS) ShowSystemError(code);
    std::string text = name + " failed!!";
    if (!detail.empty()) text += " " + detail;
    AfxMessageBox(text.c_str(), MB_ICONWARNING);
}

CSalvikDlg::ItemResult CSalvikDlg::FinishFile(RecoveryWriter& writer, RecoveryWriter::File& file,
                                              const std::string& name, DWORD result, const FILETIME* lastWrite) {
    if (result == ERROR_SUCCESS) {
        std::string finalName;
        result = writer.CommitFile(file, lastWrite, finalName);
        if (result == ERROR_SUCCESS) {
            if (finalName != file.name)
                writer.Note(name + " was recovered as " + file.parent->PathOf(finalName) + " (the name was taken).");
            return ItemResult::Done;
        }
    }
    const std::string kept = writer.AbandonFile(file);
    if (m_closing) {
        writer.Failed(name);
        return ItemResult::EndRun;
    }
    ReportItemFailure(writer, name, result,
                      kept.empty() ? std::string() : "What could be read is kept in " + file.parent->PathOf(kept) + ".");
    return ItemResult::Failed;
}

CSalvikDlg::ItemResult CSalvikDlg::FinishSalvagedFile(RecoveryWriter& writer, RecoveryWriter::File& file,
                                                      const std::string& name, DWORD result, const FILETIME* lastWrite,
                                                      const core::ByteRanges& unreadable) {
    const ItemResult written = FinishFile(writer, file, name, result, lastWrite);
    // A file with sectors that could not be read is still worth having: it
    // is written, with zeros there, and the item is reported with them.
    if (written != ItemResult::Done || unreadable.empty()) return written;
    ReportItemFailure(writer, name, ERROR_SUCCESS, core::UnreadableText(unreadable));
    return ItemResult::Failed;
}

UINT CSalvikDlg::RunRecovery(const std::function<ItemResult(RecoveryWriter& writer, int row)>& recoverRow) {
    std::string destination;
    if (!BeginRecovery(destination)) return 1;
    RecoveryWriter writer(m_closing);
    if (const DWORD code = writer.Open(destination)) {
        ShowSystemError(code);
        return 1;
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, false);
    bool ended = false;
    for (int row = m_list.GetNextSelected(-1); row >= 0 && !ended; row = m_list.GetNextSelected(row)) {
        if (m_closing) break;
        ended = recoverRow(writer, row) == ItemResult::EndRun;
    }
    return EndRecovery(writer, destination, ended) ? 0 : 1;
}

bool CSalvikDlg::EndRecovery(RecoveryWriter& writer, const std::string& destination, bool ended) {
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE}) m_view.EnableControl(id, true);
    // Closing the window (or a stop from the console) shows nothing more.
    if (m_closing) return false;
    if (!writer.Notes().empty()) {
        std::string text;
        for (const auto& note : writer.Notes()) text += note + "\n";
        AfxMessageBox(text.c_str(), MB_ICONINFORMATION);
    }
    if (ended) return false;  // Cancel to the overwrite question: the run ends as asked
    const auto& failed = writer.FailedItems();
    if (!failed.empty()) {
        std::string text = "Recovery finished, but " + std::to_string(failed.size()) +
                           " item(s) could not be recovered: " + NameList(failed) + ".";
        if (!m_overwritten.empty())
            text += "\nNot written, because other files now use their clusters (Overwritten): " +
                    NameList(m_overwritten) + ".";
        text += EncryptedImagesText(m_encryptedImages);
        AfxMessageBox(text.c_str(), MB_ICONWARNING);
        // A folder with nothing of this run in it is not worth showing.
        if (writer.WroteAnything()) m_view.OpenFolder(destination);
        return false;
    }
    AfxMessageBox((core::LoadString(core::IDS_RECOVERY_DONE) + EncryptedImagesText(m_encryptedImages)).c_str(),
                  MB_ICONINFORMATION);
    if (writer.WroteAnything()) m_view.OpenFolder(destination);
    return true;
}

}  // namespace app
