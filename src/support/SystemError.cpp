/*
 * Turns an errno value into one line for the user by picking a German phrase in a switch and
 * adding the system's own text in brackets.
 */
#include "support/SystemError.h"

#include <cerrno>
#include <cstring>

namespace support {

std::string SystemErrorText(int error)
{
    const char *german = nullptr;
    switch (error) {
    // A used-up quota looks like a full disk to the user, so both share a phrase; the bracketed
    // text still tells them apart.
    case ENOSPC:
    case EDQUOT:
        german = "auf dem Datenträger ist kein Platz mehr frei";
        break;
    case ENOENT:
        german = "die Datei oder der Ordner ist nicht vorhanden";
        break;
    case EACCES:
    case EPERM:
        german = "der Zugriff wurde verweigert";
        break;
    case EROFS:
        german = "der Datenträger ist schreibgeschützt";
        break;
    case EIO:
        german = "Ein-/Ausgabefehler des Datenträgers";
        break;
    case EISDIR:
        german = "der Pfad nennt einen Ordner, keine Datei";
        break;
    case ENAMETOOLONG:
        german = "der Dateiname ist zu lang";
        break;
    case EEXIST:
        german = "eine Datei dieses Namens ist schon vorhanden";
        break;
    case ENOTDIR:
        german = "ein Teil des Pfades ist kein Ordner";
        break;
    case ELOOP:
        german = "der Pfad enthält zu viele Verweise";
        break;
    case ETXTBSY:
    case EBUSY:
        german = "die Datei ist gerade in Benutzung";
        break;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        german = "dem System fehlen gerade Mittel (Arbeitsspeicher oder Dateien)";
        break;
    // On Linux EWOULDBLOCK has the same value, so it lands here and cannot get its own case label.
    case EAGAIN:
        german = "die Datei ist gerade nicht bereit";
        break;
    case ENXIO:
        german = "am anderen Ende ist niemand (Gerät oder Pipe ohne Gegenstelle)";
        break;
    // Keeps german from being null for any other number, 0 included; only the bracketed text then
    // names the cause.
    default:
        german = "Fehler des Systems";
        break;
    }
    // strerror may reuse its buffer on a later call, so its text is copied into the result at
    // once.
    return std::string(german) + " (" + std::strerror(error) + ")";
}

} // namespace support
