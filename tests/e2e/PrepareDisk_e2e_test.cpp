// The ready destination a first run gets: an image plugged in as the disk of a Kovra enclosure and prepared by
// KovraPrepareDisk, as scripts/run does, with the secure disk's password on its standard input. It says what it
// made, the disk holds a public disk and a secure disk, and an Instant Backup from the tray menu lands on the public
// disk without any drive being allowed besides the enclosure's.
#include "app/AppTestSupport.h"

#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/devices/disks.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/host.h"
#include "platform/registry/registry.h"
#include "platform/system/sysinfo.h"
#include "platform/ui/ui_test_support.h"
#include "platform/ui/window.h"

#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Runs a shell command; its exit code and what it wrote on standard output.
int RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PrepareDiskTest, APreparedEnclosureDiskIsAReadyDestinationForAFirstInstantBackup) {
    platform::machine::ScopedTestMachine machine;
    ::setenv("WINLAYER_DEBUG", "1", 1);
    const std::string install = machine.Scratch("Kovra");
    ASSERT_NO_FATAL_FAILURE(InstallOnDriveK(install));
    Place(fs::path(KOVRA_PROGRAM_DIR) / "KovraPrepareDisk", fs::path(install) / "KovraPrepareDisk");
    const std::string source = machine.Scratch("data");
    // The machine folder has a letter too, so that the temporary folder the driver is dropped into has one.
    for (const auto& [letter, root] : {std::pair{u'T', source}, std::pair{u'M', machine.Folder()}})
        ASSERT_NO_FATAL_FAILURE(AddDrive(letter, root));

    // The image, plugged in as scripts/run plugs it: below the enclosure's USB bridge.
    const std::string image = machine.Scratch("disks") + "/enclosure.img";
    std::ofstream(image).close();
    fs::resize_file(image, 512ull << 20);
    platform::devices::DiskIdentity identity;
    identity.hardwareId = u"USB\\VID_152D&PID_2338";
    identity.friendlyName = u"Kovra enclosure";
    DWORD number = 0;
    ASSERT_EQ(platform::devices::PlugDisk(image, identity, number), static_cast<DWORD>(ERROR_SUCCESS));

    std::string output;
    const int code = RunCommand("printf '%s\\n' 'first secret' | WINLAYER_DISPLAY=none '" + install +
                                    "/KovraPrepareDisk' " + std::to_string(number),
                                output);
    ASSERT_EQ(code, 0) << output;
    std::smatch lines;
    const std::regex expected("^Disk " + std::to_string(number) +
                              R"(: public disk ([D-Z]): \(NTFS, "Kovra Public Disk", (\d+) MB\)
Disk )" + std::to_string(number) +
                              R"(: secure disk \((\d+) MB, opened in Kovra with its password: Manage Secure Disk, Open\)
$)");
    ASSERT_TRUE(std::regex_match(output, lines, expected)) << output;
    // About half the disk each (the parts are whole cylinders).
    EXPECT_GT(std::stoi(lines[2]), 240);
    EXPECT_GT(std::stoi(lines[3]), 240);
    const char16_t letter = static_cast<char16_t>(lines[1].str()[0]);
    const std::u16string root{letter, u':', u'\\'};
    WCHAR label[64] = {}, fileSystem[16] = {};
    ASSERT_TRUE(GetVolumeInformationW(root.c_str(), label, 64, nullptr, nullptr, nullptr, fileSystem, 16));
    EXPECT_EQ(std::u16string(label), u"Kovra Public Disk");
    EXPECT_EQ(std::u16string(fileSystem), u"NTFS");
    // The disk shows the public disk's letter among its own.
    for (const auto& disk : platform::devices::ListDisks()) {
        if (disk.number == number) {
            EXPECT_NE(disk.letters.find(letter), std::u16string::npos);
        }
    }

    // A first Instant Backup: only the enclosure's disk may be the destination, and it is chosen.
    const fs::path data = fs::path(source) / "Data";
    fs::create_directories(data / "inner");
    std::ofstream(data / "first.txt") << "the first backup";
    std::ofstream(data / "inner" / "second.txt") << "and what is inside";
    WriteSelection(fs::path(install) / "Config" / "ManualBackup.rpr", {u"T:\\Data"});
    const std::string errors = machine.Scratch("output") + "/kovra.txt";
    Kovra kovra(install + "/Kovra", errors);
    HWND main = nullptr;
    ASSERT_TRUE(
        uitest::Eventually([&] { return (main = FindMainDialog()) != nullptr && IsWindowVisible(main); }, kDeadline));
    // The secure disk found at the start is offered; the user opens it later.
    HWND offer = nullptr;
    ASSERT_TRUE(uitest::Eventually([&] { return (offer = FindShown(u"Open Secure Disk")) != nullptr; }, kDeadline))
        << Read(errors);
    ASSERT_TRUE(PostMessageW(offer, WM_COMMAND, IDCANCEL, 0));
    ASSERT_TRUE(uitest::Eventually([&] { return FindShown(u"Open Secure Disk") == nullptr; }, kDeadline));
    ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_INSTANT_BACKUP, 0));
    HWND wizard = nullptr;
    ASSERT_TRUE(
        uitest::Eventually([&] { return (wizard = FindShown(u"Instant Backup Wizard")) != nullptr; }, kDeadline))
        << Read(errors);
    ASSERT_TRUE(PostMessageW(wizard, WM_COMMAND, ID_WIZNEXT, 0));
    ASSERT_TRUE(PostMessageW(wizard, WM_COMMAND, ID_WIZFINISH, 0));
    WCHAR user[256] = {}, computer[256] = {};
    DWORD size = 256;
    GetUserNameW(user, &size);
    size = 256;
    GetComputerNameW(computer, &size);
    const std::u16string copied = root + u"KovraData\\" + user + u"@" + computer + u"\\Disk T\\Data\\inner\\second.txt";
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            for (const auto& item : apptest::ReadLogItems(u"K:\\Config\\CopyProgress.log"))
                if (item.m_strEntry.Find(u"Backup completed") == 0)
                    return true;
            return false;
        },
        kDeadline))
        << Read(errors);
    const auto host = platform::fs::ToHost(copied.c_str());
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(Read(host->path), "and what is inside");
    HWND progress = nullptr;
    ASSERT_TRUE(uitest::Eventually(
        [&] {
            if ((progress = FindShown(u"Instant Backup")))
                PostMessageW(progress, WM_COMMAND, IDCANCEL, 0);
            return progress == nullptr;
        },
        kDeadline));
    ASSERT_TRUE(PostMessageW(main, WM_COMMAND, ID_TRAY_EXIT, 0));
    EXPECT_EQ(kovra.Wait(), 0) << Read(errors);
    // The disk's volumes are mounted in the machine folder until it goes.
    EXPECT_EQ(platform::devices::UnplugDisk(number), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(platform::kernel::StopHost());
    ::unsetenv("WINLAYER_DEBUG");
}

} // namespace
