/*
 * Simulates USB disk enclosure chips. Disks are sorted into two chip families by hardware ID, and
 * each enclosure's chip state is kept in a name=value text file under the machine's usb folder.
 * Enclosures rebuilds its list from the disk list on each call, and FindEnclosure and
 * EnclosureOfLetter search that list. ReadChip and UpdateChipState start from the Fresh defaults
 * and overlay the file; UpdateChipState does its read, change and whole-file rewrite under an
 * exclusive lock on a separate .lock file. Leds derives LED state from the stored registers or
 * pins, and PressButton adds to the press count through UpdateChip.
 */
#include "platform/usb/enclosure_sim.h"

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/machine_files.h"
#include "platform/base/strings.h"
#include "platform/devices/disks.h"
#include "platform/fs/wholefile.h"

#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace platform::usb {
namespace {

// IDs match as whole strings, ignoring case. The same vendor number appears in both tables, so the
// product number decides the family.
constexpr const char16_t* kJMicronIds[] = {u"USB\\VID_152D&PID_2338", u"USB\\VID_6A5E&PID_0001"};
constexpr const char16_t* kSunPlusIds[] = {u"USB\\VID_6A5E&PID_0002", u"USB\\VID_6A5E&PID_0003"};

// Creates the folder on every call; key "disk-42" gives "<usb folder>/disk-42.chip".
std::string StatePath(const std::string& key) {
    const std::string folder = platform::machine::PathOf("usb");
    platform::machine::MakePrivateFolder(folder);
    return folder + "/" + key + ".chip";
}

// Writes one name=value line per field, with register numbers and values in decimal and in map
// order; for example, register 0x7058 holding 0x0089 becomes "register.28760=137". Pins are cast
// to int so they print as numbers, not characters.
std::string Serialise(const ChipState& s) {
    std::ostringstream out;
    out << "inquiry=" << s.inquiry << "\n";
    for (const auto& [reg, value] : s.registers)
        out << "register." << reg << "=" << value << "\n";
    for (int i = 0; i < 8; ++i)
        out << "pin." << i << "=" << int(s.pins[i]) << "\n";
    out << "presses=" << s.presses << "\nfailInquiry=" << s.failInquiry << "\nfailAtacb=" << s.failAtacb
        << "\nfailGpio=" << s.failGpio << "\ndelayMs=" << s.delayMs << "\nledWrites=" << s.ledWrites << "\n";
    return out.str();
}

// Lines without '=' and unknown names are skipped, and fields absent from the text keep the values
// already in `s`. Numbers go through strtol in base 10, so non-numeric text reads as 0. Register
// numbers are cut to 16 bits, and pins outside 0..7 are ignored.
void Parse(const std::string& text, ChipState& s) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        const long number = std::strtol(value.c_str(), nullptr, 10);
        if (name == "inquiry")
            s.inquiry = value;
        else if (name.rfind("register.", 0) == 0)
            s.registers[static_cast<uint16_t>(std::strtol(name.c_str() + 9, nullptr, 10))] =
                static_cast<uint16_t>(number);
        else if (name.rfind("pin.", 0) == 0) {
            const long pin = std::strtol(name.c_str() + 4, nullptr, 10);
            if (pin >= 0 && pin < 8)
                s.pins[pin] = static_cast<uint8_t>(number);
        } else if (name == "presses")
            s.presses = static_cast<int>(number);
        else if (name == "failInquiry")
            s.failInquiry = static_cast<int>(number);
        else if (name == "failAtacb")
            s.failAtacb = static_cast<int>(number);
        else if (name == "failGpio")
            s.failGpio = static_cast<int>(number);
        else if (name == "delayMs")
            s.delayMs = static_cast<int>(number);
        else if (name == "ledWrites")
            s.ledWrites = static_cast<int>(number);
    }
}

// Rewinds first so the whole file is read whatever the descriptor's position; it stops at end of
// file or on a read error and returns what it got.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The chip's registers as they come from the factory: every LED off.
ChipState Fresh() {
    ChipState s;
    // Only register 0x7058 is set. When it is the data register, Leds reads 0x0089 as bit 0x80 set
    // with bits 0x08 and 0x01 set, so both LEDs show off.
    s.registers[0x7058] = 0x0089;
    return s;
}

// The key depends only on the disk's image string, so two disks with the same image share one
// state file.
std::string KeyOf(const platform::devices::DiskInfo& disk) {
    return "disk-" + std::to_string(std::hash<std::string>{}(disk.image));
}

} // namespace

// The JMicron table is checked before the SunPlus one; an ID found in neither gives None.
ChipFamily FamilyOfHardwareId(const std::u16string& hardwareId) {
    for (const char16_t* id : kJMicronIds)
        if (platform::EqualsNoCase(hardwareId, id))
            return ChipFamily::JMicron;
    for (const char16_t* id : kSunPlusIds)
        if (platform::EqualsNoCase(hardwareId, id))
            return ChipFamily::SunPlus;
    return ChipFamily::None;
}

