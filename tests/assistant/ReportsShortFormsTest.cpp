#include "ReportsLibraryFixture.h"

#include "assistant/Reports.h"
#include "core/Arabic.h"
#include "core/Library.h"
#include "support/FixtureLibrary.h"
#include "ui/reader/ReaderTestSupport.h"

#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

// A man asked for by his name or a short form: whose entry the answer
// quotes first, and that every quotation is about him.

using namespace quorvel;
using quorvel::test::ReportsLibrary;
using quorvel::test::ScopedEnv;

namespace {

// The name as a reader reads it in a quotation: its words in normal form,
// «ابن» read as «بن», held by the sentence and not as someone's father or
// forefather («… بن أنس بن مالك» is not about أنس بن مالك); «ابن X» asked
// alone not right after a given name («وسلم بن قتيبة» is another son of قتيبة).
bool holdsName(const QString& sentence, const QString& name)
{
    static const QStringList given = Arabic::tokens(QStringLiteral(
        "محمد أحمد علي عمر عمرو عثمان يوسف يحيى إبراهيم إسماعيل إسحاق الحسن الحسين سلم مسلم سالم سعيد سعد "
        "زيد حماد جعفر خالد موسى عيسى هشام هارون داود سليمان يزيد يونس عبيد بكار نبيه الله الرحمن الملك العزيز"));
    const auto folded = [](const QString& text) {
        QStringList words = Arabic::tokens(text);
        for (QString& w : words) {
            if (w == QStringLiteral("ابن"))
                w = QStringLiteral("بن");
        }
        return words.join(u' ');
    };
    const QString s = u' ' + folded(sentence) + u' ';
    const QString n = folded(name);
    for (qsizetype at = s.indexOf(n); at >= 0; at = s.indexOf(n, at + 1)) {
        const QString before = s.left(at).trimmed().split(u' ').last();
        const bool namesake = n.startsWith(QStringLiteral("بن "))
            && (given.contains(before) || (before.startsWith(u'و') && given.contains(before.mid(1))));
        if (s[at + n.size()] == u' ' && before != QStringLiteral("بن") && !namesake)
            return true;
    }
    return false;
}

} // namespace

// On the sample library: a term's meaning is looked up for the word itself,
// not for a longer word that begins with it (القرء is not القرءان); the
// Quran's verses read as verses, never as their "sura|verse|text" record; a
// views report quotes no chapter heading as a man's view.
TEST(ReportsSample, termsAreTheWordAskedVersesReadAsVersesAndViewsQuoteNoHeading)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    const QRegularExpression record(QStringLiteral("(^|\\n)\\s*\\d+\\|\\d+\\|"));

    const QList<Passage> found
        = AIAssistant::retrieve(*sample.lib, QStringLiteral("ولقد صرفنا في هذا القرءان ليذكروا"), 10, std::nullopt, 1);
    const QString verseEnd = QChar(0xFD3F) + Arabic::num(41) + QChar(0xFD3E);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Passage& p) { return p.text.contains(verseEnd); }));
    for (const Passage& p : found)
        EXPECT_FALSE(p.text.contains(record)) << p.text.toStdString();

    const Reports::Built term = Reports::term(*sample.lib, QStringLiteral("القرء"), std::nullopt);
    ASSERT_FALSE(term.passages.isEmpty());
    const QString word = Arabic::normalize(QStringLiteral("القرء"));
    const QString longer = Arabic::normalize(QStringLiteral("القرءان"));
    for (const Passage& p : term.passages) {
        const QStringList words = Arabic::tokens(p.text);
        EXPECT_FALSE(words.contains(longer) && !words.contains(word)) << p.text.toStdString();
    }

    const QString topic = QStringLiteral("قراءة الفاتحة خلف الإمام");
    const Reports::Built views = Reports::views(*sample.lib, topic, std::nullopt);
    ASSERT_FALSE(views.passages.isEmpty());
    const std::shared_ptr<SQLiteDB> db = sample.lib->newSearchConnection();
    ASSERT_TRUE(db);
    for (const Passage& p : views.passages) {
        for (const Statement::Row& row :
             db->rows(QStringLiteral("SELECT title FROM toc WHERE book_id=? AND page_seq=?"), {p.bookId, p.seq})) {
            QString title = row.str(0).value_or(QString());
            title.remove(QRegularExpression(QStringLiteral("^[0-9\\s]+")));
            EXPECT_FALSE(views.text.contains(title)) << title.toStdString() << "\n" << views.text.toStdString();
        }
    }
    // The oldest man's view is still his: the report still opens with him.
    EXPECT_EQ(views.passages.first().death, 179);
}

