/*
 * Loads libpq with dlopen at first use and fills a table of function pointers, with one dlsym for
 * each name in the header's list. Load does this once and keeps the outcome; LoadLibPq reports it
 * and Pq hands out the table. LoadLibPq must therefore have succeeded before a pointer from Pq is
 * called.
 */
#include "records/LibPq.h"

#include <dlfcn.h>

#include <mutex>

namespace records::pg {

namespace {

// The soname of the client library of every supported server version.
constexpr const char *LibraryName = "libpq.so.5";

struct Loaded
{
    LibPq api;
    bool ok = false;
    std::string why;
};

Loaded &Load()
{
    static Loaded loaded;
    static std::once_flag once;
    // The outcome is final, a failure included: a library installed later is noticed only after a
    // restart of the program. Threads that arrive during the first call wait here until it ends.
    std::call_once(once, [] {
        // Kept for the life of the process: connections may live as long.
        void *handle = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *error = ::dlerror();
            loaded.why = std::string("die Client-Bibliothek des Praxis-Servers (") + LibraryName
                         + ", Paket libpq5) ließ sich nicht laden (" + (error ? error : "unbekannter Grund") + ")";
            return;
        }
        // Turns false at the first missing name; later gaps leave the text alone, so `why` names
        // that first one.
        bool complete = true;
#define PELLIDOR_LIBPQ_RESOLVE(name)                                                                                  \
    loaded.api.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                   \
    if (!loaded.api.name && complete) {                                                                               \
        complete = false;                                                                                             \
        loaded.why = std::string("die Client-Bibliothek des Praxis-Servers (") + LibraryName                         \
                     + ") ist zu alt: ihr fehlt " #name " (PostgreSQL 14 oder neuer wird gebraucht)";                  \
    }
        PELLIDOR_LIBPQ_FUNCTIONS(PELLIDOR_LIBPQ_RESOLVE)
#undef PELLIDOR_LIBPQ_RESOLVE
        loaded.ok = complete;
    });
    return loaded;
}

} // namespace

const LibPq *LoadLibPq(std::string *why)
{
    Loaded &loaded = Load();
    if (!loaded.ok && why)
        *why = loaded.why;
    return loaded.ok ? &loaded.api : nullptr;
}

const LibPq &Pq()
{
    return Load().api;
}

} // namespace records::pg
