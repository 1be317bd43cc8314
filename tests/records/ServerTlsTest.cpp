// TLS to the practice server with the practice's own CA: verify-full
// connects; a certificate of another CA, or a host name the certificate does
// not name, is refused with a German message. A cluster of its own that also
// listens on 127.0.0.1.

#include "fakes/TempDir.h"
#include "records/PgSchema.h"
#include "records/Store.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket again. The close is needed because the cluster has to bind the same port itself.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The script is wrapped in single quotes and so must not contain any; the scripts below use
// escaped double quotes instead. With -e the first failing command ends the script, so 0 means
// that it ran to its end. All output is discarded.
int Shell(const std::string &script)
{
    return std::system(("bash -euc '" + script + "' >/dev/null 2>&1").c_str());
}

TEST(ServerTls, ServerOnly_VerifyFullConnectsAndAWrongCaOrHostIsRefusedInGerman)
{
    fakes::TempDir tmp;
    const std::string t = tmp.str();
    const std::string state = t + "/cluster";
    const std::string port = std::to_string(FreePort());
    ASSERT_EQ(Shell("PELLIDOR_PG_LISTEN=127.0.0.1 PELLIDOR_PG_PORT=" + port + " " + PELLIDOR_TEST_PG_SCRIPT
                    + " start " + state),
              0);
    std::string dir;
    // The start command leaves the cluster's directory in the state file. It serves below both as
    // the socket directory for psql and as the parent of data/.
    std::ifstream(state) >> dir;
    // The practice CA, a server certificate for "localhost" signed by it, and a second CA.
    const std::string certs =
        "cd " + t + "; "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Praxis-CA -keyout ca.key -out ca.crt; "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Fremd-CA -keyout other.key -out other.crt; "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr; "
        "printf \"subjectAltName=DNS:localhost\" > san.ext; "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
        "-out server.crt; "
        "cp server.crt server.key " + dir + "/data/; chmod 600 " + dir + "/data/server.key; "
        "if [ $(id -u) = 0 ]; then chown postgres: " + dir + "/data/server.crt " + dir + "/data/server.key; fi; "
        "printf \"hostssl all postgres 127.0.0.1/32 trust\\n\" >> " + dir + "/data/pg_hba.conf; "
        "psql -h " + dir + " -p " + port + " -U postgres -qAt -c \"ALTER SYSTEM SET ssl = on\" "
        "-c \"SELECT pg_reload_conf()\"; sleep 1";
    ASSERT_EQ(Shell(certs), 0);

    // Ends in a blank so that sslrootcert can be appended directly.
    const std::string base = "port=" + port + " user=postgres dbname=postgres sslmode=verify-full ";
    std::string message;
    // Fatal, because the store opened next needs the schema that is created here.
    ASSERT_TRUE(records::InitServerSchema("host=localhost " + base + "sslrootcert=" + t + "/ca.crt", &message))
        << message;
    std::string reason;
    EXPECT_TRUE(records::OpenRecordStore({"", "host=localhost " + base + "sslrootcert=" + t + "/ca.crt", "ws", "t"},
                                         &reason))
        << reason;

    struct Refusal
    {
        std::string conninfo;
        std::string says;
    };
    const Refusal refusals[] = {
        {"host=localhost " + base + "sslrootcert=" + t + "/other.crt",
         "das Zertifikat des Praxis-Servers localhost (Datenbank postgres) ist nicht von der Praxis-CA "
         "unterschrieben"},
        {"host=127.0.0.1 " + base + "sslrootcert=" + t + "/ca.crt",
         "das Zertifikat des Praxis-Servers 127.0.0.1 (Datenbank postgres) ist für einen anderen Rechnernamen "
         "ausgestellt"},
        {"host=localhost " + base + "sslrootcert=" + t + "/gibt-es-nicht.crt",
         "fehlt die Datei der Praxis-CA " + t + "/gibt-es-nicht.crt"},
        {"host=localhost port=" + port + " user=postgres dbname=postgres sslmode=verify-ca sslrootcert=" + t
             + "/ca.crt",
         "über das Netz ohne „sslmode=verify-full“ (dort steht sslmode=verify-ca)"},
    };
    for (const Refusal &r : refusals) {
        // Cleared so that the sentence of the case before cannot satisfy this one.
        reason.clear();
        EXPECT_FALSE(records::OpenRecordStore({"", r.conninfo, "ws", "t"}, &reason)) << r.conninfo;
        EXPECT_NE(reason.find(r.says), std::string::npos) << reason;
        EXPECT_EQ(reason.find_first_of("\n\t"), std::string::npos) << reason;
    }
    Shell(std::string(PELLIDOR_TEST_PG_SCRIPT) + " stop " + state);
}

} // namespace
