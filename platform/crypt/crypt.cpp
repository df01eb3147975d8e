/*
 * Emulates a part of the Windows CryptoAPI on a POSIX system: provider contexts, MD5 hashes and
 * RC4 keys derived from them. Each object is held by a shared_ptr in one process-wide table, and
 * the API hands out and takes back integer handles that index it by type. A caller acquires a
 * provider, creates a hash on it and feeds it data, then reads the value or derives an RC4 key
 * from it to encrypt or decrypt. Finishing a hash freezes it, so no more data can be added. Key
 * containers are only marker files under the machine folder and hold no keys.
 */
#include "platform/crypt/wincrypt.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/crypt/primitives.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

using platform::crypt::Md5;
using platform::crypt::Rc4;

namespace {

// The base provider's RC4 keys: 40 bits by default, at most 56; salt fills the key up to 16 bytes.
constexpr DWORD kDefaultKeyBits = 40;
constexpr DWORD kMaxKeyBits = 56;
constexpr size_t kSaltedKeyBytes = 16;

// Holds no key material, only the container name that the context was opened on.
struct Provider {
    std::u16string container; // empty for a verify context
};

struct Hash {
    Md5 md5;
    // Once set, CryptHashData and Transform refuse more data with NTE_BAD_HASH_STATE.
    std::optional<std::array<BYTE, Md5::kSize>> value; // set once the hash is finished

    // Finishes the hash (once) and returns its value.
    const std::array<BYTE, Md5::kSize>* Finish() {
        // Later calls return the cached digest, so reading HP_HASHVAL twice, or deriving a key
        // after reading it, sees the same bytes.
        if (!value) {
            std::array<BYTE, Md5::kSize> digest{};
            // On failure value stays empty and the hash is not marked finished.
            if (!md5.Final(digest))
                return nullptr;
            value = digest;
        }
        return &*value;
    }
};

struct Key {
    // The RC4 state keeps its keystream position across Transform calls until a final call resets
    // it.
    explicit Key(std::vector<BYTE> material) : rc4(std::move(material)) {}
    Rc4 rc4;
};

using Object = std::variant<std::shared_ptr<Provider>, std::shared_ptr<Hash>, std::shared_ptr<Key>>;

// Handles start at 0x10000 and grow by 8 with no reuse, so 0 is never a handle and can mean "none"
// for optional hash and key arguments.
struct Table {
    std::mutex mutex;
    std::map<ULONG_PTR, Object> objects;
    ULONG_PTR next = 0x10000;

    ULONG_PTR Insert(Object object) {
        std::lock_guard lock(mutex);
        const ULONG_PTR handle = next;
        next += 8;
        objects.emplace(handle, std::move(object));
        return handle;
    }
    // Returns null both for an unknown handle and for a handle of another type, so a hash handle
    // passed as a key is rejected. The returned shared_ptr keeps the object alive even if another
    // thread removes its handle meanwhile.
    template <class T> std::shared_ptr<T> Find(ULONG_PTR handle) {
        std::lock_guard lock(mutex);
        auto found = objects.find(handle);
        if (found == objects.end())
            return nullptr;
        auto* object = std::get_if<std::shared_ptr<T>>(&found->second);
        return object ? *object : nullptr;
    }
    // Only the named entry goes; hashes and keys created on a provider stay valid after it is
    // released.
    template <class T> bool Remove(ULONG_PTR handle) {
        std::lock_guard lock(mutex);
        auto found = objects.find(handle);
        if (found == objects.end() || !std::holds_alternative<std::shared_ptr<T>>(found->second))
            return false;
        objects.erase(found);
        return true;
    }
};

Table& Objects() {
    static auto* table = new Table; // never destroyed: handles may be released while the process exits
    return *table;
}

// Sets the thread's last error and returns FALSE, so each failure path is a single return.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The algorithms must be there; say once, loudly, why they are not.
bool LibraryReady() {
    // The message is printed at most once per process, but every call still reports failure.
    const std::string& error = platform::crypt::LoadError();
    if (error.empty())
        return true;
    static std::once_flag once;
    std::call_once(once, [&] { std::fprintf(stderr, "CryptAcquireContextW: %s\n", error.c_str()); });
    return false;
}

// Default container name when the caller gives none: the effective user's account name, else
// $USER, else "user".
std::u16string UserName() {
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return platform::Utf8ToUtf16(entry->pw_name);
    const char* user = std::getenv("USER");
    return platform::Utf8ToUtf16(user ? user : "user");
}

// Containers are marker files named by the hexadecimal UTF-8 bytes of their names, so any name is a file name.
std::string ContainerPath(const std::u16string& name, bool machineKeySet) {
    // For example the name "Ab" is UTF-8 bytes 0x41 0x62 and becomes the file "4162" under
    // crypto/user/ or crypto/machine/.
    static const char kDigits[] = "0123456789abcdef";
    std::string file;
    for (unsigned char c : platform::Utf16ToUtf8(name)) {
        file.push_back(kDigits[c >> 4]);
        file.push_back(kDigits[c & 15]);
    }
    return platform::machine::PathOf(std::string("crypto/") + (machineKeySet ? "machine/" : "user/") + file);
}

} // namespace

