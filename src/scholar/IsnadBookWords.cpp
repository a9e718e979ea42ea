#include "scholar/IsnadBookWords.h"

#include "scholar/IsnadSegment.h"
#include "scholar/IsnadWords.h"

#include <algorithm>

namespace quorvel::Isnad {

namespace {

using detail::fold;

bool isLink(const QString& folded) { return detail::isLinkVerb(folded) || folded == u"\u0639\u0646"; } // عن

// A word a name goes on from: a lineage word or a kunya's, «عبد» or «مولى»,
// alone or after «و» («وابن عمر»).
bool carriesName(const QString& folded)
{
    const auto carries = [](const QString& w) {
        return detail::isLineageWord(w) || detail::isOneOf(w, {u"ابو", u"ابي", u"ابا", u"ام", u"عبد", u"مولي"});
    };
    return carries(folded) || (folded.startsWith(u'\u0648') && carries(folded.mid(1)));
}

// In at least a tenth of its uses after a link word, a word opens names
// often enough to be one («رسول» of «عن رسول الله»).
constexpr std::int64_t kOpensOneIn = 10;

// A word names are joined by, alone or after «و» («وابن», «وأبو»): it is in
// no name of its own, and always in some man's.
bool joinsNames(const QString& folded)
{
    const auto joins = [](const QString& w) {
        return detail::isSonsOf(w) || detail::continuesName(w) || detail::isKinWord(w);
    };
    return carriesName(folded) || joins(folded) || (folded.startsWith(u'\u0648') && joins(folded.mid(1)));
}

} // namespace

void BookWords::addText(const QString& text)
{
    const QStringList t = detail::tokens(detail::readText(text));
    QString previous; // folded; empty after a stop
    for (qsizetype k = 0; k < t.size(); ++k) {
        if (detail::isStop(t[k])) {
            previous.clear();
            continue;
        }
        const QString f = fold(t[k]);
        const QString next = k + 1 < t.size() && !detail::isStop(t[k + 1]) ? fold(t[k + 1]) : QString();
        Use& use = uses_[f];
        ++use.seen;
        if ((!previous.isEmpty() && carriesName(previous)) || detail::isLineageWord(next))
            ++use.named;
        if (!previous.isEmpty() && isLink(previous))
            ++use.opened;
        if (!previous.isEmpty() && detail::isByName(f))
            ++byNameAfter_[{previous, f}];
        previous = f;
    }
}

void BookWords::add(const BookWords& other)
{
    for (auto it = other.uses_.cbegin(); it != other.uses_.cend(); ++it) {
        Use& use = uses_[it.key()];
        use.named += it->named;
        use.opened += it->opened;
        use.seen += it->seen;
    }
    for (auto it = other.byNameAfter_.cbegin(); it != other.byNameAfter_.cend(); ++it)
        byNameAfter_[it.key()] += *it;
}

QSet<QString> BookWords::reportWords() const
{
    // A by-name after a word the book writes in a name is a name's word.
    QSet<QString> described;
    for (auto it = byNameAfter_.cbegin(); it != byNameAfter_.cend(); ++it) {
        const Use previous = uses_.value(it.key().first);
        if (previous.named > 0 || previous.opened > 0)
            described.insert(it.key().second);
    }
    QSet<QString> words;
    for (auto it = uses_.cbegin(); it != uses_.cend(); ++it)
        if (it->seen >= kOften && it->named == 0 && kOpensOneIn * it->opened < it->seen && !isLink(it.key())
            && !joinsNames(it.key()) && !described.contains(it.key()))
            words.insert(it.key());
    return words;
}

QSet<QString> BookWords::gluedAnds() const
{
    const auto nameUses = [](const Use& use) { return use.named + use.opened; };
    QSet<QString> words;
    for (auto it = uses_.cbegin(); it != uses_.cend(); ++it) {
        const QString& word = it.key();
        if (!word.startsWith(u'\u0648') || word.size() < 3)
            continue;
        const Use rest = uses_.value(word.mid(1));
        if (nameUses(rest) >= kGluedRarer * std::max<std::int64_t>(nameUses(*it), 1))
            words.insert(word);
    }
    return words;
}

} // namespace quorvel::Isnad
