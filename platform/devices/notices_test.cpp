// Device enumeration and notices as the drive monitor uses them: a window registered for the disk interface class
// and for a disk's handle sees arrivals, is asked before a removal, can refuse it, and sees the removal complete.
#include "platform/devices/dbt.h"
#include "platform/devices/disks.h"
#include "platform/devices/setupapi.h"
#include "platform/devices/volumenames.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/device_io.h"
#include "platform/kernel/host.h"
#include "platform/ui/message.h"
#include "platform/ui/pump_test_support.h"
#include "platform/ui/window.h"
#include "platform/ui/winuser_constants.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One WM_DEVICECHANGE as the watcher window got it: the event from wParam, the header's device
// type (0 when lParam is null), and whichever of interface path, unit mask or notify handle that
// type carries, with the other fields left empty or zero.
struct Seen {
    UINT event;
    DWORD type;
    std::u16string name; // interface path
    DWORD unitMask = 0;
    HDEVNOTIFY notify = nullptr;
};

// Every notice the watcher recorded, in arrival order; tests clear it before the step whose
// notices they check, so SawEvent sees only that step's notices.
std::vector<Seen> g_seen;
// Decides what the window returns for a notice; unset, it answers TRUE, which lets a removal query
// pass. Tests set it to refuse a query or to release the disk's handle.
std::function<LRESULT(UINT, const DEV_BROADCAST_HDR*)> g_answer;

// Records the notice before asking g_answer, so a refusal is recorded too; messages other than
// WM_DEVICECHANGE go to the default procedure.
LRESULT CALLBACK WatcherProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_DEVICECHANGE)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // The path starts empty and is filled only for interface notices, so a volume or handle notice
    // keeps an empty name.
    Seen seen{static_cast<UINT>(wParam), header ? header->dbch_devicetype : 0, {}};
    if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
        seen.name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name;
    if (header && header->dbch_devicetype == DBT_DEVTYP_VOLUME)
        seen.unitMask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header)->dbcv_unitmask;
    if (header && header->dbch_devicetype == DBT_DEVTYP_HANDLE)
        seen.notify = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header)->dbch_hdevnotify;
    g_seen.push_back(seen);
    return g_answer ? g_answer(static_cast<UINT>(wParam), header) : TRUE;
}

using testsupport::PumpUntil;

// True once any recorded notice matches both event and device type; used as the condition
// PumpUntil pumps for, since notices reach the window through its message queue.
bool SawEvent(UINT event, DWORD type) {
    for (const auto& s : g_seen) {
        if (s.event == event && s.type == type)
            return true;
    }
    return false;
}

