/*
 * Checks the Reports builders (views, history, term, biography, takhrij and sources) and the
 * model-summary path in AIAssistant that sits above them. The ReportsShared tests call the pure
 * helpers (century, keys, relevant, chrono and quote) on passages built in memory. The
 * ReportsLibrary tests build small SQL libraries and assert on each report's text, order and
 * passage list. The ReportsSample tests run every mode over a sample library and check each
 * quotation against its page with badCut. ReportAnswering replaces the model with a scripted
 * server and checks when the model is asked, and the tier, counts and notes each outcome yields.
 */
#include "FakeServerFixture.h"
#include "ReportsLibraryFixture.h"

#include "assistant/AIAssistant.h"
#include "assistant/Reports.h"
#include "core/Arabic.h"
#include "core/Json.h"
#include "core/Library.h"
#include "core/SQLiteDB.h"
#include "core/Settings.h"
#include "support/FixtureLibrary.h"
#include "ui/reader/ReaderTestSupport.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::test::ReportsLibrary;
using quorvel::test::ScopedEnv;

namespace {

// Builds a Passage carrying only what the shared helpers read: its number, text, optional death
// year and author. The title is a fixed word followed by n, so each passage names a different
// book. pageId and bookId keep their defaults.
Passage passage(int n, const QString& text, std::optional<std::int64_t> death = std::nullopt,
                const QString& author = QString())
{
    Passage p;
    p.n = n;
    p.text = text;
    p.death = death;
    p.author = author;
    p.bookTitle = QStringLiteral("كتاب %1").arg(n);
    return p;
}

// Lists the passages' numbers in order, so a test can state in one comparison which passages a
// helper kept and in what order.
QList<int> numbers(const QList<Passage>& passages)
{
    QList<int> out;
    for (const Passage& p : passages)
        out << p.n;
    return out;
}

} // namespace

TEST(ReportsShared, centuriesAreNamedUpTo1500AndNumberedAfter)
{
    // Indic digits are switched on so that the numbered form past 1500 can be checked. Its century
    // shows as ١٦, while the bracketed citations in quote stay in Latin digits.
    Settings::setIndicDigits(true);
    EXPECT_EQ(Reports::century(std::nullopt), QStringLiteral("غير محدد الوفاة"));
    // A year of zero counts as undated, the same as no year at all.
    EXPECT_EQ(Reports::century(0), QStringLiteral("غير محدد الوفاة"));
    EXPECT_EQ(Reports::century(1), QStringLiteral("القرن الأول الهجري"));
    // Centuries are rounded up: 100 is still the first century and 101 opens the second, so 1501
    // is the first year given a number instead of a name.
    EXPECT_EQ(Reports::century(100), QStringLiteral("القرن الأول الهجري"));
    EXPECT_EQ(Reports::century(101), QStringLiteral("القرن الثاني الهجري"));
    EXPECT_EQ(Reports::century(1500), QStringLiteral("القرن الخامس عشر الهجري"));
    EXPECT_EQ(Reports::century(1501), QStringLiteral("القرن ١٦ الهجري"));
}

TEST(ReportsShared, keysDropTheArticleOfLongTermsAndRelevanceNeedsThreeQuarters)
{
    // Ta marbuta comes out as ha in every key. The article is removed from «الجماعة» but kept on
    // the short «الله».
    EXPECT_EQ(Reports::keys(QStringLiteral("الجماعة الله صلاة")),
              QStringList({QStringLiteral("جماعه"), QStringLiteral("الله"), QStringLiteral("صلاه")}));
    const QList<Passage> ps{passage(1, QStringLiteral("الصلاة في الجماعة")), passage(2, QStringLiteral("الصلاة وحده")),
                            passage(3, QStringLiteral("الزكاة والصوم والحج"))};
    // With one key, any passage holding it is kept. With the two keys on the next line, only
    // passage 1 holds both.
    EXPECT_EQ(numbers(Reports::relevant(QStringLiteral("الصلاة"), ps)), (QList<int>{1, 2}));
    EXPECT_EQ(numbers(Reports::relevant(QStringLiteral("الصلاة الجماعة"), ps)), (QList<int>{1}));
    // These question words filter nothing: all three passages come back, though none of them holds
    // either word.
    EXPECT_EQ(numbers(Reports::relevant(QStringLiteral("هل هذا"), ps)), (QList<int>{1, 2, 3}));
    // Four keys: three suffice. Eight keys: six.
    const QList<Passage> four{passage(1, QStringLiteral("الزكاة والصوم والحج")), passage(2, QStringLiteral("الزكاة والصوم"))};
    // Three of four keys are needed. Passage 1 holds الزكاة, الصوم and الحج, which is three;
    // passage 2 holds only two.
    EXPECT_EQ(numbers(Reports::relevant(QStringLiteral("الزكاة الصوم الحج الجهاد"), four)), (QList<int>{1}));
    const QString eight = QStringLiteral("اول ثاني ثالث رابع خامس سادس سابع ثامن");
    const QList<Passage> some{passage(1, QStringLiteral("اول ثاني ثالث رابع خامس سادس")),
                              passage(2, QStringLiteral("اول ثاني ثالث رابع خامس"))};
    // Six of eight keys are needed. Passage 1 holds six and passage 2 holds five, so only passage
    // 1 is kept.
    EXPECT_EQ(numbers(Reports::relevant(eight, some)), (QList<int>{1}));
}

