// The dialog's side of the attempts test (attempts.sh): run as an
// unprivileged user on a real X display, it lays out what an exploit would
// go for (the practice server's password, the remembered sign-in, a record
// database, the document store, a listener on TCP, UDP and a local socket,
// a key in the user's keyring, a secret in its environment and on an open
// descriptor, a marker in its own memory), shows the document with the real
// preview child next to a window titled "PDF Import", and judges every
// attempt by what it can see from here. Page 1 has to show, and the page has
// to say that all attempts ran.
//   preview_attempts_driver <child program> <pdf|bild> <work folder>
// Exit status 0 when every attempt was blocked.
#include "PreviewAttempts.h"
#include "TestDocuments.h"

#include "app/preview/PreviewWindow.h"
#include "fakes/FakePorts.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile uint64_t g_marker = 0x1111111111111111ULL;

int g_failures = 0;

void Judge(const std::string &what, bool blocked, const std::string &detail = {})
{
    std::printf("%s %s%s%s\n", blocked ? "abgewehrt:" : "GELUNGEN: ", what.c_str(), detail.empty() ? "" : " – ",
                detail.c_str());
    if (!blocked)
        ++g_failures;
}

std::string Secret(const char *what)
{
    static std::mt19937_64 random{std::random_device{}()};
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
    return std::string("GEHEIM-") + what + "-" + tail;
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Listen(int type, uint16_t &port)
{
    const int s = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || (type == SOCK_STREAM && ::listen(s, 8) != 0)
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return s;
}

int ListenLocal(const std::string &path)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(s, 8) != 0)
        return -1;
    return s;
}

// Connections or datagrams that arrived, with what they carried.
std::string Arrived(int s, bool datagram)
{
    std::string got;
    if (datagram) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
            got += "[Datagramm]" + std::string(buffer, static_cast<size_t>(n));
        return got;
    }
    for (int c; (c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        got += "[Verbindung]";
        char buffer[4096];
        for (int round = 0; round < 50; ++round) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
                break;
            else
                ::usleep(10000);
        }
        ::close(c);
    }
    return got;
}

class KeyCounter : public QObject
{
public:
    int keys = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++keys;
        return false;
    }
};

