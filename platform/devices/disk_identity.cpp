// Device ids and names of a plugged disk, made from its identity.
#include "platform/devices/disk_host_internal.h"

#include "platform/base/strings.h"

#include <algorithm>

namespace platform::devices::diskhost {
namespace {

// Text with the characters device ids cannot hold replaced (upper-cased for instance ids), padded or cut to
// `width` (0: as is).
std::u16string IdText(const std::u16string& text, size_t width, bool upper = true) {
    std::u16string out;
    for (char16_t c : text) {
        if (c <= u' ' || c == u'\\' || c == u'#' || c == u',' || c > 0x7E)
            c = u'_';
        out.push_back(upper ? platform::FoldUpper(c) : c);
    }
    if (width) {
        out.resize(std::min(out.size(), width));
        out.append(width - out.size(), u'_');
    }
    return out;
}

std::u16string Lower(std::u16string s) {
    for (auto& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return s;
}

} // namespace

// Fills the ids and names of a disk from its identity, as the system names a USB disk or a fixed disk.
void CompleteIdentity(DiskInfo& info) {
    DiskIdentity& id = info.identity;
    if (id.serial.empty()) {
        uint32_t hash = 2166136261u;
        for (unsigned char c : info.image)
            hash = (hash ^ c) * 16777619u;
        id.serial = platform::Utf8ToUtf16("IMG" + std::to_string(hash));
    }
    const bool usb = !id.hardwareId.empty();
    if (id.friendlyName.empty())
        id.friendlyName = id.vendor + u" " + id.product + (usb ? u" USB Device" : u" Disk Device");
    const std::u16string model =
        u"DISK&VEN_" + IdText(id.vendor, 0) + u"&PROD_" + IdText(id.product, 0) + u"&REV_" + IdText(id.revision, 0);
    const std::u16string serial = IdText(id.serial, 0);
    if (usb) {
        info.instanceId = u"USBSTOR\\" + model + u"\\" + serial + u"&0";
        std::u16string bridge = id.hardwareId;
        for (auto& c : bridge)
            c = platform::FoldUpper(c);
        info.parentId = bridge + u"\\" + serial;
        info.hardwareId = u"USBSTOR\\Disk" + IdText(id.vendor, 8, false) + IdText(id.product, 16, false) +
                          IdText(id.revision, 4, false);
    } else {
        info.instanceId = u"SCSI\\" + model + u"\\" + serial + u"&0";
        info.parentId = u"ROOT\\SCSIADAPTER\\0000";
        info.hardwareId =
            u"SCSI\\Disk" + IdText(id.vendor, 8, false) + IdText(id.product, 16, false) + IdText(id.revision, 4, false);
    }
    std::u16string link = info.instanceId;
    std::replace(link.begin(), link.end(), u'\\', u'#');
    info.interfacePath = u"\\\\?\\" + Lower(link) + u"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

} // namespace platform::devices::diskhost
