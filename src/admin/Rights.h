#pragma once

#include <string>
#include <vector>

namespace admin {

// A practice is a Linux group: the data root belongs to it, and every folder
// below carries the setgid bit, so that whatever any member creates belongs
// to the group; every member may write every folder and file; nobody else
// may touch anything (patient data and password hashes).

// One folder or file that breaks the rule, and how (German).
struct RightsFinding
{
    std::string path;
    std::string what;
};

// The folders the rule covers: the data root, and the record and document
// folders of STDCONF.INI ([PATH] AKTEN, DATA) where they lie outside it.
std::vector<std::string> PracticeFolders(const std::string &dataRoot);

// Every folder and file below the practice folders the group cannot write,
// that belongs to another group, or that others may reach; folders without
// the setgid bit. Links are not followed.
std::vector<RightsFinding> FindRightsFindings(const std::string &dataRoot);

// The command that mends what FindRightsFindings names.
std::string MendRightsCommand(const std::string &dataRoot);

// `pellidor-admin fix-permissions`: gives every folder and file the rule's
// rights: the data root's group, group read and write (and search for
// folders, with setgid), nothing for others. Never grants anything beyond
// the group. Prints one line per change or refusal; exit status 0 when
// everything complies afterwards, 1 otherwise.
int RunFixPermissions(const std::string &dataRoot, const std::vector<std::string> &args);

} // namespace admin
