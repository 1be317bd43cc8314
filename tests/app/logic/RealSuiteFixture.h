#pragma once

// The dialog logic over the real file-backed suite, the real filing and the
// real record databases of a practice on disk, and what a test reads back.
#include "LogicFixture.h"

#include "fakes/FakePrompts.h"
#include "suite/files/Definitions.h"
#include "suite/files/FileSuite.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace logictest {

using Row = std::map<std::string, std::string>;

// Every row of PatientAkte in one record database, field by name.
inline std::vector<Row> RecordRows(const std::string &path)
{
    std::vector<Row> rows;
    if (!std::filesystem::exists(path))
        return rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM PatientAkte ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                Row row;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const unsigned char *t = sqlite3_column_text(st, c);
                    row[sqlite3_column_name(st, c)] = t ? reinterpret_cast<const char *>(t) : "";
                }
                rows.push_back(std::move(row));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// The events in the workflow's event file.
inline int EventCount(const std::string &path)
{
    int count = 0;
    if (!std::filesystem::exists(path))
        return 0;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM EVENTS", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

// The file names of every stored copy below a document store.
inline std::vector<std::string> StoredDocuments(const std::string &store)
{
    std::vector<std::string> names;
    if (std::filesystem::exists(store))
        for (const auto &e : std::filesystem::recursive_directory_iterator(store))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
    return names;
}

// The scripted fakes of LogicTest give way to the file-backed suite, its
// prompts scripted, and the real record-entry definitions.
class RealSuiteTest : public LogicTest
{
protected:
    fakes::ScriptedPrompts prompts;
    suite::FileHostFactory files{prompts};
    suite::FileAkteTree akte;
    app::DialogControls controls{dlg.Label1,    dlg.Label5,    dlg.PFilename, dlg.MATCH,  dlg.ULAB,
                                 dlg.CGRUPPE,   dlg.CTITELS,   dlg.CTITEL,    dlg.CMATCH, dlg.CMEMO,
                                 dlg.NVButton1, dlg.NVButton2, dlg.NVButton3, akte,       dlg.window};
};

} // namespace logictest