// A null provider is accepted only when deleting a key set, since that path returns no handle.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags) {
    constexpr DWORD kKnownFlags =
        CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    if (!provider && !(flags & CRYPT_DELETEKEYSET))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~kKnownFlags) || ((flags & CRYPT_NEWKEYSET) && (flags & CRYPT_DELETEKEYSET)))
        return Fail(NTE_BAD_FLAGS);
    const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    if (verify && (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)))
        return Fail(NTE_BAD_FLAGS);
    if (providerType != PROV_RSA_FULL)
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    // A provider name is optional; when given it must match the default provider name, ignoring
    // case.
    if (providerName && platform::CompareNoCase(providerName, MS_DEF_PROV_W) != 0)
        return Fail(NTE_KEYSET_NOT_DEF);
    if (!LibraryReady())
        return Fail(NTE_PROV_DLL_NOT_FOUND);

    auto state = std::make_shared<Provider>();
    if (!verify) {
        // An empty container string counts as no name and falls back to the user name.
        state->container = container && *container ? std::u16string(container) : UserName();
        const std::string path = ContainerPath(state->container, flags & CRYPT_MACHINE_KEYSET);
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        // Deleting removes the marker file and returns TRUE with *provider zeroed; no handle is
        // created.
        if (flags & CRYPT_DELETEKEYSET) {
            if (!exists)
                return Fail(NTE_BAD_KEYSET);
            if (!std::filesystem::remove(path, ec))
                return Fail(platform::Win32ErrorFromErrno(ec.value()));
            if (provider)
                *provider = 0;
            return TRUE;
        }
        // O_EXCL makes creation atomic: of two processes racing to create the same container, the
        // loser gets EEXIST and reports NTE_EXISTS.
        if (flags & CRYPT_NEWKEYSET) {
            if (exists)
                return Fail(NTE_EXISTS);
            // A key container is the user's alone, as everything of the machine folder.
            const int fd = platform::machine::MakePrivateFolder(std::filesystem::path(path).parent_path())
                               ? platform::machine::OpenPrivateFile(path, O_WRONLY | O_CREAT | O_EXCL)
                               : -1;
            if (fd < 0)
                return Fail(errno == EEXIST ? NTE_EXISTS : ERROR_ACCESS_DENIED);
            close(fd);
        } else if (!exists) {
            return Fail(NTE_BAD_KEYSET);
        }
    } else if (container && *container) {
        return Fail(NTE_BAD_FLAGS);
    }
    *provider = Objects().Insert(std::move(state));
    return TRUE;
}

// The handle is removed before flags are checked, so nonzero flags still release it but report
// NTE_BAD_FLAGS.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    if (!Objects().Remove<Provider>(provider))
        return Fail(NTE_BAD_UID);
    return flags ? Fail(NTE_BAD_FLAGS) : TRUE;
}

