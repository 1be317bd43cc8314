#pragma once

// What the preview's child program (pellidor-vorschau) and the dialog say to
// each other. The child is called as
//
//   pellidor-vorschau [--ohne-abschirmung] --seite <n> --kante <pixels> -- <document>
//
// and writes to its standard output a header of "key value" lines, an empty
// line, and then the page as PNG (only when the header says "ergebnis ok").
// Keys: ergebnis (ok or the reason it failed, see below), seiten (number of
// pages), geraet, inode, groesse, mtime, mtime_ns, ctime, ctime_ns (the
// document as it was read). Unknown keys are ignored, so either side may learn new ones.
namespace app::preview {

inline constexpr const char *ChildProgramName = "pellidor-vorschau";

// Reasons the child gives for not sending a page.
inline constexpr const char *ResultOk = "ok";
inline constexpr const char *ResultUnreadable = "nicht-lesbar";   // cannot be opened
inline constexpr const char *ResultNotAFile = "keine-datei";      // folder, device, FIFO
inline constexpr const char *ResultBroken = "defekt";             // renderer refused the content
inline constexpr const char *ResultUnknownType = "unbekannt";     // neither PDF nor a known image
inline constexpr const char *ResultTooLarge = "zu-gross";         // over the memory allowance
inline constexpr const char *ResultTooSlow = "zu-langsam";        // over the processor time allowance
inline constexpr const char *ResultCrashed = "absturz";           // renderer died of a signal
inline constexpr const char *ResultChanged = "geaendert";         // document changed while it was read
inline constexpr const char *ResultNoPage = "keine-seite";        // the page asked for does not exist
inline constexpr const char *ResultNoRenderer = "kein-renderer";  // pdftoppm/pdfinfo missing
inline constexpr const char *ResultUnconfined = "ungeschuetzt";   // no confinement here, and none waived

// The page the child sends is never larger than this, whatever it is asked;
// the dialog reads at most this much from the child.
inline constexpr int MaxEdgePixels = 2400;
inline constexpr long long MaxOutputBytes = 48LL << 20;

} // namespace app::preview
