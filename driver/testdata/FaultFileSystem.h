// A FUSE file system of the tests' own that passes every call through to a folder of the host and fails writes on
// demand with a chosen error (ENOSPC, EIO), as a disk that fills up or breaks does. Images of the secure disk live
// on it, so that the kernel host's writes to them fail for real, under the driver.
#pragma once

// Mirrors a folder of the host through FUSE and can make every write fail with a chosen error
// while other calls keep passing through. The constructor starts a FUSE session with the object as
// its user data, mounts it, and runs the request loop on its own thread. Each handler gets the
// object back through Self(), maps the FUSE path onto the backing folder, and keeps the host file
// descriptor from open or create in fi->fh for later reads, writes, syncs and release. The test
// thread switches failures on and off through atomics that the loop thread reads on every write.
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace faultfs {

class FaultFileSystem {
public:
    // Shows the folder `backing` at `mountPoint` (both existing folders) until the object goes.
    FaultFileSystem(std::string backing, const std::string& mountPoint) : m_backing(std::move(backing)) {
        // All instances share one table, since handlers reach their own object only through the
        // FUSE context.
        static const fuse_operations ops = Operations();
        const char* argv[] = {"faultfs", nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(argv));
        m_fuse = fuse_new(&args, &ops, sizeof(ops), this);
        fuse_opt_free_args(&args);
        // If mounting fails, the session is destroyed and m_fuse stays null, so Mounted() reports
        // false and no loop thread starts.
        if (m_fuse && fuse_mount(m_fuse, mountPoint.c_str()) != 0) {
            fuse_destroy(m_fuse);
            m_fuse = nullptr;
        }
        if (m_fuse)
            m_loop = std::thread([this] { fuse_loop(m_fuse); });
    }
    ~FaultFileSystem() {
        if (!m_fuse)
            return;
        // Order matters: exit and unmount so that fuse_loop can return, join the thread, and only
        // then destroy the session the thread was still using.
        fuse_exit(m_fuse);
        fuse_unmount(m_fuse);
        m_loop.join();
        fuse_destroy(m_fuse);
    }
    // Copies are deleted because the session and the loop thread both hold this object's address.
    FaultFileSystem(const FaultFileSystem&) = delete;
    FaultFileSystem& operator=(const FaultFileSystem&) = delete;

    bool Mounted() const { return m_fuse != nullptr; }
    // From now on every write fails with `error` (0: writes pass again).
    void FailWrites(int error) { m_error.store(error); }
    // The writes failed so far.
    int FailedWrites() const { return m_failed.load(); }

private:
    // Valid only inside a handler on the loop thread, where the context's private data is this
    // object.
    static FaultFileSystem* Self() { return static_cast<FaultFileSystem*>(fuse_get_context()->private_data); }
    std::string Host(const char* path) const { return m_backing + path; }

    // Turns the host's -1 plus errno into the negative errno that FUSE expects, and lets success
    // values pass unchanged.
    static int Result(int value) { return value < 0 ? -errno : value; }

    static fuse_operations Operations() {
        fuse_operations ops{};
        // use_ino keeps the host's inode numbers, and zero timeouts stop the kernel caching
        // entries and attributes. Returning private_data keeps this object as the context data
        // seen by all later calls.
        ops.init = [](fuse_conn_info*, fuse_config* cfg) -> void* {
            cfg->use_ino = 1;
            cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
            return fuse_get_context()->private_data;
        };
        ops.getattr = [](const char* path, struct stat* st, fuse_file_info* fi) {
            // An open file is stat'ed through its descriptor, and a path through lstat, so
            // symlinks are not followed.
            return Result(fi ? fstat(static_cast<int>(fi->fh), st) : lstat(Self()->Host(path).c_str(), st));
        };
        // Ignores the offset and lists the whole folder in one pass with fill offset 0 and no
        // attributes.
        ops.readdir = [](const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
                         fuse_readdir_flags) {
            DIR* dir = opendir(Self()->Host(path).c_str());
            if (!dir)
                return -errno;
            while (dirent* entry = readdir(dir))
                filler(buf, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            closedir(dir);
            return 0;
        };
        ops.mkdir = [](const char* path, mode_t mode) { return Result(mkdir(Self()->Host(path).c_str(), mode)); };
        ops.unlink = [](const char* path) { return Result(unlink(Self()->Host(path).c_str())); };
        ops.rmdir = [](const char* path) { return Result(rmdir(Self()->Host(path).c_str())); };
        ops.rename = [](const char* from, const char* to, unsigned int flags) {
            // Any rename flags, such as no-replace or exchange, are refused, because plain rename
            // cannot honour them.
            return flags ? -EINVAL : Result(rename(Self()->Host(from).c_str(), Self()->Host(to).c_str()));
        };
        ops.chmod = [](const char* path, mode_t mode, fuse_file_info*) {
            return Result(chmod(Self()->Host(path).c_str(), mode));
        };
        ops.truncate = [](const char* path, off_t size, fuse_file_info* fi) {
            return Result(fi ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Self()->Host(path).c_str(), size));
        };
        ops.utimens = [](const char* path, const timespec tv[2], fuse_file_info*) {
            return Result(utimensat(AT_FDCWD, Self()->Host(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
        };
        ops.open = [](const char* path, fuse_file_info* fi) {
            // O_CREAT is stripped here, since creation goes through create, which adds it together
            // with the mode.
            const int fd = open(Self()->Host(path).c_str(), fi->flags & ~O_CREAT);
            if (fd < 0)
                return -errno;
            fi->fh = static_cast<uint64_t>(fd);
            return 0;
        };
        ops.create = [](const char* path, mode_t mode, fuse_file_info* fi) {
            const int fd = open(Self()->Host(path).c_str(), fi->flags | O_CREAT, mode);
            if (fd < 0)
                return -errno;
            fi->fh = static_cast<uint64_t>(fd);
            return 0;
        };
        ops.read = [](const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
            const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
            return n < 0 ? -errno : static_cast<int>(n);
        };
        ops.write = [](const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
            // While an error is set, the write is counted and refused before the host file is
            // touched. With FailWrites(ENOSPC), the writer gets ENOSPC and FailedWrites() goes up
            // by one.
            if (const int error = Self()->m_error.load()) {
                ++Self()->m_failed;
                return -error;
            }
            const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
            return n < 0 ? -errno : static_cast<int>(n);
        };
        ops.fallocate = [](const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
            return Result(fallocate(static_cast<int>(fi->fh), mode, offset, length));
        };
        ops.fsync = [](const char*, int, fuse_file_info* fi) { return Result(fsync(static_cast<int>(fi->fh))); };
        ops.release = [](const char*, fuse_file_info* fi) { return Result(close(static_cast<int>(fi->fh))); };
        // Reports the backing folder's file system whatever path is asked about.
        ops.statfs = [](const char*, struct statvfs* st) { return Result(statvfs(Self()->m_backing.c_str(), st)); };
        return ops;
    }

    std::string m_backing;
    struct fuse* m_fuse = nullptr;
    std::thread m_loop;
    // 0 lets writes through. It is written by the test thread and read by the loop thread.
    std::atomic<int> m_error{0};
    std::atomic<int> m_failed{0};
};

} // namespace faultfs
