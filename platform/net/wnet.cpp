// Share connections over the machine's share table. The connections of the log-on session are kept in the
// machine folder ("net/connections"), the servers' accounts beside them ("net/accounts"); every change is a
// read, modify and whole-file write under a lock file, so that processes of the machine never lose each other's
// connections.
#include "platform/net/wnet.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/fs/paths.h"
#include "platform/fs/wholefile.h"
#include "platform/net/smb_client.h"
#include "platform/net/wnet_files.h"
#include "platform/net/wnet_secrets.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Provider name given as lpProvider of every enumerated record and stored as ProviderName of a
// remembered connection; textBytes in WNetEnumResourceW counts its length, so the two must stay in
// step.
constexpr const char16_t* kProviderName = u"Microsoft Windows Network";
// Key below HKEY_CURRENT_USER that holds remembered connections, one subkey per drive letter,
// named by the letter alone without its colon.
constexpr const char16_t* kNetworkKey = u"Network";

// One connection of the session and one line of the connections file; ReadState and WriteState
// read and write its fields in the same fixed order.
struct Connection {
    std::u16string local; // "X:" or empty
    std::u16string server;
    std::u16string share; // empty for the server itself
    std::u16string user;  // empty with `anonymous` for the anonymous session
    bool anonymous = false;
    bool smb = false;  // a real SMB server rather than one of the share table
    // Left empty for table connections and for an SMB session without a share (no share, or
    // "IPC$"), because ConnectSmb returns before setting it in that case.
    std::string mount; // an SMB share's host folder, where its server exports it

    // Builds the UNC name from its parts: server "srv" with share "docs" gives \\srv\docs, and
    // with an empty share it gives \\srv.
    std::u16string Remote() const { return share.empty() ? u"\\\\" + server : u"\\\\" + server + u"\\" + share; }
};

// One line of the accounts file. Logon and SetShareAccount match server and user without regard to
// case, but match the password exactly.
struct Account {
    std::u16string server;
    std::u16string user;
    std::u16string password;
};

// ---- Files -------------------------------------------------------------------------------------------------------

using platform::net::files::Escape;
using platform::net::files::NetFolder;
using platform::net::files::ReadRecords;
using platform::net::files::Unescape;

// The lock of the connection files, across processes and threads.
class StateLock {
public:
    // The member initializer takes the process-wide mutex before the body takes the file lock. If
    // the lock file cannot be opened, only the mutex guards the files, so the lock then holds only
    // within this process.
    StateLock() : m_threads(Mutex()) {
        m_fd = platform::machine::OpenPrivateFile(NetFolder() + "/lock", O_RDWR | O_CREAT);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    // The body runs before the members are destroyed, so the file lock is released first and the
    // thread mutex after it.
    ~StateLock() {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }
    // A copy would close the same descriptor twice, and the lock_guard member cannot be copied in
    // any case.
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    // A function-local static is built on first use, and every StateLock of the process shares it.
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> m_threads;
    // Stays -1 when the lock file could not be opened; the destructor then has nothing to close.
    int m_fd = -1;
};

// Names the log-on session that CurrentState compares with the first line of the connections file.
// A non-empty WINLAYER_LOGON wins; otherwise the kernel's boot id is used, so a reboot counts as a
// new log-on. "boot" is the fallback when neither can be read.
std::string CurrentLogon() {
    if (const char* logon = std::getenv("WINLAYER_LOGON"); logon && *logon)
        return logon;
    std::string boot;
    // The "e" in the mode is the glibc flag for close-on-exec, so the stream is not inherited by
    // programs this process starts.
    if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f))
            boot = buf;
        std::fclose(f);
    }
    // Strips the line end that fgets keeps, so the value compares equal to the logon read back
    // from the file's first line.
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == '\r'))
        boot.pop_back();
    return boot.empty() ? "boot" : boot;
}

// Login name of the process's real user id, or "user" when there is no passwd entry. It is the
// user of connections made without a user name, and the identity used when listing shares.
std::u16string CurrentUser() {
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return platform::Utf8ToUtf16(pw->pw_name);
    return u"user";
}

// Records with fewer than three fields are skipped without an error.
std::vector<Account> LoadAccounts() {
    std::vector<Account> accounts;
    for (const auto& f : ReadRecords(NetFolder() + "/accounts"))
        if (f.size() >= 3)
            accounts.push_back(Account{Unescape(f[0]), Unescape(f[1]), Unescape(f[2])});
    return accounts;
}

// Tab-separated fields, one account per line, in the layout LoadAccounts reads. The whole file is
// rewritten, so callers must hold StateLock from load to save; on failure the error goes to
// platform::Fail and the result is false.
bool SaveAccounts(const std::vector<Account>& accounts) {
    std::string text;
    for (const Account& a : accounts)
        text += Escape(a.server) + "\t" + Escape(a.user) + "\t" + Escape(a.password) + "\n";
    if (DWORD error = platform::fs::WriteWholeFile(NetFolder() + "/accounts", text))
        return platform::Fail(error), false;
    return true;
}

