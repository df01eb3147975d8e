/*
 * Seals and unseals secrets with AES-256-GCM under a 32-byte key kept in crypto/seal.key in the
 * machine folder and made on first use. Seal draws a random 12-byte nonce, binds the caller's
 * context as authenticated data, and returns "1:" followed by base64 of nonce, cipher text and
 * tag. Unseal reverses this and returns nothing unless the form, key, context and tag all match.
 * The key is read from its file on each call and wiped afterwards. A key file that cannot be the
 * key is replaced, so nothing sealed before can be opened again.
 */
#include "platform/crypt/seal.h"

#include "platform/base/machine.h"
#include "platform/base/machine_files.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::crypt {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The prefix lets Unseal reject text in any other form before decoding.
constexpr std::string_view kForm = "1:"; // the first form: base64 of nonce, cipher text and tag

using Key = std::array<unsigned char, kKeySize>;

std::string KeyPath() {
    return platform::machine::PathOf("crypto/seal.key");
}

// Reads the key; false when there is none. A file that cannot be the key (another size, not a plain file, not the
// user's) is no key.
bool ReadKey(const std::string& path, Key& key, bool& damaged) {
    // damaged is false only when the file does not exist (ENOENT); GetKey then makes a key without
    // deleting anything.
    damaged = false;
    // O_NOFOLLOW makes a symbolic link at the key path fail to open, which counts as damaged.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        damaged = errno != ENOENT;
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              st.st_size == static_cast<off_t>(kKeySize) && platform::machine::NarrowDescriptor(fd);
    // A short read marks the key damaged, like a wrong size or owner.
    ok = ok && read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    damaged = !ok;
    return ok;
}

// Makes the key under a name of its own, whole and with its mode from the start, then gives it its name unless
// another process was first (then that one's key is the key).
bool MakeKey(const std::string& path, Key& key) {
    // The temporary name is unique per process and per call, so concurrent makers never share a
    // file.
    static std::atomic<unsigned> counter{0};
    const std::string temporary = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = platform::machine::OpenPrivateFile(temporary, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return false;
    bool ok = RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 &&
              write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    // close is checked because write errors can first show up there.
    ok = close(fd) == 0 && ok;
    // link does not replace an existing name: if another process named its key first, this fails
    // with EEXIST and that key stays.
    if (ok && link(temporary.c_str(), path.c_str()) != 0)
        ok = false;
    // errno is kept across unlink so GetKey can tell EEXIST from other failures.
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return ok;
}

bool GetKey(Key& key) {
    if (!platform::machine::MakePrivateFolder(platform::machine::PathOf("crypto")))
        return false;
    const std::string path = KeyPath();
    // Example: two processes find no key, both make one, one links first, and the other gets
    // EEXIST and reads the winner's key on its second round.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool damaged = false;
        if (ReadKey(path, key, damaged))
            return true;
        // A damaged key opens nothing sealed under it any more: a new one takes its place.
        if (damaged && unlink(path.c_str()) != 0 && errno != ENOENT)
            return false;
        if (MakeKey(path, key))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Frees the cipher context on every return path of Seal and Unseal.
struct CipherContext {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, CipherContext>;

std::string Encode(const std::vector<unsigned char>& bytes) {
    // Room for four characters per three bytes plus the NUL that EVP_EncodeBlock writes; 30 bytes
    // need 40 characters and 1 NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::optional<std::vector<unsigned char>> Decode(std::string_view text) {
    // Unpadded or truncated base64 is refused before decoding.
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    size_t padding = 0;
    // EVP_DecodeBlock counts padding as zero bytes, so they are dropped: "QQ==" decodes to 3
    // bytes, padding is 2, and 1 byte remains.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i)
        ++padding;
    bytes.resize(static_cast<size_t>(n) - padding);
    return bytes;
}

} // namespace

std::optional<std::string> Seal(std::string_view secret, std::string_view context) {
    Key key{};
    if (!GetKey(key))
        return std::nullopt;
    // Layout is nonce, cipher text and tag; an empty secret still gives 28 bytes.
    std::vector<unsigned char> out(kNonceSize + secret.size() + kTagSize);
    unsigned char* nonce = out.data();
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + secret.size();
    Context ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int last = 0;
    // The context goes in as authenticated data (null output), so unsealing with any other context
    // fails the tag check.
    const bool ok = ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                                      static_cast<int>(context.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(secret.data()),
                                      static_cast<int>(secret.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), body + n, &last) == 1 &&
                    static_cast<size_t>(n + last) == secret.size() &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    // The key is wiped on success and on failure alike.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return std::nullopt;
    return std::string(kForm) + Encode(out);
}

std::optional<std::string> Unseal(std::string_view sealed, std::string_view context) {
    if (sealed.substr(0, kForm.size()) != kForm)
        return std::nullopt;
    auto bytes = Decode(sealed.substr(kForm.size()));
    // Fewer bytes than nonce and tag together cannot be a sealed value.
    if (!bytes || bytes->size() < kNonceSize + kTagSize)
        return std::nullopt;
    Key key{};
    if (!GetKey(key))
        return std::nullopt;
    const size_t size = bytes->size() - kNonceSize - kTagSize;
    unsigned char* nonce = bytes->data();
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + size;
    std::string secret(size, '\0');
    auto* plain = reinterpret_cast<unsigned char*>(secret.data());
    Context ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int last = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(context.data()),
                                      static_cast<int>(context.size())) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plain, &n, body, static_cast<int>(size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain + n, &last) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        // Plain text written before the tag check failed is wiped, not returned.
        OPENSSL_cleanse(secret.data(), secret.size());
        return std::nullopt;
    }
    return secret;
}

} // namespace platform::crypt
