// The chain reader on real pages: the books of tests/data and of the sample
// library, read as a hadith scholar reads them.

#include "IsnadTestText.h"

#include "scholar/Isnad.h"

#include "core/Arabic.h"
#include "core/Py.h"
#include "core/PyRegex.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test::isnad;

TEST(IsnadCorpus, muwattaChainsCheckedByHand)
{
    // Page 14: حدثني يحيى عن مالك عن زيد بن أسلم عن عطاء بن يسار أن رسول الله ...
    EXPECT_EQ(Isnad::chain(page("books/001.json", 14)),
              names({u"يحيى", u"مالك", u"زيد بن أسلم", u"عطاء بن يسار"}));
    // Page 17: حدثني يحيى عن مالك عن عمرو بن يحيى المازني عن أبيه أنه قال ...
    // The chain keeps the page's «أبيه»; the graph files him as his son's
    // father, the by-name being maybe the son's alone.
    EXPECT_EQ(Isnad::chain(page("books/001.json", 17)),
              names({u"يحيى", u"مالك", u"عمرو بن يحيى المازني", u"أبيه"}));
    EXPECT_EQ(Isnad::filedChains(page("books/001.json", 17)).value(0),
              route({{u"يحيى"}, {u"مالك"}, {u"عمرو بن يحيى المازني"}, {u"والد عمرو بن يحيى المازني"}}));
    // Page 29: وحدثني عن مالك عن هشام بن عروة عن أبيه عن حمران مولى عثمان بن عفان أن ...
    EXPECT_EQ(Isnad::filedChains(page("books/001.json", 29)).value(0),
              route({{u"مالك"}, {u"هشام بن عروة"}, {u"عروة"}, {u"حمران مولى عثمان بن عفان"}}));
}

TEST(IsnadCorpus, ibnMajahChainsCheckedByHand)
{
    // Second transcription, page 23: the page opens inside an earlier report
    // (عن عبد الله قال: ...), which does not count; hadith 60 opens the chain.
    EXPECT_EQ(Isnad::chain(page("books/003.json", 23)),
              names({u"محمد بن يحيى", u"عبد الرزاق", u"معمر", u"زيد بن أسلم", u"عطاء بن يسار",
                     u"أبو سعيد الخدري"}));
    // Second transcription, page 25: hadith 64.
    EXPECT_EQ(Isnad::chain(page("books/003.json", 25)),
              names({u"أبو بكر بن أبي شيبة", u"إسماعيل بن علية", u"أبو حيان", u"أبو زرعة", u"أبو هريرة"}));
    // First transcription, page 15, hadith 43: its first piece names two
    // narrators joined by و, قالا is neither a name nor part of one, and
    // «أنه سمع» leads to the companion.
    EXPECT_EQ(Isnad::chain(page("books/002.json", 15)),
              names({u"إسماعيل بن بشر بن منصور", u"إسحاق بن إبراهيم السواق", u"عبد الرحمن بن مهدي", u"معاوية بن صالح",
                     u"ضمرة بن حبيب", u"عبد الرحمن بن عمرو السلمي", u"العرباض بن سارية"}));
}

