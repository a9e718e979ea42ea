// The store reads a book's chains with the words the book writes in no name,
// learnt once all its pages are in, and the panel reads them so again.

#include "core/SQLiteDB.h"
#include "distribution/LocalStore.h"
#include "distribution/NarratorWriter.h"
#include "scholar/Isnad.h"
#include "StoredLinks.h"

#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using namespace quorvel;
using test::pageLinks;

namespace {

// Book 1 of `pages` pages, `first` and then `other` again, stored as an
// install stores them.
bool writeBook(SQLiteDB& db, const QString& first, const QString& other, std::int64_t pages)
{
    NarratorWriter writer(db);
    if (!writer.ready())
        return false;
    for (std::int64_t id = 1; id <= pages; ++id) {
        const QString& content = id == 1 ? first : other;
        if (!db.run(QStringLiteral("INSERT INTO pages(id, book_id, seq, content) VALUES(?,1,?,?)"), {id, id, content})
            || !writer.addPage(content, 1, id))
            return false;
    }
    return writer.finishBook(1);
}

// A store in a folder of its own, as the panel opens it again.
class NarratorReportWords : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(store); }
    QString path() const { return dir.filePath(QStringLiteral("library.db")); }

    QTemporaryDir dir;
    std::unique_ptr<LocalStore> store = LocalStore::open(path());
};

} // namespace

// A book that writes «منذ» often and never in a name: its first page, read
// alone, would take «الحسن منذ سنين» for a man; the store, the reading
// again of the book and the panel all end the name before it.
TEST_F(NarratorReportWords, aBooksPagesAreReadAgainWithTheWordsItWritesInNoName)
{
    SQLiteDB& db = store->db();
    const QString first = QStringLiteral(u"حدثنا علي عن الحسن منذ سنين عن أنس قال: كذا");
    const QString other = QStringLiteral(u"حدثنا يحيى عن قتادة قال منذ كان كذا");
    ASSERT_TRUE(NarratorWriter::read(first).edges.contains({QStringLiteral(u"الحسن منذ سنين"), QStringLiteral(u"أنس")}));

    ASSERT_TRUE(writeBook(db, first, other, Isnad::BookWords::kOften));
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
    const QString panel = test::isnadPanel(path(), 1);
    EXPECT_TRUE(panel.contains(QStringLiteral(u"علي ← الحسن ← أنس\n"))) << panel.toStdString();
}

// A book that names «بقية» on every page and writes «وبقية» once, after a
// kin word: that page alone takes the «و» for the name's own; the store and
// the panel read it as "and".
TEST_F(NarratorReportWords, aBooksPagesAreReadAgainWithTheAndsItGluesToNames)
{
    SQLiteDB& db = store->db();
    const QString first = QStringLiteral(u"حدثنا عمرو بن عثمان ثنا أبي وبقية بن الوليد عن شعيب قال: كذا");
    const QString other = QStringLiteral(u"حدثنا كثير ثنا بقية عن بحير قال: كذا");
    ASSERT_TRUE(NarratorWriter::read(first).edges.contains({QStringLiteral(u"وبقية بن الوليد"), QStringLiteral(u"شعيب")}));

    ASSERT_TRUE(writeBook(db, first, other, Isnad::BookWords::kGluedRarer + 1));
    EXPECT_EQ(pageLinks(db, 1), (QStringList{QStringLiteral(u"بقية بن الوليد > شعيب"), QStringLiteral(u"عثمان > شعيب"),
                                             QStringLiteral(u"عمرو بن عثمان > بقية بن الوليد"),
                                             QStringLiteral(u"عمرو بن عثمان > عثمان")}));
    EXPECT_EQ(Isnad::reportWords(db, 1).glued, QSet<QString>{QStringLiteral(u"وبقيه")});

    store.reset();
    const QString panel = test::isnadPanel(path(), 1);
    // The chain line writes the place as the page does; the cards are the men.
    EXPECT_TRUE(panel.contains(QStringLiteral(u"\nبقية بن الوليد\n  روى عن: شعيب"))) << panel.toStdString();
    EXPECT_FALSE(panel.contains(QStringLiteral(u"\nوبقية"))) << panel.toStdString();
}
