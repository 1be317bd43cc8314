#include "records/PgSchema.h"
#include "records/Text.h"

#include "records/PgConnection.h"
#include "records/Schema.h"
#include "support/WorkflowEventColumns.h"

#include <cstdio>

#include <cctype>

namespace records {

const char *const EntryColumnNames[24] = {
    "patientid", "typ", "titel", "matchcode", "gruppe", "file", "subgruppe", "inout", "quelle", "status",
    "symbol", "sort", "note", "hashvalue", "patnrext", "patnr", "patientfallnr", "propertys", "satzid",
    "erstelltvon", "erstelltam", "geaendertam", "tabelle", "druck",
};

namespace {

// Taken by db init and db upgrade; any number a peer is unlikely to choose.
constexpr const char *SchemaLockKey = "7301944120";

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

// Version 2: the filing role reaches the tables only through functions of
// the schema's owner, which write the audit row themselves (its login is the
// session's role, not what the program says); the IDs of a block come from a
// sequence of that block, so no row lock outlives a statement; entries keep
// fields the server's table has no column for; withdrawals, events and audit
// rows carry the id of their operation, so that one whose answer was lost is
// decided by asking for it (or by sending it again, which does nothing twice).
std::string SchemaV2(const std::string &schema)
{
    const std::string definer = " LANGUAGE plpgsql SECURITY DEFINER SET search_path = " + schema + ", pg_temp AS ";
    return "ALTER TABLE patientakte ADD COLUMN extra jsonb;\n"
           "ALTER TABLE audit ADD COLUMN operation uuid UNIQUE, ADD COLUMN claimed_login text;\n"
           "ALTER TABLE events ADD COLUMN operation uuid UNIQUE;\n"
           // Every block known so far gets its sequence, above every ID it gave.
           "DO $$ DECLARE r record; BEGIN FOR r IN SELECT block, max(last_id) AS last FROM (SELECT block, last_id "
           "FROM block_seq UNION ALL SELECT block, max(id) FROM patientakte GROUP BY block) b GROUP BY block LOOP "
           "EXECUTE format('CREATE SEQUENCE %I AS integer START WITH %s', 'block_seq_' || r.block, r.last + 1); "
           "END LOOP; END $$;\n"
           "DROP TABLE block_seq;\n"
           // Made in a transaction of its own (the store calls it when a block
           // has none yet), so that the catalogue rows are never held
           // uncommitted while a workstation finishes its filing.
           "CREATE FUNCTION pellidor_block_open(p_block integer) RETURNS void"
        + definer
        + "$f$ DECLARE v_next bigint; BEGIN\n"
          "IF p_block < 0 OR p_block > 2147484 THEN RAISE EXCEPTION 'Block % gibt es nicht', p_block USING ERRCODE = "
          "'22003'; END IF;\n"
          "IF to_regclass(quote_ident('block_seq_' || p_block)) IS NOT NULL THEN RETURN; END IF;\n"
          "SELECT coalesce(max(id), 0) + 1 INTO v_next FROM patientakte WHERE block = p_block;\n"
          "BEGIN EXECUTE format('CREATE SEQUENCE %I AS integer START WITH %s', 'block_seq_' || p_block, v_next);\n"
          "EXCEPTION WHEN duplicate_table OR unique_violation THEN NULL; END;\n"
          "END $f$;\n"
          // The entry with its checksum row. The shared lock on the copy's
          // name is the one the sweep of leftovers takes exclusively before it
          // removes a copy no committed entry names.
          "CREATE FUNCTION pellidor_ablegen(p_block integer, p_filing_id uuid, p_entry jsonb, p_size bigint, "
          "p_sha256 text, p_algorithm text) RETURNS integer"
        + definer
        + "$f$ DECLARE v_seq regclass := to_regclass(quote_ident('block_seq_' || p_block)); v_id integer;\n"
          "v_state text; v_text text; BEGIN\n"
          "IF v_seq IS NULL THEN RAISE EXCEPTION 'Block % hat noch keine Nummernfolge', p_block USING ERRCODE = "
          "'PB001'; END IF;\n"
          "IF p_entry->>'file' IS NOT NULL THEN PERFORM pg_advisory_xact_lock_shared(" + std::string(CopyLockClass)
        + ", hashtext(p_block || '/' || (p_entry->>'file'))); END IF;\n"
          "v_id := nextval(v_seq);\n"
          "INSERT INTO patientakte SELECT * FROM jsonb_populate_record(NULL::patientakte, p_entry || "
          "jsonb_build_object('block', p_block, 'id', v_id, 'filing_id', p_filing_id));\n"
          "IF p_sha256 IS NOT NULL THEN BEGIN\n"
          "INSERT INTO patientakte_checksum (block, entryid, patientid, size, sha256, algorithm) VALUES (p_block, "
          "v_id, (p_entry->>'patientid')::integer, p_size, p_sha256, p_algorithm);\n"
          // A rule or trigger that refuses the row is named with its table.
          "EXCEPTION WHEN OTHERS THEN GET STACKED DIAGNOSTICS v_state = RETURNED_SQLSTATE, v_text = MESSAGE_TEXT;\n"
          "RAISE EXCEPTION USING ERRCODE = v_state, MESSAGE = v_text, TABLE = 'patientakte_checksum'; END; END IF;\n"
          "RETURN v_id; END $f$;\n"
          // 1: withdrawn, now or by an earlier try of the same operation; 0:
          // the patient has no entry of that number.
          "CREATE FUNCTION pellidor_zuruecknehmen(p_operation uuid, p_block integer, p_id integer, p_patient integer, "
          "p_workstation text, p_login text, p_document text) RETURNS integer"
        + definer
        + "$f$ DECLARE v_entry patientakte; v_sum text; BEGIN\n"
          "IF EXISTS (SELECT 1 FROM audit WHERE operation = p_operation) THEN RETURN 1; END IF;\n"
          "DELETE FROM patientakte_checksum c USING patientakte a WHERE c.block = p_block AND c.entryid = p_id AND "
          "a.block = c.block AND a.id = c.entryid AND a.patientid = p_patient RETURNING c.sha256 INTO v_sum;\n"
          "DELETE FROM patientakte WHERE block = p_block AND id = p_id AND patientid = p_patient RETURNING * INTO "
          "v_entry;\n"
          "IF NOT FOUND THEN RETURN CASE WHEN EXISTS (SELECT 1 FROM audit WHERE operation = p_operation) THEN 1 ELSE 0 "
          "END; END IF;\n"
          "INSERT INTO audit (time, workstation, login, claimed_login, patient, outcome, document, entry, stored, "
          "sha256, reason, filing_id, operation) VALUES (now(), coalesce(p_workstation, ''), session_user, p_login, "
          "p_patient, 'withdrawn', coalesce(p_document, ''), p_id, coalesce(v_entry.file, ''), coalesce(v_sum, ''), "
          "'Eintrag zurückgenommen', v_entry.filing_id, p_operation);\n"
          "RETURN 1; END $f$;\n"
          "CREATE FUNCTION pellidor_ereignis(p_operation uuid, p_created timestamptz, p_values jsonb) RETURNS bigint"
        + definer
        + "$f$ DECLARE v_id bigint; BEGIN\n"
          // Sent again after a lost answer: found without writing anything.
          "SELECT id INTO v_id FROM events WHERE operation = p_operation; IF FOUND THEN RETURN v_id; END IF;\n"
          "INSERT INTO events SELECT * FROM jsonb_populate_record(NULL::events, p_values || jsonb_build_object('id', "
          "nextval('events_id_seq'), 'created', p_created, 'operation', p_operation)) ON CONFLICT (operation) DO "
          "NOTHING RETURNING id INTO v_id;\n"
          "IF v_id IS NULL THEN SELECT id INTO v_id FROM events WHERE operation = p_operation; END IF;\n"
          "RETURN v_id; END $f$;\n"
          "CREATE FUNCTION pellidor_protokoll(p_operation uuid, p_workstation text, p_login text, p_patient integer, "
          "p_outcome text, p_document text, p_entry integer, p_stored text, p_sha256 text, p_reason text, "
          "p_filing_id uuid) RETURNS void"
        + definer
        + "$f$ BEGIN\n"
          "IF EXISTS (SELECT 1 FROM audit WHERE operation = p_operation) THEN RETURN; END IF;\n"
          "INSERT INTO audit (time, workstation, login, claimed_login, patient, outcome, document, entry, stored, "
          "sha256, reason, filing_id, operation) VALUES (now(), coalesce(p_workstation, ''), session_user, p_login, "
          "coalesce(p_patient, 0), coalesce(p_outcome, ''), coalesce(p_document, ''), coalesce(p_entry, 0), "
          "coalesce(p_stored, ''), coalesce(p_sha256, ''), coalesce(p_reason, ''), p_filing_id, p_operation) "
          "ON CONFLICT (operation) DO NOTHING;\n"
          "END $f$;\n"
          "UPDATE pellidor_schema SET version = 2;\n";
}


// Version 3: an entry is filed with typed arguments instead of one JSON
// object (the server no longer builds and takes apart a document per entry),
// and its audit row ("filed", with the session's role as login) is written
// by the same call in the same transaction: an entry never stands without
// its trace, and the filing saves the round trip of a separate audit row.
std::string SchemaV3(const std::string &schema)
{
    std::string args, columns, values;
    for (const char *c : EntryColumnNames) {
        const FieldDef *f = PatientAkteField(c);
        args += std::string(", p_") + c + " " + (f ? ServerType(*f) : std::string("text"));
        columns += std::string(", \"") + c + "\"";
        values += std::string(", p_") + c;
    }
    return "DROP FUNCTION pellidor_ablegen(integer, uuid, jsonb, bigint, text, text);\n"
           "CREATE FUNCTION pellidor_ablegen(p_block integer, p_filing_id uuid"
        + args
        + ", p_size bigint, p_sha256 text, p_algorithm text, p_workstation text, p_login text, p_document text) "
          "RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
        + schema
        + ", pg_temp AS $f$ DECLARE v_seq regclass := to_regclass(quote_ident('block_seq_' || p_block)); "
          "v_id integer; BEGIN\n"
          "IF v_seq IS NULL THEN RAISE EXCEPTION 'Block % hat noch keine Nummernfolge', p_block USING ERRCODE = "
          "'PB001'; END IF;\n"
          // The shared lock on the copy's name is the one the sweep of
          // leftovers takes exclusively before it removes a copy no committed
          // entry names.
          "IF p_file IS NOT NULL THEN PERFORM pg_advisory_xact_lock_shared("
        + std::string(CopyLockClass)
        + ", hashtext(p_block || '/' || p_file)); END IF;\n"
          "v_id := nextval(v_seq);\n"
          "INSERT INTO patientakte (block, id, filing_id"
        + columns + ") VALUES (p_block, v_id, p_filing_id" + values
        + ");\n"
          "IF p_sha256 IS NOT NULL THEN\n"
          "INSERT INTO patientakte_checksum (block, entryid, patientid, size, sha256, algorithm) VALUES (p_block, "
          "v_id, p_patientid, p_size, p_sha256, p_algorithm);\n"
          "END IF;\n"
          "INSERT INTO audit (time, workstation, login, claimed_login, patient, outcome, document, entry, stored, "
          "sha256, reason, filing_id) VALUES (now(), coalesce(p_workstation, ''), session_user, p_login, "
          "coalesce(p_patientid, 0), 'filed', coalesce(p_document, ''), v_id, coalesce(p_file, ''), "
          "coalesce(p_sha256, ''), '', p_filing_id);\n"
          "RETURN v_id; END $f$;\n"
          "UPDATE pellidor_schema SET version = 3;\n";
}

// The rights of version 1: one role for every database of the cluster,
// writing the tables directly. Only made for practices of that version.
std::string RolesV1()
{
    return "DO $$ BEGIN CREATE ROLE pellidor_ablage NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation "
           "THEN NULL; END $$;\n"
           "GRANT SELECT ON pellidor_schema TO pellidor_ablage;\n"
           "GRANT SELECT, INSERT, UPDATE ON block_seq TO pellidor_ablage;\n"
           "GRANT SELECT, INSERT, DELETE ON patientakte, patientakte_checksum TO pellidor_ablage;\n"
           "GRANT SELECT, INSERT ON events, audit TO pellidor_ablage;\n"
           "GRANT SELECT ON events_named TO pellidor_ablage;\n"
           "GRANT USAGE ON SEQUENCE events_id_seq, audit_id_seq TO pellidor_ablage;\n";
}

// The functions the filing role may call. Each name is unique in the
// schema, so rights are given by name, whatever the version's arguments.
constexpr const char *Functions[] = {
    "pellidor_block_open", "pellidor_ablegen", "pellidor_zuruecknehmen", "pellidor_ereignis", "pellidor_protokoll",
};

// The rights of this database's filing role, set anew by every init and
// upgrade: reading what the programs read, and the functions above; nothing
// else, and no other role (PUBLIC included) may connect to the database.
// The role of an older version, shared by every database of the cluster,
// loses what it had here.
std::string RolesSql(const std::string &role, const std::string &database, const std::string &schema)
{
    std::string sql = "DO $$ BEGIN CREATE ROLE " + role
        + " NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;\n"
          "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'pellidor_ablage') THEN "
          "REVOKE ALL ON ALL TABLES IN SCHEMA " + schema + " FROM pellidor_ablage; "
          "REVOKE ALL ON ALL SEQUENCES IN SCHEMA " + schema + " FROM pellidor_ablage; END IF; END $$;\n"
          "REVOKE ALL ON ALL TABLES IN SCHEMA " + schema + " FROM PUBLIC, " + role + ";\n"
          "REVOKE ALL ON ALL SEQUENCES IN SCHEMA " + schema + " FROM PUBLIC, " + role + ";\n"
          "GRANT USAGE ON SCHEMA " + schema + " TO " + role + ";\n"
          "GRANT SELECT ON pellidor_schema, patientakte, patientakte_checksum TO " + role + ";\n";
    for (const char *f : Functions)
        sql += std::string("REVOKE ALL ON FUNCTION ") + f + " FROM PUBLIC;\nGRANT EXECUTE ON FUNCTION " + f + " TO "
            + role + ";\n";
    sql += "REVOKE CONNECT, TEMPORARY ON DATABASE " + database + " FROM PUBLIC;\n"
           "GRANT CONNECT ON DATABASE " + database + " TO " + role + ";\n";
    return sql;
}

// The database, its schema and its filing role, each quoted for SQL.
struct Names
{
    std::string database, schema, role, roleName;
};

std::optional<Names> NamesOf(pg::Connection &c, std::string *message)
{
    pg::Failure f;
    auto r = c.exec("SELECT quote_ident(current_database()), quote_ident(current_schema()), "
                    "quote_ident(current_database() || '_ablage'), current_database() || '_ablage', "
                    "octet_length(current_database())",
                    {}, f);
    if (!r) {
        Fail(message, f.reason);
        return std::nullopt;
    }
    // Longer names would be cut to 63 bytes and could meet another database's role.
    if (r->number(0, 4) > 56) {
        Fail(message, "Der Name der Datenbank ist länger als 56 Bytes; die Rolle der Ablage („<Datenbank>_ablage“) "
                      "hätte keinen eindeutigen Namen. Bitte eine Datenbank mit kürzerem Namen verwenden.");
        return std::nullopt;
    }
    return Names{r->text(0, 0), r->text(0, 1), r->text(0, 2), r->text(0, 3)};
}

bool Change(const std::string &server, bool initOnly, int target, std::string *message)
{
    pg::Connection c;
    pg::Failure f;
    if (!c.connect(server, "pellidor-admin", f))
        return Fail(message, "Keine Verbindung zum Praxis-Server: " + f.reason);
    // The session lock ends with the connection, also when the program is killed.
    if (!c.exec("SELECT pg_advisory_lock($1)", {std::string(SchemaLockKey)}, f))
        return Fail(message, "Die Sperre für die Schemaänderung ließ sich nicht setzen: " + f.reason);
    const auto version = InstalledServerSchema(c, f);
    if (!version)
        return Fail(message, f.reason);
    const auto names = NamesOf(c, message);
    if (!names)
        return false;
    if (*version > ServerSchemaVersion)
        return Fail(message, "Das Schema auf dem Praxis-Server (Version " + std::to_string(*version)
                                 + ") ist neuer als dieses Programm (Version " + std::to_string(ServerSchemaVersion)
                                 + "); es bleibt unverändert.");
    if (*version > 0 && *version < ServerSchemaVersion && initOnly)
        return Fail(message, "Auf dem Praxis-Server liegt ein älteres Schema (Version " + std::to_string(*version)
                                 + "); bitte „pellidor-admin db upgrade“ verwenden.");
    if (*version == 0 && !initOnly)
        return Fail(message, "Auf dem Praxis-Server gibt es noch kein Schema; bitte „pellidor-admin db init“ "
                             "verwenden.");
    // Each version's steps run in the same transaction as its number, and
    // the rights are set anew with them.
    std::string steps;
    if (*version < 1)
        steps += SchemaV1();
    if (*version < 2 && target >= 2)
        steps += SchemaV2(names->schema);
    if (*version < 3 && target >= 3)
        steps += SchemaV3(names->schema);
    steps += target >= 2 ? RolesSql(names->role, names->database, names->schema) : RolesV1();
    if (!c.script("BEGIN; " + steps + "COMMIT", f)) {
        pg::Failure ignored;
        c.run("ROLLBACK", ignored);
        if (*version == ServerSchemaVersion)
            return Fail(message, "Die Rechte der Rolle " + names->roleName + " ließen sich nicht setzen: " + f.reason);
        return Fail(message, "Das Schema ließ sich nicht anlegen; nichts wurde geändert: " + f.reason);
    }
    const std::string grant = "; wer ablegt, braucht sie (GRANT " + names->role + " TO <Benutzer>).";
    if (*version == ServerSchemaVersion) {
        SetError(message, "Das Schema auf dem Praxis-Server ist schon auf dem Stand (Version "
                              + std::to_string(*version) + "); die Rechte der Rolle " + names->roleName
                              + " sind gesetzt" + grant);
        return true;
    }
    SetError(message, (*version == 0 ? "Schema Version " + std::to_string(target) + " auf dem Praxis-Server angelegt"
                                  : "Schema von Version " + std::to_string(*version) + " auf Version "
                                        + std::to_string(ServerSchemaVersion) + " gebracht")
            + "; die Rolle " + names->roleName + " legt nur noch über die Funktionen der Ablage ab und darf sich "
            + "nur mit dieser Datenbank verbinden" + grant);
    return true;
}

} // namespace

std::optional<int> InstalledServerSchema(pg::Connection &c, pg::Failure &f)
{
    // One round trip: a database without the table answers 42P01, and
    // nothing else was asked in that statement.
    auto r = c.exec(InstalledSchemaQuery, {}, f);
    if (!r && f.sqlState == "42P01" && c.isOpen()) {
        f = {};
        return 0;
    }
    if (!r)
        return std::nullopt;
    return static_cast<int>(r->number(0, 0));
}

bool InitServerSchema(const std::string &server, std::string *message)
{
    return Change(server, true, ServerSchemaVersion, message);
}

bool UpgradeServerSchema(const std::string &server, std::string *message)
{
    return Change(server, false, ServerSchemaVersion, message);
}

bool InitOlderServerSchema(const std::string &server, int version, std::string *message)
{
    return Change(server, true, version, message);
}

} // namespace records
