#include "support/Workstation.h"

#include "support/Sha256.h"

#include <fstream>
#include <unistd.h>

namespace support {

namespace {

constexpr size_t MaxHostLength = 64;
constexpr size_t IdentityDigits = 12;

std::string MachineId()
{
    // /var/lib/dbus/machine-id: systems whose /etc has none.
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty())
            return id;
    }
    return {};
}

} // namespace

std::string WorkstationNameOf(const std::string &hostName, const std::string &machineId)
{
    std::string name = hostName;
    for (char &c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!plain)
            c = '_';
    }
    if (name.size() > MaxHostLength)
        name.resize(MaxHostLength);
    if (name.empty())
        name = "unbekannt";
    if (machineId.empty())
        return name;
    // Hashed with a text of this program's own, so the name gives nothing
    // away that another program could match against the raw identity.
    Sha256 hash;
    const std::string keyed = "pellidor-workstation\n" + machineId;
    hash.update(keyed.data(), keyed.size());
    return name + "-" + hash.finishHex().substr(0, IdentityDigits);
}

std::string WorkstationName()
{
    static const std::string name = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0)
            host[0] = '\0';
        return WorkstationNameOf(host, MachineId());
    }();
    return name;
}

} // namespace support
