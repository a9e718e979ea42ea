#pragma once

// How one book writes its words, from which its chains learn which words are
// the report's and no man's: a word the book writes often and never where a
// name stands («منذ», «سقط», «مجهول») ends a name it follows, where the page
// alone cannot tell it from a rare name («قرثع», «دحيم»). The book's own
// pages are the evidence, so that a page reads the same whatever else the
// library holds and in whatever order its books came. Pure; any thread.

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <utility>

namespace quorvel::Isnad {

class BookWords
{
public:
    // Counts the words of one page's text.
    void addText(const QString& text);
    // Adds the counts of other pages of the same book.
    void add(const BookWords& other);
    // The words, folded as the chain reader folds them, that the book writes
    // often (kOften times at least) and never beside «بن/بنت», after «أبو/أم/
    // ابن/عبد/مولى», as a by-name with «ال» after such a word, nor after a
    // link word in a tenth of its uses.
    QSet<QString> reportWords() const;
    // The words «وX», folded, the book writes as a name ten times less often
    // than X (kGluedRarer): "and" glued to a name («وحماد»), not the name's
    // own first letter («واسع», whose rest the book writes in no name).
    QSet<QString> gluedAnds() const;

    // Fewer uses are too few to tell a rare name from a word of the report.
    static constexpr std::int64_t kOften = 40;
    static constexpr std::int64_t kGluedRarer = 10;

private:
    struct Use
    {
        std::int64_t named = 0;  // beside «بن/بنت», or after a word a name goes on from
        std::int64_t opened = 0; // right after a link word
        std::int64_t seen = 0;
    };
    QHash<QString, Use> uses_;
    // How often each by-name with «ال» follows each word: which of those
    // words are names is known once the book is read.
    QHash<std::pair<QString, QString>, std::int64_t> byNameAfter_;
};

// What a reading of chains knows of the book its text is from: the book's
// report words (BookWords::reportWords) and glued «و» words (gluedAnds),
// and where to note each word the reading asked about, so that a page is
// read again only when the answer to one of them changes. Empty: a text of
// no book, every word a name's.
struct ReportWords
{
    QSet<QString> words;
    QSet<QString> glued;
    QSet<QString>* asked = nullptr;

    // Whether a reading that asked about `askedWords` reads otherwise with
    // these words than with none.
    bool changes(const QSet<QString>& askedWords) const
    {
        return askedWords.intersects(words) || askedWords.intersects(glued);
    }
};

} // namespace quorvel::Isnad