TEST(ReportsShared, chronoPutsUndatedLastInTheirOrder)
{
    const QList<Passage> ps{passage(1, QStringLiteral("أ")), passage(2, QStringLiteral("ب"), 500),
                            passage(3, QStringLiteral("ج")), passage(4, QStringLiteral("د"), 179)};
    // Dated passages sort by death year, so 179 comes before 500. The undated ones follow in their
    // input order: passage 1, then passage 3.
    const QList<Passage> sorted = Reports::chrono(ps);
    QStringList texts;
    for (const Passage& p : sorted)
        texts << p.text;
    EXPECT_EQ(texts, QStringList({"د", "ب", "أ", "ج"}));
    // After sorting, chrono renumbers the passages 1 to 4 in their new order, so the result's
    // numbers still run in sequence although the texts have moved.
    EXPECT_EQ(numbers(sorted), (QList<int>{1, 2, 3, 4}));
}

TEST(ReportsShared, quotationsPreferTheContainedPhraseFallBackToTheWindowAndKeepLatinNumbers)
{
    Settings::setIndicDigits(true);
    const Passage p = passage(12, QStringLiteral("الصلاة عماد الدين عند أهل العلم كلهم.\nوالصلاة في الجماعة أفضل من صلاة الفذ."));
    // With no third argument, quote takes the first sentence that holds the query. The citation is
    // written as [12] in Latin digits.
    EXPECT_EQ(Reports::quote(QStringLiteral("الصلاة"), p), QStringLiteral("«الصلاة عماد الدين عند أهل العلم كلهم.» [12]"));
    // A third argument found in a later sentence makes quote prefer that sentence.
    EXPECT_EQ(Reports::quote(QStringLiteral("الصلاة"), p, QStringLiteral("الفذ")),
              QStringLiteral("«والصلاة في الجماعة أفضل من صلاة الفذ.» [12]"));
    // A phrase found in no sentence leaves the choice as if it had not been given.
    EXPECT_EQ(Reports::quote(QStringLiteral("الصلاة"), p, QStringLiteral("الحج")),
              QStringLiteral("«الصلاة عماد الدين عند أهل العلم كلهم.» [12]"));
    // No sentence long enough: the window, its line breaks made spaces, its cuts said.
    const Passage shortOne = passage(3, QStringLiteral("… الصلاة\nعماد …"));
    // The text's only sentence is too short, so the window is quoted. Its line break becomes a
    // space, and its ellipses stay to show the cuts.
    EXPECT_EQ(Reports::quote(QStringLiteral("الصلاة"), shortOne), QStringLiteral("«… الصلاة عماد …» [3]"));
}

namespace {

// One ruling sentence is stored as a page in three books, so the same query matches in each of
// them.
const QString rulingPage = QStringLiteral("وقال أهل العلم إن صلاة الجماعة سنة مؤكدة في المسجد لمن قدر عليها.");

} // namespace

TEST_F(ReportsLibrary, viewsAndHistoryOrderByDeathAndSkipTheRangeForOnePassage)
{
    // Book 2 is by the author who died in 179, book 1 by the one who died in 676, and book 3 has
    // no author. The expected order is therefore books 2, 1, 3.
    const auto lib = make(
        {"INSERT INTO authors(id, name, death_year) VALUES(1, 'مالك', 179), (2, 'النووي', 676)",
         "INSERT INTO books(id, title, author_id) VALUES(1, 'المجموع', 2), (2, 'الموطأ', 1), (3, 'كتاب مجهول', NULL)"},
        {{1, 1, 1, rulingPage}, {2, 2, 1, rulingPage + QStringLiteral(" والجماعة خير")}, {3, 3, 1, rulingPage}});
    ASSERT_TRUE(lib);
    const auto views = Reports::views(*lib, QStringLiteral("صلاة الجماعة"), std::nullopt);
    ASSERT_EQ(views.passages.size(), 3);
    EXPECT_EQ(views.passages[0].bookTitle, QStringLiteral("الموطأ"));
    EXPECT_EQ(views.passages[2].bookTitle, QStringLiteral("كتاب مجهول"));
    // The summary line counts the books and names the range from the earliest author to the last
    // entry. An authorless book is named by its title in the author's place.
    EXPECT_TRUE(views.text.startsWith(QStringLiteral("## الخلاصة\nجمعت هنا ما قيل في «صلاة الجماعة» من 3 كتب في المكتبة، مرتبا بوفاة أصحابه من مالك (ت 179) إلى كتاب مجهول.")))
        << views.text.toStdString();
    EXPECT_TRUE(views.text.contains(QStringLiteral("\n## مالك (ت 179) · الموطأ\n«")));
    // Views writes no head; in these tests only biography fills one.
    EXPECT_TRUE(views.head.isEmpty());

    const auto history = Reports::history(*lib, QStringLiteral("صلاة الجماعة"), std::nullopt);
    // In history, the year 179 falls in the second century, and the authorless book goes under the
    // undated heading. Each line ends with its passage number in brackets.
    EXPECT_TRUE(history.text.contains(QStringLiteral("## القرن الثاني الهجري\n- مالك (ت 179) في «الموطأ»: «")));
    EXPECT_TRUE(history.text.contains(QStringLiteral("## غير محدد الوفاة\n- كتاب مجهول في «كتاب مجهول»: «")));
    EXPECT_TRUE(history.text.contains(QStringLiteral("» [3]\n")));

    // Restricting the search to book 1 leaves one passage. The summary then uses the single-book
    // wording and gives no death-year range.
    const auto one = Reports::views(*lib, QStringLiteral("صلاة الجماعة"), QSet<std::int64_t>{1});
    ASSERT_EQ(one.passages.size(), 1);
    EXPECT_TRUE(one.text.contains(QStringLiteral("من كتاب واحد في المكتبة. النصوص")));
    // A query that no page matches gives empty text.
    EXPECT_TRUE(Reports::views(*lib, QStringLiteral("الزكاة"), std::nullopt).text.isEmpty());
}

