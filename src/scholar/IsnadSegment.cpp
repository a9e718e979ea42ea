#include "scholar/IsnadSegment.h"
#include "scholar/IsnadNameEnds.h"
#include "scholar/IsnadWords.h"

#include "core/Arabic.h"
#include "core/Library.h"
#include "core/Py.h"

#include <QSet>

#include <algorithm>

namespace quorvel::Isnad::detail {

namespace {

// Pieces that clean to one of these are particles, never names.
const QSet<QString>& fragments()
{
    static const QSet<QString> set{QStringLiteral(u"ال"), QStringLiteral(u"و"),
                                   QStringLiteral(u"ف"), QStringLiteral(u"ب")};
    return set;
}


bool validName(const QString& name)
{
    if (name.isEmpty() || fragments().contains(name))
        return false;
    const qsizetype length = Py::len(name);
    return length >= minNameLength && length < maxNameLength && nameWordCount(Py::split(name)) < maxNameWords;
}

} // namespace

QString readText(const QString& text) { return stripTashkeel(Library::splitFootnotes(text).first); }

QStringList tokens(const QString& text)
{
    QStringList out;
    QString word;
    const auto flush = [&] {
        if (!word.isEmpty())
            out.append(std::exchange(word, QString()));
    };
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isArabicLetter(u)) {
            word.append(c);
            continue;
        }
        flush();
        switch (u) {
        case u'.': case u'\u06D4': out.append(QStringLiteral(".")); break;
        case u':': case u'\u061B': out.append(QStringLiteral(":")); break;
        case u'*': out.append(QStringLiteral("*")); break;
        case u'"': case u'\u00AB': case u'\u00BB': case u'\u201C': case u'\u201D': out.append(QStringLiteral("\"")); break;
        case u'?': case u'\u061F': case u'!': out.append(QStringLiteral(".")); break;
        case u',': case u'\u060C': out.append(QStringLiteral(",")); break;
        default: break;
        }
    }
    flush();
    return out;
}

bool isStop(const QString& token) { return !token.isEmpty() && !isArabicLetter(token[0].unicode()); }

// «رجل من بني الديل», «بعض أصحابه»: a man not named, whom the words after describe.
// «عن عدة من أبناء أصحاب رسول الله عن آبائهم», «عن مشايخ من أهل
// عسقلان», «وغيرهما»: several of them, none named, and their fathers.
bool isUnnamedMan(const QString& f)
{
    return isOneOf(f, {u"رجل", u"امراه", u"شيخ", u"بعض", u"ناس", u"عده", u"ابائهم", u"اباءهم", u"مشايخ", u"مشيخه",
                       u"اشياخ", u"اشياخه", u"رجال", u"رجلان", u"جماعه", u"نفر", u"غيره", u"غيرهما", u"غيرهم",
                       u"اهل", u"محدث", u"مخبر"});
}

