/*
 * Reads books' pages and tables of contents from the main database, and turns a page's text into
 * the forms that reading and search use. Every page query selects the same six columns, in the
 * order pageFromRow reads them. seqRange, volumes and toc cache each book's result under
 * cacheMutex_. tocEntries and chapter rely on toc having filled tocFlat_. splitFootnotes,
 * searchedContent and searchedLead all use mainTextEnd to find where a page's footnotes begin.
 */
#include "core/Library.h"

#include "core/ArabicPlain.h"
#include "core/Characters.h"
#include "core/Numbers.h"

#include <QDateTime>

#include <algorithm>

namespace quorvel {

namespace {

// A run of underscores opens a page's footnotes; splitFootnotes also drops any further underscores
// that follow these ten.
const QString footnoteMarker = QStringLiteral("__________");

// Where a page's main text ends: at its footnotes' marker, or its end.
qsizetype mainTextEnd(const QString& text)
{
    const qsizetype at = text.indexOf(footnoteMarker);
    return at < 0 ? text.size() : at;
}
// How many names suras() holds. toc renames a Quran entry only when its title parses to a number
// from 1 to this count.
constexpr int kSuraCount = 114;
// A book whose title contains this mark has its numbered table-of-contents entries renamed by toc.
const QString quranTitleMark = QStringLiteral(u"القرآن");
const QString suraPrefix = QStringLiteral(u"سورة ");

} // namespace

// Reads columns in the order id, book_id, vol, page_num, seq, content. A missing id, book or seq
// becomes 0, and missing content becomes an empty string.
Page Library::pageFromRow(const Statement::Row& row)
{
    Page p;
    p.id = row.integer(0).value_or(0);
    p.bookId = row.integer(1).value_or(0);
    // A volume is stored as text; a package may still have left a number.
    if (auto vol = row.str(2); vol && !vol->isEmpty())
        p.vol = *vol;
    else if (auto number = row.integer(2))
        p.vol = QString::number(*number);
    // Stays empty when page_num is NULL, rather than becoming 0.
    p.num = row.integer(3);
    p.seq = row.integer(4).value_or(0);
    p.content = row.str(5).value_or(QString());
    return p;
}

// Prepares and binds the query, then converts only the first row. A failed prepare, or a query
// with no rows, gives nullopt.
std::optional<Page> Library::firstPage(const QString& sql, const SQLArgs& args) const
{
    auto st = main_->prepare(sql);
    if (!st)
        return std::nullopt;
    st->bind(args);
    if (!st->step())
        return std::nullopt;
    return pageFromRow(st->row());
}

// Finds a page by its position within the book rather than by its row id.
std::optional<Page> Library::page(std::int64_t book, std::int64_t seq) const
{
    return firstPage(QStringLiteral("SELECT id, book_id, vol, page_num, seq, content FROM pages "
                                    "WHERE book_id=? AND seq=?"),
                     {book, seq});
}

std::optional<Page> Library::page(std::int64_t id) const
{
    return firstPage(
        QStringLiteral("SELECT id, book_id, vol, page_num, seq, content FROM pages WHERE id=?"),
        {id});
}

QHash<std::int64_t, Page> Library::pages(const QList<std::int64_t>& ids) const
{
    QHash<std::int64_t, Page> found;
    // Each query binds at most maxParameters ids. With a limit of 999, a list of 2500 ids runs as
    // three queries of 999, 999 and 502.
    const qsizetype slice = main_->maxParameters();
    for (qsizetype from = 0; from < ids.size(); from += slice) {
        const QList<std::int64_t> part = ids.mid(from, slice);
        const QString sql = QStringLiteral("SELECT id, book_id, vol, page_num, seq, content FROM pages WHERE id IN (")
            + SQLiteDB::marks(part.size()) + QStringLiteral(")");
        for (const auto& row : main_->rows(sql, argsOf(part))) {
            Page p = pageFromRow(row);
            // Ids with no row get no entry in the result, and ids repeated in the input collapse
            // to one key.
            found.insert(p.id, std::move(p));
        }
    }
    return found;
}

QList<Page> Library::bookPages(std::int64_t book) const
{
    QList<Page> found;
    for (const auto& row : main_->rows(QStringLiteral("SELECT id, book_id, vol, page_num, seq, content FROM pages "
                                                      "WHERE book_id=? ORDER BY seq"),
                                       {book}))
        found.append(pageFromRow(row));
    return found;
}

QList<std::pair<std::int64_t, std::int64_t>> Library::pageNumbers(std::int64_t book) const
{
    QList<std::pair<std::int64_t, std::int64_t>> found;
    for (const auto& row :
         main_->rows(QStringLiteral("SELECT page_num, seq FROM pages WHERE book_id=? ORDER BY seq"), {book})) {
        const std::int64_t seq = row.integer(1).value_or(0);
        // Each pair is (page number, seq). A page without page_num reports its seq in its place,
        // so seq 7 with no number gives (7, 7).
        found.append({row.integer(0).value_or(seq), seq});
    }
    return found;
}

std::int64_t Library::pageCount() const
{
    return main_->scalarInt(QStringLiteral("SELECT count(*) FROM pages")).value_or(0);
}

std::int64_t Library::pageCount(std::int64_t book) const
{
    return main_->scalarInt(QStringLiteral("SELECT COUNT(*) FROM pages WHERE book_id=?"), {book}).value_or(0);
}

std::optional<std::int64_t> Library::adjacentSeq(std::int64_t book, std::int64_t seq, int direction) const
{
    // A negative direction looks for the nearest earlier seq, and any other value for the nearest
    // later one. At the book's first or last page no row qualifies, and the aggregate is NULL.
    const QString sql = direction < 0 ? QStringLiteral("SELECT MAX(seq) FROM pages WHERE book_id=? AND seq<?")
                                      : QStringLiteral("SELECT MIN(seq) FROM pages WHERE book_id=? AND seq>?");
    return main_->scalarInt(sql, {book, seq});
}

std::optional<QString> Library::scanURL(std::int64_t page) const
{
    // Asked first so that a library without scans logs no failed statement.
    if (main_->scalarInt(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='page_scan'"))
            .value_or(0)
        == 0)
        return std::nullopt;
    const auto rows = main_->rows(QStringLiteral("SELECT url FROM page_scan WHERE page_id=?"), {page});
    // Only the first row's url is used.
    return rows.isEmpty() ? std::nullopt : rows.first().str(0);
}

std::pair<std::int64_t, std::int64_t> Library::seqRange(std::int64_t book)
{
    // The cache test and the storing of the result happen under one lock.
    std::lock_guard guard(cacheMutex_);
    if (const auto it = seqRanges_.constFind(book); it != seqRanges_.constEnd())
        return *it;
    // MIN and MAX without GROUP BY always give one row, which is NULL for a book with no pages.
    // Such a book gets the range (1, 1), and that range is cached too.
    std::pair<std::int64_t, std::int64_t> range{1, 1};
    const auto rows =
        main_->rows(QStringLiteral("SELECT MIN(seq), MAX(seq) FROM pages WHERE book_id=?"), {book});
    if (!rows.isEmpty())
        range = {rows.first().integer(0).value_or(1), rows.first().integer(1).value_or(1)};
    seqRanges_.insert(book, range);
    return range;
}

QStringList Library::volumes(std::int64_t book)
{
    std::lock_guard guard(cacheMutex_);
    if (const auto it = volsCache_.constFind(book); it != volsCache_.constEnd())
        return *it;
    QStringList labels;
    // Labels come in order of their first page by seq. Empty and NULL volumes are left out.
    for (const auto& row : main_->rows(QStringLiteral(
             // A library file made elsewhere may hold a volume as a number.
             "SELECT DISTINCT CAST(vol AS TEXT) FROM pages WHERE book_id=? AND vol IS NOT NULL AND vol<>'' "
             "ORDER BY seq"),
                                       {book})) {
        if (auto label = row.str(0))
            labels.append(*label);
    }
    volsCache_.insert(book, labels);
    return labels;
}

std::optional<std::int64_t> Library::firstSeq(std::int64_t book, const QString& vol) const
{
    // Comparing the text form finds a volume stored as the number 2 when "2" is asked for.
    return main_->scalarInt(QStringLiteral("SELECT MIN(seq) FROM pages WHERE book_id=? AND CAST(vol AS TEXT)=?"),
                            {book, vol});
}

std::optional<std::int64_t> Library::seqFor(std::int64_t book, const std::optional<QString>& vol,
                                            std::int64_t pageNum) const
{
    // Looks for the first page, by seq, numbered pageNum or higher within the named volume. If no
    // volume is named, or that volume has no such page, the whole book is searched, so volume "3",
    // page 10 can land on a later volume's page 10.
    if (vol && !vol->isEmpty()) {
        if (auto seq = main_->scalarInt(
                QStringLiteral("SELECT seq FROM pages WHERE book_id=? AND CAST(vol AS TEXT)=? AND page_num>=? "
                               "ORDER BY seq LIMIT 1"),
                {book, *vol, pageNum}))
            return seq;
    }
    return main_->scalarInt(QStringLiteral("SELECT seq FROM pages WHERE book_id=? AND page_num>=? "
                                           "ORDER BY seq LIMIT 1"),
                            {book, pageNum});
}

// Builds the book's tree in one pass over its rows in id order: an explicit
// parent is honoured when it was already read, otherwise a stack of open
// entries places the node by level. The lock is held from the cache test to
// the storing of the result, so concurrent callers build an entry once.
QList<TocNodePtr> Library::toc(std::int64_t book)
{
    std::lock_guard guard(cacheMutex_);
    if (const auto it = tocCache_.constFind(book); it != tocCache_.constEnd())
        return *it;

    const auto found = this->book(book);
    // Sura renaming applies only when the book's catalogue record is found and its title holds the
    // mark.
    const bool quran = found && found->title.contains(quranTitleMark);

    QHash<std::int64_t, TocNodePtr> byId;
    QList<TocNodePtr> stack;
    QList<TocNodePtr> roots;
    QList<TocNodePtr> flat;
    for (const auto& row : main_->rows(QStringLiteral(
             "SELECT id, title, page_seq, parent_id, level FROM toc WHERE book_id=? ORDER BY id"),
                                       {book})) {
        QString title = row.str(1).value_or(QString());
        if (quran) {
            // In the Quran, a trimmed title of "2" becomes suraPrefix followed by the second name
            // in suras().
            const auto n = Numbers::parseInteger(Characters::trimSpacesAndTabs(title).toString());
            if (n && *n >= 1 && *n <= kSuraCount)
                title = suraPrefix + suras().at(*n - 1);
        }
        // A missing or non-positive level counts as level 1.
        const auto level = row.integer(4);
        auto node = std::make_shared<TocNode>(row.integer(0).value_or(0), title,
                                              row.integer(2).value_or(0),
                                              level && *level >= 1 ? *level : 1);
        // A row naming itself as parent would make the tree cyclic: such a
        // row is placed as if it named no parent.
        TocNodePtr parent;
        if (const auto parentId = row.integer(3)) {
            if (const auto it = byId.constFind(*parentId); it != byId.constEnd())
                parent = *it;
        }
        // The node is stored only after its parent is looked up, so a row never finds itself. A
        // parent with a larger id has not been read yet, so that row is also placed by level.
        byId.insert(node->id, node);
        flat.append(node);
        if (parent) {
            node->parent = parent;
            parent->children.append(node);
        } else {
            // Pops open entries at the same level or deeper. With levels 1, 2 and 3 open, a new
            // level 2 row pops the 3 and the old 2, and becomes a child of the level 1 entry.
            while (!stack.isEmpty() && stack.last()->level >= node->level)
                stack.removeLast();
            if (!stack.isEmpty()) {
                node->parent = stack.last();
                stack.last()->children.append(node);
            } else {
                roots.append(node);
            }
        }
        // Every node, including one placed under an explicit parent, becomes the newest open entry
        // for the rows that follow.
        stack.append(node);
    }
    // Sorted by seq for chapter's binary search. The sort is stable, so entries on the same page
    // keep their id order.
    std::stable_sort(flat.begin(), flat.end(),
                     [](const TocNodePtr& a, const TocNodePtr& b) { return a->seq < b->seq; });
    tocCache_.insert(book, roots);
    tocFlat_.insert(book, flat);
    return roots;
}

QList<TocNodePtr> Library::tocEntries(std::int64_t book)
{
    // toc takes cacheMutex_ itself, so it is called before this lock is taken.
    toc(book);
    std::lock_guard guard(cacheMutex_);
    return tocFlat_.value(book);
}

TocNodePtr Library::chapter(std::int64_t book, std::int64_t seq)
{
    // Binary search for the last entry whose seq is at or before the page. Then, among the entries
    // just before it that share its seq, the deepest level wins. With entries at seq 5 of levels 2
    // and then 1, seq 7 lands on the level 1 entry, and the level 2 entry before it replaces it. A
    // page before every entry gives nullptr.
    const QList<TocNodePtr> flat = tocEntries(book);
    qsizetype low = 0;
    qsizetype high = flat.size() - 1;
    qsizetype found = -1;
    while (low <= high) {
        const qsizetype mid = (low + high) / 2;
        if (seq < flat.at(mid)->seq) {
            high = mid - 1;
        } else {
            found = mid;
            low = mid + 1;
        }
    }
    if (found < 0)
        return nullptr;
    TocNodePtr best = flat.at(found);
    for (qsizetype i = found - 1; i >= 0 && flat.at(i)->seq == best->seq; --i) {
        if (flat.at(i)->level > best->level)
            best = flat.at(i);
    }
    return best;
}

std::int64_t Library::now()
{
    // Whole seconds since the epoch, the unit of every ts written to the user database.
    return QDateTime::currentMSecsSinceEpoch() / 1000;
}

std::pair<QString, std::optional<QString>> Library::splitFootnotes(const QString& text)
{
    const qsizetype at = mainTextEnd(text);
    // Without the marker, the text comes back whole with no footnotes.
    if (at == text.size())
        return {text, std::nullopt};
    // Skips the marker and any longer underscore run, so "body\n_____________\nnote" gives
    // ("body", "note") once both halves are trimmed.
    qsizetype rest = at + footnoteMarker.size();
    while (rest < text.size() && text.at(rest) == u'_')
        ++rest;
    return {text.left(at).trimmed(), text.mid(rest).trimmed()};
}

QString Library::searchedContent(const QString& content)
{
    // Text not in mushaf spelling is returned unchanged.
    if (!Arabic::mushafSpelling(content))
        return content;
    const qsizetype at = mainTextEnd(content);
    if (at == content.size())
        return Arabic::searchedText(content);
    const QString notes = Arabic::plainLines(content.mid(at));
    // Only the main text is converted. The footnotes, marker included, are kept as they are, and
    // their plainLines form follows on its own line when it is not empty.
    return Arabic::searchedText(content.left(at)) + u'\n' + content.mid(at) + (notes.isEmpty() ? QString() : u'\n' + notes);
}

std::optional<QString> Library::searchedLead(const QString& content)
{
    if (!Arabic::mushafSpelling(content))
        return std::nullopt;
    // Gives the main text of mushaf-spelled content only, and nullopt for anything else.
    return content.left(mainTextEnd(content));
}

const QStringList& Library::suras()
{
    static const QStringList names = QStringLiteral(
        u"الفاتحة،البقرة،آل عمران،النساء،المائدة،الأنعام،الأعراف،الأنفال،التوبة،يونس،هود،يوسف،"
        u"الرعد،إبراهيم،الحجر،النحل،الإسراء،الكهف،مريم،طه،الأنبياء،الحج،المؤمنون،النور،الفرقان،"
        u"الشعراء،النمل،القصص،العنكبوت،الروم،لقمان،السجدة،الأحزاب،سبأ،فاطر،يس،الصافات،ص،الزمر،"
        u"غافر،فصلت،الشورى،الزخرف،الدخان،الجاثية،الأحقاف،محمد،الفتح،الحجرات،ق،الذاريات،الطور،"
        u"النجم،القمر،الرحمن،الواقعة،الحديد،المجادلة،الحشر،الممتحنة،الصف،الجمعة،المنافقون،"
        u"التغابن،الطلاق،التحريم،الملك،القلم،الحاقة،المعارج،نوح،الجن،المزمل،المدثر،القيامة،"
        u"الإنسان،المرسلات،النبأ،النازعات،عبس،التكوير،الانفطار،المطففين،الانشقاق،البروج،الطارق،"
        u"الأعلى،الغاشية،الفجر،البلد،الشمس،الليل،الضحى،الشرح،التين،العلق،القدر،البينة،الزلزلة،"
        u"العاديات،القارعة،التكاثر،العصر،الهمزة،الفيل،قريش،الماعون،الكوثر،الكافرون،النصر،المسد،"
        u"الإخلاص،الفلق،الناس")
                                         .split(u'،');
    // Checks, in debug builds, that the split gave one name per sura.
    Q_ASSERT(names.size() == kSuraCount);
    return names;
}

} // namespace quorvel