// On the sample library's own pages, asked as a reader asks: the question's
// words are not part of the name; every quotation is about the man asked
// for, or about the full name a dictionary's index files him under; his own
// dictionary entry comes first; a report that two editions of a work share
// is quoted once and two editions' lines are told apart; an author's card
// says so when no text names him; and a reversed name gets no card.
TEST(ReportsSample, biographyQuotesTheManAskedForWithHisOwnEntryFirst)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    ScopedEnv noSmart("QUORVEL_NO_SMART", QStringLiteral("1"));
    const QRegularExpression quotation(QStringLiteral("^- .* في «([^»]*)»: «(.*)» \\[\\d+\\]$"),
                                       QRegularExpression::MultilineOption);
    struct Case {
        const char16_t* question;
        const char16_t* name;
        const char16_t* filedAs; // the full name the dictionary's index gives, or null
        const char16_t* entry;   // the dictionary entry quoted first, or null when none is
        bool card;
        bool quoted;
    };
    for (const Case& c :
         {Case{u"من هو مالك بن أنس؟", u"مالك بن أنس", nullptr, u"مالك بن أنس بن مالك بن أبي عامر", true, true},
          Case{u"شعبة بن الحجاج", u"شعبة بن الحجاج", nullptr, u"شعبة بن الحجاج بن الورد", false, true},
          Case{u"ترجمة أنس بن مالك", u"أنس بن مالك", nullptr, u"أنس بن مالك بن النضر", false, true},
          // Named on other pages only as a son's father or forefather.
          Case{u"القاسم بن محمد", u"القاسم بن محمد", nullptr, u"القاسم بن محمد بن", false, true},
          Case{u"عبد الرحمن بن عوف", u"عبد الرحمن بن عوف", nullptr, nullptr, false, true},
          // Filed under the full name: «بن جريج الفقيه هو …», «الأعمش سليمان بن مهران»,
          // «بن وهب المصري صاحب مالك اسمه عبد الله» among three men of that name.
          Case{u"من هو ابن جريج؟", u"ابن جريج", u"عبد الملك بن عبد العزيز بن جريج",
               u"عبد الملك بن عبد العزيز بن جريج الأموي", false, true},
          Case{u"الأعمش", u"الأعمش", u"سليمان بن مهران", u"سليمان بن مهران الأسدي الكاهلي", false, true},
          Case{u"ابن وهب", u"ابن وهب", u"عبد الله بن وهب", u"عبد الله بن وهب بن مسلم القرشي", false, true},
          // «سلم بن قتيبة» is another son of قتيبة; the author is named in
          // full in his own book.
          Case{u"ابن قتيبة", u"ابن قتيبة", u"عبد الله بن مسلم بن قتيبة", nullptr, true, true},
          // An author: the dictionary's «ابن المنذر» is another man.
          Case{u"ابن المنذر", u"ابن المنذر", nullptr, nullptr, true, true},
          // Two editions of سنن ابن ماجه give report 1764 alike.
          Case{u"محمد بن معن", u"محمد بن معن", nullptr, nullptr, false, true},
          // Named only where a page goes on from the page before, as Abu
          // Ubayda's forefather.
          Case{u"الحارث بن فهر", u"الحارث بن فهر", nullptr, nullptr, false, false},
          // An author whom no page names.
          Case{u"القدوري", u"القدوري", nullptr, nullptr, true, false}}) {
        const QString question = QString::fromUtf16(c.question);
        const QString name = QString::fromUtf16(c.name);
        SCOPED_TRACE(question.toStdString());
        const Reports::Built built = Reports::biography(*sample.lib, question, std::nullopt);
        EXPECT_EQ(!built.head.isEmpty(), c.card) << built.head.toStdString();
        QStringList quoted;
        QStringList shown;
        for (auto it = quotation.globalMatch(built.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            shown << m.captured(1);
            quoted << m.captured(2);
        }
        EXPECT_EQ(quoted.size(), built.passages.size());
        if (!c.quoted) {
            EXPECT_TRUE(quoted.isEmpty()) << built.text.toStdString();
            EXPECT_EQ(built.text.endsWith(QStringLiteral("لم أجد اسمه في نصوص كتب المكتبة، فالبطاقة وحدها من فهرسها.\n")),
                      c.card)
                << built.text.toStdString();
            continue;
        }
        ASSERT_FALSE(quoted.isEmpty()) << built.text.toStdString();
        if (c.entry) {
            EXPECT_TRUE(Arabic::normalize(quoted.first()).contains(Arabic::normalize(QString::fromUtf16(c.entry))))
                << quoted.first().toStdString();
        }
        QSet<QString> once;
        for (const QString& q : quoted) {
            EXPECT_TRUE(holdsName(q, name) || (c.filedAs && holdsName(q, QString::fromUtf16(c.filedAs))))
                << q.toStdString();
            once.insert(Arabic::normalize(q));
        }
        EXPECT_EQ(once.size(), quoted.size());
        for (qsizetype i = 0; i < built.passages.size(); ++i) {
            for (qsizetype j = i + 1; j < built.passages.size(); ++j) {
                const Passage& a = built.passages[i];
                const Passage& b = built.passages[j];
                if (a.bookTitle != b.bookTitle)
                    continue;
                // Editions of one work: told apart, and not one report twice.
                EXPECT_NE(shown[i], shown[j]);
                QStringList shorter = Arabic::tokens(quoted[i]);
                QStringList longer = Arabic::tokens(quoted[j]);
                if (shorter.size() > longer.size())
                    std::swap(shorter, longer);
                const auto held = std::count_if(shorter.begin(), shorter.end(),
                                                [&](const QString& w) { return longer.contains(w); });
                EXPECT_LT(5 * held, 4 * shorter.size()) << quoted[i].toStdString() << " | " << quoted[j].toStdString();
            }
        }
    }
}