// ---- Passwords of SMB sessions -------------------------------------------------------------------------------------
//
// A real server asks for the password at every request of a new process: the password of each server's session
// is kept while a connection to the server lasts, and that of a remembered connection until it is forgotten, so
// that it comes back at the next log-on (platform/net/wnet_secrets.h).

using platform::net::secrets::Kind;
using platform::net::secrets::Secret;

// The SMB client takes UTF-8, so both strings are converted here.
platform::net::smb::Credentials SmbCredentials(const std::u16string& user, const std::u16string& password) {
    return {platform::Utf16ToUtf8(user), platform::Utf16ToUtf8(password)};
}

// ---- The session's connections -------------------------------------------------------------------------------------

struct State {
    // The log-on that made the listed connections; it is the first line of the file.
    std::string logon;
    std::vector<Connection> connections;
};

std::string StatePath() {
    return NetFolder() + "/connections";
}

// The first record holds only the logon. Every later record needs at least five fields and is
// skipped otherwise; a sixth field "smb" together with a seventh field marks an SMB connection and
// gives its mount folder.
State ReadState() {
    State state;
    const auto records = ReadRecords(StatePath());
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& f = records[i];
        if (i == 0) {
            state.logon = f.empty() ? std::string() : f[0];
            continue;
        }
        if (f.size() < 5)
            continue;
        Connection c;
        c.local = Unescape(f[0]);
        c.server = Unescape(f[1]);
        c.share = Unescape(f[2]);
        c.user = Unescape(f[3]);
        // Any value other than "anonymous" is read as a named user, including a damaged field.
        c.anonymous = f[4] == "anonymous";
        if (f.size() >= 7 && f[5] == "smb") {
            c.smb = true;
            c.mount = platform::Utf16ToUtf8(Unescape(f[6]));
        }
        state.connections.push_back(std::move(c));
    }
    return state;
}

// Always writes all seven fields: table connections carry "table" and an empty mount. It returns
// WriteWholeFile's result, which callers treat as an error when it is non-zero.
DWORD WriteState(const State& state) {
    std::string text = state.logon + "\n";
    for (const Connection& c : state.connections)
        text += Escape(c.local) + "\t" + Escape(c.server) + "\t" + Escape(c.share) + "\t" + Escape(c.user) + "\t" +
                (c.anonymous ? "anonymous" : "user") + "\t" + (c.smb ? "smb" : "table") + "\t" +
                Escape(platform::Utf8ToUtf16(c.mount)) + "\n";
    return platform::fs::WriteWholeFile(StatePath(), text);
}

// SMB shares are mounted below this folder, one folder per server and share; while a share is connected, the
// share table names its folder too, so that its UNC paths reach it. Those entries are not servers of the table.
std::string SmbFolder() {
    return NetFolder() + "/smb";
}

// The prefix includes the trailing slash, so a sibling folder whose name merely begins with "smb"
// does not match.
bool IsSmbMount(const std::string& hostRoot) {
    const std::string folder = SmbFolder() + "/";
    return hostRoot.compare(0, folder.size(), folder) == 0;
}

