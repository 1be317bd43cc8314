// The child program's confinement on this machine and on machines that lack
// a layer (preview_without_layers refuses the system calls as such a
// machine does): it says which layer is missing, uses the others, and shows
// nothing with none but its limits unless STDCONF.INI allows that.
#include "PreviewTestSupport.h"

#include "app/preview/PreviewRenderer.h"

#include <QProcess>

#include <sys/stat.h>

namespace previewtest {
namespace {

struct ChildRun
{
    int status = -1;
    QByteArray out;
    QString err;
};

ChildRun RunChild(const QStringList &arguments, const QString &layers = {})
{
    QProcess process;
    if (layers.isEmpty()) {
        process.setProgram(ChildProgram());
        process.setArguments(arguments);
    } else {
        process.setProgram(QStringLiteral(PELLIDOR_WITHOUT_LAYERS));
        process.setArguments(QStringList{layers, ChildProgram()} + arguments);
    }
    process.start();
    process.waitForFinished(60000);
    ChildRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString ResultOf(const QByteArray &out)
{
    for (const QByteArray &line : out.left(out.indexOf("\n\n")).split('\n'))
        if (line.startsWith("ergebnis "))
            return QString::fromLatin1(line.mid(9));
    return {};
}

class ConfinementTest : public PreviewTest
{
};

// The report names every layer, and its verdict matches its exit status.
TEST_F(ConfinementTest, CheckNamesEveryLayerAndItsVerdict)
{
    const ChildRun run = RunChild({QStringLiteral("--pruefen")});
    const QString report = QString::fromUtf8(run.out);
    for (const char *layer : {"Grenzen für Speicher", "Namensräume", "Landlock", "seccomp"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(layer))) << layer;
    EXPECT_EQ(run.status == 0, report.contains(QStringLiteral("Ergebnis: vollständig abgeschirmt.")))
        << report.toStdString();
}

struct MissingLayers
{
    const char *layers;
    std::vector<const char *> said; // what stderr says is missing
    int checkStatus;                 // of --pruefen
    const char *result;              // of a page, without --ohne-abschirmung
};

void PrintTo(const MissingLayers &c, std::ostream *out)
{
    *out << c.layers;
}

class WithoutLayers : public ConfinementTest, public ::testing::WithParamInterface<MissingLayers>
{
};

TEST_P(WithoutLayers, SaysWhatIsMissingAndUsesTheRest)
{
    const MissingLayers &c = GetParam();
    const std::string doc = write("Befund.pdf", MarkedPdf());
    const QStringList page{QStringLiteral("--seite"), QStringLiteral("1"), QStringLiteral("--kante"),
                           QStringLiteral("300"), QStringLiteral("--"), QString::fromStdString(doc)};
    const ChildRun run = RunChild(page, QString::fromLatin1(c.layers));
    EXPECT_EQ(ResultOf(run.out), QString::fromLatin1(c.result)) << run.err.toStdString();
    for (const char *said : c.said)
        EXPECT_EQ(run.err.count(QString::fromUtf8(said)), 1) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), static_cast<qsizetype>(c.said.size())) << run.err.toStdString();

    // Allowed to run with what there is: the page shows.
    const ChildRun allowed = RunChild(QStringList{QStringLiteral("--ohne-abschirmung")} + page,
                                      QString::fromLatin1(c.layers));
    EXPECT_EQ(ResultOf(allowed.out), QStringLiteral("ok")) << allowed.err.toStdString();

    const ChildRun check = RunChild({QStringLiteral("--pruefen")}, QString::fromLatin1(c.layers));
    EXPECT_EQ(check.status, c.checkStatus) << check.out.toStdString();
    for (const char *said : c.said)
        EXPECT_TRUE(QString::fromUtf8(check.out).contains(QString::fromUtf8(said))) << check.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, WithoutLayers,
    ::testing::Values(
        MissingLayers{"namensraeume", {"Eigene Namensräume (Benutzer, Netz, Prozesse) nicht möglich"}, 1, "ok"},
        MissingLayers{"landlock", {"Landlock nicht verfügbar"}, 1, "ok"},
        MissingLayers{"namensraeume,landlock",
                      {"Eigene Namensräume (Benutzer, Netz, Prozesse) nicht möglich", "Landlock nicht verfügbar"},
                      1,
                      "ok"},
        MissingLayers{"namensraeume,landlock,seccomp",
                      {"Eigene Namensräume (Benutzer, Netz, Prozesse) nicht möglich", "Landlock nicht verfügbar",
                       "Systemaufruf-Filter (seccomp) nicht anwendbar"},
                      4,
                      "ungeschuetzt"}),
    [](const ::testing::TestParamInfo<MissingLayers> &info) {
        std::string name = info.param.layers;
        std::replace(name.begin(), name.end(), ',', '_');
        return name;
    });

// The dialog's side: with nothing but the limits, the preview says why it
// shows nothing, unless STDCONF.INI allows it; then page 1 shows.
TEST_F(ConfinementTest, NothingButLimitsShowsOnlyWhereTheSettingAllowsIt)
{
    const std::string stdconf = tmp.write("CONFIG/STDCONF.INI", "[PROGRAM]\r\nIMPORTSHOWALLGROUPS=0\r\n");
    EXPECT_FALSE(app::preview::MayRunUnconfined(stdconf));
    const std::string allowing = tmp.write("CONFIG/STDCONF2.INI", "[PROGRAM]\r\nIMPORTPREVIEWUNCONFINED=1\r\n");
    EXPECT_TRUE(app::preview::MayRunUnconfined(allowing));

    // The child as a machine without any layer starts it.
    const std::string wrapper = tmp.write("ohne-schichten.sh", std::string("#!/bin/sh\nexec '") + PELLIDOR_WITHOUT_LAYERS
                                                                   + "' namensraeume,landlock,seccomp '"
                                                                   + ChildProgram().toStdString() + "' \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    const std::string doc = write("Befund.pdf", MarkedPdf());
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        dialog = std::make_unique<QWidget>();
        dialog->resize(500, 580);
        app::preview::RendererSettings settings{QString::fromStdString(wrapper), 20000};
        settings.mayRunUnconfined = app::preview::MayRunUnconfined(allowed ? allowing : stdconf);
        preview = new app::preview::PreviewWindow(*dialog, messages, [this] { return profile; }, settings);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        preview->ShowDocument(QString::fromStdString(doc));
        ASSERT_TRUE(waitForPage(*preview, 30000));
        if (allowed) {
            EXPECT_TRUE(preview->failureText().isEmpty()) << preview->failureText().toStdString();
            EXPECT_TRUE(IsNear(ColourAt(preview->pageImage(), 0.25, 0.25), {255, 0, 0}));
        } else {
            EXPECT_EQ(preview->failureText(),
                      QStringLiteral("Keine Vorschau möglich: Dieser Rechner kann die Darstellung nicht abschirmen "
                                     "(siehe „pellidor-vorschau --pruefen“), und STDCONF.INI erlaubt sie ohne "
                                     "Abschirmung nicht."));
        }
        close();
    }
}

} // namespace
} // namespace previewtest
