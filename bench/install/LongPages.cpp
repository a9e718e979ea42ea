/*
 * Builds a signed release of two books: a long one whose pages are all filled to the page length
 * bound, and a short one of one page. It measures the peak resident-set rise of installing the
 * long book in a child process, beside a bare insert of the same pages' rows. It then copies the
 * packages into one release per build, each signed with that build's key. Each build's executable
 * installs the short and the long book in turns, each in a process of its own with its environment
 * pointed into the scratch folder. Finally it prints median times and peaks, and the growth of the
 * long book over the short one.
 */
#include "LongPages.h"

#include "../common/PeakMemory.h"
#include "core/Arabic.h"
#include "core/Json.h"
#include "core/SQLiteDB.h"
#include "distribution/Dist.h"
#include "distribution/LocalStore.h"
#include "distribution/ReleaseWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace quorvel::bench {

namespace {

constexpr std::int64_t longBookId = 1;
constexpr std::int64_t shortBookId = 2;
// The long book's pages take ids firstPageId + seq, so the bare baseline can recompute them. The
// short book's single page takes the next id, firstPageId + pages + 1, so the two books' ids never
// collide.
constexpr std::int64_t firstPageId = 1000;
const QString longBookFile = QStringLiteral("long.qbk");
const QString shortBookFile = QStringLiteral("short.qbk");

const QString report = QStringLiteral(
    "حَدَّثَنَا عَبْدُ اللَّهِ بْنُ يُوسُفَ قَالَ أَخْبَرَنَا مَالِكٌ عَنْ نَافِعٍ عَنْ عَبْدِ اللَّهِ بْنِ عُمَرَ "
    "أَنَّ رَسُولَ اللَّهِ صَلَّى اللَّهُ عَلَيْهِ وَسَلَّمَ قَالَ صَلاَةُ الْجَمَاعَةِ تَفْضُلُ صَلاَةَ الْفَذِّ "
    "بِسَبْعٍ وَعِشْرِينَ دَرَجَةً ");

// A page of chains and report at the length bound: the installer's work on it
// (normal form, chains, index rows) is that of a real hadith page, repeated.
QString longPage(int seq)
{
    QString page = QStringLiteral("باب %1 ").arg(seq);
    page.reserve(Dist::maxPageLength);
    // Only whole reports are added, and only while the page stays within the bound, so it ends
    // less than one report short of it. For example, with a bound of 100, a 7-letter heading and a
    // 30-letter report, the page grows to 37, 67 and 97, then stops because 127 would pass the
    // bound.
    while (page.size() + report.size() <= Dist::maxPageLength)
        page += report;
    return page;
}

ReleaseWriter::Book bookOf(std::int64_t id, const QString& title)
{
    ReleaseWriter::Book book;
    book.meta = {{"id", id}, {"title", Json::utf8(title)}};
    return book;
}

// The long book's and the short book's packages written into `dir`; their
// catalogue entries.
std::optional<Json::Value> writeBooks(const QString& dir, int pages)
{
    Json::Value entries = Json::Value::array();
    {
        ReleaseWriter::Book book = bookOf(longBookId, QStringLiteral("كتاب الصفحات الطويلة"));
        for (int seq = 1; seq <= pages; ++seq)
            book.pages.append({firstPageId + seq, seq, QStringLiteral("1"), seq, longPage(seq)});
        const auto entry = ReleaseWriter::addBook(dir, book, longBookFile);
        // If either package fails to write, the whole result is nullopt, and the caller reports
        // that it cannot write the book.
        if (!entry)
            return std::nullopt;
        entries.push_back(*entry);
    }
    ReleaseWriter::Book book = bookOf(shortBookId, QStringLiteral("كتاب الصفحة القصيرة"));
    book.pages.append({firstPageId + pages + 1, 1, QStringLiteral("1"), 1, QStringLiteral("باب 1 ") + report});
    const auto entry = ReleaseWriter::addBook(dir, book, shortBookFile);
    if (!entry)
        return std::nullopt;
    entries.push_back(*entry);
    return entries;
}

// A release of the books in `dir`, signed with `secretKey`.
bool signRelease(const QString& dir, const Json::Value& books, const QByteArray& secretKey)
{
    ReleaseWriter::ReleaseInfo info;
    info.generated = info.expires = QStringLiteral("-");
    return ReleaseWriter::writeRelease(dir, info, Json::Value::array(), Json::Value::array(), books, secretKey);
}

// The same packages as `from`, in a release of their own signed with the key
// in the file `keyFile`.
bool copyRelease(const QString& from, const QString& dir, const Json::Value& books, const QString& keyFile)
{
    QFile key(keyFile);
    if (!key.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_install: no signing key at %s\n", qPrintable(keyFile));
        return false;
    }
    const QByteArray secret = key.readAll();
    if (!QDir().mkpath(dir))
        return false;
    // Only the two packages are copied. signRelease writes the release anew beside them, signed
    // with the given key, so each build sees a release signed with its own key.
    for (const QString& file : {longBookFile, shortBookFile})
        if (!QFile::copy(QDir(from).filePath(file), QDir(dir).filePath(file)))
            return false;
    return signRelease(dir, books, secret);
}

void removeStore(const QString& path)
{
    // The store file and SQLite's side files are removed, so a stale WAL or journal is never read
    // into a new store of the same name.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(path + suffix);
}

// The peaks of one build's installs, by book.
struct BuildPeaks {
    QString name;
    QString quorvel;
    // The folder of this build's own signed copy of the release.
    QString release;
    // One Peak per round for each book, filled by installThrough.
    QList<Peak> longBook, shortBook;
};

// One book installed into an empty store by `build`'s executable, in a
// process of its own; false, after its output, when it failed.
bool installThrough(BuildPeaks& build, std::int64_t book, const QTemporaryDir& scratch)
{
    const QString store = scratch.filePath(QStringLiteral("through.db"));
    removeStore(store);
    // The child inherits this environment through fork and execv, so each run installs into the
    // fresh store named here.
    qputenv("QUORVEL_LIBDB", QFile::encodeName(store));
    const QString log = scratch.filePath(QStringLiteral("through.log"));
    const Peak peak = ofProgram(build.quorvel, {QStringLiteral("--dist-install"), build.release, QString::number(book)}, log);
    // The store is removed again afterwards, so the scratch disk holds at most one install's store
    // at a time.
    removeStore(store);
    if (peak.riseKB < 0) {
        QFile out(log);
        std::fprintf(stderr, "bench_install: %s --dist-install failed: %s\n", qPrintable(build.quorvel),
                     out.open(QIODevice::ReadOnly) ? out.readAll().constData() : "");
        return false;
    }
    (book == longBookId ? build.longBook : build.shortBook).append(peak);
    return true;
}

// The median peak of a list, and the median time.
Peak medianOf(QList<Peak> peaks)
{
    // The two medians are taken separately, so the peak and the time can come from different
    // rounds. Index size/2 takes the upper middle: with 4 rounds it takes the third smallest. The
    // list must not be empty.
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.riseKB < b.riseKB; });
    Peak out = peaks[peaks.size() / 2];
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.nanoseconds < b.nanoseconds; });
    out.nanoseconds = peaks[peaks.size() / 2].nanoseconds;
    return out;
}