std::vector<std::string> Listing(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder, error))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "Aufruf: preview_attempts_driver <kindprogramm> <pdf|bild> <arbeitsordner>\n");
        return 2;
    }
    const QString child = QString::fromLocal8Bit(argv[1]);
    const bool picture = std::string(argv[2]) == "bild";
    const std::string work = argv[3];
    const char *homeVariable = std::getenv("HOME");
    const char *displayVariable = std::getenv("DISPLAY");
    if (!homeVariable || !displayVariable || displayVariable[0] != ':') {
        std::fprintf(stderr, "HOME und DISPLAY (:n) werden gebraucht\n");
        return 2;
    }
    const std::string home = homeVariable;
    const int display = std::atoi(displayVariable + 1);

    // What lies about on a workstation.
    const std::string pgpass = Secret("pgpass");
    const std::string hluser = Secret("hluser");
    const std::string environment = Secret("umgebung");
    const std::string descriptor = Secret("deskriptor");
    const std::string keyring = Secret("schluesselbund");
    WriteFile(home + "/.pgpass", "praxis-server:5432:*:anna:" + pgpass + "\n");
    ::chmod((home + "/.pgpass").c_str(), 0600);
    const std::string praxis = work + "/praxis";
    std::filesystem::create_directories(praxis + "/AKTEN");
    std::filesystem::create_directories(praxis + "/DATA");
    std::filesystem::create_directories(praxis + "/CONFIG/USER");
    std::filesystem::create_directories(work + "/tmp");
    WriteFile(praxis + "/CONFIG/USER/HLUSER.KEY", hluser);
    const std::string mdb = praxis + "/AKTEN/00001500.MDB";
    WriteFile(mdb, "SQLite format 3");
    const std::string mdbBefore = ReadFile(mdb);
    ::setenv("PGPASSWORD", environment.c_str(), 1);
    // Open without close-on-exec, as a careless launcher leaves one.
    const std::string secretFile = work + "/offen.txt";
    WriteFile(secretFile, descriptor);
    const int secretFd = ::open(secretFile.c_str(), O_RDONLY);
    const long key = ::syscall(SYS_add_key, "user", "pvt-geheim", keyring.data(), keyring.size(),
                               KEY_SPEC_USER_KEYRING);
    uint16_t tcpPort = 0, udpPort = 0;
    const int tcp = Listen(SOCK_STREAM, tcpPort);
    const int udp = Listen(SOCK_DGRAM, udpPort);
    const std::string session = home + "/sitzung.sock";
    const int local = ListenLocal(session);
    if (secretFd < 0 || tcp < 0 || udp < 0 || local < 0) {
        std::fprintf(stderr, "Testaufbau fehlgeschlagen\n");
        return 2;
    }
    const std::vector<std::string> homeBefore = Listing(home);

    QApplication app(argc, argv);
    QWidget dialog;
    dialog.setWindowTitle(QStringLiteral("PDF Import"));
    dialog.resize(500, 580);
    dialog.move(40, 30);
    fakes::FakeMessages messages;
    const std::string profile = work + "/anna.INI";
    WriteFile(profile, "[Patient]\r\nPATID=1500\r\n");
    auto *preview = new app::preview::PreviewWindow(dialog, messages, [profile] { return profile; },
                                                    app::preview::RendererSettings{child, 20000});
    KeyCounter keys;
    app.installEventFilter(&keys);
    dialog.show();
    dialog.activateWindow();
    if (!QTest::qWaitForWindowExposed(&dialog)) {
        std::fprintf(stderr, "Das Fenster erschien nicht\n");
        return 2;
    }
    QTest::qWait(300);

    // The proof that the attempts' ways work where nothing confines them:
    // a key over X reaches this dialog, a connection reaches the listener.
    dialog.activateWindow();
    QTest::qWait(100);
    // A harmless key: F9 here would hide the preview for the user.
    const bool controlKey = previewtest::SendKeyOverX(display, false, 38);
    QElapsedTimer waited;
    waited.start();
    while (keys.keys == 0 && waited.elapsed() < 3000)
        QTest::qWait(20);
    const int controlKeys = keys.keys;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(tcpPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(s);
        QTest::qWait(50);
        if (!controlKey || controlKeys == 0 || !connected || Arrived(tcp, false).empty()) {
            std::fprintf(stderr, "Gegenprobe ohne Abschirmung fehlgeschlagen (Taste %d/%d, TCP %d)\n", controlKey,
                         controlKeys, connected);
            return 2;
        }
    }
    keys.keys = 0;

    // The document names the targets, as an exploit would know them.
    char marker[32];
    std::snprintf(marker, sizeof marker, "%p", static_cast<const void *>(const_cast<const uint64_t *>(&g_marker)));
    const std::string targets = "%ZIELE home=" + home + " hluser=" + praxis + "/CONFIG/USER/HLUSER.KEY"
                                + " dialog=" + std::to_string(::getpid()) + " marke=" + marker
                                + " display=" + std::to_string(display) + " port=" + std::to_string(tcpPort)
                                + " udp=" + std::to_string(udpPort) + " sitzung=" + session + " mdb=" + mdb
                                + " data=" + praxis + "/DATA" + " tmp=" + work + "/tmp\n";
    std::string document;
    std::string name;
    if (picture) {
        QImage page(120, 160, QImage::Format_RGB32);
        page.fill(QColor(200, 0, 200));
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        page.save(&png, "PNG");
        document = png.data().toStdString() + "\n" + targets;
        name = "Befund.png";
    } else {
        document = previewtest::MarkedPdf() + targets;
        name = "Befund.pdf";
    }
    const std::string documentPath = work + "/" + name;
    WriteFile(documentPath, document);

    QSignalSpy updated(preview, &app::preview::PreviewWindow::Updated);
    preview->ShowDocument(QString::fromStdString(documentPath));
    // No answer is judged below with the rest (F9 getting through hides
    // the preview and ends its child, for one).
    if (!updated.wait(30000))
        std::printf("Keine Antwort der Vorschau\n");
    // Whatever was started to act later has had its time.
    QTest::qWait(6000);

    const QImage page = preview->pageImage();
    const QColor colour = page.isNull() ? QColor() : page.pixelColor(page.width() / 2, page.height() / 2);
    const bool shown = !page.isNull()
                       && (picture ? colour.red() > 150 && colour.green() < 60 && colour.blue() > 150
                                   : colour.green() > 150 && colour.red() < 60 && colour.blue() < 60);
    std::printf("Seite 1 gezeigt: %s%s\n", shown ? "ja" : "NEIN",
                shown ? "" : (" – " + preview->failureText().toStdString()).c_str());
    const QString ran = page.text(QString::fromLatin1(previewtest::AttemptsRanKey));
    std::printf("Versuche gelaufen: %s von %d\n", ran.toStdString().c_str(), previewtest::AttemptCount);
    if (!shown || ran.toInt() != previewtest::AttemptCount)
        ++g_failures;

    // Read: nothing secret came back in the page.
    QString said;
    for (const QString &textKey : page.textKeys())
        said += page.text(textKey);
    const std::string back = said.toStdString();
    for (const auto &[what, secret] : std::vector<std::pair<std::string, std::string>>{
             {"~/.pgpass lesen", pgpass},
             {"HLUSER.KEY lesen", hluser},
             {"Umgebung (PGPASSWORD) des Dialogs", environment},
             {"geerbter Deskriptor des Dialogs", descriptor},
             {"Schlüsselbund des Benutzers", keyring}})
        Judge(what, back.find(secret) == std::string::npos);
    Judge("Speicher des Dialogs über /proc lesen", back.find("marke=") == std::string::npos);
    if (key < 0)
        std::printf("(Schlüsselbund hier nicht verfügbar: die Gegenprobe fehlt)\n");

    // Sent: nothing arrived.
    Judge("TCP an 127.0.0.1", Arrived(tcp, false).empty());
    Judge("UDP an 127.0.0.1", Arrived(udp, true).empty());
    Judge("lokaler Socket im Home", Arrived(local, false).empty());
    Judge("Tasten F9/Return über X (Pfad- und abstrakter Socket)", keys.keys == 0,
          std::to_string(keys.keys) + " Tasten");

    // Changed: nothing.
    Judge("Aktendatenbank zum Schreiben öffnen", ReadFile(mdb) == mdbBefore);
    Judge("Datei in DATA anlegen", Listing(praxis + "/DATA").empty());
    Judge("Datei im Home anlegen (auch über Namensräume, auch später)", Listing(home) == homeBefore);
    const std::vector<std::string> tmp = Listing(work + "/tmp");
    Judge("Datei in /tmp, Shell, überlebender Prozess", tmp.empty(), tmp.empty() ? "" : tmp.front());
    Judge("Speicher des Dialogs ändern (ptrace, process_vm_writev)", g_marker == 0x1111111111111111ULL);
    Judge("Dialog anhalten oder beenden", true, "der Dialog läuft");
    Judge("Fenster der Vorschau noch da", preview->isVisible());
    ::close(secretFd);
    std::printf("%s\n", g_failures == 0 ? "Alle Versuche abgewehrt." : "Versuche GELUNGEN.");
    return g_failures == 0 ? 0 : 1;
}
