#include "assistant/ReportsBiographyText.h"

#include "core/Library.h"
#include "core/SQLiteDB.h"

#include <QSet>

#include <algorithm>

namespace quorvel::Reports::BiographyText {

namespace {

// The chains decide only where they are a good part of the form's use: their
// links at least this share of the pages naming it...
constexpr std::int64_t kChainLinksPerPageDivisor = 4;
// ...where the man they point to shares at least this share of the form's
// links with its chains...
constexpr std::int64_t kSharedLinksDivisor = 10;
// ...and more than this many times the next man's.
constexpr std::int64_t kAheadOfNext = 2;

using Counted = QHash<QString, std::int64_t>;

// The form at `at` in the words as the man's own name, not his father's nor
// a kinsman's or patron's («أخي الزهري»); «ابن X» only as his own father's
// name («سالم بن عبد الله بن عمر» is the son of the man called «ابن عمر»).
bool formAt(const QStringList& words, qsizetype at, const QStringList& form)
{
    if (words.mid(at, form.size()) != form)
        return false;
    if (form.first() == sonOf() && at != words.indexOf(sonOf()))
        return false;
    return at == 0 || !(isLineage(words[at - 1]) || isRelation(words[at - 1]));
}

qsizetype formIn(const QStringList& words, const QStringList& form)
{
    for (qsizetype at = 0; at + form.size() <= words.size(); ++at)
        if (formAt(words, at, form))
            return at;
    return -1;
}

// Two names of one man in the chains: the same words, or a short form and a
// longer name that holds it as the man's own («الأثرم», «علي بن المغيرة الأثرم»).
bool sameMan(const QStringList& a, const QStringList& b)
{
    if (a == b)
        return true;
    const QStringList& shorter = a.size() < b.size() ? a : b;
    const QStringList& longer = a.size() < b.size() ? b : a;
    return isShortForm(shorter) && formIn(longer, shorter) >= 0;
}

// The teachers (or students) of the narrators `ids`, by name, with how many links each.
Counted neighbours(const Library& lib, const QList<std::int64_t>& ids, bool teachers)
{
    Counted out;
    if (ids.isEmpty())
        return out;
    const QString sql = teachers
        ? QStringLiteral("SELECT n.name, count(*) FROM isnad_edges e JOIN narrators n ON n.id = e.teacher_id "
                         "WHERE e.student_id IN (")
        : QStringLiteral("SELECT n.name, count(*) FROM isnad_edges e JOIN narrators n ON n.id = e.student_id "
                         "WHERE e.teacher_id IN (");
    for (const Statement::Row& row :
         lib.main().rows(sql + SQLiteDB::marks(ids.size()) + QStringLiteral(") GROUP BY n.name"), argsOf(ids)))
        out[foldedTokens(row.str(0).value_or(QString())).join(u' ')] += row.integer(1).value_or(0);
    return out;
}

std::int64_t total(const Counted& c)
{
    std::int64_t n = 0;
    for (const std::int64_t v : c)
        n += v;
    return n;
}

// How many of the form's links the chains of a fuller name share: those
// with a teacher (or student) of the form alone who is also one of his,
// counted in the share of his own links on that side that are with such
// men. A name most of whose students the form never has is likely another
// man's, and one student they share, however often he hears the form, says
// little more of him than his other students do.
double shared(const Counted& alone, const Counted& his)
{
    std::int64_t links = 0;
    QSet<QString> met;
    for (auto it = alone.cbegin(); it != alone.cend(); ++it) {
        const QStringList a = it.key().split(u' ', Qt::SkipEmptyParts);
        bool meets = false;
        for (auto h = his.cbegin(); h != his.cend(); ++h) {
            if (sameMan(a, h.key().split(u' ', Qt::SkipEmptyParts))) {
                met.insert(h.key());
                meets = true;
            }
        }
        if (meets)
            links += it.value();
    }
    std::int64_t withThem = 0;
    for (const QString& h : met)
        withThem += his.value(h);
    const std::int64_t all = total(his);
    return all == 0 ? 0 : double(links) * double(withThem) / double(all);
}

// Each heading's group: the first of the headings that are one man's. A
// dictionary may file him again under his kunya and a nisba («أبو غسان
// المدني» beside «مطر بن دينار أبو غسان المدني»): a heading whose every
// word stands in another's, one part of them agreeing, is his too.
QList<qsizetype> menOf(const QList<QStringList>& headings, const QStringList& form)
{
    const auto within = [](const QStringList& x, const QStringList& y) {
        return std::all_of(x.begin(), x.end(), [&](const QString& w) { return y.contains(w); });
    };
    QList<NameParts> parts;
    for (const QStringList& h : headings)
        parts << nameParts(h);
    QList<qsizetype> group(headings.size());
    for (qsizetype b = 0; b < headings.size(); ++b) {
        group[b] = b;
        for (qsizetype c = 0; c < b; ++c) {
            if (group[c] == c
                && (oneMan(parts[b], parts[c], 2, form)
                    || ((within(headings[b], headings[c]) || within(headings[c], headings[b]))
                        && oneMan(parts[b], parts[c], 1, form)))) {
                group[b] = c;
                break;
            }
        }
    }
    return group;
}

// A word of an entry's account as a chain's name word: «وأبي» is «أبو»,
// «جابرا» in the accusative is «جابر» where it ends the name.
bool accountWord(const QString& written, const QString& named, bool last)
{
    const auto fits = [&](const QString& w) {
        return foldedWord(w) == named || (last && w.size() == named.size() + 1 && w.endsWith(u'ا') && w.startsWith(named));
    };
    return fits(written) || (written.size() > 1 && written.startsWith(u'و') && fits(written.mid(1)));
}

// Whether the account names the chain's man `name` at `at`: his given name
// (or kunya, or «ابن X»), and his father where both give one. An account
// may name him shorter than the chains do.
bool accountNames(const QStringList& account, qsizetype at, const QStringList& name)
{
    const qsizetype first = name.size() > 1 && (isOpenEnded(name[0]) || isLineage(name[0])) ? 2 : 1;
    if (at + first > account.size())
        return false;
    for (qsizetype j = 0; j < first; ++j)
        if (!accountWord(account[at + j], name[j], j + 1 == first))
            return false;
    const qsizetype son = at + first;
    if (first < name.size() && name[first] == sonOf() && first + 1 < name.size() && son + 1 < account.size()
        && account[son] == sonOf())
        return accountWord(account[son + 1], name[first + 1], true);
    return true;
}

// How many of the form's chain links go to men the account names.
std::int64_t borneOut(const Counted& links, const QStringList& account)
{
    std::int64_t n = 0;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        const QStringList name = it.key().split(u' ', Qt::SkipEmptyParts);
        for (qsizetype at = 0; !name.isEmpty() && at < account.size(); ++at) {
            if (accountNames(account, at, name)) {
                n += it.value();
                break;
            }
        }
    }
    return n;
}

// An entry's account of others, as a book of names gives it: the men he
// heard («سمع …», «عن …») and, after «روى عنه», «وعنه» or «سمع منه», the
// men who heard him. Both empty where the entry tells of neither.
struct Account {
    QStringList teachers;
    QStringList students;
};

Account accountOf(const QStringList& words)
{
    static const QSet<QString> heard{QStringLiteral("سمع"), QStringLiteral("وسمع"), QStringLiteral("عن"),
                                     QStringLiteral("روي"), QStringLiteral("وروي")};
    static const QSet<QString> him{QStringLiteral("عنه"), QStringLiteral("منه")};
    const auto heardBy = [&](qsizetype i) {
        return him.contains(words[i]) && i > 0 && heard.contains(words[i - 1]);
    };
    qsizetype from = 0;
    while (from < words.size() && isEntryMark(words[from]))
        ++from;
    from += entryName(words.mid(from)).size();
    while (from < words.size() && !heard.contains(words[from]) && words[from] != QStringLiteral("وعنه"))
        ++from;
    Account out;
    for (qsizetype i = from; i < words.size(); ++i) {
        if (heardBy(i) || words[i] == QStringLiteral("وعنه")) {
            out.teachers = words.mid(from, i - from - (words[i] == QStringLiteral("وعنه") ? 0 : 1));
            out.students = words.mid(i + 1);
            return out;
        }
    }
    out.teachers = words.mid(from);
    return out;
}

// The chains' links of the form alone: its teachers and students by name.
struct FormLinks {
    Counted teachers;
    Counted students;
    std::int64_t links = 0;
};

// Of a short form's bearers in a book of names that tells whom each heard
// and who heard him (`accounts`, each entry's), the one whose account the
// chains of the form alone (`alone`) bear out: their teachers among the men
// he heard, their students among those who heard him. Nothing where no
// entry is borne out well ahead of the next, or by too few of the form's links.
std::optional<qsizetype> toldBearer(const FormLinks& alone, const QList<Account>& accounts)
{
    std::int64_t best = 0;
    std::int64_t next = 0;
    qsizetype at = kNoEntry;
    for (qsizetype b = 0; b < accounts.size(); ++b) {
        const std::int64_t n =
            borneOut(alone.teachers, accounts[b].teachers) + borneOut(alone.students, accounts[b].students);
        if (n > best) {
            next = best;
            best = n;
            at = b;
        } else {
            next = std::max(next, n);
        }
    }
    if (at == kNoEntry || best <= next * kAheadOfNext || best * kSharedLinksDivisor < alone.links)
        return std::nullopt;
    return at;
}

// Of a short form's bearers (the headings of their entries), the one whose
// fuller names in the chains (`fuller`) share their teachers and students
// with the form's; see chainsBearer.
std::optional<ChainsMan> namedBearer(const Library& lib, const QStringList& form, const QList<QStringList>& headings,
                                     const QList<qsizetype>& group,
                                     const QList<std::pair<std::int64_t, QStringList>>& fuller, const FormLinks& alone)
{
    // The last score is that of men of the chains no heading names.
    QList<double> score(headings.size() + 1, 0);
    for (const auto& [id, words] : fuller) {
        // The fuller name says of him more than the form: a given name, a
        // father, another kunya or nisba, none of them another man's.
        const NameParts parts = nameParts(words);
        QSet<qsizetype> his;
        for (qsizetype b = 0; b < headings.size(); ++b)
            if (oneMan(parts, nameParts(headings[b]), 1, form))
                his.insert(group[b]);
        // A man of no entry only where the chains give his name and his father's before the form.
        const qsizetype at = formIn(words, form);
        const qsizetype son = words.indexOf(sonOf());
        if (his.isEmpty() && son > 0 && son < at)
            his.insert(headings.size());
        if (his.isEmpty())
            continue;
        const double n = shared(alone.teachers, neighbours(lib, {id}, true))
            + shared(alone.students, neighbours(lib, {id}, false));
        for (const qsizetype b : his)
            score[b] += n;
    }
    const qsizetype best = std::max_element(score.begin(), score.end()) - score.begin();
    double next = 0;
    for (qsizetype g = 0; g < score.size(); ++g)
        if (g != best)
            next = std::max(next, score[g]);
    if (score[best] <= next * kAheadOfNext)
        return std::nullopt;
    // Too few of the form's links for the chains to decide alone: they only lean to him.
    const bool plain = score[best] * kSharedLinksDivisor >= alone.links;
    if (best == headings.size())
        return plain ? std::optional(ChainsMan{kNoEntry, {}, true}) : std::nullopt;
    return ChainsMan{best, {}, plain};
}

} // namespace

