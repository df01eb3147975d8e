/*
 * Drives an enclosure chip through a USB helper library loaded at run time. Init binds three of
 * the library's exports and then Enumerate keeps the handle of the first listed product that
 * answers. Every LED, register and button operation is one GPIO read or write on that handle, and
 * each returns FALSE when the GPIO function is missing or the handle is -1. Close releases the
 * device and the library and clears the function pointers, so pin calls only work again after
 * another Init. A static record naming the class and its CreateObject is handed to
 * ENCLOSURE_DEV_CLASS_INIT when the module loads.
 */
#include "enclosure/SunPlusDev.h"

#include "platform/base/module.h"

#include <cstring>
#include <iterator>

ENCLOSURE_DEV_CLASS CSunPlusDev::classCSunPlusDev = {"CSunPlusDev", nullptr, &CSunPlusDev::CreateObject};
static const ENCLOSURE_DEV_CLASS_INIT s_initSunPlus(&CSunPlusDev::classCSunPlusDev);

namespace {

constexpr const char16_t* kHardwareIds[] = {u"USB\\VID_6A5E&PID_0002", u"USB\\VID_6A5E&PID_0003"};
constexpr const char* kProducts[] = {"0002", "0003"};

constexpr ENCLOSURE_CHIP_MODEL kModels[] = {{u"Kovra-C3", 0x6A5E, 0x0002, 0x4F}, {u"Kovra-C2", 0x6A5E, 0x0003, 0x7C}};

} // namespace

CEnclosureDev* CSunPlusDev::CreateObject() {
    return new CSunPlusDev;
}

CSunPlusDev::~CSunPlusDev() {
    Close();
}

BOOL CSunPlusDev::Init(int nOpenArg) {
    // An already loaded copy of the library is reused before a new one is loaded.
    m_hLibrary = GetModuleHandleW(u"sp216.dll");
    if (!m_hLibrary)
        m_hLibrary = LoadLibraryW(u"sp216.dll");
    if (!m_hLibrary)
        return FALSE;
    // Init returns TRUE once the library is present, even if some exports are missing or no device
    // is found; each later call checks its own pointer, and m_hDevice is -1 when nothing matched.
    m_pfnEnumDeviceHandle =
        reinterpret_cast<platform::usb::EnumDeviceHandleFn>(GetProcAddress(m_hLibrary, "EnumDeviceHandle"));
    m_pfnSetGetGpio = reinterpret_cast<platform::usb::SetGetGpioIndexFn>(GetProcAddress(m_hLibrary, "Set_Get_GPIO_Index"));
    m_pfnCloseDevice = reinterpret_cast<platform::usb::CloseDeviceFn>(GetProcAddress(m_hLibrary, "CloseDevice"));
    // m_nOpenArg is set before Enumerate because Enumerate reads it to decide whether to drive pin
    // 2 high on the device it finds.
    m_nOpenArg = nOpenArg;
    Enumerate();
    return TRUE;
}

void CSunPlusDev::Close() {
    // Only a device that was opened is closed.
    if (m_hDevice != 0 && m_hDevice != -1 && m_pfnCloseDevice) {
        m_pfnCloseDevice();
        m_hDevice = 0;
    }
    if (m_hLibrary)
        FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    m_pfnEnumDeviceHandle = nullptr;
    m_pfnSetGetGpio = nullptr;
    m_pfnCloseDevice = nullptr;
}

BOOL CSunPlusDev::Enumerate() {
    if (!m_pfnEnumDeviceHandle)
        return FALSE;
    for (const char* product : kProducts) {
        // The record starts zeroed, then takes the vendor text at offset 0 and the product text at
        // offset 12, four characters each and no terminator.
        BYTE record[platform::usb::kSunplusRecordSize] = {};
        std::memcpy(record, "6A5E", 4);
        std::memcpy(record + 12, product, 4);
        // -1 means this product did not answer, so the next one is tried; when both are present
        // the first in kProducts wins.
        const intptr_t handle = m_pfnEnumDeviceHandle(record, 1, 0);
        if (handle != -1) {
            m_hDevice = handle;
            if (m_nOpenArg)
                WritePin(2, 1);
            return TRUE;
        }
    }
    m_hDevice = -1;
    return FALSE;
}

BOOL CSunPlusDev::WritePin(BYTE pin, BYTE value) {
    if (!m_pfnSetGetGpio || m_hDevice == -1)
        return FALSE;
    // The second argument picks the direction: 1 writes value to the pin, and 0 in ReadPin reads
    // into pValue. A zero result is reported as failure.
    return m_pfnSetGetGpio(pin, 1, &value, m_hDevice) != 0;
}

BOOL CSunPlusDev::ReadPin(BYTE pin, BYTE* pValue) {
    if (!m_pfnSetGetGpio || m_hDevice == -1)
        return FALSE;
    return m_pfnSetGetGpio(pin, 0, pValue, m_hDevice) != 0;
}

BOOL CSunPlusDev::SetSecureLed(BYTE, BOOL bOn) {
    return WritePin(1, bOn ? 1 : 0);
}

BOOL CSunPlusDev::SetReadyLed(BYTE, BOOL bOn) {
    return WritePin(2, bOn ? 1 : 0);
}

BOOL CSunPlusDev::SetBothLeds(BYTE, BOOL bOn) {
    // Switching on sets pin 2 before pin 1, and switching off clears pin 1 before pin 2; && stops
    // at the first failed write and leaves the other pin as it was.
    if (bOn)
        return WritePin(2, 1) && WritePin(1, 1);
    return WritePin(1, 0) && WritePin(2, 0);
}

BOOL CSunPlusDev::ReadRegister(BYTE, WORD* pValue) {
    BYTE value = 0;
    if (!pValue || !ReadPin(0, &value))
        return FALSE;
    *pValue = value;
    return TRUE;
}

BOOL CSunPlusDev::WriteRegister(BYTE, WORD value) {
    // Only the low byte is written, so 0x0102 writes 0x02.
    return WritePin(1, static_cast<BYTE>(value));
}

BOOL CSunPlusDev::IsButtonPressed() {
    BYTE value = 0;
    // Pressed means pin 0 reads exactly 1. A failed read counts as not pressed.
    return ReadPin(0, &value) && value == 1;
}

BOOL CSunPlusDev::MatchHardwareId(LPCTSTR lpszId) const {
    return MatchesAnyId(lpszId, kHardwareIds);
}

BOOL CSunPlusDev::GetModelInfo(int nRow, CString& strName, WORD& wVendorId, WORD& wProductId, BYTE& byte) const {
    return ModelRow(kModels, nRow, strName, wVendorId, wProductId, byte);
}
