#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

using WindowHandle = uint32_t; // 0 means no window

// The platform's top-level windows.
class WindowManager
{
public:
    virtual ~WindowManager() = default;
    // Top-level windows in stacking order, topmost first. No display: empty.
    virtual std::vector<WindowHandle> TopLevelWindows() = 0;
    virtual std::string WindowTitle(WindowHandle window) = 0;
    // Delivers the record-window notice (message, wParam and the value lParam
    // points to) and waits until the display has taken it. False when nothing
    // could be delivered.
    virtual bool SendNotice(WindowHandle window, uint32_t message, uint32_t wParam, int32_t lParamValue) = 0;
    virtual void BringToTop(WindowHandle window) = 0;
};

// The first top-level window whose title contains the search key in any
// letter case; 0 when there is none. Upper-cases and right-trims title in place
// (unless it is blank, in which case nothing is searched).
WindowHandle FindWindowByTitle(std::string &title, WindowManager &windows);

} // namespace support
