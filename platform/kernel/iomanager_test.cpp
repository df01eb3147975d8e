// The kernel layer in-process: the test program plays the host and loads drivers itself.
#include "platform/kernel/iomanager.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/strings.h"
#include "platform/fs/files.h"
#include "platform/fs/paths.h"
#include "platform/testing/scratch_drive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace platform::kernel;

namespace {

// A buffered control code the test driver accepts on any handle; the test below shows it answers
// with the input reversed.
constexpr ULONG IOCTL_TEST_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The same kind of code, but it needs read access on the handle; its answer is a ULONG count that
// the tests read back.
constexpr ULONG IOCTL_TEST_COUNT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_READ_ACCESS);

// RtlInitUnicodeString points the result at `text` without copying it, so callers pass string
// literals, which outlive every use here.
UNICODE_STRING Us(const char16_t* text) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, text);
    return s;
}

// Set by BareEntry so the test can hand the driver object to IoCreateDevice after LoadDriverEntry
// returns.
PDRIVER_OBJECT g_driver;

// The unload routine does nothing, but UnloadDriver refuses a driver without one, so it is set to
// let the test unload "Bare".
NTSTATUS BareEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    g_driver = driver;
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    return STATUS_SUCCESS;
}

// Each test runs on the machine set up by ScopedTestMachine for the fixture's lifetime; the
// file-I/O test also builds its scratch drive on it.
class KernelTest : public ::testing::Test {
protected:
    platform::machine::ScopedTestMachine machine;
};

} // namespace

