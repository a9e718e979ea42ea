// The store reads a book's chains with the words the book writes in no name,
// learnt once all its pages are in, and the panel reads them so again.

#include "core/SQLiteDB.h"
#include "distribution/LocalStore.h"
#include "distribution/NarratorWriter.h"
#include "scholar/Isnad.h"
#include "StoredLinks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using test::pageLinks;

// A book that writes «منذ» often and never in a name: its first page, read
// alone, would take «الحسن منذ سنين» for a man; the store, the reading
// again of the book and the panel all end the name before it.
TEST(NarratorReportWords, aBooksPagesAreReadAgainWithTheWordsItWritesInNoName)
{
    QTemporaryDir dir;
    auto store = LocalStore::open(dir.filePath(QStringLiteral("library.db")));
    ASSERT_TRUE(store);
    SQLiteDB& db = store->db();
    const QString first = QStringLiteral(u"حدثنا علي عن الحسن منذ سنين عن أنس قال: كذا");
    const QString other = QStringLiteral(u"حدثنا يحيى عن قتادة قال منذ كان كذا");
    ASSERT_TRUE(NarratorWriter::read(first).edges.contains({QStringLiteral(u"الحسن منذ سنين"), QStringLiteral(u"أنس")}));

    NarratorWriter writer(db);
    ASSERT_TRUE(writer.ready());
    for (std::int64_t id = 1; id <= Isnad::BookWords::kOften; ++id) {
        const QString& content = id == 1 ? first : other;
        ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO pages(id, book_id, seq, content) VALUES(?,1,?,?)"),
                           {id, id, content}));
        ASSERT_TRUE(writer.addPage(content, 1, id));
    }
    ASSERT_TRUE(writer.finishBook(1));
    const QStringList read = {QStringLiteral(u"الحسن > أنس"), QStringLiteral(u"علي > الحسن")};
    EXPECT_EQ(pageLinks(db, 1), read);
    EXPECT_EQ(Isnad::reportWords(db, 1).words, QSet<QString>{QStringLiteral(u"منذ")});
    // The name the page alone gave is no narrator of the library.
    EXPECT_FALSE(db.scalarInt(QStringLiteral("SELECT 1 FROM narrators WHERE name=?"), {QStringLiteral(u"الحسن منذ سنين")}));

    // Read again as new rules are: from the pages, the words found anew.
    ASSERT_TRUE(db.exec(QStringLiteral("DELETE FROM meta WHERE key IN ('isnad_rules', 'isnad_reread');")));
    ASSERT_EQ(store->refreshNarrators().outcome, LocalStore::NarratorRefresh::Outcome::done);
    EXPECT_EQ(pageLinks(db, 1), read);
    EXPECT_EQ(pageLinks(db, 2), (QStringList{QStringLiteral(u"يحيى > قتادة")}));

    store.reset();
    const QString panel = test::isnadPanel(dir.filePath(QStringLiteral("library.db")), 1);
    EXPECT_TRUE(panel.contains(QStringLiteral(u"علي ← الحسن ← أنس\n"))) << panel.toStdString();
}

// A book that names «بقية» on every page and writes «وبقية» once, after a
// kin word: that page alone takes the «و» for the name's own; the store and
// the panel read it as "and".
TEST(NarratorReportWords, aBooksPagesAreReadAgainWithTheAndsItGluesToNames)
{
    QTemporaryDir dir;
    auto store = LocalStore::open(dir.filePath(QStringLiteral("library.db")));
    ASSERT_TRUE(store);
    SQLiteDB& db = store->db();
    const QString first = QStringLiteral(u"حدثنا عمرو بن عثمان ثنا أبي وبقية بن الوليد عن شعيب قال: كذا");
    const QString other = QStringLiteral(u"حدثنا كثير ثنا بقية عن بحير قال: كذا");
    ASSERT_TRUE(NarratorWriter::read(first).edges.contains({QStringLiteral(u"وبقية بن الوليد"), QStringLiteral(u"شعيب")}));

    NarratorWriter writer(db);
    ASSERT_TRUE(writer.ready());
    for (std::int64_t id = 1; id <= Isnad::BookWords::kGluedRarer + 1; ++id) {
        const QString& content = id == 1 ? first : other;
        ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO pages(id, book_id, seq, content) VALUES(?,1,?,?)"),
                           {id, id, content}));
        ASSERT_TRUE(writer.addPage(content, 1, id));
    }
    ASSERT_TRUE(writer.finishBook(1));
    EXPECT_EQ(pageLinks(db, 1), (QStringList{QStringLiteral(u"بقية بن الوليد > شعيب"), QStringLiteral(u"عثمان > شعيب"),
                                             QStringLiteral(u"عمرو بن عثمان > بقية بن الوليد"),
                                             QStringLiteral(u"عمرو بن عثمان > عثمان")}));
    EXPECT_EQ(Isnad::reportWords(db, 1).glued, QSet<QString>{QStringLiteral(u"وبقيه")});

    store.reset();
    const QString panel = test::isnadPanel(dir.filePath(QStringLiteral("library.db")), 1);
    // The chain line writes the place as the page does; the cards are the men.
    EXPECT_TRUE(panel.contains(QStringLiteral(u"\nبقية بن الوليد\n  روى عن: شعيب"))) << panel.toStdString();
    EXPECT_FALSE(panel.contains(QStringLiteral(u"\nوبقية"))) << panel.toStdString();
}
