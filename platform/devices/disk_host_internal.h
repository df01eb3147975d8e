// Private: the kernel host's disk driver, as its files share it. A plugged image file is a Disk with a device for
// the whole disk and a Volume (with its own device, names, letter and file system) per partition. The files are:
// disk_host.cpp (the "disks" service and the state below), disk_identity.cpp (device ids and names),
// disk_list.cpp (the plugged disks and remembered letters in the machine folder), disk_devices.cpp (devices,
// partitions, letters and mounted file systems), disk_requests.cpp (the driver's request dispatch),
// disk_plug.cpp (plugging and unplugging), disk_mount_points.cpp (letters given and taken by programs) and
// disk_format.cpp (formatting).
//
// Locks, in the order they are taken: g_lock (the disk list, plugging and unplugging, one at a time), a disk's own
// lock (requests shared, layout changes and the removal exclusive), g_stateLock (open counts and lock states).
#pragma once

#include "platform/devices/disk_host.h"
#include "platform/devices/disks.h"
#include "platform/devices/mbr.h"
#include "platform/devices/notices_host.h"

#include "platform/kernel/kernel.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace platform::devices::diskhost {

constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// DBT codes the host raises.
constexpr uint32_t kArrival = 0x8000;
constexpr uint32_t kQueryRemove = 0x8001;
constexpr uint32_t kQueryRemoveFailed = 0x8002;
constexpr uint32_t kRemoveComplete = 0x8004;
constexpr uint32_t kTypeVolume = 2;
constexpr uint32_t kTypeHandle = 6;
constexpr uint32_t kTypeInterface = 5;

struct Disk;
struct Volume;

// What a device's extension points at.
struct DeviceContext {
    Disk* disk = nullptr;
    Volume* volume = nullptr; // null for the whole disk
};

// One partition: its device, its volume name and letter, and the file system mounted on it.
struct Volume {
    Disk* disk = nullptr;
    Partition partition;
    PDEVICE_OBJECT device = nullptr;
    std::u16string deviceName; // \Device\HarddiskN\PartitionM
    std::u16string linkName;   // \GLOBAL??\HarddiskNPartitionM
    std::u16string volumeName; // Volume{...}
    int letter = -1;
    DeviceContext context;
    std::atomic<int> opens{0};
    std::atomic<int> dataOpens{0}; // handles with read or write access: those a lock waits for
    PFILE_OBJECT lockedBy = nullptr;
    bool dismounted = false;
    std::unique_ptr<MountedFileSystem> fileSystem;
};

struct Disk {
    DiskInfo info;
    int fd = -1;
    uint64_t size = 0;
    // Requests hold it shared; changes of the layout and the removal hold it exclusively.
    std::shared_mutex lock;
    bool gone = false;
    Mbr mbr;
    PDEVICE_OBJECT whole = nullptr;
    std::u16string wholeName; // \Device\HarddiskN\Partition0
    std::u16string interfaceLink;
    DeviceContext context;
    std::atomic<int> opens{0};
    std::vector<std::unique_ptr<Volume>> volumes;
};

// Guards the disk list, plugging and unplugging (one at a time). Taken before a disk's own lock.
extern std::recursive_mutex g_lock;
// Guards the open counts and lock states of the devices; taken last.
extern std::recursive_mutex g_stateLock;
extern std::map<DWORD, std::unique_ptr<Disk>> g_disks;
// Objects of removed disks and volumes: a request that entered the driver before the removal may still hold one,
// so they stay until the host ends.
extern std::vector<std::unique_ptr<Disk>> g_retiredDisks;
extern std::vector<std::unique_ptr<Volume>> g_retiredVolumes;
// File systems whose mount their users still hold after a forced removal: they live on with them.
extern std::vector<std::unique_ptr<MountedFileSystem>> g_retiredFileSystems;
extern PDRIVER_OBJECT g_driver;

// ---- Names (disk_devices.cpp)
// A counted string over the text (which must outlive it).
UNICODE_STRING Counted(const std::u16string& s);
NTSTATUS CreateLink(const std::u16string& link, const std::u16string& target);
// Nothing for an empty name.
void DeleteLink(const std::u16string& link);
std::u16string Decimal(uint64_t v);
// `v` in lower-case hexadecimal digits, at least `width` of them.
std::u16string Hex(uint64_t v, int width);
// The global name of a drive letter (0..25): \GLOBAL??\X:
std::u16string LetterLink(int letter);

