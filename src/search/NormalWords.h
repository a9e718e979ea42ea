#pragma once

// Exact verification over a text already in the normal form (words separated
// by single spaces), its words read in place rather than copied one by one.

#include "search/SearchEngine.h"

#include <QList>
#include <QStringView>

#include <cstddef>

namespace quorvel::NormalWords {

// SearchEngine::evaluate of the text's words, without the rich comparison.
bool evaluate(const SearchEngine::Plan& plan, QStringView normal);

// The words of a text in the normal form into `words`, cleared first.
void split(QStringView normal, QList<QStringView>& words);

// A text's normal words, already apart.
struct Words {
    const QStringView* first = nullptr;
    std::size_t count = 0;
    qsizetype size() const { return qsizetype(count); }
    QStringView operator[](qsizetype i) const { return first[i]; }
};
// The same over words already apart.
bool evaluate(const SearchEngine::Plan& plan, Words words);

} // namespace quorvel::NormalWords
