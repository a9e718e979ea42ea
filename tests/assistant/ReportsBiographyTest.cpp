#include "ReportsLibraryFixture.h"

#include "assistant/Reports.h"
#include "core/Arabic.h"
#include "core/Library.h"
#include "core/SQLiteDB.h"
#include "scholar/PanelText.h"
#include "support/ScopedEnv.h"
#include "ui/reader/ReaderTestSupport.h"

#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::test::ReportsLibrary;
using quorvel::test::ScopedEnv;

namespace {

// The quoted sentences of a report, in order.
QStringList quotations(const QString& text)
{
    static const QRegularExpression line(QStringLiteral("^- .* في «[^»]*»: «(.*)» \\[\\d+\\]$"),
                                         QRegularExpression::MultilineOption);
    QStringList out;
    for (auto it = line.globalMatch(text); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

const QString alsoKnown = QStringLiteral("ويعرف بهذا الاسم أيضا ");

// The one line that names another man known by the form; empty when none does.
QString alsoKnownLine(const QString& text)
{
    for (const QString& l : text.split(u'\n'))
        if (l.startsWith(alsoKnown))
            return l.mid(alsoKnown.size());
    return {};
}

const char* dictionaries = "INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')";
const char* twoAuthors = "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852), (2, 'مسلم', 261)";
const char* threeBooks = "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1),"
                         "(2, 'الكنى والأسماء', 2, 1), (3, 'السنن', NULL, NULL)";

} // namespace

// A book of kunyas heads each entry with a kunya and then the man's name:
// namesakes filed under one kunya are told apart by the name after it, not
// taken for one man, and the entry quoted for a nisba is the man's whose
// name the pages give with it, not the line before his on the page.
TEST_F(ReportsLibrary, aBookOfKunyasHeadsEachEntryWithTheKunyaAndTheMansName)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks},
        {{1, 2, 1,
          QStringLiteral("باب أبو بكر\n278 أبو بكر عبد الله بن حفص بن عمر بن سعد الزهري عن أبيه روى عنه ابنه\n"
                         "279 أبو بكر محمد بن مسلم بن عبيد الله بن شهاب الزهري سمع أنسا روى عنه مالك")},
         {2, 3, 1, QStringLiteral("حدثنا مالك عن محمد بن مسلم الزهري عن سالم عن أبيه")},
         {3, 3, 2, QStringLiteral("وحدثنا معمر عن الزهري محمد بن مسلم قال")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("الزهري"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
    EXPECT_TRUE(quoted.first().startsWith(QStringLiteral("279 "))) << built.text.toStdString();
    for (const QString& q : quoted)
        EXPECT_FALSE(q.startsWith(QStringLiteral("278 "))) << built.text.toStdString();
    // The other man, if named, is named as his entry heads him, not by a kunya two entries share.
    EXPECT_NE(alsoKnownLine(built.text).section(u'،', 0, 0), QStringLiteral("أبو بكر")) << built.text.toStdString();
}

// The man the chains mean has an entry in each dictionary, under its own
// heading: both are his. His father's, son's and namesakes' entries, which
// hold the form and his kunya's or father's words, are none of his.
TEST_F(ReportsLibrary, aMansEntriesInEveryDictionaryAreHisAndHisKinsAreNot)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks,
         "INSERT INTO narrators(id, name) VALUES(1, 'المقبري'), (2, 'أبو هريرة'), (3, 'مالك'), (4, 'سعيد المقبري'),"
         "(5, 'أبو سعيد المقبري'), (6, 'عمر')",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES"
         "(1, 2, 3, 6), (1, 2, 3, 7), (1, 2, 3, 8), (3, 1, 3, 6), (3, 1, 3, 7), (4, 2, 3, 9), (3, 4, 3, 9), (5, 6, 3, 10)"},
        {{1, 1, 1, QStringLiteral("2321 - سعيد بن أبي سعيد كيسان المقبري أبو سعد المدني ثقة من الثالثة")},
         {2, 1, 2, QStringLiteral("5683 - كيسان أبو سعيد المقبري المدني ثقة ثبت من الثانية")},
         {3, 2, 1, QStringLiteral("1282 أبو سعيد كيسان المقبري سمع عمر روى عنه ابنه سعيد")},
         {4, 2, 2, QStringLiteral("1473 أبو سعد سعيد بن أبي سعيد المقبري سمع أبا هريرة روى عنه مالك")},
         {5, 2, 3, QStringLiteral("1496 أبو سهل سعد بن سعيد بن أبي سعيد المقبري سمع أباه")},
         {6, 3, 1, QStringLiteral("حدثنا مالك عن المقبري عن أبي هريرة قال")},
         {7, 3, 2, QStringLiteral("وحدثنا مالك عن المقبري عن أبي هريرة أن رسول الله قال")},
         {8, 3, 3, QStringLiteral("عن المقبري عن أبي هريرة قال")},
         {9, 3, 4, QStringLiteral("حدثنا مالك عن سعيد المقبري عن أبي هريرة")},
         {10, 3, 5, QStringLiteral("عن أبي سعيد المقبري عن عمر")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("المقبري"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
    EXPECT_TRUE(quoted.first().startsWith(QStringLiteral("2321 ")) || quoted.first().startsWith(QStringLiteral("1473 ")))
        << built.text.toStdString();
    EXPECT_TRUE(quoted.filter(QRegularExpression(QStringLiteral("^2321 "))).size() == 1
                && quoted.filter(QRegularExpression(QStringLiteral("^1473 "))).size() == 1)
        << built.text.toStdString();
    for (const QString& q : quoted)
        EXPECT_FALSE(q.startsWith(QStringLiteral("5683 ")) || q.startsWith(QStringLiteral("1282 "))
                     || q.startsWith(QStringLiteral("1496 ")))
            << built.text.toStdString();
}

// Each rule that ranks namesakes where the chains do not decide: a grade of
// a man discarded, weak or little known puts him last, whatever else is said of
// him; praise counts only where it is said of the man himself, not of his
// father or brother or in the account of who heard him, and never where the
// word is a name. Chains that only lean to one man choose him over a
// namesake a dictionary calls famous. His
// entry in the other dictionary is quoted too, whatever its heading says
// besides his name: how the name is spelled, that he was a Companion, another
// reading of his father's name. In a book of names that tells whom each man
// heard and who heard him, the entry whose account the chains of the form
// alone bear out is his, whatever name it heads him with. A form the chains
// hear from the Prophet is a Companion's before a namesake called famous. A
// fuller name shares the form's links with a man only in the share of his own
// links that are with the form's men.
TEST_F(ReportsLibrary, eachRuleThatRanksNamesakesDecidesItsCase)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks,
         "INSERT INTO narrators(id, name) VALUES(1, 'أبو الربيع'), (2, 'حماد'), (3, 'قتيبة'), (4, 'أبو الربيع العتكي')",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) SELECT 3, 1, 3, 15 FROM n",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) SELECT 1, 2, 3, 15 FROM n",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(4, 2, 3, 16)",
         // «أبو عقيل» alone hears from «أبو المتوكل» and is heard by «وكيع»;
         // «أبو يزيد» alone hears from «أبو ذر» and is heard by «أيوب», and
         // his fuller name shares them.
         "INSERT INTO narrators(id, name) VALUES(5, 'أبو عقيل'), (6, 'أبو المتوكل'), (7, 'وكيع'), (8, 'أبو يزيد'),"
         "(9, 'أبو ذر'), (10, 'أيوب'), (11, 'أبو يزيد عمرو بن سلمة')",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) "
         "SELECT 5, 6, 3, 17 FROM n UNION ALL SELECT 7, 5, 3, 17 FROM n UNION ALL SELECT 8, 9, 3, 18 FROM n "
         "UNION ALL SELECT 10, 8, 3, 18 FROM n UNION ALL SELECT 11, 9, 3, 19 FROM n UNION ALL SELECT 10, 11, 3, 19 FROM n",
         // «أبو الجهم» alone hears from the Prophet.
         "INSERT INTO narrators(id, name) VALUES(12, 'أبو الجهم'), (13, 'النبي'), (14, 'مالك')",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(12, 13, 3, 35), (12, 13, 3, 36),"
         "(14, 12, 3, 35)",
         // «أبو الخطاب» alone is heard 60 times by «سفيان» and 20 times by
         // «زائدة»; «أبو الخطاب السدوسي» by «سفيان» once and by «منصور»,
         // whom the form never meets, nine times; «أبو الخطاب الأنصاري» by
         // «زائدة» three times.
         "INSERT INTO narrators(id, name) VALUES(15, 'أبو الخطاب'), (16, 'سفيان'), (17, 'زائدة'),"
         "(18, 'أبو الخطاب السدوسي'), (19, 'أبو الخطاب الأنصاري'), (20, 'منصور')",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) "
         "SELECT 16, 15, 3, 51 FROM n UNION ALL SELECT 17, 15, 3, 52 FROM n WHERE i <= 20 "
         "UNION ALL SELECT 17, 19, 3, 53 FROM n WHERE i <= 3 UNION ALL SELECT 20, 18, 3, 54 FROM n WHERE i <= 9",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(16, 18, 3, 54)"},
        {{1, 2, 1, QStringLiteral("31 أبو إسحاق إبراهيم بن هراسة الكوفي ذاهب الحديث")},
         {2, 2, 2, QStringLiteral("7 أبو إسحاق عمرو بن عبد الله السبيعي رأى عليا سمع البراء")},
         {3, 1, 1, QStringLiteral("100 - سلمان أبو عاصم الكوفي مشهور بكنيته مقبول من الثالثة")},
         {4, 1, 2, QStringLiteral("200 - عمرو بن دينار أبو عاصم البصري صدوق من الخامسة")},
         {5, 1, 3, QStringLiteral("300 - أحمد بن عبد الله أبو الوليد ولد الإمام الشهير صدوق من العاشرة")},
         {6, 1, 4, QStringLiteral("400 - هشام بن عبد الملك أبو الوليد الطيالسي ثقة ثبت من التاسعة")},
         {7, 1, 5, QStringLiteral("500 - خليفة بن غالب الليثي أبو غالب صدوق من السابعة")},
         {8, 1, 6, QStringLiteral("600 - حزور أبو غالب البصري صاحب أبي أمامة صدوق من الخامسة")},
         {20, 1, 7, QStringLiteral("900 - خالد بن عمرو الأزدي أبو الربيع الكوفي مشهور بكنيته ثقة من الثالثة")},
         {21, 1, 8, QStringLiteral("1000 - سليمان بن داود العتكي أبو الربيع البصري ثقة من العاشرة")},
         {22, 1, 9, QStringLiteral("8500 - أبو المليح الهذلي بضم الهاء وفتح الذال المعجمة صحابي مشهور بكنيته قيل اسمه عامر")},
         {23, 2, 3, QStringLiteral("1600 أبو المليح عامر بن أسامة الهذلي له صحبة")},
         {24, 1, 10, QStringLiteral("5300 - سالم بن زيد بن قيس الجهني أبو الهيثم صحابي")},
         {25, 2, 4, QStringLiteral("1100 أبو الهيثم سالم بن عامر صاحب النبي صلى الله عليه وسلم ويقال سالم بن زيد")},
         {26, 1, 11, QStringLiteral("5400 - نافع بن زيد الليثي أبو عمير صحابي")},
         {27, 2, 5, QStringLiteral("1200 أبو عمير نافع بن عامر الليثي ويقال نافع بن زيد له صحبة")},
         {10, 3, 1, QStringLiteral("حدثنا أبو إسحاق إبراهيم بن محمد الفزاري")},
         {11, 3, 2, QStringLiteral("عن أبي إسحاق إبراهيم بن سعد")},
         {12, 3, 3, QStringLiteral("عن أبي إسحاق السبيعي عن البراء")},
         {13, 3, 4, QStringLiteral("حدثنا أبو الوليد الطيالسي")},
         {14, 3, 5, QStringLiteral("حدثنا أبو غالب البصري عن أبي أمامة")},
         {15, 3, 6, QStringLiteral("حدثنا قتيبة عن أبي الربيع عن حماد")},
         {16, 3, 7, QStringLiteral("حدثنا أبو الربيع العتكي عن حماد")},
         {28, 1, 12, QStringLiteral("700 - زهرة بن معبد القرشي أبو عقيل المدني ثقة جليل من الخامسة")},
         {29, 1, 13, QStringLiteral("710 - بشير بن عقبة الناجي أبو عقيل الدورقي ثقة من السادسة")},
         {30, 2, 6, QStringLiteral("1300 أبو عقيل زهرة بن معبد سمع ابن عمر روى عنه حيوة")},
         {31, 2, 7, QStringLiteral("1301 أبو عقيل بشير بن عقبة الناجي سمع أبا المتوكل روى عنه وكيع")},
         {32, 1, 14, QStringLiteral("820 - عمرو بن سلمة الجرمي أبو يزيد البصري ثقة من الثالثة")},
         {33, 2, 8, QStringLiteral("1350 أبو يزيد عمير بن سلمة الجرمي سمع أبا ذر روى عنه أيوب")},
         {34, 2, 9, QStringLiteral("1351 أبو يزيد سعيد بن يزيد سمع عمر روى عنه حيوة")},
         {17, 3, 8, QStringLiteral("حدثنا وكيع عن أبي عقيل عن أبي المتوكل")},
         {18, 3, 9, QStringLiteral("حدثنا أيوب عن أبي يزيد عن أبي ذر")},
         {19, 3, 10, QStringLiteral("حدثنا أيوب عن أبي يزيد عمرو بن سلمة عن أبي ذر")},
         {35, 1, 15, QStringLiteral("1500 - سليمان بن داود الهاشمي أبو الجهم البغدادي ثقة جليل من العاشرة")},
         {36, 1, 16, QStringLiteral("1510 - عبد الله بن الحارث الأنصاري أبو الجهم صحابي")},
         {37, 3, 11, QStringLiteral("حدثنا مالك عن أبي الجهم عن النبي قال")},
         {38, 3, 12, QStringLiteral("عن أبي الجهم قال قال رسول الله")},
         {39, 1, 17, QStringLiteral("1700 - محمد بن سيف الأزدي أبو رجاء المدني ضعيف من السادسة")},
         {40, 1, 18, QStringLiteral("1710 - عمران بن ملحان أبو رجاء العطاردي ثقة من الثانية")},
         {41, 3, 13, QStringLiteral("حدثنا أبو رجاء المدني عن نافع")},
         {42, 3, 14, QStringLiteral("عن أبي رجاء المدني قال")},
         {43, 2, 10, QStringLiteral("1800 أبو حمزة عبد الله بن جعفر سمع نافعا روى عنه الإمام مالك")},
         {44, 2, 11, QStringLiteral("1801 أبو حمزة محمد بن ميمون السكري سمع منصورا روى عنه ابن المبارك")},
         {45, 3, 15, QStringLiteral("حدثنا أبو حمزة السكري عن منصور")},
         {46, 2, 12, QStringLiteral("1900 أبو هاشم خليفة العبدي سمع أنسا روى عنه شعبة")},
         {47, 2, 13, QStringLiteral("1901 أبو هاشم يحيى بن دينار الرماني سمع أبا العالية روى عنه شعبة")},
         {48, 3, 16, QStringLiteral("حدثنا أبو هاشم الرماني عن أبي العالية")},
         {49, 1, 19, QStringLiteral("2000 - عمر بن سعد الأنصاري أبو الخطاب البصري ثقة من السادسة")},
         {50, 1, 20, QStringLiteral("2010 - محمد بن سواء السدوسي أبو الخطاب البصري ثقة من التاسعة")},
         {51, 3, 17, QStringLiteral("حدثنا سفيان عن أبي الخطاب قال")},
         {52, 3, 18, QStringLiteral("حدثنا زائدة عن أبي الخطاب قال")},
         {53, 3, 19, QStringLiteral("حدثنا زائدة عن أبي الخطاب الأنصاري")},
         {54, 3, 20, QStringLiteral("حدثنا سفيان عن أبي الخطاب السدوسي")}});
    ASSERT_TRUE(lib);
    struct Case {
        const char* form;
        const char* firstEntry;
        const char* alsoQuoted = nullptr; // his entry in the other dictionary
    };
    for (const Case& c : {Case{"أبو إسحاق", "7 "}, Case{"أبو عاصم", "200 "}, Case{"أبو الوليد", "400 "},
                          Case{"أبو غالب", "600 "}, Case{"أبو الربيع", "1000 "}, Case{"أبو المليح", "8500 ", "1600 "},
                          Case{"أبو الهيثم", "5300 ", "1100 "}, Case{"أبو عمير", "5400 ", "1200 "},
                          // The chains' teachers and students of the form alone
                          // are those his entry says he heard and was heard by.
                          Case{"أبو عقيل", "710 ", "1301 "}, Case{"أبو يزيد", "820 ", "1350 "},
                          // Chains in which the form hears from the Prophet mean the Companion.
                          Case{"أبو الجهم", "1510 "},
                          // A weak man comes after his namesake however often the pages name him;
                          // praise in the account of who heard a man is of that other man.
                          Case{"أبو رجاء", "1710 "}, Case{"أبو حمزة", "1801 "},
                          // A given name that is also a word of praise, after the kunya that heads the entry.
                          Case{"أبو هاشم", "1901 "},
                          // A fuller name heard once by the form's most frequent student,
                          // and mostly by men the form never meets, does not take all of
                          // that student's links with the form.
                          Case{"أبو الخطاب", "2000 "}}) {
        const auto built = Reports::biography(*lib, QString::fromUtf8(c.form), std::nullopt);
        const QStringList quoted = quotations(built.text);
        ASSERT_FALSE(quoted.isEmpty()) << c.form << '\n' << built.text.toStdString();
        EXPECT_TRUE(quoted.first().startsWith(QString::fromUtf8(c.firstEntry))) << c.form << '\n' << built.text.toStdString();
        if (c.alsoQuoted) {
            EXPECT_TRUE(std::any_of(quoted.begin(), quoted.end(),
                                    [&](const QString& q) { return q.startsWith(QString::fromUtf8(c.alsoQuoted)); }))
                << c.form << '\n' << built.text.toStdString();
        }
    }
}