FormNarrators formNarrators(const Library& lib, const QStringList& form)
{
    FormNarrators out;
    if (form.isEmpty())
        return out;
    for (const Statement::Row& row : lib.main().rows(QStringLiteral("SELECT id, name FROM narrators"))) {
        const QStringList words = foldedTokens(row.str(1).value_or(QString()));
        const std::int64_t id = row.integer(0).value_or(0);
        if (words == form)
            out.alone << id;
        else if (formIn(words, form) >= 0)
            out.fuller.append({id, words});
    }
    return out;
}

// Whether most of the links of the form alone with a teacher are with the
// Prophet: one who hears from him without a man between is a Companion, and
// the chains call a Companion so, whatever his namesakes' fame.
bool heardFromTheProphet(const Library& lib, const FormNarrators& named)
{
    static const QSet<QString> prophet{QStringLiteral("النبي"), QStringLiteral("رسول الله")};
    const Counted teachers = neighbours(lib, named.alone, true);
    std::int64_t fromHim = 0;
    for (auto it = teachers.cbegin(); it != teachers.cend(); ++it)
        if (prophet.contains(it.key()))
            fromHim += it.value();
    return fromHim > 0 && 2 * fromHim >= total(teachers);
}

// Of a short form's bearers (the headings of their entries; `entries`, the
// words of each entry), the one the chains mean where they name him by the
// form alone: the bearer whose fuller names in the chains share their
// teachers and students with the form's, or, where these do not decide, the
// one whose own entry's account of whom he heard and who heard him they bear
// out. kNoEntry when they plainly mean a man whose fuller name there matches
// no heading; nothing when the chains are a small part of the form's use or
// point to no one man; not `plain` when they lean to one man but hold too
// few of the form's links to decide alone. His other headings, one man's
// with the chosen one, are in `his`, with his entry in a book of names that
// only its account shows to be his.
std::optional<ChainsMan> chainsBearer(const Library& lib, const QStringList& form, const FormNarrators& named,
                                      const QList<QStringList>& headings, const QList<QStringList>& entries)
{
    if (form.isEmpty() || headings.isEmpty())
        return std::nullopt;
    FormLinks links{neighbours(lib, named.alone, true), neighbours(lib, named.alone, false)};
    links.links = total(links.teachers) + total(links.students);
    if (links.links == 0 || links.links * kChainLinksPerPageDivisor < pagesCount(lib, form))
        return std::nullopt;
    // One man may head entries in several dictionaries, or twice in one
    // («أبو غسان المدني» beside «مطر بن دينار أبو غسان المدني»): his
    // headings are one group, and his links go to it once.
    const QList<qsizetype> group = menOf(headings, form);
    std::optional<ChainsMan> man = namedBearer(lib, form, headings, group, named.fuller, links);
    QList<Account> accounts;
    for (const QStringList& entry : entries)
        accounts << accountOf(entry);
    const std::optional<qsizetype> told = toldBearer(links, accounts);
    const auto tells = [&](qsizetype b) {
        const Account account = accounts.value(b);
        return !account.teachers.isEmpty() || !account.students.isEmpty();
    };
    if (told && (!man || (!man->plain && group[*told] != man->heading)))
        man = ChainsMan{group[*told], {}, true};
    if (!man || man->heading == kNoEntry)
        return man;
    for (qsizetype b = man->heading + 1; b < headings.size(); ++b)
        if (group[b] == man->heading)
            man->his << b;
    // The man the fuller names mean, his entry in a book of names not yet
    // known for his: the one whose account the same chains bear out.
    bool toldOfHim = tells(man->heading);
    for (const qsizetype b : man->his)
        toldOfHim = toldOfHim || tells(b);
    if (told && group[*told] != man->heading && !toldOfHim) {
        for (qsizetype b = 0; b < headings.size(); ++b)
            if (group[b] == group[*told])
                man->his << b;
    }
    return man;
}

} // namespace quorvel::Reports::BiographyText