// Upper-cases the name so that names differing only in case share one mount folder. It then
// percent-encodes every UTF-8 byte outside A–Z, 0–9, '.', '-' and '_': "my share" becomes
// "MY%20SHARE". '%' itself is encoded, so the result cannot be confused with an encoded byte. buf
// holds "%XX" plus its terminator.
std::string SafeName(const std::u16string& name) {
    std::string out;
    std::u16string upper = name;
    for (char16_t& c : upper)
        c = towupper_w(c);
    for (char c : platform::Utf16ToUtf8(upper)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
            out += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    return out;
}

std::string SmbMountOf(const std::u16string& server, const std::u16string& share) {
    return SmbFolder() + "/" + SafeName(server) + "/" + SafeName(share);
}

// Host folder of a share of the table. Entries that ConnectSmb added for mounted SMB shares are
// passed over, so a real server never resolves here. Returns nullopt when nothing matches.
std::optional<std::string> ShareRoot(const std::u16string& server, const std::u16string& share) {
    for (const auto& s : platform::fs::Shares())
        if (platform::EqualsNoCase(s.server, server) && platform::EqualsNoCase(s.share, share) &&
            !IsSmbMount(s.hostRoot))
            return s.hostRoot;
    return std::nullopt;
}

// A server of the machine's share table; any other name is taken for a real SMB server.
bool ServerKnown(const std::u16string& server) {
    // A server that appears only through SMB mount entries does not count, so a real server stays
    // real even after one of its shares is mounted.
    for (const auto& s : platform::fs::Shares())
        if (platform::EqualsNoCase(s.server, server) && !IsSmbMount(s.hostRoot))
            return true;
    return false;
}

// SMB connections use their own mount, while table connections look up their share's folder again.
// Nothing is mapped for a connection without a letter or without a folder.
void MapLetter(const Connection& c) {
    const auto root = c.smb ? std::optional<std::string>(c.mount) : ShareRoot(c.server, c.share);
    if (c.local.empty() || !root || root->empty())
        return;
    platform::fs::DriveInfo info;
    info.letter = c.local[0];
    info.hostRoot = *root;
    info.kind = platform::fs::DriveKind::Remote;
    info.label = c.share;
    platform::fs::SetDrive(info);
}

// A connection the user's profile remembers, read from HKEY_CURRENT_USER\Network.
struct Remembered {
    std::u16string local;
    std::u16string remote;
    std::u16string user;
};

// Makes two calls: the first learns the type and byte size, and the second reads into a buffer one
// character longer. The text therefore ends in a null even if it was stored without one. For
// example, "ab" stored with its null is 6 bytes, which gives a buffer of 4 characters, later cut
// to 2. A missing or non-REG_SZ value gives an empty string.
std::u16string QueryText(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
    size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

// Enumerates subkeys until RegEnumKeyExW returns anything but success. Each subkey name becomes
// the letter, with ":" appended as stored, without upper-casing. Subkeys without a RemotePath are
// left out.
std::vector<Remembered> ReadRemembered() {
    std::vector<Remembered> remembered;
    HKEY network = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kNetworkKey, 0, KEY_READ, &network) != ERROR_SUCCESS)
        return remembered;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64] = {};
        DWORD size = 64;
        if (RegEnumKeyExW(network, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(network, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        Remembered r{std::u16string(name) + u":", QueryText(key, u"RemotePath"), QueryText(key, u"UserName")};
        RegCloseKey(key);
        if (!r.remote.empty())
            remembered.push_back(std::move(r));
    }
    RegCloseKey(network);
    return remembered;
}

// Creates or opens the letter's subkey and overwrites its values. A failure to create the key is
// ignored, and the connection then stays unremembered. An anonymous connection stores an empty
// UserName, which ReadRemembered reads back as anonymous.
void Remember(const Connection& c) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kNetworkKey) + u"\\" + c.local.substr(0, 1);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    auto setText = [&](const char16_t* name, const std::u16string& value) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    };
    auto setNumber = [&](const char16_t* name, DWORD value) {
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    setText(u"RemotePath", c.Remote());
    setText(u"UserName", c.anonymous ? std::u16string() : c.user);
    setText(u"ProviderName", kProviderName);
    setNumber(u"ProviderType", 0x20000);
    setNumber(u"ConnectionType", 1);
    RegCloseKey(key);
}

// True only when the letter's subkey existed and was deleted. WNetCancelConnection2W relies on
// this to tell whether a letter that has no connection was still remembered.
bool Forget(const std::u16string& local) {
    const std::u16string path = std::u16string(kNetworkKey) + u"\\" + local.substr(0, 1);
    return RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
}

// Accepts either slash and drops trailing separators. "\\srv" gives srv with no share, and
// "//srv/docs/" gives srv and docs. "\\srv\docs\sub" fails because the share would hold a
// separator, and "\\\docs" fails because the server is empty.
bool ParseRemote(const std::u16string& remote, std::u16string& server, std::u16string& share) {
    if (remote.size() < 3 || (remote[0] != u'\\' && remote[0] != u'/') || (remote[1] != u'\\' && remote[1] != u'/'))
        return false;
    std::u16string rest = remote.substr(2);
    std::replace(rest.begin(), rest.end(), u'/', u'\\');
    while (!rest.empty() && rest.back() == u'\\')
        rest.pop_back();
    const size_t slash = rest.find(u'\\');
    server = rest.substr(0, slash);
    share = slash == std::u16string::npos ? std::u16string() : rest.substr(slash + 1);
    return !server.empty() && share.find(u'\\') == std::u16string::npos;
}

