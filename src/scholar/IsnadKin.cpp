#include "scholar/IsnadWords.h"

#include <algorithm>
#include <optional>
#include <utility>

// Kin words in chains: who «أبيه», «جده», «أمه» or «أخيه» is.

namespace quorvel::Isnad::detail {

namespace {

enum class Kin { none, father, grandfather, other };

struct Relation
{
    Kin kin = Kin::none;
    const char16_t* title = u""; // how a card names him when no name is known («والد فلان»)
    bool male = true;
};

// «جديه», «عميه»: two relatives of one kind are his as one is.
Relation relationOf(const QString& word)
{
    const QString f = fold(word);
    if (isOneOf(f, {u"ابيه", u"ابيها", u"اباه", u"اباها", u"ابوه", u"ابي", u"ابيهما", u"ابيهم"}))
        return {Kin::father, u"والد"};
    if (isOneOf(f, {u"جده", u"جدها", u"جدي", u"جدهما", u"جديه"}))
        return {Kin::grandfather, u"جد"};
    if (isOneOf(f, {u"جدته", u"جدتها", u"جدتي"}))
        return {Kin::other, u"جدة", false};
    if (isOneOf(f, {u"عمه", u"عمها", u"عمي", u"عميه", u"عميها"}))
        return {Kin::other, u"عم"};
    if (isOneOf(f, {u"عمته", u"عمتها", u"عمتي"}))
        return {Kin::other, u"عمة", false};
    if (isOneOf(f, {u"خاله", u"خالها", u"خالي"}))
        return {Kin::other, u"خال"};
    if (isOneOf(f, {u"خالته", u"خالتها", u"خالتي"}))
        return {Kin::other, u"خالة", false};
    if (isOneOf(f, {u"امه", u"امها", u"امي", u"امهما"}))
        // Not «أم فلان», which is a woman's kunya («أم سلمة»).
        return {Kin::other, u"والدة", false};
    if (isOneOf(f, {u"اخيه", u"اخوه", u"اخاه", u"اخيها", u"اخي"}))
        return {Kin::other, u"أخو"};
    if (isOneOf(f, {u"اخته", u"اختها", u"اختي"}))
        return {Kin::other, u"أخت", false};
    // «عن ابنه بكر»: his son, as written with the pronoun's ه; «ابنة»
    // (a daughter of) folds alike and stays a word of lineage.
    if ((f == u"ابنه" && word.endsWith(u'\u0647')) || isOneOf(f, {u"ابنها", u"ابنهما"}))
        return {Kin::other, u"ابن"};
    return {};
}

// `name` after a noun of kinship: a leading kunya in the genitive
// («والد أبي كثير»).
QString genitive(const QString& name)
{
    QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    if (words.size() > 1 && fold(words.first()) == u"ابو" && !isLineageWord(fold(words[1])))
        words.first() = words.first().first(2) + QChar(0x064A);
    return words.join(u' ');
}

// Where the words of a name stop being its last father's: by-names with
// «ال» written after the name of the generation after its last «بن» (one
// word, or more after «عبد», «أبو» …, «عبيد الله»). Any other word there
// may be his name's own («معد يكرب») and keeps them all; a name that opens
// with «ابن» is all his father's («ابن أبي واقد الليثي»).
qsizetype lineageEnd(const QStringList& words)
{
    qsizetype last = -1;
    for (qsizetype k = 1; k + 1 < words.size(); ++k)
        if (isLineageWord(fold(words[k])))
            last = k;
    if (last < 0 || isLineageWord(fold(words.first())))
        return words.size();
    qsizetype end = last + 2;
    while (end < words.size() && (continuesName(words[end - 1]) || fold(words[end]) == u"الله"))
        ++end;
    const bool byNames = std::all_of(words.cbegin() + end, words.cend(), [](const QString& w) { return isByName(fold(w)); });
    return byNames ? end : words.size();
}

// The generations `student`'s own name gives, nearest first («سالم بن عبد
// الله بن عمر»: عبد الله بن عمر, then عمر); with `byNames`, each followed
// by the by-names written after the whole name.
QStringList ancestorsOf(const QString& student, bool byNames = true)
{
    QStringList words;
    for (const QString& w : student.split(u' ', Qt::SkipEmptyParts))
        if (!isGloss(fold(w)))
            words.append(w);
    if (!byNames)
        words.resize(lineageEnd(words));
    QStringList out;
    for (qsizetype k = 0; k + 1 < words.size(); ++k)
        if (isLineageWord(fold(words[k])))
            out.append(filedName(words.sliced(k + 1).join(u' ')));
    return out;
}

// The fuller name the page gives a student its chains name bare: the one
// name of `onPage` that is his name and a lineage («عمر» of «عمر بن حفص بن
// غياث»); himself when none or several are.
QString fullerOnPage(const QString& student, const QStringList& onPage)
{
    if (student.contains(u' '))
        return student;
    QString found;
    for (const QString& name : onPage) {
        const qsizetype space = name.indexOf(u' ');
        if (space <= 0 || fold(name.left(space)) != fold(student) || ancestorsOf(name).isEmpty()
            || !isLineageWord(fold(name.section(u' ', 1, 1))))
            continue;
        if (!found.isEmpty() && found != name)
            return student;
        found = name;
    }
    return found.isEmpty() ? student : found;
}

// A fallback is a relation's word before a narrator's name: within a
// name's bounds with one word more.
bool withinNameBounds(const QString& name)
{
    constexpr qsizetype longestTitle = 6; // «والدة »
    return name.size() < maxNameLength + longestTitle
        && nameWordCount(name.split(u' ', Qt::SkipEmptyParts)) < maxNameWords + 1;
}

// How a relative no name gives is filed: the relation and the student
// («والد أبي سهيل بن مالك»).
QString titled(const Relation& relation, const QString& student)
{
    return QString::fromUtf16(relation.title) + u' ' + genitive(student);
}

// The relative the student's own name gives, as it writes him. A by-name
// written after a lineage of several generations («عبد الله بن محمد بن عقيل
// الهاشمي»: محمد بن عقيل) is the student's, and his father's only where the
// page names him so: the lineage names the father without it. A lone
// father's name with it may be his or his son's alone, and bare would join
// many men: he stays the student's father, whom the library may name after
// all (FatherNames). A lone grandfather's name keeps it.
QString relativeOf(const QString& student, const Relation& relation, const QStringList& onPage)
{
    const qsizetype generation = relation.kin == Kin::father ? 0 : relation.kin == Kin::grandfather ? 1 : -1;
    const QStringList written = ancestorsOf(student);
    const QString fallback = titled(relation, student);
    if (generation < 0 || generation >= written.size())
        return fallback;
    const QStringList own = ancestorsOf(student, false);
    const QString& full = written[generation];
    const bool pageNames =
        std::any_of(onPage.cbegin(), onPage.cend(), [&](const QString& name) { return sameNarrator(name, full); });
    if (pageNames || own[generation] == full)
        return full;
    if (generation + 1 < own.size())
        return own[generation];
    return relation.kin == Kin::father && withinNameBounds(fallback) ? fallback : full;
}

// A relation written without a pronoun («عم», «أخت»), and that relation as
// the kin word of «له» or «لها» («عمه», «أختها»); empty when `word` is none.
QString kinWordOf(const QString& word, const QString& pronoun)
{
    const QString f = fold(word);
    const bool feminine = word.endsWith(u'\u0629');
    QString stem;
    if (isOneOf(f, {u"عم", u"خال", u"جد"}) || (feminine && isOneOf(f, {u"عمه", u"خاله", u"جده"})))
        stem = feminine ? word.chopped(1) + u'\u062A' : word;
    else if (isOneOf(f, {u"اخ"}))
        stem = word + u'\u064A';
    else if (isOneOf(f, {u"اخت"}))
        stem = word;
    return stem.isEmpty() ? QString() : stem + pronoun;
}

// «عن عم له بدري», «عن خالة لها»: a relation and «له» are his kin word,
// the words after them describing him. «عن أخت لحذيفة», «عن ابن لأبي
// واقد»: the ل of belonging before the man named («ابن لهيعة» being a name,
// only before a kunya after «ابن»).
QStringList belonging(QStringList words)
{
    if (words.size() < 2 || !words[1].startsWith(u'\u0644') || words[1].size() < 2)
        return words;
    const QString next = fold(words[1]);
    if (isOneOf(next, {u"له", u"لها"})) {
        const QString kin = kinWordOf(words[0], next == u"له" ? QStringLiteral(u"ه") : QStringLiteral(u"ها"));
        return kin.isEmpty() ? words : QStringList{kin};
    }
    const bool relation = !kinWordOf(words[0], QStringLiteral(u"ه")).isEmpty();
    const bool sonOfKunya = isOneOf(fold(words[0]), {u"ابن", u"بن"}) && isOneOf(next.mid(1), {u"ابي", u"ابو", u"ام"});
    if (relation || sonOfKunya)
        words[1].remove(0, 1);
    return words;
}

} // namespace

bool isKinWord(const QString& word) { return relationOf(word).kin != Kin::none; }

namespace {

// «يا حسن أخبرني جدك فلان»: a kin word of the man spoken to («جدك», «أبيك»),
// whom the name after it gives; no relative of the narrator before it.
bool isAddresseesKin(const QString& word)
{
    return word.size() > 2 && word.endsWith(u'\u0643') && isKinWord(word.chopped(1) + u'\u0647');
}

} // namespace

bool isRelation(const QString& word) { return isKinWord(word) || !kinWordOf(word, QStringLiteral(u"ه")).isEmpty(); }

QStringList withoutKinWord(const QStringList& written, bool afterVerb)
{
    const QStringList words = belonging(written);
    if (words.size() < 2)
        return words;
    // «عن عم أبيها رافع بن عمرو», «جدته أم أبيه أم عياش»: a relative's
    // relative, named.
    if (words.size() > 2
        && (isKinWord(words[0]) || !kinWordOf(words[0], QStringLiteral(u"ه")).isEmpty()
            || isOneOf(fold(words[0]), {u"ام", u"ابو"}))
        && isKinWord(words[1]) && fold(words[1]) != u"ابي")
        return withoutKinWord(words.sliced(1), afterVerb);
    // «جده ابن عباس» names him; «جدته بنت سعيد» describes her by her father.
    const QString second = fold(words[1]);
    if (isLineageWord(second) && !(isOneOf(second, {u"بن", u"ابن"}) && relationOf(words.first()).male))
        return words;
    if (isAddresseesKin(words.first()) && !isLineageWord(second))
        return words.sliced(1);
    const QString first = fold(words.first());
    // After «عن», «أبي فلان» is a kunya in the genitive.
    if (first == u"ابي" && !afterVerb)
        return words;
    return isKinWord(words.first()) ? withoutKinWord(words.sliced(1), afterVerb) : words;
}

// Whether a place of `route` other than `place` and its student's names
// `name` («بن معاذ» is no other man than his father «معاذ» by the words).
// The same student's relative again («عمرو بن يحيى عن أبيه» twice, where
// the text names a route's men a second time) is the same man.
bool namedElsewhere(const Chain& route, qsizetype place, const QString& name)
{
    const auto holds = [](const Link& link, const QString& man) {
        return std::any_of(link.cbegin(), link.cend(), [&](const QString& n) { return sameNarrator(n, man); });
    };
    const QString& student = route[place - 1].first();
    for (qsizetype k = 0; k < route.size(); ++k)
        if (k != place && k != place - 1 && !(k > 0 && holds(route[k - 1], student)) && holds(route[k], name))
            return true;
    return false;
}

void nameKin(Chain& route, const QStringList& onPage)
{
    // «قال رجل: حدثني أبي …»: a kin word no student is named before is
    // nobody's relative that the page tells, and one such narrator for every
    // page would join many men.
    while (!route.isEmpty() && std::all_of(route.first().cbegin(), route.first().cend(), isKinWord))
        route.removeFirst();
    // «عن أبيه وعمه عن جده»: relatives heard together are one man's, and so
    // is the kin word of the place after them.
    QString owner;
    for (qsizetype i = 1; i < route.size(); ++i) {
        const QString student = owner.isEmpty() ? route[i - 1].last() : owner;
        if (isKinWord(student))
            continue;
        const bool relatives =
            route[i].size() > 1 && std::all_of(route[i].cbegin(), route[i].cend(), [](const QString& n) { return isKinWord(n); });
        bool unnamed = false;
        for (QString& name : route[i])
            if (const Relation relation = relationOf(name); relation.kin != Kin::none) {
                const QString fuller = fullerOnPage(student, onPage);
                name = relativeOf(fuller, relation, onPage);
                // «عن مالك عن عمه أبي سهيل بن مالك عن أبيه»: a chain never
                // comes back to a man, so the father is another «مالك». Not
                // so for a student heard beside others, where routes meet.
                if (route[i - 1].size() == 1 && namedElsewhere(route, i, name))
                    name = titled(relation, fuller);
                unnamed = unnamed || !withinNameBounds(name);
            }
        // «عن أبيه عن جده» again and again names each man by all the men
        // before him: past a name's bounds the page no longer tells who he
        // is, and the route ends there.
        if (unnamed) {
            route.resize(i);
            return;
        }
        owner = relatives ? student : QString();
    }
}

} // namespace quorvel::Isnad::detail