TEST(IsnadCorpus, aPageOfFourReportsGivesEachRouteItsOwnChain)
{
    // First transcription, page 22 (hadiths 57-59, no punctuation): each
    // chain ends where its report begins (قال قال, نحوه), a new one starts at
    // the next حدثنا, ح starts a parallel route, the routes of 57 meet at
    // جميعا and those of 59 at the narrator both reach (الأعمش), and
    // narrators joined by و are two.
    const QList<Isnad::Chain> expected{
        route({{u"علي بن محمد الطنافسي"}, {u"وكيع"}, {u"سفيان"}, {u"سهيل بن أبي صالح"}, {u"عبد الله بن دينار"},
               {u"أبو صالح"}, {u"أبو هريرة"}}),
        route({{u"أبو بكر بن أبي شيبة"}, {u"أبو خالد الأحمر"}, {u"بن عجلان"}, {u"عبد الله بن دينار"}, {u"أبو صالح"},
               {u"أبو هريرة"}, {u"النبي"}}),
        route({{u"عمرو بن رافع"}, {u"جرير"}, {u"سهيل"}, {u"عبد الله بن دينار"}, {u"أبو صالح"}, {u"أبو هريرة"},
               {u"النبي"}}),
        route({{u"سهل بن أبي سهل", u"محمد بن عبد الله بن يزيد"}, {u"سفيان"}, {u"الزهري"}, {u"سالم"}, {u"والد سالم"}}),
        route({{u"سويد بن سعيد"}, {u"علي بن مسهر"}, {u"الأعمش"}, {u"إبراهيم"}, {u"علقمة"}, {u"عبد الله"}}),
        route({{u"علي بن ميمون الرقي"}, {u"سعيد بن مسلمة"}, {u"الأعمش"}, {u"إبراهيم"}, {u"علقمة"}, {u"عبد الله"}}),
    };
    const QString text = page("books/002.json", 21);
    EXPECT_EQ(Isnad::filedChains(text), expected);

    // Both narrators of 58 narrate from سفيان; nobody narrates from the
    // words قالا, نحوه or ح.
    const auto edges = Isnad::edges(text);
    EXPECT_TRUE(edges.contains(std::pair(u(u"محمد بن عبد الله بن يزيد"), u(u"سفيان"))));
    EXPECT_TRUE(edges.contains(std::pair(u(u"سهل بن أبي سهل"), u(u"سفيان"))));
    EXPECT_FALSE(edges.contains(std::pair(u(u"سهل بن أبي سهل"), u(u"محمد بن عبد الله بن يزيد"))));
    EXPECT_EQ(edges.count(std::pair(u(u"أبو هريرة"), u(u"النبي"))), 1);

    // يعني is no part of a name: the gloss after it completes the name or,
    // when it does not, is dropped with it.
    EXPECT_EQ(Isnad::chains(u(u"حدثنا محمد بن بشار ثنا أبو بكر يعني الحنفي ح وحدثنا يحيى بن حكيم ثنا أبو بكر "
                              u"الحنفي ح وحدثنا سفيان يعني أباه عن الزهري قال * كذا حدثنا حسين يعنى ابن عمران "
                              u"وبشر يعنيان بن المفضل عن شعبة")),
              (QList<Isnad::Chain>{route({{u"محمد بن بشار"}, {u"أبو بكر الحنفي"}}),
                                   route({{u"يحيى بن حكيم"}, {u"أبو بكر الحنفي"}}),
                                   route({{u"سفيان"}, {u"الزهري"}}),
                                   route({{u"حسين ابن عمران", u"بشر بن المفضل"}, {u"شعبة"}})}));
}

TEST(IsnadCorpus, bothTranscriptionsGiveTheSameChainForTheSameHadith)
{
    struct Case
    {
        int number;
        int seqA; // page in the unpunctuated transcription
        int seqB; // page in the punctuated one
        QStringList expected;
    };
    const QList<Case> cases{
        {3, 3, 4, names({u"أبو بكر بن أبي شيبة", u"أبو معاوية", u"وكيع", u"الأعمش", u"أبو صالح", u"أبو هريرة"})},
        {60, 22, 23, names({u"محمد بن يحيى", u"عبد الرزاق", u"معمر", u"زيد بن أسلم", u"عطاء بن يسار",
                            u"أبو سعيد الخدري"})},
        {64, 24, 25, names({u"أبو بكر بن أبي شيبة", u"إسماعيل بن علية", u"أبو حيان", u"أبو زرعة",
                            u"أبو هريرة"})},
    };
    for (const Case& c : cases) {
        const QString a = hadith(page("books/002.json", c.seqA), c.number, QStringLiteral(" "));
        const QString b = hadith(page("books/003.json", c.seqB), c.number, QStringLiteral(" - "));
        ASSERT_FALSE(a.isEmpty()) << c.number;
        ASSERT_FALSE(b.isEmpty()) << c.number;
        EXPECT_EQ(Isnad::chain(a), c.expected) << c.number;
        EXPECT_EQ(Isnad::chain(b), c.expected) << c.number;
    }
}