// A real SMB server is named by its address, as the NAS dialogs name it: a name would have to be looked up on
// the network (DNS, NetBIOS broadcasts), which the layer does not do on a caller's behalf.
bool IsSmbServer(const std::u16string& server) {
    // Only literal IPv4 or IPv6 addresses pass; a plain host name such as "fileserver" is
    // rejected.
    const std::string name = platform::Utf16ToUtf8(server);
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

// Connects a real server's share (mounted at its folder, or the mount its other connections use) or its
// session alone (no share, or "IPC$"): 0 or the error.
DWORD ConnectSmb(Connection& c, const std::u16string& password, const std::vector<Connection>& existing) {
    namespace smb = platform::net::smb;
    // Marked as SMB before any call, so the caller's copy is SMB whatever the result. Anonymous
    // connections send empty credentials.
    c.smb = true;
    const smb::Credentials credentials = c.anonymous ? smb::Credentials{} : SmbCredentials(c.user, password);
    const std::string server = platform::Utf16ToUtf8(c.server);
    // A session alone only logs on: it gets no mount and no share-table entry.
    if (c.share.empty() || platform::EqualsNoCase(c.share, u"IPC$"))
        return smb::Logon(server, "", credentials);
    c.mount = SmbMountOf(c.server, c.share);
    // The share counts as already mounted only when another SMB connection of the state uses the
    // same folder and the folder is still mounted. In that case logging on only checks the
    // credentials, and no second mount is made.
    const bool mounted = std::any_of(existing.begin(), existing.end(),
                                     [&](const Connection& o) { return o.smb && o.mount == c.mount; }) &&
                         smb::IsMounted(c.mount);
    const std::string share = platform::Utf16ToUtf8(c.share);
    if (DWORD error =
            mounted ? smb::Logon(server, share, credentials) : smb::Mount(server, share, credentials, c.mount))
        return error;
    // The share-table entry points at the mount so that UNC paths reach it; IsSmbMount keeps the
    // entry from making the server a table server.
    platform::fs::SetShare(c.server, c.share, c.mount);
    return ERROR_SUCCESS;
}

// What a real server's connection that is gone leaves behind (its letter is the caller's): the mount and the
// share table's entry once no connection of `remaining` uses them, the session's password once no connection to
// the server remains.
void ReleaseSmb(const Connection& gone, const std::vector<Connection>& remaining) {
    // Table connections leave nothing behind.
    if (!gone.smb)
        return;
    // The share-table entry is removed before the unmount, so no UNC path still points into the
    // folder while it is being taken away.
    if (!gone.mount.empty() && std::none_of(remaining.begin(), remaining.end(),
                                            [&](const Connection& o) { return o.smb && o.mount == gone.mount; })) {
        platform::fs::RemoveShare(gone.server, gone.share);
        platform::net::smb::Unmount(gone.mount);
    }
    // Servers are compared without regard to case, so a remaining connection under a differently
    // cased name keeps the password.
    if (std::none_of(remaining.begin(), remaining.end(),
                     [&](const Connection& o) { return o.smb && platform::EqualsNoCase(o.server, gone.server); }))
        platform::net::secrets::Drop(Kind::Session, gone.server);
}

// The session as it is now: a new log-on drops the connections of the last one and makes the remembered ones
// again; a real server's share whose mount is gone (its server ended) is no longer connected. Call with the state
// lock held.
State CurrentState() {
    State state = ReadState();
    const std::string logon = CurrentLogon();
    // Same log-on: only SMB connections whose mount has disappeared are pruned; table connections
    // and SMB sessions without a mount are kept as read.
    if (state.logon == logon) {
        std::vector<Connection> gone;
        std::erase_if(state.connections, [&](const Connection& c) {
            if (!c.smb || c.mount.empty() || platform::net::smb::IsMounted(c.mount))
                return false;
            gone.push_back(c);
            return true;
        });
        for (const Connection& c : gone) {
            if (!c.local.empty())
                platform::fs::RemoveDrive(c.local[0]);
            // Receives the list after erase_if, so a gone connection never counts as a user of its
            // own mount or server.
            ReleaseSmb(c, state.connections);
        }
        // The file is rewritten only when something was pruned.
        if (!gone.empty())
            WriteState(state);
        return state;
    }
    // New log-on: every connection of the old one is released with nothing remaining, so all of
    // its mounts, share entries and session passwords go before the remembered connections are
    // remade.
    for (const Connection& c : state.connections) {
        if (!c.local.empty())
            platform::fs::RemoveDrive(c.local[0]);
        ReleaseSmb(c, {});
    }
    state.connections.clear();
    state.logon = logon;
    for (const Remembered& r : ReadRemembered()) {
        Connection c;
        c.local = r.local;
        c.user = r.user;
        // A remembered connection without a user name is made anonymous.
        c.anonymous = r.user.empty();
        if (!ParseRemote(r.remote, c.server, c.share))
            continue;
        if (ServerKnown(c.server)) {
            // A table connection is remade only if its share still exists; its credentials are not
            // checked against the accounts here.
            if (!ShareRoot(c.server, c.share))
                continue;
        } else {
            // A real server takes the password the profile kept with the connection; without it, or when the
            // server does not answer, the connection stays remembered but is not made.
            const auto secret = platform::net::secrets::Find(Kind::Remembered, c.local);
            // Passing the connections made so far lets a second remembered letter on the same
            // share reuse the first one's mount.
            if (!IsSmbServer(c.server) || !secret || ConnectSmb(c, secret->password, state.connections) != 0)
                continue;
            if (!c.anonymous)
                platform::net::secrets::Put(Kind::Session, Secret{c.server, c.user, secret->password});
        }
        MapLetter(c);
        state.connections.push_back(std::move(c));
    }
    // Written even when nothing was remade, so the new logon is recorded and the old connections
    // do not come back.
    WriteState(state);
    return state;
}

// Sets the thread's last error and returns the same code, so every entry point both records and
// returns one value.
DWORD Answer(DWORD error) {
    SetLastError(error);
    return error;
}

// Clearing bit 0x20 upper-cases an ASCII letter ('c' 0x63 becomes 'C' 0x43) and leaves code units
// above 0x7F above it, so only "A:"–"Z:" in either case pass; "C:\" fails on its length.
bool IsLocalDrive(const std::u16string& name) {
    if (name.size() != 2 || name[1] != u':')
        return false;
    const char16_t c = static_cast<char16_t>(name[0] & ~0x20);
    return c >= u'A' && c <= u'Z';
}

// Expects a name that IsLocalDrive accepted: "d:" gives "D:".
std::u16string UpperLocal(const std::u16string& name) {
    return std::u16string(1, static_cast<char16_t>(name[0] & ~0x20)) + u":";
}

// Whether the server lets this user in: 0 or the error.
DWORD Logon(const std::vector<Account>& accounts, const std::u16string& server, const std::u16string& share,
            bool anonymous, const std::u16string& user, const std::u16string& password) {
    // A server without accounts admits everyone. With accounts, an anonymous session reaches only
    // IPC$, and a user must match by name without regard to case and by password exactly. For
    // example, with the account {SRV, bob, pw}, "BOB"/"pw" passes, "bob"/"PW" fails and "alice"
    // fails; the share is otherwise ignored.
    std::vector<Account> own;
    for (const Account& a : accounts)
        if (platform::EqualsNoCase(a.server, server))
            own.push_back(a);
    if (own.empty())
        return ERROR_SUCCESS;
    if (anonymous)
        return platform::EqualsNoCase(share, u"IPC$") ? ERROR_SUCCESS : ERROR_LOGON_FAILURE;
    for (const Account& a : own)
        if (platform::EqualsNoCase(a.user, user))
            return a.password == password ? ERROR_SUCCESS : ERROR_LOGON_FAILURE;
    return ERROR_LOGON_FAILURE;
}

// ---- Enumeration ---------------------------------------------------------------------------------------------------

struct EnumEntry {
    // Defaults describe a connectable disk share; no producer sets a comment, and the records
    // leave lpComment null.
    DWORD scope = 0, type = RESOURCETYPE_DISK, display = RESOURCEDISPLAYTYPE_SHARE, usage = RESOURCEUSAGE_CONNECTABLE;
    std::u16string local, remote, comment;
};

// Entries are a snapshot taken at open. next is the index of the first entry not yet returned.
struct Enumeration {
    std::vector<EnumEntry> entries;
    size_t next = 0;
};

// A real server's shares, read with the credentials of the session the machine has with it (else those of the
// anonymous session it has, else the current user's).
DWORD ListSmbShares(const std::u16string& server, Enumeration& e) {
    // Starting point when the machine has no session with the server: the current user with an
    // empty password.
    platform::net::smb::Credentials credentials{platform::Utf16ToUtf8(CurrentUser()), ""};
    {
        StateLock lock;
        const State state = CurrentState();
        bool anonymousOnly = false;
        // The last SMB connection to the server decides whether only an anonymous session exists.
        for (const Connection& c : state.connections)
            if (c.smb && platform::EqualsNoCase(c.server, server))
                anonymousOnly = c.anonymous;
        // A stored session password takes precedence over both the anonymous session and the
        // current user.
        if (const auto secret = platform::net::secrets::Find(Kind::Session, server))
            credentials = SmbCredentials(secret->user, secret->password);
        else if (anonymousOnly)
            credentials = {};
    }
    std::vector<std::string> names;
    if (DWORD error = platform::net::smb::ListShares(platform::Utf16ToUtf8(server), credentials, names))
        return error;
    for (const std::string& name : names)
        e.entries.push_back(EnumEntry{RESOURCE_GLOBALNET,
                                      RESOURCETYPE_DISK,
                                      RESOURCEDISPLAYTYPE_SHARE,
                                      RESOURCEUSAGE_CONNECTABLE,
                                      {},
                                      u"\\\\" + server + u"\\" + platform::Utf8ToUtf16(name),
                                      {}});
    return ERROR_SUCCESS;
}

// Guards g_enums and g_nextEnum, which every enumeration call reads or changes.
std::mutex g_enumMutex;
// Maps each handle value to its enumeration, which is owned here until WNetCloseEnum erases it.
std::map<uintptr_t, std::unique_ptr<Enumeration>> g_enums;
// First handle value; each successful open takes the next one, so handles are not reused while the
// counter runs.
uintptr_t g_nextEnum = 0x4E450000;

} // namespace

