#include "support/Standardprozeduren.h"

namespace support {

void CenterForm(CenterableForm &form)
{
    // Each edge is set on its own: one that fails does not keep the other.
    try {
        form.SetLeft(static_cast<float>((form.ScreenWidth() - form.Width()) / 2));
    } catch (...) {
    }
    try {
        form.SetTop(static_cast<float>((form.ScreenHeight() - form.Height()) / 2));
    } catch (...) {
    }
}

} // namespace support
