#pragma once

#include "records/Store.h"

#include <memory>
#include <string>

namespace records {

// The record store on the practice server that `server` (a libpq
// connection string or service=NAME) names. nullptr with a German *reason
// when the server cannot be reached, or its schema is missing, older or
// newer than this program knows: the program never changes the schema.
// With deferSchemaCheck only the connection is made here; the schema is
// checked with the first statement (see StoreSettings).
std::unique_ptr<RecordStore> OpenServerStore(const std::string &server, const std::string &applicationName,
                                             std::string *reason, bool deferSchemaCheck = false);

// For tests and benchmarks: the bare connection behind a server store.
namespace pg {
class Connection;
}
pg::Connection *ConnectionOf(RecordStore &store);
// The process id of the server session behind a server store, "" for others.
std::string ServerPidOf(RecordStore &store);

} // namespace records
