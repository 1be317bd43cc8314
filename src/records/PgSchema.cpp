#include "records/PgSchema.h"

#include "records/PgConnection.h"
#include "records/Schema.h"
#include "support/WorkflowEventColumns.h"

#include <cstdio>

#include <cctype>

namespace records {

namespace {

// Taken by db init and db upgrade; any number a peer is unlikely to choose.
constexpr const char *SchemaLockKey = "7301944120";

std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ServerType(const FieldDef &f)
{
    switch (f.type) {
    case dbBoolean:
        return "boolean";
    case dbInteger:
        return "smallint";
    case dbLong:
        return "integer";
    case dbCurrency:
        return "numeric(19,4)";
    case dbDouble:
        return "double precision";
    case dbDate:
        return "timestamp(0) without time zone";
    case dbText:
        return "varchar(" + std::to_string(f.size) + ")";
    default:
        return "text";
    }
}

// Version 1: the entries of every block with their checksums, the workflow
// events, the audit log. Names are the suite's field names in lower case.
std::string SchemaV1()
{
    std::string akte = "CREATE TABLE patientakte (block integer NOT NULL";
    for (const FieldDef &f : PatientAkteFields)
        akte += ", \"" + Lower(f.name) + "\" " + ServerType(f) + (Lower(f.name) == "id" ? " NOT NULL" : "");
    akte += ", filing_id uuid UNIQUE, PRIMARY KEY (block, id));\n";
    for (const IndexDef &i : PatientAkteIndexes)
        if (Lower(i.name) != "id")
            akte += "CREATE INDEX patientakte_" + Lower(i.name) + " ON patientakte (\"" + Lower(i.name) + "\");\n";

    std::string events = "CREATE TABLE events (id bigserial PRIMARY KEY, created timestamptz NOT NULL";
    std::string named = "CREATE VIEW events_named AS SELECT id, created";
    for (int i = 1; i <= support::EventValueCount; ++i) {
        char col[8];
        std::snprintf(col, sizeof col, "v%02d", i);
        const support::EventColumn &c = support::EventColumns[static_cast<size_t>(i - 1)];
        events += std::string(", ") + col + (c.text ? " text" : " integer");
        named += std::string(", ") + col + " AS \"" + c.name + "\"";
    }
    events += ", filing_id uuid);\n";
    named += " FROM events;\n";

    return "CREATE TABLE pellidor_schema (version integer NOT NULL);\n"
           "INSERT INTO pellidor_schema VALUES (1);\n"
           // The last ID given in each block: IDs rise and are never given twice,
           // also when the newest entry is withdrawn.
           "CREATE TABLE block_seq (block integer PRIMARY KEY, last_id integer NOT NULL);\n"
        + akte
        + "CREATE TABLE patientakte_checksum (block integer NOT NULL, entryid integer NOT NULL, "
          "patientid integer NOT NULL, size bigint NOT NULL, sha256 char(64) NOT NULL, algorithm text NOT NULL, "
          "PRIMARY KEY (block, entryid), FOREIGN KEY (block, entryid) REFERENCES patientakte (block, id));\n"
          "CREATE INDEX patientakte_checksum_sha256 ON patientakte_checksum (sha256);\n"
          "CREATE INDEX patientakte_checksum_patientid ON patientakte_checksum (patientid);\n"
        + events + named
        + "CREATE TABLE audit (id bigserial PRIMARY KEY, time timestamptz NOT NULL, workstation text NOT NULL, "
          "login text NOT NULL, patient integer NOT NULL, outcome text NOT NULL, document text NOT NULL, "
          "entry integer NOT NULL, stored text NOT NULL, sha256 text NOT NULL, reason text NOT NULL, filing_id uuid);\n"
          "CREATE INDEX audit_filing_id ON audit (filing_id);\n"
          // The migration's progress, block by block, written with each batch.
          "CREATE TABLE migration_progress (source text NOT NULL, block integer NOT NULL, last_id integer NOT NULL, "
          "PRIMARY KEY (source, block));\n";
}

std::string RolesSql()
{
    const std::string role = FilingRole;
    // Audit rows can be added and read, never changed or removed; entries
    // and checksums can be removed for a withdrawal, never changed.
    // Roles belong to the whole cluster: a second practice database on the
    // same server (or a second db init at the same moment) finds it made.
    return "DO $$ BEGIN CREATE ROLE " + role
        + " NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;\n"
          "GRANT SELECT ON pellidor_schema TO " + role + ";\n"
          "GRANT SELECT, INSERT, UPDATE ON block_seq TO " + role + ";\n"
          "GRANT SELECT, INSERT, DELETE ON patientakte, patientakte_checksum TO " + role + ";\n"
          "GRANT SELECT, INSERT ON events, audit TO " + role + ";\n"
          "GRANT SELECT ON events_named TO " + role + ";\n"
          "GRANT USAGE ON SEQUENCE events_id_seq, audit_id_seq TO " + role + ";\n";
}

bool Fail(std::string *message, const std::string &text)
{
    if (message)
        *message = text;
    return false;
}

std::optional<int> InstalledVersion(pg::Connection &c, std::string *message)
{
    pg::Failure f;
    auto r = c.exec("SELECT to_regclass('pellidor_schema') IS NOT NULL", {}, f);
    if (!r) {
        Fail(message, f.reason);
        return std::nullopt;
    }
    if (r->text(0, 0) != "t")
        return 0;
    r = c.exec("SELECT max(version) FROM pellidor_schema", {}, f);
    if (!r) {
        Fail(message, f.reason);
        return std::nullopt;
    }
    return static_cast<int>(r->number(0, 0));
}

bool Change(const std::string &server, bool initOnly, std::string *message)
{
    pg::Connection c;
    pg::Failure f;
    if (!c.connect(server, "pellidor-admin", f))
        return Fail(message, "Keine Verbindung zum Praxis-Server: " + f.reason);
    // The session lock ends with the connection, also when the program is killed.
    if (!c.exec("SELECT pg_advisory_lock($1)", {std::string(SchemaLockKey)}, f))
        return Fail(message, "Die Sperre für die Schemaänderung ließ sich nicht setzen: " + f.reason);
    const auto version = InstalledVersion(c, message);
    if (!version)
        return false;
    if (*version > ServerSchemaVersion)
        return Fail(message, "Das Schema auf dem Praxis-Server (Version " + std::to_string(*version)
                                 + ") ist neuer als dieses Programm (Version " + std::to_string(ServerSchemaVersion)
                                 + "); es bleibt unverändert.");
    if (*version == ServerSchemaVersion) {
        if (!c.run("BEGIN; " + RolesSql() + "COMMIT", f))
            return Fail(message, "Die Rechte der Rolle " + std::string(FilingRole) + " ließen sich nicht setzen: "
                                     + f.reason);
        if (message)
            *message = "Das Schema auf dem Praxis-Server ist schon auf dem Stand (Version "
                + std::to_string(*version) + ").";
        return true;
    }
    if (*version > 0 && initOnly)
        return Fail(message, "Auf dem Praxis-Server liegt ein älteres Schema (Version " + std::to_string(*version)
                                 + "); bitte „pellidor-admin db upgrade“ verwenden.");
    if (*version == 0 && !initOnly)
        return Fail(message, "Auf dem Praxis-Server gibt es noch kein Schema; bitte „pellidor-admin db init“ "
                             "verwenden.");
    // Version 1 is the first; later versions add their steps here, each in
    // the same transaction as the new version number.
    if (!c.run("BEGIN; " + SchemaV1() + RolesSql() + "COMMIT", f)) {
        c.run("ROLLBACK", f);
        return Fail(message, "Das Schema ließ sich nicht anlegen; nichts wurde geändert: " + f.reason);
    }
    if (message)
        *message = "Schema Version " + std::to_string(ServerSchemaVersion) + " auf dem Praxis-Server angelegt; "
            + "die Rolle " + FilingRole + " darf ablegen (GRANT " + FilingRole + " TO <Benutzer>).";
    return true;
}

} // namespace

bool InitServerSchema(const std::string &server, std::string *message)
{
    return Change(server, true, message);
}

bool UpgradeServerSchema(const std::string &server, std::string *message)
{
    return Change(server, false, message);
}

} // namespace records
