// The yardstick for the start-up benchmark: the smallest Qt Widgets program
// that maps a dialog with the same title.
#include <QApplication>
#include <QDialog>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("PDF Import"));
    dialog.resize(500, 590);
    dialog.show();
    return app.exec();
}
