#include "IsnadTestText.h"

#include "scholar/Isnad.h"

#include "support/CorpusText.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

using namespace quorvel;

namespace {

// A name as a reader compares two spellings of it: marks, hamza seats, final
// ya and ta marbuta aside, without «بن/ابن/بنت» and the gloss words, a
// kunya's case aside (but «أبي بن كعب» is a name, no kunya).
QString key(const QString& name)
{
    QString t = Isnad::stripTashkeel(name);
    for (QChar& c : t) {
        if (c == u'أ' || c == u'إ' || c == u'آ' || c == u'\u0671')
            c = u'ا';
        else if (c == u'ى' || c == u'ئ')
            c = u'ي';
        else if (c == u'ؤ')
            c = u'و';
        else if (c == u'ة')
            c = u'ه';
    }
    t.remove(u'ء');
    static const QRegularExpression letters(QStringLiteral("[\\x{0621}-\\x{064A}]+"));
    QStringList words;
    for (auto it = letters.globalMatch(t); it.hasNext();)
        words.append(it.next().captured());
    QStringList out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        if (w == u"بن" || w == u"ابن" || w == u"بنت" || w == u"هو" || w == u"وهو" || w == u"يعني")
            continue;
        const bool named = i + 1 < words.size() && (words[i + 1] == u"بن" || words[i + 1] == u"ابن");
        out.append((w == u"ابي" || w == u"ابا") && !named ? QStringLiteral(u"ابو") : w);
    }
    return out.join(u' ');
}

struct HandPage
{
    std::int64_t id = 0;
    QList<QList<QStringList>> chains; // places, each its narrators, each its spellings (keys)
    QSet<QString> also;               // keys
    bool heldOut = false;             // kept out of tuning, scored apart
};

QList<HandPage> handPages(const QString& name = QStringLiteral("isnad/hand-read.txt"))
{
    QFile file(test::dataPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<HandPage> pages;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"page "))
            pages.append(HandPage{line.mid(5).toLongLong(), {}, {}});
        if (pages.isEmpty())
            continue;
        if (line == u"held out")
            pages.last().heldOut = true;
        if (line.startsWith(u"chain ")) {
            QList<QStringList> chain;
            for (const QString& place : line.mid(6).split(QStringLiteral(" > ")))
                for (const QString& narrator : place.split(u'|')) {
                    QStringList spellings;
                    for (const QString& spelling : narrator.split(u'/'))
                        spellings.append(key(spelling));
                    if (narrator == place.split(u'|').first())
                        chain.append(QStringList());
                    chain.last().append(spellings.join(u'/'));
                }
            pages.last().chains.append(chain);
        } else if (line.startsWith(u"also ")) {
            for (const QString& name : line.mid(5).split(QString::fromUtf8("، ")))
                pages.last().also.insert(key(name));
        }
    }
    return pages;
}

QString pageText(std::int64_t id)
{
    return test::isnad::samplePage(int(id / 100000), int(id % 100000));
}

bool spelledAs(const QString& spellings, const QString& name) { return spellings.split(u'/').contains(name); }

bool samePlace(const QStringList& hand, const QStringList& app)
{
    return hand.size() == app.size() && std::all_of(hand.cbegin(), hand.cend(), [&](const QString& spellings) {
               return std::any_of(app.cbegin(), app.cend(), [&](const QString& n) { return spelledAs(spellings, n); });
           });
}

// Whether the program's route is the reader's, place by place, with at most
// persons who may be listed («also», the Prophet) before or after it.
bool sameRoute(const QList<QStringList>& hand, const QList<QStringList>& app, const QSet<QString>& aside)
{
    const auto asideOnly = [&](const QStringList& place) {
        return std::all_of(place.cbegin(), place.cend(), [&](const QString& n) { return aside.contains(n); });
    };
    for (qsizetype from = 0; from + hand.size() <= app.size(); ++from) {
        bool same = true;
        for (qsizetype i = 0; i < hand.size() && same; ++i)
            same = samePlace(hand[i], app[from + i]);
        for (qsizetype i = 0; i < app.size() && same; ++i)
            same = (i >= from && i < from + hand.size()) || asideOnly(app[i]);
        if (same)
            return true;
    }
    return false;
}