// A short form asked alone means its best-known bearer: his own dictionary
// entry is quoted first and no namesake's entry at all, whether the
// dictionary's index names him among namesakes (an entry holding the form
// with a letter joined to it), a namesake's entry opens with the form, or
// no index line gives the form.
TEST(ReportsSample, aShortFormAloneMeansItsBestKnownBearer)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    ScopedEnv noSmart("QUORVEL_NO_SMART", QStringLiteral("1"));
    const QRegularExpression numbered(QStringLiteral("^\\s*\\d+\\s*-?\\s*"));
    const QSet<std::int64_t> dictionaries = Reports::books(*sample.lib, Reports::tarajimKeys());
    const QRegularExpression quotation(QStringLiteral("^- .* في «[^»]*»: «(.*)» \\[\\d+\\]$"),
                                       QRegularExpression::MultilineOption);
    struct Case {
        const char16_t* question;
        const char16_t* entry; // the opening of his own entry
    };
    for (const Case& c : {Case{u"من هو الأشتر؟", u"مالك بن الحارث بن عبد يغوث"},
                          Case{u"من هو أبو حنيفة؟", u"النعمان بن ثابت الكوفي أبو حنيفة"},
                          Case{u"النخعي", u"إبراهيم بن يزيد بن قيس"},
                          Case{u"ترجمة البخاري", u"محمد بن إسماعيل بن إبراهيم بن المغيرة"},
                          Case{u"من هو ابن مسعود؟", u"عبد الله بن مسعود بن غافل"},
                          // His sons' names in the chains hold «بن عمر» as their grandfather's.
                          Case{u"ابن عمر", u"عبد الله بن عمر بن الخطاب"},
                          // A namesake's entry holds the kunya beside his own name.
                          Case{u"أبو هريرة", u"أبو هريرة الدوسي الصحابي"},
                          Case{u"أبو سعيد", u"سعد بن مالك بن سنان"},
                          Case{u"من هو أبو سلمة؟", u"أبو سلمة بن عبد الرحمن بن عوف"},
                          // Another man «is known by the house of أم سلمة».
                          Case{u"أم سلمة", u"هند بنت أبي أمية"},
                          // Two men of one full name: the one his dictionary calls the imam.
                          Case{u"ابن إسحاق", u"محمد بن إسحاق بن يسار"},
                          // His brother's entry names him in its account.
                          Case{u"الزهري", u"محمد بن مسلم بن عبيد الله بن عبد الله بن شهاب"}}) {
        const QString question = QString::fromUtf16(c.question);
        SCOPED_TRACE(question.toStdString());
        const Reports::Built built = Reports::biography(*sample.lib, question, std::nullopt);
        const QRegularExpressionMatch first = quotation.match(built.text);
        ASSERT_TRUE(first.hasMatch()) << built.text.toStdString();
        const QString entry = Arabic::normalize(QString::fromUtf16(c.entry));
        EXPECT_TRUE(Arabic::normalize(first.captured(1)).contains(entry)) << first.captured(1).toStdString();
        QStringList quoted;
        for (auto it = quotation.globalMatch(built.text); it.hasNext();)
            quoted << it.next().captured(1);
        ASSERT_EQ(quoted.size(), built.passages.size());
        for (qsizetype i = 0; i < quoted.size(); ++i) {
            const QRegularExpressionMatch number = numbered.match(quoted[i]);
            if (dictionaries.contains(built.passages[i].bookId) && number.hasMatch()) {
                // A book of kunyas heads his entry with his kunya, then his
                // name and his father's, and may leave out a forefather; a man
                // his kunya names («أبو سلمة بن …») it heads with the kunya,
                // his given name, and his lineage.
                const QString heading = Arabic::normalize(quoted[i].mid(number.capturedLength()));
                const QString named = entry.section(u' ', 0, 2);
                const QString kunya = QStringLiteral("ابو ");
                const QString lineage = entry.section(u' ', 2);
                EXPECT_TRUE(heading.startsWith(entry)
                            || (heading.startsWith(kunya) && heading.section(u' ', 2).startsWith(named))
                            || (entry.startsWith(kunya) && heading.startsWith(entry.section(u' ', 0, 1) + u' ')
                                && lineage.startsWith(QStringLiteral("بن ")) && heading.contains(u' ' + lineage)))
                    << quoted[i].toStdString();
            }
        }
    }
}

