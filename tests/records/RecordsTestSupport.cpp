/*
 * Lets tests look at stored data from outside the code under test and run parts of a test in
 * processes of their own. The database helpers open a fresh connection for each call, so they see
 * what was committed and not the state of a connection the test still holds; they throw when
 * opening or preparing fails. The process helpers fork, run the body and turn each child's end
 * into a number.
 */
#include "RecordsTestSupport.h"

#include "records/Database.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace recordstest {

namespace {

records::Database OpenOrThrow(const std::string &dbPath)
{
    records::Database db;
    std::string error;
    // ExistingOnly makes a wrong path fail here; creating the file would give an empty database
    // and a misleading result.
    if (!db.open(dbPath, records::Database::Mode::ExistingOnly, &error))
        throw std::runtime_error("cannot open " + dbPath + ": " + error);
    return db;
}

} // namespace

Row ReadRow(const std::string &dbPath, long long id)
{
    records::Database db = OpenOrThrow(dbPath);
    records::Statement select(db, "SELECT * FROM PatientAkte WHERE ID = ?1");
    if (!select.ok() || !select.bindInt64(1, id))
        throw std::runtime_error(select.error());
    Row row;
    if (select.step() != records::Statement::Step::Row)
        return row;
    for (int c = 0; c < select.columnCount(); ++c)
        row[select.columnName(c)] = Value{select.columnTypeName(c), select.columnText(c)};
    return row;
}

std::vector<std::string> Query(const std::string &dbPath, const std::string &sql)
{
    records::Database db = OpenOrThrow(dbPath);
    // Declared after db and so destroyed before it, which finalises the statement while its
    // connection is still open.
    records::Statement select(db, sql);
    if (!select.ok())
        throw std::runtime_error(select.error());
    std::vector<std::string> out;
    records::Statement::Step step;
    while ((step = select.step()) == records::Statement::Step::Row)
        out.push_back(select.columnText(0));
    // The loop ends on an error as well as at the last row; without this check a query that broke
    // off would look like a shorter result.
    if (step == records::Statement::Step::Error)
        throw std::runtime_error(select.error());
    return out;
}

long long Count(const std::string &dbPath)
{
    return std::stoll(Query(dbPath, "SELECT COUNT(*) FROM PatientAkte").at(0));
}

std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> FolderEntries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // The directory iterator gives no particular order, and tests compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

int RunInChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Stays 99 when the body throws, which sets an exception apart from a returned 0 or 1.
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        // _exit skips destructors, exit handlers and buffered output copied from the parent, so
        // the child cannot clean up temporary folders the parent still uses.
        _exit(code);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<int> RunChildrenTogether(int count, const std::function<int(int)> &body)
{
    int gate[2];
    if (pipe(gate) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The read below ends only when no process holds the write end any more, so each child
            // must first drop the copy it inherited.
            close(gate[1]);
            char c;
            // Blocks until the parent closes its end: every child starts together.
            while (read(gate[0], &c, 1) > 0) {
            }
            int code = 99;
            try {
                code = body(i);
            } catch (...) {
            }
            _exit(code);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    // Closing the parent's write end after the last fork opens the gate for the children.
    close(gate[1]);
    std::vector<int> codes;
    // Waiting in fork order makes codes[i] the result of body(i). A failed fork keeps its place as
    // -1.
    for (pid_t pid : pids) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            codes.push_back(-1);
        else
            codes.push_back(WEXITSTATUS(status));
    }
    return codes;
}

} // namespace recordstest
