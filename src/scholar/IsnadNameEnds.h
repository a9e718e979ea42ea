#pragma once

// Where the names of a piece between two link words end, and the words after
// them that name no one. Internal to src/scholar/Isnad*.cpp.

#include "scholar/IsnadSegment.h"

#include <QStringList>
#include <QStringView>

namespace quorvel::Isnad::detail {

// Where a name's words would end before the first word the text writes in
// no name: that many words, the token there. None when `words` is negative.
struct NameEnd
{
    qsizetype words = -1;
    qsizetype token = 0;
    qsizetype strayWords = -1; // the same before the first word of a shape no name word has
    qsizetype strayToken = 0;
};

// Where the report's text begins in the piece anyway, the name ends before the
// first word the text writes in no name.
void shortenToNames(const QStringList& t, QStringList& words, const NameEnd& end, QStringView nextLink,
                    const PageNames& names, Piece& rest);

// A name holding a word of a shape no name word has ends before the first
// word the text writes in no name; false when no name is left.
bool endBeforeStray(const QStringList& t, QStringList& words, const NameEnd& end, QStringView nextLink,
                    const PageNames& names, Piece& rest);

// The words after a name that its book writes often and never in a name are
// the report's, and go.
void dropReportWords(QStringList& words, NameEnd& end, const PageNames& names);

// Words that name no one: none opens a name, one is a report word.
bool namesNoMan(const QStringList& words, const PageNames& names);

// Men described and not named, past whom the chain goes on.
bool namesMenNotNamed(const QStringList& words, const PageNames& names, QStringView nextLink, const Piece& rest);

} // namespace quorvel::Isnad::detail
