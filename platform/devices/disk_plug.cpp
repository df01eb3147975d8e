// Plugging an image file as a disk, and unplugging it: asked first, or a surprise removal.
#include "platform/devices/disk_host_internal.h"

#include "platform/base/errors.h"
#include "platform/kernel/iomanager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::devices::diskhost {
namespace {

DeviceNotice HandleNotice(uint32_t event, const std::u16string& device) {
    DeviceNotice notice;
    notice.event = event;
    notice.kind = kTypeHandle;
    notice.name = device;
    return notice;
}

} // namespace

DWORD PlugLocked(const std::string& image, const DiskIdentity& identity, DWORD wantedNumber, DWORD& number) {
    struct stat st {};
    if (stat(image.c_str(), &st) != 0)
        return ERROR_FILE_NOT_FOUND;
    // Only regular files: the layer never touches the host's own block devices.
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kSectorSize))
        return ERROR_INVALID_PARAMETER;
    for (const auto& [n, disk] : g_disks) {
        struct stat other {};
        if (fstat(disk->fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return ERROR_ALREADY_EXISTS;
    }
    const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    number = wantedNumber;
    if (number == 0 || g_disks.count(number)) {
        number = 1;
        while (g_disks.count(number))
            ++number;
    }
    auto disk = std::make_unique<Disk>();
    disk->fd = fd;
    disk->size = static_cast<uint64_t>(st.st_size) / kSectorSize * kSectorSize;
    disk->info.number = number;
    char resolved[PATH_MAX];
    disk->info.image = realpath(image.c_str(), resolved) ? resolved : image;
    disk->info.identity = identity;
    disk->info.size = disk->size;
    CompleteIdentity(disk->info);
    disk->context = {disk.get(), nullptr};

    const std::u16string n = Decimal(number);
    const std::u16string folder = u"\\Device\\Harddisk" + n;
    UNICODE_STRING folderName = Counted(folder);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &folderName, OBJ_PERMANENT | OBJ_CASE_INSENSITIVE | OBJ_OPENIF, nullptr,
                               nullptr);
    HANDLE directory = nullptr;
    if (NT_SUCCESS(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes)))
        ZwClose(directory);
    disk->wholeName = folder + u"\\Partition0";
    if (!NT_SUCCESS(
            NewDevice(disk->wholeName, identity.removable ? FILE_REMOVABLE_MEDIA : 0, &disk->context, disk->whole))) {
        close(fd);
        return ERROR_GEN_FAILURE;
    }
    CreateLink(u"\\GLOBAL??\\PhysicalDrive" + n, disk->wholeName);
    disk->interfaceLink = u"\\GLOBAL??\\" + disk->info.interfacePath.substr(4);
    CreateLink(disk->interfaceLink, disk->wholeName);

    std::vector<DeviceNotice> notices;
    Disk& plugged = *disk;
    g_disks[number] = std::move(disk);
    {
        std::unique_lock lock(plugged.lock);
        SyncPartitions(plugged, notices);
    }
    // A disk missing from the list would be gone once the host starts again, under programs that took it as
    // plugged: it is not plugged at all.
    if (const DWORD saved = SaveListLocked(); saved != ERROR_SUCCESS) {
        UnplugLocked(number, true, false);
        return saved;
    }
    DeviceNotice arrival;
    arrival.event = kArrival;
    arrival.kind = kTypeInterface;
    arrival.classGuid = kDiskInterface;
    arrival.name = plugged.info.interfacePath;
    Announce(arrival);
    for (const auto& notice : notices)
        Announce(notice);
    return ERROR_SUCCESS;
}

// Asks the programs whether the disk may go: each of its volumes, then the disk itself. A refusal tells everyone
// asked that the removal failed. Called without g_lock: a program may answer by tidying up through this service
// (its mount points, a virtual disk it keeps on the disk) before it agrees. `asked` receives the names asked.
bool AskRemoval(DWORD number, std::vector<std::u16string>& asked) {
    std::vector<std::u16string> volumes;
    std::u16string whole;
    {
        std::lock_guard lock(g_lock);
        auto it = g_disks.find(number);
        if (it == g_disks.end())
            return true; // the removal itself says it is not there
        for (const auto& volume : it->second->volumes)
            volumes.push_back(volume->deviceName);
        whole = it->second->wholeName;
    }
    bool allowed = true;
    for (const auto& name : volumes) {
        asked.push_back(name);
        if (!Query(HandleNotice(kQueryRemove, name))) {
            allowed = false;
            break;
        }
    }
    if (allowed) {
        asked.push_back(whole);
        allowed = Query(HandleNotice(kQueryRemove, whole));
    }
    if (!allowed) {
        for (const auto& name : asked)
            Announce(HandleNotice(kQueryRemoveFailed, name));
    }
    return allowed;
}

// Removes a disk. Unless it is a surprise removal (the disk was pulled, or the host is stopping), a disk or volume
// still in use once the programs were asked (AskRemoval) stays, and those asked hear that the removal failed.
DWORD UnplugLocked(DWORD number, bool surprise, bool forget, const std::vector<std::u16string>& asked) {
    auto it = g_disks.find(number);
    if (it == g_disks.end())
        return ERROR_FILE_NOT_FOUND;
    Disk& disk = *it->second;
    if (!surprise) {
        bool inUse;
        {
            std::lock_guard lock(g_stateLock);
            inUse = disk.opens != 0 ||
                    std::any_of(disk.volumes.begin(), disk.volumes.end(), [](const auto& v) { return VolumeBusy(*v); });
        }
        if (inUse) {
            for (const auto& name : asked)
                Announce(HandleNotice(kQueryRemoveFailed, name));
            return ERROR_DEVICE_IN_USE;
        }
    }
    std::vector<DeviceNotice> notices;
    {
        std::unique_lock lock(disk.lock);
        for (auto& volume : disk.volumes) {
            RemoveVolume(*volume, notices);
            g_retiredVolumes.push_back(std::move(volume));
        }
        disk.volumes.clear();
        DeleteLink(disk.interfaceLink);
        DeleteLink(u"\\GLOBAL??\\PhysicalDrive" + Decimal(number));
        IoDeleteDevice(disk.whole);
        disk.whole = nullptr;
        disk.gone = true;
        close(disk.fd);
        disk.fd = -1;
    }
    notices.push_back(HandleNotice(kRemoveComplete, disk.wholeName));
    DeviceNotice departure;
    departure.event = kRemoveComplete;
    departure.kind = kTypeInterface;
    departure.classGuid = kDiskInterface;
    departure.name = disk.info.interfacePath;
    notices.push_back(departure);
    g_retiredDisks.push_back(std::move(it->second));
    g_disks.erase(it);
    if (forget)
        SaveListLocked();
    for (const auto& notice : notices)
        Announce(notice);
    return ERROR_SUCCESS;
}

std::u16string LettersOf(const Disk& disk) {
    std::u16string letters;
    for (const auto& volume : disk.volumes) {
        if (volume->letter >= 0)
            letters.push_back(static_cast<char16_t>(u'A' + volume->letter));
    }
    return letters;
}

} // namespace platform::devices::diskhost