namespace {

// «حرملة بن يحيى وأحمد بن عيسى المصريان»: a by-name in the dual or the
// plural after the last of several names is theirs together, no word of his.
bool namesThemAll(const QString& word)
{
    if (word.size() <= 6 || !(word.endsWith(u"\u064A\u0627\u0646") || word.endsWith(u"\u064A\u064A\u0646")))
        return false;
    return isByName(fold(word));
}

// Whether `word`, after `previous` in a name, has a shape no name word has
// (PageNames::strays). «والمعنى»: a word after «و» has the shape of what
// follows it; the first word of a name, «والدتي», whose «و» is its own,
// has its own.
bool straysFromName(const QString& word, const QString& previous, const PageNames& names)
{
    const bool and_ = word.startsWith(u'\u0648') && word.size() > 3 && !continuesName(previous);
    const QString bare = and_ ? word.mid(1) : word;
    return !isUnnamedMan(fold(bare))
        && (names.strays(bare, and_ ? QString() : previous) || (and_ && previous.isEmpty() && names.strays(word, {})));
}

// Whether «أن» at t[k] goes on, within the piece, to a verb that makes the
// man it names the next narrator («أن فلانا حدثهم»).
bool toldFollows(const QStringList& t, qsizetype k)
{
    constexpr qsizetype mostNameWords = 8;
    for (qsizetype j = k + 1; j < t.size() && j <= k + mostNameWords + 1 && !isStop(t[j]); ++j)
        if (isToldVerb(fold(t[j])))
            return j > k + 1;
    return false;
}

// Whether a word with «و» closes a second name: what follows it ends a name
// («وشعبة قالا», «وعباد عن»).
bool closesSecondName(const QStringList& t, qsizetype k)
{
    if (k + 1 >= t.size() || isStop(t[k + 1]))
        return true;
    const QString f = fold(t[k + 1]);
    return isJoint(f) || isLineageWord(f) || continuesName(t[k + 1]);
}

// The words of the name that starts at t[i], up to a stop or a word that
// no name holds; `i` ends past them. A gloss that completes the name ("يعني
// بن سعيد", "هو ابن مقسم", "هو الإفريقي") stays without its word; any other
// gloss ("يعني أباه") or remark is dropped up to the next stop or the word
// where the routes meet.
// `end`, when given, learns where the words would end by `names`.
QStringList nameWords(const QStringList& t, qsizetype& i, QList<qsizetype>* commas = nullptr,
                      const PageNames& names = PageNames(), NameEnd* end = nullptr)
{
    // A later word, or the name it and a «و» begin, must be one the text writes as a name.
    const auto goesOn = [&](qsizetype k) {
        const QString& word = t[k];
        const bool and_ = word.startsWith(u'\u0648') && word.size() > 2;
        return names.holds(word) || (and_ && (names.holds(word.mid(1)) || closesSecondName(t, k)));
    };
    QStringList words;
    bool told = false; // the words of the report told, or of whom it was told to, came first
    for (; i < t.size() && (t[i] == u',' || !isStop(t[i])); ++i) {
        if (t[i] == u',') {
            if (commas)
                commas->append(words.size());
            continue;
        }
        const QString f = fold(t[i]);
        if (isGloss(f) || isAsideWord(t[i])) {
            const bool completes = isGloss(f) && !words.isEmpty() && i + 1 < t.size() && !isStop(t[i + 1])
                && (t[i + 1].startsWith(u"\u0627\u0644") || isOneOf(fold(t[i + 1]), {u"بن", u"ابن"}));
            if (completes)
                continue;
            // «المعنى واحد أن فلانا حدثهم»: the remark ends where «أن» goes
            // on to the man who told them.
            while (i < t.size() && (t[i] == u',' || !isStop(t[i])) && !isJoint(fold(t[i]))
                   && !(fold(t[i]) == u"\u0627\u0646" && toldFollows(t, i)))
                ++i;
            break;
        }
        // "… ح و(حدثنا)": the change of route after the name.
        if (f == u"\u062D") {
            qsizetype k = i + 1;
            while (k < t.size() && (t[k] == u"\u0648" || t[k] == u"." || t[k] == u","))
                ++k;
            if (k == t.size())
                break;
        }
        const QString next = i + 1 < t.size() && !isStop(t[i + 1]) ? fold(t[i + 1]) : QString();
        // "قال لي رسول الله", «قال لنا ابن عباس»: to me, to us; «حدثنا
        // بذلك مسلم»: the report told. No part of the name.
        if (words.isEmpty() && isOneOf(f, {u"لي", u"لنا", u"بذلك", u"بهذا", u"به"})) {
            told = true;
            continue;
        }
        // «أخبرني به عنك»: after them, only a word the text writes as a name names anyone.
        if (told && words.isEmpty() && !names.holds(t[i]))
            break;
        // "عبيد الله وهو ابن عمر": a gloss that completes the name.
        if (f == u"وهو" && !words.isEmpty() && isOneOf(next, {u"بن", u"ابن"}))
            continue;
        // "فلان، رجل من أهل الكوفة، عن …", "عباد بن زياد من ولد المغيرة":
        // what he was, not more of his name (an unnamed man's "من" aside).
        // «عن أبي عثمان وليس بالنهدي»: which man he is not.
        if (!words.isEmpty()
            && ((f == u"رجل" && next == u"من") || (f == u"وليس" && next.startsWith(u'\u0628'))
                || (f == u"من" && !isUnnamedMan(fold(words.first()))))) {
            // «إياس بن الحارث وجده من قبل أمه أبو ذباب»: the kin word
            // begins the remark.
            if (words.size() > 1 && words.last().startsWith(u'\u0648') && isKinWord(words.last().mid(1)))
                words.removeLast();
            while (i < t.size() && (t[i] == u',' || !isStop(t[i])) && !isJoint(fold(t[i])))
                ++i;
            break;
        }
        if (isNotName(f) || beginsYear(f, next) || beginsSaying(t[i], words.isEmpty() ? QString() : words.last(), next))
            break;
        if (!words.isEmpty() && joinsWithPronoun(t[i]))
            continue;
        // «أبي هريرة»: after its first word «أبي» is a kunya, not «my father».
        const bool kunya = words.size() > 1 && fold(words.first()) == u"ابي";
        const bool described =
            !words.isEmpty() && (isUnnamedMan(fold(words.first())) || (isRelation(words.first()) && !kunya));
        // A kin word may be followed by a name the page writes nowhere else
        // («عن خالته ميمونة»), but not by a word of no name's shape («سمع
        // أباه كثيرا يقول», «عن أبي سعيد يشهدان به»).
        const bool kin = !words.isEmpty() && isKinWord(words.first());
        if (end && (!described || kin)) {
            const bool stray = straysFromName(t[i], words.isEmpty() ? QString() : words.last(), names);
            if (end->words < 0 && !words.isEmpty() && !described && !goesOn(i)) {
                end->words = words.size();
                end->token = i;
            }
            if (end->strayWords < 0 && stray) {
                end->strayWords = words.size();
                end->strayToken = i;
            }
        }
        words.append(t[i]);
    }
    while (!words.isEmpty() && words.last() == u"\u0648")
        words.removeLast();
    return words;
}

} // namespace

