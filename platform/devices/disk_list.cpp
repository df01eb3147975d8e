// The list of plugged disks and the remembered letters of their volumes, kept in the machine folder so that
// the next host plugs the same disks and gives their volumes the same letters.
#include "platform/devices/disk_host_internal.h"

#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/fs/wholefile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform::devices::diskhost {
namespace {

std::string ListPath() {
    return platform::machine::PathOf("devices/disks");
}

std::string LettersPath() {
    return platform::machine::PathOf("devices/letters");
}

std::string Field(const std::u16string& s) {
    std::string out = platform::Utf16ToUtf8(s);
    std::replace(out.begin(), out.end(), '\t', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Writes a file of the machine folder whole and flushed; a Win32 error when it could not.
DWORD WriteWhole(const std::string& path, const std::string& text) {
    platform::machine::MakePrivateFolder(platform::machine::PathOf("devices"));
    return platform::fs::WriteWholeFile(path, text);
}

} // namespace

DWORD SaveListLocked() {
    std::ostringstream text;
    for (const auto& [number, disk] : g_disks) {
        const DiskIdentity& id = disk->info.identity;
        text << number << '\t' << disk->info.image << '\t' << Field(id.hardwareId) << '\t' << Field(id.serial) << '\t'
             << Field(id.vendor) << '\t' << Field(id.product) << '\t' << Field(id.revision) << '\t'
             << Field(id.friendlyName) << '\t' << (id.removable ? 1 : 0) << '\n';
    }
    return WriteWhole(ListPath(), text.str());
}

std::vector<SavedDisk> LoadList() {
    std::vector<SavedDisk> saved;
    std::ifstream in(ListPath());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '\t'))
            f.push_back(part);
        if (f.size() < 9)
            continue;
        SavedDisk disk;
        disk.number = static_cast<DWORD>(strtoul(f[0].c_str(), nullptr, 10));
        disk.image = f[1];
        disk.identity.hardwareId = platform::Utf8ToUtf16(f[2]);
        disk.identity.serial = platform::Utf8ToUtf16(f[3]);
        disk.identity.vendor = platform::Utf8ToUtf16(f[4]);
        disk.identity.product = platform::Utf8ToUtf16(f[5]);
        disk.identity.revision = platform::Utf8ToUtf16(f[6]);
        disk.identity.friendlyName = platform::Utf8ToUtf16(f[7]);
        disk.identity.removable = f[8] == "1";
        saved.push_back(std::move(disk));
    }
    return saved;
}

// The letter each volume had, by disk signature and partition offset, so that a disk plugged again gets its
// letters back.
std::map<std::string, int> LoadLetters() {
    std::map<std::string, int> letters;
    std::ifstream in(LettersPath());
    std::string key;
    char letter;
    while (in >> key >> letter) {
        if (letter >= 'A' && letter <= 'Z')
            letters[key] = letter - 'A';
    }
    return letters;
}

std::string VolumeKey(const Disk& disk, const Partition& p) {
    char key[64];
    snprintf(key, sizeof(key), "%08x:%llu", disk.mbr.signature, static_cast<unsigned long long>(p.offset));
    return key;
}

void RememberLetter(const std::string& key, int letter) {
    auto letters = LoadLetters();
    if (letter < 0)
        letters.erase(key);
    else
        letters[key] = letter;
    std::ostringstream text;
    for (const auto& [k, l] : letters)
        text << k << ' ' << static_cast<char>('A' + l) << '\n';
    WriteWhole(LettersPath(), text.str());
}

} // namespace platform::devices::diskhost
