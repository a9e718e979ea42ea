#pragma once

// Chains of narrators (isnad) at the head of hadith reports, and read-only
// queries over the narrator graph that the book installer stores in the
// library database (`narrators`, `isnad_edges`).
//
// The text side is pure: the installer stores `edges` of every page it
// installs (none when `hasIsnad` is false), each pair of neighbouring places
// of a chain as edges with the earlier name as student and the later as
// teacher; a page's `forks`, which the page alone does not decide, are
// settled once its books are in by who heard whom across the library. The
// graph side only reads, through the caller's connection, and yields empty
// results when a query fails.

#include "scholar/IsnadBookWords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

class SQLiteDB;

namespace Isnad {

// The version of the chain rules. A library stores it beside the narrators
// and edges it read with them, and one stored under another version reads
// its pages again: raise it whenever chains() reads any page differently.
inline constexpr int rulesVersion = 24;

// Names shorter than this many code points are not narrators.
inline constexpr qsizetype minNameLength = 2;
// Names of this many code points or more are not narrators.
inline constexpr qsizetype maxNameLength = 56;
// Names of this many words or more are not narrators.
inline constexpr qsizetype maxNameWords = 10;

struct Narrator
{
    std::int64_t id = 0;
    QString name;  // as the page writes him («أبيه»), or as the graph files him
    QString filed; // as the graph files him (بريدة)
    bool operator==(const Narrator&) const = default;
};

struct LinkedNarrator
{
    std::int64_t id = 0;
    QString name;
    std::int64_t count = 0; // edges joining this narrator to the one asked about
    bool operator==(const LinkedNarrator&) const = default;
};

struct Links
{
    QList<LinkedNarrator> teachers; // narrators this one narrates from
    QList<LinkedNarrator> students; // narrators who narrate from this one
};

// `text` without the Arabic vowel marks, shadda, sukun, tanwin, tatweel,
// superscript alef, Quranic annotation signs and direction marks; a hamza or
// madda written as a mark is composed with its carrier as the normal form
// composes it (ا + U+0654: أ).
QString stripTashkeel(const QString& text);

// Whether a transmission verb that opens a chain occurs in `text`'s main
// text (marks ignored). Cheap: one strip and one search.
bool hasIsnad(const QString& text);

// Whether `word` is itself a transmission verb that opens a chain (حدثنا,
// أخبرني, ثنا, سمعت), marks and hamza seats ignored.
bool opensChain(const QString& word);

// Whether `word` links the narrators of a chain: a transmission verb or its
// abbreviation (حدثنا, أخبرني, ثنا), عن, or a word of saying between them
// (قال, يقول, أنه). Marks and hamza seats are ignored.
bool isLinkWord(const QString& word);

// One piece of a chain reduced to a bare name: cut at a colon, honorific
// formulas removed, cut where the report's text begins, non-letters turned
// into spaces, a trailing lone و dropped, words joined by single spaces. May
// be empty.
QString cleanNarrator(const QString& piece);

// A narrator's name as the graph files it: a leading kunya in the nominative
// (أبا هريرة, أبي هريرة: أبو هريرة) and a given name without the
// accusative's alif (جابرا: جابر, عمرا: عمرو), so that one man is one
// narrator whatever his case in the sentence.
QString filedName(const QString& name);

// One place of a chain: the narrators named together there ("A and B" are
// two), one or more.
using Link = QStringList;
// One chain: its places, nearest to the book's author first.
using Chain = QList<Link>;

// Every chain in `text`'s main text (its footnotes are the editor's), in
// order. A chain ends where its report's text
// begins (or the next report's number), and the next one starts at the next
// حدثنا, أخبرنا, أنبأنا or ثنا (نا, أنا and ثنى link, but start none).
// After ح (a change of route) a parallel chain starts, and once its routes
// meet (قالا, قالوا, جميعا, or the same narrator reached) the narrators that
// follow belong to every route. «أن فلانا أخبره», «أنه سمع» and «قال: قال
// فلان» go on to the narrator they name. Words that only describe the report
// or a name (قالوا, رفعه, بإسناده, نحوه, the compiler's remarks) are no
// narrators, and a gloss (يعني, هو) completes the name it follows. Names
// are filed (filedName); «أبيه/أبي» stays as the page words it. A route
// opened inside a report with «وحدثني/فحدثنا» after «قال فلان» begins with
// him where a chain read before it on the page names him; a note's closing
// bracket at a line's end ends the chain it quotes.
// `report`: the report words of the text's book, which end a name that
// holds them where the page alone writes them in no name, and its glued
// «و» words, which are "and" after a kin word («عن أبيه وحماد»).
QList<Chain> chains(const QString& text, const ReportWords& report = {});

// The chains as the graph files them: each «أبيه/أبي» is the father of the
// narrator before it, the father his name gives («سليمان بن بريدة»: بريدة),
// or else "والد" and his name, never one narrator for every father; one
// that opens a route, with no narrator before it, is left out.
QList<Chain> filedChains(const QString& text, const ReportWords& report = {});
// The same of chains that chains() read already, without reading them again.
QList<Chain> filedChains(QList<Chain> read);

// «S عن A عن B وC عن D» in filed chains: C beside B (A heard both, both
// heard D), or C beside A or a narrator before him, whose student heard D's
// report from C by a route of its own. The page alone does not tell which.
struct Fork
{
    qsizetype route = 0; // in the filed chains
    qsizetype place = 0; // of «B وC» in that route, every place before it one narrator
    bool operator==(const Fork&) const = default;
};
QList<Fork> forks(const QList<Chain>& filed);

// Whether some page of the library reads the link (student, teacher) where
// it is not one of that page's own doubtful links.
using Heard = std::function<bool(const QString& student, const QString& teacher)>;

// The links the readings of `fork` differ by, as (student, teacher): A heard
// C, B heard D, then each narrator before A heard C, nearest the author first.
QList<std::pair<QString, QString>> doubtfulLinks(const QList<Chain>& filed, const Fork& fork);

// The place of the route whose narrator C stands beside, as the library's
// links tell: that of the first narrator before A, from the author's side,
// who heard C, whose second teacher C is. Nothing when C heard D beside B (A
// heard C or B heard D elsewhere, or no student before A ever heard C). It
// asks `heard` of doubtfulLinks only.
std::optional<qsizetype> besideAt(const QList<Chain>& filed, const Fork& fork, const Heard& heard);

// The chains with each fork read as `beside` gives: B ends his route, and a
// route of its own goes from the narrators before the place given on to C
// and the narrators after him.
QList<Chain> settledChains(QList<Chain> filed, const QList<std::pair<Fork, qsizetype>>& beside);

// Every (student, teacher) pair of neighbouring places in `filed`, each pair
// once, in order of first appearance; nobody is his own teacher.
QList<std::pair<QString, QString>> linksOf(const QList<Chain>& filed);

// The narrator names of the first chain that `text` opens (not the end of
// one a page before began, which `chains` lists first), nearest to the book's
// author first; empty when there is no chain. Repeated names are kept.
// `report`: as for chains().
QStringList chain(const QString& text, const ReportWords& report = {});

// Every (student, teacher) pair of neighbouring places in the filed chains
// of `text`, each pair once, in order of first appearance. Nobody is his own
// teacher.
QList<std::pair<QString, QString>> edges(const QString& text);

// The fathers a library's narrator names give: «سهيل بن أبي صالح» names
// the father of every «سهيل».
class FatherNames {
public:
    FatherNames() = default;
    explicit FatherNames(const QStringList& names);
    // The narrator among the names whom a kin word's fallback («والد سهيل»)
    // stands for: every «سهيل بن …» gives one father, and he is filed
    // himself (أبو صالح); a student named with his father («والد سهيل بن
    // أبي صالح السمان») gives him himself. Empty when the names do not tell.
    QString of(const QString& fallback) const;
    // The same, or else the father a student named with him gives, bare of
    // the by-names, where no narrator of the names bears that name or
    // begins his with it: the library has no other man by it, and he may
    // be filed so. Empty when the names do not tell.
    QString named(const QString& fallback) const;

private:
    QString asFiled(const QString& father) const;