DWORD WNetAddConnection2W(LPNETRESOURCEW netResource, LPCWSTR password, LPCWSTR userName, DWORD flags) {
    // Rejects a missing resource or remote name before any state is read.
    if (!netResource || !netResource->lpRemoteName)
        return Answer(ERROR_INVALID_PARAMETER);
    // RESOURCETYPE_ANY is accepted and treated as a disk.
    if (netResource->dwType != RESOURCETYPE_DISK && netResource->dwType != RESOURCETYPE_ANY)
        return Answer(ERROR_BAD_DEV_TYPE);
    Connection c;
    if (!ParseRemote(netResource->lpRemoteName, c.server, c.share))
        return Answer(ERROR_BAD_NET_NAME);
    // A null local name makes a connection without a letter.
    const std::u16string local = netResource->lpLocalName ? netResource->lpLocalName : u"";
    if (!local.empty()) {
        if (!IsLocalDrive(local))
            return Answer(ERROR_BAD_DEVICE);
        // A letter needs a real share: neither the server alone nor IPC$ can be mapped to a drive.
        if (c.share.empty() || platform::EqualsNoCase(c.share, u"IPC$"))
            return Answer(ERROR_BAD_NET_NAME);
        c.local = UpperLocal(local);
    }
    // Anonymous only when both user name and password are given as empty strings. A null user name
    // means the current user, and a null password counts as empty.
    const bool anonymous = userName && !*userName && password && !*password;
    c.anonymous = anonymous;
    c.user = anonymous ? std::u16string() : (userName && *userName ? std::u16string(userName) : CurrentUser());
    const std::u16string secret = password ? password : u"";

    // The lock is held until return, so the checks below and the final write form one step across
    // processes.
    StateLock lock;
    State state = CurrentState();
    if (!c.local.empty()) {
        // The letter is taken if the drive table already has it, whether as a local drive or
        // another mapping, or if a connection of the session claims it.
        const bool taken = platform::fs::Drive(c.local[0]).has_value() ||
                           std::any_of(state.connections.begin(), state.connections.end(),
                                       [&](const Connection& o) { return o.local == c.local; });
        if (taken)
            return Answer(ERROR_ALREADY_ASSIGNED);
    }
    // A table server is used even when its name is also an address, so the table takes precedence
    // over the network.
    const bool table = ServerKnown(c.server);
    if (!table && !IsSmbServer(c.server))
        return Answer(ERROR_BAD_NETPATH);
    // Only a named share other than IPC$ must exist in the table; the server alone and IPC$ need
    // no folder.
    if (table && !c.share.empty() && !platform::EqualsNoCase(c.share, u"IPC$") && !ShareRoot(c.server, c.share))
        return Answer(ERROR_BAD_NET_NAME);
    // One server, one user name: a session of another user (or anonymous against a user) conflicts.
    for (const Connection& o : state.connections)
        if (platform::EqualsNoCase(o.server, c.server) &&
            (o.anonymous != c.anonymous || !platform::EqualsNoCase(o.user, c.user)))
            return Answer(ERROR_SESSION_CREDENTIAL_CONFLICT);
    if (table) {
        // Table servers only check credentials against the accounts; nothing is mounted.
        if (DWORD error = Logon(LoadAccounts(), c.server, c.share, anonymous, c.user, secret))
            return Answer(error);
    } else {
        // May mount the share; the session password is then kept so that later processes can reach
        // the server.
        if (DWORD error = ConnectSmb(c, secret, state.connections))
            return Answer(error);
        if (!anonymous)
            platform::net::secrets::Put(Kind::Session, Secret{c.server, c.user, secret});
    }
    // With CONNECT_UPDATE_PROFILE, an SMB connection also keeps its password under the letter,
    // which CurrentState needs to reconnect it at the next log-on.
    if (!c.local.empty()) {
        MapLetter(c);
        if (flags & CONNECT_UPDATE_PROFILE) {
            Remember(c);
            if (c.smb)
                platform::net::secrets::Put(Kind::Remembered, Secret{c.local, c.anonymous ? std::u16string() : c.user,
                                                                     c.anonymous ? std::u16string() : secret});
        }
    }
    // Recorded only after every check and connection step has passed.
    state.connections.push_back(c);
    if (DWORD error = WriteState(state))
        return Answer(error);
    return Answer(ERROR_SUCCESS);
}