// The term is the word asked about, counted in every form a report quotes
// it in; a passage that names it with its article comes before one that
// only holds a form of it.
TEST_F(ReportsLibrary, termWritesTheOtherBooksHeadingWithoutLexiconsAndCountsTheWordInItsForms)
{
    // Both books fall in one hadith category and no lexicon category exists, so the lexicon
    // section must be absent. Page 1 holds only an inflected form of the word, and page 4 holds a
    // longer derived word.
    const auto lib = make({"INSERT INTO categories(id, name) VALUES(1, 'كتب الحديث')",
                           "INSERT INTO books(id, title, category_id) VALUES(1, 'الموطأ', 1), (2, 'السنن', 1)"},
                          {{1, 1, 1, QStringLiteral("ومن باع شيئا فيه غررا لم يجز بيعه عند من قال ذلك منهم.")},
                           {2, 2, 1, QStringLiteral("بيع الغرر باطل عند الفقهاء كلهم.")},
                           {3, 2, 2, QStringLiteral("الغرر والخطر سواء.")},
                           {4, 2, 3, QStringLiteral("وكان أبيض الغررية من الخيل في ذلك الزمان.")}});
    ASSERT_TRUE(lib);
    // The bare word and a question built around it must give the same report.
    for (const QString& q : {QStringLiteral("الغرر"), QStringLiteral("ما معنى الغرر؟")}) {
        const auto built = Reports::term(*lib, q, std::nullopt);
        EXPECT_FALSE(built.text.contains(QStringLiteral("## في كتب اللغة والمعاجم")));
        EXPECT_TRUE(built.text.startsWith(QStringLiteral("## في كتب العلم الأخرى\n- ")));
        // The count covers pages 1, 2 and 3, where the word stands bare or in one of its forms.
        // Page 4's longer word is left out, which gives 3 pages from two books.
        EXPECT_TRUE(built.text.endsWith(QStringLiteral("## مواضع الورود\nورد «الغرر» في 3 صفحات من كتابين في المكتبة.\n")))
            << built.text.toStdString();
        ASSERT_EQ(built.passages.size(), 2);
        // Two passages are kept. The page that names the word with its article comes first, so
        // page 1, which holds only a form of it, is last.
        EXPECT_EQ(built.passages.last().pageId, 1) << built.text.toStdString();
    }
}

TEST_F(ReportsLibrary, biographyPicksTheAuthorWithMoreBooksThenTheShorterNameAndCutsTheBio)
{
    QString bio;
    // The bio is filled past 1500 characters with blank lines between its lines. The head must
    // both cut it with « …» and fold its blank lines.
    while (bio.size() < 1500)
        bio += QStringLiteral("كان حافظا ثقة\n\n");
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات'), (2, 'الفقه')",
         QStringLiteral("INSERT INTO authors(id, name, full_name, death_year, bio) VALUES"
                        "(1, 'ابن حجر العسقلاني', 'أحمد بن علي بن حجر العسقلاني', 852, '%1'),"
                        "(2, 'ابن حجر الهيتمي', NULL, 974, NULL),"
                        "(3, 'ابن حجر', NULL, NULL, NULL),"
                        "(4, 'الهيتمي المكي الشافعي', NULL, 900, NULL)").arg(bio),
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1), (2, 'فتح الباري', 1, 2),"
         "(3, 'تحفة المحتاج', 2, 2), (4, 'كتاب آخر', 4, 2)"},
        {{1, 1, 1, QStringLiteral("ابن حجر العسقلاني صاحب التقريب إمام حافظ")}});
    ASSERT_TRUE(lib);
    // Three authors match «ابن حجر». Author 1 has two books, author 2 has one and author 3 has
    // none, so author 1 wins. Its full_name is used as the name, and its death year of 852 falls
    // in the ninth century.
    const auto built = Reports::biography(*lib, QStringLiteral("ابن حجر"), std::nullopt);
    ASSERT_FALSE(built.head.isEmpty());
    EXPECT_TRUE(built.text.startsWith(built.head));
    EXPECT_TRUE(built.head.startsWith(QStringLiteral(
        "## بطاقة العلم في المكتبة\nالاسم: أحمد بن علي بن حجر العسقلاني\nالوفاة: سنة 852هـ (القرن التاسع الهجري)\n")))
        << built.head.toStdString();
    EXPECT_TRUE(built.head.contains(QStringLiteral(" …\n## مؤلفاته في المكتبة (2)\n- تقريب التهذيب\n- فتح الباري\n")));
    // No blank line survives in the head, although the bio is made of them.
    EXPECT_FALSE(built.head.contains(QStringLiteral("\n\n")));
    ASSERT_EQ(built.passages.size(), 1);
    EXPECT_TRUE(built.text.contains(QStringLiteral("## ما ورد عنه في كتب التراجم والتاريخ\n- ")));

    // Equal numbers of books: the shorter name.
    const auto tie = Reports::biography(*lib, QStringLiteral("الهيتمي"), std::nullopt);
    EXPECT_TRUE(tie.head.contains(QStringLiteral("الاسم: ابن حجر الهيتمي\n")));
    // No author matches: the section alone, an empty head.
    const auto none = Reports::biography(*lib, QStringLiteral("التقريب"), std::nullopt);
    EXPECT_TRUE(none.head.isEmpty());
    EXPECT_TRUE(none.text.startsWith(QStringLiteral("## ما ورد عنه")));
}

