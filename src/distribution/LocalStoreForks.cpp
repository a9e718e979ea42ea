#include "distribution/LocalStore.h"
#include "distribution/NarratorWriter.h"

#include "core/SQLiteDB.h"
#include "scholar/Isnad.h"

#include <QHash>
#include <QSet>

// The forks of pages' chains («A عن B وC عن D») settled by who heard whom
// across the library.

namespace quorvel {

namespace {

using IdPair = std::pair<std::int64_t, std::int64_t>;

struct ForkPage
{
    std::int64_t id = 0;
    std::int64_t book = 0;
    QList<Isnad::Chain> filed;
    QList<Isnad::Fork> forks;
};

// The pages marked with a fork, read again, and the pages each link is in
// doubt on: a page's own doubt is no evidence, whichever way it was settled,
// so that the library's answer does not hang on the order its books came in.
QList<ForkPage> forkPages(SQLiteDB& db, const Isnad::Filing& filing, QHash<IdPair, QSet<std::int64_t>>& doubtedOn)
{
    QList<ForkPage> pages;
    for (const auto& row : db.rows(QStringLiteral("SELECT f.page_id, f.book_id, p.content FROM isnad_forks f "
                                                  "JOIN pages p ON p.id=f.page_id ORDER BY f.page_id"))) {
        ForkPage page{row.integer(0).value_or(0), row.integer(1).value_or(0),
                      Isnad::filedChains(row.str(2).value_or(QString())), {}};
        page.forks = Isnad::forks(page.filed);
        for (const Isnad::Fork& fork : std::as_const(page.forks))
            for (const auto& [student, teacher] : Isnad::doubtfulLinks(page.filed, fork)) {
                const auto s = filing.of(student);
                const auto t = filing.of(teacher);
                if (s && t)
                    doubtedOn[{s->id, t->id}].insert(page.id);
            }
        pages.append(std::move(page));
    }
    return pages;
}

} // namespace

bool LocalStore::settleForks()
{
    Transaction transaction(*db_);
    if (!transaction.begun())
        return false;
    const Isnad::Filing filing(*db_);
    QHash<IdPair, QSet<std::int64_t>> doubtedOn;
    const QList<ForkPage> pages = forkPages(*db_, filing, doubtedOn);
    if (pages.isEmpty())
        return transaction.commit();

    auto pagesWith = db_->prepare(
        QStringLiteral("SELECT DISTINCT page_id FROM isnad_edges WHERE student_id=? AND teacher_id=?"));
    auto clear = db_->prepare(QStringLiteral("DELETE FROM isnad_edges WHERE page_id=?"));
    auto mark = db_->prepare(QStringLiteral("UPDATE isnad_forks SET beside=? WHERE page_id=?"));
    NarratorWriter writer(*db_);
    if (!pagesWith || !clear || !mark || !writer.ready())
        return false;
    // A page's links are the same whichever way its forks are settled, but
    // for the doubtful ones, which never count: rewriting them as the pass
    // goes leaves the evidence of the pages after it as it was.
    const Isnad::Heard heard = [&](const QString& student, const QString& teacher) -> std::int64_t {
        const auto s = filing.of(student);
        const auto t = filing.of(teacher);
        if (!s || !t)
            return 0;
        const QSet<std::int64_t> doubted = doubtedOn.value({s->id, t->id});
        std::int64_t count = 0;
        pagesWith->bind({s->id, t->id});
        while (pagesWith->next() == Statement::Step::Row)
            count += !doubted.contains(pagesWith->integer(0).value_or(0));
        return count;
    };
    for (const ForkPage& page : pages) {
        QList<std::pair<Isnad::Fork, qsizetype>> beside;
        QStringList written;
        for (const Isnad::Fork& fork : page.forks) {
            const std::optional<qsizetype> at = Isnad::besideAt(page.filed, fork, heard);
            written.append(QString::number(at.value_or(0)));
            if (at)
                beside.append({fork, *at});
        }
        clear->bind({page.id});
        mark->bind({written.join(u','), page.id});
        if (clear->next() == Statement::Step::Error || mark->next() == Statement::Step::Error
            || !writer.addEdges(Isnad::linksOf(Isnad::settledChains(page.filed, beside)), page.book, page.id))
            return false;
    }
    return transaction.commit();
}

} // namespace quorvel
