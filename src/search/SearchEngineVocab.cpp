// The index vocabulary of a search connection: range scans of the terms,
// the glued-digit terms shared per data generation, and the page index's
// forms and marked words.

#include "search/SearchEngine.h"

#include "core/SQLiteDB.h"
#include "search/PageIndex.h"

#include <QHash>

#include <algorithm>
#include <mutex>

namespace quorvel {

// Gives a one-character string of U+10FFFF, the highest code point; appended to a prefix it gives
// the exclusive upper bound of a range scan, as terms and formsOf use it.
const QString& SearchEngine::Vocab::topChar()
{
    static const QString top = QString::fromUcs4(U"\U0010FFFF", 1);
    return top;
}

// Orders by Arabic::codePointLess rather than QString's own operator<, so lists come out in the
// order that comparison defines.
void SearchEngine::Vocab::sortCodePoints(QStringList& list)
{
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return Arabic::codePointLess(a, b); });
}

// A bound on the words and terms remembered, so that a process answering
// endless distinct words keeps small tables: past it a table starts again.
constexpr qsizetype kMaxKnownWords = 50000;

// Two caches shared by every Vocab of one database path and data generation (see knownOf), both
// guarded by one mutex; each table is emptied whole once it reaches kMaxKnownWords entries.
class SearchEngine::Vocab::Known {
public:
    // nullopt means the word was never stored; a stored empty list means it is known to have no
    // glued terms.
    std::optional<QStringList> glued(const QString& word) const
    {
        std::lock_guard guard(lock);
        const auto it = gluedTerms.constFind(word);
        if (it == gluedTerms.constEnd())
            return std::nullopt;
        return *it;
    }

    void storeGlued(const QString& word, const QStringList& found)
    {
        std::lock_guard guard(lock);
        // Clearing before the insert keeps each table at most kMaxKnownWords entries, at the cost
        // of forgetting everything at once.
        if (gluedTerms.size() >= kMaxKnownWords)
            gluedTerms.clear();
        gluedTerms.insert(word, found);
    }

    // Whether `term` is on a page of the stretch [first, last], when known.
    std::optional<bool> inStretch(const QString& term, std::int64_t first, std::int64_t last) const
    {
        std::lock_guard guard(lock);
        const auto it = stretchTerms.constFind(stretchKey(term, first, last));
        if (it == stretchTerms.constEnd())
            return std::nullopt;
        return *it;
    }

    void storeInStretch(const QString& term, std::int64_t first, std::int64_t last, bool found)
    {
        std::lock_guard guard(lock);
        if (stretchTerms.size() >= kMaxKnownWords)
            stretchTerms.clear();
        stretchTerms.insert(stretchKey(term, first, last), found);
    }

private:
    // For example, a term w over the stretch 10 to 20 gives the key "w 10 20".
    static QString stretchKey(const QString& term, std::int64_t first, std::int64_t last)
    {
        return term + u' ' + QString::number(first) + u' ' + QString::number(last);
    }

    // Mutable so that the const lookups can still take the lock.
    mutable std::mutex lock;
    QHash<QString, QStringList> gluedTerms;
    QHash<QString, bool> stretchTerms;
};

// One Known per path, replaced by a fresh empty one whenever the generation differs from the one
// stored, so answers from older data are never served; holders of the old one keep it alive
// through their shared_ptr. A negative generation shares nothing and yields nullptr, which glued
// and foundInScope check before use.
std::shared_ptr<SearchEngine::Vocab::Known> SearchEngine::Vocab::knownOf(const QString& path,
                                                                        std::int64_t generation)
{
    if (generation < 0)
        return nullptr;
    struct Entry {
        std::int64_t generation;
        std::shared_ptr<Known> known;
    };
    static std::mutex lock;
    static QHash<QString, Entry> all;
    std::lock_guard guard(lock);
    // operator[] inserts an entry with a null known on first use, which the test below replaces.
    Entry& entry = all[path];
    if (!entry.known || entry.generation != generation)
        entry = Entry{generation, std::make_shared<Known>()};
    return entry.known;
}

SearchEngine::Vocab::~Vocab() = default;

