#pragma once

#include "fakes/FakeControls.h"
#include "fakes/FakePorts.h"
#include "fakes/FakeSuite.h"
#include "fakes/TempDir.h"

#include "import/FileOps.h"
#include "import/ImportContext.h"
#include "support/Profile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace importtest {

namespace fs = std::filesystem;

// 2026-03-07 12:05:04.012 UTC: noon, so the local date is the 7th in every
// usual time zone. Its time stamp is 202637125412.
inline std::chrono::system_clock::time_point FixedNow()
{
    using namespace std::chrono;
    return sys_days{year{2026} / 3 / 7} + hours{12} + minutes{5} + seconds{4} + milliseconds{12};
}

// The real operations with failures that a disk cannot be made to show on
// demand: the copy stops with `transferError` once `failAfterBytes` have
// been written, or the `failNth` call of `failOp` fails with `failError`.
class ScriptedFileOps : public import::PosixFileOps
{
public:
    std::optional<uint64_t> failAfterBytes;
    int transferError = ENOSPC;
    std::string failOp;
    int failNth = 1;
    int failError = EIO;
    std::function<void()> onFailure;     // runs at the moment a failure is injected
    std::function<void()> beforePlace;   // runs before the copy gets its final name
    std::function<void()> afterFirstChunk; // runs once, after the first bytes were copied
    std::map<std::string, int> calls;
    std::vector<std::string> removed;
    uint64_t written = 0;
    std::atomic<int> readBacks{0};

    int OpenSource(const std::string &p, int &fd, import::FileIdentity &id, import::FileKind &kind) override
    {
        if (int e = injected("OpenSource"))
            return e;
        return PosixFileOps::OpenSource(p, fd, id, kind);
    }
    int CreateNew(const std::string &p, int &fd) override
    {
        if (int e = injected("CreateNew"))
            return e;
        return PosixFileOps::CreateNew(p, fd);
    }
    int Transfer(int from, int to, size_t max, size_t &moved) override
    {
        if (int e = injected("Transfer"))
            return e;
        if (failAfterBytes && written + max > *failAfterBytes) {
            size_t room = static_cast<size_t>(*failAfterBytes - written);
            moved = 0;
            if (room > 0)
                PosixFileOps::Transfer(from, to, room, moved);
            written += moved;
            if (onFailure)
                onFailure();
            return transferError;
        }
        int e = PosixFileOps::Transfer(from, to, max, moved);
        written += moved;
        if (moved > 0 && afterFirstChunk) {
            auto hook = std::move(afterFirstChunk);
            afterFirstChunk = nullptr;
            hook();
        }
        return e;
    }
    int SyncFile(int fd) override
    {
        if (int e = injected("SyncFile"))
            return e;
        return PosixFileOps::SyncFile(fd);
    }
    int PlaceWithoutReplacing(const std::string &from, const std::string &to) override
    {
        if (beforePlace)
            beforePlace();
        if (int e = injected("PlaceWithoutReplacing"))
            return e;
        return PosixFileOps::PlaceWithoutReplacing(from, to);
    }
    // Runs on the copy's hashing thread, so it is counted apart from the
    // other calls and runs no hook.
    int ReadBack(int fd, uint64_t offset, char *buffer, size_t size, size_t &got) override
    {
        if (failOp == "ReadBack" && ++readBacks == failNth) {
            got = 0;
            return failError;
        }
        return PosixFileOps::ReadBack(fd, offset, buffer, size, got);
    }
    int Remove(const std::string &p) override
    {
        removed.push_back(p);
        return PosixFileOps::Remove(p);
    }

private:
    int injected(const std::string &op)
    {
        if (++calls[op] == failNth && op == failOp) {
            if (onFailure)
                onFailure();
            return failError;
        }
        return 0;
    }
};

using Row = std::map<std::string, std::optional<std::string>>;

// Every row of PatientAkte in a record database, read with the SQLite C API.
inline std::vector<Row> ReadRows(const std::string &dbPath)
{
    std::vector<Row> rows;
    if (!fs::exists(dbPath))
        return rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM PatientAkte ORDER BY ID", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row r;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto *t = sqlite3_column_text(st, c);
                r[sqlite3_column_name(st, c)] =
                    t ? std::optional<std::string>(reinterpret_cast<const char *>(t)) : std::nullopt;
            }
            rows.push_back(std::move(r));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

inline std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One patient (12345, record block 12) with a real data root in a temporary
// folder: STDCONF.INI, USEREXT.INI, the record databases and a document to
// import. Controls, platform and suite are the scripted stand-ins.
class ImportFixture : public ::testing::Test
{
public:
    fakes::TempDir tmp;
    std::string dataRoot = tmp.str() + "/Daten";
    std::string source;

    import::DialogState state;
    fakes::FakeSession session;
    fakes::FakeCombo CGRUPPE, CTITELS, CTITEL;
    fakes::FakeMemo CMEMO;
    fakes::FakeLabel MATCH, PFilename;
    fakes::FakeAkteTree AkteNew;
    fakes::FakeMessages messages;
    fakes::FakePointer pointer;
    fakes::FakeBeeper beeper;
    fakes::FakeProgress progress;
    fakes::FakeClock clock;
    fakes::FakeWindowManager windows;
    fakes::FakeProgramEnd programEnd;
    ScriptedFileOps files;

    import::ImportContext ctx{state,   session,  CGRUPPE, CTITELS,  CTITEL, CMEMO,   MATCH,      PFilename, AkteNew,
                              messages, pointer, beeper,  progress, clock,  windows, programEnd, true,      &files};

    void SetUp() override
    {
        support::SetDataRoot(dataRoot);
        fs::create_directories(dataRoot + "/CONFIG");
        state.CurrentPatientId = 12345;
        state.StdConfFile = dataRoot + "/CONFIG/STDCONF.INI";
        state.RecordStoreRoot = dataRoot + "/AKTEN";
        state.EventExpirationDays = "30";
        fs::create_directories(state.RecordStoreRoot);
        writeStdConf("");
        source = tmp.write("Scan/Befund.pdf", "%PDF-1.4 Befund\n");
        PFilename.caption = source;

        clock.now = FixedNow();
        CGRUPPE.text = "Befunde";
        CTITELS.text = "Labor";
        CTITEL.text = "Blutbild";
        CMEMO.text = "nüchtern";
        MATCH.caption = "lab01";
        AkteNew.define("lab01", {7, false, "", ""});
    }

    void TearDown() override { support::SetDataRoot(""); }

    void writeStdConf(const std::string &dataValue)
    {
        tmp.write("Daten/CONFIG/STDCONF.INI",
                  "[PATH]\nAKTEN=" + state.RecordStoreRoot + "\nDATA=" + dataValue + "\n");
    }
    // nullopt: no CHANGEAKTEENTRY line for the user at all.
    void writeUserExt(const std::optional<std::string> &value)
    {
        std::string text = "[Bernd Berg]\nCHANGEAKTEENTRY=0\n[Anna Arzt]\nSONST=1\n";
        if (value)
            text += "CHANGEAKTEENTRY=" + *value + "\n";
        tmp.write("Daten/CONFIG/USEREXT.INI", text);
    }

    std::string folder() const { return dataRoot + "/DATA/12"; }
    std::string storedName(const std::string &stamp = "202637125412") const { return stamp + "_Befund.pdf"; }
    std::vector<Row> rows() const { return ReadRows(state.RecordStoreRoot + "/12.MDB"); }
    size_t questions() const
    {
        size_t n = 0;
        for (auto &m : messages.shown)
            n += m.buttons != support::MsgButtons::Ok;
        return n;
    }
};

} // namespace importtest
