#pragma once

#include "fakes/TempDir.h"

#include <map>
#include <string>
#include <vector>

namespace suitetest {

// Argon2id hashes cost a tenth of a second each; tests share them per password.
std::string HashOf(const std::string &password);

struct TestUser
{
    std::string login, name, id, password;
    std::string defaultRight;                  // "" writes no DEFAULTRIGHT line
    std::map<std::string, std::string> rights; // match code -> level
};

// A small data root in a temporary folder, written the way the admin command
// and an administrator would write it.
class Practice
{
public:
    std::string root() const { return m_dir.str(); }
    const fakes::TempDir &dir() const { return m_dir; }

    // Rewrites CONFIG/USER.SET with these users, listed in this order.
    void WriteUsers(const std::vector<TestUser> &users) const;
    void WritePatient(int id, const std::vector<std::pair<std::string, std::string>> &fields) const;
    void WriteCatalog(const std::string &text) const;
    void WriteDefinitions(const std::string &text) const;

private:
    fakes::TempDir m_dir;
};

// The three users most tests sign in with.
extern const TestUser Anna, Bernd, Clara;
void WriteStandardPractice(const Practice &practice);

} // namespace suitetest
