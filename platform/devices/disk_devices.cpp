// The devices of the disks: their names, the partitions' volumes with their letters, and the file systems
// mounted on them.
#include "platform/devices/disk_host_internal.h"
#include "platform/devices/ntfs_volume.h"

#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/kernel/iomanager.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace platform::devices::diskhost {
namespace {

// letter counts from 0 for A; letter 3 is free only when no drive the file system layer lists is
// D.
bool LetterFree(int letter) {
    for (const auto& drive : platform::fs::Drives()) {
        if (drive.letter == u'A' + letter)
            return false;
    }
    return true;
}

// Gives a volume its letter: the one it had before when that is free, else the first free one from D.
void AssignLetter(Volume& volume, std::vector<DeviceNotice>& notices) {
    // The letter remembered for this disk and partition is taken again only when no drive holds it
    // now.
    const std::string key = VolumeKey(*volume.disk, volume.partition);
    const auto remembered = LoadLetters();
    int letter = -1;
    if (auto it = remembered.find(key); it != remembered.end() && LetterFree(it->second))
        letter = it->second;
    // Starts at 3, that is D, so A to C are never handed out here; with D taken and E free, l=4
    // gives E.
    for (int l = 3; letter < 0 && l < 26; ++l) {
        if (LetterFree(l))
            letter = l;
    }
    // Without a free letter, or when the link cannot be made, the volume gets no letter, nothing
    // is remembered and no notice goes out.
    if (letter < 0 || !NT_SUCCESS(CreateLink(LetterLink(letter), volume.deviceName)))
        return;
    volume.letter = letter;
    RememberLetter(key, letter);
    DeviceNotice notice;
    notice.event = kArrival;
    notice.kind = kTypeVolume;
    // One bit per letter: D gives 1<<3, that is 0x8.
    notice.unitMask = 1u << letter;
    notices.push_back(notice);
}

// Makes the devices of one partition.
void AddVolume(Disk& disk, const Partition& p, std::vector<DeviceNotice>& notices) {
    // The volume lives on the heap, so the address of its context, handed to the device below,
    // stays the same when the pointer moves into disk.volumes.
    auto volume = std::make_unique<Volume>();
    volume->disk = &disk;
    volume->partition = p;
    volume->context = {&disk, volume.get()};
    const std::u16string n = Decimal(disk.info.number);
    volume->deviceName = u"\\Device\\Harddisk" + n + u"\\Partition" + Decimal(p.number);
    // When the device cannot be made, the volume is dropped; a later SyncPartitions adds it again
    // because no volume has its number.
    if (!NT_SUCCESS(NewDevice(volume->deviceName, disk.info.identity.removable ? FILE_REMOVABLE_MEDIA : 0,
                              &volume->context, volume->device)))
        return;
    volume->linkName = u"\\GLOBAL??\\Harddisk" + n + u"Partition" + Decimal(p.number);
    CreateLink(volume->linkName, volume->deviceName);
    // Only recognized partition types get a volume name, a file system, a letter and an interface
    // notice; the others keep just their device and numbered link.
    if (IsRecognizedPartitionType(p.type)) {
        // A volume name that stays with the partition: the disk signature and the partition's offset.
        const uint64_t offset = p.offset / kSectorSize;
        // Signature 0x1A2B3C4D, offset 2048 sectors (0x800) and partition 1 give
        // Volume{1a2b3c4d-0000-0000-0000-080000000001}.
        std::u16string guid = u"Volume{" + Hex(disk.mbr.signature, 8) + u"-" + Hex((offset >> 48) & 0xFFFF, 4) + u"-" +
                              Hex((offset >> 32) & 0xFFFF, 4) + u"-" + Hex((offset >> 16) & 0xFFFF, 4) + u"-" +
                              Hex(offset & 0xFFFF, 4) + Hex(p.number, 8) + u"}";
        // The name is kept only when its link exists; without it MountFileSystem mounts nothing
        // and no interface notice is sent.
        if (NT_SUCCESS(CreateLink(u"\\GLOBAL??\\" + guid, volume->deviceName)))
            volume->volumeName = guid;
        MountFileSystem(*volume);
        AssignLetter(*volume, notices);
        DeviceNotice notice;
        notice.event = kArrival;
        notice.kind = kTypeInterface;
        notice.classGuid = kVolumeInterface;
        notice.name = u"\\\\?\\" + volume->volumeName;
        if (!volume->volumeName.empty())
            notices.push_back(notice);
    }
    // Kept even without a name, file system or letter, so that RemoveVolume later takes its device
    // and link away.
    disk.volumes.push_back(std::move(volume));
}

} // namespace