// Whether a place's words give the name of the man after «يقال له».
bool givesCalledName(const QStringList& words) { return words.contains(QStringLiteral(u"يقال")); }

namespace {

// The words of the name at t[i], ending before a word of a shape no name
// word has where the text writes it in no name, as a piece's names end
// («قال رجل لرسول الله», «قال عمر بالكوفة»). `read`: the words as read,
// which must fit the place as they did before they were cut.
QStringList wordsBeforeStray(const QStringList& t, qsizetype& i, const PageNames& names, QStringList& read)
{
    QStringList words = nameWords(t, i);
    read = words;
    if (words.isEmpty() || isUnnamedMan(fold(words.first())) || isRelation(words.first()) || givesCalledName(words))
        return words;
    for (qsizetype k = 1; k < words.size(); ++k) {
        if (straysFromName(words[k], words[k - 1], names)) {
            words.resize(k);
            break;
        }
    }
    return words;
}

} // namespace

QString nameAt(const QStringList& t, qsizetype& i, qsizetype most, const PageNames& names)
{
    QStringList read;
    const QStringList words = withoutKinWord(wordsBeforeStray(t, i, names, read), false);
    const QString name = words.join(QLatin1Char(' '));
    const bool fits = withoutKinWord(read, false).size() <= most;
    return fits && validName(name) ? filedName(name) : QString();
}

// The abbreviated link words, which a colon before them makes the report's
// own words ("قالت: أنا …").
bool isWeakLink(QStringView linkWord)
{
    const QString f = fold(linkWord.trimmed().toString());
    return isOneOf(f, {u"نا", u"انا", u"ثني", u"سمع", u"انبا"});
}

