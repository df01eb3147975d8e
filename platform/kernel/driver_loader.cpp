// Loading and unloading drivers: a driver module's entry point runs with its service's registry path.
#include "platform/kernel/io_private.h"

#include "platform/base/errors.h"
#include "platform/base/module.h"

#include <dlfcn.h>
#include <unistd.h>

namespace platform::kernel {
namespace {

std::mutex g_driverLock;
// Keyed by FoldName of the service name, so names that fold alike share one entry. The shared_ptr
// keeps a driver alive after UnloadDriver erases it, until its unload and device deletion finish.
std::map<std::u16string, std::shared_ptr<DriverImpl>> g_drivers; // folded service name -> driver

} // namespace

// The module is closed only when set. StartDriver clears it on a duplicate and closes it there, so
// it is closed once.
DriverImpl::~DriverImpl() {
    UnregisterObjectAddress(&object);
    if (module)
        dlclose(module);
}

namespace {

std::u16string RegistryPathOf(const std::u16string& serviceName) {
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
}

// The driver is inserted under the lock first, so a second start with the same folded name is
// refused. The entry point then runs outside the lock; if it fails, the driver is taken out again.
NTSTATUS StartDriver(const std::u16string& serviceName, void* module, PDRIVER_INITIALIZE entry) {
    const std::u16string folded = FoldName(serviceName);
    auto driver = std::make_shared<DriverImpl>();
    driver->module = module;
    driver->serviceName = serviceName;
    driver->driverName = u"\\Driver\\" + serviceName;
    driver->registryPath = RegistryPathOf(serviceName);
    DRIVER_OBJECT& object = driver->object;
    object.Type = 4;
    object.Size = sizeof(DRIVER_OBJECT);
    object.DriverInit = entry;
    // The buffer points into driver->driverName, so that string must stay unchanged while the
    // object is in use. Lengths are in bytes: "\Driver\disk" has 12 characters, so 24.
    object.DriverName.Buffer = driver->driverName.data();
    object.DriverName.Length = object.DriverName.MaximumLength =
        static_cast<USHORT>(driver->driverName.size() * sizeof(WCHAR));
    for (auto& dispatch : object.MajorFunction)
        dispatch = DefaultDispatch;
    // Registered before the duplicate check. On refusal, the local shared_ptr is the last one, so
    // the destructor unregisters the address.
    RegisterObjectAddress(&object, driver);
    {
        std::lock_guard lock(g_driverLock);
        if (g_drivers.count(folded)) {
            driver->module = nullptr; // the module handle belongs to the running driver's reference count
            if (module)
                dlclose(module);
            return STATUS_IMAGE_ALREADY_LOADED;
        }
        // Inserting before the entry point runs makes IsDriverLoaded report the driver during its
        // own entry.
        g_drivers[folded] = driver;
    }
    UNICODE_STRING registryPath;
    registryPath.Buffer = driver->registryPath.data();
    registryPath.Length = registryPath.MaximumLength = static_cast<USHORT>(driver->registryPath.size() * sizeof(WCHAR));
    NTSTATUS status;
    try {
        // Runs without g_driverLock, so the entry may call back into these functions.
        status = entry(&object, &registryPath);
    } catch (...) {
        status = STATUS_DRIVER_INTERNAL_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        std::lock_guard lock(g_driverLock);
        // Erasing drops the map's reference; the local one then ends the driver, which unregisters
        // it and closes its module.
        g_drivers.erase(folded);
        return status;
    }
    // As the system does, devices made during the entry are ready once it returns.
    std::lock_guard lock(DeviceLock());
    for (PDEVICE_OBJECT device = object.DeviceObject; device; device = device->NextDevice)
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    return status;
}

} // namespace

NTSTATUS LoadDriver(const std::u16string& serviceName, const std::string& hostPath) {
    // This early check avoids opening the module. StartDriver checks again under the lock, since a
    // start can race in between.
    if (IsDriverLoaded(serviceName))
        return STATUS_IMAGE_ALREADY_LOADED;
    // A cut or damaged module is refused before it is mapped: the loader would fault on its missing pages.
    if (const DWORD error = platform::CheckSharedObjectFile(hostPath); error != ERROR_SUCCESS) {
        DebugLogWrite("cannot load driver module: " + hostPath + " is not a whole shared object");
        return error == ERROR_FILE_NOT_FOUND ? STATUS_DLL_NOT_FOUND : STATUS_INVALID_IMAGE_FORMAT;
    }
    void* module = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        DebugLogWrite(std::string("cannot load driver module: ") + dlerror());
        // A file that exists but would not load counts as a bad image; otherwise it counts as
        // missing.
        return access(hostPath.c_str(), F_OK) == 0 ? STATUS_INVALID_IMAGE_FORMAT : STATUS_DLL_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(module, "DriverEntry"));
    if (!entry) {
        dlclose(module);
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    return StartDriver(serviceName, module, entry);
}

NTSTATUS LoadDriverEntry(const std::u16string& serviceName, PDRIVER_INITIALIZE entry) {
    // No module, so the destructor closes nothing.
    return StartDriver(serviceName, nullptr, entry);
}

NTSTATUS UnloadDriver(const std::u16string& serviceName) {
    std::shared_ptr<DriverImpl> driver;
    {
        std::lock_guard lock(g_driverLock);
        auto it = g_drivers.find(FoldName(serviceName));
        if (it == g_drivers.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // A driver without an unload routine cannot be unloaded and stays in the map.
        if (!it->second->object.DriverUnload)
            return STATUS_INVALID_DEVICE_REQUEST;
        driver = it->second;
        // Erased before DriverUnload runs, so the name can be loaded again meanwhile.
        g_drivers.erase(it);
    }
    try {
        driver->object.DriverUnload(&driver->object);
    } catch (...) {
        DebugLogWrite("driver unload ended by an exception");
    }
    // Devices the driver left behind are deleted now; their memory (and the module) goes with the last handle.
    for (;;) {
        PDEVICE_OBJECT device;
        {
            std::lock_guard lock(DeviceLock());
            device = driver->object.DeviceObject;
        }
        if (!device)
            break;
        IoDeleteDevice(device);
    }
    // Success even when DriverUnload threw.
    return STATUS_SUCCESS;
}

bool IsDriverLoaded(const std::u16string& serviceName) {
    std::lock_guard lock(g_driverLock);
    return g_drivers.count(FoldName(serviceName)) != 0;
}

std::vector<std::u16string> LoadedDrivers() {
    std::lock_guard lock(g_driverLock);
    std::vector<std::u16string> names;
    for (const auto& [key, driver] : g_drivers)
        names.push_back(driver->serviceName);
    return names;
}

} // namespace platform::kernel
