/*
 * Runs the `--smart` command-line tools and prints each answer as one line of JSON on stdout, with
 * messages in Arabic on stderr. run reads the tool name after `--smart`. The morph and chain tools
 * work on their text alone and run before any database is looked for. Every other tool first opens
 * the library read-only, wraps the arguments in a Session and goes through the kLibraryTools
 * table, which checks the arguments, the search planner's refusal and the library's tables before
 * the handler runs. Handlers build their JSON inside timed, which adds "ms", and print through
 * Session::finish. The exit status is 0 for a printed answer, 2 for a bad request and
 * kLibraryFault (1) when the library cannot answer.
 */
#include "scholar/SmartCLI.h"

#include "core/Arabic.h"
#include "core/Library.h"
#include "core/Numbers.h"
#include "core/SQLiteDB.h"
#include "scholar/Collate.h"
#include "scholar/Concordance.h"
#include "scholar/Genealogy.h"
#include "scholar/Isnad.h"
#include "scholar/TextReuse.h"
#include "search/HybridSearch.h"
#include "search/Lexical.h"
#include "search/SearchEngine.h"
#include "search/SemanticIndex.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <QSet>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <memory>
#include <optional>

namespace quorvel::SmartCLI {

// Printed through fail, so with status 2, when nothing follows `--smart` or when no tool matches
// both its name and its arguments.
const QString usage = QStringLiteral(
    "الاستعمال: --smart <tool> <args>\n"
    "  semantic \"<q>\" [k] [books]  أقرب الصفحات بالمعنى (vector_topk)، books = 12,400\n"
    "  hybrid \"<q>\" [k]        البحث الهجين BM25 + المتّجهات (RRF)\n"
    "  lexical \"<q>\" [k]       البحث الكلمي BM25\n"
    "  related <word> [k]      كلمات ذات صلة\n"
    "  reuse <pageId>          مصادر النقل للصفحة\n"
    "  editions <bookId>       الطبعات الأخرى للكتاب\n"
    "  isnad <pageId>          سلسلة الإسناد + رواة الصفحة من الرسم\n"
    "  chain \"<text>\"          استخراج السلسلة من نصّ\n"
    "  narrator <id>           شيوخ الراوي وتلاميذه\n"
    "  morph <word>            التحليل الصرفي\n"
    "  genealogy \"<q>\"         شجرة المسألة عبر القرون\n"
    "  collate <pageId> <bookId>  مقابلة صفحة بطبعة أخرى\n"
    "  conc <word>             الكشّاف: صفحات وكتب اللفظ\n"
    "البيئة: QUORVEL_DB (مسار القاعدة)، QUORVEL_DATA (مجلّد المتّجهات)");

namespace {

// Used both when no database path is found and when the file at that path cannot be opened and
// read.
const QString msgNoDatabase = QStringLiteral("تعذّر فتح القاعدة");
// The data folder's path is appended to this text, so the reader sees where vectors were looked
// for.
const QString msgNoVectors = QStringLiteral("المتّجهات غير متاحة في ");
const QString msgVectorsOfAnotherLibrary =
    QStringLiteral("متّجهات البحث بالمعنى لا تسمّي صفحة من صفحات هذه المكتبة (أعد بناءها بـ --build-vectors): ");
const QString msgLexicalOnly = QStringLiteral("البحث الهجين بالبحث النصي وحده: ");
const QString msgNoReuseData = QStringLiteral(
    "لا بيانات لمصادر النص في هذه المكتبة: ثبّت الكتب مع خيار «مصادر النص» في نافذة التنزيلات");

// The status of a library that cannot answer, told apart from a bad request.
constexpr int kLibraryFault = 1;

// Fallback counts for a tool's optional k argument, given through count; the two limits and
// kEditionsMinFrac are fixed, and no argument changes them.
constexpr int kDefaultSemanticK = SemanticIndex::defaultK;
constexpr int kDefaultListK = 20;
constexpr int kDefaultRelatedK = SemanticIndex::defaultRelated;
constexpr int kReuseLimit = 10;
constexpr int kEditionsLimit = 5;
constexpr double kEditionsMinFrac = 0.4;
constexpr int kConcordanceTop = 10;

double elapsedMs(const QElapsedTimer& timer)
{
    // nsecsElapsed counts nanoseconds, so dividing by 1e6 gives milliseconds: 2,345,678 ns becomes
    // 2.345678.
    return double(timer.nsecsElapsed()) / 1e6;
}

Json::Value optionalText(const std::optional<QString>& text)
{
    // An absent value becomes JSON null, so the key is still present in the output and consumers
    // see one shape.
    return text ? Json::Value(Json::utf8(*text)) : Json::Value(nullptr);
}

Json::Value optionalInt(const std::optional<std::int64_t>& value)
{
    return value ? Json::Value(*value) : Json::Value(nullptr);
}

// A tool's list argument below 0 asks for nothing rather than for everything.
int count(std::optional<std::int64_t> k, int fallback)
{
    if (!k)
        return fallback;
    // The upper clamp keeps the int cast from wrapping: 3000000000 becomes 2147483647, while -5
    // becomes 0.
    return int(std::clamp<std::int64_t>(*k, 0, std::numeric_limits<int>::max()));
}

// What is wrong with the library, in Arabic, SQLite's own words in brackets.
const QString msgNotALibrary = QStringLiteral("القاعدة ليست مكتبة كتب: ينقصها جدول أو عمود تحتاجه الأداة (");
const QString msgDamaged = QStringLiteral("ملف القاعدة تالف (");
const QString msgUnreadable = QStringLiteral("تعذّرت القراءة من القاعدة (");

QString faultText(const SQLFailure& failure)
{
    // Any kind other than schema or damaged is reported as unreadable. Each lead ends with an open
    // bracket, closed here: a schema failure with "no such table: pages" prints the schema lead,
    // that message and ')'.
    const QString& lead = failure.kind == SQLFailure::Kind::schema    ? msgNotALibrary
                          : failure.kind == SQLFailure::Kind::damaged ? msgDamaged
                                                                      : msgUnreadable;
    return lead + failure.message + u')';
}

bool hasTable(SQLiteDB& db, const QString& name)
{
    // Counts both tables and views of that name. A failed query gives no value, which reads as 0
    // (absent), so callers look at db.failure() to tell a missing table from a read error.
    return db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','view') AND name=?"),
                        {name})
               .value_or(0)
        > 0;
}

// Whether the page vectors can answer for this library: some vector names
// one of its pages, or it has no page at all. Vectors built for another
// library would otherwise answer every question with nothing.
bool vectorsFitLibrary(const SemanticIndex& index, SQLiteDB& db)
{
    auto page = db.prepare(QStringLiteral("SELECT 1 FROM pages WHERE id=?"));
    if (!page)
        return true; // the caller's check of the library reports it
    // One prepared statement is rebound for each vector id, and the loop stops at the first id
    // that names a page, so it scans every id only when none match.
    for (const std::int64_t id : index.ids()) {
        page->bind({id});
        if (page->step())
            return true;
    }
    // The inner LIMIT 1 makes the count 0 or 1 without scanning all pages. A failed query reads as
    // 0, which lets the vectors pass.
    return db.scalarInt(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM pages LIMIT 1)")).value_or(0) == 0;
}

// The words the search planner takes, so that no tool works through a
// request the planner would refuse.
std::optional<QString> refusal(const QString& query)
{
    // The text is wrapped as a single AND phrase, so it is judged as a one-box search. The
    // planner's message comes back, or nullopt if it accepts the text.
    SearchQuery request;
    request.andPhrases = {query};
    return SearchEngine::refusal(request);
}

} // namespace