    QHash<QString, QString> byKey_;          // each name by its spelling key
    QHash<QString, QStringList> fathers_;    // by the son's spelling key
    QSet<QString> begun_;                    // spelling keys a longer name begins with
};

// The narrators of `names` filed under a kin word's fallback («والد سهيل»)
// whom the library names after all (FatherNames::named): every «سهيل بن …»
// among `names` gives one father, and he is filed himself (أبو صالح), or a
// name nobody else among them bears (يزداد). Keyed by the fallback.
QHash<QString, QString> namedFallbacks(const QStringList& names);

// The key under which the graph holds spellings of one name as one narrator
// (the merge after installs keeps one of them).
QString spellingKey(const QString& name);

// The narrators a library files, found by any name the chain reader gives
// them: the stored name, another spelling the installer merged into it, or a
// kin word's fallback filed under the man the library names.
class Filing {
public:
    explicit Filing(SQLiteDB& db);
    // The narrator filed for `name`; nothing when the library holds none.
    std::optional<Narrator> of(const QString& name) const;
    // Each link of a page's filed chains (with its forks as the library
    // settled them) as the library files it, each once, in order; links to a
    // name it does not hold are left out.
    QList<std::pair<Narrator, Narrator>> links(const QList<Chain>& filed) const;

private:
    QHash<QString, Narrator> byKey_;
    FatherNames fathers_;
};

// The narrators that the page's edges mention, in order of first mention,
// each named as the page names him («أبيه» for the father filed by name).
// `filing`: the library's, when the caller holds one already (it reads every
// narrator), else read here if the page needs it.
QList<Narrator> narrators(SQLiteDB& db, std::int64_t pageId, const Filing* filing = nullptr);

// The links the library stores for a page, each (student, teacher) once, in
// the order it stored them, each narrator under the name the graph files.
QList<std::pair<Narrator, Narrator>> storedLinks(SQLiteDB& db, std::int64_t pageId);

// How the library settled the forks of a page's filed chains (`filed`, as
// the chains of its content read), for settledChains; none where it holds
// «B وC» heard together or has not settled the page.
QList<std::pair<Fork, qsizetype>> settledForks(SQLiteDB& db, std::int64_t pageId, const QList<Chain>& filed);

// The report and glued words the store read a book's chains with
// (BookWords), so that a page is read again as its install read it. Empty
// when none or the query failed.
ReportWords reportWords(SQLiteDB& db, std::int64_t bookId);

// One narrator's name; nothing when there is no such narrator or the name is
// null.
std::optional<QString> name(SQLiteDB& db, std::int64_t narratorId);

// The narrator's teachers and students with edge counts, each list ordered by
// name in SQLite's binary order.
Links links(SQLiteDB& db, std::int64_t narratorId);

} // namespace Isnad
} // namespace quorvel