namespace quorvel::Isnad {

using namespace detail;

namespace {

constexpr QStringView kFatherTitle = u"والد ";

// A name's words without the by-names written after it («يزداد اليماني»:
// يزداد), one word kept at least.
void dropByNames(QStringList& words)
{
    while (words.size() > 1 && isByName(fold(words.last())))
        words.removeLast();
}

// «سهيل بن أبي صالح»: سهيل and the father his name gives (أبو صالح); nothing
// for a name without «بن» after its first word.
std::optional<std::pair<QString, QString>> sonAndFather(const QString& name)
{
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype k = 1; k + 1 < words.size(); ++k)
        if (isOneOf(fold(words[k]), {u"بن", u"ابن"}))
            return std::pair{words.first(k).join(u' '), filedName(words.sliced(k + 1).join(u' '))};
    return std::nullopt;
}

// Whether the words of `shorter` begin `longer`, spelling aside.
bool begins(const QString& shorter, const QString& longer)
{
    const QStringList a = spellingKey(shorter).split(u' ', Qt::SkipEmptyParts);
    const QStringList b = spellingKey(longer).split(u' ', Qt::SkipEmptyParts);
    return a.size() <= b.size() && b.first(a.size()) == a;
}

} // namespace

FatherNames::FatherNames(const QStringList& names)
{
    for (const QString& name : names) {
        const QString key = spellingKey(name);
        byKey_.insert(key, name);
        QStringList words = key.split(u' ', Qt::SkipEmptyParts);
        for (words.removeLast(); !words.isEmpty(); words.removeLast())
            begun_.insert(words.join(u' '));
        if (const auto pair = sonAndFather(name))
            fathers_[spellingKey(pair->first)].append(pair->second);
    }
}

