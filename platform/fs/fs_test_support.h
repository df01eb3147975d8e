// Shared fixture of the file layer's tests: a machine folder of its own, with T: mapped to a scratch folder
// (and C: too, so that nothing a test does can reach the user's home), T:\\ the current folder.
#pragma once

#include "platform/base/machine.h"
#include "platform/base/types.h"
#include "platform/fs/paths.h"
#include "platform/testing/scratch_drive.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fstest {

std::u16string W(const std::string& utf8);
void WriteHost(const std::string& path, const std::string& content);
std::string ReadHost(const std::string& path);
platform::fs::DriveInfo Letter(WCHAR letter, const std::string& hostRoot,
                               platform::fs::DriveKind kind = platform::fs::DriveKind::Fixed);

class FsTest : public ::testing::Test {
protected:
    void SetUp() override;

    platform::machine::ScopedTestMachine m_machine;
    testsupport::ScratchDrive m_drive{m_machine};
    testsupport::ScratchDrive m_home{m_machine, u'C', "c"};
};

// Special files of a Linux folder made in a scratch folder, and a watch on them that tells whether anything opened
// one. Each kind the host lets the test make: a FIFO and a socket always, the devices (the same numbers as /dev/zero
// and the first loop device) where the test may make device nodes.
class SpecialFiles {
public:
    struct File {
        std::string name;
        DWORD tag; // the reparse tag Windows gives it
    };
    explicit SpecialFiles(const std::string& folder);
    ~SpecialFiles();
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;
    const std::vector<File>& Files() const { return m_files; }
    // Whether any of the files was opened since the watch began.
    bool Opened();
    // Runs `call`, which may open the FIFO and so wait for a writer: after a minute a writer and a reader come, and
    // the call returns false. True when the call ended by itself.
    bool EndsByItself(const std::function<void()>& call);

private:
    std::string m_folder;
    std::vector<File> m_files;
    int m_socket = -1;
    int m_watch = -1;
};

// A second process that opens a file through the layer and holds it until destroyed.
class Holder {
public:
    Holder(const std::u16string& windowsPath, DWORD access, DWORD share);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // What the child reported after its open: "ok" or "error <code>"; empty when it said nothing in time.
    const std::string& Status() const { return m_status; }

private:
    int m_pid = -1;
    int m_toChild = -1;
    std::string m_status;
};

} // namespace fstest
