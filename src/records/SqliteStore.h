#pragma once

#include "records/Store.h"

#include <memory>
#include <string>

namespace records {

// The record store as SQLite files below the record store root, one per
// block. Keeps the database of the block last used open, so the steps of one
// filing (limits, duplicate lookup, entry, withdrawal) share one connection.
std::unique_ptr<RecordStore> OpenSqliteStore(const std::string &recordStoreRoot);

} // namespace records