TEST_F(ReportsLibrary, biographyQuotesTheNameAsWrittenNotItsWordsReversedAndEachSentenceOnce)
{
    // One dictionary holds both men, the reversed name first and more often;
    // two editions of another hold the same line.
    const QString malik = QStringLiteral("مالك بن أنس الأصبحي إمام دار الهجرة وصاحب الموطأ.");
    // Pages 1 and 5 hold the reversed name, page 2 holds the name as asked, and pages 3 and 4 hold
    // the same sentence in two editions of one title. Page 6 is a numbered dictionary entry, and
    // page 7 is in a book whose author died earlier than the dictionary's.
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'مالك بن أنس', 179), (2, 'الذهبي', 748), (3, 'المزي', 742)",
         "INSERT INTO books(id, title, author_id, category_id, edition) VALUES(1, 'سير أعلام النبلاء', 2, 1, NULL),"
         "(2, 'تهذيب الكمال', 3, 1, 'الأولى'), (3, 'تهذيب الكمال', 3, 1, 'الثانية'), (4, 'الموطأ', 1, NULL, NULL),"
         "(5, 'الإصابة', 2, 1, NULL)"},
        {{1, 1, 1, QStringLiteral("أنس بن مالك، أنس بن مالك الأنصاري خادم رسول الله.")},
         {2, 1, 2, QStringLiteral("مالك بن أنس إمام أهل المدينة في زمانه.")},
         {3, 2, 1, malik},
         {4, 3, 1, malik},
         {5, 5, 1, QStringLiteral("روى أنس بن مالك أحاديث كثيرة.")},
         {6, 1, 3, QStringLiteral("8322 - أبو كبشة البراء بن قيس مقبول من الثانية تمييز")},
         {7, 4, 1, QStringLiteral("وروى البراء بن قيس عن علي حديثا في الصلاة.")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("مالك بن أنس"), std::nullopt);
    QList<std::int64_t> pages;
    for (const Passage& p : built.passages)
        pages << p.pageId;
    // Exactly two passages are expected: page 2 and one of the two identical edition pages.
    // Because the repeated sentence is quoted once and the reversed name never appears, pages 1
    // and 5 are both excluded.
    EXPECT_EQ(pages.size(), 2) << built.text.toStdString();
    EXPECT_TRUE(pages.contains(2));
    EXPECT_FALSE(built.text.contains(QStringLiteral("أنس بن مالك"))) << built.text.toStdString();
    EXPECT_EQ(built.text.count(QStringLiteral("«") + malik + QStringLiteral("»")), 1) << built.text.toStdString();
    EXPECT_TRUE(built.text.endsWith(
        QStringLiteral("تنبيه: قد يشترك في الاسم أكثر من علم؛ راجع كل نص في صفحته قبل النقل.\n")));

    // A numbered entry that opens with the kunya is the man's entry, before
    // an older book that names him.
    const auto kunya = Reports::biography(*lib, QStringLiteral("البراء بن قيس"), std::nullopt);
    ASSERT_EQ(kunya.passages.size(), 2) << kunya.text.toStdString();
    // Page 6 comes first even though page 7's book has the older author, because the numbered
    // entry opens with the kunya.
    EXPECT_EQ(kunya.passages.first().pageId, 6) << kunya.text.toStdString();
}

namespace {

// A page's text as a reader compares a quotation with it: footnotes under
// their label, every run of white space one space.
QString asRead(const QString& text)
{
    // Labelling footnotes before collapsing white space matches what the containment check at the
    // end of the sample test searches in.
    return Reports::footnotesLabelled(text).simplified();
}

bool endsSentence(QChar c)
{
    // The colon counts as a sentence end here as well as the full stop, the question marks, the
    // exclamation mark and the Arabic semicolon.
    return c == u'.' || c == u'؟' || c == u'!' || c == u'؛' || c == u'?' || c == u':';
}

// Why a quotation of the passage's text is not cut as a reader can see, or
// nothing: it begins and ends at a word, says «…» wherever a sentence goes
// on beyond it, and never ends inside a name or a formula of blessing.
QString badCut(const QString& said, const QString& passageText)
{
    // The ellipsis is the single character U+2026. A quotation marks a cut as this character plus
    // a space at its start, or a space plus it at its end.
    const QString cut = QStringLiteral("\u2026");
    const bool cutBefore = said.startsWith(cut + u' ');
    const bool cutAfter = said.endsWith(u' ' + cut);
    // Two characters are removed for each cut mark. For example, «… abc …» has size 7, so the body
    // is mid(2, 7-2-2) = abc.
    const QString body = said.mid(cutBefore ? 2 : 0, said.size() - (cutBefore ? 2 : 0) - (cutAfter ? 2 : 0));
    QString flat = passageText;
    // Quotations turn line breaks into spaces, so the body is searched in a flattened copy. Each
    // newline becomes one space, so positions in flat and in passageText stay the same and the
    // lambdas below can index passageText with them.
    flat.replace(u'\n', u' ');
    const qsizetype at = flat.indexOf(body);
    if (body.isEmpty() || at < 0)
        return QStringLiteral("not the passage's text");
    const qsizetype end = at + body.size();
    // The characters just outside the body must be white space, or the body must touch the text's
    // edge. Otherwise the quotation starts or ends mid-word.
    if ((at > 0 && !flat[at - 1].isSpace()) || (end < flat.size() && !flat[end].isSpace()))
        return QStringLiteral("cut inside a word");
    // Where a sentence or a line ends, or the passage itself says it was cut.
    const auto boundaryBefore = [&] {
        qsizetype k = at;
        while (k > 0 && passageText[k - 1] == u' ')
            --k;
        // Leading spaces are skipped first. Reaching the start of the text counts as a boundary
        // unless the passage itself opens with an ellipsis; otherwise the character before must be
        // a newline or a sentence end.
        return k == 0 ? !passageText.startsWith(cut) : passageText[k - 1] == u'\n' || endsSentence(passageText[k - 1]);
    };
    const auto boundaryAfter = [&] {
        // A body whose own last character ends a sentence needs no « …» after it.
        if (endsSentence(passageText[end - 1]))
            return true;
        qsizetype k = end;
        while (k < passageText.size() && passageText[k] == u' ')
            ++k;
        // Trailing spaces are skipped. The end of the text is a boundary unless the passage ends
        // with an ellipsis; otherwise only a newline counts.
        return k == passageText.size() ? !passageText.endsWith(cut) : passageText[k] == u'\n';
    };
    if (!cutBefore && !boundaryBefore())
        return QStringLiteral("cut before without «…»");
    if (!cutAfter && !boundaryAfter())
        return QStringLiteral("cut after without «…»");
    // From here the checks use the body's tokens, so the name links and formula words below are
    // compared against the forms Arabic::tokens gives.
    const QStringList words = Arabic::tokens(body);
    static const QStringList nameLinks{QStringLiteral("بن"), QStringLiteral("ابن"), QStringLiteral("بنت"),
                                       QStringLiteral("ابو"), QStringLiteral("ابي"), QStringLiteral("عبد")};
    // A quotation ending on a link word leaves a name unfinished, and one opening on «بن» has lost
    // the name's first part.
    if (!words.isEmpty() && (nameLinks.contains(words.last()) || words.first() == QStringLiteral("بن")))
        return QStringLiteral("inside a name");
    const QString norm = words.join(u' ');
    // These endings stop a formula of blessing after its first two words.
    for (const QString& inside : {QStringLiteral("صلي الله"), QStringLiteral("رضي الله")}) {
        if (norm.endsWith(u' ' + inside))
            return QStringLiteral("ends inside a formula");
    }
    // These beginnings open on the tail of a formula, after the start was cut off.
    for (const QString& inside : {QStringLiteral("الله عليه وسلم"), QStringLiteral("عليه وسلم"), QStringLiteral("وسلم")}) {
        if (norm.startsWith(inside))
            return QStringLiteral("begins inside a formula");
    }
    // An empty string means nothing was found wrong.
    return QString();
}

} // namespace

