#pragma once

#include <QApplication>

namespace uitest {

// One QApplication for the whole test program (offscreen platform, set by
// the test registration). Created on first use and kept until exit.
inline QApplication &App()
{
    static int argc = 1;
    static char name[] = "app_ui_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

inline int Twips(double twips, double dpi)
{
    return static_cast<int>(twips * dpi / 1440.0 + 0.5);
}

} // namespace uitest
