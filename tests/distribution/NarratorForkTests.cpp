// The store's settling of a chain's fork («A عن B وC عن D») by who heard
// whom across the library, whatever order its books came in.

#include "core/SQLiteDB.h"
#include "distribution/LocalStore.h"
#include "distribution/NarratorWriter.h"
#include "scholar/Isnad.h"
#include "StoredLinks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using test::pageLinks;

namespace {

struct BookPage
{
    std::int64_t book = 0;
    std::int64_t page = 0;
    QString content;
};

// هشيم heard جويبر elsewhere; حجاج never did, nor عطاء الضحاك.
const QList<BookPage> kBooks = {
    {1, 1, QStringLiteral(u"حدثنا موسى، قال: حدثنا هشيم، قال: أخبرنا حجاج، عن عطاء، وجويبر، عن الضحاك، في قوله قال: هو الماء")},
    {2, 2, QStringLiteral(u"حدثنا علي، قال: حدثنا هشيم، عن جويبر، عن الضحاك، في قوله قال: هو البحر")},
    {3, 3, QStringLiteral(u"حدثنا يحيى، قال: حدثنا حجاج، عن عطاء، في قوله قال: هو النهر")},
};

// Installs each book as the installer does, merging after each as a batch does.
void install(LocalStore& store, const QList<BookPage>& books)
{
    SQLiteDB& db = store.db();
    for (const BookPage& b : books) {
        ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO pages(id, book_id, seq, content) VALUES(?,?,1,?)"),
                           {b.page, b.book, b.content}));
        NarratorWriter writer(db);
        ASSERT_TRUE(writer.ready());
        ASSERT_TRUE(writer.addPage(b.content, b.book, b.page));
        ASSERT_TRUE(store.dedupNarrators());
    }
}


} // namespace

// «هشيم أخبرنا حجاج عن عطاء وجويبر عن الضحاك»: جويبر is هشيم's second
// teacher, as the library's other pages tell, in either order of install;
// and the routes the panel draws from the store give its links, and are the
// panel's chain lines.
TEST(NarratorFork, aForkIsSettledByTheLibrarysLinksInEitherOrder)
{
    QList<QStringList> settled;
    for (const QList<BookPage>& order : {kBooks, QList<BookPage>{kBooks[2], kBooks[1], kBooks[0]}}) {
        QTemporaryDir dir;
        auto store = LocalStore::open(dir.filePath(QStringLiteral("library.db")));
        ASSERT_TRUE(store);
        install(*store, order);
        const QStringList links = pageLinks(store->db(), 1);
        EXPECT_TRUE(links.contains(QStringLiteral(u"هشيم > جويبر"))) << links.join(u'\n').toStdString();
        EXPECT_FALSE(links.contains(QStringLiteral(u"حجاج > جويبر")));
        EXPECT_FALSE(links.contains(QStringLiteral(u"عطاء > الضحاك")));

        const QList<Isnad::Chain> filed = Isnad::filedChains(kBooks[0].content);
        const auto beside = Isnad::settledForks(store->db(), 1, filed);
        QStringList drawn;
        for (const auto& [student, teacher] : Isnad::linksOf(Isnad::settledChains(filed, beside)))
            drawn.append(student + QStringLiteral(" > ") + teacher);
        drawn.sort();
        EXPECT_EQ(drawn, links);
        settled.append(links);

        // The isnad panel draws the two routes.
        store.reset();
        const QString panel = test::isnadPanel(dir.filePath(QStringLiteral("library.db")), 1);
        EXPECT_TRUE(panel.contains(QStringLiteral(u"موسى ← هشيم ← حجاج ← عطاء\n"))) << panel.toStdString();
        EXPECT_TRUE(panel.contains(QStringLiteral(u"موسى ← هشيم ← جويبر ← الضحاك\n"))) << panel.toStdString();
    }
    EXPECT_EQ(settled.first(), settled.last());
}

// A page settled before the library heard one of its doubtful links is
// settled again when a later book brings that link, and again when the
// book is removed; a book that changes none of them leaves it as it was.
TEST(NarratorFork, aPageIsSettledAgainWhenALaterBookChangesWhatItHangsOn)
{
    QTemporaryDir dir;
    auto store = LocalStore::open(dir.filePath(QStringLiteral("library.db")));
    ASSERT_TRUE(store);
    const QString together = QStringLiteral(u"حجاج > جويبر");
    const QString apart = QStringLiteral(u"هشيم > جويبر");

    install(*store, {kBooks[0], kBooks[2]});
    QStringList links = pageLinks(store->db(), 1);
    EXPECT_TRUE(links.contains(together)) << links.join(u'\n').toStdString();
    EXPECT_FALSE(links.contains(apart));

    install(*store, {kBooks[1]});
    links = pageLinks(store->db(), 1);
    EXPECT_TRUE(links.contains(apart)) << links.join(u'\n').toStdString();
    EXPECT_FALSE(links.contains(together));

    // Another copy of the fork's own book: its doubt is no evidence.
    install(*store, {BookPage{4, 4, kBooks[0].content}});
    EXPECT_EQ(pageLinks(store->db(), 1), links);
    EXPECT_EQ(pageLinks(store->db(), 4), links);

    ASSERT_TRUE(store->remove(kBooks[1].book));
    ASSERT_TRUE(store->settleForks());
    for (const std::int64_t page : {1, 4}) {
        links = pageLinks(store->db(), page);
        EXPECT_TRUE(links.contains(together)) << page << '\n' << links.join(u'\n').toStdString();
        EXPECT_FALSE(links.contains(apart));
    }
}
