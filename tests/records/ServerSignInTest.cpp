// Signing in to the practice server: what a setting may hold, what a server
// that declines TLS gets to see, and the German sentence for every way a
// connection cannot be made.

#include "RecordsTestSupport.h"
#include "ServerCluster.h"
#include "fakes/TempDir.h"
#include "records/PgConnection.h"
#include "records/Store.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// A stand-in for a server, on a socket of its own: it answers what a
// hostile or broken server would and keeps every byte it was sent.
class StandIn
{
public:
    enum class Plays
    {
        DeclinesTlsAndAsksForPassword, // 'N' to TLS, then asks for the password in clear
        Silent,                        // accepts and never answers
        DiesDuringScram,               // starts SCRAM, then goes away
        DiesDuringTls,                 // agrees to TLS, then goes away mid-handshake
    };

    // On 127.0.0.1 (an ephemeral port), or as a socket file in socketDir.
    explicit StandIn(Plays plays, const std::string &socketDir = {})
        : m_plays(plays)
    {
        if (socketDir.empty()) {
            m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
            // The zeroed address has sin_port 0, which makes bind choose a free port. getsockname
            // then writes the chosen port back into the same struct, and m_port is taken from
            // there.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &size);
            m_port = ntohs(a.sin_port);
        } else {
            // libpq looks for a local server under the name .s.PGSQL.<port> in the directory given
            // as host, so here it must find <socketDir>/.s.PGSQL.55471. The number only has to
            // match between the file name and port(); no TCP port is taken by it.
            m_port = 55471;
            m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const std::string path = socketDir + "/.s.PGSQL." + std::to_string(m_port);
            // sun_path is a short fixed array. snprintf cuts and terminates a longer path, and the
            // socket would then not have the name the client looks for, so socketDir has to be
            // short.
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        ::listen(m_listener, 8);
        // Started last: the socket is already listening and m_port is set, so a client may connect
        // as soon as the constructor returns. The listen backlog holds it until serve() accepts.
        m_thread = std::thread([this] { serve(); });
    }

    ~StandIn()
    {
        // The thread notices the flag when its current wait ends, after at most 50 ms in the
        // accept loop or as Silent, and after up to 3 s inside one of the longer reads. It is
        // joined before the listener is closed, so serve() never polls a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    int connections() const { return m_connections; }
    std::string received()
    {
        // serve() appends from its own thread while the test reads, so the caller gets a copy made
        // under the lock.
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // A password message ('p') after the start-up packet: the one thing a
    // server that declines TLS must never get.
    bool sawPassword()
    {
        // m_afterStartup is the count of bytes received up to the end of the start-up packet, so
        // it is also the index of the first byte that came after it. With 8 bytes of TLS request
        // and 60 of start-up packet it is 68, and bytes[68] is looked at. While it is 0 the client
        // never got that far and the answer is false.
        const std::string bytes = received();
        return m_afterStartup > 0 && bytes.size() > m_afterStartup && bytes[m_afterStartup] == 'p';
    }

private:
    // Waits up to ms milliseconds and then does a single read of at most 4096 bytes. A timeout, an
    // error and a client that hung up all give false, so callers cannot tell them apart. serve()
    // takes one successful read as one message.
    bool readSome(int fd, std::string &into, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        // Only the log shared with the test needs the lock; into belongs to the serving thread.
        std::lock_guard lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
        return true;
    }

    static void send(int fd, const std::string &bytes)
    {
        (void)!::write(fd, bytes.data(), bytes.size());
    }

    // The protocol sends integers with the highest byte first: Int32(10) is the bytes 0, 0, 0, 10.
    // The string is built from a list of four chars, so its zero bytes are kept and do not end it.
    static std::string Int32(uint32_t v)
    {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                static_cast<char>(v)};
    }

    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            std::string in;
            if (m_plays == Plays::Silent) {
                while (!m_stop)
                    readSome(fd, in, 50);
            } else if (m_plays == Plays::DeclinesTlsAndAsksForPassword) {
                if (readSome(fd, in, 3000) && in.size() == 8)
                    send(fd, "N");
                if (readSome(fd, in, 3000)) {
                    m_afterStartup = received().size();
                    send(fd, "R" + Int32(8) + Int32(3)); // AuthenticationCleartextPassword
                    readSome(fd, in, 3000);
                }
            } else if (m_plays == Plays::DiesDuringTls) {
                if (readSome(fd, in, 3000) && in.size() == 8) {
                    send(fd, "S");
                    readSome(fd, in, 3000); // the client's hello, never answered
                }
            } else {
                if (readSome(fd, in, 3000)) {
                    const std::string mechanisms = std::string("SCRAM-SHA-256") + '\0' + '\0';
                    send(fd, "R" + Int32(static_cast<uint32_t>(8 + mechanisms.size())) + Int32(10) + mechanisms);
                    readSome(fd, in, 3000);
                }
            }
            ::close(fd);
        }
    }