// Builds the list afresh from ListDisks on every call and keeps only disks of a known family.
std::vector<SimulatedEnclosure> Enclosures() {
    std::vector<SimulatedEnclosure> found;
    for (const auto& disk : platform::devices::ListDisks()) {
        const ChipFamily family = FamilyOfHardwareId(disk.identity.hardwareId);
        if (family == ChipFamily::None)
            continue;
        found.push_back({disk.number, family, disk.identity.hardwareId, disk.letters, KeyOf(disk)});
    }
    return found;
}

bool FindEnclosure(DWORD disk, SimulatedEnclosure& enclosure) {
    for (const auto& e : Enclosures())
        if (e.disk == disk) {
            enclosure = e;
            return true;
        }
    return false;
}

bool EnclosureOfLetter(WCHAR letter, SimulatedEnclosure& enclosure) {
    // Folds only ASCII a–z to upper case ('e' 101 becomes 'E' 69) and then searches disk.letters
    // as stored.
    const WCHAR upper = letter >= u'a' && letter <= u'z' ? WCHAR(letter - 32) : letter;
    for (const auto& e : Enclosures())
        if (e.letters.find(upper) != std::u16string::npos) {
            enclosure = e;
            return true;
        }
    return false;
}

// Always returns true. A missing state file leaves the Fresh defaults; the shared lock ends when
// the descriptor closes.
bool ReadChip(const std::string& key, ChipState& state) {
    state = Fresh();
    const int fd = ::open(StatePath(key).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    ::flock(fd, LOCK_SH);
    Parse(ReadAll(fd), state);
    ::close(fd);
    return true;
}

// Returns false if the lock file cannot be opened; otherwise it returns whether the rewrite
// succeeded.
bool UpdateChipState(const std::string& key, void (*change)(ChipState&, void*), void* context) {
    const std::string path = StatePath(key);
    // The lock lives on a file of its own, so that the state file can be replaced whole by a rename.
    const int lock = platform::machine::OpenPrivateFile(path + ".lock", O_RDWR | O_CREAT);
    if (lock < 0)
        return false;
    ::flock(lock, LOCK_EX);
    ChipState state = Fresh();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        Parse(ReadAll(fd), state);
        ::close(fd);
    }
    // `change` runs while the exclusive lock is held, so concurrent updates of one key apply one
    // after another. If `change` itself updated the same key, that call would wait on the lock
    // forever.
    change(state, context);
    // The state file is replaced whole, and is the user's alone as every file of the machine folder.
    const bool ok = platform::fs::WriteWholeFile(path, Serialise(state), 0) == ERROR_SUCCESS;
    ::close(lock);
    return ok;
}

// Inquiry "j335" or "j336" selects register 0x7058; any other inquiry, including an empty one,
// selects 0x7030.
uint16_t JMicronDataRegister(const ChipState& state) {
    return state.inquiry == "j335" || state.inquiry == "j336" ? 0x7058 : 0x7030;
}

// For SunPlus, an LED is lit when its pin (1 for secure, 2 for ready) holds exactly 1. For
// JMicron, "j336", or register 0x7030 holding 0xD204, reports the LEDs as not controllable and
// both off.
LedState Leds(const SimulatedEnclosure& enclosure) {
    LedState leds;
    ChipState s;
    ReadChip(enclosure.key, s);
    if (enclosure.family == ChipFamily::SunPlus) {
        leds.controllable = true;
        leds.secure = s.pins[1] == 1;
        leds.ready = s.pins[2] == 1;
        return leds;
    }
    const uint16_t reg = JMicronDataRegister(s);
    // A register absent from the state reads as 0; at 0x7030 that means controllable with both
    // LEDs off.
    const uint16_t value = s.registers.count(reg) ? s.registers.at(reg) : 0;
    if (s.inquiry == "j336" || (reg == 0x7030 && value == 0xD204))
        return leds;
    leds.controllable = true;
    if (reg == 0x7058) {
        // Lit by a cleared bit; bit 0x80 marks a value the libraries wrote.
        leds.secure = (value & 0x80) && !(value & 0x08);
        leds.ready = (value & 0x80) && !(value & 0x01);
    } else {
        // Register 0x7030 lights an LED with a set bit; for example, 0x0009 lights both.
        leds.secure = (value & 0x08) != 0;
        leds.ready = (value & 0x01) != 0;
    }
    return leds;
}

// Returns ERROR_FILE_NOT_FOUND when the disk is not a simulated enclosure, and ERROR_WRITE_FAULT
// when the state could not be updated.
DWORD PressButton(DWORD disk, int polls) {
    SimulatedEnclosure enclosure;
    if (!FindEnclosure(disk, enclosure))
        return ERROR_FILE_NOT_FOUND;
    return UpdateChip(enclosure.key, [polls](ChipState& s) { s.presses += polls; }) ? ERROR_SUCCESS
                                                                                    : ERROR_WRITE_FAULT;
}

} // namespace platform::usb
