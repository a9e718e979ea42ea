// Which words a book's chains take for the report's, from the book's own
// pages.

#include "scholar/IsnadBookWords.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// `times` pages of one text, counted as the store counts a book's pages.
Isnad::BookWords pagesOf(const QString& text, int times)
{
    Isnad::BookWords book;
    for (int k = 0; k < times; ++k) {
        Isnad::BookWords page;
        page.addText(text);
        book.add(page);
    }
    return book;
}

// Words as the chain reader folds them («سنة»: «سنه»).
QSet<QString> folded(std::initializer_list<const char16_t*> words)
{
    QSet<QString> out;
    for (const char16_t* w : words)
        out.insert(QString::fromUtf16(w));
    return out;
}

} // namespace

// «منذ» and «سنة» are written often and never in a name; a word a name is
// made of («علي», «محمد»), one heard from («أنس»), the link words, a joining
// word and a by-name the book writes after a name are not the report's. A
// word too rare to tell, or written once beside «بن», is not either.
TEST(IsnadBookWords, aWordIsTheReportsWhereTheBookWritesItOftenAndInNoName)
{
    const QString page = QStringLiteral(u"حدثنا علي بن محمد الهمداني منذ سنة وابن عمر عن أنس قال: كذا");
    EXPECT_EQ(pagesOf(page, Isnad::BookWords::kOften).reportWords(), folded({u"منذ", u"سنه", u"قال", u"كذا"}));
    EXPECT_TRUE(pagesOf(page, Isnad::BookWords::kOften - 1).reportWords().isEmpty());

    Isnad::BookWords once = pagesOf(page, Isnad::BookWords::kOften);
    Isnad::BookWords named;
    named.addText(QStringLiteral(u"حدثنا سنة بن علي قال"));
    once.add(named);
    EXPECT_EQ(once.reportWords(), folded({u"منذ", u"قال", u"كذا"}));

    // Opening names in a tenth of its uses after a link word, it is one.
    Isnad::BookWords opens = pagesOf(QStringLiteral(u"قال رسول الله"), 9 * Isnad::BookWords::kOften);
    opens.add(pagesOf(QStringLiteral(u"عن رسول الله"), Isnad::BookWords::kOften));
    EXPECT_FALSE(opens.reportWords().contains(QStringLiteral(u"رسول")));
    opens.add(pagesOf(QStringLiteral(u"قال رسول الله"), 2 * Isnad::BookWords::kOften));
    EXPECT_TRUE(opens.reportWords().contains(QStringLiteral(u"رسول")));
}