// A form the library knows two men by almost alike is the answer of one of
// them, and one line names the other; no quotation is the other's entry.
TEST(ReportsSample, aFormTwoMenShareNamesTheOtherInOneLine)
{
    test::SampleLib sample;
    REQUIRE_SAMPLE(sample);
    ScopedEnv noSmart("QUORVEL_NO_SMART", QStringLiteral("1"));
    const Reports::Built built = Reports::biography(*sample.lib, QStringLiteral("أبو إسحاق"), std::nullopt);
    const QString said = QStringLiteral("ويعرف بهذا الاسم أيضا ");
    const QStringList lines = built.text.split(u'\n');
    const auto shared = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(said); });
    ASSERT_NE(shared, lines.end()) << built.text.toStdString();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(said); }), 1);
    const QString other = Arabic::normalize(shared->mid(said.size()).section(u'،', 0, 0));
    ASSERT_FALSE(other.isEmpty());
    const QRegularExpression numbered(QStringLiteral("^\\s*\\d+\\s*-?\\s*"));
    const QSet<std::int64_t> dictionaries = Reports::books(*sample.lib, Reports::tarajimKeys());
    const QRegularExpression quotation(QStringLiteral("^- .* في «[^»]*»: «(.*)» \\[\\d+\\]$"),
                                       QRegularExpression::MultilineOption);
    qsizetype i = 0;
    for (auto it = quotation.globalMatch(built.text); it.hasNext(); ++i) {
        const QString q = it.next().captured(1);
        ASSERT_LT(i, built.passages.size());
        const QRegularExpressionMatch number = numbered.match(q);
        if (dictionaries.contains(built.passages[i].bookId) && number.hasMatch()) {
            EXPECT_FALSE(Arabic::normalize(q.mid(number.capturedLength())).startsWith(other)) << q.toStdString();
        }
    }
    EXPECT_GT(i, 0);
}

