#pragma once

// A page's links as the store holds them, written as a reader writes them,
// and as the isnad panel draws them.

#include "core/Library.h"
#include "core/SQLiteDB.h"
#include "scholar/Isnad.h"
#include "scholar/PanelText.h"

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

// The isnad panel's text for a page of the library at `path`; empty when
// the library or the page cannot be opened.
inline QString isnadPanel(const QString& path, std::int64_t pageId)
{
    const auto lib = Library::open(path);
    const auto page = lib ? lib->page(pageId) : std::nullopt;
    return page ? PanelText::isnad(*lib, *page).plain() : QString();
}

} // namespace quorvel::test