// Opens at once and yields nullptr when open fails; the Vocab has no Known cache.
std::unique_ptr<SearchEngine::Vocab> SearchEngine::Vocab::make(std::shared_ptr<SQLiteDB> db)
{
    std::unique_ptr<Vocab> vocab(new Vocab);
    vocab->db = std::move(db);
    if (!vocab->open())
        return nullptr;
    return vocab;
}

// Does not open: the connection's statements are prepared on first use, and the given Known
// (possibly null) is shared.
std::unique_ptr<SearchEngine::Vocab> SearchEngine::Vocab::deferred(std::shared_ptr<SQLiteDB> db,
                                                                   std::shared_ptr<Known> known)
{
    std::unique_ptr<Vocab> vocab(new Vocab);
    vocab->db = std::move(db);
    vocab->known = std::move(known);
    return vocab;
}

// Creates the connection's fts5vocab table (the connection is query-only, so
// the switch is lifted for the one statement and always put back) and
// prepares the one range statement.
bool SearchEngine::Vocab::open()
{
    // A prepared range statement means an earlier open succeeded.
    if (st)
        return true;
    // A failure sticks: once set, later calls return false without trying again.
    if (failed || !db) {
        failed = true;
        return false;
    }
    // Set before any attempt so that every early return below leaves it set.
    failed = true;
    // With useIndex called, page_terms is read directly; DISTINCT is needed because a term has one
    // row per form. useIndex must come before the first open, since once st is set this branch is
    // never reached.
    if (termTable) {
        st = compile(QStringLiteral("SELECT DISTINCT term FROM page_terms WHERE term >= ? AND term < ? ORDER BY term"));
        if (!st) {
            indexFailed = true;
            return false;
        }
        failed = false;
        return true;
    }
    // query_only is put back whether or not the create succeeded.
    db->exec(QStringLiteral("PRAGMA query_only=0"));
    const bool created = db->exec(QStringLiteral(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.quorvel_vocab USING fts5vocab(main, 'pages_fts', 'row')"));
    db->exec(QStringLiteral("PRAGMA query_only=1"));
    if (!created)
        return false;
    st = compile(QStringLiteral("SELECT term FROM temp.quorvel_vocab WHERE term >= ? AND term < ?"));
    if (!st)
        return false;
    failed = false;
    return true;
}

namespace {

// Runs `st` over [lo, hi) to its end or until `visit` says stop; false when
// it stopped before its end. `failed` is set when a step failed.
bool scanStatement(Statement& st, const QString& lo, const QString& hi,
                   const std::function<bool(const QString&)>& visit, bool& failed)
{
    // Rows whose text is null are passed over without calling visit.
    st.bind({lo, hi});
    Statement::Step step;
    bool stopped = false;
    while ((step = st.next()) == Statement::Step::Row)
        if (auto term = st.text(0); term && !visit(*term)) {
            stopped = true;
            break;
        }
    // Leave no statement open on the connection between scans.
    st.bind({});
    if (step == Statement::Step::Error)
        failed = true;
    // True only when the statement reached Done without visit stopping it; an error gives false
    // and sets failed.
    return !stopped && step == Statement::Step::Done;
}

} // namespace

// Statements come from lend when it is set; otherwise they are owned by this Vocab, each behind
// its own unique_ptr so the returned pointer stays valid as owned grows.
Statement* SearchEngine::Vocab::compile(const QString& sql)
{
    if (lend)
        return lend(sql);
    auto compiled = db->prepare(sql);
    if (!compiled)
        return nullptr;
    owned.push_back(std::make_unique<Statement>(std::move(*compiled)));
    return owned.back().get();
}

// Expects st to be prepared, so callers run open first. A failed step counts as an index failure
// only when reading page_terms, not the fts5vocab table.
bool SearchEngine::Vocab::scanAll(const QString& lo, const QString& hi,
                                  const std::function<bool(const QString&)>& visit)
{
    bool failedStep = false;
    const bool whole = scanStatement(*st, lo, hi, visit, failedStep);
    indexFailed = indexFailed || (termTable && failedStep);
    return whole;
}

void SearchEngine::Vocab::useIndex(bool forms, bool hamza)
{
    termTable = true;
    this->forms = forms;
    this->hamza = hamza;
}

// Only the page_terms route has reversed terms; without it, or when opening fails, nothing is
// visited and false is returned.
bool SearchEngine::Vocab::scanReversed(const QString& lo, const QString& hi,
                                       const std::function<bool(const QString&)>& visit)
{
    if (!termTable || !open())
        return false;
    if (!reversedSt)
        reversedSt = compile(QStringLiteral("SELECT DISTINCT term FROM page_terms WHERE rterm >= ? AND rterm < ?"));
    if (!reversedSt) {
        indexFailed = true;
        return false;
    }
    return scanStatement(*reversedSt, lo, hi, visit, indexFailed);
}

// Gives the forms written for each listed term, or for each term beginning with it in the prefix
// kind, deduplicated and sorted by code point. Forms are filtered against asked with hamza
// compared and marks ignored. More than maxWild forms sets formsFailed only, not indexFailed: too
// many is not damage.
std::optional<QStringList> SearchEngine::Vocab::formsOf(const Alts& alts, const QList<Arabic::RichLetter>* asked)
{
    const bool prefixes = alts.kind == Alts::Kind::prefixes;
    // A reference to the member, so the statement compiled here is kept for later calls.
    Statement*& st = prefixes ? formRangeSt : formSt;
    // Compiled only once open has succeeded; otherwise st stays null and the failure branch below
    // is taken.
    if (!st && open())
        st = compile(prefixes ? QStringLiteral("SELECT form FROM page_terms WHERE term >= ? AND term < ?")
                                    : QStringLiteral("SELECT form FROM page_terms WHERE term = ?"));
    if (!st) {
        formsFailed = indexFailed = true;
        return std::nullopt;
    }
    QSet<QString> seen;
    QStringList out;
    for (const QString& term : alts.list) {
        if (prefixes)
            st->bind({term, term + topChar()});
        else
            st->bind({term});
        Statement::Step step;
        while ((step = st->next()) == Statement::Step::Row) {
            const QString form = st->text(0).value_or(QString());
            // A form that does not fold to its term is a damaged row.
            if (!prefixes && !PageIndex::rowAgrees(term, form)) {
                st->bind({});
                formsFailed = indexFailed = true;
                return std::nullopt;
            }
            if (seen.contains(form) || (asked && !Arabic::rawOK(*asked, PageIndex::letters(form), true, false)))
                continue;
            seen.insert(form);
            out << form;
            if (out.size() > maxWild) {
                st->bind({});
                formsFailed = true;
                return std::nullopt;
            }
        }
        // Any end other than Done is a failed read.
        if (step != Statement::Step::Done) {
            st->bind({});
            formsFailed = indexFailed = true;
            return std::nullopt;
        }
    }
    st->bind({});
    sortCodePoints(out);
    return out;
}

// Walks the distinct (term, form) pairs with term in [lo, hi) one seek at a time: each query
// returns the least pair after the last one found. For example, (a,x) on pages 1 and 2 and (a,y)
// on page 3 take three seeks (a,x), (a,y), then Done, not one row per page.
std::optional<QList<std::pair<QString, QString>>> SearchEngine::Vocab::markedForms(const QString& lo,
                                                                                 const QString& hi)
{
    // The term table is read directly: no vocabulary table is needed.
    if (!termTable || !db)
        return std::nullopt;
    // One seek per distinct word: a word is marked on many pages alike.
    if (!markedSt)
        markedSt = compile(QStringLiteral("SELECT term, form FROM page_marks WHERE (term, form) > (?, ?) "
                                                "AND term < ? ORDER BY term, form LIMIT 1"));
    if (!markedSt) {
        indexFailed = true;
        return std::nullopt;
    }
    QList<std::pair<QString, QString>> out;
    std::pair<QString, QString> at{lo, QString()};
    for (;;) {
        markedSt->bind({at.first, at.second, hi});
        const Statement::Step step = markedSt->next();
        if (step == Statement::Step::Done)
            break;
        if (step != Statement::Step::Row) {
            markedSt->bind({});
            indexFailed = true;
            return std::nullopt;
        }
        // The next seek starts just after this pair.
        at = {markedSt->text(0).value_or(QString()), markedSt->text(1).value_or(QString())};
        if (!PageIndex::rowAgrees(at.first, at.second)) {
            markedSt->bind({});
            indexFailed = true;
            return std::nullopt;
        }
        out.append(at);
    }
    markedSt->bind({});
    return out;
}

// Needs only the connection, not open. The pages of every pair are gathered, then sorted and
// deduplicated; a null page id reads as 0.
std::optional<SearchEngine::PageSet> SearchEngine::Vocab::markedPages(const QList<std::pair<QString, QString>>& words)
{
    if (!markedPagesSt && db)
        markedPagesSt = compile(QStringLiteral("SELECT page_id FROM page_marks WHERE term = ? AND form = ?"));
    if (!markedPagesSt) {
        indexFailed = true;
        return std::nullopt;
    }
    PageSet out;
    for (const auto& [term, form] : words) {
        markedPagesSt->bind({term, form});
        Statement::Step step;
        while ((step = markedPagesSt->next()) == Statement::Step::Row)
            out.push_back(markedPagesSt->integer(0).value_or(0));
        if (step != Statement::Step::Done) {
            markedPagesSt->bind({});
            indexFailed = true;
            return std::nullopt;
        }
    }
    markedPagesSt->bind({});
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// When opening fails nothing is visited and no failure is reported, so range and terms then give
// an empty list.
void SearchEngine::Vocab::scan(const QString& lo, const QString& hi,
                               const std::function<bool(const QString&)>& visit)
{
    if (open())
        scanAll(lo, hi, visit);
}

QStringList SearchEngine::Vocab::range(const QString& lo, const QString& hi)
{
    QStringList out;
    scan(lo, hi, [&](const QString& term) {
        out << term;
        return true;
    });
    return out;
}

// For example, the prefix "ab" scans [ab, ab followed by U+10FFFF), every term that begins with
// "ab".
QStringList SearchEngine::Vocab::terms(const QString& prefix)
{
    return range(prefix, prefix + topChar());
}

// Remembered only when all three scans ran to their end: a scan a cancel
// cut short may have missed terms.
QStringList SearchEngine::Vocab::glued(const QString& w)
{
    if (known)
        if (auto found = known->glued(w))
            return *found;
    if (!open())
        return {};
    // Three half-open blocks of digits: ASCII 0 to 9, Arabic-Indic and Extended Arabic-Indic, each
    // upper bound one past its last digit. Each scan covers the terms of w followed by a digit of
    // that block; a term is kept only when Arabic::stripTrailingDigits gives back w itself.
    static const char16_t blocks[3][2] = {{0x30, 0x3A}, {0x660, 0x66A}, {0x6F0, 0x6FA}};
    QStringList out;
    bool whole = true;
    for (const auto& block : blocks)
        whole = scanAll(w + QChar(block[0]), w + QChar(block[1]),
                        [&](const QString& term) {
                            const auto stripped = Arabic::stripTrailingDigits(term);
                            if (stripped && *stripped == w)
                                out << term;
                            return true;
                        })
                && whole;
    if (known && whole)
        known->storeGlued(w, out);
    return out;
}

// An empty scope lifts the limit: foundInScope then passes every term.
void SearchEngine::Vocab::limitTo(std::vector<IdStretch> stretches)
{
    scope = std::move(stretches);
}

// One row looked for in each stretch not yet known, and remembered for the
// data generation only when its statement ran: a read that failed or was
// cancelled keeps the term.
bool SearchEngine::Vocab::foundInScope(const QString& term)
{
    if (scope.empty() || !db)
        return true;
    for (const auto& [first, last] : scope) {
        // A stretch known to hold the term answers at once; one known not to hold it is passed
        // over without a query.
        if (const auto known = this->known ? this->known->inStretch(term, first, last) : std::nullopt) {
            if (*known)
                return true;
            continue;
        }
        if (!scopeSt)
            scopeSt = compile(QStringLiteral(
                "SELECT 1 FROM pages_fts WHERE pages_fts MATCH ? AND rowid BETWEEN ? AND ? LIMIT 1"));
        // When the statement cannot be prepared the term is kept, and nothing is remembered.
        if (!scopeSt)
            return true;
        scopeSt->bind({quote(term), first, last});
        const Statement::Step step = scopeSt->next();
        scopeSt->bind({});
        // A failed or cancelled step keeps the term and stores nothing, so a later call asks
        // again.
        if (step != Statement::Step::Row && step != Statement::Step::Done)
            return true;
        const bool found = step == Statement::Step::Row;
        if (this->known)
            this->known->storeInStretch(term, first, last, found);
        if (found)
            return true;
    }
    return false;
}

} // namespace quorvel
