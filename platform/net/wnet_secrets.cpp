#include "platform/net/wnet_secrets.h"

#include "platform/base/strings.h"
#include "platform/crypt/seal.h"
#include "platform/crypt/secret_service.h"
#include "platform/fs/wholefile.h"
#include "platform/net/wnet_files.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform::net::secrets {

namespace {

// The first line of a file in the present form. A file without it is an older one: key, user and password in
// plain text.
constexpr const char* kHeader = "#passwords 2";
// How the third field keeps the password: sealed ("s:" and the sealed text) or kept by the Secret Service ("k").
constexpr const char* kSealed = "s:";
constexpr const char* kKeptByService = "k";

const char* FileName(Kind kind) {
    return kind == Kind::Session ? "sessions" : "remembered";
}

std::string PathOf(Kind kind) {
    return files::NetFolder() + "/" + FileName(kind);
}

// A record of the file: the key and user as written, and where the password is.
struct Record {
    Secret secret;
    std::string stored; // the third field as written
};

// What a sealed password is bound to: its file, its key and its user. A sealed password copied to another line
// does not open there.
std::string Context(Kind kind, const Secret& secret) {
    return std::string(FileName(kind)) + "\t" + platform::Utf16ToUtf8(secret.key) + "\t" +
           platform::Utf16ToUtf8(secret.user);
}

std::string ServiceKey(const Secret& secret) {
    return platform::Utf16ToUtf8(secret.key);
}

std::string ServiceLabel(Kind kind, const Secret& secret) {
    return std::string(kind == Kind::Session ? "Password of the network session with " : "Network password for ") +
           platform::Utf16ToUtf8(secret.key) + (secret.user.empty() ? "" : " (" + Utf16ToUtf8(secret.user) + ")");
}

// Keeps a password away from the file; the field to write, or none when it cannot be kept safely.
std::optional<std::string> Keep(Kind kind, const Secret& secret) {
    if (kind == Kind::Remembered && platform::crypt::secret_service::Available() &&
        platform::crypt::secret_service::Store(FileName(kind), ServiceKey(secret), ServiceLabel(kind, secret),
                                               platform::Utf16ToUtf8(secret.password)))
        return std::string(kKeptByService);
    if (auto sealed = platform::crypt::Seal(platform::Utf16ToUtf8(secret.password), Context(kind, secret)))
        return kSealed + *sealed;
    return std::nullopt;
}

// The password a record keeps; none when it cannot be had.
std::optional<std::u16string> Password(Kind kind, const Record& record) {
    const std::string& stored = record.stored;
    if (stored == kKeptByService) {
        auto password = platform::crypt::secret_service::Lookup(FileName(kind), ServiceKey(record.secret));
        return password ? std::optional(platform::Utf8ToUtf16(*password)) : std::nullopt;
    }
    if (stored.rfind(kSealed, 0) == 0) {
        auto password = platform::crypt::Unseal(std::string_view(stored).substr(2), Context(kind, record.secret));
        return password ? std::optional(platform::Utf8ToUtf16(*password)) : std::nullopt;
    }
    return std::nullopt;
}

// Lets go of what a record keeps outside the file.
void Release(Kind kind, const Record& record) {
    if (record.stored == kKeptByService)
        platform::crypt::secret_service::Clear(FileName(kind), ServiceKey(record.secret));
}

void Save(Kind kind, const std::vector<Record>& records) {
    const std::string path = PathOf(kind);
    if (records.empty()) {
        unlink(path.c_str());
        return;
    }
    std::string text = std::string(kHeader) + "\n";
    for (const Record& r : records)
        text += files::Escape(r.secret.key) + "\t" + files::Escape(r.secret.user) + "\t" + r.stored + "\n";
    // A new file of the machine folder is 0600 from the moment it is made (platform/fs/wholefile.h).
    platform::fs::WriteWholeFile(path, text);
}

std::vector<Record> Load(Kind kind) {
    const auto lines = files::ReadRecords(PathOf(kind));
    const bool current = !lines.empty() && lines[0].size() == 1 && lines[0][0] == kHeader;
    std::vector<Record> records;
    for (size_t i = current ? 1 : 0; i < lines.size(); ++i) {
        const auto& f = lines[i];
        if (f.size() < 3)
            continue;
        Record r{{files::Unescape(f[0]), files::Unescape(f[1]), {}}, f[2]};
        if (!current) {
            // An older file: the password in plain text, kept away from the file now. One that cannot be kept
            // safely is not kept.
            r.secret.password = files::Unescape(f[2]);
            auto stored = Keep(kind, r.secret);
            r.secret.password.clear();
            if (!stored)
                continue;
            r.stored = *stored;
        }
        records.push_back(std::move(r));
    }
    if (!current && !lines.empty())
        Save(kind, records);
    return records;
}

auto SameKey(const std::u16string& key) {
    return [&key](const Record& r) { return platform::EqualsNoCase(r.secret.key, key); };
}

} // namespace

bool Put(Kind kind, const Secret& secret) {
    std::vector<Record> records = Load(kind);
    auto stored = Keep(kind, secret);
    for (const Record& r : records) {
        // What the old record kept outside the file goes, unless the new one just took its place there.
        if (SameKey(secret.key)(r) &&
            !(stored && *stored == kKeptByService && ServiceKey(r.secret) == ServiceKey(secret)))
            Release(kind, r);
    }
    std::erase_if(records, SameKey(secret.key));
    if (stored)
        records.push_back(Record{{secret.key, secret.user, {}}, *stored});
    Save(kind, records);
    return stored.has_value();
}

void Drop(Kind kind, const std::u16string& key) {
    std::vector<Record> records = Load(kind);
    const auto gone = std::partition(records.begin(), records.end(), [&](const Record& r) { return !SameKey(key)(r); });
    if (gone == records.end())
        return;
    for (auto r = gone; r != records.end(); ++r)
        Release(kind, *r);
    records.erase(gone, records.end());
    Save(kind, records);
}

std::optional<Secret> Find(Kind kind, const std::u16string& key) {
    for (const Record& r : Load(kind)) {
        if (!SameKey(key)(r))
            continue;
        auto password = Password(kind, r);
        if (!password)
            return std::nullopt;
        return Secret{r.secret.key, r.secret.user, *password};
    }
    return std::nullopt;
}

} // namespace platform::net::secrets
