#include "support/X11WindowManager.h"

#include "support/TextUtil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace support {

namespace {

// Windows of other programs may vanish between two requests. Xlib's default
// handler would end the program on the BadWindow that follows; while a trap
// is set, errors are only remembered, so the request counts as failed. The
// handler is the process's, so the one found before is put back.
int g_lastError = 0;

int RememberError(Display *, XErrorEvent *event)
{
    g_lastError = event->error_code;
    return 0;
}

class ErrorTrap
{
public:
    explicit ErrorTrap(Display *display) : m_display(display), m_previous(XSetErrorHandler(RememberError))
    {
        g_lastError = 0;
    }
    ~ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits for the server's answer to everything sent so far.
    bool Failed()
    {
        XSync(m_display, False);
        return g_lastError != 0;
    }

private:
    Display *m_display;
    XErrorHandler m_previous;
};

// Titles beyond this many bytes are not needed to find a window.
constexpr long kMaxPropertyLongs = 16384;

struct Property
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char *data = nullptr;
    ~Property()
    {
        if (data)
            XFree(data);
    }
};

bool GetProperty(Display *display, Window window, Atom name, Atom type, Property &out)
{
    unsigned long after = 0;
    int status = XGetWindowProperty(display, window, name, 0, kMaxPropertyLongs, False, type, &out.type,
                                    &out.format, &out.count, &after, &out.data);
    return status == Success && out.type != None && out.data;
}

bool HasProperty(Display *display, Window window, Atom name)
{
    Property p;
    unsigned long after = 0;
    return XGetWindowProperty(display, window, name, 0, 0, False, AnyPropertyType, &p.type, &p.format, &p.count,
                              &after, &p.data) == Success &&
           p.type != None;
}

// Below a window manager's frame, the program's own window is the one that
// carries WM_STATE.
Window FindClient(Display *display, Window window, Atom wmState, int depth)
{
    if (HasProperty(display, window, wmState))
        return window;
    if (depth > 4)
        return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    Window found = None;
    for (unsigned int i = count; i-- > 0 && found == None;)
        found = FindClient(display, children[i], wmState, depth + 1);
    if (children)
        XFree(children);
    return found;
}

} // namespace

X11WindowManager::X11WindowManager(const std::string &displayName)
{
    m_display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
}

X11WindowManager::~X11WindowManager()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::vector<WindowHandle> X11WindowManager::TopLevelWindows()
{
    std::vector<WindowHandle> result;
    if (!m_display)
        return result;
    ErrorTrap trap(m_display);
    const Window root = DefaultRootWindow(m_display);

    // A window manager keeps the managed windows in stacking order,
    // bottom to top.
    Atom stacking = XInternAtom(m_display, "_NET_CLIENT_LIST_STACKING", True);
    Property list;
    if (stacking != None && GetProperty(m_display, root, stacking, XA_WINDOW, list) && list.format == 32) {
        auto *windows = reinterpret_cast<unsigned long *>(list.data);
        for (unsigned long i = list.count; i-- > 0;)
            result.push_back(static_cast<WindowHandle>(windows[i]));
        return result;
    }

    // Without one, the children of the root window are the stacking order,
    // bottom to top as well.
    Window rootOut = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &rootOut, &parent, &children, &count))
        return result;
    const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Window client = FindClient(m_display, children[i], wmState, 0);
        result.push_back(static_cast<WindowHandle>(client != None ? client : children[i]));
    }
    if (children)
        XFree(children);
    return result;
}

std::string X11WindowManager::WindowTitle(WindowHandle window)
{
    if (!m_display || window == 0)
        return {};
    ErrorTrap trap(m_display);
    Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    {
        Property name;
        if (GetProperty(m_display, window, netName, utf8, name) && name.format == 8 && name.count > 0)
            return std::string(reinterpret_cast<char *>(name.data), name.count);
    }
    Property name;
    if (!GetProperty(m_display, window, XA_WM_NAME, AnyPropertyType, name) || name.format != 8)
        return {};
    std::string_view bytes(reinterpret_cast<char *>(name.data), name.count);
    if (name.type == utf8)
        return std::string(bytes);
    if (name.type == XA_STRING) {
        // ISO 8859-1 by definition of the STRING type.
        std::string out;
        for (char c : bytes)
            text::AppendUtf8(out, static_cast<unsigned char>(c));
        return out;
    }
    // COMPOUND_TEXT and the like: let Xlib convert.
    XTextProperty property{name.data, name.type, name.format, name.count};
    char **list = nullptr;
    int listCount = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(m_display, &property, &list, &listCount) >= Success && list) {
        if (listCount > 0 && list[0])
            out = list[0];
        XFreeStringList(list);
    }
    return out;
}

bool X11WindowManager::SendNotice(WindowHandle window, uint32_t message, uint32_t wParam, int32_t lParamValue)
{
    if (!m_display || window == 0)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, kNoticeAtomName, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(wParam);
    event.xclient.data.l[2] = lParamValue;
    ErrorTrap trap(m_display);
    // Event mask 0: the event goes to the client that created the window.
    Status sent = XSendEvent(m_display, window, False, 0, &event);
    // The round trip makes sure the server has taken (or refused) the event
    // before the program ends.
    return !trap.Failed() && sent != 0;
}

void X11WindowManager::BringToTop(WindowHandle window)
{
    if (!m_display || window == 0)
        return;
    ErrorTrap trap(m_display);
    XRaiseWindow(m_display, window);
    XFlush(m_display);
}

} // namespace support