// Each build's executable installs the short book and the long one, each
// into an empty store, the builds taking turns; then the peaks.
int throughExecutables(const LongPagesRun& run, const QString& ownRelease, const Json::Value& books,
                       const QTemporaryDir& scratch)
{
    QList<BuildPeaks> builds{{QStringLiteral("this build"), run.quorvel, scratch.filePath(QStringLiteral("this")), {}, {}}};
    if (!run.vs.isEmpty())
        builds.append({QStringLiteral("other build"), run.vs, scratch.filePath(QStringLiteral("other")), {}, {}});
    // A missing or unreadable key file for either build stops the run with 1.
    if (!copyRelease(ownRelease, builds[0].release, books, run.key)
        || (builds.size() > 1 && !copyRelease(ownRelease, builds[1].release, books, run.vsKey)))
        return 1;
    // Nothing of the user's own is read or written by the children.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(scratch.filePath(QStringLiteral("home"))));
    qputenv("QUORVEL_USERDB", QFile::encodeName(scratch.filePath(QStringLiteral("user.db"))));
    // The builds take turns within each round, so a drift in the machine's speed falls on both
    // builds alike rather than on one.
    for (int round = 0; round < run.rounds; ++round)
        for (BuildPeaks& build : builds)
            if (!installThrough(build, shortBookId, scratch) || !installThrough(build, longBookId, scratch))
                return 1;
    std::printf("\nthe same package through each build's quorvel --dist-install, each in a process of its own "
                "(peak resident set; medians of %d rounds)\n",
                run.rounds);
    std::printf("%-12s %-28s %10s %12s\n", "build", "book", "seconds", "peak MB");
    QList<double> growth;
    for (const BuildPeaks& build : builds) {
        const Peak alone = medianOf(build.shortBook);
        const Peak book = medianOf(build.longBook);
        std::printf("%-12s %-28s %10.2f %12.0f\n", qPrintable(build.name), "one short page", alone.seconds(),
                    alone.riseKB / 1024.0);
        std::printf("%-12s %-28s %10.2f %12.0f\n", "",
                    qPrintable(QStringLiteral("%1 pages at the bound").arg(run.pages)), book.seconds(),
                    book.riseKB / 1024.0);
        // This is the long book's peak minus the short book's, in MB. For example, 900 MB minus
        // 150 MB gives 750 MB, which over 100 pages is 7.5 MB a page.
        growth << (book.riseKB - alone.riseKB) / 1024.0;
        std::printf("%-12s %-28s %10s %12.0f   (%.1f MB a page)\n", "", "  over the short page's", "", growth.last(),
                    growth.last() / run.pages);
        std::printf("  (%s: %s)\n", qPrintable(build.name), qPrintable(build.quorvel));
    }
    // Both ratios divide this build's figure by the other build's: first the long-book peaks, then
    // the growths over the short page.
    if (builds.size() > 1)
        std::printf("peak this build / other build: %.2f (target at most 1); over the short page's: %.2f\n",
                    double(medianOf(builds[0].longBook).riseKB) / double(medianOf(builds[1].longBook).riseKB),
                    growth[0] / growth[1]);
    return 0;
}

} // namespace

