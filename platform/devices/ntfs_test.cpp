// Real NTFS on a plugged disk: formatted through FormatEx, written through the layer's file calls, seen in the
// mount folder by ordinary tools, kept across unplugging, and locked only when nothing of it is open.
#include "platform/devices/disks.h"
#include "platform/devices/fmifs.h"
#include "platform/devices/volumenames.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/module.h"
#include "platform/base/strings.h"
#include "platform/fs/copy.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

namespace {

std::vector<DWORD> g_progress;
std::vector<int> g_done;

BOOLEAN Callback(CALLBACKCOMMAND command, DWORD, PVOID info) {
    if (command == PROGRESS)
        g_progress.push_back(*static_cast<DWORD*>(info));
    if (command == DONE)
        g_done.push_back(*static_cast<BOOLEAN*>(info) ? 1 : 0);
    return TRUE;
}

std::string Shell(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

bool WriteWhole(const std::u16string& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    return CloseHandle(file) && ok;
}

std::string ReadWhole(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<" + std::to_string(GetLastError()) + ">";
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
        content.append(buffer, read);
    CloseHandle(file);
    return content;
}

class NtfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            FAIL() << "these tests mount file systems and need /dev/fuse";
        platform::kernel::EnableDeviceAccess();
        g_progress.clear();
        g_done.clear();
        image = machine.Scratch("disks") + "/ntfs.img";
        const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
        // One partition of a type the system mounts, from sector 2048, as a freshly partitioned disk has.
        uint8_t mbr[512] = {};
        const uint32_t first = 2048, count = (64 << 20) / 512 - 2048;
        mbr[446 + 4] = 0x07;
        memcpy(mbr + 446 + 8, &first, 4);
        memcpy(mbr + 446 + 12, &count, 4);
        const uint32_t signature = 0x5A454456;
        memcpy(mbr + 440, &signature, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        ASSERT_EQ(pwrite(fd, mbr, sizeof(mbr), 0), 512);
        close(fd);
        Plug();
    }
    void TearDown() override {
        EXPECT_TRUE(platform::kernel::StopHost());
        std::ifstream errors(platform::machine::PathOf("kernel/host.err"));
        const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    }

    void Plug() {
        platform::devices::DiskIdentity id;
        id.hardwareId = u"USB\\VID_152D&PID_2338";
        DWORD number = 0;
        ASSERT_EQ(platform::devices::PlugDisk(image, id, number), ERROR_SUCCESS);
        const auto disks = platform::devices::ListDisks();
        ASSERT_EQ(disks.size(), 1u);
        ASSERT_EQ(disks[0].letters.size(), 1u);
        letter = disks[0].letters[0];
        root = std::u16string(1, letter) + u":\\";
    }

    // The host folder where the volume's files are.
    std::string MountFolder() {
        WCHAR name[64];
        if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64))
            return {};
        std::u16string volume = name; // "\\?\Volume{...}\"
        return platform::machine::PathOf("volumes/" + platform::Utf16ToUtf8(volume.substr(4, volume.size() - 5)));
    }

    void Format(const char16_t* label) {
        // The way a program reaches it: the system module, by name.
        HMODULE fmifs = LoadLibraryW(u"FMIFS.DLL");
        ASSERT_NE(fmifs, nullptr);
        auto formatEx = reinterpret_cast<decltype(&FormatEx)>(GetProcAddress(fmifs, "FormatEx"));
        ASSERT_NE(formatEx, nullptr);
        ASSERT_NE(GetProcAddress(fmifs, "ChkdskEx"), nullptr);
        std::u16string rootText = root, fs = u"NTFS", labelText = label;
        formatEx(rootText.data(), FMIFS_HARDDISK, fs.data(), labelText.data(), TRUE, 0, Callback);
        FreeLibrary(fmifs);
    }

    platform::machine::ScopedTestMachine machine;
    std::string image;
    char16_t letter = 0;
    std::u16string root;
};

} // namespace

