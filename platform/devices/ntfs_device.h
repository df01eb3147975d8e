// Private: a volume's store as libntfs-3g's device. The device's private pointer is an Extent, whose position
// serves the library's own reads and writes (those without an offset).
#pragma once

#include "platform/devices/disk_host.h"

#include <cstdint>

struct ntfs_device_operations;

namespace platform::devices::ntfs {

struct Extent {
    VolumeStore* store;
    int64_t position = 0;
};

// The device operations over an Extent: transfers past the store's end fail (EINVAL for reads, ENOSPC for
// writes), and the device stays dirty until a sync succeeds.
ntfs_device_operations* ExtentOperations();

} // namespace platform::devices::ntfs