UNICODE_STRING Counted(const std::u16string& s) {
    UNICODE_STRING u;
    u.Buffer = const_cast<char16_t*>(s.data());
    // Length in bytes, with no terminator counted: u"C:" gives 4. The buffer is s's own, so s must
    // outlive every use of the result.
    u.Length = u.MaximumLength = static_cast<USHORT>(s.size() * sizeof(WCHAR));
    return u;
}

NTSTATUS CreateLink(const std::u16string& link, const std::u16string& target) {
    UNICODE_STRING l = Counted(link);
    UNICODE_STRING t = Counted(target);
    return IoCreateSymbolicLink(&l, &t);
}

void DeleteLink(const std::u16string& link) {
    if (link.empty())
        return;
    UNICODE_STRING l = Counted(link);
    IoDeleteSymbolicLink(&l);
}

std::u16string Decimal(uint64_t v) {
    return platform::Utf8ToUtf16(std::to_string(v));
}

std::u16string Hex(uint64_t v, int width) {
    char buffer[32];
    // Zero-padded lowercase hex, at least width digits: Hex(0x800, 4) gives 0800; wider values are
    // not cut.
    snprintf(buffer, sizeof(buffer), "%0*llx", width, static_cast<unsigned long long>(v));
    return platform::Utf8ToUtf16(buffer);
}

DeviceContext* ContextOf(PDEVICE_OBJECT device) {
    return *static_cast<DeviceContext**>(device->DeviceExtension);
}

NTSTATUS NewDevice(const std::u16string& name, ULONG characteristics, DeviceContext* context, PDEVICE_OBJECT& out) {
    UNICODE_STRING u = Counted(name);
    NTSTATUS status =
        IoCreateDevice(g_driver, sizeof(DeviceContext*), &u, FILE_DEVICE_DISK, characteristics, FALSE, &out);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<DeviceContext**>(out->DeviceExtension) = context;
    out->Flags |= DO_DIRECT_IO;
    out->Flags &= ~DO_DEVICE_INITIALIZING;
    out->AlignmentRequirement = FILE_512_BYTE_ALIGNMENT;
    return STATUS_SUCCESS;
}

std::u16string LetterLink(int letter) {
    return std::u16string(u"\\GLOBAL??\\") + static_cast<char16_t>(u'A' + letter) + u":";
}

// Mounts the file system on the volume when it has one the layer reads; its letter then leads to its folder.
void MountFileSystem(Volume& volume) {
    // Nothing happens when a file system is already there, the volume was dismounted, it has no
    // volume name to name its folder after, or it has no device.
    if (volume.fileSystem || volume.dismounted || volume.volumeName.empty() || !volume.device)
        return;
    platform::machine::MakePrivateFolder(platform::machine::PathOf("volumes"));
    volume.fileSystem = MountNtfs(ImageStore(volume.disk->fd, volume.partition.offset, volume.partition.length),
                                  platform::machine::PathOf("volumes/" + platform::Utf16ToUtf8(volume.volumeName)));
    // When the mount fails, fileSystem stays empty and the device gets no mount, until
    // MountFileSystem is called again.
    if (volume.fileSystem)
        platform::kernel::SetVolumeMount(volume.device, {volume.fileSystem->Root(), u"NTFS",
                                                         platform::Utf8ToUtf16(volume.fileSystem->Label()),
                                                         volume.fileSystem->Serial()});
}

// Takes the file system away; without `force` only when nothing of it is open.
bool DropFileSystem(Volume& volume, bool force) {
    if (!volume.fileSystem)
        return true;
    // A forced drop that cannot unmount moves the file system into g_retiredFileSystems, keeping
    // it alive for those still using it; an unforced one leaves everything as it was.
    if (!volume.fileSystem->Unmount(force)) {
        if (!force)
            return false;
        g_retiredFileSystems.push_back(std::move(volume.fileSystem));
    }
    volume.fileSystem.reset();
    if (volume.device)
        platform::kernel::SetVolumeMount(volume.device, {});
    return true;
}

