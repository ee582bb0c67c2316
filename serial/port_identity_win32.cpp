// Port identity on Win32 (port_identity.h) from SetupAPI: among the present
// devices of the Ports class and of the COM port interface, the one whose
// device key names the port ("PortName" = "COM7"); its device instance id
// gives the USB ids and the serial number (IdentityFromInstanceId). One
// interface of a composite device has no serial number in its own id: its
// parent, the USB device, has it. The product's name is the one the device
// reports on its bus, where the system keeps it. Devices are never opened.
#include "serial/port_identity.h"

#include "base/text_win32.h"

#include <string>
// First: the GUIDs and property keys named below are defined here, not only declared.
#include <initguid.h>
#include <windows.h>
#include <winioctl.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

namespace {

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// "COM7" for "\\.\COM7"; "" for any other name.
std::wstring ComName(const std::string& device)
{
    if (device.rfind("\\\\.\\", 0) != 0)
        return L"";
    std::wstring name = Upper(WideFromUtf8(device.substr(4)));
    if (name.size() < 4 || name.compare(0, 3, L"COM") != 0)
        return L"";
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < L'0' || name[i] > L'9')
            return L"";
    return name;
}

std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info)
{
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return L"";
    wchar_t value[64] = {};
    DWORD type = 0, bytes = sizeof value - sizeof value[0]; // room for a terminator
    const LONG result =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return L"";
    value[bytes / sizeof value[0]] = L'\0';
    return Upper(value);
}

std::string InstanceIdOf(DEVINST instance)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return "";
    return Utf8FromWide(id);
}

std::string BusReportedName(HDEVINFO set, SP_DEVINFO_DATA& info)
{
    DEVPROPTYPE type = 0;
    wchar_t name[256] = {};
    if (!SetupDiGetDevicePropertyW(set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(name), sizeof name - sizeof name[0], nullptr, 0) ||
        type != DEVPROP_TYPE_STRING)
        return "";
    return Utf8FromWide(name);
}

PortIdentity IdentityOf(HDEVINFO set, SP_DEVINFO_DATA& info)
{
    PortIdentity identity = IdentityFromInstanceId(InstanceIdOf(info.DevInst));
    if (identity.IsUsb() && identity.serial.empty()) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, info.DevInst, 0) == CR_SUCCESS) {
            const PortIdentity device = IdentityFromInstanceId(InstanceIdOf(parent));
            if (device.vendorId == identity.vendorId && device.productId == identity.productId)
                identity.serial = device.serial;
        }
    }
    if (identity.IsUsb())
        identity.product = BusReportedName(set, info);
    return identity;
}

// The identity of the present device of `set` named `com`; whether one was found.
bool FindIn(HDEVINFO set, const std::wstring& com, PortIdentity& identity)
{
    if (set == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        if (PortNameOf(set, info) == com) {
            identity = IdentityOf(set, info);
            found = true;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

} // namespace

PortIdentity LookUpPortIdentity(const std::string& device)
{
    const std::wstring com = ComName(device);
    PortIdentity identity;
    if (com.empty())
        return identity;
    if (FindIn(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT), com, identity))
        return identity;
    FindIn(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
           com, identity);
    return identity;
}