QString buildSigningKey(const QString& quorvel)
{
    // The key is looked up in a signing folder beside the executable. For example,
    // /opt/q/bin/quorvel gives /opt/q/bin/signing/secret.key, and a relative path is made absolute
    // first.
    return QFileInfo(quorvel).absoluteDir().filePath(QStringLiteral("signing/secret.key"));
}

int longPagesPeak(const LongPagesRun& run)
{
    QTemporaryDir dir;
    const QString releaseDir = dir.filePath(QStringLiteral("release"));
    // A key pair is made for this run. overridePublicKey below makes the in-process installs trust
    // releases signed with it.
    const auto keys = ReleaseWriter::generateKeyPair();
    // If mkpath fails, writeBooks is skipped and books is nullopt, which reports the same error as
    // a failed write.
    const auto books = QDir().mkpath(releaseDir) ? writeBooks(releaseDir, run.pages) : std::nullopt;
    if (!keys || !books || !signRelease(releaseDir, *books, keys->secretKey)) {
        std::fprintf(stderr, "bench_install: cannot write the book of long pages\n");
        return 1;
    }
    Dist::overridePublicKey(ReleaseWriter::base64(keys->publicKey));
    const QUrl base = QUrl::fromLocalFile(releaseDir);
    const auto [index, catalog] = Dist::loadCatalog(base, 0);
    const Dist::CatBook& book = catalog.books.first();

    // Each measurement runs in a child of its own, so memory freed by the first cannot hide the
    // second's peak. The lambdas' references stay valid in the child because fork copies this
    // process's memory.
    const Peak install = inChild([&] {
        auto store = LocalStore::open(dir.filePath(QStringLiteral("library.db")));
        try {
            store->install(book, catalog, index.release, base);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_install: %s\n", e.what());
            return false;
        }
        return true;
    });
    // The bare rows: each page's text and normal form into pages and the
    // full-text table, a page at a time, in one transaction.
    const Peak bare = inChild([&] {
        auto store = LocalStore::open(dir.filePath(QStringLiteral("bare.db")));
        if (!store || !store->db().exec(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        for (int seq = 1; seq <= run.pages; ++seq) {
            const std::int64_t id = firstPageId + seq;
            const QString content = longPage(seq);
            const QString norm = Arabic::normalize(content, true);
            store->db().run(QStringLiteral("INSERT INTO pages(id, book_id, seq, content, content_norm) "
                                           "VALUES(?, 1, ?, ?, ?)"),
                            {id, seq, content, norm});
            store->db().run(QStringLiteral("INSERT INTO pages_fts(rowid, content_norm, page_id, book_id) "
                                           "VALUES(?, ?, ?, 1)"),
                            {id, norm, id});
        }
        return store->db().exec(QStringLiteral("COMMIT"));
    });
    // This takes two bytes per letter, as a QString holds them. For example, a bound of 100000
    // letters gives 200000 / 1048576, about 0.19 MB a page.
    const double pageMB = double(Dist::maxPageLength) * 2 / (1024 * 1024);
    std::printf("book of %d pages of %lld letters (%.0f MB of text as held)\n", run.pages,
                static_cast<long long>(Dist::maxPageLength), run.pages * pageMB);
    std::printf("%-48s %10s %12s %10s\n", "operation", "seconds", "peak MB", "per page");
    // Both lines are printed before the failure check, so a failed run still shows its figures,
    // with -1 KB printed as about 0 MB.
    std::printf("%-48s %10.2f %12.0f %10.1f\n", "install", install.seconds(), install.riseKB / 1024.0,
                install.riseKB / 1024.0 / run.pages);
    std::printf("%-48s %10.2f %12.0f %10.1f\n", "  baseline: insert text and form, page by page", bare.seconds(),
                bare.riseKB / 1024.0, bare.riseKB / 1024.0 / run.pages);
    if (install.riseKB < 0 || bare.riseKB < 0)
        return 1;
    // The temporary folder is passed as scratch, so the children's releases, stores, logs and home
    // folders are removed with it.
    return throughExecutables(run, releaseDir, *books, dir);
}

} // namespace quorvel::bench
