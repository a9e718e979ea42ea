#pragma once

// The writer of the narrators and edges of pages' chains, shared by the
// installs and by the re-reading of a store under new chain rules.

#include "core/SQLiteDB.h"
#include "scholar/Isnad.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorvel {

// The meta key of the chain rules the stored narrators were read with.
inline const QString kIsnadRulesKey = QStringLiteral("isnad_rules");

// Stores the narrators and edges of pages' chains, keeping the ids of the
// names it has stored within the transaction it writes in.
class NarratorWriter {
public:
    // One page's chains as read before its book's report words are known,
    // with what the reading asked of them and the page's words, counted
    // where it gives links (a page without chains tells nothing of how
    // chains name men).
    struct PageReading
    {
        QList<std::pair<QString, QString>> edges;
        bool forked = false; // its chains hold a fork the library settles
        QSet<QString> asked;
        Isnad::BookWords words;
    };
    static PageReading read(const QString& content)
    {
        PageReading page;
        const QList<Isnad::Chain> filed = Isnad::filedChains(content, {{}, {}, &page.asked});
        page.edges = Isnad::linksOf(filed);
        page.forked = !Isnad::forks(filed).isEmpty();
        if (!page.edges.isEmpty())
            page.words.addText(content);
        return page;
    }

    explicit NarratorWriter(SQLiteDB& db)
        : db_(db), add_(db.prepare(QStringLiteral("INSERT OR IGNORE INTO narrators(name) VALUES(?)"))),
          find_(db.prepare(QStringLiteral("SELECT id FROM narrators WHERE name=?"))),
          edge_(db.prepare(
              QStringLiteral("INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(?,?,?,?)"))),
          fork_(db.prepare(QStringLiteral("INSERT OR REPLACE INTO isnad_forks(page_id, book_id) VALUES(?,?)"))),
          touch_(db.prepare(QStringLiteral(
              "INSERT OR IGNORE INTO isnad_fork_touched(student_id, teacher_id) SELECT ?1, ?2 "
              "WHERE EXISTS(SELECT 1 FROM isnad_fork_pairs WHERE student_id=?1 AND teacher_id=?2)")))
    {
    }
    bool ready() const { return add_ && find_ && edge_ && fork_ && touch_; }

    // False when a statement failed (a constraint only skips the row).
    bool addPage(const QString& content, std::int64_t bookId, std::int64_t pageId)
    {
        return addPage(read(content), bookId, pageId);
    }
    // The same with the page read already (read), in page order; its book's
    // pages all added, finishBook reads again those its report words change.
    bool addPage(PageReading page, std::int64_t bookId, std::int64_t pageId)
    {
        words_.add(page.words);
        if (!page.asked.isEmpty())
            askedOn_.insert(pageId, std::move(page.asked));
        return addEdges(page.edges, bookId, pageId, page.forked);
    }
    // Reads again, with the book's report words, each page of the book whose
    // reading asked about one, and stores the words asked about.
    bool finishBook(std::int64_t bookId);
    // The same with the page's chains read already (Isnad::linksOf), in page
    // order. A page with a fork is marked for the library's links to settle
    // once its books are in (LocalStore::settleForks); until then its links
    // read «B وC» as heard together.
    bool addEdges(const QList<std::pair<QString, QString>>& edges, std::int64_t bookId, std::int64_t pageId,
                  bool forked = false)
    {
        if (forked) {
            fork_->bind({pageId, bookId});
            if (fork_->next() == Statement::Step::Error)
                return false;
        }
        for (const auto& [student, teacher] : edges) {
            const auto studentId = idOf(student);
            const auto teacherId = idOf(teacher);
            if (!ok_)
                return false;
            // Two spellings may share one stored name; nobody is his own teacher.
            if (studentId && teacherId && *studentId != *teacherId) {
                edge_->bind({*studentId, *teacherId, bookId, pageId});
                if (edge_->next() == Statement::Step::Error || !touch(*studentId, *teacherId))
                    return false;
            }
        }
        return true;
    }

private:
    bool forgetUnlinked(const QSet<std::int64_t>& ids);
    bool storeWords(const QString& table, std::int64_t bookId, const QSet<QString>& words);
    // Marks a pair a fork page's settling hangs on for the next settling to
    // look at, as the store's triggers do for removed edges: an install
    // writes its edges with the triggers off. Each pair is asked once.
    bool touch(std::int64_t student, std::int64_t teacher)
    {
        if (!asked_.contains({student, teacher})) {
            asked_.insert({student, teacher});
            touch_->bind({student, teacher});
            return touch_->next() != Statement::Step::Error;
        }
        return true;
    }

