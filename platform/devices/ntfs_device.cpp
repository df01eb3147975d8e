// A volume's store as libntfs-3g's device, and the store over a stretch of an image file.
#include "platform/devices/ntfs_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <ntfs-3g/types.h>

#include <ntfs-3g/device.h>
}

namespace platform::devices {
namespace {

// An image file's stretch.
class ImageExtent : public VolumeStore {
public:
    // Owns fd and closes it on destruction, so copying is deleted. Offsets passed in are relative
    // to the stretch; m_offset turns them into file positions.
    ImageExtent(int fd, uint64_t offset, uint64_t length) : m_fd(fd), m_offset(offset), m_length(length) {}
    ~ImageExtent() override { close(m_fd); }
    ImageExtent(const ImageExtent&) = delete;
    ImageExtent& operator=(const ImageExtent&) = delete;

    uint64_t Length() const override { return m_length; }
    // Loops on pread until `count` bytes are in, retrying EINTR; it does not check Length, which
    // DevPread clamps beforehand.
    bool Read(void* buffer, uint64_t count, uint64_t offset) override {
        uint64_t done = 0;
        while (done < count) {
            const ssize_t n = pread(m_fd, static_cast<char*>(buffer) + done, count - done,
                                    static_cast<off_t>(m_offset + offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            // For example, 4096 bytes asked with 1000 left in the file: the first pread gives
            // 1000, the next 0, and the last 3096 bytes are zeroed.
            if (n == 0) {
                // An image shorter than its disk reads zeros past its end.
                memset(static_cast<char*>(buffer) + done, 0, count - done);
                return true;
            }
            done += static_cast<uint64_t>(n);
        }
        return true;
    }
    bool Write(const void* buffer, uint64_t count, uint64_t offset) override {
        uint64_t done = 0;
        while (done < count) {
            const ssize_t n = pwrite(m_fd, static_cast<const char*>(buffer) + done, count - done,
                                     static_cast<off_t>(m_offset + offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A zero-byte pwrite counts as failure, so the loop can't spin.
            if (n <= 0)
                return false;
            done += static_cast<uint64_t>(n);
        }
        return true;
    }
    // fdatasync flushes the whole file's data, not only this stretch.
    bool Sync() override { return fdatasync(m_fd) == 0; }

private:
    int m_fd;
    uint64_t m_offset;
    uint64_t m_length;
};

} // namespace

std::unique_ptr<VolumeStore> ImageStore(int fd, uint64_t offset, uint64_t length) {
    // The store closes its own duplicate with close-on-exec; the caller keeps and closes its fd. A
    // failed duplicate gives nullptr.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return std::make_unique<ImageExtent>(own, offset, length);
}

namespace ntfs {
namespace {

Extent* ExtentOf(struct ntfs_device* dev) {
    return static_cast<Extent*>(dev->d_private);
}

// Nothing is opened, since the store already is; the device is only marked open and block-type for
// the library.
int DevOpen(struct ntfs_device* dev, int) {
    NDevSetOpen(dev);
    NDevSetBlock(dev);
    return 0;
}

int DevClose(struct ntfs_device* dev) {
    NDevClearOpen(dev);
    return 0;
}

s64 DevPread(struct ntfs_device* dev, void* buffer, s64 count, s64 offset) {
    VolumeStore& store = *ExtentOf(dev)->store;
    const uint64_t length = store.Length();
    // A read starting exactly at the end is accepted and returns 0; one starting past it fails
    // with EINVAL.
    if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) > length)
        return errno = EINVAL, -1;
    // Clamped to what remains: length 1000, offset 900, count 200 reads 100 and returns 100.
    count = std::min<s64>(count, static_cast<s64>(length - offset));
    if (count && !store.Read(buffer, static_cast<uint64_t>(count), static_cast<uint64_t>(offset)))
        return errno = errno ? errno : EIO, -1;
    return count;
}

s64 DevPwrite(struct ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
    VolumeStore& store = *ExtentOf(dev)->store;
    const uint64_t length = store.Length();
    // Writes are all or nothing: any byte past the end rejects the whole write with ENOSPC. length
    // - offset can't wrap because offset <= length is tested first.
    if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) > length ||
        static_cast<uint64_t>(count) > length - offset)
        return errno = ENOSPC, -1;
    // Marked dirty before writing, so even a failed write leaves the device waiting for a sync.
    NDevSetDirty(dev);
    if (count && !store.Write(buffer, static_cast<uint64_t>(count), static_cast<uint64_t>(offset)))
        return errno = errno ? errno : EIO, -1;
    return count;
}

s64 DevSeek(struct ntfs_device* dev, s64 offset, int whence) {
    Extent* e = ExtentOf(dev);
    // Any whence other than SEEK_SET or SEEK_CUR counts from the store's end; the position is not
    // bounded here, and DevPread rejects one past the end.
    const s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? e->position : static_cast<s64>(e->store->Length());
    e->position = base + offset;
    return e->position;
}

s64 DevRead(struct ntfs_device* dev, void* buffer, s64 count) {
    const s64 n = DevPread(dev, buffer, count, ExtentOf(dev)->position);
    if (n > 0)
        ExtentOf(dev)->position += n;
    return n;
}

s64 DevWrite(struct ntfs_device* dev, const void* buffer, s64 count) {
    const s64 n = DevPwrite(dev, buffer, count, ExtentOf(dev)->position);
    if (n > 0)
        ExtentOf(dev)->position += n;
    return n;
}

// The device stays dirty until a sync succeeds: a failed one is tried again by the next.
int DevSync(struct ntfs_device* dev) {
    if (!ExtentOf(dev)->store->Sync())
        return errno = errno ? errno : EIO, -1;
    NDevClearDirty(dev);
    return 0;
}

int DevStat(struct ntfs_device* dev, struct stat* buf) {
    memset(buf, 0, sizeof(*buf));
    buf->st_mode = S_IFBLK | 0600;
    buf->st_size = static_cast<off_t>(ExtentOf(dev)->store->Length());
    buf->st_blksize = 512;
    return 0;
}

int DevIoctl(struct ntfs_device*, unsigned long, void*) {
    return errno = ENOTTY, -1;
}

// Positional: the order must match the fields of struct ntfs_device_operations.
struct ntfs_device_operations g_extentOps = {DevOpen,  DevClose,  DevSeek, DevRead, DevWrite,
                                             DevPread, DevPwrite, DevSync, DevStat, DevIoctl};

} // namespace

ntfs_device_operations* ExtentOperations() {
    return &g_extentOps;
}

} // namespace ntfs
} // namespace platform::devices