bool restartsChain(QStringView linkWord)
{
    const QString f = fold(linkWord.trimmed().toString().remove(u']'));
    return f.startsWith(u"\u062D\u062F\u062B\u0646") // حدثن
        || f.startsWith(u"\u062D\u062F\u062B\u062A\u0646") // حدثتن
        || f.startsWith(u"\u0627\u062E\u0628\u0631\u0646") // اخبرن
        || f == u"\u0627\u0646\u0628\u0627\u0646\u0627" // انبانا
        || f == u"\u062B\u0646\u0627"; // ثنا
}


namespace {

// «عن عمرو وعاصم ابني سفيان»: two sons of one father, whose name comes off
// the words and is returned.
QString takeSonsOf(QStringList& words)
{
    for (qsizetype d = 1; d + 1 < words.size(); ++d)
        if (isSonsOf(fold(words[d]))) {
            const QString father = words.sliced(d + 1).join(u' ');
            words.resize(d);
            return father;
        }
    return {};
}

// Whether a piece's tokens name no one at their head: «حدثني من سمع عطاء»,
// «أخبرني من أصدق», a man not named, like «عمن حدثه». Else they are made
// ready for reading: «سمعت من رسول الله» without its «من», «رجل من أهل
// الشام، يقال له: عبد الجليل» without the colon before his name.
bool namesNoOne(QStringList& t)
{
    for (qsizetype k = 2; k < t.size(); ++k)
        if (t[k] == u':' && fold(t[k - 1]) == u"له" && fold(t[k - 2]) == u"يقال")
            t.removeAt(k);
    if (t.isEmpty() || !isOneOf(fold(t.first()), {u"من", u"ممن"}))
        return false;
    if (t.size() < 2 || !isProphet(t[1]))
        return true;
    t.removeFirst();
    return false;
}

// «عن مالك وثنا أحمد بن يونس ثنا مالك»: «و» and a verb that heads a route
// and tells "us", right after the names read up to `i`, may open a parallel
// route as «ح وثنا» does: the compiler's other teacher, no teacher of the
// last man. «عن ابن جريج وأخبرني فلان» is the last man's own telling.
bool andOpensRoute(const QStringList& words, const QStringList& t, qsizetype i, QStringView nextLink)
{
    if (words.isEmpty() || i != t.size() || t.last() != u"\u0648" || !restartsChain(nextLink))
        return false;
    return fold(nextLink.trimmed().toString().remove(u']')).endsWith(u"\u0646\u0627"); // نا
}

// The narrators `words` name at one place: "يحيى بن سعيد ومحمد بن جعفر"
// are two. `tooLong`: some words are too many for any one name.
Link namesOf(QStringList words, bool afterVerb, const PageNames& names, bool& tooLong)
{
    Link place;
    QStringList name;
    const auto flush = [&] {
        // "رجل من بني الديل يقال له بسر بن محجن": the name he is given.
        const qsizetype called = name.indexOf(QStringLiteral(u"يقال"));
        if (called > 0 && called + 2 < name.size() && fold(name[called + 1]).startsWith(u"\u0644\u0647"))
            name = name.sliced(called + 2);
        const QString joined = withoutKinWord(name, afterVerb && place.isEmpty()).join(QLatin1Char(' '));
        const bool unnamed = !place.isEmpty() && !name.isEmpty() && isUnnamedMan(fold(name.first()));
        name.clear();
        if (joined.isEmpty() || unnamed)
            return;
        if (validName(joined))
            place.append(filedName(joined));
        else if (Py::len(joined) >= maxNameLength || nameWordCount(Py::split(joined)) >= maxNameWords)
            tooLong = true;
    };
    const QString sonsOf = takeSonsOf(words);
    if (words.size() > 2 && namesThemAll(words.last())
        && std::any_of(words.cbegin() + 1, words.cend(), [](const QString& w) { return w.startsWith(u'\u0648'); }))
        words.removeLast();
    for (qsizetype k = 0; k < words.size(); ++k) {
        const QString& word = words.at(k);
        // «يحيى بن سعيد و عبد الرحمن»: an «و» written apart joins two names.
        if (word == u"\u0648") {
            flush();
            continue;
        }
        // "يحيى بن سعيد ومحمد بن جعفر" names two narrators, and so does
        // "أبي وأبو معاوية": a name never goes on with و and a kunya.
        // «أبي نعيم وهب بن كيسان»: a kunya and then his name, which begins
        // with و; a second narrator would be written «ووهب».
        const bool namedAfterKunya = isWawName(word) && name.size() == 2
            && isOneOf(fold(name.first()), {u"ابو", u"ابي", u"ابا", u"ام"});
        // «حدثنا فلان ثنا أبي ومحمد بن بشر»: my father, whom no name follows.
        const bool myFather = afterVerb && place.isEmpty() && name.size() == 1 && fold(name.first()) == u"ابي";
        const bool second = !name.isEmpty() && (!continuesName(name.last()) || continuesName(word.mid(1)) || myFather);
        // «عن عمه واسع بن حبان»: after a kin word, his name, where the text
        // names the whole word and not what follows its «و».
        // «عن أبيه وافد بني المنتفق»: after a kin word, a word the text
        // writes in no name, with more words after it, says what he was.
        if (second && word.startsWith(u'\u0648') && isKinWord(name.last()) && !names.opensName(word)
            && !names.opensName(word.mid(1)) && !closesSecondName(words, k))
            break;
        // «عاصم بن عمر بن قتادة وجده بدري»: his relative («ـه») with «و»,
        // then words the text writes in no name and no second narrator, says
        // what the relative was («وخالي يعلى ووكيع» names two more men).
        const auto remark = [&](const QString& w) { return !names.opensName(w) && !w.startsWith(u'\u0648'); };
        if (second && word.startsWith(u'\u0648') && word.endsWith(u'\u0647') && isKinWord(word.mid(1))
            && k + 1 < words.size() && std::all_of(words.cbegin() + k + 1, words.cend(), remark))
            break;
        if (second && word.startsWith(u'\u0648') && word.size() > 2 && !namedAfterKunya
            && !(isKinWord(name.last()) && names.ownWaw(word))) {
            flush();
            name.append(isWawName(word) ? word : word.mid(1));
            continue;
        }
        name.append(word);
    }
    flush();
    if (!sonsOf.isEmpty())
        for (QString& son : place)
            son += QStringLiteral(u" بن ") + sonsOf;
    return place;
}

} // namespace