    std::optional<std::int64_t> idOf(const QString& name)
    {
        // A name stored earlier in this transaction keeps its id.
        if (const auto known = ids_.constFind(name); known != ids_.cend())
            return *known;
        add_->bind({name});
        if (add_->next() == Statement::Step::Error) {
            ok_ = false;
            return std::nullopt;
        }
        find_->bind({name});
        if (find_->step())
            if (const auto id = find_->integer(0)) {
                ids_.insert(name, *id);
                return id;
            }
        return std::nullopt;
    }

    SQLiteDB& db_;
    std::optional<Statement> add_, find_, edge_, fork_, touch_;
    Isnad::BookWords words_;
    QHash<std::int64_t, QSet<QString>> askedOn_; // by page, of the book being added
    QHash<QString, std::int64_t> ids_;
    QSet<std::pair<std::int64_t, std::int64_t>> asked_;
    bool ok_ = true;
};

inline bool NarratorWriter::finishBook(std::int64_t bookId)
{
    QSet<QString> asked; // the words the pages read again asked about
    const Isnad::ReportWords book{words_.reportWords(), words_.gluedAnds(), &asked};
    QList<std::int64_t> pages;
    // A page that asked about none of them reads as it did.
    for (auto it = askedOn_.cbegin(); it != askedOn_.cend(); ++it)
        if (book.changes(*it))
            pages.append(it.key());
    words_ = {};
    askedOn_.clear();
    // In page order, so that the store's rows do not hang on a hash's order.
    std::sort(pages.begin(), pages.end());
    auto content = db_.prepare(QStringLiteral("SELECT content FROM pages WHERE id=?"));
    if (!content)
        return false;
    QSet<std::int64_t> named; // the narrators of the pages read again, as first read
    for (const std::int64_t page : std::as_const(pages)) {
        content->bind({page});
        if (content->next() != Statement::Step::Row)
            return false;
        const QList<Isnad::Chain> filed =
            Isnad::filedChains(content->text(0).value_or(QString()), book);
        for (const auto& row : db_.rows(QStringLiteral("SELECT student_id, teacher_id FROM isnad_edges WHERE page_id=?"),
                                        {page}))
            named += {row.integer(0).value_or(0), row.integer(1).value_or(0)};
        if (!db_.run(QStringLiteral("DELETE FROM isnad_edges WHERE page_id=?"), {page})
            || !db_.run(QStringLiteral("DELETE FROM isnad_forks WHERE page_id=?"), {page})
            || !addEdges(Isnad::linksOf(filed), bookId, page, !Isnad::forks(filed).isEmpty()))
            return false;
    }
    return storeWords(QStringLiteral("isnad_report_words"), bookId, asked & book.words)
        && storeWords(QStringLiteral("isnad_glued_words"), bookId, asked & book.glued) && forgetUnlinked(named);
}

// The book's words of one kind that its pages' reading asked about: the
// panel and the settling of forks ask the same and need no more.
inline bool NarratorWriter::storeWords(const QString& table, std::int64_t bookId, const QSet<QString>& words)
{
    // The table is one of this writer's own names; only the values are bound.
    auto word = db_.prepare(QStringLiteral("INSERT OR IGNORE INTO %1(book_id, word) VALUES(?,?)").arg(table));
    if (!word)
        return false;
    for (const QString& each : words) {
        word->bind({bookId, each});
        if (word->next() == Statement::Step::Error)
            return false;
    }
    return true;
}

// A name only the first reading gave («الحسن منذ أربعين سنة») is no narrator.
inline bool NarratorWriter::forgetUnlinked(const QSet<std::int64_t>& ids)
{
    for (const std::int64_t id : ids) {
        if (!db_.run(QStringLiteral("DELETE FROM narrators WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM isnad_edges "
                                    "WHERE student_id=?1 OR teacher_id=?1)"),
                     {id}))
            return false;
        // Asked for again, a name kept is found again, and one gone is new.
        ids_.removeIf([id](const auto& known) { return known.value() == id; });
    }
    return true;
}

} // namespace quorvel