// Each class of wording a reader of these books meets, on a page of the
// sample books that shows it: the page's chains must hold the route as the
// reader reads it, and (when given) be that many.
TEST(IsnadCorpus, sampleBooksReadAsAHadithScholarReadsThem)
{
    struct Case
    {
        const char* what;
        int book; // 2 and 3: the two transcriptions of one sunan; 4: another
        int seq;
        Isnad::Chain expected;
        int chainsOnPage = -1;
    };
    const QList<Case> cases{
        {"نا abbreviates حدثنا", 4, 100,
         route({{u"قتيبة بن سعيد"}, {u"بن لهيعة"}, {u"يزيد بن أبي حبيب"}, {u"عيسى بن طلحة"}, {u"أبو هريرة"}})},
        {"أنا after a full stop; أن in the report", 3, 358,
         route({{u"محمد بن الصباح"}, {u"سفيان"}, {u"عمرو"}, {u"ابن شهاب"}, {u"سالم"}, {u"والد سالم"}})},
        {"ثنى; هو بن … completes the name", 2, 136,
         route({{u"علي بن الحسن الهستجاني"}, {u"أحمد بن حنبل"}, {u"أبو القاسم بن أبي الزناد"}, {u"إسحاق بن حازم"},
                {u"عبيد الله بن مقسم"}, {u"جابر بن عبد الله"}})},
        {"قال: before a link word on the next line", 3, 137,
         route({{u"محمد بن يحيى"}, {u"أحمد بن حنبل"}, {u"أبو القاسم بن أبي الزناد"}, {u"إسحاق بن حازم"},
                {u"عبيد الله ابن مقسم"}, {u"جابر"}})},
        {"أن فلانا أخبره أنه سمع", 4, 37,
         route({{u"أحمد بن صالح"}, {u"عبد الله بن وهب"}, {u"يونس بن يزيد"}, {u"بن شهاب"}, {u"عباد بن زياد"},
                {u"عروة بن المغيرة بن شعبة"}, {u"المغيرة"}})},
        {"أنه سمع … تذكر أنها سمعت", 3, 140,
         route({{u"الحسن بن علي الخلال"}, {u"يزيد بن هارون"}, {u"يزيد بن عياض"}, {u"أبو ثفال"},
                {u"رباح بن عبد الرحمن بن أبي سفيان"}, {u"جدته بنت سعيد ابن زيد"}, {u"سعيد بن زيد"}})},
        {"قال: قال علي: then the report's أنا; a takhrij note is no chain", 3, 44,
         route({{u"محمد بن إسماعيل الرازي"}, {u"عبيد الله بن موسى"}, {u"العلاء ابن صالح"}, {u"المنهال"},
                {u"عباد بن عبد الله"}, {u"على"}}),
         3},
        {"قام معاوية … فقال … سمعت", 2, 4,
         route({{u"يعقوب بن حميد بن كاسب"}, {u"القاسم بن نافع"}, {u"الحجاج بن أرطاة"}, {u"عمرو بن شعيب"}, {u"شعيب"},
                {u"معاوية"}})},
        {"أن امرأة سألت عائشة; the transmitter's route; notes", 3, 215,
         route({{u"محمد بن يحيى"}, {u"حجاج"}, {u"يزيد بن إبراهيم"}, {u"أيوب"}, {u"معاذة"}, {u"عائشة"}}), 4},
        {"قال أبو الحسن … أنبأنا: the transmitter's own route", 3, 215, route({{u"الدبري"}, {u"عبد الرزاق"}})},
        {"قال أبو الحسن … حدثنا … فذكر نحوه", 3, 140,
         route({{u"أبو حاتم"}, {u"عيسى عبيس بن مرحوم العطار"}, {u"عبد المهيمن بن عباس"}})},
        {"رفعه is no name", 4, 235,
         route({{u"أحمد بن حنبل"}, {u"إسماعيل بن إبراهيم"}, {u"أيوب"}, {u"نافع"}, {u"بن عمر"}})},
        {"ورفعه is no second narrator", 4, 557,
         route({{u"عمرو بن عون"}, {u"شريك"}, {u"قيس بن وهب"}, {u"أبو الوداك"}, {u"أبو سعيد الخدري"}})},
        {"* بإسناده مثله", 4, 252, route({{u"عثمان بن أبي شيبة"}, {u"جرير"}, {u"يحيى"}})},
        {"هو الإفريقي completes the name; ، وجعفر", 3, 21,
         route({{u"محمد بن العلاء الهمداني"}, {u"رشدين بن سعد", u"جعفر بن عون"}, {u"ابن أنعم الإفريقي"},
                {u"عبد الرحمن بن رافع"}, {u"عبد الله بن عمرو"}})},
        {"قال: ثنا وكيع. ح وثنا … قالا:", 3, 15,
         route({{u"أبو بكر بن أبي شيبة"}, {u"وكيع"}, {u"شعبة"}, {u"الحكم"}, {u"عبد الرحمن بن أبي ليلى"},
                {u"سمرة ابن جندب"}, {u"النبي"}})},
        {"routes after ح meet where both reach عبد الحميد", 4, 252,
         route({{u"أحمد بن حنبل"}, {u"أبو عاصم الضحاك بن مخلد"}, {u"عبد الحميد بن جعفر"}, {u"محمد بن عمرو"},
                {u"أبو حميد الساعدي"}})},
        {"routes after ح meet at سفيان; انا in the report", 2, 218,
         route({{u"محمد بن الصباح", u"أحمد بن سنان"}, {u"إسحاق بن يوسف الأزرق"}, {u"سفيان"}, {u"علقمة بن مرثد"},
                {u"سليمان بن بريدة"}, {u"بريدة"}}),
         2},
        {"a report's number starts a new chain", 3, 786,
         route({{u"أبو بكر بن أبي شيبة"}, {u"حفص بن غياث"}, {u"الأعمش"}, {u"إبراهيم"}, {u"الأسود"}, {u"عائشة"}})},
        {"قالا: followed by the report ends the chain before the next report", 3, 377,
         route({{u"محمد بن بشار"}, {u"حماد بن مسعدة"}, {u"ميمون بن موسى المرئي"}, {u"الحسن"}, {u"والدة الحسن"}, {u"أم سلمة"}})},
        {"وكان ثقة between two narrators", 2, 556,
         route({{u"علي بن محمد"}, {u"وكيع"}, {u"سعدان الجهني"}, {u"سعد أبي مجاهد الطائي"}, {u"أبو مدله"}, {u"أبو هريرة"}})},
        {"أبي وأبو معاوية are two", 2, 736,
         route({{u"محمد بن عبد الله بن نمير"}, {u"عبد الله بن نمير", u"أبو معاوية"}, {u"الأعمش"}, {u"أبو وائل"}, {u"مسروق"},
                {u"عائشة"}})},
        {"the compiler's remark «وأنا لحديثه أتقن» before قالا", 4, 611,
         route({{u"محمود بن خالد", u"عبد الله بن عبد الرحمن السمرقندي"}, {u"مروان بن محمد"}, {u"عبد الله بن وهب"},
                {u"يحيى بن عبد الله بن سالم"}, {u"أبو بكر بن نافع"}, {u"نافع"}, {u"بن عمر"}})},
        {"the compiler's remark «وهذا لفظه» inside a chain", 4, 1155,
         route({{u"أحمد بن منيع"}, {u"يحيى بن زكريا"}, {u"داود"}, {u"أبو نضرة"}, {u"أبو سعيد"}})},
        {"a second narrator after a full stop", 3, 407,
         route({{u"حرملة بن يحيى"}, {u"عبد الله بن وهب"}, {u"ابن لهيعة"}, {u"خالد بن يزيد", u"عقيل"}, {u"ابن شهاب"},
                {u"عروة"}, {u"عائشة"}})},
        {"«قال الزهري فحدثني فلان» inside a report: the second route is the speaker's", 2, 641,
         route({{u"الزهري"}, {u"أبو عبيدة بن عبد الله بن زمعة"}, {u"زينب"}, {u"أم سلمة"}})},
        {"a long name ends at its comma", 3, 407,
         route({{u"هشام بن عمار"}, {u"عبد الرحمن بن سعد بن عمار بن سعد"}, {u"سعد بن عمار بن سعد"}, {u"عمار بن سعد"}, {u"جد عمار بن سعد"}})},
    };
    for (const Case& c : cases) {
        const QString text = samplePage(c.book, c.seq);
        ASSERT_FALSE(text.isEmpty()) << c.what;
        const QList<Isnad::Chain> found = Isnad::filedChains(text);
        EXPECT_TRUE(found.contains(c.expected)) << c.what << "\n" << written(found);
        if (c.chainsOnPage >= 0) {
            EXPECT_EQ(found.size(), c.chainsOnPage) << c.what;
        }
    }
}

