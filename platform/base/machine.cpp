#include "platform/base/machine.h"

#include "platform/base/machine_files.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform::machine {

namespace {

constexpr const char* kEnvironmentName = "WINLAYER_MACHINE";
constexpr const char* kSessionBus = "DBUS_SESSION_BUS_ADDRESS";

struct State {
    std::mutex mutex;
    std::string folder; // empty until first use
    std::vector<ResetListener> listeners;
};

State& GetState() {
    // Never destroyed: threads may still ask for paths while the process exits.
    static auto* state = new State;
    return *state;
}

std::string DefaultFolder() {
    if (const char* env = std::getenv(kEnvironmentName); env && *env)
        return env;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/winlayer/machine";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/winlayer/machine";
}

// Makes the machine folder, the user's alone. One found open to others was made by hand or by an older version,
// which made everything in it as open: all of it is narrowed once.
void MakeMachineFolder(const std::string& folder) {
    struct stat st {};
    const bool open =
        stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == geteuid();
    MakePrivateFolder(folder);
    if (open)
        NarrowTree(folder);
}

void NotifyListeners() {
    std::vector<ResetListener> listeners;
    {
        std::lock_guard lock(GetState().mutex);
        listeners = GetState().listeners;
    }
    for (ResetListener listener : listeners)
        listener();
}

} // namespace

const std::string& Folder() {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    if (state.folder.empty()) {
        state.folder = DefaultFolder();
        MakeMachineFolder(state.folder);
    }
    return state.folder;
}

std::string PathOf(const std::string& relative) {
    return Folder() + "/" + relative;
}

void SetFolder(const std::string& folder) {
    {
        State& state = GetState();
        std::lock_guard lock(state.mutex);
        state.folder = folder;
        if (folder.empty()) {
            unsetenv(kEnvironmentName);
        } else {
            MakeMachineFolder(folder);
            setenv(kEnvironmentName, folder.c_str(), 1);
        }
    }
    NotifyListeners();
}

void AddResetListener(ResetListener listener) {
    std::lock_guard lock(GetState().mutex);
    GetState().listeners.push_back(listener);
}

ScopedTestMachine::ScopedTestMachine() {
    {
        // The previous folder is remembered without creating it: a test must not make the user's own folder.
        std::lock_guard lock(GetState().mutex);
        m_previous = GetState().folder;
        if (m_previous.empty()) {
            if (const char* env = std::getenv(kEnvironmentName))
                m_previous = env;
        }
    }
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/winlayer-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort(); // a test that cannot make its machine folder must not fall back to the user's
    m_top = pattern;
    // Others may pass through (not list) the temporary directory, so that what keeps another user out of the machine
    // folder is the machine folder's own mode, which a test may open to show that a file's mode suffices.
    chmod(m_top.c_str(), 0711);
    m_folder = m_top + "/machine";
    SetFolder(m_folder);
    // The desktop's session bus leads to the user's own Secret Service: a test keeps away from it.
    if (const char* bus = std::getenv(kSessionBus)) {
        m_sessionBus = bus;
        unsetenv(kSessionBus);
    }
}

ScopedTestMachine::~ScopedTestMachine() {
    if (m_sessionBus)
        setenv(kSessionBus, m_sessionBus->c_str(), 1);
    SetFolder(m_previous);
    std::error_code ec;
    std::filesystem::remove_all(m_top, ec);
}

std::string ScopedTestMachine::Scratch(const std::string& name) const {
    // Beside the machine folder, not in it: the test's files stand for the user's, which keep the modes their
    // writers give them, while everything the machine folder holds is private.
    const std::string path = m_top + "/files/" + name;
    MakePrivateFolder(path);
    return path;
}

} // namespace platform::machine