// Takes one volume's devices, names and file system away. Its notices go to `notices`.
void RemoveVolume(Volume& volume, std::vector<DeviceNotice>& notices) {
    // Forced, so the removal never waits on users of the file system.
    DropFileSystem(volume, true);
    if (volume.letter >= 0) {
        DeleteLink(LetterLink(volume.letter));
        DeviceNotice notice;
        notice.event = kRemoveComplete;
        notice.kind = kTypeVolume;
        notice.unitMask = 1u << volume.letter;
        notices.push_back(notice);
        // Reset, so that a second removal neither deletes the letter link again nor repeats its
        // notice.
        volume.letter = -1;
    }
    DeviceNotice handle;
    handle.event = kRemoveComplete;
    handle.kind = kTypeHandle;
    handle.name = volume.deviceName;
    notices.push_back(handle);
    if (!volume.volumeName.empty())
        DeleteLink(u"\\GLOBAL??\\" + volume.volumeName);
    DeleteLink(volume.linkName);
    if (volume.device)
        IoDeleteDevice(volume.device);
    // The object itself stays with the caller; the null device makes MountFileSystem and
    // DropFileSystem leave it alone afterwards.
    volume.device = nullptr;
}

bool VolumeBusy(Volume& volume) {
    return volume.opens > 0 || (volume.fileSystem && volume.fileSystem->Busy());
}

// Reads sector 0 and brings the partition devices in line with it: partitions that kept their place keep their
// devices; the others go and new ones come.
void SyncPartitions(Disk& disk, std::vector<DeviceNotice>& notices) {
    uint8_t sector[kSectorSize] = {};
    const Mbr previous = disk.mbr;
    // A sector 0 that cannot be read whole counts as an empty boot record.
    disk.mbr = pread(disk.fd, sector, kSectorSize, 0) == kSectorSize ? ParseMbr(sector) : Mbr{};
    const auto wanted = PartitionsOf(disk.mbr);
    std::vector<std::unique_ptr<Volume>> kept;
    for (auto& volume : disk.volumes) {
        // A volume stays only when the signature is unchanged and a wanted partition matches it in
        // number, offset, length and type; a new signature therefore replaces every volume.
        const bool same = previous.signature == disk.mbr.signature &&
                          std::any_of(wanted.begin(), wanted.end(), [&](const Partition& p) {
                              return p.number == volume->partition.number && p.offset == volume->partition.offset &&
                                     p.length == volume->partition.length && p.type == volume->partition.type;
                          });
        if (same) {
            kept.push_back(std::move(volume));
            continue;
        }
        RemoveVolume(*volume, notices);
        // Moved to g_retiredVolumes rather than destroyed.
        g_retiredVolumes.push_back(std::move(volume));
    }
    disk.volumes = std::move(kept);
    for (const Partition& p : wanted) {
        const bool present = std::any_of(disk.volumes.begin(), disk.volumes.end(),
                                         [&](const auto& v) { return v->partition.number == p.number; });
        if (!present)
            AddVolume(disk, p, notices);
    }
    // New volumes were appended after the kept ones, so sorting restores the order by partition
    // number.
    std::sort(disk.volumes.begin(), disk.volumes.end(),
              [](const auto& a, const auto& b) { return a->partition.number < b->partition.number; });
}

// Partitions whose place a new boot record changes, and which cannot go because something uses them.
bool LayoutChangeBlocked(const Disk& disk, const Mbr& next) {
    const auto wanted = PartitionsOf(next);
    for (const auto& volume : disk.volumes) {
        // The same test as in SyncPartitions, made against the proposed boot record, so that a
        // layout allowed here removes no busy volume there.
        const bool kept =
            next.signature == disk.mbr.signature && std::any_of(wanted.begin(), wanted.end(), [&](const Partition& p) {
                return p.number == volume->partition.number && p.offset == volume->partition.offset &&
                       p.length == volume->partition.length && p.type == volume->partition.type;
            });
        if (!kept && VolumeBusy(*volume))
            return true;
    }
    return false;
}

} // namespace platform::devices::diskhost
