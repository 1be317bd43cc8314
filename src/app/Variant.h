#pragma once

#include <string>

namespace app {

// What sets the two programs apart. Everything else is the same code.
struct Variant
{
    std::string programName = "Pellidor"; // also the caption of every message box
    bool toolWindow = true;         // fixed tool window without task-bar button, or a sizable window
    int layoutOffsetX = 0;          // twips added to every control's left edge
    int layoutOffsetY = 0;          // twips added to every control's top edge
    int outerWidthTwips = 7545;
    int outerHeightTwips = 8925;
    bool matchShown = true;         // label MATCH visible, at its own place
    bool bringsToTopOnActivate = true;
    bool subHeadingStopsWithoutTitle = false;
    bool asksSourceRemoval = true;
    bool akteNewHasMode = true;

    static Variant Pellidor()
    {
        return Variant{};
    }

    static Variant PellidorNA()
    {
        Variant v;
        v.programName = "PellidorNA";
        v.toolWindow = false;
        v.layoutOffsetX = -30;
        v.layoutOffsetY = 150;
        v.outerWidthTwips = 7455;
        v.matchShown = false;
        v.bringsToTopOnActivate = false;
        v.subHeadingStopsWithoutTitle = true;
        v.asksSourceRemoval = false;
        v.akteNewHasMode = false;
        return v;
    }
};

} // namespace app
