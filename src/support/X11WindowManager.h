#pragma once

#include "support/WindowManager.h"

#include <string>

struct _XDisplay;

namespace support {

// Top-level windows of an X11 display. Without a display there are no
// windows and no notice can be delivered.
class X11WindowManager final : public WindowManager
{
public:
    // An empty name means $DISPLAY.
    explicit X11WindowManager(const std::string &displayName = {});
    ~X11WindowManager() override;
    X11WindowManager(const X11WindowManager &) = delete;
    X11WindowManager &operator=(const X11WindowManager &) = delete;

    bool HasDisplay() const { return m_display != nullptr; }

    std::vector<WindowHandle> TopLevelWindows() override;
    std::string WindowTitle(WindowHandle window) override;
    bool SendNotice(WindowHandle window, uint32_t message, uint32_t wParam, int32_t lParamValue) override;
    void BringToTop(WindowHandle window) override;

private:
    _XDisplay *m_display = nullptr;
};

// Type of the ClientMessage that carries the record-window notice.
constexpr const char *kNoticeAtomName = "_NORVEX_WINDOW_MESSAGE";

} // namespace support
