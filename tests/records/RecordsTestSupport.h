#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace recordstest {

// One stored value: SQLite's storage class ("null", "integer", "real",
// "text") and the value as text.
struct Value
{
    std::string type;
    std::string text;
    bool operator==(const Value &) const = default;
};
using Row = std::map<std::string, Value>;
// Readable failure messages.
inline void PrintTo(const Value &v, std::ostream *out)
{
    *out << v.type << " \"" << v.text << "\"";
}

// All fields of the row with that ID, read through a fresh connection.
Row ReadRow(const std::string &dbPath, long long id);
// The first column of every row a query without parameters returns, as text.
std::vector<std::string> Query(const std::string &dbPath, const std::string &sql);
long long Count(const std::string &dbPath);

std::string FileBytes(const std::string &path);
std::vector<std::string> FolderEntries(const std::string &folder);

// Runs body in a forked child and returns its exit code (-1 when it died).
int RunInChild(const std::function<int()> &body);
// Forks count children that all start body(index) at the same moment and
// returns their exit codes.
std::vector<int> RunChildrenTogether(int count, const std::function<int(int)> &body);

} // namespace recordstest