// A short form's entry is the one whose heading names him: another man's
// entry that names him only in its account («سمع الزهري») is never quoted,
// in whichever dictionary it stands.
TEST_F(ReportsLibrary, aShortFormIsNeverQuotedFromAnotherMansAccount)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852), (2, 'الذهبي', 748)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1),"
         "(2, 'سير أعلام النبلاء', 2, 1), (3, 'الموطأ', NULL, NULL)"},
        {{1, 1, 1, QStringLiteral("6296 محمد بن مسلم بن شهاب الزهري الفقيه الحافظ متفق على جلالته من الرابعة")},
         {2, 2, 1, QStringLiteral("4 سفيان بن عيينة الهلالي الإمام سمع الزهري وعمرو بن دينار وعنه الشافعي")},
         {3, 3, 1, QStringLiteral("حدثني يحيى عن مالك عن الزهري عن سالم عن أبيه أن رسول الله صلى الله عليه وسلم قال")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("الزهري"), std::nullopt);
    ASSERT_FALSE(built.passages.isEmpty()) << built.text.toStdString();
    EXPECT_EQ(built.passages.first().pageId, 1) << built.text.toStdString();
    for (const Passage& p : built.passages)
        EXPECT_NE(p.pageId, 2) << built.text.toStdString();
}

// A form whose man has no entry of his own quotes no other man's entry, other
// books' pages only: not an entry that names the form in its account, nor a
// namesake's entry where no page but one calls that namesake «ابن X».
TEST_F(ReportsLibrary, aFormOfNoEntryOfItsOwnQuotesNoOtherMansEntry)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1), (2, 'السنن', NULL, NULL)"},
        {{1, 1, 1, QStringLiteral("8599 - زينب بنت نبيط صحابية وذكرها ابن زريق في ثقات التابعين ق")},
         {2, 1, 2, QStringLiteral("432 - إسماعيل بن كليب الثقفي الواسطي صدوق من الحادية عشرة ق")},
         {3, 2, 1, QStringLiteral("وذكره ابن زريق في الثقات وقال كان يخطئ")},
         {4, 2, 2, QStringLiteral("وذكره ابن كليب في الثقات وقال كان يخطئ")},
         {5, 2, 3, QStringLiteral("وصححه ابن كليب في صحيحه من طريق أخرى")}});
    ASSERT_TRUE(lib);
    for (const char* form : {"ابن زريق", "ابن كليب"}) {
        const auto built = Reports::biography(*lib, QString::fromUtf8(form), std::nullopt);
        ASSERT_FALSE(built.passages.isEmpty()) << form << '\n' << built.text.toStdString();
        for (const Passage& p : built.passages)
            EXPECT_NE(p.bookId, 1) << form << '\n' << built.text.toStdString();
    }
}

// A kunya two men bear means the one the chains name by it alone: his fuller
// names there share their teachers and students with the kunya's, even where
// the other man's entry calls him famous by it, and where the dictionary files
// him again under his kunya and a nisba («300 - أبو غسان المدني عن رجل»).
TEST_F(ReportsLibrary, aKunyaMeansTheManWhoseChainsItsOwnChainsShare)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1), (2, 'السنن', NULL, NULL)",
         "INSERT INTO narrators(id, name) VALUES(1, 'أبو غسان'), (2, 'سهل بن سعد'), (3, 'مالك'),"
         "(4, 'أبو غسان مطر بن دينار'), (5, 'سفيان'), (6, 'أبو غسان الأشجعي'), (7, 'أبو هريرة'),"
         "(8, 'أبو غسان المدني')",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES"
         "(1, 2, 2, 3), (1, 2, 2, 4), (1, 2, 2, 5), (3, 1, 2, 3), (3, 1, 2, 4), (3, 1, 2, 5),"
         "(4, 2, 2, 6), (5, 4, 2, 6), (6, 7, 2, 7), (8, 2, 2, 9), (3, 8, 2, 9)"},
        {{1, 1, 1, QStringLiteral("100 - سلمان أبو غسان الأشجعي الكوفي مشهور بكنيته ثقة من الثالثة")},
         {2, 1, 2, QStringLiteral("200 - مطر بن دينار أبو غسان الأعرج المدني ثقة من الخامسة")},
         {8, 1, 3, QStringLiteral("300 - أبو غسان المدني عن رجل لم يسم")},
         {3, 2, 1, QStringLiteral("حدثنا مالك عن أبي غسان عن سهل بن سعد قال كان الناس يؤمرون")},
         {4, 2, 2, QStringLiteral("وحدثنا مالك عن أبي غسان عن سهل بن سعد أن رسول الله صلى الله عليه وسلم قال")},
         {5, 2, 3, QStringLiteral("حدثنا مالك عن أبي غسان عن سهل بن سعد قال ما كنا نقيل")},
         {6, 2, 4, QStringLiteral("حدثنا سفيان عن أبي غسان مطر بن دينار عن سهل بن سعد قال")},
         {7, 2, 5, QStringLiteral("حدثنا عن أبي غسان الأشجعي عن أبي هريرة قال")},
         {9, 2, 6, QStringLiteral("حدثنا مالك عن أبي غسان المدني عن سهل بن سعد قال")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("أبو غسان"), std::nullopt);
    ASSERT_FALSE(built.passages.isEmpty()) << built.text.toStdString();
    EXPECT_EQ(built.passages.first().pageId, 2) << built.text.toStdString();
    for (const Passage& p : built.passages)
        EXPECT_NE(p.pageId, 1) << built.text.toStdString();
}

