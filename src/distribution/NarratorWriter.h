#pragma once

// The writer of the narrators and edges of pages' chains, shared by the
// installs and by the re-reading of a store under new chain rules.

#include "core/SQLiteDB.h"
#include "scholar/Isnad.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// The meta key of the chain rules the stored narrators were read with.
inline const QString kIsnadRulesKey = QStringLiteral("isnad_rules");

// Stores the narrators and edges of pages' chains, keeping the ids of the
// names it has stored within the transaction it writes in.
class NarratorWriter {
public:
    explicit NarratorWriter(SQLiteDB& db)
        : add_(db.prepare(QStringLiteral("INSERT OR IGNORE INTO narrators(name) VALUES(?)"))),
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
        const QList<Isnad::Chain> filed = Isnad::filedChains(content);
        return addEdges(Isnad::linksOf(filed), bookId, pageId, !Isnad::forks(filed).isEmpty());
    }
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

    std::optional<Statement> add_, find_, edge_, fork_, touch_;
    QHash<QString, std::int64_t> ids_;
    QSet<std::pair<std::int64_t, std::int64_t>> asked_;
    bool ok_ = true;
};

} // namespace quorvel
