#pragma once

// A page's links as the store holds them, written as a reader writes them.

#include "core/SQLiteDB.h"
#include "scholar/Isnad.h"

#include <QStringList>

#include <cstdint>

namespace quorvel::test {

// "student > teacher" for each stored link of the page, sorted.
inline QStringList pageLinks(SQLiteDB& db, std::int64_t page)
{
    QStringList out;
    for (const auto& [student, teacher] : Isnad::storedLinks(db, page))
        out.append(student.name + QStringLiteral(" > ") + teacher.name);
    out.sort();
    return out;
}

} // namespace quorvel::test