// Fathers, description words, doubts, headings and marks in the sample's
// hadith books, each on a page where the class shows.
TEST(IsnadCorpus, fathersDescriptionsAndHeadingsReadOnSamplePages)
{
    struct Case
    {
        const char* what;
        int book;
        int seq;
        Isnad::Chain expected;
    };
    const QList<Case> cases{
        {"«عن أبيه» after a name that gives the father; «وهو بن» completes a name", 4, 44,
         route({{u"مسدد"}, {u"يحيى"}, {u"سفيان"}, {u"علقمة بن مرثد"}, {u"سليمان بن بريدة"}, {u"بريدة"}})},
        {"«وهو بن شريح»", 4, 44,
         route({{u"الحسين بن عيسى"}, {u"عبد الله بن يزيد المقرئ"}, {u"حيوة بن شريح"}, {u"أبو عقيل"}, {u"بن عمه"},
                {u"عقبة بن عامر الجهني"}, {u"النبي"}})},
        {"«ابن عجلان عن أبيه»", 4, 1369,
         route({{u"إسحاق بن إسماعيل"}, {u"سفيان"}, {u"بن عجلان"}, {u"عجلان"}, {u"أبو هريرة"}})},
        {"«عن سالم عن أبيه رواية»: one father per student", 4, 1369,
         route({{u"أحمد بن محمد بن حنبل"}, {u"سفيان"}, {u"الزهري"}, {u"سالم"}, {u"والد سالم"}})},
        {"«يبلغ به» is no name", 4, 844,
         route({{u"مسدد"}, {u"سفيان"}, {u"الزهري"}, {u"سالم"}, {u"والد سالم"}, {u"عامر بن ربيعة"}})},
        {"«، رجل من أهل الكوفة،» describes him and the chain goes on", 2, 1191,
         route({{u"علي بن محمد"}, {u"وكيع"}, {u"أبو يحيى الطويل"}, {u"زيد العمي"}, {u"أنس بن مالك"}})},
        {"«رجل من أهل الكوفة عن أبيه»", 2, 1356,
         route({{u"نصر بن علي"}, {u"علي"}, {u"شعبة"}, {u"عبد الأكرم"}, {u"والد عبد الأكرم"}, {u"سليمان بن صرد"}})},
        {"«أظنه» is a doubt, not a name", 2, 815,
         route({{u"عمرو بن رافع"}, {u"عبد الله بن المبارك"}, {u"عيسى بن يزيد"}, {u"جرير بن يزيد"},
                {u"أبو زرعة بن عمرو بن جرير"}, {u"أبو هريرة"}})},
        {"«رجل من أهل الشام، يقال له: عبد الجليل» is the man named", 7, 342,
         route({{u"النجار"}, {u"عبد الرزاق"}, {u"داود بن قيس"}, {u"زيد بن أسلم"}, {u"عبد الجليل"}, {u"عم عبد الجليل"},
                {u"أبو هريرة"}})},
        {"the next book's heading ends the name before it", 4, 563,
         route({{u"حماد"}, {u"الجريري"}, {u"أبو نضرة"}, {u"الطفاوي"}})},
        {"«أخبره *» keeps the man who told", 1, 82,
         route({{u"يحيى"}, {u"مالك"}, {u"العلاء بن عبد الرحمن بن يعقوب"}, {u"أبو سعيد مولى عامر بن كريز"}})},
        {"«سمع جابرا»", 4, 464, route({{u"أحمد بن حنبل"}, {u"يحيى بن سعيد"}, {u"بن جريج"}, {u"أبو الزبير"}, {u"جابر"}})},
        {"«سمعت أنسا»", 4, 989, route({{u"إبراهيم بن موسى الرازي"}, {u"وكيع"}, {u"مصعب بن سليم"}, {u"أنس"}})},
    };
    for (const Case& c : cases) {
        const QString text = samplePage(c.book, c.seq);
        ASSERT_FALSE(text.isEmpty()) << c.what;
        EXPECT_TRUE(Isnad::filedChains(text).contains(c.expected)) << c.what;
    }
    // «قال: قال لي رسول الله»: to me, no narrator «لي رسول الله».
    for (const Isnad::Chain& chain : Isnad::chains(samplePage(2, 48)))
        for (const Isnad::Link& place : chain)
            for (const QString& name : place)
                EXPECT_FALSE(name.startsWith(u(u"لي "))) << qPrintable(name);
    EXPECT_EQ(Isnad::chain(u(u"حدثنا مسدد عن حماد أن عبد الله يرفع الحديث قال: كذا")),
              names({u"مسدد", u"حماد", u"عبد الله"}));
    EXPECT_EQ(Isnad::filedChains(u(u"حدثنا مسدد عن رجل من بني الديل يقال له بسر بن محجن عن أبيه قال: كذا")),
              QList<Isnad::Chain>{route({{u"مسدد"}, {u"بسر بن محجن"}, {u"محجن"}})});
}