DWORD WNetCancelConnection2W(LPCWSTR name, DWORD flags, BOOL force) {
    (void)force; // the layer keeps no open files of a connection apart from the connection
    // Rejects a null or empty name before the lock is taken.
    if (!name || !*name)
        return Answer(ERROR_INVALID_PARAMETER);
    const std::u16string text = name;
    StateLock lock;
    State state = CurrentState();
    std::vector<Connection> removed;
    auto take = [&](const std::function<bool(const Connection&)>& which) {
        std::erase_if(state.connections, [&](const Connection& c) {
            if (!which(c))
                return false;
            removed.push_back(c);
            return true;
        });
    };
    // A letter cancels its connection. With CONNECT_UPDATE_PROFILE it also forgets the remembered
    // entry and its password, so a letter that is only remembered still succeeds once forgotten.
    if (IsLocalDrive(text)) {
        const std::u16string local = UpperLocal(text);
        take([&](const Connection& c) { return c.local == local; });
        bool forgotten = false;
        if (flags & CONNECT_UPDATE_PROFILE) {
            forgotten = Forget(local);
            platform::net::secrets::Drop(Kind::Remembered, local);
        }
        if (!removed.empty())
            platform::fs::RemoveDrive(local[0]);
        else if (!forgotten)
            return Answer(ERROR_NOT_CONNECTED);
    } else {
        std::u16string server, share;
        // A name that cannot be parsed matches no connection, so it is reported as not connected.
        if (!ParseRemote(text, server, share))
            return Answer(ERROR_NOT_CONNECTED);
        // A remote name cancels the connections of that name that have no letter.
        take([&](const Connection& c) {
            // Connections with a letter are left alone, so the UNC name of a mapped drive gives
            // ERROR_NOT_CONNECTED.
            return c.local.empty() && platform::EqualsNoCase(c.server, server) &&
                   platform::EqualsNoCase(c.share, share);
        });
        if (removed.empty())
            return Answer(ERROR_NOT_CONNECTED);
    }
    // The letter is gone before its share's mount is taken away, so nothing written through it lands in the
    // bare folder.
    for (const Connection& c : removed)
        ReleaseSmb(c, state.connections);
    // Written only after the releases, so the file never lists a connection whose mount has
    // already been removed.
    if (DWORD error = WriteState(state))
        return Answer(error);
    return Answer(ERROR_SUCCESS);
}