// The narrators named together from t[i] («قال: قال وكيع وابن عيينة»),
// each in at most `most` words; empty when there is none or one is longer.
Link placeAt(const QStringList& t, qsizetype& i, qsizetype most, const PageNames& names)
{
    bool tooLong = false;
    QStringList read;
    const QStringList words = wordsBeforeStray(t, i, names, read);
    const Link asRead = namesOf(read, false, PageNames(), tooLong);
    const bool fits = std::all_of(asRead.cbegin(), asRead.cend(), [&](const QString& n) { return Py::split(n).size() <= most; });
    return tooLong || !fits ? Link() : namesOf(words, false, PageNames(), tooLong);
}

namespace {

// The tokens of a piece up to the next report's start (`reportEnds`: it
// starts there), without the honorifics after a name, and with a name word
// an edition split with a space («عن جاب ر») whole again.
QStringList pieceTokens(QString piece, bool beforeOpener, const PageNames& names, bool& reportEnds)
{
    if (const qsizetype boundary = reportBoundary(piece, beforeOpener); boundary >= 0) {
        reportEnds = true;
        piece.truncate(boundary);
    }
    if (piece.contains(u"\u0627\u0644\u0644\u0647") || piece.contains(u"\u0639\u0644\u064A\u0647"))
        piece = PyRegex::sub(patterns().honor, QStringLiteral(" "), piece);
    QStringList t = tokens(piece);
    for (qsizetype k = 0; k + 1 < t.size(); ++k)
        if (!isStop(t[k]) && !isStop(t[k + 1]) && names.splitsName(t[k], t[k + 1]))
            t[k] += t.takeAt(k + 1);
    return t;
}

// Where a comma among the words (`commas`) ends the name: a name too long
// for one man ends at its first comma, and what follows describes him
// ("عبد الرحمن بن سعد، مؤذن رسول الله"); and in «عن أبي عبيدة، القانت:
// المطيع», where a colon right after the words (t[i]) opens the text, what
// follows a comma is the word explained, unless it goes on with his name
// («سفينة، أبو عبد الرحمن:», «أبو سهلة، مولى عثمان:») or names a second
// narrator.
void endAtComma(QStringList& words, const QList<qsizetype>& commas, const QStringList& t, qsizetype i,
                const Piece& rest)
{
    if (words.size() >= maxNameWords && !rest.tahwil && !rest.joint)
        for (const qsizetype comma : commas)
            if (comma >= 2 && comma < maxNameWords) {
                words.resize(comma);
                break;
            }
    if (i < t.size() && t[i] == u':' && rest.textBegins)
        for (const qsizetype comma : commas)
            if (comma > 0 && comma < words.size() && !continuesName(words[comma])
                && !isLineageWord(fold(words[comma])) && !words[comma].startsWith(u'\u0648')) {
                words.resize(comma);
                break;
            }
}

} // namespace

