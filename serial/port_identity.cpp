// The platform-free half of port_identity.h: the reading of Windows' device
// instance ids, and the list of present ports.
#include "serial/port_identity.h"

#include "serial/port_map.h"
#include "serial/port_presence.h"
#include "serial/serial.h"

#include <set>
#include <string>
#include <vector>

namespace {

bool IsHex4(const std::string& text)
{
    if (text.size() != 4)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

PortIdentity IdentityFromInstanceId(const std::string& id)
{
    // BUS\FIELDS\INSTANCE; the fields are joined by '&' (USB) or '+' (FTDI).
    const std::vector<std::string> levels = Split(id, '\\');
    if (levels.size() < 2)
        return {};
    const std::string bus = Upper(levels[0]);
    const bool ftdi = bus == "FTDIBUS";
    if (bus != "USB" && !ftdi)
        return {};
    std::string vendor, product, ftdiSerial;
    for (const std::string& field : Split(levels[1], ftdi ? '+' : '&')) {
        const std::string upper = Upper(field);
        if (upper.rfind("VID_", 0) == 0)
            vendor = field.substr(4);
        else if (upper.rfind("PID_", 0) == 0)
            product = field.substr(4);
        else if (ftdi && !field.empty())
            ftdiSerial = field;
        // USB's other fields (MI_nn: one interface; REV_nnnn) are not the device's identity.
    }
    if (!IsHex4(vendor) || !IsHex4(product))
        return {};
    PortIdentity identity;
    identity.vendorId = Lower(vendor);
    identity.productId = Lower(product);
    if (ftdi) {
        // The chip's serial number with the channel's letter (A, B, C or D) after it.
        const char last = ftdiSerial.empty() ? '\0' : Upper(ftdiSerial.substr(ftdiSerial.size() - 1))[0];
        if (ftdiSerial.size() > 1 && last >= 'A' && last <= 'D')
            identity.serial = ftdiSerial.substr(0, ftdiSerial.size() - 1);
    } else if (levels.size() == 3 && levels[2].find('&') == std::string::npos) {
        // A device without a serial number of its own, and each interface of a
        // composite device, gets an instance made up by the system, which
        // always holds '&'.
        identity.serial = levels[2];
    }
    return identity;
}

std::vector<PresentPort> ListPresentPorts()
{
    std::vector<PresentPort> ports;
    std::set<std::string> seen;
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        const std::string name = PortDevicePath(port);
        if (name.empty())
            continue;
        const PortPresence look = LookAtPort(name);
        if (!look.present || !seen.insert(look.device).second)
            continue;
        ports.push_back({port, name, LookUpPortIdentity(name)});
    }
    return ports;
}
