// NTFS volumes of the kernel host: libntfs-3g reads and writes the partition's bytes straight from the image, and
// a FUSE file system of our own shows the volume at a folder of the machine folder.
//
// The packaged ntfs-3g program would need the partition as a file of its own (a second FUSE hop) and gets small
// requests; here FUSE runs several threads with requests of up to a megabyte. libntfs-3g is not made for threads,
// so one lock per volume serialises the calls into it; the threads still overlap the traffic with the kernel.
//
// Names are read and written with the layer's own conversion (platform::Utf8ToUtf16), so that any name a Linux
// folder may hold has a name on the volume and comes back byte for byte: a byte that is not UTF-8 is kept as the
// lone surrogate U+DC80-U+DCFF, which NTFS names may hold. Names are case-sensitive, as libntfs-3g makes them
// (POSIX names), so that "Pod" and "pod" are two. A file's read-only attribute is the record's own, and its
// owner, group and other mode bits are kept in its security descriptor through libntfs-3g's mapping of modes.
//
// A symbolic link is a reparse point as WSL writes one (IO_REPARSE_TAG_LX_SYMLINK), which holds the target's bytes as
// they are, so that any target text comes back byte for byte; links that Windows made (IO_REPARSE_TAG_SYMLINK,
// junctions) read as libntfs-3g translates them. Files with holes stay sparse: holes are not written, a file's
// blocks are the clusters it holds, and SEEK_DATA and SEEK_HOLE find its data.
#include "platform/devices/ntfs_volume.h"
#include "platform/devices/ntfs_device.h"
#include "platform/devices/ntfs_support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

