#pragma once

#include <string>

namespace support {

// This workstation's name wherever files in the shared data root must tell
// workstations apart (temporaries of the filing, the audit log): the host
// name, "-", and 12 hex digits of a hash of the machine's identity
// (/etc/machine-id), so that two cloned workstations with the same host name
// still differ. The machine identity itself never appears. Only letters,
// digits, ".", "_" and "-" occur; anything else in the host name becomes "_".
std::string WorkstationName();

// The same from given parts: `machineId` is the content of the machine
// identity file, "" when there is none (the host name alone then).
std::string WorkstationNameOf(const std::string &hostName, const std::string &machineId);

} // namespace support
