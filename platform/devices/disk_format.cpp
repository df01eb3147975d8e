// Formatting a locked volume: mkntfs builds the file system in a scratch file of the machine folder, and what it
// wrote is copied into place.
#include "platform/devices/disk_host_internal.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::devices::diskhost {
namespace {

std::string FindProgram(const char* name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs a program with its output thrown away; true when it ended with 0.
bool RunQuietly(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Copies what a sparse file holds into the volume: the new file system's structures.
bool CopyWritten(int from, VolumeStore& to) {
    std::vector<uint8_t> buffer(4u << 20);
    off_t data = 0;
    for (;;) {
        data = lseek(from, data, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO;
        const off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0)
            return false;
        for (off_t at = data; at < hole;) {
            const size_t count = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
            if (pread(from, buffer.data(), count, at) != static_cast<ssize_t>(count) ||
                !to.Write(buffer.data(), count, static_cast<uint64_t>(at)))
                return false;
            at += static_cast<off_t>(count);
        }
        data = hole;
    }
}

} // namespace

// Writes a new NTFS on a volume that a handle holds locked with its file system dismounted: mkntfs builds it in
// a sparse file of the volume's size, and what it wrote is copied into place. A partition of the disks here or
// the disk of another driver (a secure disk).
DWORD FormatLocked(int letter, const std::u16string& label, uint32_t clusterSize) {
    std::unique_ptr<VolumeStore> store;
    uint64_t hiddenSectors = 0;
    std::string scratchName;
    Disk* disk = nullptr;
    if (Volume* volume = VolumeByLetter(letter)) {
        {
            std::lock_guard state(g_stateLock);
            if (!volume->lockedBy || !volume->dismounted)
                return ERROR_ACCESS_DENIED;
        }
        disk = volume->disk;
        store = ImageStore(disk->fd, volume->partition.offset, volume->partition.length);
        if (!store)
            return ERROR_GEN_FAILURE;
        hiddenSectors = volume->partition.offset / kSectorSize;
        scratchName = std::to_string(disk->info.number) + "-" + std::to_string(volume->partition.number);
    } else {
        uint32_t error = ERROR_SUCCESS;
        store = OpenLockedForeignVolume(letter, error);
        if (!store)
            return error;
        scratchName = std::string(1, static_cast<char>('A' + letter));
    }
    const std::string mkntfs = FindProgram("mkntfs");
    if (mkntfs.empty())
        return ERROR_NOT_SUPPORTED;
    const std::string scratch = platform::machine::PathOf("devices/format-" + scratchName + ".img");
    platform::machine::MakePrivateFolder(platform::machine::PathOf("devices"));
    const int fd = platform::machine::OpenPrivateFile(scratch, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
        return ERROR_GEN_FAILURE;
    DWORD result = ERROR_GEN_FAILURE;
    if (ftruncate(fd, static_cast<off_t>(store->Length())) == 0) {
        std::vector<std::string> arguments = {mkntfs, "-q",  "-Q", "-F", "-s", "512",
                                              "-H",   "255", "-S", "63", "-p", std::to_string(hiddenSectors)};
        if (!label.empty())
            arguments.insert(arguments.end(), {"-L", platform::Utf16ToUtf8(label)});
        if (clusterSize)
            arguments.insert(arguments.end(), {"-c", std::to_string(clusterSize)});
        arguments.push_back(scratch);
        std::shared_lock<std::shared_mutex> io;
        if (disk)
            io = std::shared_lock(disk->lock);
        if (RunQuietly(arguments) && CopyWritten(fd, *store) && store->Sync())
            result = ERROR_SUCCESS;
    }
    close(fd);
    unlink(scratch.c_str());
    return result;
}

} // namespace platform::devices::diskhost
