/*
 * Drives the search engine from the command line. It first points the user database and a home
 * folder at a sandbox, and stops when the support folder still lies in the real home. It then
 * either normalizes JSON strings read from standard input, or opens a library. With a library it
 * either compares a seeded random sample of pages' stored normal form with a fresh normalization,
 * or runs each request line as a timed benchmark or a highlight audit. Every result is one JSON
 * line on standard output and every diagnostic goes to standard error. The same seed always yields
 * the same page sample, because SplitMix and paritySample derive it deterministically.
 */
#include "search/SearchCLI.h"

#include "core/Arabic.h"
#include "core/AtomicFile.h"
#include "core/Characters.h"
#include "core/DistFetch.h"
#include "core/Json.h"
#include "core/Library.h"
#include "core/Numbers.h"
#include "core/Paths.h"
#include "core/SQLiteDB.h"
#include "search/SearchEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace quorvel::SearchCLI {

namespace {

using Json::Value;

constexpr std::int64_t kDefaultHits = 10;
constexpr std::uint64_t kDefaultSeed = 7;
constexpr int kMaxExamples = 12;
constexpr qsizetype kExampleWindow = 30; // scalars each side of the first difference
// Relative to the temporary folder unless QUORVEL_USERDB names the user database; its folder also
// holds the sandbox "home".
const char* const kSandboxUserDb = "quorvel-search-cli/user.db";
// Placed between the main text and its footnotes when the audit rebuilds the text it searches for
// highlight ranges.
const char* const kReaderFootnoteRule = "\n────\n";

// One diagnostic line; standard output carries JSON only.
void diagnose(const QString& text)
{
    std::fprintf(stderr, "search-cli: %s\n", text.toUtf8().constData());
}

// Says why the library at `path` cannot be read: the system's reason when it
// gave one (a file-size limit that leaves no room for the reading index
// beside the file, say), else the store's.
void sayWhyUnopened(const QString& path)
{
    // The message texts are shown to the user as they stand.
    const QString msgUnopened = QStringLiteral("تعذّر فتح قاعدة المكتبة ");
    const QString msgNotADatabase = QStringLiteral("ليست قاعدة بيانات سليمة");
    std::optional<SQLFailure> failure;
    // A trivial query makes a store that opens but cannot be read record its failure. When the
    // open itself fails, `failure` stays empty and only the existence check below can give a
    // reason.
    if (auto db = SQLiteDB::open(path, true); db && !db->exec(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1")))
        failure = db->lastFailure();
    QString reason;
    // Reasons are tried in a fixed order: the system error, then a damaged store, then a missing
    // file, then the store's own message. A missing file with no failure recorded thus still gets
    // the system's "no such file" text.
    if (failure && failure->systemError != 0)
        reason = Dist::fileErrorReason(failure->systemError);
    else if (failure && failure->kind == SQLFailure::Kind::damaged)
        reason = msgNotADatabase;
    else if (!QFileInfo::exists(path))
        reason = Dist::fileErrorReason(ENOENT);
    else if (failure)
        reason = failure->message;
    diagnose(msgUnopened + path + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
}

// Flushed after every line so a process reading the pipe sees each result as soon as it is
// written.
void writeLine(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One JSON line with sorted keys and "/" unescaped, flushed at once. (Named
// apart from Qt's "emit" keyword.)
void emitLine(const Value& object)
{
    writeLine(Json::dump(object));
}

// The home directory from the user records, not from $HOME.
QString realHome()
{
    // An empty result when the user has no record or no home directory; refuses() then never
    // refuses.
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_dir ? QString::fromLocal8Bit(user->pw_dir) : QString();
}

// Holds a reference to the argument list, so it must not outlive that list. Options are found by
// exact match anywhere in the list, so a value equal to an option name also counts as that option.
struct Options {
    const QStringList& args;

    bool flag(const char* name) const { return args.contains(QLatin1String(name)); }

    // The argument after the first occurrence; nothing (with a diagnostic)
    // when the option is the last argument.
    std::optional<QString> value(const char* name) const
    {
        // Only the first occurrence counts: "--n 3 --n 5" gives 3.
        const qsizetype i = args.indexOf(QLatin1String(name));
        if (i < 0)
            return std::nullopt;
        if (i + 1 >= args.size()) {
            diagnose(QStringLiteral("%1 has no value; ignored").arg(QLatin1String(name)));
            return std::nullopt;
        }
        return args.at(i + 1);
    }

    std::optional<std::int64_t> number(const char* name) const
    {
        const auto text = value(name);
        if (!text)
            return std::nullopt;
        // A value that is not a whole number yields nothing, so the caller's default applies, as
        // when the option is absent.
        const auto n = wholeNumber(*text);
        if (!n)
            diagnose(QStringLiteral("%1 %2 is not a whole number; ignored").arg(QLatin1String(name), *text));
        return n;
    }
};

// Spaces of any width and tabs, but no line breaks.
bool blankLine(const QString& line)
{
    // An empty line is blank too, since all_of over no characters is true.
    return std::all_of(line.begin(), line.end(), Characters::isSpaceOrTab);
}

const char* modeName(Arabic::Match mode)
{
    switch (mode) {
    case Arabic::Match::word: return "word";
    case Arabic::Match::affix: return "affix";
    case Arabic::Match::stem: return "stem";
    case Arabic::Match::prefix: return "prefix";
    case Arabic::Match::anywhere: return "anywhere";
    }
    // Reached only for a value outside the listed enumerators, which then reads as "word".
    return "word";
}

const char* kindLetter(SearchHit::Kind kind)
{
    switch (kind) {
    case SearchHit::Kind::page: return "p";
    case SearchHit::Kind::title: return "t";
    case SearchHit::Kind::note: return "n";
    }
    // Likewise a value outside the enumerators reads as a page.
    return "p";
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Every hit of one run of a fresh engine with the default limit.
QList<SearchHit> runOnce(Library& lib, const SearchQuery& query)
{
    // A fresh engine per run, so nothing cached by an earlier run affects this one. The callback's
    // second argument is ignored and every batch is appended in arrival order.
    SearchEngine engine(lib);
    QList<SearchHit> hits;
    engine.run(query, SearchEngine::defaultLimit,
               [&](const QList<SearchHit>& batch, bool) { hits += batch; });
    return hits;
}

// What the output tells of one hit. A long run hands over hundreds of
// thousands of hits: they are kept as this much, in storage kept from repeat
// to repeat, so that the tool's own gathering weighs little in the times it
// prints beside the engine's.
struct Listed {
    // Plain values copied from each hit, so a repeat only clears and refills the vector without
    // freeing it.
    std::int64_t pageId, bookId, seq;
    SearchHit::Kind kind;
};

// Every repeat runs a fresh engine and clears `hits`. The counts, hit list and "batches" therefore
// describe the last repeat only, while "ms" keeps one total time per repeat. With repeat 3, "ms"
// has three entries.
Value benchmark(Library& lib, const SearchQuery& query, int index, std::int64_t repeat,
                std::int64_t n, bool ids)
{
    Value runTimes = Value::array();
    double firstMs = 0;
    std::vector<Listed> hits;
    int batches = 0;
    for (std::int64_t r = 0; r < repeat; ++r) {
        SearchEngine engine(lib);
        hits.clear();
        int runBatches = 0;
        bool first = true;
        const auto t0 = std::chrono::steady_clock::now();
        // Empty batches are neither counted nor timed, so "first_ms" is the time to the first
        // batch that carries hits. A repeat with no such batch leaves the previous repeat's value
        // in place.
        engine.run(query, SearchEngine::defaultLimit, [&](const QList<SearchHit>& batch, bool) {
            if (batch.isEmpty())
                return;
            if (first) {
                firstMs = milliseconds(std::chrono::steady_clock::now() - t0);
                first = false;
            }
            for (const SearchHit& hit : batch)
                hits.push_back({hit.pageId, hit.bookId, hit.seq, hit.kind});
            ++runBatches;
        });
        runTimes.push_back(Json::oneDecimal(milliseconds(std::chrono::steady_clock::now() - t0)));
        batches = runBatches;
    }

    int pages = 0, titles = 0, notes = 0;
    for (const Listed& hit : hits) {
        pages += hit.kind == SearchHit::Kind::page;
        titles += hit.kind == SearchHit::Kind::title;
        notes += hit.kind == SearchHit::Kind::note;
    }
    // With --ids every hit is listed and no "books" array is added. Otherwise at most n are
    // listed, e.g. 500 hits with n 10 list the first 10.
    const qsizetype listed = ids ? qsizetype(hits.size()) : std::min<qsizetype>(qsizetype(hits.size()), n);
    const auto catalog = lib.catalog();
    Value hitList = Value::array();
    Value books = Value::array();
    for (qsizetype i = 0; i < listed; ++i) {
        const Listed& hit = hits[std::size_t(i)];
        hitList.push_back(Value::array({hit.pageId, hit.bookId, hit.seq, kindLetter(hit.kind)}));
        if (!ids) {
            const auto book = catalog->bookById.constFind(hit.bookId);
            // "books" runs parallel to "hits": entry i is the title of hit i's book, or "?" when
            // the catalog lacks that book id.
            books.push_back(book != catalog->bookById.constEnd() ? Json::utf8(book->title) : "?");
        }
    }
    Value line{{"i", index},
               {"count", qsizetype(hits.size())},
               {"pages", pages},
               {"titles", titles},
               {"notes", notes},
               {"ms", std::move(runTimes)},
               {"first_ms", Json::oneDecimal(firstMs)},
               {"batches", batches},
               {"hits", std::move(hitList)}};
    if (!ids)
        line["books"] = std::move(books);
    return line;
}

// Reports, for the first n page hits, the highlight texts the snippet marks next to those found by
// matching every highlight term against the page's text with its footnotes appended. Both sides
// are normalized, so the two lists can be compared.
Value highlightAudit(Library& lib, const SearchQuery& query, std::int64_t n, int index)
{
    const QList<SearchHit> hits = runOnce(lib, query);
    const QList<SearchQuery::Term> terms = query.highlightTerms();

    Value pages = Value::array();
    std::int64_t taken = 0;
    for (const SearchHit& hit : hits) {
        if (hit.kind != SearchHit::Kind::page)
            continue;
        // `taken` counts page hits, including pages that fail to load, so n 2 stops at the third
        // page hit. Title and note hits are skipped before counting.
        if (taken++ >= n)
            break;
        const std::optional<Page> page = lib.page(hit.pageId);
        if (!page)
            continue;
        const SearchEngine::Snippet snippet = SearchEngine::snippet(page->content, terms);
        const auto [matn, footnote] = Library::splitFootnotes(page->content);
        QString reader = matn;
        if (footnote)
            reader += QString::fromUtf8(kReaderFootnoteRule) + *footnote;
        const Arabic::Index index = Arabic::index(reader);

        Value snip = Value::array();
        qsizetype first = -1;
        for (const Arabic::Range& r : snippet.ranges) {
            snip.push_back(Json::utf8(Arabic::normalize(snippet.text.mid(r.location, r.length), true)));
            // The earliest range start in the snippet, or -1 when the snippet has no ranges.
            if (first < 0 || r.location < first)
                first = r.location;
        }
        Value readerTexts = Value::array();
        for (const SearchQuery::Term& term : terms) {
            // Each term is matched with its own mode against the index built over the rebuilt
            // text, and every range it yields is added in term order.
            for (const Arabic::Range& r : Arabic::ranges(term.first, index, term.second))
                readerTexts.push_back(Json::utf8(Arabic::normalize(reader.mid(r.location, r.length), true)));
        }
        pages.push_back(Value{{"page", page->id},
                              {"snip", std::move(snip)},
                              {"snip_first", first},
                              {"snip_len", snippet.text.size()},
                              {"reader", std::move(readerTexts)}});
    }
    Value termList = Value::array();
    for (const SearchQuery::Term& term : terms)
        termList.push_back(Value::array({Json::utf8(term.first), modeName(term.second)}));
    // Out here `index` is again the request's position, since the loop's Arabic::Index has gone
    // out of scope.
    return Value{{"i", index}, {"total", hits.size()}, {"terms", std::move(termList)}, {"pages", std::move(pages)}};
}

// The example entries of one text around the first difference.
void describeAround(Value& example, const QList<uint>& scalars, qsizetype at, const char* text,
                    const char* codes, const char* length)
{
    const qsizetype size = scalars.size();
    // The window runs up to 30 scalars before `at` and up to 30 from `at` onward. With at 5 and
    // 100 scalars it covers indices 0 to 34, and the codes cover 3 to 7.
    const qsizetype from = std::max<qsizetype>(at - kExampleWindow, 0);
    const qsizetype to = std::min<qsizetype>(at + kExampleWindow, size);
    QString window;
    for (qsizetype i = from; i < to; ++i)
        window += QString::fromUcs4(reinterpret_cast<const char32_t*>(&scalars[i]), 1);
    QStringList hex;
    // When `at` equals the size (one text is a prefix of the other), fewer than five codes remain
    // and they end at the last scalar.
    for (qsizetype i = std::max<qsizetype>(at - 2, 0); i < std::min<qsizetype>(at + 3, size); ++i)
        hex << QString::asprintf("%04X", scalars[i]);
    example[text] = Json::utf8(window);
    example[codes] = Json::utf8(hex.join(QLatin1Char(' ')));
    example[length] = size;
}

// Returns 1 when the library's search connection or its page statement is unavailable, or when a
// requested dump cannot be written; otherwise 0, whatever the mismatch count.
int normParity(Library& lib, std::int64_t n, std::uint64_t seed, const std::optional<QString>& dump)
{
    const std::shared_ptr<SQLiteDB> db = lib.newSearchConnection();
    if (!db) {
        sayWhyUnopened(lib.dbPath());
        return 1;
    }
    // The sample is drawn over the id range, not the ids present, so ids without a row are skipped
    // below and do not count as checked. When no value comes back, both ends fall back to 0.
    const std::int64_t lo = db->scalarInt(QStringLiteral("SELECT MIN(id) FROM pages")).value_or(0);
    const std::int64_t hi = db->scalarInt(QStringLiteral("SELECT MAX(id) FROM pages")).value_or(0);
    const QList<std::int64_t> sample = paritySample(lo, hi, n, seed);

    std::optional<Statement> st =
        db->prepare(QStringLiteral("SELECT content, content_norm FROM pages WHERE id=?"));
    if (!st) {
        diagnose(QStringLiteral("the pages cannot be read with their stored normal form"));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    std::int64_t checked = 0, same = 0, emptyNorm = 0;
    Value examples = Value::array();
    QStringList dumpLines;
    for (const std::int64_t id : sample) {
        st->bind({id});
        if (!st->step())
            continue;
        const QString content = st->text(0).value_or(QString());
        const QString stored = st->text(1).value_or(QString());
        // The same normalization the stored column is compared against, applied to the text that
        // search reads from the page content.
        const QString mine = Arabic::normalize(Library::searchedContent(content), true);
        ++checked;
        if (stored.isEmpty())
            ++emptyNorm;
        // Equal as text: canonically equivalent sequences count as the same.
        const bool equal = mine.normalized(QString::NormalizationForm_C)
                           == stored.normalized(QString::NormalizationForm_C);
        if (equal) {
            ++same;
        } else if (examples.size() < kMaxExamples) {
            // The first difference is found on the scalars as stored, not on their composed forms.
            const QList<uint> a = stored.toUcs4();
            const QList<uint> b = mine.toUcs4();
            qsizetype at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at])
                ++at;
            Value example{{"id", id}, {"at", at}};
            describeAround(example, a, at, "stored", "stored_cp", "len_stored");
            describeAround(example, b, at, "mine", "mine_cp", "len_mine");
            examples.push_back(std::move(example));
        }
        // One line per checked page: id, 1 or 0 for equality, and the hash of the fresh normal
        // form, tab-separated.
        if (dump)
            dumpLines << QString::number(id) + QLatin1Char('\t') + (equal ? QLatin1Char('1') : QLatin1Char('0'))
                             + QLatin1Char('\t') + fnv(mine);
    }
    // The report is printed either way; a dump that was asked for and not
    // written fails the run.
    bool dumped = true;
    if (dump) {
        if (const std::optional<QString> failed =
                AtomicFile::replace(*dump, (dumpLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8())) {
            std::fprintf(stderr, "%s: %s\n", qUtf8Printable(*dump), qUtf8Printable(*failed));
            dumped = false;
        }
    }
    emitLine(Value{{"checked", checked},
               {"same", same},
               {"mismatch", checked - same},
               {"empty_norm", emptyNorm},
               {"secs", Json::oneDecimal(clock.nsecsElapsed() / 1e9)},
               {"examples", std::move(examples)}});
    return dumped ? 0 : 1;
}

// Prints exactly one line per input line, so outputs pair with inputs by position. A JSON string
// becomes its normalized form as a JSON string, and anything else, unparsable lines included,
// becomes null.
int normLines()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // Strips the CR of a CR LF line ending before parsing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::optional<Value> value = Json::parse(line);
        if (value && value->is_string())
            writeLine(Json::dump(Value(Json::utf8(Arabic::normalize(Json::qstr(value->get<std::string>()), true)))));
        else
            writeLine("null");
    }
    return 0;
}

// The request lines: the "--q" line, then the lines of the "--qfile" file.
QStringList requestLines(const Options& options)
{
    QStringList lines;
    if (const auto q = options.value("--q"))
        lines << *q;
    // A file that cannot be opened only yields a diagnostic, and the "--q" line, if any, still
    // runs as request 0.
    if (const auto path = options.value("--qfile")) {
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            diagnose(QStringLiteral("cannot read %1").arg(*path));
        } else {
            qsizetype kept = 0;
            for (QString piece : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                // A line may also end in CR LF.
                if (piece.endsWith(QLatin1Char('\r')))
                    piece.chop(1);
                if (blankLine(piece))
                    continue;
                lines << piece;
                ++kept;
            }
            if (kept == 0)
                diagnose(QStringLiteral("no request lines in %1").arg(*path));
        }
    }
    return lines;
}

} // namespace

// Each call first advances the state by a fixed step, then mixes a copy with shifts, xors and
// multiplies. The sequence is therefore fixed by the starting state, and equal seeds give equal
// samples.
std::uint64_t SplitMix::next()
{
    s += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

QString fnv(const QString& text)
{
    // Each UTF-8 byte is xored into the hash, which is then multiplied by the fixed factor,
    // wrapping modulo 2^64. The result is written in lowercase hex without leading zeros.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return QString::number(hash, 16);
}

QList<std::int64_t> paritySample(std::int64_t lo, std::int64_t hi, std::int64_t n, std::uint64_t seed)
{
    // The span may exceed 64 bits when the ids reach both ends of the range.
    const __int128 span = static_cast<__int128>(hi) - static_cast<__int128>(lo) + 1;
    // An empty or inverted id range, or a non-positive count, gives an empty sample.
    if (n <= 0 || span <= 0)
        return {};
    // Never more than the range holds, so the loop below can finish. With lo 5, hi 9 and n 10,
    // wanted is 5 and the result is 5..9.
    const __int128 wanted = std::min<__int128>(std::min<__int128>(n, span), maxParitySample);
    SplitMix generator{seed};
    std::unordered_set<std::int64_t> chosen;
    const auto modulus = static_cast<unsigned __int128>(span);
    // Draws until enough distinct ids exist; a repeated id leaves the set unchanged and costs only
    // another draw.
    while (static_cast<__int128>(chosen.size()) < wanted) {
        const unsigned __int128 offset = static_cast<unsigned __int128>(generator.next()) % modulus;
        chosen.insert(static_cast<std::int64_t>(static_cast<__int128>(lo) + static_cast<__int128>(offset)));
    }
    QList<std::int64_t> ids(chosen.begin(), chosen.end());
    // Sorted so pages are read in id order, whatever the set's iteration order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::int64_t> wholeNumber(const QString& text)
{
    return Numbers::parseInteger(text);
}

// Accepts one optional sign and decimal digits only. "-0" gives 0, while "-5", an empty string and
// values above 2^64-1 give nothing, the last because from_chars reports them out of range.
std::optional<std::uint64_t> unsignedWholeNumber(const QString& text)
{
    std::string s = text.toStdString();
    std::string_view v(s);
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size() || (negative && value != 0))
        return std::nullopt;
    return value;
}

// Overlays the given keys on the default request's JSON, then builds the request from the result.
// Keys absent from the defaults are reported in `unknown` and dropped, except "scope", which is
// passed through. Input that is not a JSON object gives nothing.
std::optional<SearchQuery> parseQuery(const QString& line, QStringList* unknown)
{
    const std::optional<Value> given = Json::parse(line.toUtf8());
    if (!given || !given->is_object())
        return std::nullopt;
    Value merged = *Json::parse(SearchQuery().json().toUtf8());
    for (auto it = given->begin(); it != given->end(); ++it) {
        if (!merged.contains(it.key()) && it.key() != "scope") {
            if (unknown)
                *unknown << Json::qstr(it.key());
            continue;
        }
        merged[it.key()] = it.value();
    }
    return SearchQuery::from(QString::fromStdString(Json::dump(merged)));
}

bool refuses(const QString& supportDir, const QString& realHome)
{
    // The trailing "/" keeps a home of "/home/a" from matching "/home/ab/...". An empty home never
    // refuses.
    return !realHome.isEmpty() && supportDir.startsWith(realHome + QLatin1Char('/'));
}

int run(const QStringList& arguments)
{
    const Options options{arguments};
    const QString databaseFromEnvironment = qEnvironmentVariable("QUORVEL_DB");

    // The sandbox, before anything reads the support folder or the user database.
    const QString userDb = qEnvironmentVariableIsSet("QUORVEL_USERDB")
                               ? qEnvironmentVariable("QUORVEL_USERDB")
                               : QDir::tempPath() + QLatin1Char('/') + QString::fromLatin1(kSandboxUserDb);
    const QString sandboxHome = QFileInfo(userDb).absolutePath() + QStringLiteral("/home");
    // The environment is set before anything asks for the support folder, and the check just below
    // then verifies the result.
    QDir().mkpath(sandboxHome);
    ::setenv("CFFIXED_USER_HOME", sandboxHome.toLocal8Bit().constData(), 1);
    ::setenv("QUORVEL_USERDB", userDb.toLocal8Bit().constData(), 1);

    const QString home = realHome();
    if (refuses(Library::supportDir(), home)) {
        std::fputs("refusing: support dir is the real one\n", stderr);
        return 2;
    }

    if (options.flag("--norm-lines"))
        return normLines();

    // Precedence: the --db option, then QUORVEL_DB, then the developer database under the real
    // home.
    QString dbPath = options.value("--db").value_or(databaseFromEnvironment);
    if (dbPath.isEmpty())
        dbPath = Paths::developerDatabasePath(home);
    std::shared_ptr<Library> lib = Library::open(dbPath);
    if (!lib) {
        std::fprintf(stderr, "cannot open %s\n", dbPath.toUtf8().constData());
        sayWhyUnopened(dbPath);
        return 1;
    }
    // Made shared before any request runs, for code that reaches the library through the shared
    // instance rather than through `lib`.
    Library::setShared(lib);

    if (const auto n = options.number("--norm-parity")) {
        std::uint64_t seed = kDefaultSeed;
        if (const auto text = options.value("--seed")) {
            if (const auto parsed = unsignedWholeNumber(*text))
                seed = *parsed;
            else
                diagnose(QStringLiteral("--seed %1 is not a whole number; 7 is used").arg(*text));
        }
        // Only warned about here, because paritySample caps the count itself.
        if (*n > maxParitySample)
            diagnose(QStringLiteral("--norm-parity samples at most %1 pages").arg(maxParitySample));
        return normParity(*lib, *n, seed, options.value("--dump"));
    }

    // A negative --n lists nothing, and --repeat below 1 still runs once.
    const std::int64_t n = std::max<std::int64_t>(0, options.number("--n").value_or(kDefaultHits));
    const std::int64_t repeat = std::max<std::int64_t>(1, options.number("--repeat").value_or(1));
    const bool ids = options.flag("--ids");
    const bool audit = options.flag("--hl");

    const QStringList lines = requestLines(options);
    // Each request line gets exactly one output line, either a result or an error object, and "i"
    // is its position, counting the "--q" line first when given.
    for (int i = 0; i < lines.size(); ++i) {
        QStringList unknown;
        const std::optional<SearchQuery> query = parseQuery(lines.at(i), &unknown);
        if (!query) {
            diagnose(QStringLiteral("request %1 is not a request object").arg(i));
            emitLine(Value{{"error", "bad json"}, {"i", i}});
            continue;
        }
        if (!unknown.isEmpty())
            diagnose(QStringLiteral("request %1: unknown keys ignored: %2").arg(i).arg(unknown.join(QStringLiteral(", "))));
        // A request the engine refuses is reported and skipped without running.
        if (const auto refused = SearchEngine::refusal(*query)) {
            diagnose(QStringLiteral("request %1: ").arg(i) + *refused);
            emitLine(Value{{"error", "query too large"}, {"i", i}});
            continue;
        }
        emitLine(audit ? highlightAudit(*lib, *query, n, i) : benchmark(*lib, *query, i, repeat, n, ids));
    }
    return 0;
}

} // namespace quorvel::SearchCLI
