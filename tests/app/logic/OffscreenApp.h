#pragma once

#include <QApplication>

namespace logictest {

// One QApplication for the whole test program, on Qt's offscreen platform
// unless the run names another; for the tests that need real widgets or a
// real event loop beside the scripted ports.
inline void OffscreenApplication()
{
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pellidor_logic_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives for the whole test program
}

} // namespace logictest
