// The kernel host's disks: the "disks" service that programs call (plugging and unplugging, the list, device
// notices, formatting, mount points), started and stopped with the host, and the state that the disk driver's
// files share (disk_host_internal.h).
#include "platform/devices/disk_host_internal.h"
#include "platform/devices/disk_service.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/kernel/host.h"
#include "platform/kernel/iomanager.h"
#include "platform/kernel/protocol.h"

namespace platform::devices::diskhost {

// Guards the disk list, plugging and unplugging (one at a time). Taken before a disk's own lock.
std::recursive_mutex g_lock;
// Guards the open counts and lock states of the devices; taken last.
std::recursive_mutex g_stateLock;
std::map<DWORD, std::unique_ptr<Disk>> g_disks;
// Objects of removed disks and volumes: a request that entered the driver before the removal may still hold one,
// so they stay until the host ends.
std::vector<std::unique_ptr<Disk>> g_retiredDisks;
std::vector<std::unique_ptr<Volume>> g_retiredVolumes;
// File systems whose mount their users still hold after a forced removal: they live on with them.
std::vector<std::unique_ptr<MountedFileSystem>> g_retiredFileSystems;
PDRIVER_OBJECT g_driver = nullptr;

} // namespace platform::devices::diskhost

namespace platform::devices {
namespace {

using namespace diskhost;
namespace protocol = platform::kernel::protocol;

void WriteInfo(protocol::Writer& out, const DiskInfo& info) {
    out.U32(info.number);
    out.Text(platform::Utf8ToUtf16(info.image));
    out.Text(info.identity.hardwareId);
    out.Text(info.identity.serial);
    out.Text(info.identity.vendor);
    out.Text(info.identity.product);
    out.Text(info.identity.revision);
    out.Text(info.identity.friendlyName);
    out.U32(info.identity.removable ? 1 : 0);
    out.U64(info.size);
    out.Text(info.instanceId);
    out.Text(info.parentId);
    out.Text(info.hardwareId);
    out.Text(info.interfacePath);
    out.Text(info.letters);
}

int32_t Serve(int fd, const uint8_t* request, size_t size, std::vector<uint8_t>& reply) {
    protocol::Reader in(request, size);
    protocol::Writer out;
    const auto op = static_cast<service::Op>(in.U32());
    switch (op) {
    case service::Op::Plug: {
        const std::string image = platform::Utf16ToUtf8(in.Text());
        DiskIdentity id;
        id.hardwareId = in.Text();
        id.serial = in.Text();
        id.vendor = in.Text();
        id.product = in.Text();
        id.revision = in.Text();
        id.friendlyName = in.Text();
        id.removable = in.U32() != 0;
        if (in.Failed())
            return STATUS_INVALID_PARAMETER;
        DWORD number = 0;
        DWORD result;
        {
            std::lock_guard lock(g_lock);
            result = PlugLocked(image, id, 0, number);
        }
        out.U32(result);
        out.U32(number);
        break;
    }
    case service::Op::Unplug: {
        const DWORD number = in.U32();
        const bool surprise = in.U32() != 0;
        if (in.Failed())
            return STATUS_INVALID_PARAMETER;
        std::vector<std::u16string> asked;
        if (!surprise && !AskRemoval(number, asked)) {
            out.U32(ERROR_DEVICE_IN_USE);
            break;
        }
        std::lock_guard lock(g_lock);
        out.U32(UnplugLocked(number, surprise, true, asked));
        break;
    }
    case service::Op::List: {
        std::lock_guard lock(g_lock);
        out.U32(ERROR_SUCCESS);
        out.U32(static_cast<uint32_t>(g_disks.size()));
        for (const auto& [number, disk] : g_disks) {
            DiskInfo info = disk->info;
            info.letters = LettersOf(*disk);
            WriteInfo(out, info);
        }
        break;
    }
    case service::Op::Subscribe:
        ServeSubscriber(fd);
        return STATUS_PENDING;
    case service::Op::Broadcast: {
        DeviceNotice notice;
        notice.event = in.U32();
        notice.kind = kTypeVolume;
        notice.unitMask = in.U32();
        notice.flags = in.U32();
        notice.excludeProcess = in.U32();
        if (in.Failed())
            return STATUS_INVALID_PARAMETER;
        Announce(notice);
        out.U32(ERROR_SUCCESS);
        break;
    }
    case service::Op::Format: {
        const uint32_t letter = in.U32();
        const std::u16string label = in.Text();
        const uint32_t clusterSize = in.U32();
        if (in.Failed() || letter >= 26)
            return STATUS_INVALID_PARAMETER;
        std::lock_guard lock(g_lock);
        out.U32(FormatLocked(static_cast<int>(letter), label, clusterSize));
        break;
    }
    case service::Op::SetMountPoint: {
        const uint32_t letter = in.U32();
        const std::u16string volumeName = in.Text();
        if (in.Failed() || letter >= 26)
            return STATUS_INVALID_PARAMETER;
        std::lock_guard lock(g_lock);
        out.U32(SetMountPointLocked(static_cast<int>(letter), volumeName));
        break;
    }
    case service::Op::DeleteMountPoint: {
        const uint32_t letter = in.U32();
        if (in.Failed() || letter >= 26)
            return STATUS_INVALID_PARAMETER;
        std::lock_guard lock(g_lock);
        out.U32(DeleteMountPointLocked(static_cast<int>(letter)));
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    reply.insert(reply.end(), out.Data().begin(), out.Data().end());
    return STATUS_SUCCESS;
}

// A drive letter that another driver gives one of its devices (a virtual disk) comes and goes as a volume, as the
// letters of the disks here do. The letters of the disks here are announced with their volumes already.
void OnDriveLetter(int drive, const std::u16string& target, bool created) {
    static const std::u16string own = u"\\Device\\Harddisk";
    if (target.size() >= own.size() && platform::EqualsNoCase(std::u16string_view(target).substr(0, own.size()), own))
        return;
    DeviceNotice notice;
    notice.event = created ? kArrival : kRemoveComplete;
    notice.kind = kTypeVolume;
    notice.unitMask = 1u << drive;
    Announce(notice);
}

void Start() {
    platform::kernel::SetDriveLetterObserver(OnDriveLetter);
    platform::kernel::LoadDriverEntry(u"disk", DriverEntryOfDisks);
    StartForeignVolumes();
    std::lock_guard lock(g_lock);
    for (const SavedDisk& saved : LoadList()) {
        DWORD number = 0;
        PlugLocked(saved.image, saved.identity, saved.number, number);
    }
}

void Stop() {
    platform::kernel::SetDriveLetterObserver(nullptr);
    StopForeignVolumes();
    CloseSubscribers();
    std::lock_guard lock(g_lock);
    std::vector<DWORD> numbers;
    for (const auto& [number, disk] : g_disks)
        numbers.push_back(number);
    // The disks stay in the list: the next host plugs them again.
    for (DWORD number : numbers)
        UnplugLocked(number, true, false);
}

const bool g_registered = (platform::kernel::RegisterHostService("disks", Start, Serve, Stop), true);

} // namespace

} // namespace platform::devices