// ---- Identity (disk_identity.cpp)
// Fills the ids and names of a disk from its identity, as the system names a USB disk or a fixed disk.
void CompleteIdentity(DiskInfo& info);

// ---- The list of plugged disks and the letters of their volumes (disk_list.cpp)
struct SavedDisk {
    DWORD number;
    std::string image;
    DiskIdentity identity;
};
// Writes the list of plugged disks whole and flushed; the caller holds g_lock. A Win32 error when it could not.
DWORD SaveListLocked();
std::vector<SavedDisk> LoadList();
// The letter each volume had, by VolumeKey, so that a disk plugged again gets its letters back.
std::map<std::string, int> LoadLetters();
// A volume's key in the letters: the disk signature and the partition offset.
std::string VolumeKey(const Disk& disk, const Partition& p);
// Remembers the letter of the key, or forgets it (a letter below 0).
void RememberLetter(const std::string& key, int letter);

// ---- Devices (disk_devices.cpp)
DeviceContext* ContextOf(PDEVICE_OBJECT device);
// A device of the driver whose extension points at `context`.
NTSTATUS NewDevice(const std::u16string& name, ULONG characteristics, DeviceContext* context, PDEVICE_OBJECT& out);
// Mounts the file system on the volume when it has one the layer reads; its letter then leads to its folder.
void MountFileSystem(Volume& volume);
// Takes the file system away; without `force` only when nothing of it is open.
bool DropFileSystem(Volume& volume, bool force);
// Takes one volume's devices, names and file system away. Its notices go to `notices`.
void RemoveVolume(Volume& volume, std::vector<DeviceNotice>& notices);
bool VolumeBusy(Volume& volume);
// Reads sector 0 and brings the partition devices in line with it: partitions that kept their place keep their
// devices; the others go and new ones come.
void SyncPartitions(Disk& disk, std::vector<DeviceNotice>& notices);
// Partitions whose place a new boot record changes, and which cannot go because something uses them.
bool LayoutChangeBlocked(const Disk& disk, const Mbr& next);

// ---- Requests (disk_requests.cpp)
NTSTATUS DriverEntryOfDisks(PDRIVER_OBJECT driver, PUNICODE_STRING);

// ---- Plugging and unplugging (disk_plug.cpp); the caller of a ...Locked function holds g_lock
// Plugs an image file as a disk, numbered `wantedNumber` when that number is free (0: the first free one).
DWORD PlugLocked(const std::string& image, const DiskIdentity& identity, DWORD wantedNumber, DWORD& number);
// Asks the programs whether the disk may go: each of its volumes, then the disk itself. A refusal tells everyone
// asked that the removal failed. Called without g_lock: a program may answer by tidying up through this service
// (its mount points, a virtual disk it keeps on the disk) before it agrees. `asked` receives the names asked.
bool AskRemoval(DWORD number, std::vector<std::u16string>& asked);
// Removes a disk. Unless it is a surprise removal (the disk was pulled, or the host is stopping), a disk or volume
// still in use once the programs were asked (AskRemoval) stays, and those asked hear that the removal failed.
// `forget` takes it off the list of plugged disks.
DWORD UnplugLocked(DWORD number, bool surprise, bool forget, const std::vector<std::u16string>& asked = {});
// The letters of the disk's volumes.
std::u16string LettersOf(const Disk& disk);

// ---- Mount points (disk_mount_points.cpp)
Volume* VolumeByLetter(int letter);
// Gives a volume the letter (a volume has one letter at most).
DWORD SetMountPointLocked(int letter, const std::u16string& volumeName);
DWORD DeleteMountPointLocked(int letter);

// ---- Formatting (disk_format.cpp)
// Writes a new NTFS on a volume that a handle holds locked with its file system dismounted.
DWORD FormatLocked(int letter, const std::u16string& label, uint32_t clusterSize);

} // namespace platform::devices::diskhost
