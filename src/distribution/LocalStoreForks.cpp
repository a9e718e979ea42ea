#include "distribution/LocalStore.h"

#include "core/SQLiteDB.h"
#include "scholar/Isnad.h"

#include <QHash>
#include <QSet>

#include <algorithm>

// The forks of pages' chains («A عن B وC عن D») settled by who heard whom
// across the library. A fork's reading hangs on whether each of its doubtful
// links (Isnad::doubtfulLinks) was heard on some page that does not doubt it
// itself, so a page is settled again only when one of those links turns from
// heard to unheard or back: the triggers on the edges mark the pairs whose
// edges changed, and only the pages holding such a pair are read again.

namespace quorvel {

namespace {

using IdPair = std::pair<std::int64_t, std::int64_t>;

// Rounds of settling in one call. A page's settled links differ from its
// other readings by its own doubtful links only, which count for no page, so
// the second round finds nothing to do; the bound only keeps a fault from
// looping.
constexpr int kMaxRounds = 4;

// The library's filing of names, read from the narrators only when a round
// has a page to settle.
class LazyFiling
{
public:
    explicit LazyFiling(SQLiteDB& db) : db_(db) {}
    const Isnad::Filing& operator*()
    {
        if (!filing_)
            filing_.emplace(db_);
        return *filing_;
    }

private:
    SQLiteDB& db_;
    std::optional<Isnad::Filing> filing_;
};

// Each book's report words, read once a round however many of its pages
// are settled.
class ReportWordsByBook
{
public:
    explicit ReportWordsByBook(SQLiteDB& db) : db_(db) {}
    const Isnad::ReportWords& of(std::int64_t book)
    {
        auto found = words_.find(book);
        if (found == words_.end())
            found = words_.insert(book, Isnad::reportWords(db_, book));
        return *found;
    }

private:
    SQLiteDB& db_;
    QHash<std::int64_t, Isnad::ReportWords> words_;
};

struct ForkPage
{
    std::int64_t id = 0;
    std::int64_t book = 0;
    std::optional<QString> beside; // as last settled; nothing before the first time
    QList<Isnad::Chain> filed;
    QList<Isnad::Fork> forks;
};

// Whether the library heard a pair, each asked once a round.
class Evidence
{
public:
    explicit Evidence(SQLiteDB& db)
        : query_(db.prepare(QStringLiteral(
              "SELECT EXISTS(SELECT 1 FROM isnad_edges e WHERE e.student_id=?1 AND e.teacher_id=?2 "
              "AND NOT EXISTS(SELECT 1 FROM isnad_fork_pairs f WHERE f.student_id=?1 AND f.teacher_id=?2 "
              "AND f.page_id=e.page_id))")))
    {
    }
    bool ok() const { return query_ && ok_; }

    bool heard(const IdPair& pair)
    {
        if (const auto found = known_.constFind(pair); found != known_.cend())
            return *found;
        bool heard = false;
        if (query_) {
            query_->bind({pair.first, pair.second});
            ok_ = query_->next() == Statement::Step::Row && ok_;
            heard = ok_ && query_->integer(0).value_or(0) != 0;
        }
        known_.insert(pair, heard);
        return heard;
    }

private:
    std::optional<Statement> query_;
    QHash<IdPair, bool> known_;
    bool ok_ = true;
};

// A fork page read as its install read it, with its book's report words.
ForkPage readPage(ReportWordsByBook& report, std::int64_t id, std::int64_t book, std::optional<QString> beside,
                  const QString& content)
{
    ForkPage page{id, book, std::move(beside), Isnad::filedChains(content, report.of(book)), {}};
    page.forks = Isnad::forks(page.filed);
    return page;
}

// The pairs a page's forks differ by, as the library files their names.
QSet<IdPair> doubtfulPairs(const ForkPage& page, const Isnad::Filing& filing)
{
    QSet<IdPair> pairs;
    for (const Isnad::Fork& fork : page.forks)
        for (const auto& [student, teacher] : Isnad::doubtfulLinks(page.filed, fork)) {
            const auto s = filing.of(student);
            const auto t = filing.of(teacher);
            if (s && t && s->id != t->id)
                pairs.insert({s->id, t->id});
        }
    return pairs;
}

// The statements settling a page writes with.
struct Writes
{
    explicit Writes(SQLiteDB& db)
        : clearPairs(db.prepare(QStringLiteral("DELETE FROM isnad_fork_pairs WHERE page_id=?"))),
          addPair(db.prepare(QStringLiteral(
              "INSERT OR IGNORE INTO isnad_fork_pairs(student_id, teacher_id, page_id, heard) VALUES(?,?,?,?)"))),
          clearEdges(db.prepare(QStringLiteral("DELETE FROM isnad_edges WHERE page_id=?"))),
          addEdge(db.prepare(QStringLiteral(
              "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(?,?,?,?)"))),
          mark(db.prepare(QStringLiteral("UPDATE isnad_forks SET beside=? WHERE page_id=?")))
    {
    }
    bool ready() const { return clearPairs && addPair && clearEdges && addEdge && mark; }