// What the installer stores from the sample's hadith books: no narrator's
// name holds a link word, a gloss word or a word that only describes the
// report, whatever the page.
TEST(IsnadCorpus, sampleNarratorsHoldNoLinkOrGlossWord)
{
    const QStringList banned = names({u"ثنا", u"نا", u"أنا", u"انا", u"أنبأنا", u"انبانا", u"ثنى", u"ثني", u"حدثنا",
                                      u"حدثني", u"حدثنيه", u"حدثناه", u"أخبرنا", u"أخبرني", u"اخبرني", u"سمعت",
                                      u"هو", u"يعني", u"يعنى", u"رفعه", u"يرفعه", u"بإسناده", u"فذكر", u"مثله",
                                      u"نحوه", u"أيضا", u"أظنه"});
    const QStringList kunyaCases = names({u"أبا", u"أبي", u"أبى", u"ابا", u"ابي"});
    const QStringList fathers = names({u"أبيه", u"أبي", u"أبيها", u"أباه"});
    QSet<QString> filed;
    int stored = 0;
    for (int book : {1, 2, 3, 4}) {
        for (int seq = 1; !samplePage(book, seq).isEmpty(); ++seq) {
            for (const auto& [student, teacher] : Isnad::edges(samplePage(book, seq))) {
                // The father a student's own name gives is named.
                if (student.contains(u(u"بن "))) {
                    ASSERT_FALSE(fathers.contains(teacher)) << book << " " << seq << " " << student.toStdString();
                }
                for (const QString& name : {student, teacher}) {
                    ++stored;
                    filed.insert(name);
                    // «قال لي رسول الله»: «لي» is no part of a name.
                    ASSERT_FALSE(name.startsWith(u(u"لي ")));
                    // «أبي بن كعب» is a name, no kunya.
                    ASSERT_FALSE(kunyaCases.contains(name.section(u' ', 0, 0)) && name.contains(u' ')
                                 && name.section(u' ', 1, 1) != u(u"بن"))
                        << book << " " << seq << " " << name.toStdString();
                    for (const QString& word : name.split(u' '))
                        ASSERT_FALSE(banned.contains(word)) << book << " " << seq << " " << name.toStdString();
                }
            }
        }
    }
    EXPECT_GT(stored, 50000);
    // One man, one name: none is stored both with and without the accusative's
    // alif («أمه» and «أمها» are two women).
    for (const QString& name : std::as_const(filed))
        EXPECT_FALSE(!name.section(u' ', 0, 0).endsWith(u'\u0647') &&filed.contains(name.section(u' ', 0, 0) + u'\u0627' + name.mid(name.section(u' ', 0, 0).size())))
            << name.toStdString();
}