// A dictionary's praise of a man ranks him above his namesake as the
// dictionary means it: read through a copy's slip of a dot («أحد الحفاط»),
// and never read into a name that holds a word of praise («عبد الجليل»).
TEST_F(ReportsLibrary, aPraiseWordRanksTheManFamousAsTheDictionaryMeansIt)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1), (2, 'السنن', NULL, NULL)"},
        {{1, 1, 1, QStringLiteral("2666 - سهل بن محمد بن عثمان أبو نوفل السجستاني النحوي صدوق من الحادية عشرة")},
         {2, 1, 2, QStringLiteral("5718 - محمد بن إدريس بن المنذر الحنظلي أبو نوفل الرازي أحد الحفاط من الحادية عشرة")},
         {3, 1, 3, QStringLiteral("100 - عبد الجليل بن حميد اليحصبي أبو عقيل البصري صدوق يهم من السابعة")},
         {4, 1, 4, QStringLiteral("200 - القاسم بن سلام أبو عقيل الرسعني ثقة من الثانية عشرة")},
         {5, 2, 1, QStringLiteral("حدثنا أبو عقيل الرسعني قال حدثنا المعافى بن سليمان")}});
    ASSERT_TRUE(lib);
    struct Case {
        const char* form;
        std::int64_t firstPage;
    };
    for (const Case& c : {Case{"أبو نوفل", 2}, Case{"أبو عقيل", 4}}) {
        const auto built = Reports::biography(*lib, QString::fromUtf8(c.form), std::nullopt);
        ASSERT_FALSE(built.passages.isEmpty()) << c.form << '\n' << built.text.toStdString();
        EXPECT_EQ(built.passages.first().pageId, c.firstPage) << c.form << '\n' << built.text.toStdString();
    }
}

// A nisba the chains give to a man whose fuller name there («علي بن المغيرة
// الأبرش») matches no entry is his alone: the namesake whose entry bears it
// is not quoted, nor the dictionary's index line of namesakes.
TEST_F(ReportsLibrary, aNisbaTheChainsGiveToAManOfNoEntryQuotesNoNamesakesEntry)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1), (2, 'التفسير', NULL, NULL)",
         "INSERT INTO narrators(id, name) VALUES(1, 'الأبرش'), (2, 'أبو عبيدة'), (3, 'علي بن عبد العزيز'),"
         "(4, 'علي بن المغيرة الأبرش'), (5, 'أحمد بن محمد بن هانئ الأبرش'), (6, 'أحمد بن حنبل')",
         "INSERT INTO isnad_edges(student_id, teacher_id, book_id, page_id) VALUES"
         "(1, 2, 2, 4), (1, 2, 2, 5), (1, 2, 2, 6), (3, 1, 2, 4), (3, 1, 2, 5), (3, 1, 2, 6),"
         "(4, 2, 2, 7), (5, 6, 2, 7)"},
        {{1, 1, 1, QStringLiteral("103 - أحمد بن محمد بن هانئ أبو بكر الأبرش ثقة حافظ من الحادية عشرة")},
         {2, 1, 2, QStringLiteral("فصل\nالأبرش أحمد بن محمد بن هانئ")},
         {4, 2, 1, QStringLiteral("أخبرنا علي بن عبد العزيز قال حدثنا الأبرش عن أبي عبيدة في قوله")},
         {5, 2, 2, QStringLiteral("حدثنا علي بن عبد العزيز عن الأبرش عن أبي عبيدة الأصر الثقل")},
         {6, 2, 3, QStringLiteral("أخبرنا علي بن عبد العزيز قال حدثنا الأبرش عن أبي عبيدة والقناطير واحدها قنطار")},
         {7, 2, 4, QStringLiteral("حدثني علي بن المغيرة الأبرش عن أبي عبيدة وحدثنا أحمد بن محمد بن هانئ الأبرش عن أحمد بن حنبل")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("الأبرش"), std::nullopt);
    ASSERT_FALSE(built.passages.isEmpty()) << built.text.toStdString();
    for (const Passage& p : built.passages)
        EXPECT_NE(p.bookId, 1) << built.text.toStdString();
}