TEST_F(KernelTest, DriverDevicesRequestsAndUnload) {
    ASSERT_EQ(LoadDriver(u"KernelTest", KERNEL_TEST_DRIVER), STATUS_SUCCESS);
    // Service names are matched case-insensitively, so a second load under another spelling is
    // refused as already loaded.
    EXPECT_EQ(LoadDriver(u"kerneltest", KERNEL_TEST_DRIVER), STATUS_IMAGE_ALREADY_LOADED);
    // The path names no module on disk, so the load fails before any entry point runs.
    EXPECT_EQ(LoadDriver(u"Other", "/nonexistent/driver.sys"), STATUS_DLL_NOT_FOUND);

    // The link is found through every spelling of the DOS device directory, case-insensitively.
    for (const char16_t* name : {u"\\??\\kerneltest", u"\\GLOBAL??\\KernelTest", u"\\DosDevices\\KERNELTEST"}) {
        DeviceFilePtr file;
        EXPECT_EQ(OpenDevice(name, GENERIC_READ, 0, file), STATUS_SUCCESS) << platform::Utf16ToUtf8(name);
        CloseDevice(file);
    }

    DeviceFilePtr file;
    // Read and write access are both needed here: the handle writes, reads, and later sends the
    // read-access control code.
    ASSERT_EQ(OpenDevice(u"\\??\\KernelTest", GENERIC_READ | GENERIC_WRITE, 0, file), STATUS_SUCCESS);
    ULONG_PTR information = 0;
    // The explicit offset of 100 is used directly; the reads that follow rely on the position
    // instead.
    EXPECT_EQ(DeviceWrite(file, "hello", 5, 100, information), STATUS_SUCCESS);
    EXPECT_EQ(information, 5u);
    char text[6] = {};
    // With no offset the read uses the position set here, and a 5-byte read moves it from 100 to
    // 105.
    SetDevicePosition(file, 100);
    EXPECT_EQ(DeviceRead(file, text, 5, std::nullopt, information), STATUS_SUCCESS);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(DevicePosition(file), 105);

    // A request started without waiting is answered once, by the thread that completes it, with what the call
    // would return, and the position has moved by then; a request refused before it reaches the driver is
    // answered at once on the caller's thread.
    struct Heard {
        std::mutex lock;
        std::condition_variable changed;
        int count = 0;
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR information = 0;
        LONGLONG position = 0;
        std::thread::id thread;
        DeviceFilePtr file;
    } heard;
    heard.file = file;
    // The callback reads the position before taking the lock, so the value records where the
    // handle stood when the answer arrived, before the waiting thread resumes.
    const DeviceCompletion completion{[](void* context, NTSTATUS status, ULONG_PTR information) {
                                          auto* h = static_cast<Heard*>(context);
                                          const LONGLONG position = DevicePosition(h->file);
                                          std::lock_guard lock(h->lock);
                                          h->count++;
                                          h->status = status;
                                          h->information = information;
                                          h->position = position;
                                          h->thread = std::this_thread::get_id();
                                          h->changed.notify_all();
                                      },
                                      &heard};
    // Waits at most 30 seconds for the given number of answers and returns false on timeout, so a
    // lost completion fails the ASSERT instead of hanging the test.
    auto heardAnswer = [&](int count) {
        std::unique_lock lock(heard.lock);
        return heard.changed.wait_for(lock, std::chrono::seconds(30), [&] { return heard.count >= count; });
    };
    // The position goes back to 100 so the asynchronous read finds the same bytes and should leave
    // the position at 105.
    SetDevicePosition(file, 100);
    StartDeviceRead(file, text, 5, std::nullopt, completion);
    ASSERT_TRUE(heardAnswer(1));
    EXPECT_EQ(heard.status, STATUS_SUCCESS);
    EXPECT_EQ(heard.information, 5u);
    EXPECT_EQ(heard.position, 105);
    // Another thread answered, so the read did not complete within StartDeviceRead on the caller's
    // thread.
    EXPECT_NE(heard.thread, std::this_thread::get_id());
    EXPECT_STREQ(text, "hello");
    // The write would cover bytes 65532 to 65536, one past 64 KiB; it is expected to fail with
    // STATUS_INVALID_PARAMETER and no bytes moved.
    StartDeviceWrite(file, "hello", 5, 64 * 1024 - 4, completion);
    ASSERT_TRUE(heardAnswer(2));
    EXPECT_EQ(heard.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(heard.information, 0u);
    EXPECT_EQ(heard.position, 105); // a failed request leaves the position

    // METHOD_BUFFERED: the input is copied in, and no more than the caller's buffer is copied out.
    char echo[3] = {};
    // Three bytes in and three out: the answer is the input reversed, and the information is the
    // length written.
    EXPECT_EQ(DeviceControl(file, IOCTL_TEST_ECHO, "abc", 3, echo, 3, information), STATUS_SUCCESS);
    EXPECT_EQ(std::string(echo, 3), "cba");
    EXPECT_EQ(information, 3u);
    // With four bytes in and only three of room, the status is STATUS_BUFFER_TOO_SMALL and the
    // information reports 4. Per the METHOD_BUFFERED rule, at most min(4, 3) bytes reach `echo`.
    EXPECT_EQ(DeviceControl(file, IOCTL_TEST_ECHO, "abcd", 4, echo, 3, information), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(information, 4u);

    // The access bits of a control code are checked against the handle before the driver sees the request.
    DeviceFilePtr noAccess;
    // Access 0 opens the device but grants neither read nor write, which the next three requests
    // rely on.
    ASSERT_EQ(OpenDevice(u"\\??\\KernelTest", 0, 0, noAccess), STATUS_SUCCESS);
    ULONG count = 0;
    EXPECT_EQ(DeviceControl(noAccess, IOCTL_TEST_COUNT, nullptr, 0, &count, 4, information), STATUS_ACCESS_DENIED);
    EXPECT_EQ(DeviceRead(noAccess, text, 5, 0, information), STATUS_ACCESS_DENIED);
    // No wait follows: a request refused before it reaches the driver is answered on the caller's
    // thread before StartDeviceRead returns. The third answer is therefore already recorded.
    StartDeviceRead(noAccess, text, 5, 0, completion);
    {
        std::lock_guard lock(heard.lock);
        EXPECT_EQ(heard.count, 3);
        EXPECT_EQ(heard.status, STATUS_ACCESS_DENIED);
        EXPECT_EQ(heard.thread, std::this_thread::get_id());
    }
    // The count comes through `file`, which holds read access; `noAccess` was refused the same
    // code.
    EXPECT_EQ(DeviceControl(file, IOCTL_TEST_COUNT, nullptr, 0, &count, 4, information), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u); // two echoes and this one; the refused request never arrived
    CloseDevice(noAccess);

    ASSERT_EQ(UnloadDriver(u"KernelTest"), STATUS_SUCCESS);
    EXPECT_FALSE(IsDriverLoaded(u"KernelTest"));
    // The handle opened before the unload stays valid, but its requests now fail with
    // STATUS_DELETE_PENDING instead of reaching the driver.
    EXPECT_EQ(DeviceRead(file, text, 5, 0, information), STATUS_DELETE_PENDING);
    CloseDevice(file);
    DeviceFilePtr again;
    // Unloading removed the device and its link, so the name no longer resolves.
    EXPECT_EQ(OpenDevice(u"\\??\\KernelTest", GENERIC_READ, 0, again), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UnloadDriver(u"KernelTest"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KernelTest, NamesDirectoriesAndLinks) {
    ASSERT_EQ(LoadDriverEntry(u"Bare", BareEntry), STATUS_SUCCESS);
    PDEVICE_OBJECT device = nullptr;
    PDEVICE_OBJECT other = nullptr;
    UNICODE_STRING name = Us(u"\\Device\\NameTest");
    // The 16 is the extension size in bytes. The device is the only one the driver has, so it
    // heads the driver's device list.
    ASSERT_EQ(IoCreateDevice(g_driver, 16, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    UNICODE_STRING folded = Us(u"\\DEVICE\\nametest");
    // Names are folded before they are compared, so a different spelling of an existing name
    // collides.
    EXPECT_EQ(IoCreateDevice(g_driver, 0, &folded, FILE_DEVICE_UNKNOWN, 0, FALSE, &other),
              STATUS_OBJECT_NAME_COLLISION);
    // IoCreateDevice does not create missing directories; the parent must already resolve to one.
    UNICODE_STRING orphan = Us(u"\\Device\\NoSuchDirectory\\X");
    EXPECT_EQ(IoCreateDevice(g_driver, 0, &orphan, FILE_DEVICE_UNKNOWN, 0, FALSE, &other),
              STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(g_driver->DeviceObject, device);
    // IoCreateDevice leaves the initializing flag set, and while it stays set the device cannot be
    // opened.
    EXPECT_TRUE(device->Flags & DO_DEVICE_INITIALIZING);
    // A device still initialising cannot be opened.
    DeviceFilePtr file;
    EXPECT_NE(OpenDevice(u"\\Device\\NameTest", GENERIC_READ, 0, file), STATUS_SUCCESS);
    // Clearing the flag is what a driver does when its setup is done; links and opens below rely
    // on it.
    device->Flags &= ~DO_DEVICE_INITIALIZING;

    UNICODE_STRING link = Us(u"\\DosDevices\\NameLink");
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ResolveName(u"\\GLOBAL??\\namelink"), u"\\Device\\NameTest");
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_OBJECT_NAME_NOT_FOUND);

    // A permanent directory made temporary leaves the namespace with its last handle.
    UNICODE_STRING directoryName = Us(u"\\Device\\TestDir");
    OBJECT_ATTRIBUTES attributes;
    // OBJ_PERMANENT keeps the directory in the namespace after its handles close, until
    // ZwMakeTemporaryObject turns that off.
    InitializeObjectAttributes(&attributes, &directoryName, OBJ_PERMANENT | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE directory;
    ASSERT_EQ(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    EXPECT_EQ(ZwCreateDirectoryObject(&directory, DIRECTORY_ALL_ACCESS, &attributes), STATUS_OBJECT_NAME_COLLISION);
    // The directory is now temporary but a handle is still open, so it stays and the device below
    // can still be created inside it.
    EXPECT_EQ(ZwMakeTemporaryObject(directory), STATUS_SUCCESS);
    UNICODE_STRING inside = Us(u"\\Device\\TestDir\\Disk");
    ASSERT_EQ(IoCreateDevice(g_driver, 0, &inside, FILE_DEVICE_DISK, 0, FALSE, &other), STATUS_SUCCESS);
    // A disk device gets a volume parameter block at creation.
    ASSERT_NE(other->Vpb, nullptr);
    IoDeleteDevice(other);
    // This closes the last handle of the temporary directory, so it leaves the namespace. A second
    // close finds the handle already gone, and creating inside the directory then fails with path
    // not found.
    EXPECT_EQ(ZwClose(directory), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(directory), STATUS_INVALID_HANDLE);
    EXPECT_EQ(IoCreateDevice(g_driver, 0, &inside, FILE_DEVICE_DISK, 0, FALSE, &other), STATUS_OBJECT_PATH_NOT_FOUND);

    // Major version 1 is accepted up to minor 0x30 and refused at 0x31, so 0x30 is the highest
    // minor reported as available.
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x30));
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x05));
    EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x31));
    EXPECT_EQ(UnloadDriver(u"Bare"), STATUS_SUCCESS); // deletes the device the driver left behind
    EXPECT_TRUE(ResolveName(u"\\Device\\NameTest").empty());
}

TEST_F(KernelTest, DosDeviceDefinitionsShadowGlobalLinks) {
    UNICODE_STRING global = Us(u"\\GLOBAL??\\Q:");
    UNICODE_STRING globalTarget = Us(u"\\Device\\GlobalTarget");
    ASSERT_EQ(IoCreateSymbolicLink(&global, &globalTarget), STATUS_SUCCESS);
    EXPECT_EQ(DefineDosDevice(0x1, u"Q:", u"\\Device\\First"), STATUS_SUCCESS);
    // "q:" folds to the same key as "Q:", so this pushes a second definition onto the same name
    // instead of starting a new one.
    EXPECT_EQ(DefineDosDevice(0x1, u"q:", u"\\Device\\Second"), STATUS_SUCCESS);
    std::vector<std::u16string> targets;
    ASSERT_EQ(QueryDosDevice(u"Q:", targets), STATUS_SUCCESS);
    // Newest definition first, then the older one, then the global link they shadow.
    EXPECT_EQ(targets,
              (std::vector<std::u16string>{u"\\Device\\Second", u"\\Device\\First", u"\\Device\\GlobalTarget"}));
    // Removing by target takes that definition; without a target the newest goes.
    EXPECT_EQ(DefineDosDevice(0x1 | 0x2 | 0x4, u"Q:", u"\\Device\\First"), STATUS_SUCCESS);
    // Flag 0x2 with no target removes the newest remaining definition, here "\Device\Second".
    EXPECT_EQ(DefineDosDevice(0x2, u"Q:", u""), STATUS_SUCCESS);
    // No session definitions remain, so removal fails even though the global link still exists;
    // removal only touches the session's definitions.
    EXPECT_EQ(DefineDosDevice(0x2, u"Q:", u""), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(QueryDosDevice(u"Q:", targets), STATUS_SUCCESS);
    EXPECT_EQ(targets, std::vector<std::u16string>{u"\\Device\\GlobalTarget"});
    // Win32 targets are kept as DOS paths.
    EXPECT_EQ(DefineDosDevice(0, u"R:", u"C:\\Folder"), STATUS_SUCCESS);
    ASSERT_EQ(QueryDosDevice(u"R:", targets), STATUS_SUCCESS);
    EXPECT_EQ(targets, std::vector<std::u16string>{u"\\??\\C:\\Folder"});
    EXPECT_EQ(DefineDosDevice(0x2, u"R:", u""), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&global), STATUS_SUCCESS);
    // With both the definitions and the global link gone, the name is unknown.
    EXPECT_EQ(QueryDosDevice(u"Q:", targets), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KernelTest, EventsThreadsAndInterlockedLists) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    LARGE_INTEGER zero{};
    // A zero timeout is a poll: the event is not set, so the wait returns at once.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    LARGE_INTEGER shortWait;
    shortWait.QuadPart = -10 * 1000; // 1 ms
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
    // KeSetEvent returns the event's previous state, 0 because it was not set.
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // A synchronization event resets when a wait takes it; a notification event stays set.
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    KEVENT notification;
    KeInitializeEvent(&notification, NotificationEvent, TRUE);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);

    struct Item {
        LIST_ENTRY entry;
        int value;
    };
    struct Shared {
        LIST_ENTRY list;
        KSPIN_LOCK lock;
        KEVENT go;
        int sum = 0;
    } shared;
    InitializeListHead(&shared.list);
    KeInitializeSpinLock(&shared.lock);
    KeInitializeEvent(&shared.go, SynchronizationEvent, FALSE);
    // The values 1, 2, 3 are inserted at the tail in that order, so a head removal meets them in
    // the same order.
    Item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
    for (auto& item : items)
        ExInterlockedInsertTailList(&shared.list, &item.entry, &shared.lock);
    HANDLE threadHandle;
    ASSERT_EQ(PsCreateSystemThread(
                  &threadHandle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                      auto* s = static_cast<Shared*>(context);
                      // The thread waits for `go` so the test can show it is still running (a
                      // zero-timeout wait on it times out) before letting it consume the list.
                      KeWaitForSingleObject(&s->go, Executive, KernelMode, FALSE, nullptr);
                      int position = 1;
                      while (PLIST_ENTRY e = ExInterlockedRemoveHeadList(&s->list, &s->lock))
                          s->sum += CONTAINING_RECORD(e, Item, entry)->value * position++;
                      PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  &shared),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    // The reference taken here keeps the thread object waitable after its handle is closed on the
    // next line.
    ASSERT_EQ(ObReferenceObjectByHandle(threadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(threadHandle), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&shared.go, IO_NO_INCREMENT, FALSE);
    // A thread object becomes signalled when it terminates, so this waits for
    // PsTerminateSystemThread.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(shared.sum, 1 * 1 + 2 * 2 + 3 * 3); // taken in insertion order
    EXPECT_TRUE(IsListEmpty(&shared.list));
}

TEST_F(KernelTest, KernelFileIoThroughTheDriveTable) {
    const testsupport::ScratchDrive drive(machine, u'T', "images");

    auto open = [](const char16_t* path, ULONG disposition, ULONG share, HANDLE& handle, IO_STATUS_BLOCK& io) {
        UNICODE_STRING name = Us(path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        return ZwCreateFile(&handle, GENERIC_READ | GENERIC_WRITE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                            share, disposition, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    };
    HANDLE file;
    IO_STATUS_BLOCK io;
    // FILE_SUPERSEDE on a file that does not exist creates it, which the FILE_CREATED information
    // confirms.
    ASSERT_EQ(open(u"\\??\\T:\\image.bin", FILE_SUPERSEDE, 0, file, io), STATUS_SUCCESS);
    EXPECT_EQ(io.Information, FILE_CREATED);
    FILE_END_OF_FILE_INFORMATION end{};
    end.EndOfFile.QuadPart = 4096;
    // The file is extended to 4096 bytes so the reads past byte 512 below have known bounds.
    EXPECT_EQ(ZwSetInformationFile(file, &io, &end, sizeof(end), FileEndOfFileInformation), STATUS_SUCCESS);
    char data[] = "sector data";
    LARGE_INTEGER offset;
    offset.QuadPart = 512;
    // `data` holds 11 characters plus the terminating NUL, 12 bytes, and the whole array is
    // written at offset 512.
    EXPECT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data, sizeof(data), &offset, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(io.Information, sizeof(data));
    char back[sizeof(data)] = {};
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, back, sizeof(back), &offset, nullptr), STATUS_SUCCESS);
    EXPECT_STREQ(back, data);
    offset.QuadPart = 4090;
    char tail[16];
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, tail, sizeof(tail), &offset, nullptr), STATUS_SUCCESS);
    // A read of 16 bytes at 4090 is cut short by the end of file at 4096, so it returns 4096 -
    // 4090 = 6 bytes.
    EXPECT_EQ(io.Information, 6u);
    offset.QuadPart = 4096;
    // A read that starts exactly at the end of file returns no data but STATUS_END_OF_FILE.
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, tail, sizeof(tail), &offset, nullptr),
              STATUS_END_OF_FILE);
    FILE_STANDARD_INFORMATION standard{};
    EXPECT_EQ(ZwQueryInformationFile(file, &io, &standard, sizeof(standard), FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 4096);
    FILE_ALIGNMENT_INFORMATION alignment{};
    // Two bytes cannot hold the alignment structure, so the query is refused for its length
    // instead of being truncated.
    EXPECT_EQ(ZwQueryInformationFile(file, &io, &alignment, 2, FileAlignmentInformation), STATUS_INFO_LENGTH_MISMATCH);

    // An image opened without sharing keeps others out; a missing file or folder gives the namespace's answers.
    HANDLE second;
    // The name differs only in case and reaches the same file. The first handle was opened with no
    // sharing, so any second open conflicts.
    EXPECT_EQ(open(u"\\??\\T:\\IMAGE.BIN", FILE_OPEN, FILE_SHARE_READ | FILE_SHARE_WRITE, second, io),
              STATUS_SHARING_VIOLATION);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
    EXPECT_EQ(open(u"\\??\\T:\\missing.bin", FILE_OPEN, 0, second, io), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(open(u"\\??\\T:\\nofolder\\x.bin", FILE_OPEN, 0, second, io), STATUS_OBJECT_PATH_NOT_FOUND);
    // No component of this device path exists in the test machine's namespace, so the lookup stops
    // at a missing directory.
    EXPECT_EQ(open(u"\\Device\\Harddisk0\\Partition1", FILE_OPEN, 0, second, io), STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST(NtStatus, Win32Counterparts) {
    const struct {
        NTSTATUS status;
        ULONG error;
    } rows[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_WRONG_PASSWORD, ERROR_INVALID_PASSWORD},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
        {STATUS_NO_MEDIA_IN_DEVICE, 1112},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {STATUS_MEDIA_WRITE_PROTECTED, ERROR_WRITE_PROTECT},
        {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
        {MakeNtStatus(0xC0FFEE00), ERROR_MR_MID_NOT_FOUND},
    };
    // Each status must map to its listed error. The last row is a status the mapping does not
    // know, which gives ERROR_MR_MID_NOT_FOUND. A failure prints the status in hex.
    for (const auto& row : rows)
        EXPECT_EQ(RtlNtStatusToDosError(row.status), row.error) << std::hex << row.status;
}

TEST_F(KernelTest, DevicesOpenByNameAsKernelFiles) {
    ASSERT_EQ(LoadDriver(u"KernelTest", KERNEL_TEST_DRIVER), STATUS_SUCCESS);
    auto open = [](ULONG disposition, ACCESS_MASK access, HANDLE& handle, IO_STATUS_BLOCK& io) {
        UNICODE_STRING name = Us(u"\\Device\\KernelTest");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        return ZwCreateFile(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                            FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    };
    HANDLE device;
    IO_STATUS_BLOCK io;
    // FILE_OPEN on a device name opens the device itself, reported as FILE_OPENED.
    ASSERT_EQ(open(FILE_OPEN, GENERIC_READ | GENERIC_WRITE, device, io), STATUS_SUCCESS);
    EXPECT_EQ(io.Information, FILE_OPENED);
    char data[] = "through the driver";
    LARGE_INTEGER offset;
    offset.QuadPart = 64;
    EXPECT_EQ(ZwWriteFile(device, nullptr, nullptr, nullptr, &io, data, sizeof(data), &offset, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, sizeof(data));
    char back[sizeof(data)] = {};
    EXPECT_EQ(ZwReadFile(device, nullptr, nullptr, nullptr, &io, back, sizeof(back), &offset, nullptr), STATUS_SUCCESS);
    EXPECT_STREQ(back, data);
    FILE_POSITION_INFORMATION position{};
    EXPECT_EQ(ZwQueryInformationFile(device, &io, &position, sizeof(position), FilePositionInformation),
              STATUS_SUCCESS);
    // `data` is 18 characters plus NUL, 19 bytes, so after reading at 64 the position stands at 64
    // + 19 = 83; explicit-offset requests move it too.
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 64 + static_cast<LONGLONG>(sizeof(data)));
    // A device cannot be resized or created, and a handle without write access does not write.
    FILE_END_OF_FILE_INFORMATION end{};
    EXPECT_EQ(ZwSetInformationFile(device, &io, &end, sizeof(end), FileEndOfFileInformation),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ZwClose(device), STATUS_SUCCESS);
    HANDLE other;
    // The device already exists under this name, so FILE_CREATE is refused.
    EXPECT_EQ(open(FILE_CREATE, GENERIC_READ, other, io), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(open(FILE_OPEN, GENERIC_READ, other, io), STATUS_SUCCESS);
    // The handle was opened for read only, so the write is refused before it reaches the driver.
    EXPECT_EQ(ZwWriteFile(other, nullptr, nullptr, nullptr, &io, data, sizeof(data), &offset, nullptr),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwClose(other), STATUS_SUCCESS);
    ASSERT_EQ(UnloadDriver(u"KernelTest"), STATUS_SUCCESS);
}

namespace {

struct LetterEvent {
    int drive;
    std::u16string target;
    bool created;
    bool operator==(const LetterEvent&) const = default;
};
std::vector<LetterEvent> g_letterEvents;

} // namespace

TEST_F(KernelTest, DeviceReferencesCloseWithTheLastAndDriveLetterLinksAreTold) {
    ASSERT_EQ(LoadDriver(u"KernelTest", KERNEL_TEST_DRIVER), STATUS_SUCCESS);
    UNICODE_STRING name = Us(u"\\Device\\KernelTest");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    // IoGetDeviceObjectPointer hands back a file object that is closed with its last reference, as
    // DeviceFile::OnLastReferenceReleased shows.
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device), STATUS_SUCCESS);
    // The device's reference count while that file is open; the checks below compare against it.
    const LONG opened = device->ReferenceCount;
    // A second reference keeps the file open; the last one closes it, so the device is not held for ever.
    ObReferenceObject(file);
    ObDereferenceObject(file);
    EXPECT_EQ(device->ReferenceCount, opened);
    // This drops the last reference, which closes the file and so releases its hold on the device,
    // one reference fewer.
    ObDereferenceObject(file);
    EXPECT_EQ(device->ReferenceCount, opened - 1);

    // Global drive-letter links are told to the observer as they come and go; other links are not.
    g_letterEvents.clear();
    // The observer is a plain function pointer, so the lambda cannot capture and records into the
    // global instead.
    SetDriveLetterObserver([](int drive, const std::u16string& target, bool created) {
        g_letterEvents.push_back({drive, target, created});
    });
    UNICODE_STRING letter = Us(u"\\DosDevices\\q:");
    UNICODE_STRING other = Us(u"\\DosDevices\\QQ");
    EXPECT_EQ(IoCreateSymbolicLink(&letter, &name), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&other, &name), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&other), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&letter), STATUS_SUCCESS);
    SetDriveLetterObserver(nullptr);
    // "q:" is the 17th letter, index 'q' - 'a' = 16. The link "QQ" is no drive letter, so it
    // produced no events.
    const std::vector<LetterEvent> expected = {{16, u"\\Device\\KernelTest", true},
                                               {16, u"\\Device\\KernelTest", false}};
    EXPECT_EQ(g_letterEvents, expected);
    ASSERT_EQ(UnloadDriver(u"KernelTest"), STATUS_SUCCESS);
}