TEST_F(NtfsTest, FormattedVolumeHoldsFilesThatOrdinaryToolsSeeAndThatSurviveReplugging) {
    // Unformatted, the letter is a raw volume.
    WCHAR label[MAX_PATH], fileSystem[MAX_PATH];
    DWORD serial = 0;
    EXPECT_FALSE(GetVolumeInformationW(root.c_str(), label, MAX_PATH, &serial, nullptr, nullptr, fileSystem, MAX_PATH));

    Format(u"PUBLIC");
    ASSERT_EQ(g_done, std::vector<int>{1});
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.front(), 0u);
    EXPECT_EQ(g_progress.back(), 100u);
    ASSERT_TRUE(GetVolumeInformationW(root.c_str(), label, MAX_PATH, &serial, nullptr, nullptr, fileSystem, MAX_PATH))
        << GetLastError();
    EXPECT_EQ(std::u16string(label), u"PUBLIC");
    EXPECT_EQ(std::u16string(fileSystem), u"NTFS");
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(GetDriveTypeW(root.c_str()), DRIVE_FIXED);

    // Files written through the layer...
    ASSERT_TRUE(CreateDirectoryW((root + u"Folder").c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(WriteWhole(root + u"Folder\\note.txt", "written through the layer"));
    std::string large(3 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4096);
    ASSERT_TRUE(WriteWhole(root + u"Folder\\large.bin", large));
    ASSERT_TRUE(MoveFileW((root + u"Folder\\note.txt").c_str(), (root + u"Folder\\Note Renamed.txt").c_str()));
    // ...are ordinary files in the mount folder, and the other way round.
    const std::string folder = MountFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(Shell("cat '" + folder + "/Folder/Note Renamed.txt'"), "written through the layer");
    EXPECT_EQ(Shell("ls '" + folder + "/Folder'"), "Note Renamed.txt\nlarge.bin\n");
    EXPECT_EQ(Shell("cmp - '" + folder + "/Folder/large.bin' < /dev/null | head -c 0; stat -c %s '" + folder +
                    "/Folder/large.bin'"),
              std::to_string(large.size()) + "\n");
    Shell("echo from the host > '" + folder + "/host.txt'");
    EXPECT_EQ(ReadWhole(root + u"host.txt"), "from the host\n");

    // Unplugged and plugged again: the same letter and the same files.
    const char16_t before = letter;
    ASSERT_EQ(platform::devices::UnplugDisk(1), ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesW((root + u"Folder").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(access(folder.c_str(), F_OK) == 0 ? Shell("ls '" + folder + "'") : std::string("gone"), "host.txt\n");
    Plug();
    EXPECT_EQ(letter, before);
    EXPECT_EQ(ReadWhole(root + u"Folder\\Note Renamed.txt"), "written through the layer");
    EXPECT_EQ(ReadWhole(root + u"Folder\\large.bin"), large);
}

TEST_F(NtfsTest, LockIsRefusedWhileAFileIsOpenAndADismountedVolumeComesBack) {
    Format(u"DATA");
    ASSERT_EQ(g_done, std::vector<int>{1});
    ASSERT_TRUE(WriteWhole(root + u"open.txt", "kept open"));
    HANDLE file =
        CreateFileW((root + u"open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::u16string device = std::u16string(u"\\\\.\\") + letter + u":";
    HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Nor does a dismount without the lock pull the file away, and a format gives up.
    EXPECT_FALSE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    CloseHandle(volume);
    g_done.clear();
    Format(u"AGAIN");
    EXPECT_EQ(g_done, std::vector<int>{0});
    EXPECT_EQ(ReadWhole(root + u"open.txt"), "kept open");
    // Raw writes to a mounted volume are refused.
    volume = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    uint8_t sector[512] = {};
    EXPECT_FALSE(WriteFile(volume, sector, sizeof(sector), &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Once the file is closed the lock holds, the dismount takes the files away, and the volume mounts again when
    // the lock goes.
    CloseHandle(file);
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        << GetLastError();
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetFileAttributesW((root + u"open.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // A second handle on a locked volume is refused.
    EXPECT_EQ(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(ReadWhole(root + u"open.txt"), "kept open");
    CloseHandle(volume);
}

TEST_F(NtfsTest, AHostThatDiedLeavesNoMountInTheWayOfTheNext) {
    Format(u"KEEP");
    ASSERT_EQ(g_done, std::vector<int>{1});
    ASSERT_TRUE(WriteWhole(root + u"kept.txt", "still here"));
    const std::string folder = MountFolder();
    // The host is killed outright: its mount stays behind, dead.
    const int fd = platform::kernel::ConnectHost(false);
    ASSERT_GE(fd, 0);
    ucred peer{};
    socklen_t size = sizeof(peer);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
    close(fd);
    const int process = static_cast<int>(syscall(SYS_pidfd_open, peer.pid, 0));
    ASSERT_GE(process, 0);
    ASSERT_EQ(kill(peer.pid, SIGKILL), 0);
    pollfd ended{process, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    close(process);
    // The next host plugs the disks again and mounts the volume where the dead mount was.
    const int again = platform::kernel::ConnectHost(true);
    ASSERT_GE(again, 0);
    close(again);
    EXPECT_EQ(ReadWhole(root + u"kept.txt"), "still here");
    EXPECT_EQ(Shell("cat '" + folder + "/kept.txt'"), "still here");
}

// Names, modes and read-only as a Linux folder holds them, written into the mounted volume by ordinary tools: each
// name comes back byte for byte ("Pod" beside "pod", bytes that are not UTF-8, characters Windows forbids), each
// mode as it was, read-only in the file record (as the volume's own tools read it), also after unplugging.
TEST_F(NtfsTest, NamesModesAndReadOnlyAreKeptAsALinuxFolderHasThem) {
    Format(u"NAMES");
    ASSERT_EQ(g_done, std::vector<int>{1});
    std::string folder = MountFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> names = {
        "Pod",
        "pod",
        "not utf-8 \xFF\xFE",
        "latin-1 caf\xE9",
        "surrogate bytes \xED\xA0\x80",
        "byte surrogate bytes \xED\xB2\x80",
        "back\\slash",
        "colon:star*question?quote\"lt<gt>pipe|",
        "trailing dot.",
        "trailing space ",
        "CON",
        "control \x01",
        "\xF0\x9F\x98\x80 pair",
        std::string(255, 'x'),
    };
    std::string snowmen;
    for (int i = 0; i < 85; ++i)
        snowmen += "\xE2\x98\x83"; // 255 bytes of 85 characters
    names.push_back(snowmen);
    const struct {
        const char* name;
        mode_t mode;
        bool readOnly;
    } modes[] = {
        {"0600", 0600, false}, {"0644", 0644, false}, {"0640", 0640, false}, {"0444", 0444, true},
        {"0400", 0400, true},  {"0755", 0755, false}, {"0604", 0604, false},
    };
    auto make = [&](const std::string& path, const std::string& content, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    };
    ASSERT_EQ(mkdir((folder + "/names").c_str(), 0755), 0);
    for (size_t i = 0; i < names.size(); ++i)
        make(folder + "/names/" + names[i], "file " + std::to_string(i), 0644);
    ASSERT_EQ(mkdir((folder + "/modes").c_str(), 0700), 0);
    for (const auto& m : modes)
        make(folder + "/modes/" + m.name, m.name, m.mode);

    auto check = [&](const std::string& at) {
        std::vector<std::string> listed;
        for (const auto& entry : std::filesystem::directory_iterator(at + "/names"))
            listed.push_back(entry.path().filename().string());
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(Shell("cat '" + at + "/names/" + names[i] + "'"), "file " + std::to_string(i)) << names[i];
        EXPECT_EQ(Shell("stat -c %a '" + at + "/modes'"), "700\n");
        for (const auto& m : modes) {
            SCOPED_TRACE(m.name);
            struct stat st {};
            ASSERT_EQ(stat((at + "/modes/" + m.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, m.mode);
            const DWORD attributes = GetFileAttributesW((root + u"modes\\" + platform::Utf8ToUtf16(m.name)).c_str());
            ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, m.readOnly);
        }
    };
    check(folder);
    // Read-only set and cleared through the layer is the file record's attribute and the mode's write bits.
    ASSERT_TRUE(SetFileAttributesW((root + u"modes\\0640").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Shell("stat -c %a '" + folder + "/modes/0640'"), "440\n");
    ASSERT_TRUE(SetFileAttributesW((root + u"modes\\0640").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Shell("stat -c %a '" + folder + "/modes/0640'"), "640\n");

    ASSERT_EQ(platform::devices::UnplugDisk(1), ERROR_SUCCESS);
    // The volume's own tools read the record: the partition begins at sector 2048.
    const std::string partition = machine.Scratch("disks") + "/partition.img";
    Shell("dd if='" + image + "' of='" + partition + "' bs=512 skip=2048 status=none");
    EXPECT_NE(Shell("ntfsinfo -F /modes/0444 '" + partition + "'").find("File attributes:\t READONLY"),
              std::string::npos);
    EXPECT_EQ(Shell("ntfsinfo -F /modes/0600 '" + partition + "'").find("READONLY"), std::string::npos);
    const std::string listing = "\n" + Shell("ntfsls '" + partition + "' -p /names");
    EXPECT_NE(listing.find("\nPod\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\npod\n"), std::string::npos) << listing;
    Plug();
    folder = MountFolder();
    check(folder);
}

// Links, holes and folder modes on the volume, as a backup writes them there and a restore reads them back: a link
// keeps its target text byte for byte (to a file, to a folder, to nothing, in bytes that are not UTF-8) and is a
// link to the layer too; removing one leaves what it leads to; a file with holes keeps them both ways; a folder made
// after a private one is private.
TEST_F(NtfsTest, LinksHolesAndFolderModesAreKept) {
    Format(u"LINKS");
    ASSERT_EQ(g_done, std::vector<int>{1});
    std::string folder = MountFolder();
    ASSERT_FALSE(folder.empty());
    const std::string plain = machine.Scratch("plain");
    std::filesystem::create_directories(plain);
    platform::fs::DriveInfo drive;
    drive.letter = u'P';
    drive.hostRoot = plain;
    ASSERT_TRUE(platform::fs::SetDrive(drive));

    ASSERT_TRUE(CreateDirectoryW((root + u"data").c_str(), nullptr));
    ASSERT_TRUE(WriteWhole(root + u"data\\file.txt", "target"));
    ASSERT_TRUE(CreateDirectoryW((root + u"data\\folder").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + u"links").c_str(), nullptr));
    ASSERT_EQ(mkdir((plain + "/links").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string text;
        DWORD attributes; // through the layer, which follows the link to read what it leads to
    } links[] = {
        {"to file", "../data/file.txt", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
        {"to folder", "../data/folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
        {"dangling", "nowhere/at all", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
        {"not utf-8", "caf\xE9 \xFF\xFE", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
        {"long", std::string(1000, 'x') + "/" + std::string(1000, 'y'),
         FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE},
    };
    const auto readLink = [](const std::string& path) {
        char text[4096];
        const ssize_t n = readlink(path.c_str(), text, sizeof text);
        return n < 0 ? std::string("<") + strerror(errno) + ">" : std::string(text, static_cast<size_t>(n));
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.name);
        // Made by an ordinary tool on the volume, and copied there as a link by the layer.
        ASSERT_EQ(symlink(l.text.c_str(), (folder + "/links/" + l.name).c_str()), 0) << strerror(errno);
        ASSERT_EQ(symlink(l.text.c_str(), (plain + "/links/" + l.name).c_str()), 0);
        const std::u16string name = platform::Utf8ToUtf16(l.name);
        ASSERT_TRUE(CopyFileExW((u"P:\\links\\" + name).c_str(), (root + u"links\\copy " + name).c_str(), nullptr,
                                nullptr, nullptr, COPY_FILE_COPY_SYMLINK))
            << GetLastError();
        EXPECT_EQ(readLink(folder + "/links/" + l.name), l.text);
        EXPECT_EQ(readLink(folder + "/links/copy " + l.name), l.text);
        EXPECT_EQ(GetFileAttributesW((root + u"links\\copy " + name).c_str()), l.attributes);
        // And back from the volume, as a restore copies it.
        ASSERT_TRUE(CopyFileExW((root + u"links\\copy " + name).c_str(), (u"P:\\links\\back " + name).c_str(), nullptr,
                                nullptr, nullptr, COPY_FILE_COPY_SYMLINK))
            << GetLastError();
        EXPECT_EQ(readLink(plain + "/links/back " + l.name), l.text);
    }
    EXPECT_EQ(Shell("cat '" + folder + "/links/to file'"), "target");
    EXPECT_EQ(ReadWhole(root + u"links\\copy to file"), "target");
    EXPECT_TRUE(DeleteFileW((root + u"links\\copy to file").c_str()));
    EXPECT_TRUE(RemoveDirectoryW((root + u"links\\copy to folder").c_str()));
    EXPECT_TRUE(DeleteFileW((root + u"links\\copy dangling").c_str()));
    EXPECT_EQ(ReadWhole(root + u"data\\file.txt"), "target");
    EXPECT_NE(GetFileAttributesW((root + u"data\\folder").c_str()), INVALID_FILE_ATTRIBUTES);

    // A file with holes: 64 MiB of which two stretches hold data.
    const std::string sparse = plain + "/sparse.bin";
    {
        const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string data(1 << 20, 'd');
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 4 << 20), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(pwrite(fd, "end", 3, (40 << 20) - 3), 3);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
        close(fd);
    }
    ASSERT_TRUE(CopyFileW(u"P:\\sparse.bin", (root + u"sparse.bin").c_str(), FALSE)) << GetLastError();
    ASSERT_TRUE(CopyFileW((root + u"sparse.bin").c_str(), u"P:\\back.bin", FALSE)) << GetLastError();
    for (const std::string& path : {folder + "/sparse.bin", plain + "/back.bin"}) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 64 << 20);
        EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the holes were filled";
        EXPECT_EQ(Shell("cmp '" + sparse + "' '" + path + "' && echo same"), "same\n");
    }

    // A file with holes still being written: what the kernel holds back for the volume is copied too.
    {
        const int fd = open((folder + "/open.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string data(256 << 10, 'w');
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 8 << 20), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(pwrite(fd, "open end", 8, (16 << 20) - 8), 8);
        ASSERT_TRUE(CopyFileW((root + u"open.bin").c_str(), u"P:\\open.bin", FALSE)) << GetLastError();
        close(fd);
        EXPECT_EQ(Shell("cmp '" + folder + "/open.bin' '" + plain + "/open.bin' && echo same"), "same\n");
    }

    // A private folder's copy on the volume is private.
    ASSERT_EQ(mkdir((plain + "/private").c_str(), 0700), 0);
    ASSERT_TRUE(CreateDirectoryExW(u"P:\\private", (root + u"private").c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(Shell("stat -c %a '" + folder + "/private'"), "700\n");

    // All of it after unplugging.
    ASSERT_EQ(platform::devices::UnplugDisk(1), ERROR_SUCCESS);
    Plug();
    folder = MountFolder();
    for (const auto& l : links)
        EXPECT_EQ(readLink(folder + "/links/" + l.name), l.text) << l.name;
    EXPECT_EQ(Shell("stat -c %a '" + folder + "/private'"), "700\n");
}
