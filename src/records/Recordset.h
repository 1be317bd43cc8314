#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace records {

class Database;

using FieldValue = std::variant<int64_t, double, std::string>;

// A table opened for adding one row. Fields are assigned one by one, by name
// in any letter case; a value the field cannot hold is refused for that field
// alone and the row keeps the other values. Fields never assigned stay NULL.
class Recordset
{
public:
    // Reads the table's fields (names, DAO types, sizes) from the file.
    bool open(Database &db, const std::string &tableName, std::string *error);

    // The DAO type and size of a field as the file declares it; nullopt when
    // the table has no such field or its type is not one this layer knows.
    std::optional<std::pair<int16_t, int32_t>> field(std::string_view fieldName) const;

    // Dates are given as ISO text "YYYY-MM-DD" (optionally " HH:MM:SS").
    bool set(std::string_view fieldName, FieldValue value, std::string *error);

    // Runs inside the row's transaction, after its INSERT, with the new ID;
    // returning false rolls the row back with it.
    using AlsoInTransaction = std::function<bool(Database &, int64_t id, std::string *error)>;

    // Stores the row in one short write transaction and returns the ID the
    // database gave it, or 0 when nothing was stored (*error says why).
    int64_t update(std::string *error, const AlsoInTransaction &alsoWrite = {});

private:
    struct Field
    {
        std::string name; // as stored in the file
        int16_t type = 0;
        int32_t size = 0;
        bool autoIncrement = false;
        std::optional<FieldValue> value;
    };

    Database *m_db = nullptr;
    std::string m_table;
    std::vector<Field> m_fields;
};

} // namespace records