// A dictionary's index line that files a nisba under one man yields to the
// man whose own entry calls him famous by it, where the heading goes on
// after where he settled («نزيل بغداد»).
TEST_F(ReportsLibrary, aNisbaMeansTheManHisOwnEntryCallsFamousByIt)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1)"},
        {{1, 1, 1, QStringLiteral("10 - إبراهيم بن موسى بن يزيد التميمي أبو إسحاق الغزال الرازي ثقة من العاشرة")},
         {2, 1, 2, QStringLiteral("20 - يحيى بن زياد الأسدي الكوفي نزيل بغداد الغزال النحوي المشهور صدوق من التاسعة")},
         {3, 1, 3, QStringLiteral("فصل في الأنساب\nالغزال إبراهيم بن موسى\nالقطان يحيى بن سعيد")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("الغزال"), std::nullopt);
    ASSERT_FALSE(built.passages.isEmpty()) << built.text.toStdString();
    EXPECT_EQ(built.passages.first().pageId, 2) << built.text.toStdString();
    for (const Passage& p : built.passages)
        EXPECT_NE(p.pageId, 1) << built.text.toStdString();
}

// «ابن X» asked alone is quoted where a page names him by his own name and
// his father's, not where that name stands in another man's lineage as his
// forefather («فلان بن فلان بن عبد الله بن X»).
TEST_F(ReportsLibrary, aSonOfFormIsNotQuotedWhereHisNameIsAnotherMansForefather)
{
    const auto lib = make(
        {"INSERT INTO categories(id, name) VALUES(1, 'التراجم والطبقات')",
         "INSERT INTO authors(id, name, death_year) VALUES(1, 'ابن حجر', 852)",
         "INSERT INTO books(id, title, author_id, category_id) VALUES(1, 'تقريب التهذيب', 1, 1), (2, 'السنن', NULL, NULL),"
         "(3, 'المسند', NULL, NULL)"},
        {{1, 1, 1, QStringLiteral("3319 - عبد الله بن الزبير بن العوام القرشي الأسدي أول مولود في الإسلام بالمدينة")},
         {2, 1, 2, QStringLiteral("3320 - عبد الله بن زيد بن عاصم الأنصاري المازني صحابي")},
         {3, 1, 3, QStringLiteral("3321 - عبد الله بن زمعة بن الأسود القرشي صحابي")},
         {4, 3, 1, QStringLiteral("حدثنا عبد الله بن نمير عن محمد بن إسحاق عن يحيى بن عباد بن عبد الله بن الزبير عن أبيه قال")},
         {5, 2, 1, QStringLiteral("وخطب ابن الزبير بمكة فقال عبد الله بن الزبير في خطبته")},
         {6, 2, 2, QStringLiteral("قال ابن الزبير حين بنى الكعبة وكان عبد الله بن الزبير يقول")}});
    ASSERT_TRUE(lib);
    const auto built = Reports::biography(*lib, QStringLiteral("ابن الزبير"), std::nullopt);
    ASSERT_FALSE(built.passages.isEmpty()) << built.text.toStdString();
    EXPECT_EQ(built.passages.first().pageId, 1) << built.text.toStdString();
    for (const Passage& p : built.passages)
        EXPECT_NE(p.pageId, 4) << built.text.toStdString();
}