// The narrator the library files for a father a son's name gives: that
// form, else the fullest shorter one (without the by-names written after
// it, then a generation less) that it files and no longer name begins with;
// a bare «أبو صالح» or «عبد الله» that other men's names begin with tells none
// of them. A lone given name («مالك» of «أبو سهيل بن مالك») is many men's
// even as the son writes it, unless the library files no longer name
// beginning with it. Empty when none is filed so.
QString FatherNames::asFiled(const QString& father) const
{
    const QString written = spellingKey(father);
    if (const auto found = byKey_.constFind(written); found != byKey_.cend())
        return written.contains(u' ') || !begun_.contains(written) ? *found : QString();
    QStringList words = father.split(u' ', Qt::SkipEmptyParts);
    while (words.size() > 1) {
        const qsizetype written = words.size();
        dropByNames(words);
        if (words.size() == written) {
            qsizetype cut = words.size() - 1;
            while (cut > 0 && !isOneOf(fold(words[cut]), {u"بن", u"ابن"}))
                --cut;
            words.resize(cut);
        }
        const QString key = spellingKey(words.join(u' '));
        // Every shorter form begins that longer name too.
        if (words.isEmpty() || begun_.contains(key))
            return {};
        if (const auto found = byKey_.constFind(key); found != byKey_.cend())
            return *found;
    }
    return {};
}