// Only unkeyed MD5 with no flags is accepted; the provider is checked to exist but the hash keeps
// no link to it.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
    if (!hash)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!Objects().Find<Provider>(provider))
        return Fail(NTE_BAD_UID);
    if (algorithm != CALG_MD5)
        return Fail(NTE_BAD_ALGID);
    if (key != 0)
        return Fail(NTE_BAD_KEY);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    auto state = std::make_shared<Hash>();
    // Md5 may fail to set itself up; the hash is then never inserted.
    if (!state->md5.Ok())
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *hash = Objects().Insert(std::move(state));
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    auto state = Objects().Find<Hash>(hash);
    if (!state)
        return Fail(NTE_BAD_HASH);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    // A null pointer with zero length is an empty update and allowed.
    if (!data && length)
        return Fail(ERROR_INVALID_PARAMETER);
    if (state->value)
        return Fail(NTE_BAD_HASH_STATE);
    return state->md5.Update(data, length) ? TRUE : Fail(NTE_BAD_HASH);
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
    auto state = Objects().Find<Hash>(hash);
    if (!state)
        return Fail(NTE_BAD_HASH);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    if (!length)
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> answer;
    // Writes the value little-endian into four bytes; for example 16 becomes 10 00 00 00.
    auto dword = [&](DWORD value) {
        answer.resize(4);
        for (int i = 0; i < 4; ++i)
            answer[static_cast<size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
    };
    switch (param) {
    case HP_ALGID:
        dword(CALG_MD5);
        break;
    case HP_HASHSIZE:
        dword(Md5::kSize);
        break;
    case HP_HASHVAL: {
        // A size query or a too-short buffer returns before Finish, so the hash stays open for
        // more data.
        if (!data) {
            *length = Md5::kSize;
            return TRUE;
        }
        if (*length < Md5::kSize) {
            *length = Md5::kSize;
            return Fail(ERROR_MORE_DATA);
        }
        const auto* value = state->Finish();
        if (!value)
            return Fail(NTE_BAD_HASH);
        answer.assign(value->begin(), value->end());
        break;
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
    // For HP_ALGID and HP_HASHSIZE a null data pointer is a size query that reports 4.
    const auto needed = static_cast<DWORD>(answer.size());
    if (data && *length < needed) {
        *length = needed;
        return Fail(ERROR_MORE_DATA);
    }
    if (data)
        std::copy(answer.begin(), answer.end(), data);
    *length = needed;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    return Objects().Remove<Hash>(hash) ? TRUE : Fail(NTE_BAD_HASH);
}

BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags, HCRYPTKEY* key) {
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!Objects().Find<Provider>(provider))
        return Fail(NTE_BAD_UID);
    if (algorithm != CALG_RC4)
        return Fail(NTE_BAD_ALGID);
    auto hash = Objects().Find<Hash>(baseData);
    if (!hash)
        return Fail(NTE_BAD_HASH);
    // The top 16 bits of flags give the key length in bits, 0 meaning 40; only 40, 48 and 56 pass
    // the checks below.
    const DWORD bits = (flags >> 16) ? (flags >> 16) : kDefaultKeyBits;
    // Only CRYPT_EXPORTABLE and CRYPT_NO_SALT may be set in the low 16 bits.
    if ((flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) || bits < kDefaultKeyBits || bits > kMaxKeyBits ||
        bits % 8)
        return Fail(NTE_BAD_FLAGS);
    // Deriving finishes the hash, so later CryptHashData on it fails with NTE_BAD_HASH_STATE.
    const auto* value = hash->Finish();
    if (!value)
        return Fail(NTE_BAD_HASH);
    // The key is the start of the hash; unless told otherwise the provider appends zero salt up to 128 bits.
    std::vector<BYTE> material(value->begin(), value->begin() + bits / 8);
    if (!(flags & CRYPT_NO_SALT))
        material.resize(kSaltedKeyBytes, 0);
    auto state = std::make_shared<Key>(std::move(material));
    if (!state->rc4.Ok())
        return Fail(NTE_BAD_KEY);
    *key = Objects().Insert(std::move(state));
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    return Objects().Remove<Key>(key) ? TRUE : Fail(NTE_BAD_KEY);
}

namespace {

// RC4 is its own inverse; the hash, when given, sees the plain text.
BOOL Transform(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength,
               std::optional<DWORD> bufferLength, bool encrypt) {
    // Shared by encrypt and decrypt; only the order of hashing against the cipher differs.
    auto state = Objects().Find<Key>(key);
    if (!state)
        return Fail(NTE_BAD_KEY);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    if (!dataLength)
        return Fail(ERROR_INVALID_PARAMETER);
    // With no data the call is a length query, and *dataLength already holds the answer, so it is
    // left unchanged.
    if (!data) // a stream cipher's output is as long as its input
        return TRUE;
    // Only CryptEncrypt passes a buffer length; the check comes before any byte is changed.
    if (bufferLength && *bufferLength < *dataLength)
        return Fail(ERROR_MORE_DATA);
    std::shared_ptr<Hash> hashState;
    if (hash) {
        hashState = Objects().Find<Hash>(hash);
        if (!hashState)
            return Fail(NTE_BAD_HASH);
        // A hash that is already finished cannot take the plain text, so nothing is encrypted.
        if (hashState->value)
            return Fail(NTE_BAD_HASH_STATE);
    }
    // Encryption hashes before the cipher runs and decryption after it, so in both directions the
    // hash sees the plain text.
    if (hashState && encrypt && !hashState->md5.Update(data, *dataLength))
        return Fail(NTE_BAD_HASH);
    if (!state->rc4.Apply(data, *dataLength))
        return Fail(NTE_BAD_KEY);
    if (hashState && !encrypt && !hashState->md5.Update(data, *dataLength))
        return Fail(NTE_BAD_HASH);
    // Without final the keystream continues, so a message split over several calls comes out as it
    // would in one call. Final restarts it for the next message.
    if (final && !state->rc4.Reset())
        return Fail(NTE_BAD_KEY);
    return TRUE;
}

} // namespace

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength,
                  DWORD bufferLength) {
    return Transform(key, hash, final, flags, data, dataLength, bufferLength, true);
}

// Decryption never lengthens data, so no buffer length is passed.
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength) {
    return Transform(key, hash, final, flags, data, dataLength, std::nullopt, false);
}
