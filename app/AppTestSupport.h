// Test support of the application core: the application object of a test program below the main program, and a
// fresh machine folder per test with drive T: on a scratch folder and drive B: on the folder of the test program (so
// that the program's own path is a Windows path there).
#pragma once

#include "app/AppCore.h"
#include "app/UnicodeTextFile.h"
#include "app/XMLLog.h"

#include "platform/afx/ModuleState.h"
#include "platform/afx/WinApp.h"
#include "platform/afx/Wnd.h"
#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// The application object of a test program below the main program: the application core's services, so that the
// code under test finds its log, settings and destination combos. The objects of the subsystems are left out; test
// programs that need them derive what they need (storage/StorageTestSupport.h, workflows/WorkflowTestSupport.h).
class CTestApp : public CWinApp, public CAppCore {
public:
    CTestApp() : CWinApp(nullptr) {}

    using CAppCore::InitConfigFolder;
    using CAppCore::OpenSystemLog;
    using CAppCore::ReadDriveType;
    using CAppCore::ReadMainIni;

    // Forgets what an earlier test set.
    virtual void Reset() {
        m_bAnyDriveType = FALSE;
        m_bDebugMode = FALSE;
        m_strRootKey.Empty();
        m_lpCmdLine = nullptr;
        m_hCurrentDialog = nullptr;
        m_systemLog.Clear();
    }
    void SetRootKey(LPCTSTR lpszKey) { m_strRootKey = lpszKey; }
    void SetDebugMode(BOOL bDebug) { m_bDebugMode = bDebug; }

    CWnd* GetMainDlg() const override { return m_pMainWnd; }
    CWnd* GetExpertWnd() const override { return nullptr; }
    BOOL ShowLogTips() override { return 0; }
    // As the program does without an Expert Mode dialog.
    void ShowExpertMode(BOOL) override {
        if (CWnd* pMain = GetMainDlg(); pMain && pMain->GetSafeHwnd())
            pMain->ShowWindow(SW_HIDE);
    }
    BOOL HasBackupData(int) override { return FALSE; }
    BOOL IsEnclosureVolume(int) const override { return FALSE; }
    CPhysicalDrive* GetPhysicalDriveOf(LPCTSTR) override { return nullptr; }
    CBackManager* GetBackManager() const override { return nullptr; }
    CZentraManager* GetZentraManager() const override { return nullptr; }
    CEnclosureWnd* GetEnclosureWnd() const override { return nullptr; }
    CExpertModeDlg* GetExpertDlg() const override { return nullptr; }
};

namespace apptest {

inline std::string ExePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

inline std::string ExeFolder() {
    const std::string path = ExePath();
    return path.substr(0, path.find_last_of('/'));
}

inline std::u16string ExeName() {
    const std::string path = ExePath();
    return platform::Utf8ToUtf16(path.substr(path.find_last_of('/') + 1));
}

// The entries of an event log file, oldest first, read with the log's own item reader.
inline std::vector<CXMLLogItem> ReadLogItems(LPCTSTR lpszLogPath) {
    std::vector<CXMLLogItem> items;
    CUnicodeTextFile file;
    if (!file.Open(lpszLogPath, CFile::modeRead | CFile::shareDenyNone | CFile::typeText))
        return items;
    try {
        CString line;
        while (file.ReadString(line)) {
            const int start = line.Find(u"<LogItem>");
            const int end = line.Find(u"</LogItem>");
            if (start < 0 || end < start)
                continue;
            CXMLLogItem item;
            if (CXMLLog::ParseItem(line.Mid(start + 9, end - start - 9), item))
                items.push_back(item);
        }
    } catch (CFileException* e) {
        e->Delete();
    }
    file.Abort();
    return items;
}

// The program's own resources (its resource library on drive B:) in use from Use() until Restore() or the end of
// the object; then the resources in use before come back and the library is freed.
class ProgramResources {
public:
    ProgramResources() = default;
    ProgramResources(const ProgramResources&) = delete;
    ProgramResources& operator=(const ProgramResources&) = delete;
    ~ProgramResources() { Restore(); }

    // TRUE when the library loaded and its resources are in use.
    bool Use() {
        Restore();
        m_previous = AfxGetResourceHandle();
        m_library = LoadLibraryW(u"B:\\kovra_resources\\kovra.dll");
        if (m_library)
            AfxSetResourceHandle(m_library);
        return m_library != nullptr;
    }
    HMODULE Library() const { return m_library; }
    void Restore() {
        if (!m_library)
            return;
        AfxSetResourceHandle(m_previous);
        FreeLibrary(std::exchange(m_library, nullptr));
    }

private:
    HMODULE m_library = nullptr;
    HINSTANCE m_previous = nullptr;
};

class MachineTest : public testsupport::ScratchDriveTest {
protected:
    void SetUp() override {
        platform::fs::DriveInfo bin;
        bin.letter = u'B';
        bin.hostRoot = ExeFolder();
        ASSERT_TRUE(platform::fs::SetDrive(bin));
    }

    // UTF-16LE bytes of a text, as the program's files hold them.
    static std::string Utf16(std::u16string_view text) {
        std::string bytes;
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }
    static std::u16string FromUtf16(const std::string& bytes) {
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        return text;
    }
};

} // namespace apptest