// The line that names another man known by the form names a man the
// dictionaries file under it: not the man himself under his heading in
// another dictionary, not his sister named in the account of her entry.
TEST_F(ReportsLibrary, theAlsoKnownLineNamesOnlyAnotherManFiledUnderTheForm)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks},
        {{1, 1, 1, QStringLiteral("2253 - سعد بن مالك بن سنان الأنصاري أبو سعيد الخدري له ولأبيه صحبة")},
         {2, 1, 2, QStringLiteral("8600 - الفريعة بنت مالك بن سنان أخت أبي سعيد الخدري لها صحبة")},
         {3, 1, 3, QStringLiteral("3000 - عبد الله بن سعيد بن حصين الكندي أبو سعيد الأشج الكوفي ثقة من صغار العاشرة")},
         {4, 2, 1, QStringLiteral("1270 أبو سعيد سعد بن مالك بن سنان الخدري له صحبة")},
         {5, 3, 1, QStringLiteral("حدثنا أبو سعيد الأشج حدثنا وكيع")},
         {6, 3, 2, QStringLiteral("وحدثنا أبو سعيد الأشج قال حدثنا أبو خالد")},
         {7, 3, 3, QStringLiteral("عن أبي سعيد الخدري قال قال رسول الله")},
         {8, 3, 4, QStringLiteral("عن أبي سعيد الخدري أن النبي")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("أبو سعيد"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
    EXPECT_TRUE(quoted.first().startsWith(QStringLiteral("2253 ")) || quoted.first().startsWith(QStringLiteral("1270 ")))
        << built.text.toStdString();
    const QString other = alsoKnownLine(built.text);
    EXPECT_TRUE(other.startsWith(QStringLiteral("عبد الله بن سعيد،"))) << built.text.toStdString();
    EXPECT_FALSE(other.contains(QStringLiteral("الفريعة")) || other.contains(QStringLiteral("سعد بن مالك")))
        << built.text.toStdString();
}

// «ابن X» for a man whose X is his mother: a book of names may write her as
// his forefather, and his entry there is his, not the namesake's of his
// name and his father's alone, whichever of the two the search meets first.
TEST_F(ReportsLibrary, hisEntryElsewhereIsTheOneWhoseNameAgreesInTheMostParts)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks},
        {{1, 1, 1, QStringLiteral("500 - يونس بن محمد بن مسلم الكندي مولاهم أبو نصر البصري المعروف بابن زبيدة ثقة من الثامنة.")},
         {2, 1, 2, QStringLiteral("بن زبيدة هو يونس بن محمد بن مسلم")},
         {3, 2, 1, QStringLiteral("120 أبو عمرو يونس بن محمد عن شعبة روى عنه يونس بن محمد بن مسلم")},
         {4, 2, 2, QStringLiteral("121 أبو نصر يونس بن محمد بن زبيدة الكندي سمع حمادا روى عنه أحمد")},
         {5, 3, 1, QStringLiteral("حدثنا أحمد ثنا ابن زبيدة عن حماد")},
         {6, 3, 2, QStringLiteral("حدثنا أحمد ثنا يونس بن محمد ابن زبيدة عن حماد")},
         {7, 3, 3, QStringLiteral("وقال يونس بن محمد وهو ابن زبيدة حدثنا حماد")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("ابن زبيدة"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
    EXPECT_TRUE(quoted.first().startsWith(QStringLiteral("500 "))) << built.text.toStdString();
    EXPECT_EQ(quoted.filter(QRegularExpression(QStringLiteral("^121 "))).size(), 1) << built.text.toStdString();
    EXPECT_TRUE(quoted.filter(QRegularExpression(QStringLiteral("^120 "))).isEmpty()) << built.text.toStdString();
}

// A copy that joins «عبدالرحمن» still heads the man's entry with his name:
// the book of kunyas' entry is his beside the graded one, and the line that
// names another man known by the form does not name him.
TEST_F(ReportsLibrary, anEntryThatJoinsTheServantsNameIsStillHis)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks},
        {{1, 1, 1, QStringLiteral("8065 - أبو حميد الساعدي صحابي مشهور اسمه المنذر بن سعد")},
         {2, 2, 1, QStringLiteral("904 أبو حميد عبدالرحمن بن سعد بن المنذر الساعدي له صحبة")},
         {3, 3, 1, QStringLiteral("عن أبي حميد الساعدي قال قال رسول الله")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("أبو حميد"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
    EXPECT_TRUE(quoted.first().startsWith(QStringLiteral("8065 "))) << built.text.toStdString();
    EXPECT_EQ(quoted.filter(QRegularExpression(QStringLiteral("^904 "))).size(), 1) << built.text.toStdString();
    EXPECT_TRUE(alsoKnownLine(built.text).isEmpty()) << built.text.toStdString();
}

// A copy's letter more in his given name («عمرون») leaves the entry his
// where his father and two nisbas agree.
TEST_F(ReportsLibrary, aGivenNameSpeltWithALetterMoreIsHisWhereThreePartsAgree)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks},
        {{1, 1, 1, QStringLiteral("5065 - عمرو بن عبد الله الهمداني أبو إسحاق السبيعي ثقة مكثر من الثالثة")},
         {2, 2, 1, QStringLiteral("7 أبو إسحاق عمرون بن عبد الله السبيعي الهمداني سمع البراء روى عنه شعبة")},
         {3, 3, 1, QStringLiteral("حدثنا شعبة عن أبي إسحاق السبيعي عن البراء")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("أبو إسحاق"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    EXPECT_EQ(quoted.filter(QRegularExpression(QStringLiteral("^(5065|7) "))).size(), 2) << built.text.toStdString();
}

// Two bearers a dictionary ranks alike: chains that name the form alone
// lean to one of them by the teachers they share with his fuller name, too
// few of the form's links to decide alone, and still choose between the two.
TEST_F(ReportsLibrary, chainsThatLeanToOneOfTwoEquallyRankedBearersChooseHim)
{
    const auto lib = make(
        {dictionaries, twoAuthors, threeBooks,
         "INSERT INTO narrators(id, name) VALUES(1, 'أبو عمران'), (2, 'جندب'), (3, 'أبو عمران الجوني'), (4, 'شعبة')",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) SELECT 1, 4, 3, 10 FROM n",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) SELECT 1, 2, 3, 11 FROM n",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES(3, 2, 3, 12)"},
        {{1, 1, 1, QStringLiteral("700 - موسى بن عبد الله الفزاري الإمام أبو عمران ثقة حافظ من الثامنة")},
         {2, 1, 2, QStringLiteral("800 - عبد الملك بن حبيب الجوني أبو عمران ثقة مكثر من الرابعة")},
         {10, 3, 1, QStringLiteral("حدثنا شعبة عن أبي عمران عن جندب قال")},
         {11, 3, 2, QStringLiteral("وقال أبو عمران الفزاري في كتابه")},
         {12, 3, 3, QStringLiteral("وذكر أبو عمران الفزاري السير")},
         {13, 3, 4, QStringLiteral("حدثنا أبو عمران الجوني عن جندب")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("أبو عمران"), std::nullopt);
    const QStringList quoted = quotations(built.text);
    ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
    EXPECT_TRUE(quoted.first().startsWith(QStringLiteral("800 "))) << built.text.toStdString();
}

// A narrator card's way to his biography asks with his full name as the
// library files him, so that the answer opens with his own entry, not a
// namesake's: twenty narrators of the sample's chains known by a bare given
// name, each with the words his own entry holds.
TEST(ReportsSample, aNarratorCardAsksForTheManByHisFullName)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    ScopedEnv noSmart("QUORVEL_NO_SMART", QStringLiteral("1"));
    struct Case {
        const char16_t* narrator;
        const char16_t* entry; // words of his own entry, all of them
    };
    const Case cases[] = {
        {u"سالم", u"سالم بن عبد الله بن عمر"}, {u"نافع", u"نافع مولى بن عمر"},          {u"عروة", u"عروة بن الزبير"},
        {u"قتادة", u"قتادة بن دعامة"},           {u"عكرمة", u"عكرمة بن عباس"},       {u"مجاهد", u"مجاهد بن جبر"},
        {u"طاوس", u"طاوس بن كيسان"},             {u"معمر", u"معمر بن راشد"},         {u"منصور", u"منصور بن المعتمر"},
        {u"أيوب", u"أيوب بن أبي تميمة"},         {u"وكيع", u"وكيع بن الجراح"},       {u"إسرائيل", u"إسرائيل بن يونس"},
        {u"شريك", u"شريك النخعي"},               {u"زهير", u"زهير بن معاوية"},       {u"ثابت", u"ثابت البناني"},
        {u"شعبة", u"شعبة بن الحجاج"},            {u"عطاء", u"عطاء بن أبي رباح"},     {u"جرير", u"جرير بن عبد الحميد"},
        {u"علقمة", u"علقمة بن قيس"},             {u"مسروق", u"مسروق بن الأجدع"}};
    const QRegularExpression numbered(QStringLiteral("^\\d+ "));
    QStringList missed;
    for (const Case& c : cases) {
        const QString name = QString::fromUtf16(c.narrator);
        SCOPED_TRACE(name.toStdString());
        const auto ids = sample.lib->main().rows(QStringLiteral("SELECT id FROM narrators WHERE name=?"), {name});
        ASSERT_FALSE(ids.isEmpty());
        const PanelText::Text card = PanelText::narrator(*sample.lib, ids.first().integer(0).value_or(0));
        const auto ask = std::find_if(card.runs.begin(), card.runs.end(), [](const PanelText::Run& run) {
            return run.link.startsWith(QString::fromLatin1(PanelText::askScheme));
        });
        ASSERT_NE(ask, card.runs.end());
        const QString question =
            QUrl::fromPercentEncoding(ask->link.mid(QString::fromLatin1(PanelText::askScheme).size()).toUtf8());
        const QStringList quoted = quotations(Reports::biography(*sample.lib, question, std::nullopt).text);
        ASSERT_FALSE(quoted.isEmpty()) << question.toStdString();
        const QStringList words = Arabic::normalize(quoted.first()).replace(QStringLiteral("ابن "), QStringLiteral("بن "))
                                      .split(u' ', Qt::SkipEmptyParts);
        const QStringList his = Arabic::normalize(QString::fromUtf16(c.entry)).split(u' ');
        const bool own = numbered.match(quoted.first()).hasMatch()
            && std::all_of(his.begin(), his.end(), [&](const QString& w) { return words.contains(w); });
        if (!own)
            missed << question + u' ' + quoted.first().left(80);
    }
    EXPECT_TRUE(missed.isEmpty()) << missed.join(u'\n').toStdString();
}