namespace {

// A file system's volume device in the test: it notes what reaches it and completes it.
struct VolumeNote {
    UCHAR major;
    UCHAR minor;
    ULONG code;
    bool operator==(const VolumeNote&) const = default;
};
std::vector<VolumeNote> g_volumeNotes;
PDEVICE_OBJECT g_volumeDevice;

// Every major function goes to one routine that records the request and completes it with success.
NTSTATUS VolumeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& routine : driver->MajorFunction) {
        routine = [](PDEVICE_OBJECT, PIRP irp) {
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            ULONG code = 0;
            // Only file-system and device controls carry a code; every other request is noted with
            // code 0, as the expected list shows.
            if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL)
                code = stack->Parameters.FileSystemControl.FsControlCode;
            else if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL)
                code = stack->Parameters.DeviceIoControl.IoControlCode;
            g_volumeNotes.push_back({stack->MajorFunction, stack->MinorFunction, code});
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        };
    }
    driver->DriverUnload = [](PDRIVER_OBJECT) { IoDeleteDevice(g_volumeDevice); };
    // The volume device is unnamed and reachable only by mounting it on a disk; the unload routine
    // deletes it.
    return IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &g_volumeDevice);
}

} // namespace

TEST_F(KernelTest, AMountedFileSystemTakesTheHandlesOpenedOnItsDisk) {
    ASSERT_EQ(LoadDriver(u"KernelTest", KERNEL_TEST_DRIVER), STATUS_SUCCESS);
    ASSERT_EQ(LoadDriverEntry(u"TestVolume", VolumeEntry), STATUS_SUCCESS);
    UNICODE_STRING name = Us(u"\\Device\\KernelTest");
    PFILE_OBJECT diskFile = nullptr;
    PDEVICE_OBJECT disk = nullptr;
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &diskFile, &disk), STATUS_SUCCESS);
    DeviceFilePtr before;
    ASSERT_EQ(OpenDevice(u"\\??\\KernelTest", GENERIC_READ, 0, before), STATUS_SUCCESS);

    g_volumeNotes.clear();
    ASSERT_EQ(MountVolume(disk, g_volumeDevice), STATUS_SUCCESS);
    // A disk can have one mount at a time.
    EXPECT_EQ(MountVolume(disk, g_volumeDevice), STATUS_OBJECT_NAME_COLLISION);
    DeviceFilePtr after;
    ASSERT_EQ(OpenDevice(u"\\??\\KernelTest", GENERIC_READ, 0, after), STATUS_SUCCESS);
    // Opened after the mount, this handle is bound to the volume device, while `before` stays with
    // the disk.
    EXPECT_EQ(IoGetRelatedDeviceObject(FileObjectOf(after)), g_volumeDevice);
    EXPECT_EQ(IoGetRelatedDeviceObject(FileObjectOf(before)), disk);
    ULONG_PTR information = 0;
    ULONG count = 0;
    // A file-system control code arrives as a file-system request, any other as a device control.
    EXPECT_EQ(DeviceControl(after, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, information), STATUS_SUCCESS);
    EXPECT_EQ(DeviceControl(after, IOCTL_TEST_COUNT, nullptr, 0, &count, 4, information), STATUS_SUCCESS);
    // The handle opened before the mount still talks to the disk.
    EXPECT_EQ(DeviceControl(before, IOCTL_TEST_COUNT, nullptr, 0, &count, 4, information), STATUS_SUCCESS);
    // The count came from the disk through `before`, one ULONG long, and does not appear among the
    // volume device's notes.
    EXPECT_EQ(information, sizeof(ULONG));
    CloseDevice(after);
    // The volume device saw only the requests of `after`: its create, the two controls, then
    // cleanup and close from CloseDevice.
    const std::vector<VolumeNote> expected = {{IRP_MJ_CREATE, 0, 0},
                                              {IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, FSCTL_LOCK_VOLUME},
                                              {IRP_MJ_DEVICE_CONTROL, 0, IOCTL_TEST_COUNT},
                                              {IRP_MJ_CLEANUP, 0, 0},
                                              {IRP_MJ_CLOSE, 0, 0}};
    EXPECT_EQ(g_volumeNotes, expected);

    // Dismounted, new handles reach the disk again.
    DismountVolume(disk);
    DeviceFilePtr again;
    ASSERT_EQ(OpenDevice(u"\\??\\KernelTest", GENERIC_READ, 0, again), STATUS_SUCCESS);
    EXPECT_EQ(IoGetRelatedDeviceObject(FileObjectOf(again)), disk);
    // The handle opened after the dismount went to the disk, so the volume device saw no new
    // request.
    EXPECT_EQ(g_volumeNotes.size(), expected.size());
    CloseDevice(again);
    CloseDevice(before);
    // This releases the last reference to the file from IoGetDeviceObjectPointer, closing it
    // before the drivers are unloaded.
    ObDereferenceObject(diskFile);
    // Unloading "TestVolume" runs its unload routine, which deletes the volume device.
    ASSERT_EQ(UnloadDriver(u"TestVolume"), STATUS_SUCCESS);
    ASSERT_EQ(UnloadDriver(u"KernelTest"), STATUS_SUCCESS);
}