TEST(IsnadCorpus, textsWithoutNarrationHaveNoChain)
{
    EXPECT_FALSE(Isnad::hasIsnad(poetry));
    EXPECT_TRUE(Isnad::chain(poetry).isEmpty());
    // The title page and the copyright page of the second transcription.
    EXPECT_FALSE(Isnad::hasIsnad(page("books/003.json", 1)));
    EXPECT_FALSE(Isnad::hasIsnad(page("books/003.json", 2)));
    // The Quran's narrative "قال" is not a transmission verb.
    const QString verse = test::quranVerse(2, 30);
    ASSERT_FALSE(verse.isEmpty());
    EXPECT_FALSE(Isnad::hasIsnad(verse));
}

// The same books with every hamza and madda seat written as its letter and a
// combining mark (أ as ا + U+0654) read to the same narrators and links.
TEST(IsnadCorpus, hamzaSeatsWrittenAsMarksGiveTheSameLinks)
{
    const QHash<QChar, QString> decomposed{{u'أ', u(u"ا\u0654")}, {u'إ', u(u"ا\u0655")}, {u'آ', u(u"ا\u0653")},
                                           {u'ؤ', u(u"و\u0654")}, {u'ئ', u(u"ي\u0654")}};
    int links = 0;
    int seats = 0;
    for (int book : {1, 2, 3, 4, 7}) {
        for (int seq = 1; !samplePage(book, seq).isEmpty(); ++seq) {
            const QString text = samplePage(book, seq);
            QString marked;
            for (const QChar c : text)
                marked += decomposed.value(c, QString(c));
            seats += marked.size() - text.size();
            const auto expected = Isnad::edges(text);
            links += expected.size();
            ASSERT_EQ(Isnad::edges(marked), expected) << book << " " << seq;
        }
    }
    EXPECT_GT(seats, 100000);
    EXPECT_GT(links, 50000);
}