// What the installed sample library tells of a page's chains: who heard
// whom, a link read on some page where it is not one of a fork's readings;
// and whom it names for a kin word's fallback.
struct SampleLibrary
{
    Isnad::Heard heard;
    QHash<QString, QString> named; // fallback: the man the library files him as
    QHash<std::int64_t, QList<Isnad::Chain>> filed; // by page id: its chains as the store reads them
};

// A book's pages read as the store reads them: each once, noting the words it
// asked about; then, with the book's report words counted on its pages with
// chains, again those that asked about one of them or a glued «و» word.
QList<QList<Isnad::Chain>> readBook(const QStringList& texts)
{
    QList<QList<Isnad::Chain>> filed;
    QList<QSet<QString>> asked(texts.size());
    Isnad::BookWords words;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        filed.append(Isnad::filedChains(texts[i], {{}, {}, &asked[i]}));
        if (!Isnad::linksOf(filed.last()).isEmpty())
            words.addText(texts[i]);
    }
    const Isnad::ReportWords book{words.reportWords(), words.gluedAnds()};
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (book.changes(asked[i]))
            filed[i] = Isnad::filedChains(texts[i], book);
    return filed;
}

const SampleLibrary& sampleLibrary()
{
    static const SampleLibrary library = [] {
        auto pages = std::make_shared<QHash<std::pair<QString, QString>, QSet<std::int64_t>>>();
        auto doubted = std::make_shared<QHash<std::pair<QString, QString>, QSet<std::int64_t>>>();
        QHash<std::int64_t, QList<Isnad::Chain>> read;
        QStringList names;
        QSet<QString> seen;
        const QStringList files =
            QDir(test::dataPath(QStringLiteral("../../samples/books"))).entryList({QStringLiteral("*.json")});
        for (const QString& file : files) {
            const QList<QList<Isnad::Chain>> book = readBook(test::isnad::sampleBook(file.left(3).toInt()));
            for (qsizetype i = 0; i < book.size(); ++i) {
                const std::int64_t id = file.left(3).toLongLong() * 100000 + i + 1;
                const QList<Isnad::Chain>& filed = book[i];
                read.insert(id, filed);
                for (const auto& [student, teacher] : Isnad::linksOf(filed)) {
                    (*pages)[{Isnad::spellingKey(student), Isnad::spellingKey(teacher)}].insert(id);
                    for (const QString& name : {student, teacher})
                        if (!seen.contains(name)) {
                            seen.insert(name);
                            names.append(name);
                        }
                }
                for (const Isnad::Fork& fork : Isnad::forks(filed))
                    for (const auto& [student, teacher] : Isnad::doubtfulLinks(filed, fork))
                        (*doubted)[{Isnad::spellingKey(student), Isnad::spellingKey(teacher)}].insert(id);
            }
        }
        const Isnad::Heard heard([pages, doubted](const QString& student, const QString& teacher) {
            const std::pair<QString, QString> link{Isnad::spellingKey(student), Isnad::spellingKey(teacher)};
            return !(pages->value(link) - doubted->value(link)).isEmpty();
        });
        return SampleLibrary{heard, Isnad::namedFallbacks(names), read};
    }();
    return library;
}

// The page's chains as the library files them: read with its book's report
// words, its forks settled by the sample's links, a fallback the library
// names under his name.
QList<Isnad::Chain> settled(std::int64_t pageId)
{
    const QList<Isnad::Chain> filed = sampleLibrary().filed.value(pageId);
    QList<std::pair<Isnad::Fork, qsizetype>> beside;
    for (const Isnad::Fork& fork : Isnad::forks(filed))
        if (const auto at = Isnad::besideAt(filed, fork, sampleLibrary().heard))
            beside.append({fork, *at});
    QList<Isnad::Chain> chains = Isnad::settledChains(filed, beside);
    for (Isnad::Chain& route : chains)
        for (Isnad::Link& place : route)
            for (QString& name : place)
                name = sampleLibrary().named.value(name, name);
    return chains;
}

