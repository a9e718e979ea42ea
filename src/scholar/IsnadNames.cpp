#include "scholar/IsnadSegment.h"
#include "scholar/IsnadWords.h"

// Which words a text's own chains write as names.

namespace quorvel::Isnad::detail {

namespace {

bool isWord(const QStringList& t, qsizetype k) { return k >= 0 && k < t.size() && !isStop(t[k]); }

// A link word, «وحدثنا» and «فحدثني» among them.
bool isLink(const QString& f)
{
    const auto bare = [](const QString& w) { return isLinkVerb(w) || w == u"عن"; };
    return bare(f) || ((f.startsWith(u'\u0648') || f.startsWith(u'\u0641')) && bare(f.mid(1)));
}

// Whether the name that holds t[k] may close after it: a stop, a link or
// saying word, a lineage or joining word, a by-name, a word no name holds
// («مالك قراءة عليه», «أبي هريرة رفعه»), or a second narrator
// with «و» whose name is among `known` («عن وكيع وسفيان», not «عن غير واحد»).
bool closesAfter(const QStringList& t, qsizetype k, const QSet<QString>& known)
{
    if (!isWord(t, k + 1))
        return true;
    const QString& next = t[k + 1];
    const QString f = fold(next);
    if (isLink(f) || isGlue(f) || isLineageWord(f) || continuesName(next) || isByName(f) || isNotName(f))
        return true;
    return f.startsWith(u'\u0648') && f.size() > 2
        && (known.contains(f.mid(1)) || continuesName(next.mid(1)) || isKinWord(next.mid(1)));
}

} // namespace

PageNames::PageNames(const QStringList& t, const ReportWords& report) : tokens_(t), report_(report), every_(false)
{
    for (const QString& token : t)
        if (!isStop(token))
            written_.insert(fold(token));
    collect(t, {});
    // A second narrator after «و» is known once the names are.
    collect(t, named_ + opened_);
}

void PageNames::collect(const QStringList& t, const QSet<QString>& known)
{
    for (qsizetype k = 0; k < t.size(); ++k) {
        if (!isWord(t, k))
            continue;
        const QString f = fold(t[k]);
        // «وأبو معاوية», «وابن جريج»: the «و» joins two narrators.
        const QString joining = f.startsWith(u'\u0648') && f.size() > 2 ? t[k].mid(1) : t[k];
        if (isLineageWord(fold(joining)) || isSonsOf(fold(joining))) {
            if (isWord(t, k - 1))
                named_.insert(fold(t[k - 1]));
            if (isWord(t, k + 1))
                named_.insert(fold(t[k + 1]));
        } else if (continuesName(joining) && isWord(t, k + 1)) {
            named_.insert(fold(t[k + 1]));
        } else if (isLink(f) && isWord(t, k + 1) && closesAfter(t, k + 1, known)) {
            opened_.insert(fold(t[k + 1]));
        }
    }
}

bool PageNames::holds(const QString& word) const
{
    const QString f = fold(word);
    return every_ || named_.contains(f) || opened_.contains(f) || continuesName(word) || isLineageWord(f)
        || isSonsOf(f) || isKinWord(word) || isByName(f);
}

bool PageNames::opensName(const QString& word) const
{
    const QString f = fold(word);
    return every_ || named_.contains(f) || opened_.contains(f) || continuesName(word) || isLineageWord(f)
        || isKinWord(word) || isByName(f);
}

bool PageNames::names(const QString& word) const
{
    const QString f = fold(word);
    const auto named = [&](const QString& w) { return named_.contains(w) || opened_.contains(w); };
    return every_ || named(f) || (f.startsWith(u'\u0648') && f.size() > 2 && named(f.mid(1)));
}

bool PageNames::reports(const QString& word) const
{
    const QString f = fold(word);
    return reportsAsWritten(word) || (f.startsWith(u'\u0648') && f.size() > 3 && reportsAsWritten(f.mid(1)));
}

bool PageNames::reportsAsWritten(const QString& word) const
{
    return !every_ && asks(report_.words, fold(word));
}

bool PageNames::asks(const QSet<QString>& bookWords, const QString& folded) const
{
    if (report_.asked)
        report_.asked->insert(folded);
    return bookWords.contains(folded);
}

bool PageNames::ownWaw(const QString& word) const
{
    if (every_ || !word.startsWith(u'\u0648') || word.size() < 3)
        return false;
    // «ووكيع», «وإسحاق»: no name begins with «وو», «وأ» or «وإ».
    if (isOneOf(word.mid(1, 1), {u"\u0648", u"\u0623", u"\u0625"}))
        return false;
    const QString f = fold(word);
    const QString rest = word.mid(1);
    const bool whole = named_.contains(f) || opened_.contains(f);
    const bool after = named_.contains(f.mid(1)) || opened_.contains(f.mid(1)) || continuesName(rest) || isKinWord(rest);
    if (!whole || after)
        return false;
    // «أبي وبقية بن الوليد»: a page may write only the whole word, where
    // its book names «بقية» far more often.
    return !asks(report_.glued, f);
}

bool PageNames::splitsName(const QString& first, const QString& second) const
{
    if (every_)
        return false;
    // Asked of every two words a piece holds: the one look-up first.
    const QString whole = fold(first + second);
    if (!named_.contains(whole) && !opened_.contains(whole))
        return false;
    // «و» or «ح» written apart joins names or turns routes.
    const auto apart = [](const QString& word) { return word == u"\u0648" || word == u"\u062D"; };
    if (apart(first) || apart(second))
        return false;
    // «بن عمر أن النبي» is no «عمران»: «أن» is a word of the sentence.
    const auto onlyBeside = [&](const QString& word, qsizetype side) {
        if (holds(word) || isNotName(fold(word)))
            return false;
        for (qsizetype k = 0; k < tokens_.size(); ++k)
            if (tokens_[k] == word && tokens_.value(k + side) != (side > 0 ? second : first))
                return false;
        return true;
    };
    return onlyBeside(first, 1) || onlyBeside(second, -1);
}

bool PageNames::strays(const QString& word, const QString& previous) const
{
    const QString f = fold(word);
    // «سمع جده حريثا»: a name's accusative is the name the text writes.
    const bool accusative = f.endsWith(u'\u0627') && named_.contains(f.chopped(1));
    if (every_ || named_.contains(f) || accusative || continuesName(word) || isLineageWord(f) || isSonsOf(f)
        || isKinWord(word) || isByName(f))
        return false;
    if (isTellingVerb(f))
        return true;
    // A word with a pronoun has no name's shape even where the text writes
    // it between two link words («حدثنا مشايخنا عن»); as written, for
    // «عروة» and «المثنى» end in other letters. «مولاتي», «مولاي»: the
    // narrator's own relation.
    constexpr qsizetype shortestVerb = 4;
    if (f.size() >= shortestVerb
        && (word.endsWith(u"\u062A\u0647") || word.endsWith(u"\u0648\u0647") || word.endsWith(u"\u0646\u064A")
            || word.endsWith(u"\u0647\u0627") || word.endsWith(u"\u0647\u0645") || word.endsWith(u"\u062A\u064A")
            || word.endsWith(u"\u0627\u064A"))) // ته، وه، ني، ها، هم، تي، اي
        return true;
    // «مشايخنا», «خبرنا»; not a name's accusative («حصنا», «دخينا», «سنانا»).
    if (f.size() > shortestVerb && word.endsWith(u"\u0646\u0627") && !word.endsWith(u"\u064A\u0646\u0627")
        && !word.endsWith(u"\u0627\u0646\u0627"))
        return true;
    if (opened_.contains(f))
        return false;
    // «عن النبي مرسلا», «عن عبد الله بن عمرو موقوفا»: after a whole name
    // word, an indefinite accusative says how the report came; a name's own
    // words in «ا» («زكريا», «عطا») are short or beside «بن».
    constexpr qsizetype shortestAccusative = 5;
    const bool afterName = previous.size() >= 3 && !continuesName(previous) && !isLineageWord(fold(previous));
    if (afterName && f.size() >= shortestAccusative && f.endsWith(u'\u0627') && !f.endsWith(u"\u064A\u0627"))
        return true;
    // «و» and «ح» are read where they stand, «له» and «لي» say whose he
    // was («صاحب لي»); after «بن» or «عبد» a short word is a name's own
    // («عبد رب الكعبة»).
    constexpr qsizetype shortest = 3;
    if (f.size() < shortest)
        return f != u"\u0648" && f != u"\u062D" && !f.startsWith(u'\u0644') && previous.size() >= shortest
            && !continuesName(previous);
    const bool imperfect = f.startsWith(u'\u064A') || f.startsWith(u'\u062A'); // ي، ت
    if (f.size() > shortestVerb && imperfect && (f.endsWith(u"\u0648\u0646") || f.endsWith(u"\u0627\u0646")))
        return true;
    const QString rest = f.mid(1);
    const bool preposition = f.startsWith(u'\u0628') || f.startsWith(u'\u0644') || f.startsWith(u'\u0643'); // ب، ل، ك
    return preposition && rest.size() >= 3 && (rest.startsWith(u"\u0627\u0644") || written_.contains(rest));
}

} // namespace quorvel::Isnad::detail
