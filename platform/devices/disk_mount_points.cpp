// Drive letters that programs give volumes of the disks and take from them (SetVolumeMountPoint).
#include "platform/devices/disk_host_internal.h"

#include "platform/base/errors.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/kernel/iomanager.h"

namespace platform::devices::diskhost {
namespace {

Volume* VolumeByName(const std::u16string& volumeName) {
    for (const auto& [number, disk] : g_disks) {
        for (const auto& volume : disk->volumes) {
            if (!volume->volumeName.empty() && platform::EqualsNoCase(volume->volumeName, volumeName))
                return volume.get();
        }
    }
    return nullptr;
}

} // namespace

Volume* VolumeByLetter(int letter) {
    for (const auto& [number, disk] : g_disks) {
        for (const auto& volume : disk->volumes) {
            if (volume->letter == letter)
                return volume.get();
        }
    }
    return nullptr;
}

// Gives a volume the letter (a volume has one letter at most).
DWORD SetMountPointLocked(int letter, const std::u16string& volumeName) {
    Volume* volume = VolumeByName(volumeName);
    if (!volume)
        return ERROR_FILE_NOT_FOUND;
    if (volume->letter == letter)
        return ERROR_SUCCESS;
    if (volume->letter >= 0)
        return ERROR_INVALID_PARAMETER;
    // A letter the drive table or a device already uses is taken; a program's own definition of the letter
    // (DefineDosDevice) does not count, as it only shadows the global name for that program's session.
    const auto drive = platform::fs::Drive(static_cast<WCHAR>(u'A' + letter));
    if ((drive && !drive->raw) || !platform::kernel::ResolveName(LetterLink(letter)).empty())
        return ERROR_DIR_NOT_EMPTY;
    if (!NT_SUCCESS(CreateLink(LetterLink(letter), volume->deviceName)))
        return ERROR_DIR_NOT_EMPTY;
    volume->letter = letter;
    RememberLetter(VolumeKey(*volume->disk, volume->partition), letter);
    DeviceNotice notice;
    notice.event = kArrival;
    notice.kind = kTypeVolume;
    notice.unitMask = 1u << letter;
    Announce(notice);
    return ERROR_SUCCESS;
}

DWORD DeleteMountPointLocked(int letter) {
    Volume* volume = VolumeByLetter(letter);
    if (!volume)
        return ERROR_FILE_NOT_FOUND;
    DeleteLink(LetterLink(letter));
    volume->letter = -1;
    RememberLetter(VolumeKey(*volume->disk, volume->partition), -1);
    DeviceNotice notice;
    notice.event = kRemoveComplete;
    notice.kind = kTypeVolume;
    notice.unitMask = 1u << letter;
    Announce(notice);
    return ERROR_SUCCESS;
}

} // namespace platform::devices::diskhost