// hasIsnad looks for the opener's letters before running the pattern, and
// strips marks in one pass: on every real page, a Quran verse and texts made
// around the opener's letters it must answer as the pattern alone does.
TEST(IsnadCorpus, openerSearchAgreesWithThePatternAlone)
{
    const auto opener = PyRegex::compile(
        u(u"(?:حدثنا|حدثني|حدثنى|[اأإ]خبرنا|[اأإ]خبرني|ثنا|سمعت)\\b"));
    const auto referenceStrip = [](const QString& text) {
        QString out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const Arabic::MarkGroup group = Arabic::markGroup(c);
            const bool direction = c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
            if (group != Arabic::MarkGroup::Harakat && group != Arabic::MarkGroup::SuperscriptAlef
                && group != Arabic::MarkGroup::Quranic && c != 0x0640 && !Arabic::isSeatMark(c) && !direction)
                out.append(QChar(Arabic::writtenAt(text, i)));
        }
        return out;
    };
    QStringList texts = test::corpusTexts();
    for (const char16_t* made : {u"ثنا", u"حَدَّثَنِي", u"ثن", u"خبرن", u"أَخْبَرَنَا", u"سَمِعْتُ", u"سمعته",
                                 u"حدثـنا", u"ث\u06D6نا", u"ث\u0653نا", u"اخبرني:", u"إخبرنا", u"سمعت1"})
        texts.append(u(made));
    int open = 0;
    for (const QString& text : texts) {
        const QString stripped = referenceStrip(text);
        ASSERT_EQ(Isnad::stripTashkeel(text), stripped);
        const bool expected = PyRegex::firstMatch(opener, stripped).has_value();
        ASSERT_EQ(Isnad::hasIsnad(text), expected) << text.toStdString();
        if (!expected) {
            ASSERT_TRUE(Isnad::chain(text).isEmpty()) << text.toStdString();
        }
        open += expected;
    }
    EXPECT_GT(open, 100); // both answers occur
    EXPECT_LT(open, texts.size() - 100);
}

