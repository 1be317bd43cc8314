#include "support/WindowManager.h"

#include "support/TextUtil.h"

namespace support {

WindowHandle FindWindowByTitle(std::string &title, WindowManager &windows)
{
    if (text::TrimSpaces(title).empty())
        return 0;
    // Leading spaces stay part of the key; callers see the key afterwards.
    title = text::Upper(text::TrimTrailingSpaces(title));
    // The first match in stacking order wins, so the topmost of several
    // windows with the same title is the one found.
    for (WindowHandle window : windows.TopLevelWindows()) {
        if (window == 0)
            continue;
        std::string caption = windows.WindowTitle(window);
        if (!caption.empty() && text::Upper(caption).find(title) != std::string::npos)
            return window;
    }
    return 0;
}

} // namespace support