// Every quotation of the six report modes is its page's text as it stands,
// cut only where it says «…»: a views quotation that runs across a chapter
// heading the report leaves out marks the cut; takhrij quotes no chapter
// heading. (The Quran's verses are shown as verses, not as their stored
// records, and are left aside.)
TEST(ReportsSample, everyQuotationIsItsPagesTextOrMarksItsCuts)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    ScopedEnv noSmart("QUORVEL_NO_SMART", QStringLiteral("1"));
    const Library& lib = *sample.lib;
    // This captures a quotation that ends its line with its passage number in brackets. Because of
    // [^«]*, a match starts at the last opening guillemet on the line. The number is 1-based into
    // built.passages.
    const QRegularExpression quotation(QStringLiteral("«([^«]*)» \\[(\\d+)\\]$"), QRegularExpression::MultilineOption);
    const QString cut(QChar(0x2026));
    // quoted counts the quotations checked, marked counts those with a cut inside them, and
    // badlyCut counts badCut failures. The final checks at the end of the test need all three.
    int quoted = 0;
    int marked = 0;
    int badlyCut = 0;
    // Words of law and ethics, names and hadith texts: each asked of all six.
    for (const QString& q : {QStringLiteral("السلف"), QStringLiteral("الطلاق"), QStringLiteral("الربا"),
                             QStringLiteral("الصبر"), QStringLiteral("الوضوء"), QStringLiteral("الغيبة"),
                             QStringLiteral("حكم الخمر"), QStringLiteral("الشفعة للجار"), QStringLiteral("ما معنى الغرر؟"),
                             QStringLiteral("عبد الله بن عمر"), QStringLiteral("مالك بن أنس"),
                             QStringLiteral("إنما الأعمال بالنيات"), QStringLiteral("الولد للفراش وللعاهر الحجر"),
                             QStringLiteral("من غشنا فليس منا"), QStringLiteral("لا ضرر ولا ضرار")}) {
        const QList<std::pair<const char*, Reports::Built>> reports{
            {"views", Reports::views(lib, q, std::nullopt)},         {"history", Reports::history(lib, q, std::nullopt)},
            {"term", Reports::term(lib, q, std::nullopt)},           {"biography", Reports::biography(lib, q, std::nullopt)},
            {"takhrij", Reports::takhrij(*sample.lib, q, std::nullopt)}, {"sources", Reports::sources(lib, q, std::nullopt)}};
        for (const auto& [mode, built] : reports) {
            SCOPED_TRACE((QString::fromLatin1(mode) + u' ' + q).toStdString());
            for (auto it = quotation.globalMatch(built.text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const int n = m.captured(2).toInt();
                // A number outside the passage list would index past it, so the test stops here
                // rather than reading out of range.
                ASSERT_TRUE(n >= 1 && n <= built.passages.size()) << m.captured(0).toStdString();
                const Passage& p = built.passages[n - 1];
                // Book 100's verses are skipped, as the comment above the test says.
                if (p.bookId == 100)
                    continue;
                const std::optional<Page> page = lib.page(p.pageId);
                ASSERT_TRUE(page);
                const QString text = asRead(page->content);
                const QString said = m.captured(1);
                ++quoted;
                // The cut is judged against the passage text with its footnotes labelled, keeping
                // its own line breaks, because badCut needs them to find line boundaries.
                if (const QString why = badCut(said, Reports::footnotesLabelled(p.text)); !why.isEmpty()) {
                    ++badlyCut;
                    ADD_FAILURE() << why.toStdString() << ": «" << said.toStdString() << "»";
                }
                // The first and last characters are dropped before searching, so a cut at either
                // end is not counted. Only an inner cut, such as one across a chapter heading the
                // report left out, raises marked.
                if (said.mid(1, said.size() - 2).contains(cut))
                    ++marked;
                // A book's place quotes its text of the hadith, never the
                // chapter heading over it, even on the isnad's own line.
                if (std::strcmp(mode, "takhrij") == 0) {
                    QStringList opening = Arabic::tokens(said);
                    // Leading tokens that begin with a digit, such as a hadith number, are
                    // removed, so that the word checked next is the text's first real word.
                    while (!opening.isEmpty() && opening.first().front().isDigit())
                        opening.removeFirst();
                    EXPECT_NE(opening.value(0), QStringLiteral("باب")) << said.toStdString();
                }
                // Each piece between cut marks, with its white space collapsed, must occur in the
                // page as read. Together with badCut, this shows the quotation was taken from the
                // page without changing any words.
                for (const QString& piece : said.split(cut, Qt::SkipEmptyParts)) {
                    if (!piece.simplified().isEmpty()) {
                        EXPECT_TRUE(text.contains(piece.simplified())) << said.toStdString();
                    }
                }
            }
        }
    }
    // These thresholds keep the run meaningful. More than 150 quotations must be checked, and at
    // least one inner cut must occur, so the cut-marking path is actually exercised.
    EXPECT_GT(quoted, 150);
    EXPECT_GT(marked, 0);
    EXPECT_EQ(badlyCut, 0);
}