void warn(const QString& message)
{
    // A newline is appended and the UTF-8 bytes are written as they are. The flush puts the
    // message out before the process returns its status.
    const QByteArray bytes = message.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int fail(const QString& message)
{
    warn(message);
    // Status 2 marks a bad request or a usage error, apart from kLibraryFault (1).
    return 2;
}

int emitJSON(const Json::Value& object)
{
    std::string text;
    // If Json::dump throws, nothing reaches stdout and the run ends with status 2 and a short
    // message.
    try {
        text = Json::dump(object);
    } catch (const std::exception&) {
        return fail(QStringLiteral("JSON"));
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

double ms(double milliseconds)
{
    // Rounds to one decimal through text: 12.345 becomes "12.3" and then 12.3, which keeps the
    // printed numbers short.
    return QString::asprintf("%.1f", milliseconds).toDouble();
}

Json::Value timed(const std::function<Json::Value()>& work)
{
    QElapsedTimer timer;
    timer.start();
    // Only the work is timed. Index loading happens before it and is reported apart as "load_ms".
    // An "ms" key set by the work is overwritten.
    Json::Value object = work();
    object["ms"] = ms(elapsedMs(timer));
    return object;
}

Json::Value morphJSON(const MorphResult& result)
{
    // Prefix and suffix parts each become an array of {t, g} objects, in the order the analysis
    // gives them.
    auto parts = [](const QList<MorphResult::Part>& list) {
        Json::Value out = Json::Value::array();
        for (const auto& p : list)
            out.push_back({{"t", Json::utf8(p.t)}, {"g", Json::utf8(p.g)}});
        return out;
    };
    return {{"word", Json::utf8(result.word)}, {"norm", Json::utf8(result.norm)},
            {"stem", Json::utf8(result.stem)}, {"root", Json::utf8(result.root)},
            {"pos", Json::utf8(result.pos)},   {"prefix", parts(result.prefix)},
            {"suffix", parts(result.suffix)}};
}

namespace {

// One run of a tool over the library: its arguments, the open library, and
// the checks and loads its handlers share.
class Session {
public:
    // rest holds the arguments after the tool name, so index 0 is the tool's first argument. The
    // database is shared with run, which opened it.
    Session(QStringList rest, QString path, std::shared_ptr<SQLiteDB> db)
        : rest_(std::move(rest)), path_(std::move(path)), db_(std::move(db))
    {
    }

    std::optional<QString> text(qsizetype i) const
    {
        // An index past the end gives nullopt. integer also gives nullopt when
        // Numbers::parseInteger rejects the text, so "12a" counts as absent.
        return i < rest_.size() ? std::optional<QString>(rest_[i]) : std::nullopt;
    }
    std::optional<std::int64_t> integer(qsizetype i) const
    {
        return i < rest_.size() ? Numbers::parseInteger(rest_[i]) : std::optional<std::int64_t>();
    }
    SQLiteDB& db() const { return *db_; }

    QString dataDir() const
    {
        // Without QUORVEL_DATA, the vectors are looked for in the folder holding the database file
        // after symlinks are resolved: a database at /lib/books.db gives /lib.
        return qEnvironmentVariableIsSet("QUORVEL_DATA") ? qEnvironmentVariable("QUORVEL_DATA")
                                                         : QFileInfo(QFileInfo(path_).canonicalFilePath()).path();
    }

    // A statement error never passes for the end of the rows: a result read
    // from a broken library is not printed.
    int finish(const Json::Value& object) const
    {
        // failure() records any statement error raised while the handler built the object. If
        // there is one, the fault is printed instead of the JSON and the status is 1.
        if (const auto failure = db_->failure()) {
            fail(faultText(*failure));
            return kLibraryFault;
        }
        return emitJSON(object);
    }

    // Another program's database, or an empty one, is named as such before
    // any tool's statements fail on it one by one.
    std::optional<int> notALibrary() const
    {
        // Built once, as a static. All three tables must exist before any library tool runs.
        static const QStringList needed{QStringLiteral("books"), QStringLiteral("pages"), QStringLiteral("pages_fts")};
        for (const QString& table : needed) {
            if (!hasTable(*db_, table)) {
                const auto failure = db_->failure();
                // A missing table may mean the lookup itself failed, so the database's own failure
                // takes precedence. Otherwise a schema failure is made up, for example "no such
                // table: pages_fts".
                fail(failure ? faultText(*failure)
                             : faultText({SQLFailure::Kind::schema, QStringLiteral("no such table: ") + table}));
                return kLibraryFault;
            }
        }
        return std::nullopt;
    }

    // The tools over shared passages read the shingles installs store only
    // when asked to; without them every answer would be empty.
    std::optional<int> withoutReuseData() const
    {
        // The base library check comes first, so a database that is not a library is reported as
        // such and not as lacking reuse data.
        if (const auto fault = notALibrary())
            return fault;
        // The shingles table must exist and hold at least one row. An empty table is treated like
        // a missing one.
        if (hasTable(*db_, QStringLiteral("shingles"))
            && !db_->rows(QStringLiteral("SELECT 1 FROM shingles LIMIT 1")).isEmpty())
            return std::nullopt;
        const auto failure = db_->failure();
        // Only a damaged file is reported as a fault. Other read errors, and plain absence, get
        // the message that tells how to install the data.
        fail(failure && failure->kind == SQLFailure::Kind::damaged ? faultText(*failure) : msgNoReuseData);
        return kLibraryFault;
    }

    // The page vectors of the data folder, timed into loadMs; why they could
    // not be loaded goes to whyNoIndex.
    std::shared_ptr<const SemanticIndex> loadIndex()
    {
        QElapsedTimer timer;
        timer.start();
        // load fills whyNoIndex when it returns no index. loadMs is set either way.
        auto index = SemanticIndex::load(dataDir(), &whyNoIndex);
        loadMs = ms(elapsedMs(timer));
        return index;
    }

    // Handlers copy loadMs into "load_ms". hybrid puts whyNoIndex into its warning.
    double loadMs = 0;
    QString whyNoIndex;

private:
    const QStringList rest_;
    const QString path_;
    const std::shared_ptr<SQLiteDB> db_;
};

int semantic(Session& s)
{
    // nullopt means no book filter. A third argument always yields a set, and pieces that do not
    // parse are dropped: "12,x,400" gives {12, 400}, and "," gives an empty set, which is passed
    // on as is.
    std::optional<QSet<std::int64_t>> scope;
    if (const auto books = s.text(2)) {
        scope.emplace();
        for (const QString& piece : books->split(u',', Qt::SkipEmptyParts))
            if (const auto id = Numbers::parseInteger(piece))
                scope->insert(*id);
    }
    // The scope is parsed before the index is loaded. Loading stays outside timed, so "ms" covers
    // only the search.
    const auto index = s.loadIndex();
    if (!index)
        return fail(msgNoVectors + s.dataDir());
    Json::Value out = timed([&] {
        Json::Value results = Json::Value::array();
        // Scores are widened to double for JSON. hasArguments has already made sure text(0)
        // exists.
        for (const auto& hit : index->search(*s.text(0), count(s.integer(1), kDefaultSemanticK), scope, &s.db()))
            results.push_back({{"page_id", hit.pageId}, {"score", double(hit.score)}});
        return Json::Value{{"results", results}};
    });
    // Nothing found is an answer only from vectors of this library.
    if (out.at("results").empty() && !vectorsFitLibrary(*index, s.db()))
        return fail(msgVectorsOfAnotherLibrary + s.dataDir());
    out["load_ms"] = s.loadMs;
    return s.finish(out);
}

int hybrid(Session& s)
{
    // On a mismatch the index is still passed to hybridSearch. Only the warning differs from a
    // missing index, which is passed as null.
    auto index = s.loadIndex();
    // The lexical half still answers, and the reader is told it alone did.
    if (!index)
        warn(msgLexicalOnly + msgNoVectors + s.dataDir() + QStringLiteral(" (") + s.whyNoIndex + u')');
    else if (!vectorsFitLibrary(*index, s.db()))
        warn(msgLexicalOnly + msgVectorsOfAnotherLibrary + s.dataDir());
    Json::Value out = timed([&] {
        Json::Value results = Json::Value::array();
        // The RRF constant and the candidate pool are Hybrid's defaults. Only k comes from the
        // command line.
        for (const auto& hit : hybridSearch(s.db(), index.get(), *s.text(0), count(s.integer(1), kDefaultListK),
                                            Hybrid::defaultRRF, Hybrid::defaultPool))
            results.push_back({{"page_id", hit.pageId}, {"book_id", hit.bookId}, {"seq", hit.seq},
                               {"src", Json::utf8(hit.src)}, {"score", hit.score},
                               {"book_title", Json::utf8(hit.bookTitle)}});
        return Json::Value{{"results", results}};
    });
    out["load_ms"] = s.loadMs;
    return s.finish(out);
}

int lexical(Session& s)
{
    return s.finish(timed([&] {
        Json::Value results = Json::Value::array();
        // Searches the query in AND mode, with k from the second argument or kDefaultListK.
        for (const auto& hit :
             Lexical::search(s.db(), *s.text(0), count(s.integer(1), kDefaultListK), 0, QStringLiteral("AND")))
            results.push_back({{"page_id", hit.pageId}, {"book_id", hit.bookId}, {"seq", hit.seq},
                               {"rank", hit.rank}, {"snip", Json::utf8(hit.snippet)}});
        return Json::Value{{"results", results}};
    }));
}

int related(Session& s)
{
    const auto index = s.loadIndex();
    if (!index)
        return fail(msgNoVectors + s.dataDir());
    Json::Value out = timed([&] {
        Json::Value words = Json::Value::array();
        // Needs::nothing skips the table checks, yet run has still opened a database before this
        // handler runs.
        for (const auto& r : index->related(*s.text(0), count(s.integer(1), kDefaultRelatedK)))
            words.push_back({{"t", Json::utf8(r.word)}, {"s", double(r.score)}});
        return Json::Value{{"related", words}};
    });
    out["load_ms"] = s.loadMs;
    return s.finish(out);
}

int reuse(Session& s)
{
    return s.finish(timed([&] {
        Json::Value results = Json::Value::array();
        // Up to kReuseLimit source pages for the page id, at TextReuse::minShared. A missing
        // author, volume or page number prints as null.
        for (const auto& hit : TextReuse::sources(s.db(), *s.integer(0), TextReuse::minShared, kReuseLimit))
            results.push_back({{"page_id", hit.pageId}, {"book_id", hit.bookId}, {"seq", hit.seq},
                               {"book_title", Json::utf8(hit.bookTitle)}, {"author", optionalText(hit.author)},
                               {"vol", optionalText(hit.vol)}, {"page_num", optionalInt(hit.pageNum)},
                               {"shared", hit.shared}, {"phrase", Json::utf8(hit.phrase)}});
        return Json::Value{{"results", results}};
    }));
}

int editions(Session& s)
{
    return s.finish(timed([&] {
        Json::Value results = Json::Value::array();
        // Other books that match this book at kEditionsMinFrac or above, at most kEditionsLimit of
        // them.
        for (const auto& hit : TextReuse::editions(s.db(), *s.integer(0), kEditionsMinFrac, kEditionsLimit))
            results.push_back({{"book_id", hit.bookId}, {"title", Json::utf8(hit.title)},
                               {"author", optionalText(hit.author)}, {"pct", hit.pct}});
        return Json::Value{{"results", results}};
    }));
}

int isnad(Session& s)
{
    return s.finish(timed([&] {
        const std::int64_t pageId = *s.integer(0);
        // The page is read first, so that a library whose pages cannot be
        // read says so instead of printing an empty chain.
        const auto rows = s.db().rows(QStringLiteral("SELECT content, book_id FROM pages WHERE id=?"), {pageId});
        // A missing page, or a NULL column, gives empty content and book 0. The chain is then
        // built from empty text.
        const QString content = rows.isEmpty() ? QString() : rows.first().str(0).value_or(QString());
        const std::int64_t book = rows.isEmpty() ? 0 : rows.first().integer(1).value_or(0);
        // What the library stores for the page, and nothing for a page it
        // read no chain on (a takhrij line's «حدثنا» opens none).
        const auto stored = Isnad::storedLinks(s.db(), pageId);
        const bool has = !stored.isEmpty();
        Json::Value links = Json::Value::array();
        for (const auto& [student, teacher] : stored)
            links.push_back({{"student", Json::utf8(student.name)}, {"student_id", student.id},
                             {"teacher", Json::utf8(teacher.name)}, {"teacher_id", teacher.id}});
        Json::Value narrators = Json::Value::array();
        // Narrators are looked up only when stored links exist. Without links, the chain and both
        // arrays are empty and has_isnad is false.
        if (has)
            for (const auto& n : Isnad::narrators(s.db(), pageId))
                narrators.push_back({{"id", n.id}, {"name", Json::utf8(n.name)}});
        return Json::Value{{"has_isnad", has},
                           {"chain", Json::toJson(has ? Isnad::chain(content, Isnad::reportWords(s.db(), book)) : QStringList())},
                           {"links", links},
                           {"narrators", narrators}};
    }));
}

int narrator(Session& s)
{
    return s.finish(timed([&] {
        // Teachers and students share one shape, {id, name, count}, so one lambda serves both
        // lists.
        auto list = [](const QList<Isnad::LinkedNarrator>& linked) {
            Json::Value out = Json::Value::array();
            for (const auto& n : linked)
                out.push_back({{"id", n.id}, {"name", Json::utf8(n.name)}, {"count", n.count}});
            return out;
        };
        const Isnad::Links links = Isnad::links(s.db(), *s.integer(0));
        // The name is null when Isnad::name returns none, while teachers and students may still be
        // listed.
        return Json::Value{{"name", optionalText(Isnad::name(s.db(), *s.integer(0)))},
                           {"teachers", list(links.teachers)},
                           {"students", list(links.students)}};
    }));
}

int genealogy(Session& s)
{
    return s.finish(timed([&] {
        const auto result =
            Genealogy::run(s.db(), *s.text(0), Genealogy::defaultPool, Genealogy::minShared, Genealogy::maxBooks);
        // No result still prints {"result": null} with "ms" and status 0, unless the database
        // recorded a failure.
        if (!result)
            return Json::Value{{"result", nullptr}};
        // When the result is marked particles, the nodes and edges are empty and a note from
        // Genealogy::particlesNote explains the query instead.
        if (result->particles)
            return Json::Value{{"q", Json::utf8(result->query)}, {"nodes", Json::Value::array()},
                               {"edges", Json::Value::array()}, {"note", Json::utf8(Genealogy::particlesNote(result->query))}};
        Json::Value nodes = Json::Value::array();
        for (const auto& n : result->nodes)
            nodes.push_back({{"book_id", n.bookId}, {"title", Json::utf8(n.title)},
                             {"death_year", optionalInt(n.deathYear)}, {"page_id", n.pageId},
                             {"seq", n.seq}, {"snip", Json::utf8(n.snippet)}});
        Json::Value edges = Json::Value::array();
        for (const auto& e : result->edges)
            edges.push_back({{"from", e.from}, {"to", e.to}, {"shared", e.shared}});
        return Json::Value{{"q", Json::utf8(result->query)}, {"nodes", nodes}, {"edges", edges}};
    }));
}

int collate(Session& s)
{
    return s.finish(timed([&] {
        // The first argument is the page to collate and the second is the book holding the other
        // edition.
        const auto result = Collate::run(s.db(), *s.integer(0), *s.integer(1));
        if (!result)
            return Json::Value{{"result", nullptr}};
        Json::Value ops = Json::Value::array();
        for (const auto& op : result->ops)
            ops.push_back({{"tag", Json::utf8(op.tag)}, {"a", Json::utf8(op.a)}, {"b", Json::utf8(op.b)}});
        // The matched page in the other edition is printed as one nested "other" object beside the
        // ratio and the ops.
        return Json::Value{{"ratio", result->ratio},
                           {"other",
                            {{"page_id", result->otherPageId},
                             {"book_id", result->otherBookId},
                             {"seq", result->otherSeq},
                             {"page_num", optionalInt(result->otherPageNum)},
                             {"title", Json::utf8(result->otherTitle)}}},
                           {"ops", ops}};
    }));
}

int concordance(Session& s)
{
    return s.finish(timed([&] {
        const Concordance::Result r = Concordance::lookup(s.db(), *s.text(0), kConcordanceTop);
        Json::Value top = Json::Value::array();
        for (const auto& b : r.top)
            top.push_back(Json::Value::array({b.bookId, b.count}));
        // The normalised form is computed here from the argument, apart from the lookup, so the
        // output shows the form the word was taken as.
        return Json::Value{{"norm", Json::utf8(Arabic::normalize(*s.text(0), true))},
                           {"pages", r.pages},
                           {"books", r.books},
                           {"top", top}};
    }));
}

int morph(const QString& word)
{
    // morph and chain open no database, so they print through emitJSON directly and have no
    // failure to check.
    return emitJSON(timed([&] { return morphJSON(Morph::analyze(word)); }));
}

int chain(const QString& text)
{
    return emitJSON(timed([&] {
        // Uses the Isnad::chain overload that takes no report-word list, since no library is read.
        return Json::Value{{"chain", Json::toJson(Isnad::chain(text))}, {"has_isnad", Isnad::hasIsnad(text)}};
    }));
}

// What a tool takes: a text (a query or a word, checked as the search planner
// would), a page or book id, or two ids.
enum class Takes { text, id, twoIds };
// What the library must hold before the tool runs.
enum class Needs { nothing, library, reuseData };

// One row of the dispatch table. name is compared exactly with the tool word given after
// `--smart`.
struct LibraryTool {
    const char* name;
    Takes takes;
    Needs needs;
    int (*handler)(Session&);
};

// run takes the first row whose name matches and whose arguments are present. A known name with
// missing arguments falls through to the usage text.
constexpr LibraryTool kLibraryTools[] = {
    {"semantic", Takes::text, Needs::library, semantic},     {"hybrid", Takes::text, Needs::library, hybrid},
    {"lexical", Takes::text, Needs::library, lexical},       {"related", Takes::text, Needs::nothing, related},
    {"reuse", Takes::id, Needs::reuseData, reuse},           {"editions", Takes::id, Needs::reuseData, editions},
    {"isnad", Takes::id, Needs::library, isnad},             {"narrator", Takes::id, Needs::library, narrator},
    {"genealogy", Takes::text, Needs::reuseData, genealogy}, {"collate", Takes::twoIds, Needs::reuseData, collate},
    {"conc", Takes::text, Needs::library, concordance},
};

// The tools that read no library, run before one is looked for.
struct TextTool {
    const char* name;
    int (*handler)(const QString&);
};

// These run only when at least one argument follows, and only the first is used. With no argument
// the name reaches the library loop, matches nothing and prints usage. If no database is found, it
// prints msgNoDatabase instead.
constexpr TextTool kTextTools[] = {{"morph", morph}, {"chain", chain}};

bool hasArguments(const LibraryTool& tool, const Session& s)
{
    // Any text counts, even an empty string. Ids must parse as integers, and twoIds needs both to
    // parse.
    switch (tool.takes) {
    case Takes::text:
        return s.text(0).has_value();
    case Takes::id:
        return s.integer(0).has_value();
    case Takes::twoIds:
        return s.integer(0) && s.integer(1);
    }
    // Reached only if takes holds a value outside the enum.
    return false;
}

// Runs a library tool whose arguments are there: the planner's refusal of
// its text first, then what it needs of the library, then the tool.
int runLibraryTool(const LibraryTool& tool, Session& s)
{
    // Only text tools are checked by the planner. A refusal prints the planner's message with
    // status 2, before the library is checked.
    if (tool.takes == Takes::text)
        if (const auto refused = refusal(*s.text(0)))
            return fail(*refused);
    // Needs::nothing skips both checks. A check that fails prints its own message and returns
    // kLibraryFault.
    const std::optional<int> fault = tool.needs == Needs::library ? s.notALibrary()
        : tool.needs == Needs::reuseData                          ? s.withoutReuseData()
                                                                  : std::nullopt;
    return fault ? *fault : tool.handler(s);
}

} // namespace

int run(const QStringList& args)
{
    // The first `--smart` is used. For {prog, --smart, lexical, "q", 5} the tool is lexical and
    // rest is {"q", "5"}.
    const qsizetype at = args.indexOf(QStringLiteral("--smart"));
    // at + 1 past the end means `--smart` was the last argument and no tool name followed it.
    if (at < 0 || at + 1 >= args.size())
        return fail(usage);
    const QString tool = args[at + 1];
    const QStringList rest = args.mid(at + 2);

    if (!rest.isEmpty())
        for (const TextTool& t : kTextTools)
            if (tool == QLatin1String(t.name))
                return t.handler(rest.first());

    std::optional<QString> path;
    // QUORVEL_DB overrides Library::locateDatabase. A locate that finds nothing ends the run with
    // msgNoDatabase.
    if (qEnvironmentVariableIsSet("QUORVEL_DB"))
        path = qEnvironmentVariable("QUORVEL_DB");
    else
        path = Library::locateDatabase();
    if (!path)
        return fail(msgNoDatabase);
    // The path goes into the URI escaped, so any file name opens that file.
    const std::shared_ptr<SQLiteDB> db = SQLiteDB::open(Library::readOnlyUri(*path), true);
    // The probe query reads the file, so a file that opens but cannot be read as a database fails
    // here with status 2, before any tool runs.
    if (!db || !db->exec(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1")))
        return fail(msgNoDatabase);

    // The Session is built only after the database opened, so every library handler can rely on
    // db().
    Session session(rest, *path, db);
    for (const LibraryTool& t : kLibraryTools)
        if (tool == QLatin1String(t.name) && hasArguments(t, session))
            return runLibraryTool(t, session);
    // Reached for an unknown tool, or for a known tool without the arguments it takes.
    return fail(usage);
}

} // namespace quorvel::SmartCLI