// cleanNarrator cuts at the colon by a plain search, runs its patterns only
// on pieces holding their letters, and drops the trailing conjunction without
// a pattern: every piece of every corpus text, and pieces made around those
// rules, must clean as the patterns alone clean them.
TEST(IsnadCorpus, narratorCleaningAgreesWithThePatternsAlone)
{
    const auto colon = PyRegex::compile(u(u"[:؛]"));
    const auto honor = PyRegex::compile(u(
        u"رضي\\s+الله\\s+(?:تعالى\\s+)?عنه(?:ما|م|ا)?|رحمه\\s+الله|صلى\\s+الله\\s+عليه\\s+وسلم|عليه\\s+السلام"));
    const auto matnCut = PyRegex::compile(u(u"\\b(?:قال(?:ت)?|[أا]نه?|[أا]نها|[أا]نهم)\\b"));
    const auto trailingWaw = PyRegex::compile(u(u"\\s+و\\s*$"));
    const auto link = PyRegex::compile(
        u(u"(?:حدثنا|حدثني|حدثنى|[اأإ]خبرنا|[اأإ]خبرني|[اأإ]نب[اأ]نا|ثنا|سمعت|عن)\\s+"));
    const auto before = [](const PyRegex::Regex& re, const QString& text) {
        const auto match = PyRegex::firstMatch(re, text);
        return match ? text.left(match->start) : text;
    };
    const auto reference = [&](const QString& piece) {
        QString text = before(colon, piece);
        text = PyRegex::sub(honor, QStringLiteral(" "), text);
        text = before(matnCut, text);
        std::u32string kept;
        for (char32_t c : Py::scalars(text))
            kept.push_back((c >= 0x0621 && c <= 0x064A) || Py::isSpace(c) ? c : U' ');
        return PyRegex::sub(trailingWaw, QString(), Py::split(Py::string(kept)).join(QLatin1Char(' ')));
    };

    QStringList pieces;
    for (const char16_t* made :
         {u"محمد بن بشار و", u"محمد بن بشار و ", u"محمد بن بشار\n و\t", u"و", u" و", u"مالك و:", u"مالك ؛ و",
          u"عبد الله بن عمر رضي الله عنهما", u"علي عليه السلام قال", u"أبي هريرة أنه قال", u"عائشة قالت",
          u"نافع انها", u"سفيان وعثمان", u"الله", u"عليه", u"ابن عباس رضي  الله تعالى  عنه أن",
          u"مالك 12 و", u"مالك\u0653 و", u"x و", u"", u"   "})
        pieces.append(u(made));
    for (const QString& text : test::corpusTexts())
        pieces.append(PyRegex::split(link, Isnad::stripTashkeel(text)));
    int changed = 0;
    for (const QString& piece : pieces) {
        const QString expected = reference(piece);
        ASSERT_EQ(Isnad::cleanNarrator(piece), expected) << piece.toStdString();
        changed += expected != Py::split(piece).join(QLatin1Char(' '));
    }
    EXPECT_GT(changed, 100); // the rules do cut and drop
}
