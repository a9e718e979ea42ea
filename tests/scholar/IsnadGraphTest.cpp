#include "scholar/Isnad.h"

#include "DerivedTables.h"
#include "core/SQLiteDB.h"
#include "support/CorpusText.h"

#include <sqlite3.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

// The narrators' graph a library stores: its names, links and the pages
// that bind them.

using namespace quorvel;

namespace {

QString u(const char16_t* s) { return QString::fromUtf16(s); }

// Page `seq` (1-based, file order) of a tests/data book.
QString page(const char* book, int seq)
{
    const QStringList pages = test::bookPages(QString::fromLatin1(book));
    return seq >= 1 && seq <= pages.size() ? pages[seq - 1] : QString();
}

struct Graph
{
    QTemporaryDir dir;
    std::shared_ptr<SQLiteDB> db = test::emptyLibrary(dir.path());

    std::int64_t narrator(const QString& name)
    {
        db->run(QStringLiteral("INSERT INTO narrators(name) VALUES(?)"), {name});
        return db->lastInsertId();
    }
    void edge(std::int64_t student, std::int64_t teacher, std::int64_t pageId)
    {
        db->run(QStringLiteral("INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(?,?,1,?)"),
                {student, teacher, pageId});
    }
};

} // namespace

TEST(IsnadGraph, narratorsNamesAndLinks)
{
    Graph g;
    ASSERT_TRUE(g.db);
    const std::int64_t nafi = g.narrator(u(u"نافع"));
    const std::int64_t malik = g.narrator(u(u"مالك"));
    const std::int64_t zuhri = g.narrator(u(u"الزهري"));
    const std::int64_t yahya = g.narrator(u(u"يحيى"));
    const std::int64_t alone = g.narrator(u(u"وحيد"));
    g.edge(yahya, malik, 7);
    g.edge(malik, nafi, 7);
    g.edge(nafi, 999, 7); // a teacher without a narrators row is left out
    g.edge(malik, nafi, 8);
    g.edge(malik, zuhri, 8);

    // In order of first mention, each once.
    EXPECT_EQ(Isnad::narrators(*g.db, 7),
              (QList<Isnad::Narrator>{{yahya, u(u"يحيى"), u(u"يحيى")}, {malik, u(u"مالك"), u(u"مالك")}, {nafi, u(u"نافع"), u(u"نافع")}}));
    EXPECT_TRUE(Isnad::narrators(*g.db, 9).isEmpty());
    EXPECT_EQ(Isnad::name(*g.db, malik), u(u"مالك"));
    EXPECT_FALSE(Isnad::name(*g.db, 999).has_value());

    // Teachers ordered by name: الزهري (U+0627) before نافع (U+0646).
    const Isnad::Links links = Isnad::links(*g.db, malik);
    EXPECT_EQ(links.teachers, (QList<Isnad::LinkedNarrator>{{zuhri, u(u"الزهري"), 1}, {nafi, u(u"نافع"), 2}}));
    EXPECT_EQ(links.students, (QList<Isnad::LinkedNarrator>{{yahya, u(u"يحيى"), 1}}));
    EXPECT_TRUE(Isnad::links(*g.db, alone).teachers.isEmpty());
    EXPECT_TRUE(Isnad::links(*g.db, alone).students.isEmpty());

    // A library without the narrator tables yields nothing.
    auto bare = SQLiteDB::open(g.dir.path() + "/bare.db", false);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(Isnad::narrators(*bare, 7).isEmpty());
    EXPECT_FALSE(Isnad::name(*bare, 1).has_value());
}

TEST(IsnadGraph, aPageMentioningMoreNarratorsThanOneStatementBinds)
{
    Graph g;
    ASSERT_TRUE(g.db);
    constexpr int count = 40000;
    ASSERT_TRUE(g.db->exec(QStringLiteral("BEGIN")));
    QList<std::int64_t> ids;
    for (int i = 0; i < count; ++i)
        ids.append(g.narrator(QStringLiteral("n%1").arg(i)));
    for (int i = 0; i + 1 < count; ++i)
        g.edge(ids[i], ids[i + 1], 5);
    ASSERT_TRUE(g.db->exec(QStringLiteral("COMMIT")));

    // With the library's own limit, then with one that forces slices.
    for (int limit : {-1, 999}) {
        if (limit > 0)
            sqlite3_limit(g.db->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit);
        const auto listed = Isnad::narrators(*g.db, 5);
        ASSERT_EQ(listed.size(), count) << limit;
        EXPECT_EQ(listed[32766].name, "n32766");
        EXPECT_EQ(listed.last().name, QStringLiteral("n%1").arg(count - 1));
    }
}

TEST(IsnadGraph, corpusEdgesFollowTheChainsOfTheirPages)
{
    QTemporaryDir dir;
    auto db = test::corpusLibrary(dir.path());
    ASSERT_TRUE(db);
    // Page ids: book 1 is 1-40, book 2 is 41-80, book 3 is 81-121.
    QStringList listed;
    for (const auto& narrator : Isnad::narrators(*db, 80 + 23))
        listed.append(narrator.name);
    QStringList mentioned;
    for (const auto& [student, teacher] : Isnad::edges(page("books/003.json", 23)))
        for (const QString& name : {student, teacher})
            if (!mentioned.contains(name))
                mentioned.append(name);
    EXPECT_EQ(listed, mentioned);
    EXPECT_EQ(listed.mid(0, 6), Isnad::chain(page("books/003.json", 23)));

    // «عمرو بن يحيى المازني عن أبيه»: the page lists «أبيه» as it reads,
    // under the id of the father the graph files as his son's.
    const QString fatherPage = page("books/001.json", 17);
    const auto father =
        db->scalarInt(QStringLiteral("SELECT id FROM narrators WHERE name=?"), {u(u"والد عمرو بن يحيى المازني")});
    ASSERT_TRUE(father.has_value());
    ASSERT_TRUE(Isnad::chain(fatherPage).contains(u(u"أبيه")));
    const auto onPage = Isnad::narrators(*db, 17);
    EXPECT_TRUE(onPage.contains(Isnad::Narrator{*father, u(u"أبيه"), u(u"والد عمرو بن يحيى المازني")}));
    EXPECT_FALSE(std::any_of(onPage.cbegin(), onPage.cend(),
                             [](const auto& n) { return n.name == u(u"والد عمرو بن يحيى المازني"); }));
    EXPECT_EQ(Isnad::name(*db, *father), u(u"والد عمرو بن يحيى المازني"));

    // الأعمش narrates from أبي صالح on several pages of both transcriptions.
    const auto amash = db->scalarInt(QStringLiteral("SELECT id FROM narrators WHERE name=?"), {u(u"الأعمش")});
    ASSERT_TRUE(amash.has_value());
    const Isnad::Links links = Isnad::links(*db, *amash);
    const auto abuSalih = std::find_if(links.teachers.cbegin(), links.teachers.cend(),
                                       [](const auto& t) { return t.name == QString::fromUtf16(u"أبو صالح"); });
    ASSERT_NE(abuSalih, links.teachers.cend());
    EXPECT_GE(abuSalih->count, 3);
    EXPECT_FALSE(links.students.isEmpty());
}