    std::optional<Statement> clearPairs, addPair, clearEdges, addEdge, mark;
};

bool ran(Statement& statement, const SQLArgs& args)
{
    statement.bind(args);
    return statement.next() != Statement::Step::Error;
}

// Records the page's doubtful pairs, no page's evidence from now on, with
// `heard` unknown until it is settled.
bool recordPairs(const ForkPage& page, const Isnad::Filing& filing, Writes& writes)
{
    if (!ran(*writes.clearPairs, {page.id}))
        return false;
    for (const IdPair& pair : doubtfulPairs(page, filing))
        if (!ran(*writes.addPair, {pair.first, pair.second, page.id, nullptr}))
            return false;
    return true;
}

// Settles one page's forks by the library's evidence: records whether each
// of its pairs was heard, how each fork stands, and, where that changed, its
// links.
bool settlePage(const ForkPage& page, const Isnad::Filing& filing, Evidence& evidence, Writes& writes)
{
    // Asked before the page's own doubt is written again.
    QList<std::pair<IdPair, bool>> pairs;
    for (const IdPair& pair : doubtfulPairs(page, filing))
        pairs.append({pair, evidence.heard(pair)});
    if (!ran(*writes.clearPairs, {page.id}))
        return false;
    for (const auto& [pair, heard] : std::as_const(pairs))
        if (!ran(*writes.addPair, {pair.first, pair.second, page.id, heard}))
            return false;
    const Isnad::Heard heard = [&](const QString& student, const QString& teacher) {
        const auto s = filing.of(student);
        const auto t = filing.of(teacher);
        return s && t && s->id != t->id && evidence.heard({s->id, t->id});
    };
    QList<std::pair<Isnad::Fork, qsizetype>> beside;
    QStringList written;
    for (const Isnad::Fork& fork : page.forks) {
        const std::optional<qsizetype> at = Isnad::besideAt(page.filed, fork, heard);
        written.append(QString::number(at.value_or(0)));
        if (at)
            beside.append({fork, *at});
    }
    // The installer stored the links with every fork heard together.
    const bool same = page.beside ? *page.beside == written.join(u',') : beside.isEmpty();
    if (!ran(*writes.mark, {written.join(u','), page.id}))
        return false;
    if (same)
        return true;
    if (!ran(*writes.clearEdges, {page.id}))
        return false;
    for (const auto& [student, teacher] : filing.links(Isnad::settledChains(page.filed, beside)))
        if (!ran(*writes.addEdge, {student.id, teacher.id, page.book, page.id}))
            return false;
    return true;
}

// The pages a round settles: those not settled yet, read into `pages`, and
// the ids of those holding a marked pair whose evidence is not what they
// were settled with. The marks are cleared.
std::optional<QSet<std::int64_t>> pagesToSettle(SQLiteDB& db, LazyFiling& filing, ReportWordsByBook& report,
                                                Evidence& evidence, Writes& writes, QList<ForkPage>& pages)
{
    QSet<std::int64_t> ids;
    for (const auto& row : db.rows(QStringLiteral("SELECT f.page_id, f.book_id, p.content FROM isnad_forks f "
                                                  "JOIN pages p ON p.id=f.page_id WHERE f.beside IS NULL"))) {
        pages.append(readPage(report, row.integer(0).value_or(0), row.integer(1).value_or(0), std::nullopt,
                              row.str(2).value_or(QString())));
        ids.insert(pages.last().id);
        // Every page's doubt is known before any evidence is asked.
        if (!recordPairs(pages.last(), *filing, writes))
            return std::nullopt;
    }
    const auto marked = db.rows(QStringLiteral("SELECT student_id, teacher_id FROM isnad_fork_touched"));
    auto holding = db.prepare(
        QStringLiteral("SELECT page_id FROM isnad_fork_pairs WHERE student_id=? AND teacher_id=? AND heard IS NOT ?"));
    if (!holding || !db.run(QStringLiteral("DELETE FROM isnad_fork_touched")))
        return std::nullopt;
    for (const auto& row : marked) {
        const IdPair pair{row.integer(0).value_or(0), row.integer(1).value_or(0)};
        holding->bind({pair.first, pair.second, evidence.heard(pair)});
        Statement::Step step;
        while ((step = holding->next()) == Statement::Step::Row)
            ids.insert(holding->integer(0).value_or(0));
        if (step != Statement::Step::Done)
            return std::nullopt;
    }
    return ids;
}

// One round of settling; whether it settled any page, nothing when a
// statement failed.
std::optional<bool> settleRound(SQLiteDB& db)
{
    const bool unsettled = db.scalarInt(QStringLiteral("SELECT EXISTS(SELECT 1 FROM isnad_forks WHERE beside IS NULL) "
                                                       "OR EXISTS(SELECT 1 FROM isnad_fork_touched)"))
                               .value_or(1)
        != 0;
    if (!unsettled)
        return false;
    LazyFiling filing(db);
    Writes writes(db);
    if (!writes.ready())
        return std::nullopt;
    QList<ForkPage> pages;
    Evidence evidence(db);
    ReportWordsByBook report(db);
    const auto ids = pagesToSettle(db, filing, report, evidence, writes, pages);
    if (!ids || !evidence.ok())
        return std::nullopt;
    QSet<std::int64_t> read;
    for (const ForkPage& page : std::as_const(pages))
        read.insert(page.id);
    auto page = db.prepare(QStringLiteral("SELECT f.book_id, f.beside, p.content FROM isnad_forks f "
                                          "JOIN pages p ON p.id=f.page_id WHERE f.page_id=?"));
    if (!page)
        return std::nullopt;
    for (const std::int64_t id : *ids) {
        if (read.contains(id))
            continue;
        page->bind({id});
        if (page->next() == Statement::Step::Row)
            pages.append(readPage(report, id, page->integer(0).value_or(0), page->text(1), page->text(2).value_or(QString())));
    }
    // In page order, so that the store's rows do not hang on a hash's order.
    std::sort(pages.begin(), pages.end(), [](const ForkPage& a, const ForkPage& b) { return a.id < b.id; });
    for (const ForkPage& each : std::as_const(pages))
        if (!settlePage(each, *filing, evidence, writes))
            return std::nullopt;
    if (!evidence.ok())
        return std::nullopt;
    return !pages.isEmpty();
}

} // namespace

bool LocalStore::settleForks()
{
    Transaction transaction(*db_);
    if (!transaction.begun())
        return false;
    for (int round = 0; round < kMaxRounds; ++round) {
        const std::optional<bool> settled = settleRound(*db_);
        if (!settled)
            return false;
        if (!*settled)
            break;
    }
    return transaction.commit();
}

} // namespace quorvel