class NoticesTest : public ::testing::Test {
protected:
    // Resets g_seen and g_answer so a previous test's answer can't refuse this test's removals,
    // then creates the watcher window that every test registers for notices.
    void SetUp() override {
        platform::kernel::EnableDeviceAccess();
        g_seen.clear();
        g_answer = nullptr;
        WNDCLASSW wc{};
        wc.lpfnWndProc = WatcherProc;
        wc.lpszClassName = u"DeviceWatcher";
        // The result is not checked; the assertion on the created window is what catches a class
        // that could not be found.
        RegisterClassW(&wc);
        window = CreateWindowExW(0, u"DeviceWatcher", u"watcher", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // g_answer is cleared before the host stops, so a lambda that captured a finished test's
        // locals is not left installed.
        DestroyWindow(window);
        g_answer = nullptr;
        EXPECT_TRUE(platform::kernel::StopHost());
    }

    // Creates an image of `bytes` in the scratch folder and writes a master boot record with one
    // partition entry; everything else stays zero, so the partition holds no file system.
    std::string NewImage(const char* name, uint64_t bytes = 32ull << 20) {
        const std::string path = machine.Scratch("disks") + "/" + name;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // ftruncate gives the file its full length without writing its data.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        // One NTFS-type partition from sector 63 to the end, as a partitioned stick would come.
        uint8_t mbr[512] = {};
        // For the default 32 MiB: 33554432 / 512 = 65536 sectors, so the partition covers 65536 -
        // 63 = 65473 sectors.
        const uint32_t first = 63, count = static_cast<uint32_t>(bytes / 512 - 63);
        // The first partition entry starts at byte 446; its type byte is at +4, its first sector
        // at +8 and its sector count at +12.
        mbr[446 + 4] = 0x07;
        memcpy(mbr + 446 + 8, &first, 4);
        memcpy(mbr + 446 + 12, &count, 4);
        // Disk signature at byte 440; the volume-name test expects the volume's GUID to begin with
        // these same digits.
        const uint32_t signature = 0x12345678;
        memcpy(mbr + 440, &signature, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        EXPECT_EQ(pwrite(fd, mbr, sizeof(mbr), 0), 512);
        close(fd);
        return path;
    }

    // The serial ends the parent USB device's id, which the enumeration test checks; the returned
    // number is what UnplugDisk takes.
    DWORD Plug(const std::string& image, const char16_t* serial) {
        platform::devices::DiskIdentity id;
        id.hardwareId = u"USB\\VID_152D&PID_2338";
        id.serial = serial;
        DWORD number = 0;
        EXPECT_EQ(platform::devices::PlugDisk(image, id, number), ERROR_SUCCESS);
        return number;
    }

    // Scoped test machine; its scratch folder holds the images.
    platform::machine::ScopedTestMachine machine;
    HWND window = nullptr;
};

} // namespace

TEST_F(NoticesTest, EnumerationFindsPluggedDisksWithTheirTree) {
    Plug(NewImage("a.img"), u"AAA1");
    Plug(NewImage("b.img"), u"BBB2");
    // Only present devices with the disk interface; exactly the two plugged disks are expected.
    HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> paths, parents;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    DWORD index = 0;
    // The loop ends on the first failed enumeration; its last error must be ERROR_NO_MORE_ITEMS,
    // and index is then the device count.
    for (; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof(iface);
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &GUID_DEVINTERFACE_DISK, 0, &iface));
        // Each disk has exactly one disk interface: index 0 succeeds and index 1 fails.
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &GUID_DEVINTERFACE_DISK, 1, &iface));
        DWORD size = 0;
        // Two-call pattern: a null buffer only reports the needed size, failing with
        // ERROR_INSUFFICIENT_BUFFER.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the fixed header's size, not the buffer's length.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr));
        paths.push_back(detail->DevicePath);

        BYTE property[512];
        DWORD type = 0;
        // Same size probe for the hardware id, reusing `size`; the real read below uses the fixed
        // 512-byte buffer.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type, nullptr, 0, &size));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type, property, sizeof(property),
                                                      nullptr));
        EXPECT_EQ(type, 7u);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(property)), u"USBSTOR\\DiskGeneric_Disk_Image______1.00");
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type, property, sizeof(property),
                                                      nullptr));
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(property)), u"Generic Disk Image USB Device");
        // These disks have no removal-policy property; reading it fails with ERROR_INVALID_DATA.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_REMOVAL_POLICY, &type, property,
                                                       sizeof(property), nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

        WCHAR id[256];
        ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &info, id, 256, nullptr));
        // rfind at position 0 returns 0 only when the id starts with the USBSTOR prefix.
        EXPECT_EQ(std::u16string(id).rfind(u"USBSTOR\\DISK&VEN_GENERIC&PROD_DISK_IMAGE&REV_1.00\\", 0), 0u);
        DEVINST parent = 0;
        ASSERT_EQ(CM_Get_Parent(&parent, info.DevInst, 0), CR_SUCCESS);
        ULONG length = 0;
        ASSERT_EQ(CM_Get_Device_ID_Size(&length, parent, 0), CR_SUCCESS);
        std::vector<WCHAR> parentId(length + 1);
        // A buffer one short of the reported length must be refused with CR_BUFFER_SMALL; length +
        // 1 leaves room for the terminator.
        EXPECT_EQ(CM_Get_Device_IDW(parent, parentId.data(), length - 1, 0), CR_BUFFER_SMALL);
        ASSERT_EQ(CM_Get_Device_IDW(parent, parentId.data(), length + 1, 0), CR_SUCCESS);
        parents.push_back(parentId.data());
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(index, 2u);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    ASSERT_EQ(parents.size(), 2u);
    // Parents in plug order: the hardware id followed by each serial.
    EXPECT_EQ(parents[0], u"USB\\VID_152D&PID_2338\\AAA1");
    EXPECT_EQ(parents[1], u"USB\\VID_152D&PID_2338\\BBB2");
    // Each interface path opens its disk.
    for (const auto& path : paths) {
        // Opened with no access rights, only to show the path resolves to the disk.
        HANDLE disk =
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(disk, INVALID_HANDLE_VALUE);
        CloseHandle(disk);
    }
    // A class without devices gives an empty set.
    HDEVINFO empty =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_VOLUME, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(empty, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(empty);
}