extern "C" {
#include <ntfs-3g/types.h>

#include <ntfs-3g/attrib.h>
#include <ntfs-3g/cache.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/ntfstime.h>
#include <ntfs-3g/reparse.h>
#include <ntfs-3g/security.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

namespace platform::devices {
namespace {

constexpr unsigned kMaxRequest = 1u << 20;
// The reparse tag of a link as WSL writes it.
constexpr u32 kLxSymlink = 0xA000001Du;

class NtfsVolume;

NtfsVolume* Self() {
    return static_cast<NtfsVolume*>(fuse_get_context()->private_data);
}

// A name of the volume in NTFS characters.
struct UName {
    std::vector<ntfschar> chars;
    int length = 0;
    explicit UName(std::string_view name) {
        const std::u16string text = ntfs::NameFromHost(name);
        chars.reserve(text.size());
        for (char16_t c : text)
            chars.push_back(cpu_to_le16(c));
        length = static_cast<int>(chars.size());
    }
    bool Ok() const { return length > 0 && length <= 255; }
};

// The host form of a name of the volume: each lone surrogate U+DC80-U+DCFF the byte it stands for.
std::string HostName(const ntfschar* name, int length) {
    std::u16string text(static_cast<size_t>(length), u'\0');
    for (int i = 0; i < length; ++i)
        text[static_cast<size_t>(i)] = le16_to_cpu(name[i]);
    return ntfs::NameToHost(text);
}

// Whether libntfs-3g's own reading of the path's names is the layer's: valid UTF-8 with no bytes that stand for
// lone surrogates U+DC80-U+DCFF (which libntfs-3g does not read).
bool ReadsAlike(const char* path) {
    const std::string_view p(path);
    if (std::all_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    const std::u16string text = ntfs::NameFromHost(p);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] >= 0xDC80 && text[i] <= 0xDCFF && (i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF))
            return false;
    return true;
}

// An open inode, closed with the scope.
struct Inode {
    ntfs_inode* ni = nullptr;
    Inode() = default;
    explicit Inode(ntfs_inode* n) : ni(n) {}
    ~Inode() { Close(); }
    Inode(const Inode&) = delete;
    Inode& operator=(const Inode&) = delete;
    void Close() {
        if (ni)
            ntfs_inode_close(ni);
        ni = nullptr;
    }
    ntfs_inode* Release() {
        ntfs_inode* n = ni;
        ni = nullptr;
        return n;
    }
    explicit operator bool() const { return ni != nullptr; }
};

// An open data attribute, closed with the scope.
struct Data {
    ntfs_attr* na = nullptr;
    explicit Data(ntfs_inode* ni) : na(ni ? ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0) : nullptr) {}
    ~Data() {
        if (na)
            ntfs_attr_close(na);
    }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    explicit operator bool() const { return na != nullptr; }
};

bool IsDirectory(const ntfs_inode* ni) {
    return (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
}

// Splits "/a/b/c" into "/a/b" and "c".
void SplitPath(const char* path, std::string& parent, std::string& name) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    parent = slash == 0 ? "/" : p.substr(0, slash);
    name = p.substr(slash + 1);
}

class NtfsVolume : public MountedFileSystem {
public:
    explicit NtfsVolume(std::unique_ptr<VolumeStore> store) : m_store(std::move(store)), m_extent{m_store.get()} {}
    ~NtfsVolume() override {
        Unmount(true);
        // A mount still in its users' hands keeps reading and writing its store.
        if (m_fuse)
            (void)m_store.release();
    }

    bool Mount(const std::string& folder) {
        m_device = ntfs_device_alloc("volume", 0, ntfs::ExtentOperations(), &m_extent);
        if (!m_device)
            return false;
        m_volume = ntfs_device_mount(m_device, NTFS_MNT_NONE);
        if (!m_volume) {
            ntfs_device_free(m_device);
            m_device = nullptr;
            return false;
        }
        // Lookups of names and inodes are kept, as the packaged driver keeps them.
        ntfs_create_lru_caches(m_volume);
        ntfs_volume_get_free_space(m_volume);
        uint8_t boot[512];
        if (m_device->d_ops->pread(m_device, boot, sizeof(boot), 0) == sizeof(boot))
            memcpy(&m_serial, boot + 0x48, 4);
        OpenSecurity();
        m_label = m_volume->vol_name ? m_volume->vol_name : "";

        // A mount left behind by a host that died is taken away first.
        umount2(folder.c_str(), MNT_DETACH);
        mkdir(folder.c_str(), 0755);
        static const fuse_operations ops = Operations();
        const char* argv[] = {"ntfs", "-o", "fsname=ntfs,subtype=ntfs", nullptr};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
        m_fuse = fuse_new(&args, &ops, sizeof(ops), this);
        if (!m_fuse || fuse_mount(m_fuse, folder.c_str()) != 0) {
            if (m_fuse)
                fuse_destroy(m_fuse);
            m_fuse = nullptr;
            CloseSecurity();
            ntfs_umount(m_volume, FALSE);
            m_volume = nullptr;
            m_device = nullptr;
            return false;
        }
        m_root = folder;
        m_loop = std::thread([this] {
            // One thread serves every request: the volume serves one request at a time anyway (one lock around
            // the library), and the kernel wakes the same thread again and again instead of a different one of a
            // pool for each request, which on a busy machine doubled the time of a file's creation.
            Serve(fuse_get_session(m_fuse));
            std::lock_guard lock(m_doneLock);
            m_loopDone = true;
            m_done.notify_all();
        });
        return true;
    }

    // A loaded machine can take a while to pass the last close of a killed or just finished program on.
    bool Busy() override {
        std::unique_lock lock(m_openLock);
        return !m_idle.wait_for(lock, std::chrono::seconds(2), [&] { return m_open <= 0; });
    }

    void Flush() override {
        std::lock_guard lock(m_lock);
        if (m_volume)
            ntfs_device_sync(m_volume->dev);
    }

    bool Unmount(bool force) override {
        if (!m_fuse)
            return true;
        if (m_loop.get_id() == std::thread::id() && !m_loopDone)
            return false; // detached before: still in its users' hands
        if (!force && Busy())
            return false;
        fuse_exit(m_fuse);
        fuse_unmount(m_fuse);
        // The loop ends once the kernel lets go of the mount; files still open (a forced unmount) can hold it.
        std::unique_lock done(m_doneLock);
        if (!m_done.wait_for(done, std::chrono::seconds(5), [&] { return m_loopDone; })) {
            // The mount's users keep the file system: it stays with them, as it is, and this object with it.
            m_loop.detach();
            return false;
        }
        done.unlock();
        m_loop.join();
        fuse_destroy(m_fuse);
        m_fuse = nullptr;
        std::lock_guard lock(m_lock);
        CloseSecurity();
        ntfs_umount(m_volume, FALSE);
        m_volume = nullptr;
        m_device = nullptr;
        rmdir(m_root.c_str());
        return true;
    }

    const std::string& Root() const override { return m_root; }
    std::string Label() const override { return m_label; }
    uint32_t Serial() const override { return m_serial; }

private:
    // The requests of one file (its lookup, creation, data and times) follow each other closely: after each, the
    // device is watched for a short while before the thread sleeps in poll, so that the next one is taken without
    // a wake-up.
    static void Serve(fuse_session* session) {
        const int fd = fuse_session_fd(session);
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            fuse_session_loop(session);
            return;
        }
        fuse_buf buf{};
        auto quietSince = std::chrono::steady_clock::now();
        while (!fuse_session_exited(session)) {
            const int got = fuse_session_receive_buf(session, &buf);
            if (got == -EAGAIN) {
                if (std::chrono::steady_clock::now() - quietSince < std::chrono::microseconds(50)) {
                    sched_yield();
                    continue;
                }
                pollfd wait{fd, POLLIN, 0};
                poll(&wait, 1, -1);
                quietSince = std::chrono::steady_clock::now();
                continue;
            }
            if (got == -EINTR)
                continue;
            if (got <= 0)
                break;
            fuse_session_process_buf(session, &buf);
            quietSince = std::chrono::steady_clock::now();
        }
        free(buf.mem);
        fuse_session_reset(session);
    }

    static fuse_operations Operations() {
        fuse_operations ops{};
        ops.init = [](fuse_conn_info* conn, fuse_config* cfg) -> void* {
            conn->max_write = kMaxRequest;
            conn->max_readahead = kMaxRequest;
            // The kernel gathers small writes into large requests; a file's data reaches the volume at its close
            // at the latest.
            if (conn->capable & FUSE_CAP_WRITEBACK_CACHE)
                conn->want |= FUSE_CAP_WRITEBACK_CACHE;
            cfg->use_ino = 1;
            // Nothing but this mount changes the volume while it is mounted: what the kernel learnt of names and
            // attributes stays true for a while.
            cfg->entry_timeout = cfg->attr_timeout = 1.0;
            cfg->negative_timeout = 0;
            return fuse_get_context()->private_data;
        };
        ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) { return Self()->GetAttr(path, st); };
        ops.readdir = [](const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
                         fuse_readdir_flags) { return Self()->ReadDir(path, buf, filler); };
        ops.opendir = [](const char* path, fuse_file_info*) { return Self()->Open(path, false); };
        ops.releasedir = [](const char*, fuse_file_info*) { return Self()->Release(); };
        ops.open = [](const char* path, fuse_file_info*) { return Self()->Open(path, true); };
        ops.release = [](const char*, fuse_file_info*) { return Self()->Release(); };
        ops.create = [](const char* path, mode_t mode, fuse_file_info*) {
            return Self()->Create(path, S_IFREG, mode, true);
        };
        ops.mknod = [](const char* path, mode_t mode, dev_t) {
            return S_ISREG(mode) ? Self()->Create(path, S_IFREG, mode, false) : -EPERM;
        };
        ops.mkdir = [](const char* path, mode_t mode) { return Self()->Create(path, S_IFDIR, mode, false); };
        ops.unlink = [](const char* path) { return Self()->Delete(path); };
        ops.rmdir = [](const char* path) { return Self()->Delete(path); };
        ops.rename = [](const char* from, const char* to, unsigned int flags) {
            return Self()->Rename(from, to, flags);
        };
        ops.read = [](const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
            return Self()->Transfer(path, buf, size, offset, false);
        };
        ops.write = [](const char* path, const char* buf, size_t size, off_t offset, fuse_file_info*) {
            return Self()->Transfer(path, const_cast<char*>(buf), size, offset, true);
        };
        ops.truncate = [](const char* path, off_t size, fuse_file_info*) { return Self()->Truncate(path, size); };
        ops.utimens = [](const char* path, const struct timespec tv[2], fuse_file_info*) {
            return Self()->SetTimes(path, tv);
        };
        ops.chmod = [](const char* path, mode_t mode, fuse_file_info*) { return Self()->ChangeMode(path, mode); };
        ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return 0; };
        ops.symlink = [](const char* target, const char* path) { return Self()->MakeLink(target, path); };
        ops.readlink = [](const char* path, char* buf, size_t size) { return Self()->ReadLink(path, buf, size); };
        ops.lseek = [](const char* path, off_t offset, int whence, fuse_file_info*) {
            return Self()->SeekData(path, offset, whence);
        };
        // No flush: each close of a file would otherwise wait for a round trip that has nothing to do. A file's or
        // a folder's fsync returns once everything the volume was told before it is on the disk (names and
        // records included), or with the disk's failure.
        ops.fsync = [](const char* path, int, fuse_file_info*) { return Self()->Sync(path); };
        ops.fsyncdir = [](const char* path, int, fuse_file_info*) { return Self()->Sync(path); };
        ops.statfs = [](const char*, struct statvfs* st) { return Self()->StatFs(st); };
        return ops;
    }

    ntfs_inode* Lookup(const char* path) {
        if (ReadsAlike(path))
            return ntfs_pathname_to_inode(m_volume, nullptr, path); // which keeps its lookups
        // Name by name, each read as the layer reads it.
        Inode current(ntfs_inode_open(m_volume, FILE_root));
        std::string_view rest(path);
        while (current) {
            while (!rest.empty() && rest.front() == '/')
                rest.remove_prefix(1);
            if (rest.empty())
                return current.Release();
            const size_t slash = rest.find('/');
            const UName name(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
            if (!name.Ok())
                return errno = ENAMETOOLONG, nullptr;
            const u64 ref = ntfs_inode_lookup_by_name(current.ni, name.chars.data(), name.length);
            if (ref == static_cast<u64>(-1))
                return nullptr; // errno set
            current.Close();
            current.ni = ntfs_inode_open(m_volume, MREF(ref));
        }
        return nullptr;
    }

    // libntfs-3g's mapping of modes into security descriptors needs the volume's security index and a mapping of
    // users to Windows ids: the user of this host to an id of the volume's own, or, for root (which it maps to
    // the administrators by itself), a placeholder user, as the mapping needs one.
    void OpenSecurity() {
        if (ntfs_open_secure(m_volume) != 0)
            return;
        m_secureOpen = true;
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        const unsigned user = uid ? uid : 65534;
        const unsigned group = gid ? gid : 65534;
        char domain[64];
        std::snprintf(domain, sizeof domain, "S-1-5-21-%u-%u-%u", m_serial, m_serial ^ 0x5A5A5A5Au,
                      (m_serial >> 16) | 0x10000u);
        char map[256];
        std::snprintf(map, sizeof map, "%u::%s-%u\n:%u:%s-%u\n", user, domain, 1000 + user, group, domain,
                      100000 + group);
        const std::string file = ntfs::WriteMachineFile("ntfs-usermap-" + std::to_string(m_serial), map);
        if (file.empty())
            return;
        memset(&m_security, 0, sizeof(m_security));
        m_security.vol = m_volume;
        m_security.uid = uid;
        m_security.gid = gid;
        m_security.pseccache = &m_permissions;
        m_security.umask = 0;
        m_mapped = ntfs_build_mapping(&m_security, file.c_str(), FALSE) == 0 && m_security.mapping[MAPUSERS];
        unlink(file.c_str());
    }

    void CloseSecurity() {
        if (m_security.vol)
            ntfs_destroy_security_context(&m_security); // its mapping and its cache of permissions
        m_security = {};
        m_mapped = false;
        m_permissions = nullptr;
        if (m_secureOpen)
            ntfs_close_secure(m_volume);
        m_secureOpen = false;
    }

    // A file's mode: the mode its security descriptor maps to, without the write bits when the record says
    // read-only. A descriptor that grants everybody everything (what a file made before its mode was kept got,
    // and Windows' "Everyone" full control) tells nothing of users and reads as the volume's files used to.
    mode_t ModeOf(ntfs_inode* ni) {
        const bool directory = IsDirectory(ni);
        mode_t mode = directory ? 0755 : 0644;
        if (m_mapped) {
            struct stat st {};
            const int perms = ntfs_get_owner_mode(&m_security, ni, &st);
            if (perms >= 0 && (perms & 0777) != 0777)
                mode = static_cast<mode_t>(perms) & 07777;
        }
        if (!directory && (ni->flags & FILE_ATTR_READONLY))
            mode &= ~static_cast<mode_t>(0222);
        return mode;
    }

    // Keeps `mode` in the descriptor and, for a file, read-only (no write bit for the owner) in the record.
    int KeepMode(ntfs_inode* ni, mode_t mode) {
        if (m_mapped && ntfs_set_mode(&m_security, ni, mode & 07777) != 0)
            return -errno;
        if (!IsDirectory(ni)) {
            const bool readOnly = !(mode & S_IWUSR);
            if (readOnly != ((ni->flags & FILE_ATTR_READONLY) != 0)) {
                ni->flags = static_cast<FILE_ATTR_FLAGS>(readOnly ? (ni->flags | FILE_ATTR_READONLY)
                                                                  : (ni->flags & ~FILE_ATTR_READONLY));
                // The directory's copy of the attributes follows, as Windows lists them from there.
                NInoFileNameSetDirty(ni);
                ntfs_inode_mark_dirty(ni);
            }
        }
        return 0;
    }

    int ChangeMode(const char* path, mode_t mode) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        return KeepMode(ni.ni, mode);
    }

    int Sync(const char* path) {
        std::lock_guard lock(m_lock);
        if (path) {
            Inode ni(Lookup(path));
            if (ni && ntfs_inode_sync(ni.ni) != 0)
                return -(errno ? errno : EIO);
        }
        // Marked dirty, so that the disk is asked to write out what it holds even when everything reached it
        // before (by the store's own write-back).
        NDevSetDirty(m_volume->dev);
        if (ntfs_device_sync(m_volume->dev) != 0)
            return -(errno ? errno : EIO);
        return 0;
    }

    int GetAttr(const char* path, struct stat* st) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        memset(st, 0, sizeof(*st));
        st->st_ino = ni.ni->mft_no;
        std::string link;
        if (IsDirectory(ni.ni)) {
            st->st_mode = S_IFDIR | ModeOf(ni.ni);
            st->st_nlink = 2;
        } else if (LinkText(ni.ni, link)) {
            st->st_mode = S_IFLNK | 0777;
            st->st_nlink = 1;
            st->st_size = static_cast<off_t>(link.size());
        } else {
            Data data(ni.ni);
            st->st_mode = S_IFREG | ModeOf(ni.ni);
            st->st_nlink = 1;
            st->st_size = data ? data.na->data_size : 0;
            // A file with holes (or compressed) takes only the clusters it holds.
            const bool holes = data && (data.na->data_flags & (ATTR_IS_SPARSE | ATTR_COMPRESSION_MASK));
            st->st_blocks = !data ? 0 : ((holes ? data.na->compressed_size : data.na->allocated_size) + 511) / 512;
        }
        st->st_blksize = m_volume->cluster_size;
        st->st_atim = ntfs2timespec(ni.ni->last_access_time);
        st->st_mtim = ntfs2timespec(ni.ni->last_data_change_time);
        st->st_ctim = ntfs2timespec(ni.ni->last_mft_change_time);
        st->st_uid = getuid();
        st->st_gid = getgid();
        return 0;
    }

    struct Listing {
        void* buf;
        fuse_fill_dir_t filler;
    };

    static int Fill(void* context, const ntfschar* name, const int length, const int type, const s64,
                    const MFT_REF mref, const unsigned) {
        if (type == FILE_NAME_DOS)
            return 0;
        // The volume's own files ($MFT and the rest) are not shown, except the directory's "." and "..".
        if (MREF(mref) < FILE_first_user && MREF(mref) != FILE_root)
            return 0;
        const std::string text = HostName(name, length);
        auto* listing = static_cast<Listing*>(context);
        const int full = listing->filler(listing->buf, text.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        return full ? -1 : 0;
    }

    int ReadDir(const char* path, void* buf, fuse_fill_dir_t filler) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        if (!IsDirectory(ni.ni))
            return -ENOTDIR;
        Listing listing{buf, filler};
        s64 position = 0;
        if (ntfs_readdir(ni.ni, &position, &listing, Fill) != 0 && errno != 0 && position == 0)
            return -errno;
        return 0;
    }

    int Open(const char* path, bool file) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        if (file && IsDirectory(ni.ni))
            return -EISDIR;
        ++m_open;
        return 0;
    }

    int Release() {
        std::lock_guard lock(m_openLock);
        if (--m_open <= 0)
            m_idle.notify_all();
        return 0;
    }

    int Create(const char* path, mode_t type, mode_t mode, bool open) {
        std::string parent, name;
        SplitPath(path, parent, name);
        UName uname(name);
        if (!uname.Ok())
            return -ENAMETOOLONG;
        std::lock_guard lock(m_lock);
        Inode dir(Lookup(parent.c_str()));
        if (!dir)
            return -errno;
        Inode ni(ntfs_create(dir.ni, const_cpu_to_le32(0), uname.chars.data(), static_cast<u8>(uname.length), type));
        if (!ni)
            return -errno;
        // The folder is let go first: the new descriptor updates the folder's entry of the file, which the
        // folder's own copy, closed after, would undo.
        dir.Close();
        if (const int error = KeepMode(ni.ni, mode & 07777)) {
            // Not left behind with more access than asked for.
            ni.Close();
            DeleteLocked(path);
            return error;
        }
        if (open)
            ++m_open;
        return 0;
    }

    // Removes a name; ntfs_delete closes both inodes whatever happens.
    int DeleteLocked(const char* path) {
        std::string parent, name;
        SplitPath(path, parent, name);
        UName uname(name);
        if (!uname.Ok())
            return -ENAMETOOLONG;
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        Inode dir(Lookup(parent.c_str()));
        if (!dir)
            return -errno;
        if (ntfs_delete(m_volume, path, ni.Release(), dir.Release(), uname.chars.data(), static_cast<u8>(uname.length)))
            return -errno;
        return 0;
    }

    int Delete(const char* path) {
        std::lock_guard lock(m_lock);
        return DeleteLocked(path);
    }

    int Rename(const char* from, const char* to, unsigned int flags) {
        if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE))
            return -EINVAL;
        std::string parent, name;
        SplitPath(to, parent, name);
        UName uname(name);
        if (!uname.Ok())
            return -ENAMETOOLONG;
        std::lock_guard lock(m_lock);
        {
            Inode existing(Lookup(to));
            if (existing && (flags & RENAME_NOREPLACE))
                return -EEXIST;
            if (existing) {
                const bool wasDirectory = IsDirectory(existing.ni);
                Inode source(Lookup(from));
                if (!source)
                    return -errno;
                if (source.ni->mft_no == existing.ni->mft_no)
                    return 0;
                if (wasDirectory != IsDirectory(source.ni))
                    return wasDirectory ? -EISDIR : -ENOTDIR;
                existing.Close();
                source.Close();
                if (const int error = DeleteLocked(to))
                    return error;
            }
        }
        Inode ni(Lookup(from));
        if (!ni)
            return -errno;
        Inode dir(Lookup(parent.c_str()));
        if (!dir)
            return -errno;
        if (ntfs_link(ni.ni, dir.ni, uname.chars.data(), static_cast<u8>(uname.length)))
            return -errno;
        ni.Close();
        dir.Close();
        return DeleteLocked(from);
    }

    // The target text of a link (an inode that is a reparse point of a link's kind), byte for byte as WSL keeps it
    // (a version word, then the bytes), or as libntfs-3g reads a link that Windows made. False for anything else.
    bool LinkText(ntfs_inode* ni, std::string& text) {
        if (!(ni->flags & FILE_ATTR_REPARSE_POINT))
            return false;
        REPARSE_POINT* reparse = ntfs_get_reparse_point(ni);
        if (!reparse)
            return false;
        const u32 tag = le32_to_cpu(reparse->reparse_tag);
        const size_t length = le16_to_cpu(reparse->reparse_data_length);
        bool link = false;
        if (tag == kLxSymlink && length >= 4) {
            text.assign(reinterpret_cast<const char*>(reparse->reparse_data) + 4, length - 4);
            link = !text.empty();
        } else if (tag == le32_to_cpu(IO_REPARSE_TAG_SYMLINK) || tag == le32_to_cpu(IO_REPARSE_TAG_MOUNT_POINT)) {
            if (char* made = ntfs_make_symlink(ni, m_root.c_str())) {
                text = made;
                free(made);
                link = !text.empty();
            }
        }
        free(reparse);
        return link;
    }

    int MakeLink(const char* target, const char* path) {
        const size_t length = strlen(target);
        // The reparse data's length is 16 bits wide, and a link's text is a path.
        if (length == 0 || length >= PATH_MAX)
            return -ENAMETOOLONG;
        std::string parent, name;
        SplitPath(path, parent, name);
        UName uname(name);
        if (!uname.Ok())
            return -ENAMETOOLONG;
        std::lock_guard lock(m_lock);
        Inode dir(Lookup(parent.c_str()));
        if (!dir)
            return -errno;
        Inode ni(ntfs_create(dir.ni, const_cpu_to_le32(0), uname.chars.data(), static_cast<u8>(uname.length), S_IFREG));
        if (!ni)
            return -errno;
        dir.Close();
        // The reparse point WSL writes for a link: tag, data length, reserved, a version word (2) and the bytes.
        std::vector<char> reparse(8 + 4 + length);
        const u32 tag = cpu_to_le32(kLxSymlink), version = cpu_to_le32(2);
        const u16 dataLength = cpu_to_le16(static_cast<u16>(4 + length));
        memcpy(reparse.data(), &tag, 4);
        memcpy(reparse.data() + 4, &dataLength, 2);
        memcpy(reparse.data() + 8, &version, 4);
        memcpy(reparse.data() + 12, target, length);
        if (ntfs_set_ntfs_reparse_data(ni.ni, reparse.data(), reparse.size(), 0) != 0) {
            const int error = errno ? errno : EIO;
            ni.Close();
            DeleteLocked(path);
            return -error;
        }
        return 0;
    }

    int ReadLink(const char* path, char* buf, size_t size) {
        if (size == 0)
            return -EINVAL;
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        std::string text;
        if (!LinkText(ni.ni, text))
            return -EINVAL;
        // FUSE's readlink hands back a string: cut to the buffer, ended by a NUL.
        const size_t n = std::min<size_t>(text.size(), size - 1);
        memcpy(buf, text.data(), n);
        buf[n] = 0;
        return 0;
    }

    // SEEK_DATA and SEEK_HOLE from the file's runs: a hole is a run of no clusters.
    off_t SeekData(const char* path, off_t offset, int whence) {
        if (whence != SEEK_DATA && whence != SEEK_HOLE)
            return -EINVAL;
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        Data data(ni.ni);
        if (!data)
            return -errno;
        const s64 size = data.na->data_size;
        if (offset < 0 || offset >= size)
            return -ENXIO;
        const bool holes = data.na->data_flags & (ATTR_IS_SPARSE | ATTR_COMPRESSION_MASK);
        if (!NAttrNonResident(data.na) || !holes)
            return whence == SEEK_DATA ? offset : size;
        if (ntfs_attr_map_whole_runlist(data.na) != 0)
            return -errno;
        const s64 cluster = m_volume->cluster_size;
        for (const runlist_element* run = data.na->rl; run && run->length; ++run) {
            const s64 begin = run->vcn * cluster;
            const s64 end = std::min<s64>(size, (run->vcn + run->length) * cluster);
            if (end <= offset)
                continue;
            const bool isHole = run->lcn == LCN_HOLE;
            if (whence == SEEK_DATA && !isHole)
                return std::max<s64>(begin, offset);
            if (whence == SEEK_HOLE && isHole)
                return std::max<s64>(begin, offset);
        }
        // Past the last run: data has none left, and the end of the file counts as a hole.
        return whence == SEEK_DATA ? -ENXIO : size;
    }

    int Transfer(const char* path, char* buf, size_t size, off_t offset, bool write) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        Data data(ni.ni);
        if (!data)
            return -errno;
        s64 done = 0;
        while (done < static_cast<s64>(size)) {
            const s64 n = write ? ntfs_attr_pwrite(data.na, offset + done, size - done, buf + done)
                                : ntfs_attr_pread(data.na, offset + done, size - done, buf + done);
            if (n < 0)
                return done ? static_cast<int>(done) : -errno;
            if (n == 0)
                break;
            done += n;
        }
        if (write)
            ntfs_inode_update_times(ni.ni, static_cast<ntfs_time_update_flags>(NTFS_UPDATE_MCTIME));
        return static_cast<int>(done);
    }

    int Truncate(const char* path, off_t size) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        Data data(ni.ni);
        if (!data)
            return -errno;
        if (ntfs_attr_truncate(data.na, size))
            return -errno;
        ntfs_inode_update_times(ni.ni, static_cast<ntfs_time_update_flags>(NTFS_UPDATE_MCTIME));
        return 0;
    }

    int SetTimes(const char* path, const struct timespec tv[2]) {
        std::lock_guard lock(m_lock);
        Inode ni(Lookup(path));
        if (!ni)
            return -errno;
        const ntfs_time now = ntfs_current_time();
        if (tv[0].tv_nsec != UTIME_OMIT)
            ni.ni->last_access_time = tv[0].tv_nsec == UTIME_NOW ? now : timespec2ntfs(tv[0]);
        if (tv[1].tv_nsec != UTIME_OMIT)
            ni.ni->last_data_change_time = tv[1].tv_nsec == UTIME_NOW ? now : timespec2ntfs(tv[1]);
        ni.ni->last_mft_change_time = now;
        ntfs_inode_mark_dirty(ni.ni);
        return 0;
    }

    int StatFs(struct statvfs* st) {
        std::lock_guard lock(m_lock);
        memset(st, 0, sizeof(*st));
        st->f_bsize = st->f_frsize = m_volume->cluster_size;
        st->f_blocks = static_cast<fsblkcnt_t>(m_volume->nr_clusters);
        st->f_bfree = st->f_bavail = static_cast<fsblkcnt_t>(std::max<s64>(m_volume->free_clusters, 0));
        st->f_files = static_cast<fsfilcnt_t>(m_volume->mft_na ? m_volume->mft_na->data_size >> 10 : 0);
        st->f_ffree = static_cast<fsfilcnt_t>(std::max<s64>(m_volume->free_mft_records, 0));
        st->f_namemax = 255;
        return 0;
    }

    std::unique_ptr<VolumeStore> m_store;
    ntfs::Extent m_extent;
    struct ntfs_device* m_device = nullptr;
    ntfs_volume* m_volume = nullptr;
    struct fuse* m_fuse = nullptr;
    std::thread m_loop;
    std::mutex m_doneLock;
    std::condition_variable m_done;
    bool m_loopDone = false;
    std::recursive_mutex m_lock;
    std::mutex m_openLock;
    std::condition_variable m_idle;
    std::atomic<int> m_open{0};
    std::string m_root;
    std::string m_label;
    uint32_t m_serial = 0;
    bool m_secureOpen = false;
    bool m_mapped = false;
    struct SECURITY_CONTEXT m_security = {};
    struct PERMISSIONS_CACHE* m_permissions = nullptr;
};

} // namespace

std::unique_ptr<MountedFileSystem> MountNtfs(std::unique_ptr<VolumeStore> store, const std::string& folder) {
    static const bool quiet = [] {
        ntfs_log_set_handler(ntfs_log_handler_null);
        return true;
    }();
    (void)quiet;
    uint8_t boot[512];
    if (!store || store->Length() < sizeof(boot) || !store->Read(boot, sizeof(boot), 0) ||
        memcmp(boot + 3, "NTFS    ", 8))
        return nullptr;
    auto volume = std::make_unique<NtfsVolume>(std::move(store));
    if (!volume->Mount(folder))
        return nullptr;
    return volume;
}

} // namespace platform::devices