Piece readPiece(QString piece, QStringView nextLink, bool beforeOpener, bool afterVerb, const PageNames& names)
{
    Piece out;
    QStringList t = pieceTokens(std::move(piece), beforeOpener, names, out.reportEnds);
    const bool noOne = namesNoOne(t);
    if (cutAtHeading(t))
        out.reportEnds = true;
    if (noOne) {
        out.unnamed = true;
        return out;
    }

    qsizetype i = 0;
    QList<qsizetype> commas;
    NameEnd end;
    QStringList words = nameWords(t, i, &commas, names, &end);
    // "عن خالد بن يزيد. وعقيل، عن …": a second narrator after a full stop.
    while (!words.isEmpty() && i + 1 < t.size() && t[i] == u'.' && t[i + 1].startsWith(u'\u0648')
           && t[i + 1].size() > 2) {
        qsizetype k = i + 1;
        const QStringList more = nameWords(t, k);
        if (more.isEmpty() || k != t.size())
            break;
        words += more;
        i = k;
    }

    const bool andRoute = andOpensRoute(words, t, i, nextLink);
    Piece rest;
    readRest(t, i, nextLink, rest, names);
    if (namesMenNotNamed(words, names, nextLink, rest)) {
        out.unnamed = true;
        return out;
    }
    shortenToNames(t, words, end, nextLink, names, rest);
    dropReportWords(words, end, names);
    if (namesNoMan(words, names)) {
        out.unnamed = true;
        out.textBegins = rest.textBegins;
        return out;
    }
    // «عن مؤذن لعمر يقال له مسروح»: the name he is given follows.
    const bool calledAfter = words.indexOf(QStringLiteral(u"يقال")) > end.strayWords;
    if (end.strayWords >= 0 && end.strayWords < words.size() && !calledAfter
        && !endBeforeStray(t, words, end, nextLink, names, rest)) {
        out.unnamed = true;
        out.textBegins = rest.textBegins;
        return out;
    }
    endAtComma(words, commas, t, i, rest);
    // Too many words for names joined by و: the report's text.
    if (nameWordCount(words) >= maxNameWords && !rest.tahwil && !rest.joint) {
        out.textBegins = true;
        return out;
    }
    bool tooLong = false;
    const Link place = namesOf(words, afterVerb, names, tooLong);
    // Words too many for a name are the report's text, unless they stand
    // beside narrators who heard together (a long name among several).
    if (tooLong && (place.isEmpty() || !(rest.joint || rest.tahwil))) {
        out.textBegins = true;
        return out;
    }
    if (!place.isEmpty())
        out.places.append(place + rest.beside);
    out.places += rest.places;
    out.unnamed = rest.unnamed;
    out.textBegins = out.textBegins || rest.textBegins;
    out.tahwil = rest.tahwil;
    out.andRoute = andRoute;
    out.joint = rest.joint;
    out.dual = rest.dual;
    return out;
}

} // namespace quorvel::Isnad::detail
