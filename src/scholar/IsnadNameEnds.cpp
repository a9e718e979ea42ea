#include "scholar/IsnadNameEnds.h"
#include "scholar/IsnadWords.h"

#include "core/Arabic.h"

#include <algorithm>

namespace quorvel::Isnad::detail {

namespace {

// Whether a word the text writes as a name comes among t[from..] before a stop.
bool nameFollows(const QStringList& t, qsizetype from, const PageNames& names)
{
    for (qsizetype k = from; k < t.size() && (t[k] == u',' || !isStop(t[k])); ++k)
        if (!isStop(t[k]) && !isByName(fold(t[k])) && names.opensName(t[k]))
            return true;
    return false;
}

// Whether the text writes `word`, or what follows its «و», where a name
// begins or stands whole.
bool opensNameOrAfterAnd(const QString& word, const PageNames& names)
{
    return names.opensName(word) || (word.startsWith(u'\u0648') && word.size() > 2 && names.opensName(word.mid(1)));
}

// «مولى بني نوفل»: words[k] is the clan, a name the book may write nowhere else.
bool isClan(const QStringList& words, qsizetype k)
{
    return k > 0 && k < words.size() && isOneOf(fold(words[k - 1]), {u"بني", u"بنو"});
}

// Whether words[from..to), which begin with a word of the report, say what
// the man was: that word governs a by-name with «ال» at their end through
// words the text writes in names («قاضي الرقة», «صاحب رسول الله»); not «كذا
// عند القاضي», «مجهول من الثالثة».
bool describesHim(const QStringList& words, qsizetype from, qsizetype to, const PageNames& names)
{
    const auto held = [&](const QString& w) { return names.holds(w); };
    return to - from >= 2 && isByName(fold(words[to - 1]))
        && std::all_of(words.cbegin() + from + 1, words.cbegin() + to - 1, held);
}

// The rest of a piece when an unnamed man comes next: no link to him or past him.
Piece unnamedNext()
{
    Piece rest;
    rest.unnamed = true;
    return rest;
}

} // namespace

// «قتادة قوله عز وجل», «أم سلمة زوج النبي»: where the report's text begins
// in a piece anyway, the name ends before the first word the text writes in
// no name, unless that word is his clan. Where the chain goes on past the
// piece, or the words are too many for any name, they stand as read («محمد
// بن سليمان لوين وبعضه قراءة عليه»).
void shortenToNames(const QStringList& t, QStringList& words, const NameEnd& end, QStringView nextLink,
                    const PageNames& names, Piece& rest)
{
    if (end.words < 0 || end.words >= words.size() || nameWordCount(words) >= maxNameWords || isClan(words, end.words))
        return;
    Piece shortened;
    readRest(t, end.token, nextLink, shortened, names);
    if (!rest.textBegins && shortened.textBegins)
        return;
    words.resize(end.words);
    rest = shortened;
}

// «عمران بن عيينة ن عطاء», «مسرة بن معبد لقيته بالكوفة», «بن لقبيصة»: a
// name that holds a word of a shape no name word has ends before the first
// word the text writes in no name. Where the cut words would begin the
// report, a name, or a word after a stray letter, is one an edition's broken
// word hides, and the route stops there; else the chain reads past a stray
// letter, a verb of telling («أخبروه») or a clause before a full verb of
// telling («لقيته بالكوفة قال حدثني»), and ends at any other. Such a word
// opening the piece is a relation a name follows («امرأته فاطمة بنت
// محمد»), or else a man not named: false when no name is left.
bool endBeforeStray(const QStringList& t, QStringList& words, const NameEnd& end, QStringView nextLink,
                    const PageNames& names, Piece& rest)
{
    if (end.strayWords == 0) {
        // «مولاتي أم سالم»: a kunya, or «عبد», with the rest of his name.
        const bool opens = words.size() > 2
            && isOneOf(fold(words[1]), {u"ابو", u"ابي", u"ام", u"عبد"});
        const bool named = words.size() > 1 && names.opensName(words[1]) && (opens || !continuesName(words[1]))
            && !isLineageWord(fold(words[1])) && !isByName(fold(words[1]));
        if (named)
            words.removeFirst();
        return named;
    }
    const bool earlier = end.words > 0 && end.words < end.strayWords;
    words.resize(earlier ? end.words : end.strayWords);
    if (std::all_of(words.cbegin(), words.cend(), [](const QString& w) { return continuesName(w); }))
        return false;
    Piece shortened;
    readRest(t, earlier ? end.token : end.strayToken, nextLink, shortened, names);
    const QString stray = fold(t[end.strayToken]);
    const bool telling = isTellingVerb(stray);
    constexpr qsizetype mostStrayLetters = 2;
    const QString next = fold(nextLink.trimmed().toString().remove(u']'));
    const bool fullVerb = isLinkVerb(next) && !isWeakLink(nextLink);
    if (!shortened.textBegins || rest.textBegins)
        rest = shortened;
    else if (nameFollows(t, end.strayToken + 1, names)
             || (stray.size() <= mostStrayLetters && end.strayToken + 1 < t.size() && !isStop(t[end.strayToken + 1])))
        rest = unnamedNext();
    else if (!(stray.size() <= mostStrayLetters || telling || fullVerb))
        rest = shortened;
    // «نبئت عن فلان»: a man he does not name told him.
    if (isToldByOneNotNamed(stray) && !rest.textBegins)
        rest = unnamedNext();
    return true;
}

// «ثنا الحسن منذ أربعين سنة عن أبي هريرة», «سعيد بن أبي سعيد ونحن
// ببيروت عن أنس»: the words the text writes in no name, where one of them
// is a word the book writes often and never in a name, are the report's and
// not the man's. The name ends before them, and the chain reads on past them
// to the next name; a second narrator before their phrase («وحجاج والمعنى
// واحد») or after them («وقتادة») stays, and so do words that describe him.
void dropReportWords(QStringList& words, NameEnd& end, const PageNames& names)
{
    if (end.words <= 0 || end.words >= words.size() || givesCalledName(words))
        return;
    qsizetype to = end.words + 1;
    while (to < words.size() && !(words[to].startsWith(u'\u0648') && names.names(words[to])))
        ++to;
    qsizetype at = end.words;
    while (at < to && !(names.reports(words[at]) && !isClan(words, at)))
        ++at;
    if (at == to || describesHim(words, at, to, names))
        return;
    // The phrase they are in begins at the «و» before them, unless theirs
    // is that «و» («ونحن»).
    qsizetype from = at;
    if (!words[from].startsWith(u'\u0648') || names.reportsAsWritten(words[from]))
        do
            --from;
        while (from > end.words && !words[from].startsWith(u'\u0648'));
    from = std::max(from, end.words);
    words.remove(from, to - from);
    if (end.strayWords >= to)
        end.strayWords -= to - from;
    else if (end.strayWords >= from)
        end.strayWords = -1;
}

// «عن رجلين من بني بكر», «سمعت رجلا من مزينة»: words of which the text
// writes none in a name, one of them a word the book writes often and never
// in a name, name no one.
bool namesNoMan(const QStringList& words, const PageNames& names)
{
    if (words.isEmpty() || givesCalledName(words))
        return false;
    return std::none_of(words.cbegin(), words.cend(), [&](const QString& w) { return opensNameOrAfterAnd(w, names); })
        && std::any_of(words.cbegin(), words.cend(), [&](const QString& w) { return names.reports(w); });
}

// «عن رجل من أهل مصر عن سرق»: a man described, not named, like «عمن
// حدثه»; «عن غير واحد عن أنس»: neither word, nor what follows its «و», is
// one the text writes as a name, and the chain goes on past the men it does
// not name.
bool namesMenNotNamed(const QStringList& words, const PageNames& names, QStringView nextLink, const Piece& rest)
{
    if (!words.isEmpty() && isUnnamedMan(fold(words.first())) && !givesCalledName(words))
        return true;
    return words.size() == 2 && words[1].startsWith(u'\u0648')
        && std::none_of(words.cbegin(), words.cend(), [&](const QString& w) { return opensNameOrAfterAnd(w, names); })
        && !nextLink.isEmpty() && !rest.textBegins && !rest.tahwil && !rest.joint;
}

} // namespace quorvel::Isnad::detail
