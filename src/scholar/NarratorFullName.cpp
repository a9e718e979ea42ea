#include "scholar/NarratorFullName.h"

#include "core/Arabic.h"
#include "core/SQLiteDB.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace quorvel::Isnad {

namespace {

// A longer name of the same man is asked for where its chains share at
// least this share of the links of his best-shared name.
constexpr std::int64_t kLongerNameShareOf = 4;

using Neighbours = QHash<std::int64_t, std::int64_t>; // narrator id → links

// A name's words in normal form, «ابن» read as «بن» and «مولى» in one spelling.
QStringList wordsOf(const QString& name)
{
    QStringList words = Arabic::normalize(name).split(u' ', Qt::SkipEmptyParts);
    for (QString& w : words) {
        if (w == QStringLiteral("ابن"))
            w = QStringLiteral("بن");
    }
    return words;
}

// A bare given name: one word, or «عبد …»/«عبيد …» of two, no father, no
// kunya, no nisba.
bool isBareGivenName(const QStringList& words)
{
    if (words.isEmpty() || words.size() > 2)
        return false;
    const QString& first = words.first();
    if (first.startsWith(QStringLiteral("ال")) || first == QStringLiteral("ابو") || first == QStringLiteral("ابي")
        || first == QStringLiteral("ام") || first == QStringLiteral("بن"))
        return false;
    return words.size() == 1 || first == QStringLiteral("عبد") || first == QStringLiteral("عبيد");
}

// What may follow a given name in a fuller name of him: a father, a patron, a nisba.
bool continuesName(const QString& word)
{
    return word == QStringLiteral("بن") || word == QStringLiteral("مولي") || word.startsWith(QStringLiteral("ال"));
}

Neighbours neighbours(SQLiteDB& db, std::int64_t id, bool teachers)
{
    const QString sql = teachers
        ? QStringLiteral("SELECT teacher_id, count(*) FROM isnad_edges WHERE student_id=? GROUP BY teacher_id")
        : QStringLiteral("SELECT student_id, count(*) FROM isnad_edges WHERE teacher_id=? GROUP BY student_id");
    Neighbours out;
    for (const Statement::Row& row : db.rows(sql, {id}))
        out.insert(row.integer(0).value_or(0), row.integer(1).value_or(0));
    return out;
}

struct Fuller {
    QString name;
    QStringList added; // the words after the bare name
    Neighbours teachers;
    Neighbours students;
    double shared = 0; // the bare name's links its chains explain
    qsizetype man = 0; // the first fuller name of the same man
};

// The patron a fuller name makes him a client of («مولى فلان»): the
// words after «مولى»; empty where it names none.
QStringList patronOf(const QStringList& added)
{
    const qsizetype client = added.indexOf(QStringLiteral("مولي"));
    return client < 0 ? QStringList() : added.mid(client + 1);
}

// The bare name's links that each fuller name's chains explain: a link of
// the bare name with a teacher (or student) goes to the fuller names linked
// with him too, in the share of their own links with him, so that a teacher
// many of them share does not count whole for each. A link with the man a
// fuller name calls his patron is that client's: the name itself says whose
// the link is, where a namesake's few links with the patron would claim half.
void explain(SQLiteDB& db, const Neighbours& bare, QList<Fuller>& fuller, Neighbours Fuller::*side)
{
    for (auto it = bare.cbegin(); it != bare.cend(); ++it) {
        const QList<Statement::Row> linked = db.rows(QStringLiteral("SELECT name FROM narrators WHERE id=?"), {it.key()});
        const QStringList linkedName = linked.isEmpty() ? QStringList() : wordsOf(linked.first().str(0).value_or(QString()));
        QList<Fuller*> clients;
        for (Fuller& f : fuller)
            if (!linkedName.isEmpty() && patronOf(f.added) == linkedName)
                clients << &f;
        for (Fuller* c : clients)
            c->shared += double(it.value()) / double(clients.size());
        if (!clients.isEmpty())
            continue;
        std::int64_t all = 0;
        for (const Fuller& f : fuller)
            all += (f.*side).value(it.key());
        for (Fuller& f : fuller)
            if (all > 0)
                f.shared += double(it.value()) * double((f.*side).value(it.key())) / double(all);
    }
}

// Two fuller names of one man: the words one adds stand all in the other's
// («مولى بن عمر», «مولى عبد الله بن عمر»).
bool oneMan(const QStringList& a, const QStringList& b)
{
    const QStringList& shorter = a.size() <= b.size() ? a : b;
    const QStringList& longer = a.size() <= b.size() ? b : a;
    return std::all_of(shorter.begin(), shorter.end(), [&](const QString& w) { return longer.contains(w); });
}

} // namespace

QString fullName(SQLiteDB& db, std::int64_t narratorId)
{
    const QList<Statement::Row> own = db.rows(QStringLiteral("SELECT name FROM narrators WHERE id=?"), {narratorId});
    const QString name = own.isEmpty() ? QString() : own.first().str(0).value_or(QString());
    const QStringList words = wordsOf(name);
    if (!isBareGivenName(words))
        return name;
    const Neighbours teachers = neighbours(db, narratorId, true);
    const Neighbours students = neighbours(db, narratorId, false);
    QList<Fuller> fuller;
    for (const Statement::Row& row : db.rows(QStringLiteral("SELECT id, name FROM narrators WHERE name LIKE ? || ' %'"),
                                             {name})) {
        const QString candidate = row.str(1).value_or(QString());
        const QStringList w = wordsOf(candidate);
        if (w.size() <= words.size() || w.mid(0, words.size()) != words || !continuesName(w[words.size()]))
            continue;
        const std::int64_t id = row.integer(0).value_or(0);
        fuller.append({candidate, w.mid(words.size()), neighbours(db, id, true), neighbours(db, id, false), 0, 0});
    }
    explain(db, teachers, fuller, &Fuller::teachers);
    explain(db, students, fuller, &Fuller::students);
    fuller.removeIf([](const Fuller& f) { return f.shared <= 0; });
    if (fuller.isEmpty())
        return name;
    std::stable_sort(fuller.begin(), fuller.end(), [](const Fuller& a, const Fuller& b) { return a.shared > b.shared; });
    // The men the fuller names are, each with the links of all his names.
    QHash<qsizetype, double> links;
    for (qsizetype i = 0; i < fuller.size(); ++i) {
        fuller[i].man = i;
        for (qsizetype j = 0; j < i; ++j) {
            if (fuller[j].man == j && oneMan(fuller[i].added, fuller[j].added)) {
                fuller[i].man = j;
                break;
            }
        }
        links[fuller[i].man] += fuller[i].shared;
    }
    qsizetype best = 0;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        if (*it > links.value(best))
            best = it.key();
    double next = 0;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        if (it.key() != best)
            next = std::max(next, *it);
    // Chains that point to two men alike, less than a link apart, name neither.
    if (links.value(best) - next < 1)
        return name;
    // His best-shared name, or a longer one of his that goes on from it.
    const Fuller* chosen = &fuller[best];
    for (const Fuller& f : fuller) {
        if (f.man == best && f.added.size() > chosen->added.size() && f.added.mid(0, chosen->added.size()) == chosen->added
            && f.shared * kLongerNameShareOf >= fuller[best].shared)
            chosen = &f;
    }
    return chosen->name;
}

} // namespace quorvel::Isnad
