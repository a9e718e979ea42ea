// The title and note hits of a run, after its page hits.

#include "search/SearchEngine.h"

#include "core/Library.h"
#include "core/SQLiteDB.h"
#include "search/BatchEmitter.h"
#include "search/NormalWords.h"

#include <algorithm>
#include <mutex>

namespace quorvel {

namespace {

// A table-of-contents entry, read once per data generation and shared by
// every engine of the process. Its title's normal words (Arabic::tokens)
// lie in the table's one list of words, views into one text holding them
// all, so that testing every title neither splits nor copies a word.
struct TitleRow {
    std::int64_t book = 0;
    std::int64_t seq = 0;
    QString raw;
    std::size_t firstWord = 0; // where its words start in TitleRows::words
    std::size_t wordCount = 0;
};
struct TitleRows {
    std::vector<TitleRow> rows; // table order
    QString normals;                // every title's words, one after another
    std::vector<QStringView> words; // into normals, made once it is whole
    NormalWords::Words wordsOf(const TitleRow& row) const { return {words.data() + row.firstWord, row.wordCount}; }
};

// The rows' places in display order: book order (a book missing from the
// catalogue counting as order 0), then sequence, table order kept on ties.
using TitleOrder = std::vector<std::uint32_t>;

// The rows of one data generation, and their display order under the
// catalogue it was sorted for: the catalogue may change (a book's date,
// its author) while the pages do not.
struct TitleCache {
    std::int64_t gen = -1;
    std::shared_ptr<const TitleRows> rows;
    std::weak_ptr<const Catalog> sortedFor;
    std::shared_ptr<const TitleOrder> order;
};

std::mutex& titleLock()
{
    static std::mutex lock;
    return lock;
}

TitleCache& titleCache()
{
    static TitleCache cache;
    return cache;
}

// Every table-of-contents row in table order. `complete` is false when the
// read stopped early (a cancel interrupts the run's connection, or the
// database was busy): such rows serve this search but must not be cached.
std::shared_ptr<const TitleRows> readTitles(SQLiteDB& db, bool& complete)
{
    auto rows = std::make_shared<TitleRows>();
    complete = false;
    std::vector<std::pair<qsizetype, qsizetype>> spans; // each word's place in normals
    if (auto st = db.prepare(QStringLiteral("SELECT book_id, page_seq, title FROM toc"))) {
        Statement::Step step;
        while ((step = st->next()) == Statement::Step::Row) {
            TitleRow row;
            row.book = st->integer(0).value_or(0);
            row.seq = st->integer(1).value_or(0);
            row.raw = st->text(2).value_or(QString());
            row.firstWord = spans.size();
            for (const QString& word : Arabic::tokens(row.raw)) {
                spans.emplace_back(rows->normals.size(), word.size());
                rows->normals += word;
            }
            row.wordCount = spans.size() - row.firstWord;
            rows->rows.push_back(std::move(row));
        }
        complete = step == Statement::Step::Done;
    }
    rows->words.reserve(spans.size());
    for (const auto& [at, size] : spans)
        rows->words.push_back(QStringView(rows->normals).sliced(at, size));
    return rows;
}

std::shared_ptr<const TitleOrder> displayOrder(const TitleRows& rows, const Catalog& catalog)
{
    struct Keyed {
        std::int64_t order;
        std::int64_t seq;
        std::uint32_t row;
    };
    std::vector<Keyed> keys;
    keys.reserve(rows.rows.size());
    std::int64_t lastBook = 0;
    std::int64_t lastOrder = 0;
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        const TitleRow& row = rows.rows[i];
        // A book's titles come together: its order is looked up once.
        if (i == 0 || row.book != lastBook) {
            const auto book = catalog.bookById.constFind(row.book);
            lastOrder = book != catalog.bookById.constEnd() ? book->order : 0;
            lastBook = row.book;
        }
        keys.push_back({lastOrder, row.seq, std::uint32_t(i)});
    }
    std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.seq != b.seq ? a.seq < b.seq : a.row < b.row;
    });
    auto order = std::make_shared<TitleOrder>();
    order->reserve(keys.size());
    for (const Keyed& k : keys)
        order->push_back(k.row);
    return order;
}

} // namespace

// Tests every table-of-contents title against the plan, in display order.
// The titles and their order are made once per data generation and
// catalogue under the lock and shared; the test runs outside it. The hits
// are made in `room`'s storage when given and handed over a batch at a
// time, so that a run with hundreds of thousands of them holds no list of
// them all.
void SearchEngine::searchTitles(const Plan& plan, SQLiteDB& db, const std::optional<QSet<std::int64_t>>& scope,
                                std::int64_t generation, const OnBatch& onBatch, QList<SearchHit>* room)
{
    const std::shared_ptr<const Catalog> catalog = lib.catalog();
    std::shared_ptr<const TitleRows> rows;
    std::shared_ptr<const TitleOrder> order;
    {
        std::lock_guard guard(titleLock());
        TitleCache& cache = titleCache();
        // Without a generation the database's state is unknown: read afresh.
        if (generation >= 0 && cache.rows && cache.gen == generation) {
            rows = cache.rows;
            if (cache.sortedFor.lock() == catalog)
                order = cache.order;
        } else {
            bool complete = false;
            rows = readTitles(db, complete);
            if (generation >= 0 && complete)
                cache = TitleCache{generation, rows, {}, {}};
        }
        if (!order) {
            order = displayOrder(*rows, *catalog);
            if (cache.rows == rows) {
                cache.sortedFor = catalog;
                cache.order = order;
            }
        }
    }

    QList<SearchHit> hits;
    if (room)
        hits.swap(*room);
    hits.resize(0);
    std::size_t seen = 0;
    for (const std::uint32_t i : *order) {
        const TitleRow& row = rows->rows[i];
        if (++seen % deadlineCheckRows == 0 ? stopRequested() : cancelled.load())
            continue;
        if (!inScope(scope, row.book))
            continue;
        // The cached words carry no hamza or marks; a query comparing them reads the title again.
        const bool pass = plan.q.hamza || plan.q.tashkeel ? evaluate(plan, row.raw)
                                                          : NormalWords::evaluate(plan, rows->wordsOf(row));
        if (!pass)
            continue;
        if (hits.size() == BatchEmitter::maxBatch) {
            onBatch(hits, false);
            hits.resize(0);
        }
        hits.emplaceBack(SearchHit::Kind::title, 0, row.book, row.seq);
    }
    onBatch(hits, false);
    hits.resize(0);
    if (room)
        room->swap(hits);
}

QList<SearchHit> SearchEngine::searchTitles(const Plan& plan, SQLiteDB& db,
                                            const std::optional<QSet<std::int64_t>>& scope,
                                            std::int64_t generation)
{
    QList<SearchHit> out;
    searchTitles(plan, db, scope, generation, [&out](const QList<SearchHit>& hits, bool) { out += hits; });
    return out;
}

// Tests every user note, newest first, against the plan; a hit carries the
// note's whole text as its snippet.
QList<SearchHit> SearchEngine::searchNotes(const Plan& plan, const std::optional<QSet<std::int64_t>>& scope)
{
    QList<SearchHit> out;
    for (const Note& note : lib.notes(std::nullopt)) {
        if (!inScope(scope, note.bookId))
            continue;
        if (evaluate(plan, note.text))
            out.emplaceBack(SearchHit::Kind::note, 0, note.bookId, note.seq, note.text);
    }
    return out;
}

} // namespace quorvel