// *length counts characters including the terminator. For example, \\srv\docs has 10 characters,
// so 11 are needed; a smaller *length or a null buffer gets 11 back with ERROR_MORE_DATA.
DWORD WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length) {
    if (!localName || !length)
        return Answer(ERROR_INVALID_PARAMETER);
    if (!IsLocalDrive(localName))
        return Answer(ERROR_BAD_DEVICE);
    const std::u16string local = UpperLocal(localName);
    StateLock lock;
    const State state = CurrentState();
    for (const Connection& c : state.connections) {
        if (c.local != local)
            continue;
        const std::u16string remote = c.Remote();
        if (!remoteName || *length < remote.size() + 1) {
            *length = static_cast<DWORD>(remote.size() + 1);
            return Answer(ERROR_MORE_DATA);
        }
        std::copy(remote.begin(), remote.end(), remoteName);
        remoteName[remote.size()] = 0;
        return Answer(ERROR_SUCCESS);
    }
    return Answer(ERROR_NOT_CONNECTED);
}

DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW netResource, LPHANDLE enumHandle) {
    if (!enumHandle)
        return Answer(ERROR_INVALID_PARAMETER);
    auto e = std::make_unique<Enumeration>();
    // RESOURCETYPE_ANY is zero, so it is tested apart from the disk bit.
    const bool wantDisks = type == RESOURCETYPE_ANY || (type & RESOURCETYPE_DISK);
    if (scope == RESOURCE_CONNECTED) {
        StateLock lock;
        // Lists every connection except IPC$ ones, including server-only connections, which have a
        // remote name but no local name.
        for (const Connection& c : CurrentState().connections)
            if (wantDisks && !platform::EqualsNoCase(c.share, u"IPC$"))
                e->entries.push_back(EnumEntry{RESOURCE_CONNECTED,
                                               RESOURCETYPE_DISK,
                                               RESOURCEDISPLAYTYPE_SHARE,
                                               RESOURCEUSAGE_CONNECTABLE,
                                               c.local,
                                               c.Remote(),
                                               {}});
    } else if (scope == RESOURCE_REMEMBERED) {
        StateLock lock;
        // Reads the registry, not the connections file, so letters remembered but not connected
        // are listed too.
        for (const Remembered& r : ReadRemembered())
            if (wantDisks)
                e->entries.push_back(EnumEntry{RESOURCE_REMEMBERED,
                                               RESOURCETYPE_DISK,
                                               RESOURCEDISPLAYTYPE_SHARE,
                                               RESOURCEUSAGE_CONNECTABLE,
                                               r.local,
                                               r.remote,
                                               {}});
    } else if (scope == RESOURCE_GLOBALNET) {
        if (!netResource || !netResource->lpRemoteName)
            return Answer(ERROR_INVALID_PARAMETER); // the whole network is not browsed here
        std::u16string server, share;
        if (!ParseRemote(netResource->lpRemoteName, server, share))
            return Answer(ERROR_BAD_NETPATH);
        // A share cannot be listed into, so only a bare server name is accepted.
        if (!share.empty())
            return Answer(ERROR_NOT_CONTAINER);
        if (!ServerKnown(server)) {
            if (!IsSmbServer(server))
                return Answer(ERROR_BAD_NETPATH);
            // The SMB branch registers its handle here and returns, so it never reaches the table
            // listing below.
            if (DWORD error = ListSmbShares(server, *e))
                return Answer(error);
            std::lock_guard lock(g_enumMutex);
            const uintptr_t id = g_nextEnum++;
            g_enums[id] = std::move(e);
            *enumHandle = reinterpret_cast<HANDLE>(id);
            return Answer(ERROR_SUCCESS);
        }
        StateLock lock;
        const State state = CurrentState();
        // Listing needs a session with an account of the server, or the current user's own.
        const std::vector<Account> accounts = LoadAccounts();
        // Logon with the current user and an empty password succeeds only when the server has no
        // accounts, or when that user's account has an empty password. Any non-anonymous
        // connection to the server also allows listing.
        bool allowed = Logon(accounts, server, u"", false, CurrentUser(), u"") == ERROR_SUCCESS;
        for (const Connection& c : state.connections)
            if (platform::EqualsNoCase(c.server, server) && !c.anonymous)
                allowed = true;
        if (!allowed)
            return Answer(ERROR_ACCESS_DENIED);
        (void)usage;
        for (const auto& s : platform::fs::Shares())
            if (wantDisks && platform::EqualsNoCase(s.server, server))
                e->entries.push_back(EnumEntry{RESOURCE_GLOBALNET,
                                               RESOURCETYPE_DISK,
                                               RESOURCEDISPLAYTYPE_SHARE,
                                               RESOURCEUSAGE_CONNECTABLE,
                                               {},
                                               u"\\\\" + server + u"\\" + s.share,
                                               {}});
    } else {
        // Any other scope is refused.
        return Answer(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard lock(g_enumMutex);
    const uintptr_t id = g_nextEnum++;
    g_enums[id] = std::move(e);
    *enumHandle = reinterpret_cast<HANDLE>(id);
    return Answer(ERROR_SUCCESS);
}

DWORD WNetEnumResourceW(HANDLE enumHandle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize) {
    if (!count || !bufferSize)
        return Answer(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(g_enumMutex);
    auto it = g_enums.find(reinterpret_cast<uintptr_t>(enumHandle));
    if (it == g_enums.end())
        return Answer(ERROR_INVALID_HANDLE);
    Enumeration& e = *it->second;
    if (e.next >= e.entries.size()) {
        *count = 0;
        return Answer(ERROR_NO_MORE_ITEMS);
    }
    // Bytes of the strings one record points at: remote, provider and, if present, local, each
    // with its terminator. lpComment is left null, so it takes no space.
    auto textBytes = [](const EnumEntry& entry) {
        size_t bytes =
            (entry.remote.size() + 1 + std::char_traits<char16_t>::length(kProviderName) + 1) * sizeof(WCHAR);
        if (!entry.local.empty())
            bytes += (entry.local.size() + 1) * sizeof(WCHAR);
        return bytes;
    };
    const DWORD wanted = *count;
    // A null buffer counts as zero bytes, so the call only reports the size needed.
    const size_t available = buffer ? *bufferSize : 0;
    // Records fill the buffer from the front, their texts from the back.
    size_t records = 0, texts = 0;
    // Takes records while all of them, with all their strings, still fit. (DWORD)-1 in *count
    // takes as many as fit.
    while (e.next + records < e.entries.size() && records < wanted) {
        // For example, two entries of T text bytes each fit in 2·sizeof(NETRESOURCEW)+2T bytes;
        // one byte less returns only the first.
        const size_t need = (records + 1) * sizeof(NETRESOURCEW) + texts + textBytes(e.entries[e.next + records]);
        if (need > available)
            break;
        texts += textBytes(e.entries[e.next + records]);
        ++records;
    }
    if (records == 0) {
        *bufferSize = static_cast<DWORD>(sizeof(NETRESOURCEW) + textBytes(e.entries[e.next]));
        return Answer(ERROR_MORE_DATA);
    }
    auto* out = static_cast<NETRESOURCEW*>(buffer);
    // Strings are placed downward from the buffer's end, while records grow upward from its start;
    // the size check above keeps the two from meeting.
    auto* end = reinterpret_cast<WCHAR*>(static_cast<BYTE*>(buffer) + available);
    auto place = [&end](const std::u16string& text) {
        end -= text.size() + 1;
        std::copy(text.begin(), text.end(), end);
        end[text.size()] = 0;
        return end;
    };
    for (size_t i = 0; i < records; ++i) {
        const EnumEntry& entry = e.entries[e.next + i];
        NETRESOURCEW& r = out[i];
        r.dwScope = entry.scope;
        r.dwType = entry.type;
        r.dwDisplayType = entry.display;
        r.dwUsage = entry.usage;
        r.lpLocalName = entry.local.empty() ? nullptr : place(entry.local);
        r.lpRemoteName = place(entry.remote);
        r.lpComment = nullptr;
        r.lpProvider = place(kProviderName);
    }
    // Advances only past the records returned, so the next call continues where this one stopped.
    e.next += records;
    *count = static_cast<DWORD>(records);
    return Answer(ERROR_SUCCESS);
}

DWORD WNetCloseEnum(HANDLE enumHandle) {
    std::lock_guard lock(g_enumMutex);
    // An unknown or already closed handle gives ERROR_INVALID_HANDLE.
    if (g_enums.erase(reinterpret_cast<uintptr_t>(enumHandle)) == 0)
        return Answer(ERROR_INVALID_HANDLE);
    return Answer(ERROR_SUCCESS);
}

namespace platform::net {

// Replaces any account of the same server and user, matched without regard to case; the new
// spelling is appended at the end. The state lock keeps concurrent changes from being lost, and an
// empty password is allowed.
bool SetShareAccount(const std::u16string& server, const std::u16string& user, const std::u16string& password) {
    if (server.empty() || user.empty())
        return platform::Fail(ERROR_INVALID_PARAMETER), false;
    StateLock lock;
    std::vector<Account> accounts = LoadAccounts();
    std::erase_if(accounts, [&](const Account& a) {
        return platform::EqualsNoCase(a.server, server) && platform::EqualsNoCase(a.user, user);
    });
    accounts.push_back(Account{server, user, password});
    return SaveAccounts(accounts);
}

// Removes every account of the server, so Logon then admits anyone to it. The file is rewritten
// even when nothing matched.
bool RemoveShareAccounts(const std::u16string& server) {
    StateLock lock;
    std::vector<Account> accounts = LoadAccounts();
    std::erase_if(accounts, [&](const Account& a) { return platform::EqualsNoCase(a.server, server); });
    return SaveAccounts(accounts);
}

} // namespace platform::net
