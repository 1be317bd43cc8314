#pragma once

#include <QIcon>
#include <QPixmap>

// The dialog's small pictures, drawn at run time so they stay sharp at any
// scale and need no resource files.
namespace app::pictures {

QIcon ProgramIcon();
// A sheet of paper with a folded corner.
QPixmap DocumentSymbol(int size, qreal devicePixelRatio = 1.0);
// Head and shoulders.
QPixmap PersonSymbol(int size, qreal devicePixelRatio = 1.0);
QIcon OkIcon();
QIcon CancelIcon();
// A person with a turning arrow: sign in again as someone else.
QIcon ReloginIcon();

} // namespace app::pictures