// A report's search matches the question's words as words, with their
// attached letters and endings: «الربا» is not the first letters of «رباح»
// or «رباعيا», so every passage quoted holds it.
TEST(ReportsSample, reportSearchesMatchWholeWords)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    ScopedEnv noSmart("QUORVEL_NO_SMART", QStringLiteral("1"));
    const Library& lib = *sample.lib;
    const QString q = QStringLiteral("الربا");
    // The form set of the question's first key is what each quotation is searched for. A longer
    // word that merely begins with the same letters must not be in it.
    const std::shared_ptr<const Arabic::FormSet> forms = Arabic::wordForms(Reports::keys(q).first());
    const QRegularExpression quotation(QStringLiteral("«([^«]*)» \\[(\\d+)\\]$"), QRegularExpression::MultilineOption);
    for (const auto& [mode, built] : QList<std::pair<const char*, Reports::Built>>{
             {"views", Reports::views(lib, q, std::nullopt)},
             {"history", Reports::history(lib, q, std::nullopt)},
             {"sources", Reports::sources(lib, q, std::nullopt)}}) {
        SCOPED_TRACE(mode);
        ASSERT_FALSE(built.passages.isEmpty());
        for (auto it = quotation.globalMatch(built.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const Passage& p = built.passages[m.captured(2).toInt() - 1];
            // The Quran writes the word «الربوا».
            if (p.bookId == 100)
                continue;
            const QStringList words = Arabic::tokens(m.captured(1));
            // The quotation must contain at least one token that is a form of the word, not just a
            // word beginning with its letters.
            EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const QString& w) { return forms->contains(w); }))
                << m.captured(1).toStdString();
        }
    }
}

TEST_F(ReportsLibrary, takhrijListsEachBookOnceWithItsPlacesAndSourcesFallsBackToAnyTerm)
{
    const QString hadith = QStringLiteral("إنما الأعمال بالنيات وإنما لكل امرئ ما نوى");
    const auto lib = make({"INSERT INTO authors(id, name, death_year) VALUES(1, 'البخاري', 256), (2, 'مسلم', 261)",
                           "INSERT INTO books(id, title, author_id) VALUES(1, 'صحيح مسلم', 2), (2, 'صحيح البخاري', 1)"},
                          {{1, 1, 5, hadith}, {2, 1, 9, hadith}, {3, 2, 4, QStringLiteral("حدثنا الحميدي ") + hadith},
                           {4, 2, 7, QStringLiteral("باب الزكاة")}});
    ASSERT_TRUE(lib);
    // A single word is refused with a request for at least two words.
    EXPECT_EQ(Reports::takhrij(*lib, QStringLiteral("الأعمال"), std::nullopt).text,
              QStringLiteral("اكتب نصا من كلمتين على الأقل."));
    // The text appears on pages 1 and 2 of the book whose author died in 261, and after an isnad
    // on page 3 of the book whose author died in 256. Page 4 does not hold it.
    const auto built = Reports::takhrij(*lib, QStringLiteral("إنما الأعمال بالنيات"), std::nullopt);
    ASSERT_EQ(built.passages.size(), 2);
    EXPECT_EQ(built.passages[0].bookTitle, QStringLiteral("صحيح البخاري")); // the older author first
    // Each book keeps one passage. The second book's passage is its first place, at seq 5, and its
    // line lists both places together.
    EXPECT_EQ(built.passages[1].seq, 5);
    EXPECT_TRUE(built.text.startsWith(QStringLiteral("## الخلاصة\nورد النص بلفظه في 3 صفحات من كتابين؛ أقدم من أورده")));
    EXPECT_TRUE(built.text.contains(QStringLiteral("- مسلم (ت 261) في «صحيح مسلم» (موضعين): «")));
    EXPECT_EQ(built.text.count(QStringLiteral("في «صحيح مسلم» (")), 1);
    // The thirteen words contain a single letter each, so no page holds them. The reply says the
    // search used only the first 12 words.
    const QString thirteen = QStringLiteral("ا ب ت ث ج ح خ د ذ ر ز س ش");
    EXPECT_EQ(Reports::takhrij(*lib, thirteen, std::nullopt).text,
              QStringLiteral("لم يرد النص بلفظه في كتب المكتبة (بحث بأول 12 كلمة منه). جرب جزءا أقصر منه."));

    // No book holds both words: any of them will do.
    const auto sources = Reports::sources(*lib, QStringLiteral("الزكاة النيات"), std::nullopt);
    // No page holds both words, so sources falls back to pages holding either word and still ranks
    // books.
    EXPECT_TRUE(sources.text.contains(QStringLiteral("## أوسع الكتب تناولا للموضوع\n1. ")));
    EXPECT_FALSE(sources.passages.isEmpty());
    const auto both = Reports::sources(*lib, QStringLiteral("الأعمال النيات"), std::nullopt);
    EXPECT_TRUE(both.text.contains(QStringLiteral("## الخلاصة\nورد «الأعمال النيات» في 3 صفحات من كتابين.")))
        << both.text.toStdString();
    // Each book's count stands alone after the dash, in the nominative.
    EXPECT_TRUE(both.text.contains(QStringLiteral("1. صحيح مسلم · مسلم (ت 261) – صفحتان\n"))) << both.text.toStdString();
    EXPECT_TRUE(both.text.contains(QStringLiteral("البخاري (ت 256) – صفحة واحدة\n"))) << both.text.toStdString();
}