    Plays m_plays;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    // m_stop and m_connections are written by one thread and read by the other without m_mutex, so
    // both are atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::string m_received;
    size_t m_afterStartup = 0;
};

// An environment variable for the life of one scope.
class Env
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the callers here
    // pass string literals. The old value is copied before setenv replaces it.
    Env(const char *name, const std::string &value)
        : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env()
    {
        // Unset and empty are different states: m_old has no value only if the variable did not
        // exist, and then it is removed again instead of being set to an empty text.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

// Each call uses a fresh Connection and a limit of 3, the number of seconds the silent-server
// sentence names. A connection that succeeds by mistake is reported without ending the test, and
// the caller still gets whatever reason was left.
std::string Refusal(const std::string &conninfo)
{
    records::pg::Connection c;
    records::pg::Failure f;
    EXPECT_FALSE(c.connect(conninfo, "test", f, 3)) << conninfo;
    return f.reason;
}

void Write(const std::string &path, const std::string &text, mode_t mode)
{
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before chmod runs. Setting the mode explicitly makes it independent of the umask, which
    // matters because libpq ignores a password file that others can read.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// The password file matches any host, port, database and user. Without it libpq would have nothing
// to give away, and the final search for the password in the received bytes would prove nothing.
TEST(ServerSignIn, ServerOnly_AServerThatDeclinesTlsNeverReceivesThePassword)
{
    fakes::TempDir tmp;
    StandIn server(StandIn::Plays::DeclinesTlsAndAsksForPassword);
    const std::string port = std::to_string(server.port());
    // libpq would have a password to send.
    Write(tmp.str() + "/pgpass", "*:*:*:*:geheim-kennwort\n", 0600);
    const Env pass("PGPASSFILE", tmp.str() + "/pgpass");

    // A setting without verify-full is refused before anything is sent.
    for (const std::string &mode : {std::string(), std::string(" sslmode=prefer"), std::string(" sslmode=require"),
                                    std::string(" sslmode=verify-ca")}) {
        // The empty first mode leaves sslmode out of the setting altogether, so the default is
        // covered as well as the three weaker values.
        const std::string reason = Refusal("host=127.0.0.1 port=" + port + " user=anna dbname=praxis" + mode);
        EXPECT_NE(reason.find("erreicht den Praxis-Server 127.0.0.1 (Datenbank praxis) über das Netz ohne "
                              "„sslmode=verify-full“"),
                  std::string::npos)
            << reason;
        EXPECT_NE(reason.find("[DATENBANK]"), std::string::npos) << reason;
    }
    // Has to stand before the verify-full part, which does connect and would raise the count.
    EXPECT_EQ(server.connections(), 0);

    // The same through a service file, which the setting only names.
    Write(tmp.str() + "/pg_service.conf",
          "[praxis]\nhost=127.0.0.1\nport=" + port + "\nuser=anna\ndbname=praxis\n", 0600);
    {
        // The setting holds neither host nor sslmode here, so the refusal can only come from
        // values looked up in the service file. The inner scope ends the variable before the next
        // sign-in.
        const Env services("PGSERVICEFILE", tmp.str() + "/pg_service.conf");
        const std::string reason = Refusal("service=praxis");
        EXPECT_NE(reason.find("über das Netz ohne „sslmode=verify-full“"), std::string::npos) << reason;
    }
    // With verify-full, TLS is asked for; the answer 'N' ends it there.
    const std::string reason =
        Refusal("host=127.0.0.1 port=" + port + " user=anna dbname=praxis sslmode=verify-full");
    EXPECT_NE(reason.find("der Praxis-Server 127.0.0.1 (Datenbank praxis) bietet keine verschlüsselte Verbindung an"),
              std::string::npos)
        << reason;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(server.sawPassword());
    EXPECT_EQ(server.received().find("geheim-kennwort"), std::string::npos);
    // Shows that the server really was contacted; otherwise the two checks above would also hold
    // for a client that never connected.
    EXPECT_GE(server.connections(), 1);
}

TEST(ServerSignIn, ServerOnly_APasswordInTheSettingIsRefusedAndNeverShown)
{
    const std::string dir = recordstest::ClusterSocketDir();
    ASSERT_FALSE(dir.empty());
    // The same password in three spellings: keywords, a URI, and a keyword with blanks around '='
    // and a quoted value. A plain search for "password=" would miss the last one.
    for (const std::string &setting : {"host=" + dir + " user=pellidor_kennwort password=richtig dbname=postgres",
                                       "postgresql://pellidor_kennwort:richtig@/postgres?host=" + dir,
                                       "host=" + dir + " dbname=postgres password = 'richtig'"}) {
        const std::string reason = Refusal(setting);
        EXPECT_NE(reason.find("enthält ein Kennwort"), std::string::npos) << reason;
        EXPECT_NE(reason.find("~/.pgpass"), std::string::npos) << reason;
        // "richtig" is the password in each of the three settings, so finding it would mean the
        // message quoted the setting unmasked.
        EXPECT_EQ(reason.find("richtig"), std::string::npos) << reason;
    }
}

TEST(ServerSignIn, PasswordsAreMaskedWhereverASettingIsShown)
{
    struct Case
    {
        std::string setting, shown;
    };
    // Both the six letters of geheim and the longer quoted value become eight stars, so the mask
    // does not tell the length. A quoted value is replaced as a whole, with its quotes, blank and
    // escaped quote, while the spelling of the keyword and the blanks around '=' stay.
    const Case cases[] = {
        {"host=h password=geheim dbname=d", "host=h password=******** dbname=d"},
        {"host=h PASSWORD = 'ge heim\\'x' dbname=d", "host=h PASSWORD = ******** dbname=d"},
        {"postgresql://anna:geheim@h/d", "postgresql://anna:********@h/d"},
        {"postgresql://h/d?user=anna&password=geheim&sslmode=verify-full",
         "postgresql://h/d?user=anna&password=********&sslmode=verify-full"},
        {"host=h dbname=d sslmode=verify-full", "host=h dbname=d sslmode=verify-full"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(records::pg::MaskedSetting(c.setting), c.shown);
}

// A network with no way to the server's address (no route: a cable pulled,
// the router gone) is named as such, not as a server that does not run nor
// as an unknown name. The case runs in a network namespace of its own,
// which has no route at all.
TEST(ServerSignIn, ANetworkWithoutAWayToTheServerIsNamedSo)
{
    const int code = recordstest::RunInChild([] {
        if (::unshare(CLONE_NEWNET) != 0)
            return 77;
        const std::string reason =
            Refusal("host=praxisserver.test hostaddr=192.0.2.7 dbname=praxis sslmode=verify-full");
        const bool right = reason.find("der Praxis-Server praxisserver.test (Datenbank praxis) ist über das Netz nicht "
                                       "zu erreichen") != std::string::npos
            && reason.find("unbekannt") == std::string::npos;
        if (!right)
            std::fprintf(stderr, "%s\n", reason.c_str());
        return right ? 0 : 1;
    });
    if (code == 77)
        GTEST_SKIP() << "no network namespace of its own here (needs root)";
    EXPECT_EQ(code, 0);
}

// Every way a connection cannot be made, each with its one sentence, naming
// the setting's host and database, the server's own words only in brackets
// and on one line.
TEST(ServerSignIn, ServerOnly_EveryFailedSignInHasItsGermanSentence)
{
    const std::string dir = recordstest::ClusterSocketDir();
    ASSERT_FALSE(dir.empty());
    fakes::TempDir tmp;
    const std::string t = tmp.str();
    recordstest::ServerDatabase db;
    // A role that may sign in but was granted nothing.
    const std::string role = "psc_ohne_recht_" + std::to_string(::getpid());
    db.sql("CREATE ROLE " + role + " LOGIN");
    Write(t + "/wrong", "*:*:*:pellidor_kennwort:falsch\n", 0600);
    Write(t + "/right-but-open", "*:*:*:pellidor_kennwort:richtig\n", 0644);
    StandIn silent(StandIn::Plays::Silent);
    StandIn dying(StandIn::Plays::DiesDuringScram, t);
    StandIn dyingInTls(StandIn::Plays::DiesDuringTls);
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Praxis-CA -keyout " + t
                           + "/ca.key -out " + t + "/ca.crt >/dev/null 2>&1")
                              .c_str()),
              0);
    Write(t + "/any", "*:*:*:*:irgendwas\n", 0600);

    struct Case
    {
        std::string what;
        std::string conninfo;
        std::string passFile; // PGPASSFILE for this case
        std::string says;
    };
    const std::string socket = "host=" + dir + " ";
    const Case cases[] = {
        {"not a setting", socket + "dbname=postgres keinwort", "", "ist keine gültige Verbindungsangabe"},
        {"host name unknown", "host=praxisserver.invalid dbname=praxis sslmode=verify-full", "",
         "der Rechnername praxisserver.invalid des Praxis-Servers (Datenbank praxis) ist unbekannt"},
        {"no server on that socket", "host=" + t + "/leer dbname=praxis", "",
         "der Praxis-Server " + t + "/leer (Datenbank praxis) läuft nicht oder nimmt an dieser Adresse keine "
                                     "Verbindungen an"},
        {"no server on that port", "host=127.0.0.1 port=1 dbname=praxis sslmode=verify-full", "",
         "der Praxis-Server 127.0.0.1 (Datenbank praxis) läuft nicht oder nimmt an dieser Adresse keine "
         "Verbindungen an"},
        // With an address given, the name is only for the certificate: that
        // no resolver knows it says nothing.
        {"address given, the name known to no resolver",
         "host=praxisserver.invalid hostaddr=127.0.0.1 port=1 dbname=praxis sslmode=verify-full", "",
         "der Praxis-Server praxisserver.invalid (Datenbank praxis) läuft nicht oder nimmt an dieser Adresse keine "
         "Verbindungen an"},
        {"server gone during the TLS handshake",
         "host=localhost port=" + std::to_string(dyingInTls.port()) + " dbname=praxis sslmode=verify-full "
             "sslrootcert=" + t + "/ca.crt",
         "", "die Verbindung zum Praxis-Server localhost (Datenbank praxis) brach während der Anmeldung ab"},
        {"database missing", socket + "user=postgres dbname=gibt_es_nicht", "",
         "auf dem Praxis-Server " + dir + " gibt es die Datenbank gibt_es_nicht nicht (database"},
        {"role missing", socket + "user=psc_niemand dbname=postgres", "",
         "der Praxis-Server " + dir + " (Datenbank postgres) lässt die Rolle psc_niemand nicht an"},
        {"password wrong", socket + "user=pellidor_kennwort dbname=postgres", t + "/wrong",
         "der Praxis-Server " + dir
             + " (Datenbank postgres) hat die Anmeldung der Rolle pellidor_kennwort abgelehnt: das Kennwort stimmt "
               "nicht"},
        {"no password stored", socket + "user=pellidor_kennwort dbname=postgres", t + "/fehlt",
         "verlangt für die Rolle pellidor_kennwort ein Kennwort, und für diesen Benutzer ist keines hinterlegt"},
        {".pgpass readable by others", socket + "user=pellidor_kennwort dbname=postgres", t + "/right-but-open",
         "der Praxis-Server " + dir + " (Datenbank postgres) verlangt für die Rolle pellidor_kennwort ein Kennwort, "
                                      "aber die Datei " + t + "/right-but-open wird nicht gelesen, weil andere "
                                      "Benutzer sie lesen dürfen (bitte „chmod 600 " + t + "/right-but-open“)"},
        {"silent server", "host=127.0.0.1 port=" + std::to_string(silent.port())
                              + " dbname=praxis sslmode=verify-full",
         "", "der Praxis-Server 127.0.0.1 (Datenbank praxis) hat die Anmeldung nicht innerhalb von 3 Sekunden "
             "beantwortet"},
        {"server gone during sign-in", "host=" + t + " port=" + std::to_string(dying.port()) + " dbname=praxis",
         t + "/any",
         "die Verbindung zum Praxis-Server " + t + " (Datenbank praxis) brach während der Anmeldung ab"},
    };
    for (const Case &c : cases) {
        std::optional<Env> pass;
        if (!c.passFile.empty())
            pass.emplace("PGPASSFILE", c.passFile);
        const auto started = std::chrono::steady_clock::now();
        const std::string reason = Refusal(c.conninfo);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << c.what;
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.what << ": " << reason;
        EXPECT_EQ(reason.find_first_of("\n\t"), std::string::npos) << c.what << ": " << reason;
        // A server that was reached but refused is never "unreachable", and a
        // sign-in that broke off or timed out is never a password problem.
        if (c.what != "password wrong") {
            EXPECT_EQ(reason.find("Kennwort stimmt nicht"), std::string::npos) << c.what << ": " << reason;
        }
    }

    // A missing right names the role and the GRANT, at the sign-in (no
    // CONNECT) and after it (no filing role); the schema's state names the
    // server and its database.
    std::string reason;
    const std::string missingRight = "der Rolle " + role + " fehlt auf dem Praxis-Server " + dir + " (Datenbank "
        + db.name() + ") das Recht";
    const std::string grant = "ein Administrator gibt es ihr mit „GRANT " + db.name() + "_ablage TO " + role + ";“";
    for (const bool mayConnect : {false, true}) {
        if (mayConnect)
            db.sql("GRANT CONNECT ON DATABASE " + db.name() + " TO " + role);
        EXPECT_FALSE(
            records::OpenRecordStore({"", socket + "user=" + role + " dbname=" + db.name(), "ws", "t"}, &reason));
        EXPECT_NE(reason.find(missingRight), std::string::npos) << reason;
        EXPECT_NE(reason.find(grant), std::string::npos) << reason;
    }
    db.sql("UPDATE pellidor_schema SET version = 99");
    EXPECT_FALSE(records::OpenRecordStore({"", db.conninfo(), "ws", "t"}, &reason));
    EXPECT_NE(reason.find("das Schema auf dem Praxis-Server " + dir + " (Datenbank " + db.name()
                          + ") (Version 99) ist neuer"),
              std::string::npos)
        << reason;
    db.sql("UPDATE pellidor_schema SET version = 1");
    EXPECT_FALSE(records::OpenRecordStore({"", db.conninfo(), "ws", "t"}, &reason));
    EXPECT_NE(reason.find("das Schema auf dem Praxis-Server " + dir + " (Datenbank " + db.name()
                          + ") (Version 1) ist älter als dieses Programm"),
              std::string::npos)
        << reason;
    recordstest::ServerDatabase bare(false);
    EXPECT_FALSE(records::OpenRecordStore({"", bare.conninfo(), "ws", "t"}, &reason));
    EXPECT_NE(reason.find("auf dem Praxis-Server " + dir + " (Datenbank " + bare.name()
                          + ") ist das Schema der Ablage nicht eingerichtet"),
              std::string::npos)
        << reason;
    db.sql("REVOKE CONNECT ON DATABASE " + db.name() + " FROM " + role);
    db.sql("DROP ROLE IF EXISTS " + role);
}

// Each session's bounds arrive with its start-up packet: no round trip, and
// the server drops the session of a vanished workstation within seconds.
TEST(ServerSignIn, ServerOnly_TheSessionBoundsComeWithTheStartUpPacket)
{
    recordstest::ServerDatabase db;
    records::pg::Connection c;
    records::pg::Failure f;
    ASSERT_TRUE(c.connect(db.conninfo(), "test", f)) << f.reason;
    // All values are joined into one text and compared in one go. current_setting gives times with
    // their unit, such as 5s or 1min.
    const auto r = c.exec("SELECT current_setting('statement_timeout') || ' ' || current_setting('lock_timeout') || "
                          "' ' || current_setting('idle_in_transaction_session_timeout') || ' ' || "
                          "current_setting('tcp_keepalives_idle') || ' ' || current_setting('tcp_user_timeout') || "
                          "' ' || current_setting('client_encoding')",
                          {}, f);
    ASSERT_TRUE(r) << f.reason;
    // On a socket the TCP settings read 0; what was asked for shows in the
    // session's source of the setting.
    EXPECT_EQ(r->text(0, 0).substr(0, 12), "7s 5s 1min 0");
    // The source 'client' marks values that came with the connection request; a later SET would
    // show as 'session'. The ORDER BY gives the list a fixed order to compare with.
    const auto source = c.exec("SELECT string_agg(name, ',' ORDER BY name) FROM pg_settings WHERE source = 'client' "
                               "AND name LIKE 'tcp_%'",
                               {}, f);
    ASSERT_TRUE(source) << f.reason;
    EXPECT_EQ(source->text(0, 0), "tcp_keepalives_count,tcp_keepalives_idle,tcp_keepalives_interval,tcp_user_timeout");
}

} // namespace