TEST_F(NoticesTest, ArrivalQueryRefusalAndRemovalReachTheWindow) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
    // Registers for disk interface notices only; the volume arrival expected below reaches the
    // window without a registration of its own.
    HDEVNOTIFY interfaceNotify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(interfaceNotify, nullptr) << GetLastError();

    const DWORD number = Plug(NewImage("watched.img"), u"W1");
    // Each notice comes through the queue, so the pump runs until it is recorded.
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE); }));
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME); }));
    const auto disks = platform::devices::ListDisks();
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_EQ(disks[0].letters.size(), 1u);
    // Letter index from 'A': a disk at E gives 4, so its volume notice must carry unit mask 1 << 4
    // = 16.
    const int letter = disks[0].letters[0] - u'A';
    for (const auto& s : g_seen) {
        if (s.type == DBT_DEVTYP_DEVICEINTERFACE) {
            EXPECT_EQ(s.name, disks[0].interfacePath);
        }
        if (s.type == DBT_DEVTYP_VOLUME) {
            EXPECT_EQ(s.unitMask, 1u << letter);
        }
    }

    // The monitor's way: the disk opened by its interface path, with a handle notice.
    HANDLE disk = CreateFileW(disks[0].interfacePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    DEV_BROADCAST_HANDLE handleFilter{};
    handleFilter.dbch_size = sizeof(handleFilter);
    handleFilter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    handleFilter.dbch_handle = disk;
    // Handle notices carry the removal query, the failed query and the completed removal for this
    // disk, each naming handleNotify.
    HDEVNOTIFY handleNotify = RegisterDeviceNotificationW(window, &handleFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(handleNotify, nullptr) << GetLastError();

    // Refused: the disk stays, and the window hears that the removal failed.
    g_seen.clear();
    g_answer = [](UINT event, const DEV_BROADCAST_HDR*) -> LRESULT {
        return event == DBT_DEVICEQUERYREMOVE ? BROADCAST_QUERY_DENY : TRUE;
    };
    // UnplugDisk waits for the windows' answers, which arrive only while this thread pumps
    // messages, so it runs on another thread.
    auto refused = std::async(std::launch::async, [&] { return platform::devices::UnplugDisk(number); });
    // A zero-second wait polls the future without blocking the pump.
    ASSERT_TRUE(PumpUntil([&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // One window's BROADCAST_QUERY_DENY makes the unplug fail with ERROR_DEVICE_IN_USE.
    EXPECT_EQ(refused.get(), platform::devices::ERROR_DEVICE_IN_USE);
    // The failed-query notice can arrive after UnplugDisk returns, so it is pumped for separately.
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVTYP_HANDLE); }));
    EXPECT_TRUE(SawEvent(DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_HANDLE));
    EXPECT_EQ(platform::devices::ListDisks().size(), 1u);

    // Allowed: the window lets go of its handle when asked, and the removal completes.
    g_seen.clear();
    // Closing the exclusive handle on the query is what lets the removal go on; marking it invalid
    // keeps a second query from closing it again.
    g_answer = [&](UINT event, const DEV_BROADCAST_HDR*) -> LRESULT {
        if (event == DBT_DEVICEQUERYREMOVE && disk != INVALID_HANDLE_VALUE) {
            CloseHandle(disk);
            disk = INVALID_HANDLE_VALUE;
        }
        return TRUE;
    };
    auto allowed = std::async(std::launch::async, [&] { return platform::devices::UnplugDisk(number); });
    ASSERT_TRUE(PumpUntil([&] { return allowed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(allowed.get(), ERROR_SUCCESS);
    // A completed removal sends notices for the interface, the volume and the handle.
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE); }));
    EXPECT_TRUE(SawEvent(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME));
    bool handleRemoved = false;
    for (const auto& s : g_seen) {
        if (s.event == DBT_DEVICEREMOVECOMPLETE && s.type == DBT_DEVTYP_HANDLE)
            handleRemoved = handleRemoved || s.notify == handleNotify;
    }
    EXPECT_TRUE(handleRemoved);
    EXPECT_TRUE(UnregisterDeviceNotification(handleNotify));
    // The first unregister freed the handle, so a second must fail.
    EXPECT_FALSE(UnregisterDeviceNotification(handleNotify));
    EXPECT_TRUE(UnregisterDeviceNotification(interfaceNotify));
}