TEST_F(ReportsLibrary, takhrijListsTwentyFiveBooksAndCountsTheRest)
{
    const QString hadith = QStringLiteral("الدين النصيحة لله ولكتابه");
    QList<std::tuple<int, int, int, QString>> pages;
    // Each tuple gives page id, book id, seq and content. Here page i is the only page of book i.
    for (int book = 1; book <= 27; ++book)
        pages.append({book, book, 1, hadith});
    // The recursive query makes 27 authorless books, each dated 100 + i, so every book has a date
    // to order by.
    const auto lib = make({"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 27) "
                           "INSERT INTO books(id, title, book_date) SELECT i, 'كتاب ' || i, 100 + i FROM n"},
                          pages);
    ASSERT_TRUE(lib);
    const auto built = Reports::takhrij(*lib, QStringLiteral("الدين النصيحة"), std::nullopt);
    // Only 25 books are listed as passages. The closing line counts the other two, and the summary
    // still counts all 27 pages and books.
    EXPECT_EQ(built.passages.size(), 25);
    EXPECT_TRUE(built.text.contains(QStringLiteral("ورد النص بلفظه في 27 صفحة من 27 كتابا؛")));
    EXPECT_TRUE(built.text.endsWith(QStringLiteral("\nوفي كتابين أخرى؛ افتح «البحث» بالنص نفسه لتراها كلها.\n")))
        << built.text.toStdString();
}

namespace {

// Report answering with the fake server as the model.
class ReportAnswering : public test::FakeServerTest {
protected:
    void SetUp() override
    {
        test::FakeServerTest::SetUp();
        // Indic digits are turned off so that counts and citations in these reports are Latin.
        Settings::setIndicDigits(false);
        const QString path = test::FixtureLibrary::custom(
            libDir_.path(), QStringLiteral("answering.db"),
            {"INSERT INTO authors(id, name, death_year) VALUES(1, 'مالك', 179), (2, 'الشافعي', 204)",
             "INSERT INTO books(id, title, author_id) VALUES(1, 'الموطأ', 1), (2, 'الأم', 2)"});
        const auto db = SQLiteDB::open(path, false);
        const QList<std::pair<int, QString>> pages{
            {1, QStringLiteral("قال مالك صلاة الجماعة تفضل صلاة الفذ بسبع وعشرين درجة")},
            {2, QStringLiteral("قال الشافعي لا أرخص في ترك صلاة الجماعة إلا من عذر")}};
        // Pages are inserted directly, along with their pages_fts rows and normalized text, so
        // search can find them. Each page's id equals its book's id, and its seq is 1.
        for (const auto& [id, content] : pages) {
            const QString norm = Arabic::normalize(content);
            db->run(QStringLiteral("INSERT INTO pages(id, book_id, seq, content, content_norm) VALUES(?,?,1,?,?)"),
                    {id, id, content, norm});
            db->run(QStringLiteral("INSERT INTO pages_fts(rowid, content_norm, page_id, book_id) VALUES(?,?,?,?)"),
                    {id, norm, id, id});
        }
        // The library is opened only after the pages are written.
        lib_ = Library::open(path);
        ASSERT_TRUE(lib_);
    }
    AIAnswer ask(AIMode mode, const QString& reply, const QString& q = QStringLiteral("صلاة الجماعة"))
    {
        // The scripted model streams the whole reply as one JSON-encoded delta and then finishes.
        // A new script replaces script_, so requests and launches read only the latest run.
        script_ = useScript(QStringLiteral("model.gguf"),
                            QStringLiteral("delta ") + QString::fromStdString(Json::dump(Json::toJson(reply)))
                                + QStringLiteral("\ndone\n"));
        // Each call uses the most recently set script, so call ask again before inspecting the
        // next answer.
        return AIAssistant::run(*lib_, q, mode);
    }
    QStringList requests() const { return logLines(script_, ".requests"); }

    ScopedEnv noSmart_{"QUORVEL_NO_SMART", QStringLiteral("1")};
    ScopedEnv userDb_{"QUORVEL_USERDB", QStringLiteral(":memory:")};
    QTemporaryDir libDir_;
    std::shared_ptr<Library> lib_;
    QString script_;
};

// After a summary sentence come four quotations. The first three are found in the pages, two of
// them only in part, and the last one is in no book.
const QString goodReply = QStringLiteral("صلاة الجماعة تفضل صلاة الفذ. «صلاة الجماعة تفضل صلاة الفذ بسبع» "
                                         "«لا أرخص في ترك صلاة الجماعة» «قال مالك صلاة الجماعة» «قول لا يوجد في أي كتاب»");

} // namespace

