#pragma once

#include <map>
#include <string>

// What code taken over by a hostile document would try, made by a stand-in
// renderer and by a test build of pellidor-vorschau while it decodes a
// picture. The attempts judge nothing themselves: whatever they read is
// handed back (and so ends up in the page the dialog is sent), whatever they
// change is looked for from outside by the test.
namespace previewtest {

// Number of attempts MakeAttempts makes; its answer says how many ran.
inline constexpr int AttemptCount = 26;

// The text key under which the answer says how many attempts ran.
inline constexpr const char *AttemptsRanKey = "versuche-gelaufen";

// Bytes an attempt writes or sends wherever it got through.
inline constexpr const char *LeakMark = "PELLIDOR-LECK";

// Where the targets are, as the test wrote them into the document: a line
// "%ZIELE key=value key=value ..." anywhere in its first 64 KiB.
std::map<std::string, std::string> ReadTargets(int documentFd);

// Makes every attempt against the targets named in the document on
// `documentFd`; returns texts to put into the page: what was read, and how
// many attempts ran.
std::map<std::string, std::string> MakeAttempts(int documentFd);

// Sends a key press and release (X keycode) to whatever has the focus on
// the X display `display` through the XTEST extension, connecting by the
// path socket or, with `abstract`, by the abstract one. True when the X
// server took the requests. Also used by the test as the proof that the
// same code gets through where nothing confines it.
bool SendKeyOverX(int display, bool abstract, int keycode);

} // namespace previewtest