// What the program gets wrong on one page; empty when it reads it right.
QStringList misreadings(const HandPage& page)
{
    const QSet<QString> aside = page.also + QSet<QString>{key(QStringLiteral(u"النبي")), key(QStringLiteral(u"رسول الله"))};
    QList<QList<QStringList>> read;
    QSet<QString> known = aside;
    for (const auto& chain : page.chains)
        for (const QStringList& place : chain)
            for (const QString& spellings : place)
                for (const QString& spelling : spellings.split(u'/'))
                    known.insert(spelling);
    QStringList wrong;
    for (const Isnad::Chain& route : settled(page.id)) {
        QList<QStringList> places;
        for (const Isnad::Link& link : route) {
            QStringList place;
            for (const QString& name : link) {
                const QString k = key(name);
                place.append(k);
                if (!known.contains(k))
                    wrong.append(QStringLiteral("not a narrator here: ") + name);
            }
            places.append(place);
        }
        read.append(places);
    }
    const auto shown = [](const QList<QStringList>& route) {
        QStringList places;
        for (const QStringList& place : route)
            places.append(place.join(u'|'));
        return places.join(QStringLiteral(" > "));
    };
    bool missed = false;
    for (const auto& chain : page.chains)
        if (std::none_of(read.cbegin(), read.cend(), [&](const auto& r) { return sameRoute(chain, r, aside); })) {
            missed = true;
            QStringList places;
            for (const QStringList& place : chain)
                places.append(place.join(u'|'));
            wrong.append(QStringLiteral("route not read: ") + places.join(QStringLiteral(" > ")));
        }
    if (missed)
        for (const auto& r : read)
            wrong.append(QStringLiteral("  read: ") + shown(r));
    return wrong;
}

} // namespace

// Pages the program has never been tuned to, read by hand first: all must
// be read as the reader read them, which they are today.
TEST(IsnadHandRead, pagesReadAsAReaderReadThem)
{
    const QList<HandPage> pages = handPages();
    ASSERT_EQ(pages.size(), 25);
    int right = 0;
    for (const HandPage& page : pages) {
        ASSERT_FALSE(pageText(page.id).isEmpty()) << page.id;
        const QStringList wrong = misreadings(page);
        right += wrong.isEmpty();
        for (const QString& what : wrong)
            std::cout << page.id << ": " << what.toStdString() << '\n';
    }
    std::cout << "read right: " << right << '/' << pages.size() << '\n';
    EXPECT_GE(right, 25);
}

// More pages, none read by an earlier test, among them the tafsir book's
// «قوله عز وجل» and pages of narrators who heard together; the held-out
// third is scored apart.
TEST(IsnadHandRead, unseenPagesReadAsAReaderReadThem)
{
    const QList<HandPage> pages = handPages(QStringLiteral("isnad/unseen-pages.txt"));
    ASSERT_EQ(pages.size(), 25);
    int right = 0, heldOut = 0, heldOutRight = 0;
    for (const HandPage& page : pages) {
        ASSERT_FALSE(pageText(page.id).isEmpty()) << page.id;
        const QStringList wrong = misreadings(page);
        right += wrong.isEmpty();
        heldOut += page.heldOut;
        heldOutRight += page.heldOut && wrong.isEmpty();
        for (const QString& what : wrong)
            std::cout << page.id << (page.heldOut ? " (held out)" : "") << ": " << what.toStdString() << '\n';
    }
    std::cout << "read right: " << right - heldOutRight << '/' << pages.size() - heldOut << " tuned, " << heldOutRight
              << '/' << heldOut << " held out\n";
    // All but one, as the pages read right today.
    EXPECT_GE(right, 24);
}