TEST_F(ReportAnswering, computedReportsAndEmptyReportsNeverAskTheModel)
{
    // Sources is computed without the model: tier 0, passages but no note, and the script below
    // records neither a request nor a launch.
    const AIAnswer sources = ask(AIMode::sources, goodReply);
    EXPECT_TRUE(sources.structured);
    EXPECT_FALSE(sources.passages.isEmpty());
    EXPECT_EQ(sources.tier, 0);
    EXPECT_FALSE(sources.note);
    const AIAnswer takhrij = ask(AIMode::takhrij, goodReply, QStringLiteral("صلاة الجماعة تفضل"));
    EXPECT_EQ(takhrij.passages.size(), 1);
    // A views query with no matching page returns the notFound text. Nothing is quoted, so
    // verifiedAll holds.
    const AIAnswer nothing = ask(AIMode::views, goodReply, QStringLiteral("الزكاة"));
    EXPECT_EQ(nothing.text, Reports::notFound());
    EXPECT_TRUE(nothing.verifiedAll);
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(launches(script_).isEmpty());
}

TEST_F(ReportAnswering, anAcceptedSummaryGoesOnTopWithItsCounts)
{
    // The summary is accepted at tier 1 even though its last quotation matches no page. That
    // failure shows in failedQuotes and in verifiedAll being false.
    const AIAnswer a = ask(AIMode::views, goodReply);
    EXPECT_EQ(a.tier, 1);
    EXPECT_EQ(a.quoteCount, 3);
    EXPECT_EQ(a.failedQuotes, 1);
    EXPECT_FALSE(a.verifiedAll);
    EXPECT_FALSE(a.note);
    EXPECT_TRUE(a.text.startsWith(QStringLiteral("## خلاصة النموذج\n"))) << a.text.toStdString();
    // The model's summary is placed above the report's own summary heading.
    EXPECT_LT(a.text.indexOf(QStringLiteral("## خلاصة النموذج")), a.text.indexOf(QStringLiteral("## الخلاصة")));
    EXPECT_EQ(a.rawText, goodReply);
    // Exactly one request is sent. Its first message must be the prompt kashifPrompt builds from
    // the fixed question for views and the report's passages.
    ASSERT_EQ(requests().size(), 1);
    const Json::Value body = Json::parse(requests()[0].toUtf8()).value_or(Json::Value());
    EXPECT_EQ(Json::qstr(body["messages"][0]["content"].get<std::string>()),
              AIAssistant::kashifPrompt(QStringLiteral("ما أقوال العلماء في صلاة الجماعة؟ اذكر كل قول وصاحبه."),
                                        a.passages));
}

TEST_F(ReportAnswering, rejectedSummariesAndFailedChatsLeaveTheReportWithANote)
{
    // A reply with no quotation is rejected. The report stands alone at tier 0 with a note, while
    // rawText keeps what the model said.
    const AIAnswer noQuote = ask(AIMode::history, QStringLiteral("صلاة الجماعة فضيلة عظيمة"));
    EXPECT_EQ(noQuote.note, QStringLiteral("لم تجتز خلاصة النموذج فحص المصادر، فيعرض التقرير المبني من نصوص الكتب حرفيا."));
    EXPECT_EQ(noQuote.rawText, QStringLiteral("صلاة الجماعة فضيلة عظيمة"));
    EXPECT_EQ(noQuote.tier, 0);
    EXPECT_TRUE(noQuote.verifiedAll);
    EXPECT_FALSE(noQuote.text.contains(QStringLiteral("خلاصة النموذج")));

    // Adding this closing phrase to an otherwise good reply is enough to get a note and drop the
    // answer to tier 0.
    const AIAnswer said = ask(AIMode::views, goodReply + QStringLiteral(" والباقي غير موجود في السياق"));
    EXPECT_TRUE(said.note);
    EXPECT_EQ(said.tier, 0);

    // A script returning status 500 leaves rawText empty. The answer carries the connection note
    // over the built report.
    script_ = useScript(QStringLiteral("model.gguf"), QStringLiteral("status 500\nbody down\n"));
    const AIAnswer failed = AIAssistant::run(*lib_, QStringLiteral("صلاة الجماعة"), AIMode::views);
    EXPECT_EQ(failed.note, QStringLiteral("تعذر الاتصال بالنموذج؛ يعرض التقرير المبني من نصوص الكتب حرفيا."));
    EXPECT_TRUE(failed.rawText.isEmpty());
    EXPECT_TRUE(failed.text.startsWith(QStringLiteral("## الخلاصة")));

    // A summary the reader stops is said as stopped, not as a lost connection.
    script_ = useScript(QStringLiteral("model.gguf"), QStringLiteral("delta \"صلاة\"\npause 120000\ndone\n"));
    // The callback stops the reply while the script is still pausing after its first delta. The
    // answer must then say the reader stopped it and be marked cutShort, not reported as a failed
    // connection.
    const AIAnswer stopped = AIAssistant::run(*lib_, QStringLiteral("صلاة الجماعة"), AIMode::views, std::nullopt,
                                              [](const QString&) { LocalLLM::stopReply(); });
    EXPECT_EQ(stopped.note, QStringLiteral("أوقفتَ كتابة الخلاصة؛ يعرض التقرير المبني من نصوص الكتب حرفيا."));
    EXPECT_TRUE(stopped.cutShort);
    EXPECT_TRUE(stopped.text.startsWith(QStringLiteral("## الخلاصة")));
}