QString FatherNames::of(const QString& fallback) const
{
    if (!fallback.startsWith(kFatherTitle))
        return {};
    const QString student = filedName(fallback.mid(kFatherTitle.size()));
    // «والد سهيل بن أبي صالح السمان»: the page could not tell whose the
    // by-name is; the library may.
    if (const auto own = sonAndFather(student))
        return asFiled(own->second);
    const QStringList candidates = fathers_.value(spellingKey(student));
    if (candidates.isEmpty())
        return {};
    // Every «سالم بن …» must name one father («سالم بن عبد الله» and
    // «سالم بن أبي الجعد» are two men, and his father stays unnamed).
    QString longest = candidates.first();
    for (const QString& father : candidates)
        if (father.size() > longest.size())
            longest = father;
    if (!std::all_of(candidates.cbegin(), candidates.cend(), [&](const QString& f) { return begins(f, longest); }))
        return {};
    return asFiled(longest);
}

QString FatherNames::named(const QString& fallback) const
{
    if (const QString filed = of(fallback); !filed.isEmpty() || !fallback.startsWith(kFatherTitle))
        return filed;
    const auto own = sonAndFather(filedName(fallback.mid(kFatherTitle.size())));
    if (!own)
        return {};
    // «والد عيسى بن يزداد اليماني»: a name no man of the library bears or
    // begins his name with is the father's alone, whoever the by-name is.
    QStringList words = own->second.split(u' ', Qt::SkipEmptyParts);
    dropByNames(words);
    const QString bare = words.join(u' ');
    const QString key = spellingKey(bare);
    if (bare == own->second || byKey_.contains(key) || begun_.contains(key))
        return {};
    return bare;
}

QHash<QString, QString> namedFallbacks(const QStringList& names)
{
    const FatherNames fathers(names);
    QHash<QString, QString> named;
    for (const QString& name : names)
        if (const QString father = fathers.named(name); !father.isEmpty())
            named.insert(name, father);
    return named;
}

} // namespace quorvel::Isnad