TEST_F(NoticesTest, VolumeNamesAndMountPointsMoveTheLetter) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
    ASSERT_NE(RegisterDeviceNotificationW(window, &filter, 0), nullptr);
    Plug(NewImage("named.img"), u"N1");
    const char16_t letter = platform::devices::ListDisks().at(0).letters.at(0);
    const std::u16string root = std::u16string(1, letter) + u":\\";
    WCHAR name[64];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64)) << GetLastError();
    const std::u16string volume = name;
    // The GUID's start comes from the MBR signature NewImage wrote.
    EXPECT_EQ(volume.rfind(u"\\\\?\\Volume{12345678-", 0), 0u) << platform::Utf16ToUtf8(volume);
    // The volume name opens the volume.
    const std::u16string device = volume.substr(0, volume.size() - 1);
    HANDLE byName =
        CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(byName, INVALID_HANDLE_VALUE);
    CloseHandle(byName);

    g_seen.clear();
    // Deleting the mount point takes the letter from GetLogicalDrives at once and sends a volume
    // removal notice.
    ASSERT_TRUE(DeleteVolumeMountPointW(root.c_str()));
    EXPECT_FALSE(GetLogicalDrives() & (1u << (letter - u'A')));
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME); }));
    // Q, or R when the disk already sits at Q, so the new letter always differs from the old one.
    const char16_t other = letter == u'Q' ? u'R' : u'Q';
    const std::u16string otherRoot = std::u16string(1, other) + u":\\";
    ASSERT_TRUE(SetVolumeMountPointW(otherRoot.c_str(), volume.c_str())) << GetLastError();
    EXPECT_TRUE(GetLogicalDrives() & (1u << (other - u'A')));
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME); }));
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(otherRoot.c_str(), name, 64));
    EXPECT_EQ(std::u16string(name), volume);
    // The volume has its letter; a second one is refused, and so is a letter that is not a drive root.
    EXPECT_FALSE(SetVolumeMountPointW(root.c_str(), volume.c_str()));
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:\\folder\\", name, 64));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NoticesTest, BroadcastOfAVolumeRemovalReachesTopLevelWindows) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
    ASSERT_NE(RegisterDeviceNotificationW(window, &filter, 0), nullptr);
    // A volume notice made by hand, with no disk behind it, so only the broadcast can deliver it.
    DEV_BROADCAST_VOLUME volume{sizeof(volume), DBT_DEVTYP_VOLUME, 0, 1u << 25, DBTF_NET};
    // In and out: names the recipient groups and may be changed by the call.
    DWORD recipients = BSM_ALLCOMPONENTS;
    EXPECT_GT(BroadcastSystemMessageW(BSF_NOHANG, &recipients, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                                      reinterpret_cast<LPARAM>(&volume)),
              0);
    ASSERT_TRUE(PumpUntil([] { return SawEvent(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME); }));
    // The last recorded notice must be the broadcast's, carrying the mask it was sent with.
    EXPECT_EQ(g_seen.back().unitMask, 1u << 25);
    // The sender's own windows are left out when it asks.
    g_seen.clear();
    // BSF_IGNORECURRENTTASK leaves out this process's windows, so the watcher should record
    // nothing.
    EXPECT_GT(BroadcastSystemMessageW(BSF_IGNORECURRENTTASK, &recipients, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                                      reinterpret_cast<LPARAM>(&volume)),
              0);
    // A second broadcast that does reach the window tells that the first one, which came before it, was not
    // delivered here.
    volume.dbcv_unitmask = 1u << 24;
    // Flags 0 reach the watcher; the changed mask tells this broadcast from the first.
    BroadcastSystemMessageW(0, &recipients, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                            reinterpret_cast<LPARAM>(&volume));
    ASSERT_TRUE(PumpUntil([] { return !g_seen.empty(); }));
    // front, not back: the earliest notice recorded after the clear must be this second
    // broadcast's.
    EXPECT_EQ(g_seen.front().unitMask, 1u << 24);
}
