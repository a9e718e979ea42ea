/*
 * Unit tests for the isnad text reader: they give Arabic report texts to the Isnad functions and
 * check the narrator chains, names and book-wide word counts that come back. Most cases go through
 * expectFiledChains, which reads one text with filedChains under a given set of report words and
 * glued «و» words, then compares the routes after passing both sides through written. The
 * BookWords tests build per-page counts with pagesOf and check which words a book takes as the
 * report's and which «و» words it treats as glued. The last test gives very long or repetitive
 * pages and checks that results stay bounded and grow only linearly.
 */
#include "IsnadTestText.h"

#include "scholar/Isnad.h"
#include "scholar/IsnadBookWords.h"

#include "core/Arabic.h"
#include "core/Py.h"
#include "core/PyRegex.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test::isnad;

namespace {

// `times` pages of one text, counted as the store counts a book's pages.
Isnad::BookWords pagesOf(const QString& text, int times)
{
    // Each repetition is counted in its own BookWords and then merged with add, as separate pages
    // would be, instead of calling addText repeatedly on one object; the thresholds tested below,
    // such as kOften, are reached by this count of pages.
    Isnad::BookWords book;
    for (int k = 0; k < times; ++k) {
        // A fresh object on each pass, so nothing from the previous page is in this page's counts
        // when it is merged.
        Isnad::BookWords page;
        page.addText(text);
        // Merging adds this page's counts into the book's running totals.
        book.add(page);
    }
    // Returned by value; several tests keep merging more pages into it with add, as the «رسول» and
    // «وحماد» checks do.
    return book;
}

// Words as the chain reader folds them («سنة»: «سنه»).
QSet<QString> folded(std::initializer_list<const char16_t*> words)
{
    // The words are inserted exactly as given and nothing here folds them, so callers pass the
    // folded spellings themselves, as «سنه» for «سنة».
    QSet<QString> out;
    for (const char16_t* w : words)
        out.insert(QString::fromUtf16(w));
    // Compared with operator== against reportWords or gluedAnds, so the set must hold exactly the
    // expected words, none more.
    return out;
}

} // namespace

// hasIsnad and chain are checked together: a text either opens a chain and yields its names, or
// yields neither.
TEST(IsnadText, onlyOpeningVerbsOpenAChainAndMarksAreIgnored)
{
    // Fully voweled text: the marks on the opener and on the name must not stop either from being
    // recognised.
    const QString voweled = u(u"حَدَّثَنَا مُحَمَّدُ بْنُ بَشَّارٍ قَالَ: الحديث");
    EXPECT_TRUE(Isnad::hasIsnad(voweled));
    // The name comes back without its marks and without the «قال:» that closes the chain.
    EXPECT_EQ(Isnad::chain(voweled), names({u"محمد بن بشار"}));
    // Trace: the fatha, shadda and the tatweel after ث are removed; the standalone superscript
    // alef and the mark after it are removed; alef followed by the combining madda becomes the
    // single letter آ, leaving «حدثنا آ».
    EXPECT_EQ(Isnad::stripTashkeel(u(u"حَدَّثَـنَا ٰ\u06D6ا\u0653")), u(u"حدثنا آ"));
    // A hamza or madda written as a mark is the letter it composes to, and a
    // direction mark inside a word splits nothing.
    for (const char16_t* text : {u"حدثنا مح\u200Fمد عن ا\u0654بي هريرة قال: كذا", u"حدثنا محمد عن أبي هريرة قال: كذا",
                                 u"حدثنا مح\u202Bمد عن ا\u064E\u0654بي هريرة قال: كذا"})
        EXPECT_EQ(Isnad::chain(u(text)), names({u"محمد", u"أبو هريرة"})) << qPrintable(u(text));
    // Composition also applies to plain words: waw plus hamza above gives ؤ, alef plus hamza below
    // gives إ, and ya followed by two hamzas above gives a single ئ, the second hamza dropped.
    EXPECT_EQ(Isnad::stripTashkeel(u(u"سو\u0654ال ا\u0655سماعيل ي\u0654\u0654س")), u(u"سؤال إسماعيل ئس"));

    // عن and أنبأنا link narrators but do not open a chain; the opener needs a
    // boundary after it.
    for (const char16_t* text : {u"عن مالك عن نافع عن ابن عمر", u"أنبأنا مالك عن نافع", u"حدثنامالك"}) {
        // Each text fails: the first begins with عن, the second with أنبأنا, and the third glues
        // the opener to the name with no space after it.
        EXPECT_FALSE(Isnad::hasIsnad(u(text))) << qPrintable(u(text));
        // chain stays empty too, so a text with link words but no opener yields no partial chain.
        EXPECT_TRUE(Isnad::chain(u(text)).isEmpty()) << qPrintable(u(text));
    }
    // A conjunction «و» glued before an opener still opens a chain, unlike a name glued after the
    // opener.
    EXPECT_TRUE(Isnad::hasIsnad(u(u"وأخبرني مالك")));
}

// cleanNarrator trims what surrounds a name as it is cut from chain text: honorific formulas,
// trailing particles, brackets, numbers, punctuation and odd white space.
TEST(IsnadText, cleanNarratorStripsFormulasAndParticles)
{
    // The formula and the trailing space are removed; the two words of the kunya are kept.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"أبو هريرة رضي الله عنه ")), u(u"أبو هريرة"));
    // The longer formula with «تعالى» and the dual «عنهما» is removed the same way.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"ابن عمر رضي الله تعالى عنهما")), u(u"ابن عمر"));
    // After «النبي» both the blessing and the report's «أنه نهى» are removed.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"النبي صلى الله عليه وسلم أنه نهى")), u(u"النبي"));
    // A trailing «و» spaced from the name is dropped along with the trailing space.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"سفيان و ")), u(u"سفيان"));
    // Parentheses, the Arabic comma and the number go, and the colon cuts off everything after it.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"(مالك)، 12 : ما بعده")), u(u"مالك"));
    // Two no-break spaces and a tab each collapse to one ordinary space between the words.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"يحيى\u00A0\u00A0بن\tسعيد")), u(u"يحيى بن سعيد"));
    // A lone «و» is returned as it is rather than emptied, unlike the trailing one above.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"و")), u(u"و"));
    // Digits and dots alone leave nothing, so the result is an empty QString rather than the
    // input.
    EXPECT_EQ(Isnad::cleanNarrator(u(u"123 ...")), QString());
}

// Where a name ends and where a chain stops; each expected list gives the names in reading order.
TEST(IsnadText, chainRules)
{
    // قال with a colon before the report's words ends the chain; قال
    // without one ends a name.
    EXPECT_EQ(Isnad::chain(u(u"حدثنا محمد بن بشار قال حدثنا يحيى عن سفيان قال: كان فلان يروي عن فلان")),
              names({u"محمد بن بشار", u"يحيى", u"سفيان"}));
    // A spaced colon after the feminine «قالت» ends the chain as well.
    EXPECT_EQ(Isnad::chain(u(u"أخبرنا مالك عن عائشة قالت : كان النبي")), names({u"مالك", u"عائشة"}));
    // "مثل ذلك" or "في …" after a name is the report, not part of the name.
    EXPECT_EQ(Isnad::chain(u(u"حدثنا شعبة عن قتادة مثل حديث سمرة بن جندب")), names({u"شعبة", u"قتادة"}));
    // Here «في» begins the report, so «بيته» is not read into the name.
    EXPECT_EQ(Isnad::chain(u(u"حدثنا وكيع عن سفيان بن عيينة في بيته")), names({u"وكيع", u"سفيان بن عيينة"}));
    // عن links only as a word of its own: معن is a name. Repeats stay.
    EXPECT_EQ(Isnad::chain(u(u"حدثنا معن بن عيسى عن مالك عن نافع عن مالك")),
              names({u"معن بن عيسى", u"مالك", u"نافع", u"مالك"}));
    // Particles and single letters are not names; ten words or 56 code
    // points are the report's text, which ends the chain until the next
    // حدثنا.
    const QString name55 = QString(55, QChar(u'م'));
    // Trace: «ال», «ف», «ب» and «م» are dropped, leaving مالك; the ten single letters after it
    // count as the report's text, so the chain ends and نافع is not kept. The 56-letter word after
    // the next حدثنا is report text too, so سالم is lost; the last حدثنا opens with a 55-letter
    // name, one under the limit, which is kept together with نافع.
    const QString text = u(u"حدثنا ال عن ف عن ب عن م عن مالك عن ا ب ت ث ج ح خ د ذ ر عن نافع حدثنا ")
        + QString(56, QChar(u'م')) + u(u" عن سالم حدثنا ") + name55 + u(u" عن نافع");
    // chains returns one Chain per route, each a list of places holding one or more names; the two
    // surviving routes stay separate rather than joined.
    EXPECT_EQ(Isnad::chains(text),
              (QList<Isnad::Chain>{route({{u"مالك"}}), Isnad::Chain{{name55}, {u(u"نافع")}}}));
}

// A takhrij note quoting a chain closes at its bracket: its narrator is
// nobody's student or teacher in the report on the next line.
TEST(IsnadText, aNoteQuotingAChainEndsAtItsBracket)
{
    // The bracketed note sits on its own line before the report and quotes a chain with «قال
    // حدثنا».
    const QString text = u(u"(1) [رواه أحمد في مسنده قال حدثنا وكيع]\nحدثنا محمد بن بشار عن سفيان قال: كذا");
    // The note yields its own one-name route, and the report's chain starts afresh after the
    // bracket.
    EXPECT_EQ(Isnad::chains(text), (QList<Isnad::Chain>{route({{u"وكيع"}}), route({{u"محمد بن بشار"}, {u"سفيان"}})}));
    // edges yields student and teacher pairs; the pair with وكيع as student of محمد بن بشار must
    // not appear, since the bracket ends the note's chain.
    EXPECT_FALSE(Isnad::edges(text).contains(std::pair(u(u"وكيع"), u(u"محمد بن بشار"))));
    // A change of route in brackets goes on to the next line.
    EXPECT_EQ(Isnad::chains(u(u"حدثنا علي قال حدثنا شريك [ح]\n- وحدثنا موسى قال حدثنا شريك عن سالم قال: كذا")),
              (QList<Isnad::Chain>{route({{u"علي"}, {u"شريك"}, {u"سالم"}}), route({{u"موسى"}, {u"شريك"}, {u"سالم"}})}));
}

// «قال فلان فحدثني …» inside a report: the route is his only where a chain
// before it names him; other words after «قال» are the report's.
TEST(IsnadText, aRouteOpenedInsideAReportBeginsWithASpeakerAChainNamed)
{
    // Trace: the first chain names الزهري, so «قال الزهري فحدثني» opens a second route at him,
    // which continues with سعيد and أنس.
    EXPECT_EQ(Isnad::chains(u(u"حدثنا علي عن الزهري عن سالم قال: كذا. قال الزهري فحدثني سعيد عن أنس قال: كذا")),
              (QList<Isnad::Chain>{route({{u"علي"}, {u"الزهري"}, {u"سالم"}}),
                                   route({{u"الزهري"}, {u"سعيد"}, {u"أنس"}})}));
    // Here «قال» is followed by «فلقيت عمرا», not a man an earlier chain named, so no speaker
    // opens the route and only أنس is kept.
    EXPECT_EQ(Isnad::chains(u(u"حدثنا علي عن الزهري قال: كذا. قال فلقيت عمرا فحدثني عن أنس قال: كذا")),
              (QList<Isnad::Chain>{route({{u"علي"}, {u"الزهري"}}), route({{u"أنس"}})}));
    // The man who told the compiler more of the report opens the route he tells.
    EXPECT_EQ(Isnad::chains(u(u"حدثنا علي عن الزهري * قال: كذا. قال أبو داود وزادني الربيع بن سليمان المؤذن في هذا "
                              u"الحديث قال أخبرني الشافعي عن مالك قال: كذا")),
              (QList<Isnad::Chain>{route({{u"علي"}, {u"الزهري"}}),
                                   route({{u"الربيع بن سليمان المؤذن"}, {u"الشافعي"}, {u"مالك"}})}));
    // Two additions follow one chain: «قال ابن جريج وزاد فيه عمرو بن دينار» opens a route at عمرو,
    // not at ابن جريج, and the bare «وزاد فيه قال حدثنا» opens one at بكر; each report ends the
    // route before it.
    EXPECT_EQ(Isnad::chains(u(u"حدثنا علي عن ابن جريج عن زياد * قال: كذا. قال ابن جريج وزاد فيه عمرو بن دينار قال "
                              u"أخبرني عامر عن أنس * كذا. وزاد فيه قال حدثنا بكر عن أنس قال: كذا")),
              (QList<Isnad::Chain>{route({{u"علي"}, {u"ابن جريج"}, {u"زياد"}}),
                                   route({{u"عمرو بن دينار"}, {u"عامر"}, {u"أنس"}}),
                                   route({{u"بكر"}, {u"أنس"}})}));
}

// Each text is one class of wording; the chains are the reader's.
struct ChainCase
{
    // Label printed when the case fails, naming the kind of wording it tests.
    const char* what;
    // The page text, as a UTF-16 literal.
    const char16_t* text;
    // Routes expected from filedChains, in the order the page gives them.
    QList<Isnad::Chain> expected;
    // Empty by default, so most cases are read with no book-wide report words at all.
    QStringList report{}; // the book's report words, folded
    // A name listed here, such as «وبقيه», lets a «و» at a name's start be split off as «and».
    QStringList glued{};  // and its glued «و» words
};

// Runs each case through filedChains with that case's two word lists and reports the case's label
// on a mismatch; both sides go through written before they are compared.
void expectFiledChains(const QList<ChainCase>& cases)
{
    // The braced argument sets only the report words and glued words, leaving any further member
    // of the parameter at its default, unlike the reader that passes a set to note asked words.
    for (const ChainCase& c : cases)
        EXPECT_EQ(written(Isnad::filedChains(u(c.text), {QSet<QString>(c.report.cbegin(), c.report.cend()),
                                                         QSet<QString>(c.glued.cbegin(), c.glued.cend())})),
                  written(c.expected))
            << c.what;
}

// How a name's own words, kunyas, kin words and «و» are read into names; no case passes report
// words, and only one passes a glued word.
TEST(IsnadText, namesAreReadAsTheBooksWriteThem)
{
    // The two «أبي وبقية» cases share one text and differ only in the glued set: with «وبقيه»
    // listed, the «و» is «and» and the father عثمان stands beside بقية بن الوليد; without it,
    // «وبقية بن الوليد» is read as one name and no father is listed. A student's «أبي» is filled
    // from his own lineage, as محمد بن عبد الله بن نمير gives عبد الله بن نمير.
    expectFiledChains({
        {"a name before «بن» is no kunya", u"حدثنا إسماعيل عن سعيد بن المسيب عن أبي بن كعب قال: كذا",
         {route({{u"إسماعيل"}, {u"سعيد بن المسيب"}, {u"أبي بن كعب"}})}},
        {"«حدثني أبي» and his name", u"حدثنا عبيد الله حدثني أبي عبد الملك بن أبجر عن الشعبي قال: كذا",
         {route({{u"عبيد الله"}, {u"عبد الملك بن أبجر"}, {u"الشعبي"}})}},
        {"«عن أبي» and a name is a kunya", u"حدثنا مسدد عن أبي عوانة عن قتادة قال: كذا",
         {route({{u"مسدد"}, {u"أبو عوانة"}, {u"قتادة"}})}},
        {"معن before عن", u"حدثنا قتيبة ثنا معن بن عيسى عن مالك قال: كذا",
         {route({{u"قتيبة"}, {u"معن بن عيسى"}, {u"مالك"}})}},
        {"معن between two links", u"حدثنا سهل ثنا معن ثنا مالك عن نافع قال: كذا",
         {route({{u"سهل"}, {u"معن"}, {u"مالك"}, {u"نافع"}})}},
        {"a link word an editor put in brackets",
         u"حدثنا زكريا، قال: [حدثنا] أحمد بن الخليل، قال: حدثنا علي بن عاصم، عن داود بن أبي هند، قال: كذا",
         {route({{u"زكريا"}, {u"أحمد بن الخليل"}, {u"علي بن عاصم"}, {u"داود بن أبي هند"}})}},
        {"a kunya and a name that begins with و", u"حدثني يحيى عن مالك عن أبي نعيم وهب بن كيسان أنه سمع جابرا يقول كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"أبو نعيم وهب بن كيسان"}, {u"جابر"}})}},
        {"an uncle whose name begins with و",
         u"حدثني يحيى عن مالك عن محمد بن يحيى بن حبان عن عمه واسع بن حبان أنه قال * كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"محمد بن يحيى بن حبان"}, {u"واسع بن حبان"}})}},
        {"my father and a second narrator",
         u"حدثنا محمد بن عبد الله بن نمير ثنا أبي ومحمد بن بشر قالا ثنا إسماعيل عن قيس قال: كذا",
         {route({{u"محمد بن عبد الله بن نمير"}, {u"عبد الله بن نمير", u"محمد بن بشر"}, {u"إسماعيل"}, {u"قيس"}})}},
        {"«أبي ووكيع»: my father and a second narrator whose name begins with و",
         u"حدثنا محمد بن عبد الله بن نمير ثنا أبي ووكيع عن الأعمش عن شقيق قال: كذا",
         {route({{u"محمد بن عبد الله بن نمير"}, {u"عبد الله بن نمير", u"وكيع"}, {u"الأعمش"}, {u"شقيق"}})}},
        {"«عن أبيه وإسحاق بن عبد الله»: his father and a second narrator",
         u"حدثني مالك عن العلاء بن عبد الرحمن بن يعقوب عن أبيه وإسحاق بن عبد الله عن أبي هريرة قال: كذا",
         {route({{u"مالك"}, {u"العلاء بن عبد الرحمن بن يعقوب"}, {u"عبد الرحمن بن يعقوب", u"إسحاق بن عبد الله"},
                 {u"أبو هريرة"}})}},
        {"«أبي وبقية»: a «و» the book writes as a name far less often than the name after it is «and»",
         u"حدثنا عمرو بن عثمان ثنا أبي وبقية بن الوليد عن شعيب عن الزهري قال: كذا",
         {route({{u"عمرو بن عثمان"}, {u"عثمان", u"بقية بن الوليد"}, {u"شعيب"}, {u"الزهري"}})},
         {},
         names({u"وبقيه"})},
        {"…but where the book writes the whole word as its name, the «و» is his",
         u"حدثنا عمرو بن عثمان ثنا أبي وبقية بن الوليد عن شعيب عن الزهري قال: كذا",
         {route({{u"عمرو بن عثمان"}, {u"وبقية بن الوليد"}, {u"شعيب"}, {u"الزهري"}})}},
        {"«أبى وقاص» after a kin word", u"حدثنا يوسف ثنا حماد عن مصعب بن سعد عن أبيه سعد بن أبى وقاص قال: كذا",
         {route({{u"يوسف"}, {u"حماد"}, {u"مصعب بن سعد"}, {u"سعد بن أبى وقاص"}})}},
        {"a name word an edition split with a space, which the page writes whole",
         u"حدثنا هناد ثنا وكيع عن حجاج عن أبي الزبير عن جاب ر أن النبي قال: كذا. "
         u"حدثنا هناد ثنا وكيع عن جابر بن يزيد قال: كذا",
         {route({{u"هناد"}, {u"وكيع"}, {u"حجاج"}, {u"أبو الزبير"}, {u"جابر"}}),
          route({{u"هناد"}, {u"وكيع"}, {u"جابر بن يزيد"}})}},
        {"…but not a word of the sentence after a name, which the page writes whole as another",
         u"حدثنا سويد ثنا مالك عن نافع عن بن عمر أن النبي قال: كذا. حدثنا عمران بن موسى ثنا حماد قال: كذا",
         {route({{u"سويد"}, {u"مالك"}, {u"نافع"}, {u"بن عمر"}}), route({{u"عمران بن موسى"}, {u"حماد"}})}},
    });
}

// Words after or between names that belong to the report, to a description, or to a man not named;
// an unnamed man names no one, so the route is cut or split at him.
TEST(IsnadText, wordsThatAreNoPartOfAName)
{
    // Worked contrasts: «عمن حدثه» and «رجل من أهل مصر» split one chain into two routes, while
    // «قاضي», though given as a report word, stays inside «الحسن قاضي الرقة»; an unnamed «عن أبيه»
    // after سالم is filed as «والد سالم». Cases with a fourth member are read with those report
    // words, such as «منذ» or «نحن».
    expectFiledChains({
        {"the mode of hearing", u"حدثنا محمد بن سليمان وبعضه قراءة عليه عن سفيان عن الزهري قال: كذا",
         {route({{u"محمد بن سليمان"}, {u"سفيان"}, {u"الزهري"}})}},
        {"«قراءة عليه» after the name", u"حدثنا يحيى عن مالك قراءة عليه عن نافع قال: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"نافع"}})}},
        {"«سئل مالك عن»: what the man is asked about is no teacher of his",
         u"وحدثني يحيى سئل مالك عن جنين اليهودية والنصرانية يطرح فقال أرى كذا",
         {route({{u"يحيى"}, {u"مالك"}})}},
        {"…nor what «وسئل» after a name asks about",
         u"حدثنا محمد ثنا موسى عن نافع عن بن عمر وسئل عن الحيطان تلقى فيها العذرات فقال * كذا",
         {route({{u"محمد"}, {u"موسى"}, {u"نافع"}, {u"بن عمر"}})}},
        {"«قلت يا رسول الله أخبرني»: a request to the Prophet, linked to no one as a teacher",
         u"حدثنا هشام ثنا الوليد عن مكحول عن كثير بن مرة أن أبا فاطمة حدثه قال قلت يا رسول الله أخبرني بعمل "
         u"أستقيم عليه قال * عليك بالسجود",
         {route({{u"هشام"}, {u"الوليد"}, {u"مكحول"}, {u"كثير بن مرة"}, {u"أبو فاطمة"}}), route({{u"بعمل"}})}},
        {"«كمثل»: the «ك» of likeness before a word of the report",
         u"أخبرنا الثقة عن معمر عن الزهري عن سالم عن أبيه كمثل معنى حديث مالك",
         {route({{u"الثقة"}, {u"معمر"}, {u"الزهري"}, {u"سالم"}, {u"والد سالم"}})}},
        {"the narrator's own words", u"حدثنا مسدد عن سفيان عن أبي هريرة يرويه قال كذا",
         {route({{u"مسدد"}, {u"سفيان"}, {u"أبو هريرة"}})}},
        {"«يخطب»", u"حدثنا علي ثنا جعفر عن عوف قال سمعت الحجاج يخطب وهو يقول كذا",
         {route({{u"علي"}, {u"جعفر"}, {u"عوف"}, {u"الحجاج"}})}},
        {"«أملاه علي»", u"حدثنا محمد ثنا أبو داود أملاه علي ثنا شعبة قال: كذا",
         {route({{u"محمد"}, {u"أبو داود"}, {u"شعبة"}})}},
        {"«إملاء علي»", u"حدثنا محمد أنبأنا عبد الرزاق إملاء علي أنبأنا ابن جريج قال: كذا",
         {route({{u"محمد"}, {u"عبد الرزاق"}, {u"ابن جريج"}})}},
        {"«وقرأته على فلان» beside the one who told it",
         u"حدثنا عمرو بن عثمان وقرأته على يزيد بن عبد ربه قالا ثنا الوليد عن يحيى قال: كذا",
         {route({{u"عمرو بن عثمان", u"يزيد بن عبد ربه"}, {u"الوليد"}, {u"يحيى"}})}},
        {"an unnamed man stops the route", u"حدثنا مالك عن عبد الله بن أبي بكر عمن حدثه عن أبي هريرة عن كعب قال: كذا",
         {route({{u"مالك"}, {u"عبد الله بن أبي بكر"}}), route({{u"أبو هريرة"}, {u"كعب"}})}},
        {"a man described, not named, stops the route",
         u"حدثنا أبو بكر ثنا يزيد ثنا عبد الله بن يزيد عن رجل من أهل مصر عن سرق * أن النبي قضى كذا",
         {route({{u"أبو بكر"}, {u"يزيد"}, {u"عبد الله بن يزيد"}}), route({{u"سرق"}})}},
        {"the verse a report explains, between two links",
         u"حدثنا موسى قال حدثنا مسلم عن ابن أبي نجيح في قوله عز وجل: {لن تنالوا البر} قال: سمعت مجاهدا يقول: كذا",
         {route({{u"موسى"}, {u"مسلم"}, {u"ابن أبي نجيح"}, {u"مجاهد"}})}},
        {"the year he told it in", u"حدثنا علي بن محمد سنة إحدى وثلاثين ومائتين ثنا وكيع في سنة خمس وتسعين ومائة "
                                   u"قال ثنا سفيان عن الأعمش قال: كذا",
         {route({{u"علي بن محمد"}, {u"وكيع"}, {u"سفيان"}, {u"الأعمش"}})}},
        {"the word a gloss explains, after a comma and before its colon",
         u"أخبرنا علي بن عبد العزيز، قال: حدثنا الأثرم، عن أبي عبيدة، القانت: المطيع",
         {route({{u"علي بن عبد العزيز"}, {u"الأثرم"}, {u"أبو عبيدة"}})}},
        {"…but not his kunya after the comma", u"حدثنا حماد ثنا سعيد بن جمهان ثنا سفينة، أبو عبد الرحمن: أن رجلا أضاف عليا",
         {route({{u"حماد"}, {u"سعيد بن جمهان"}, {u"سفينة أبو عبد الرحمن"}})}},
        {"«لابنه»: the man he spoke to", u"حدثنا يحيى ثنا الوليد عن أبي حفصة قال قال عبادة بن الصامت لابنه * يا بني كذا",
         {route({{u"يحيى"}, {u"الوليد"}, {u"أبو حفصة"}, {u"عبادة بن الصامت"}})}},
        {"«وجده بدري»: what his grandfather was",
         u"حدثنا محمد ثنا سفيان عن ابن عجلان سمع عاصم بن عمر بن قتادة وجده بدري يخبر عن محمود بن لبيد قال: كذا",
         {route({{u"محمد"}, {u"سفيان"}, {u"ابن عجلان"}, {u"عاصم بن عمر بن قتادة"}, {u"محمود بن لبيد"}})}},
        {"…but «وخالي يعلى ووكيع» names two more men",
         u"حدثنا علي بن محمد ثنا عبد الله بن إدريس وخالي يعلى ووكيع عن إسماعيل عن قيس قال: كذا",
         {route({{u"علي بن محمد"}, {u"عبد الله بن إدريس", u"يعلى", u"وكيع"}, {u"إسماعيل"}, {u"قيس"}})}},
        {"a narrator's doubt about the next link",
         u"حدثنا أبو كريب ثنا مروان ثنا هلال بن ميمون عن عطاء بن يزيد الليثي قال عطاء لا أعلمه إلا عن أبي سعيد * أن رسول الله كذا",
         {route({{u"أبو كريب"}, {u"مروان"}, {u"هلال بن ميمون"}, {u"عطاء بن يزيد الليثي"}, {u"أبو سعيد"}})}},
        {"…and one who reckons it", u"حدثنا علي ثنا سفيان عن الزهري قال ابن عيينة أراه عن عروة عن عائشة قالت: كذا",
         {route({{u"علي"}, {u"سفيان"}, {u"الزهري"}, {u"عروة"}, {u"عائشة"}})}},
        {"a pronoun after the report told", u"حدثنا محمد ثنا سليمان عن ربيعة قال سليمان فقلت له إن ربيعة أخبرني به عنك قال كذا",
         {route({{u"محمد"}, {u"سليمان"}, {u"ربيعة"}})}},
        {"the one asked at the report's start gives it",
         u"حدثنا القعنبي عن مالك عن هشام بن عروة عن أبيه أنه قال * سئل أسامة بن زيد وأنا جالس كيف كان كذا",
         {route({{u"القعنبي"}, {u"مالك"}, {u"هشام بن عروة"}, {u"عروة"}, {u"أسامة بن زيد"}})}},
        {"…but a question asked of him is no man",
         u"حدثنا أبو بكر ثنا بن أبي غنية عن الأعمش عن علقمة عن عبد الله * أنه سئل أكان النبي صلى الله عليه وسلم يخطب قائما "
         u"قال كذا\n1444 حدثنا سليمان ثنا حماد عن أيوب عن محمد عن أنس بن مالك أنه * سئل هل قنت رسول الله صلى الله عليه "
         u"وسلم في صلاة الصبح فقال نعم",
         {route({{u"أبو بكر"}, {u"بن أبي غنية"}, {u"الأعمش"}, {u"علقمة"}, {u"عبد الله"}}),
          route({{u"سليمان"}, {u"حماد"}, {u"أيوب"}, {u"محمد"}, {u"أنس بن مالك"}})}},
        {"…and a man asked about a thing is one, though the page names him nowhere else",
         u"حدثنا محمد بن كثير قال * سئل سفيان عن تفسير هذا فقال كذا", {route({{u"محمد بن كثير"}, {u"سفيان"}})}},
        {"one told another in his hearing",
         u"حدثنا محمد ثنا سفيان عن عبد الله بن أبي بكر قال سمعت عباد بن تميم يحدث أبي عن عمه أنه * شهد كذا",
         {route({{u"محمد"}, {u"سفيان"}, {u"عبد الله بن أبي بكر"}, {u"عباد بن تميم"}, {u"عم عباد بن تميم"}})}},
        {"more than one, not named", u"حدثنا علي عن سفيان عن غير واحد عن أنس قال: كذا",
         {route({{u"علي"}, {u"سفيان"}}), route({{u"أنس"}})}},
        {"a report whose chain opens with «عن»", u"حدثنا علي عن أنس قال: كذا.\n12 - عن مالك عن نافع عن ابن عمر قال: كذا",
         {route({{u"علي"}, {u"أنس"}}), route({{u"مالك"}, {u"نافع"}, {u"ابن عمر"}})}},
        {"a number in the report", u"حدثنا علي عن حماد عن عائشة عن ثلاثة عن النائم",
         {route({{u"علي"}, {u"حماد"}, {u"عائشة"}})}},
        {"«لنا» before the name", u"حدثنا حكيم عن الأسود قال قال لنا ابن مسعود حدثني عمر قال: كذا",
         {route({{u"حكيم"}, {u"الأسود"}, {u"ابن مسعود"}, {u"عمر"}})}},
        {"«بذلك» before the name", u"حدثنا أحمد حدثنا بذلك مسلم بن إبراهيم عن شعبة قال: كذا",
         {route({{u"أحمد"}, {u"مسلم بن إبراهيم"}, {u"شعبة"}})}},
        {"a description after her name", u"حدثنا مالك عن حميدة عن كبشة بنت كعب وكانت تحت ابن أبي قتادة أنها أخبرتها * كذا",
         {route({{u"مالك"}, {u"حميدة"}, {u"كبشة بنت كعب"}})}},
        {"«من سمع» is a man not named",
         u"حدثنا العباس ثنا الأوزاعي حدثني من سمع عطاء بن أبي رباح حدثني جابر قال: كذا",
         {route({{u"العباس"}, {u"الأوزاعي"}}), route({{u"عطاء بن أبي رباح"}, {u"جابر"}})}},
        {"«أخبرني» inside a report opens no chain",
         u"حدثنا مالك عن يحيى أنه قال دعا محمد رجلا فقال أخبرني بالذي سمعت من أبيك فقال كذا",
         {route({{u"مالك"}, {u"يحيى"}})}},
        {"the report named after the name", u"حدثنا عثمان ثنا حفص عن الأعمش بهذا الحديث وحديثه أتم قال: كذا",
         {route({{u"عثمان"}, {u"حفص"}, {u"الأعمش"}})}},
        {"a particle of the report is no name",
         u"حدثنا إسماعيل ثنا خلف ثنا أبو هاشم قال قال لولا حديث ابن بريدة عن أبيه قال * كذا",
         {route({{u"إسماعيل"}, {u"خلف"}, {u"أبو هاشم"}})}},
        {"«حدثنا» the report's sentence governs opens no chain",
         u"حدثنا علي عن أنس قال: قال عمر كما حدثنا به أبو هريرة عن كعب إن الله كذا",
         {route({{u"علي"}, {u"أنس"}})}},
        {"«يحدثنا» in the report opens no chain",
         u"حدثنا علي عن أنس قال: كان رسول الله يحدثنا عن بني إسرائيل عن موسى كذا",
         {route({{u"علي"}, {u"أنس"}})}},
        {"which man he is not", u"حدثنا علي عن سليمان عن أبي عثمان وليس بالنهدي عن أبيه عن معقل قال: كذا",
         {route({{u"علي"}, {u"سليمان"}, {u"أبو عثمان"}, {u"والد أبي عثمان"}, {u"معقل"}})}},
        {"what the report says of the men", u"حدثنا أبو بكر ثنا أبو خالد عن زيد بن ضميرة عن أبيه وعمه وكانا شهدا حنينا قالا * كذا",
         {route({{u"أبو بكر"}, {u"أبو خالد"}, {u"زيد بن ضميرة"}, {u"ضميرة", u"عم زيد بن ضميرة"}})}},
        {"all of them heard him", u"حدثنا علي ثنا وكيع وأبو معاوية كلهم عن الأعمش قال: كذا",
         {route({{u"علي"}, {u"وكيع", u"أبو معاوية"}, {u"الأعمش"}})}},
        {"…and tell it from the next one", u"حدثني يحيى عن مالك عن زيد عن عطاء وعن بسر كلهم يحدثونه عن أبي هريرة قال: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"زيد"}, {u"عطاء", u"بسر"}, {u"أبو هريرة"}})}},
        {"a demonstrative after a name", u"حدثنا علي ثنا حماد عن الحسن هذه الآية قال: كذا",
         {route({{u"علي"}, {u"حماد"}, {u"الحسن"}})}},
        {"one asking", u"حدثني يحيى عن مالك أنه سمع ابن شهاب يسأل: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"ابن شهاب"}})}},
        {"«ومن» after a name", u"حدثنا علي ثنا سفيان عن قتادة ومن تولى عن ذلك قال: كذا",
         {route({{u"علي"}, {u"سفيان"}, {u"قتادة"}})}},
        {"no name begins with «من»", u"حدثنا علي عن نافع أو من التابعين عن رجل قال: كذا",
         {route({{u"علي"}, {u"نافع"}})}},
        {"a description after the name", u"حدثنا يحيى عن مالك عن أم سلمة زوج النبي أن رسول الله قال * كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"أم سلمة"}})}},
        {"the verse a report explains", u"حدثنا بشر قال حدثنا يزيد عن قتادة قوله عز وجل: {ومن كفر} قال: كذا",
         {route({{u"بشر"}, {u"يزيد"}, {u"قتادة"}})}},
        {"a preposition after a name", u"حدثنا إبراهيم ثنا عطاء قال سمعت عليا على منبر الكوفة يقول * كذا",
         {route({{u"إبراهيم"}, {u"عطاء"}, {u"علي"}})}},
        {"…but «على» is a name after a kunya or before «بن»",
         u"حدثنا أبو على الهمداني عن أبي الحسن على بن محمد قال: كذا",
         {route({{u"أبو على الهمداني"}, {u"أبو الحسن على بن محمد"}})}},
        {"how the report came, after the name", u"حدثنا علي ثنا شعبة عن قتادة عن أنس بن مالك مرفوعا ورواه غيره عن الحسن",
         {route({{u"علي"}, {u"شعبة"}, {u"قتادة"}, {u"أنس بن مالك"}})}},
        {"the story told", u"حدثنا مسدد ثنا يحيى عن أنس بهذه القصة قال: كذا",
         {route({{u"مسدد"}, {u"يحيى"}, {u"أنس"}})}},
        {"belonging to a man not named", u"حدثنا علي حدثني فلان لرجل من أصحاب النبي عن النبي قال: كذا",
         {route({{u"علي"}, {u"فلان"}})}},
        {"a relative described, not heard",
         u"حدثنا سهل ثنا أبو مكين حدثني إياس بن الحارث بن المعيقيب وجده من قبل أمه أبو ذباب عن جده قال: كذا",
         {route({{u"سهل"}, {u"أبو مكين"}, {u"إياس بن الحارث بن المعيقيب"}, {u"المعيقيب"}})}},
        {"…and one described after «و»",
         u"حدثنا عقبة ثنا يحيى حدثني إسماعيل بن كثير عن عاصم بن لقيط بن صبرة عن أبيه وافد بني المنتفق أنه أتى عائشة * كذا",
         {route({{u"عقبة"}, {u"يحيى"}, {u"إسماعيل بن كثير"}, {u"عاصم بن لقيط بن صبرة"}, {u"لقيط بن صبرة"}})}},
        {"whom the compiler doubts", u"حدثنا عبد الله ثنا المحاربي عن سلام بن سليم أو سلم شك أبو الحسن وأظنه هو أبو الأحوص عن حميد عن أنس قال: كذا",
         {route({{u"عبد الله"}, {u"المحاربي"}, {u"سلام بن سليم", u"سلم"}, {u"حميد"}, {u"أنس"}})}},
        {"what a man is called", u"حدثنا علي حدثنا أبو النعمان محمد بن الفضل السدوسي، ولقبه عارم، حدثنا حماد بن زيد قال: كذا",
         {route({{u"علي"}, {u"أبو النعمان محمد بن الفضل السدوسي"}, {u"حماد بن زيد"}})}},
        {"an oath in the narrator's words",
         u"حدثنا عطية قال سمعت عبد الرحمن قال حدثني أبو عامر أو أبو مالك والله يمين أخرى ما كذبني أنه سمع رسول الله يقول * كذا",
         {route({{u"عطية"}, {u"عبد الرحمن"}, {u"أبو عامر", u"أبو مالك"}})}},
        {"words the book writes often and in no name", u"حدثنا علي ثنا الحسن منذ أربعين سنة عن أبي هريرة قال: كذا",
         {route({{u"علي"}, {u"الحسن"}, {u"أبو هريرة"}})}, {u(u"منذ")}},
        {"…and where they were", u"حدثنا علي ثنا سعيد بن أبي سعيد ونحن ببيروت عن أنس قال: كذا",
         {route({{u"علي"}, {u"سعيد بن أبي سعيد"}, {u"أنس"}})}, {u(u"نحن")}},
        {"…and a narrator named before them stays", u"حدثنا علي ثنا يزيد وسليمان بن حرب وعارم والمعنى واحد قالوا ثنا حماد قال: كذا",
         {route({{u"علي"}, {u"يزيد", u"سليمان بن حرب", u"عارم"}, {u"حماد"}})}, {u(u"واحد")}},
        {"…even where a by-name ends them", u"حدثنا القعنبي عن مالك عن عطاء عن أبي هريرة كذا عند القاضي قال: كذا",
         {route({{u"القعنبي"}, {u"مالك"}, {u"عطاء"}, {u"أبو هريرة"}})}, {u(u"كذا")}},
        {"…and his clan after «بني»", u"حدثنا معمر عن عمر بن معتب عن أبي الحسن مولى بني نوفل قال: كذا",
         {route({{u"معمر"}, {u"عمر بن معتب"}, {u"أبو الحسن مولى بني نوفل"}})}, {u(u"نوفل")}},
        {"…but what the man was stays his", u"حدثنا علي ثنا الحسن قاضي الرقة عن أنس قال: كذا",
         {route({{u"علي"}, {u"الحسن قاضي الرقة"}, {u"أنس"}})}, {u(u"قاضي")}},
        {"…and a man they describe is not named", u"حدثنا علي ثنا سفيان عن رجلين من بني بكر عن أنس قال كذا",
         {route({{u"علي"}, {u"سفيان"}}), route({{u"أنس"}})}, {u(u"رجلين")}},
        {"several, none named", u"حدثنا سليمان أخبرنا ابن وهب حدثني أبو صخر أن صفوان بن سليم أخبره عن عدة من أبناء أصحاب رسول الله عن آبائهم دنية عن رسول الله قال * كذا",
         {route({{u"سليمان"}, {u"ابن وهب"}, {u"أبو صخر"}, {u"صفوان بن سليم"}}), route({{u"رسول الله"}})}},
        {"…and others beside the named", u"حدثنا أبو حاتم ثنا يحيى بن صالح وبن نفيل وغيرهما قالوا ثنا زهير عن الأعمش قال: كذا",
         {route({{u"أبو حاتم"}, {u"يحيى بن صالح", u"بن نفيل"}, {u"زهير"}, {u"الأعمش"}})}},
        {"…and elders of a town", u"حدثني بكر قال سمعت محمد بن يوسف يحدث عن مشايخ من أهل عسقلان أن الروم أخربت عسقلان",
         {route({{u"بكر"}, {u"محمد بن يوسف"}})}},
        {"a by-name of two", u"حدثنا حرملة بن يحيى وأحمد بن عيسى المصريان قالا ثنا ابن وهب عن ابن جريج قال: كذا",
         {route({{u"حرملة بن يحيى", u"أحمد بن عيسى"}, {u"ابن وهب"}, {u"ابن جريج"}})}},
        {"they tell it on without a joint word",
         u"حدثنا قتيبة ثنا زيد عن عطاء بن يسار وعن بسر بن سعيد وعن الأعرج يحدثونه عن أبي هريرة قال: كذا",
         {route({{u"قتيبة"}, {u"زيد"}, {u"عطاء بن يسار", u"بسر بن سعيد", u"الأعرج"}, {u"أبو هريرة"}})}},
        {"whom a narrator thinks it was", u"حدثنا محمد ثنا الهيثم ثنا شريك عن منصور ظنه عن طلحة عن خيثمة قال: كذا",
         {route({{u"محمد"}, {u"الهيثم"}, {u"شريك"}, {u"منصور"}, {u"طلحة"}, {u"خيثمة"}})}},
        {"the verse explained, on a page that asks «عن قوله»",
         u"سئل داود بن أبي هند، عن قوله: {وإن تبدوا} قال كذا\n226 - حدثنا علي بن عبد العزيز، قال: حدثنا الأثرم، عن أبي عبيدة، قوله جل وعز : {وأخر متشابهات} كذا",
         {route({{u"علي بن عبد العزيز"}, {u"الأثرم"}, {u"أبو عبيدة"}})}},
        {"whose wording it is", u"حدثنا عثمان بن أبي شيبة وهناد لفظه قالا ثنا وكيع عن سفيان قال: كذا",
         {route({{u"عثمان بن أبي شيبة", u"هناد"}, {u"وكيع"}, {u"سفيان"}})}},
        {"two the speaker names", u"حدثنا محمد بن سليمان الأنباري قال قال وكيع وبن عيينة * يعني يستغني به",
         {route({{u"محمد بن سليمان الأنباري"}, {u"وكيع", u"بن عيينة"}})}},
        {"«قال زعم فلان» names the next narrator", u"حدثنا هناد ثنا عبدة قال زعم شريك عن منصور عن إبراهيم قال: كذا",
         {route({{u"هناد"}, {u"عبدة"}, {u"شريك"}, {u"منصور"}, {u"إبراهيم"}})}},
        {"an edition's stray letter inside a name: the route stops at it",
         u"حدثنا محمد ثنا سليمان بن حرب ن حماد بن زيد عن أيوب عن نافع قال: كذا",
         {route({{u"محمد"}, {u"سليمان بن حرب"}}), route({{u"أيوب"}, {u"نافع"}})}},
        {"…and one after a name, read past", u"حدثنا محمد عن ابن جريج أخبرني عطاء أنه سمع جابرا يحدثنا عن ابن عباس قال: كذا",
         {route({{u"محمد"}, {u"ابن جريج"}, {u"عطاء"}, {u"جابر"}, {u"ابن عباس"}})}},
        {"a verb and its pronoun after a name", u"حدثنا أحمد ثنا يحيى ثنا خالد بن يزيد لقيته بمكة قال حدثني نافع قال: كذا",
         {route({{u"أحمد"}, {u"يحيى"}, {u"خالد بن يزيد"}, {u"نافع"}})}},
        {"a preposition before a word with «ال» after a name",
         u"حدثنا علي ثنا حماد بن زيد بالبصرة قال حدثنا أيوب عن نافع قال: كذا",
         {route({{u"علي"}, {u"حماد بن زيد"}, {u"أيوب"}, {u"نافع"}})}},
        {"a noun and its pronoun names no one", u"حدثنا داود ثنا أشياخنا عن سليم عن أنس قال: كذا",
         {route({{u"داود"}}), route({{u"سليم"}, {u"أنس"}})}},
        {"a preposition after the name of the one who speaks", u"حدثنا وكيع عن سفيان عن نافع قال قال عمر بالجابية: كذا",
         {route({{u"وكيع"}, {u"سفيان"}, {u"نافع"}, {u"عمر"}})}},
        {"a kunya's genitive after «عن» ends before a verb", u"حدثنا علي عن الأغر عن أبي هريرة وأبي سعيد يشهدان به على النبي قال: كذا",
         {route({{u"علي"}, {u"الأغر"}, {u"أبو هريرة", u"أبو سعيد"}})}},
        {"whose client he was, and who heard beside him",
         u"حدثنا وكيع عن عبد العزيز عن أبي علقمة مولاهم وعبد الرحمن بن عبد الله الغافقي عن ابن عمر قال: كذا",
         {route({{u"وكيع"}, {u"عبد العزيز"}, {u"أبو علقمة", u"عبد الرحمن بن عبد الله الغافقي"}, {u"ابن عمر"}})}},
        {"a remark on the wording, and «أن» after it to the man who told them",
         u"حدثنا حفص ثنا شعبة ح وثنا عبد السلام وبن كثير المعنى أن سليمان بن المغيرة أخبرهم عن حميد بن هلال عن أبي ذر قال: كذا",
         {route({{u"حفص"}, {u"شعبة"}, {u"حميد بن هلال"}, {u"أبو ذر"}}),
          route({{u"عبد السلام", u"بن كثير"}, {u"سليمان بن المغيرة"}, {u"حميد بن هلال"}, {u"أبو ذر"}})}},
        {"the Prophet's name, which the report follows, and nobody after him his teacher",
         u"حدثنا علي عن أبي سعيد قال سمعت رسول الله ينهى عن نكاحين: كذا. "
         u"حدثنا أحمد عن أبيه قال سمعت رسول الله سئل عن مس الذكر فقال: كذا. "
         u"أخبرنا مالك عن يحيى عن عمرة عن عائشة عن النبي 5 وأخبرنا مالك عن هشام عن عروة عن عائشة قالت: كذا",
         {route({{u"علي"}, {u"أبو سعيد"}, {u"رسول الله"}}), route({{u"أحمد"}, {u"والد أحمد"}, {u"رسول الله"}}),
          route({{u"مالك"}, {u"يحيى"}, {u"عمرة"}, {u"عائشة"}, {u"النبي"}}),
          route({{u"مالك"}, {u"هشام"}, {u"عروة"}, {u"عائشة"}})}},
        {"…but a relation and its pronoun before her name",
         u"حدثنا مالك عن عبد الله بن أبي بكر عن امرأته فاطمة بنت عمارة عن عمرة قالت: كذا",
         {route({{u"مالك"}, {u"عبد الله بن أبي بكر"}, {u"فاطمة بنت عمارة"}, {u"عمرة"}})}},
        {"…and the narrator's own relation before hers, or before men not named",
         u"حدثنا أبو كريب ثنا زيد بن الحباب عن جعفر بن برد حدثتني مولاتي أم سالم الراسبية قالت: كذا. "
         u"حدثنا هشيم عن أبي بشر عن أبي عمير قال حدثني عمومتي من الأنصار قالوا: كذا. "
         u"حدثنا وكيع عن محمد بن قيس قال حدثتني والدتي أم الحكم أن عليا ألحقها. "
         u"حدثنا عبد الرزاق أخبرني بن خثيم قال سمعت سعيد بن جبير ومجاهدا يحدثان عن بن عباس * في البكر",
         {route({{u"أبو كريب"}, {u"زيد بن الحباب"}, {u"جعفر بن برد"}, {u"أم سالم الراسبية"}}),
          route({{u"هشيم"}, {u"أبو بشر"}, {u"أبو عمير"}}), route({{u"وكيع"}, {u"محمد بن قيس"}, {u"أم الحكم"}}),
          route({{u"عبد الرزاق"}, {u"بن خثيم"}, {u"سعيد بن جبير", u"مجاهد"}, {u"بن عباس"}})}},
        {"a man not named, or one spoken to, who speaks in the report",
         u"حدثنا محمد ثنا عبد الرزاق عن منصور عن عبد الله قال قال رجل لرسول الله: كيف لي. "
         u"حدثنا علي عن إبراهيم عن سلمان قال قال له بعض المشركين وهم يستهزئون به: إني أرى. "
         u"حدثنا عثمان ثنا عفان ثنا حماد أخبرنا ثابت عن أنس قال قال الناس * يا رسول الله غلا السعر",
         {route({{u"محمد"}, {u"عبد الرزاق"}, {u"منصور"}, {u"عبد الله"}}), route({{u"علي"}, {u"إبراهيم"}, {u"سلمان"}}),
          route({{u"عثمان"}, {u"عفان"}, {u"حماد"}, {u"ثابت"}, {u"أنس"}})}},
        {"a verb of telling after a name, and one the narrator was told by a man not named",
         u"حدثنا محمد ثنا عبيدة عن الأسود بن قيس عن نبيح العنزي عن جابر بن عبد الله حدث عن رسول الله * أنه أراد. "
         u"حدثنا محمود ثنا مروان ثنا محمد بن مهاجر حدثني العباس بن سالم الدمشقي نبئت عن أبي سلام الحبشي قال: كذا",
         {route({{u"محمد"}, {u"عبيدة"}, {u"الأسود بن قيس"}, {u"نبيح العنزي"}, {u"جابر بن عبد الله"}, {u"رسول الله"}}),
          route({{u"محمود"}, {u"مروان"}, {u"محمد بن مهاجر"}, {u"العباس بن سالم الدمشقي"}}), route({{u"أبو سلام الحبشي"}})}},
        {"…but a man named who speaks to the narrator tells him",
         u"حدثنا علي ثنا أبو أسامة عن مطرف بن عبد الله قال قال لي عمران بن الحصين * إني أحدثك",
         {route({{u"علي"}, {u"أبو أسامة"}, {u"مطرف بن عبد الله"}, {u"عمران بن الحصين"}})}},
    });
}

// «منذ» and «سنة» are written often and never in a name; a word a name is
// made of («علي», «محمد»), one heard from («أنس»), the link words, a joining
// word and a by-name the book writes after a name are not the report's. A
// word too rare to tell, or written once beside «بن», is not either.
TEST(IsnadText, aBookTakesForTheReportsTheWordsItWritesOftenAndInNoName)
{
    // One page's text, reused for every count below; «منذ» and «سنة» appear outside any name, the
    // other words inside names or as link words.
    const QString page = QStringLiteral(u"حدثنا علي بن محمد الهمداني منذ سنة وابن عمر عن أنس قال: كذا");
    // At exactly kOften pages the words in no name become report words, «سنة» coming back folded
    // as «سنه»; the names, the link words and «وابن» are not among them.
    EXPECT_EQ(pagesOf(page, Isnad::BookWords::kOften).reportWords(), folded({u"منذ", u"سنه", u"قال", u"كذا"}));
    // One page fewer and no word qualifies, so kOften is the least page count that does.
    EXPECT_TRUE(pagesOf(page, Isnad::BookWords::kOften - 1).reportWords().isEmpty());

    // Starts from the same kOften pages whose report words include «سنه».
    Isnad::BookWords once = pagesOf(page, Isnad::BookWords::kOften);
    Isnad::BookWords named;
    // A single page that writes «سنة» as a name, directly before «بن».
    named.addText(QStringLiteral(u"حدثنا سنة بن علي قال"));
    once.add(named);
    // That one page is enough to take «سنه» out of the report words while the other three stay.
    EXPECT_EQ(once.reportWords(), folded({u"منذ", u"قال", u"كذا"}));

    // Opening names in a tenth of its uses after a link word, it is one.
    Isnad::BookWords opens = pagesOf(QStringLiteral(u"قال رسول الله"), 9 * Isnad::BookWords::kOften);
    // Now رسول is used 10 × kOften times, kOften of them after the link word عن: a tenth of its
    // uses.
    opens.add(pagesOf(QStringLiteral(u"عن رسول الله"), Isnad::BookWords::kOften));
    // At a tenth after a link word it counts as opening names, so it is no report word.
    EXPECT_FALSE(opens.reportWords().contains(QStringLiteral(u"رسول")));
    // Two kOften more uses after قال make 12 × kOften uses, still only kOften after عن: one in
    // twelve.
    opens.add(pagesOf(QStringLiteral(u"قال رسول الله"), 2 * Isnad::BookWords::kOften));
    // Below a tenth after a link word, رسول becomes a report word.
    EXPECT_TRUE(opens.reportWords().contains(QStringLiteral(u"رسول")));

    // «وحماد»: "and" glued to a name the book writes ten times as often
    // alone; «واسع», whose rest the book writes in no name, is a name.
    Isnad::BookWords glued = pagesOf(QStringLiteral(u"حدثنا يزيد ثنا حماد قال"), 10);
    // Ten pages with حماد alone, then one page holding both «واسع بن حبان» and «وحماد بن سلمة»:
    // ten uses alone to one glued.
    glued.add(pagesOf(QStringLiteral(u"عن عمه واسع بن حبان عن أبيه وحماد بن سلمة"), 1));
    // Intersected with the two words of interest so other entries of gluedAnds do not matter:
    // «وحماد» is glued, «واسع» is not, since the book writes its rest in no name.
    EXPECT_EQ(glued.gluedAnds() & folded({u"وحماد", u"واسع"}), folded({u"وحماد"}));
    // A second glued page makes it ten uses alone to two glued, five to one.
    glued.add(pagesOf(QStringLiteral(u"عن أبيه وحماد بن سلمة"), 1));
    // No longer ten times as often alone, so «وحماد» drops out of gluedAnds.
    EXPECT_FALSE(glued.gluedAnds().contains(QStringLiteral(u"وحماد")));
}

// A chapter heading or the footnote rule ends every chain before it.
TEST(IsnadText, aChapterHeadingEndsTheChainsBeforeIt)
{
    // In the footnote case the «حدثنا» below the underscores opens nothing: the only route is the
    // one above them, with «عن أبيه» filled as عبد الله بن يعلى from the student's lineage.
    expectFiledChains({
        {"a titled heading", u"حدثنا علي عن حماد عن أنس باب الصلاة في الثوب حدثنا مسدد عن يحيى قال: كذا",
         {route({{u"علي"}, {u"حماد"}, {u"أنس"}}), route({{u"مسدد"}, {u"يحيى"}})}},
        {"a numbered heading", u"حدثنا علي عن حماد عن عائشة 12 باب إخراج المشركين حدثنا مسدد عن يحيى قال: كذا",
         {route({{u"علي"}, {u"حماد"}, {u"عائشة"}}), route({{u"مسدد"}, {u"يحيى"}})}},
        {"the page's footnotes",
         u"حدثنى عمر بن عبد الله بن يعلى، عن أبيه __________ (1) قبين، بضم القاف. (2) حدثنا زيد عن عمرو",
         {route({{u"عمر بن عبد الله بن يعلى"}, {u"عبد الله بن يعلى"}})}},
    });
    // hasIsnad agrees: an opener found only below the footnote rule does not count.
    EXPECT_FALSE(Isnad::hasIsnad(u(u"كذا __________ (1) حدثنا زيد عن عمرو")));
}

// Kin words such as أبيه, عمه, جده and أمه are filed as one man per student: by name where the
// text or the student's lineage gives it, otherwise as the kin word plus the student's name, such
// as «والد أبي سهيل».
TEST(IsnadText, kinWordsNameOneManForEachStudent)
{
    // Trace «عن عمرو بن يحيى عن أبيه» twice: the father is يحيى both times, the same man, and with
    // «وحماد» glued the «و» splits حماد off to stand beside him. Two unnamed grandfathers, «جديه»,
    // are filed as the single place «جد الربيع بن أنس».
    expectFiledChains({
        {"a kin word before the name", u"حدثنا هشام عن خالد عن أبيه جبير بن نفير قال: كذا",
         {route({{u"هشام"}, {u"خالد"}, {u"جبير بن نفير"}})}},
        {"an uncle named", u"حدثني يحيى عن مالك عن عمه أبي سهيل عن أبيه قال: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"أبو سهيل"}, {u"والد أبي سهيل"}})}},
        {"a father his son's name gives is no man the route has already",
         u"حدثني يحيى عن مالك عن عمه أبي سهيل بن مالك عن أبيه قال: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"أبو سهيل بن مالك"}, {u"والد أبي سهيل بن مالك"}})}},
        {"…but the same student's father again is the same man",
         u"حدثنا يزيد ثنا سفيان عن عمرو بن يحيى عن أبيه وحماد بن سلمة عن عمرو بن يحيى عن أبيه عن أبي سعيد قال: كذا",
         {route({{u"يزيد"}, {u"سفيان"}, {u"عمرو بن يحيى"}, {u"يحيى", u"حماد بن سلمة"}, {u"عمرو بن يحيى"}, {u"يحيى"},
                 {u"أبو سعيد"}})},
         {},
         names({u"وحماد"})},
        {"two uncles, named", u"حدثنا أبو بكر عن عطاء عن صفوان بن عبد الله عن عميه يعلى وسلمة ابني أمية قالا: كذا",
         {route({{u"أبو بكر"}, {u"عطاء"}, {u"صفوان بن عبد الله"}, {u"يعلى بن أمية", u"سلمة بن أمية"}})}},
        {"two grandfathers, unnamed", u"حدثنا زهير ثنا أبو جعفر عن الربيع بن أنس عن جديه قالا: كذا",
         {route({{u"زهير"}, {u"أبو جعفر"}, {u"الربيع بن أنس"}, {u"جد الربيع بن أنس"}})}},
        {"a grandfather", u"حدثنا علي ثنا محمد ثنا المقبري عن جده عن أبي هريرة قال: كذا",
         {route({{u"علي"}, {u"محمد"}, {u"المقبري"}, {u"جد المقبري"}, {u"أبو هريرة"}})}},
        {"a grandfather the name gives", u"حدثنا علي عن عمار بن سعد بن عائذ عن جده قال: كذا",
         {route({{u"علي"}, {u"عمار بن سعد بن عائذ"}, {u"عائذ"}})}},
        {"a mother, a brother", u"حدثنا علي عن ابن أبي مليكة عن أمه عن أخيه عن عائشة قال: كذا",
         {route({{u"علي"}, {u"ابن أبي مليكة"}, {u"والدة ابن أبي مليكة"}, {u"أخو والدة ابن أبي مليكة"}, {u"عائشة"}})}},
        {"a grandfather named by his father", u"حدثنا أبو بكر عن علي عن جده ابن عباس قال: كذا",
         {route({{u"أبو بكر"}, {u"علي"}, {u"ابن عباس"}})}},
        {"a kin word described by her lineage stays", u"حدثنا يزيد عن رباح أنه سمع جدته بنت سعيد قال: كذا",
         {route({{u"يزيد"}, {u"رباح"}, {u"جدته بنت سعيد"}})}},
        {"a relation and «له» are his kin word", u"حدثنا علي عن زيد عن عبد الجليل عن عم له بدري عن أبي هريرة قال: كذا",
         {route({{u"علي"}, {u"زيد"}, {u"عبد الجليل"}, {u"عم عبد الجليل"}, {u"أبو هريرة"}})}},
        {"the ل of belonging before a kunya", u"حدثنا النفيلي عن زيد عن ابن لأبي واقد الليثي عن أبيه قال: كذا",
         {route({{u"النفيلي"}, {u"زيد"}, {u"ابن أبي واقد الليثي"}, {u"أبو واقد الليثي"}})}},
        {"the ل of belonging after a relation", u"حدثنا مسدد عن ربعي عن أخت لحذيفة قال: كذا",
         {route({{u"مسدد"}, {u"ربعي"}, {u"أخت حذيفة"}})}},
        {"a relative's relative, named", u"حدثنا قتيبة ثنا رفاعة بن يحيى عن عم أبيه معاذ بن رفاعة عن أبيه قال: كذا",
         {route({{u"قتيبة"}, {u"رفاعة بن يحيى"}, {u"معاذ بن رفاعة"}, {u"رفاعة"}})}},
        {"a kin word, her relation and her name", u"حدثنا روح عن أبيه عنبسة عن جدته أم أبيه أم عياش وكانت أمة لرقية قالت * كذا",
         {route({{u"روح"}, {u"عنبسة"}, {u"أم عياش"}})}},
        {"a kin word no student is named before", u"قال رجل من أهله: حدثني أبي عن عامر عن أنس قال: كذا",
         {route({{u"عامر"}, {u"أنس"}})}},
        {"a student named bare is the man the page names in full",
         u"حدثنا عمر بن حفص بن غياث حدثنا أبي عن الأعمش قال: كذا. حدثنا عمر حدثنا أبي عن إبراهيم قال: كذا",
         {route({{u"عمر بن حفص بن غياث"}, {u"حفص بن غياث"}, {u"الأعمش"}}),
          route({{u"عمر"}, {u"حفص بن غياث"}, {u"إبراهيم"}})}},
        {"…unless it names two such men", u"حدثنا عمر بن حفص عن الأعمش قال: كذا. حدثنا عمر بن أبي سلمة عن الزهري قال: كذا. حدثنا عمر عن أبيه قال: كذا",
         {route({{u"عمر بن حفص"}, {u"الأعمش"}}), route({{u"عمر بن أبي سلمة"}, {u"الزهري"}}),
          route({{u"عمر"}, {u"والد عمر"}})}},
        {"a by-name after a lineage is the student's",
         u"حدثنا أحمد ثنا عمار بن شعيب بن عبد الله بن الزبيب العنبري عن أبيه قال: كذا",
         {route({{u"أحمد"}, {u"عمار بن شعيب بن عبد الله بن الزبيب العنبري"}, {u"شعيب بن عبد الله بن الزبيب"}})}},
        {"…but not a word that may be his own name's",
         u"حدثنا أحمد ثنا يحيى بن المقدام بن معد يكرب عن أبيه قال: كذا. حدثنا علي ثنا موسى بن طلحة بن عبيد الله عن أبيه قال: كذا",
         {route({{u"أحمد"}, {u"يحيى بن المقدام بن معد يكرب"}, {u"المقدام بن معد يكرب"}}),
          route({{u"علي"}, {u"موسى بن طلحة بن عبيد الله"}, {u"طلحة بن عبيد الله"}})}},
        {"a lone father's name with a by-name may be the son's alone",
         u"حدثنا أحمد ثنا مخلد بن عمير الأنصاري عن أبيه قال: كذا. حدثنا علي ثنا يونس بن عمير عن أبيه قال: كذا",
         {route({{u"أحمد"}, {u"مخلد بن عمير الأنصاري"}, {u"والد مخلد بن عمير الأنصاري"}}),
          route({{u"علي"}, {u"يونس بن عمير"}, {u"عمير"}})}},
        {"…his father's too where the page names him so",
         u"حدثنا أحمد ثنا عمار بن شعيب بن الزبيب العنبري عن أبيه قال: كذا. حدثنا علي عن شعيب بن الزبيب العنبري قال: كذا",
         {route({{u"أحمد"}, {u"عمار بن شعيب بن الزبيب العنبري"}, {u"شعيب بن الزبيب العنبري"}}),
          route({{u"علي"}, {u"شعيب بن الزبيب العنبري"}})}},
        {"relatives heard together are one man's", u"حدثنا هارون ثنا عبد الله بن إدريس عن أبيه وعمه عن جده قال: كذا",
         {route({{u"هارون"}, {u"عبد الله بن إدريس"}, {u"إدريس", u"عم عبد الله بن إدريس"}, {u"جد عبد الله بن إدريس"}})}},
        {"«ابنه» with the pronoun's ه is his son; «ابنة» a daughter of",
         u"حدثنا علي ثنا عاصم بن بهدلة عن ابنه زيد عن أنس قال: كذا. حدثنا علي عن ابنة كعب بن مالك قال: كذا. "
         u"حدثنا علي عن عاصم عن ابنه عن أنس قال: كذا",
         {route({{u"علي"}, {u"عاصم بن بهدلة"}, {u"زيد"}, {u"أنس"}}), route({{u"علي"}, {u"ابنة كعب بن مالك"}}),
          route({{u"علي"}, {u"عاصم"}, {u"ابن عاصم بن بهدلة"}, {u"أنس"}})}},
        {"a kin word and a word of no name after it, and a kin word and his name's accusative",
         u"حدثنا يحيى عن مالك عن محمد بن أبي بكر بن حزم أنه سمع أباه كثيرا يقول: كذا. "
         u"حدثنا علي ثنا إسماعيل حدثني أبو عمرو بن محمد بن حريث أنه سمع جده حريثا يحدث عن أبي هريرة قال: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"محمد بن أبي بكر بن حزم"}, {u"أبو بكر بن حزم"}}),
          route({{u"علي"}, {u"إسماعيل"}, {u"أبو عمرو بن محمد بن حريث"}, {u"حريث"}, {u"أبو هريرة"}})}},
        {"a kin word of the man spoken to, and his name", u"حدثنا علي ثنا شعبة أخبرني أبوك سالم بن عمرو عن أنس قال: كذا",
         {route({{u"علي"}, {u"شعبة"}, {u"سالم بن عمرو"}, {u"أنس"}})}},
    });
    // Once the library names his father, a student's fallback is that man.
    // A student named with his father gives him: by-names and all where the
    // library files him so, bare where one man alone is filed so or none is
    // (يزداد). A lone given name other men's names begin with names none of
    // them (مالك).
    const QHash<QString, QString> named = Isnad::namedFallbacks(
        names({u"والد سهيل", u"سهيل بن أبي صالح", u"أبو صالح", u"والد سالم", u"سالم بن عبد الله",
               u"سالم بن أبي الجعد", u"عبد الله", u"والد زيد", u"والد مخلد بن عمير الأنصاري", u"عمير الأنصاري",
               u"والد خالد بن أبي صالح الكوفي", u"أبو صالح الحنفي", u"والد بكر بن هبيرة المدني", u"هبيرة",
               u"والد عيسى بن يزداد اليماني", u"والد أبي سهيل", u"أبو سهيل بن مالك", u"مالك", u"مالك بن أنس"}));
    // Four fathers get a fallback; «والد سهيل» maps to أبو صالح, read from «سهيل بن أبي صالح» with
    // the genitive «أبي» made «أبو». The other father entries have no key in the hash at all, so a
    // lookup with a default keeps their name as it is.
    EXPECT_EQ(named, (QHash<QString, QString>{{u(u"والد سهيل"), u(u"أبو صالح")},
                                              {u(u"والد مخلد بن عمير الأنصاري"), u(u"عمير الأنصاري")},
                                              {u(u"والد بكر بن هبيرة المدني"), u(u"هبيرة")},
                                              {u(u"والد عيسى بن يزداد اليماني"), u(u"يزداد")}}));
}

// How «و», «وعن», «ح», «قالا» and «أو» join routes: some put several names at one place, others
// open a second route that is completed from the first where the two meet.
TEST(IsnadText, routesAreParallelWhereTheTextJoinsThem)
{
    // Trace of the first «قالا» case: the route before ح stops at أيوب, the route after it reaches
    // أيوب too, so the first is completed with ابن أبي مليكة and عائشة. In the يحيى case the first
    // route is not joined at its own يحيى; the tail from the second route's يحيى is appended after
    // هشام.
    expectFiledChains({
        {"«وعن» besides a teacher", u"حدثنا مالك عن نافع وعن عبد الله بن دينار عن ابن عمر قال: كذا",
         {route({{u"مالك"}, {u"نافع", u"عبد الله بن دينار"}, {u"ابن عمر"}})}},
        {"«وعن» after a full stop opens a route of its own",
         u"حدثنا أحمد ثنا عبد العزيز عن العلاء عن أبي هريرة. وعن سهيل عن نافع عن ابن عمر قال: كذا",
         {route({{u"أحمد"}, {u"عبد العزيز"}, {u"العلاء"}, {u"أبو هريرة"}}),
          route({{u"سهيل"}, {u"نافع"}, {u"ابن عمر"}})}},
        {"a «وعن» route that ends where the route before does is its student's",
         u"حدثنا أحمد ثنا عبد العزيز عن العلاء عن أبيه عن أبي هريرة وعن سهيل عن أبيه عن أبي هريرة قال: كذا",
         {route({{u"أحمد"}, {u"عبد العزيز"}, {u"العلاء"}, {u"والد العلاء"}, {u"أبو هريرة"}}),
          route({{u"أحمد"}, {u"عبد العزيز"}, {u"سهيل"}, {u"والد سهيل"}, {u"أبو هريرة"}})}},
        {"…after a full stop too",
         u"حدثنا أحمد ثنا عبد العزيز عن العلاء عن أبي هريرة. وعن سهيل عن أبي هريرة قال: كذا",
         {route({{u"أحمد"}, {u"عبد العزيز"}, {u"العلاء"}, {u"أبو هريرة"}}),
          route({{u"أحمد"}, {u"عبد العزيز"}, {u"سهيل"}, {u"أبو هريرة"}})}},
        {"«قالا» after two narrators is theirs: the route before ح meets this one where it stopped",
         u"حدثنا محمد ثنا إسماعيل ثنا أيوب ح وحدثنا أحمد ويحيى قالا ثنا عبد الوهاب ثنا أيوب عن ابن أبي مليكة "
         u"عن عائشة قالت: كذا",
         {route({{u"محمد"}, {u"إسماعيل"}, {u"أيوب"}, {u"ابن أبي مليكة"}, {u"عائشة"}}),
          route({{u"أحمد", u"يحيى"}, {u"عبد الوهاب"}, {u"أيوب"}, {u"ابن أبي مليكة"}, {u"عائشة"}})}},
        {"…where it stopped at a shorter form of his name",
         u"حدثنا هشام ثنا عبد الحميد ثنا الأوزاعي حدثني يحيى بن سعيد الأنصاري ح وحدثنا أبو بكر ومحمد قالا ثنا يزيد أنا يحيى بن سعيد "
         u"أن محمد بن يحيى بن حبان أخبره أن عمه واسع بن حبان أخبره أن عبد الله بن عمر قال: كذا",
         {route({{u"هشام"}, {u"عبد الحميد"}, {u"الأوزاعي"}, {u"يحيى بن سعيد الأنصاري"}, {u"محمد بن يحيى بن حبان"},
                 {u"واسع بن حبان"}}),
          route({{u"أبو بكر", u"محمد"}, {u"يزيد"}, {u"يحيى بن سعيد"}, {u"محمد بن يحيى بن حبان"}, {u"واسع بن حبان"}})}},
        {"…where it met it at a man before its stop",
         u"حدثنا موسى ثنا حماد عن محمد بن جعفر عن زياد بن ضميرة ح وحدثنا وهب ثنا ابن وهب عن عبد الرحمن عن محمد بن "
         u"جعفر عن زياد بن سعد بن ضميرة عن عروة قال: كذا",
         {route({{u"موسى"}, {u"حماد"}, {u"محمد بن جعفر"}, {u"زياد بن ضميرة"}, {u"عروة"}}),
          route({{u"وهب"}, {u"ابن وهب"}, {u"عبد الرحمن"}, {u"محمد بن جعفر"}, {u"زياد بن سعد بن ضميرة"}, {u"عروة"}})}},
        {"…not at a lone given name, which is many men's",
         u"حدثنا مسدد ثنا يحيى عن هشام ح وحدثنا ابن المثنى ثنا ابن أبي عدي عن الحجاج عن يحيى عن عبد الله بن أبي "
         u"قتادة عن أبي قتادة قال: كذا",
         {route({{u"مسدد"}, {u"يحيى"}, {u"هشام"}, {u"يحيى"}, {u"عبد الله بن أبي قتادة"}, {u"أبو قتادة"}}),
          route({{u"ابن المثنى"}, {u"ابن أبي عدي"}, {u"الحجاج"}, {u"يحيى"}, {u"عبد الله بن أبي قتادة"}, {u"أبو قتادة"}})}},
        {"«وثنا» right after a name opens a parallel route as «ح وثنا» does, where it meets the route before",
         u"حدثنا القعنبي عن مالك وثنا أحمد بن يونس ثنا مالك عن عبد الرحمن بن القاسم عن أبيه عن عائشة قالت: كذا",
         {route({{u"القعنبي"}, {u"مالك"}, {u"عبد الرحمن بن القاسم"}, {u"القاسم"}, {u"عائشة"}}),
          route({{u"أحمد بن يونس"}, {u"مالك"}, {u"عبد الرحمن بن القاسم"}, {u"القاسم"}, {u"عائشة"}})}},
        {"…and «وحدثنا» too, the routes meeting at «قالا»",
         u"حدثنا أحمد بن عثمان ثنا أبو غسان وحدثنا أبو كريب ثنا عبيد بن محمد قالا ثنا حسن بن صالح عن مسلم قال: كذا",
         {route({{u"أحمد بن عثمان"}, {u"أبو غسان"}, {u"حسن بن صالح"}, {u"مسلم"}}),
          route({{u"أبو كريب"}, {u"عبيد بن محمد"}, {u"حسن بن صالح"}, {u"مسلم"}})}},
        {"…not where it meets it nowhere: the «و» may be a name's («عمر و»)",
         u"حدثنا أبو بكر ثنا محمد بن بشر عن محمد بن عمر وثنا أبو سلمة عن أبي هريرة قال: كذا",
         {route({{u"أبو بكر"}, {u"محمد بن بشر"}, {u"محمد بن عمر"}, {u"أبو سلمة"}, {u"أبو هريرة"}})}},
        {"…nor after «وأخبرني», the last man's own telling",
         u"حدثنا علي ثنا ابن ثور عن ابن جريج وأخبرني ابن أبي مليكة أن علقمة أخبره قال: كذا",
         {route({{u"علي"}, {u"ابن ثور"}, {u"ابن جريج"}, {u"ابن أبي مليكة"}, {u"علقمة"}})}},
        {"a doubt about a man not named", u"حدثنا علي حدثنا أبو حاتم أو رجل عنده قال نا أبو زيد عن أنس قال: كذا",
         {route({{u"علي"}, {u"أبو حاتم"}, {u"أبو زيد"}, {u"أنس"}})}},
        {"a doubt between two men", u"حدثنا علي عن ابن عباس عن الفضل أو أحدهما عن الآخر قال: كذا",
         {route({{u"علي"}, {u"ابن عباس"}, {u"الفضل"}})}},
        {"«أو عن»: a doubt which of two men he heard, each at one place",
         u"حدثني يحيى عن مالك عن حفص بن عاصم عن أبي هريرة أو عن أبي سعيد الخدري أن رسول الله قال: كذا",
         {route({{u"يحيى"}, {u"مالك"}, {u"حفص بن عاصم"}, {u"أبو هريرة", u"أبو سعيد الخدري"}})}},
        {"…and «أو عنهما جميعا», from both",
         u"حدثنا الحسن ثنا ابن إدريس عن ابن شهاب عن أبي سلمة أو عن سعيد بن المسيب أو عنهما جميعا عن أبي هريرة "
         u"قال: كذا",
         {route({{u"الحسن"}, {u"ابن إدريس"}, {u"ابن شهاب"}, {u"أبو سلمة", u"سعيد بن المسيب"}, {u"أبو هريرة"}})}},
        {"an «و» written apart between two narrators", u"حدثنا علي ثنا وكيع و أبو معاوية عن الأعمش قال: كذا",
         {route({{u"علي"}, {u"وكيع", u"أبو معاوية"}, {u"الأعمش"}})}},
        {"two sons of one father", u"حدثنا علي عن عمرو وعاصم ابني سفيان عن أبيهما قال: كذا",
         {route({{u"علي"}, {u"عمرو بن سفيان", u"عاصم بن سفيان"}, {u"سفيان"}})}},
        {"a route after ح joins the next where it stopped",
         u"حدثنا علي ثنا وكيع ح وحدثنا محمد ثنا أبو نعيم قال ثنا زمعة عن عيسى قال: كذا",
         {route({{u"علي"}, {u"وكيع"}, {u"زمعة"}, {u"عيسى"}}),
          route({{u"محمد"}, {u"أبو نعيم"}, {u"زمعة"}, {u"عيسى"}})}},
        {"a chain opened by «حدثناه»", u"قال أبو داود وكذلك حدثناه مسلم بن إبراهيم حدثنا أبان عن يحيى قال: كذا",
         {route({{u"مسلم بن إبراهيم"}, {u"أبان"}, {u"يحيى"}})}},
    });
}

// filedName turns a narrator written in any grammatical case into the one form he is filed under,
// and leaves forms whose ending is not a case ending unchanged.
TEST(IsnadText, aNarratorIsFiledUnderOneFormWhateverHisCase)
{
    // Left as written, right as filed: the kunya's «أبا», «أبي» and «أبى» become «أبو», and «ابي»
    // without hamza becomes «ابو»; the accusative alif goes, as جابرا gives جابر, and «عمرا» gains
    // its و. Only the first word changes, so «بن أبي شيبة» stays genitive.
    const QList<std::pair<const char16_t*, const char16_t*>> cases{
        {u"أبا هريرة", u"أبو هريرة"},   {u"أبي هريرة", u"أبو هريرة"},         {u"أبى زرعة", u"أبو زرعة"},
        {u"ابي بكر بن أبي شيبة", u"ابو بكر بن أبي شيبة"},                    {u"جابرا", u"جابر"},
        {u"أنسا", u"أنس"},              {u"عليا", u"علي"},                    {u"عمرا", u"عمرو"},
        {u"جابرا الأنصاري", u"جابر الأنصاري"},
        // Names whose alif is their own, a pronoun's alif, a hamza's seat, and «أبي»
        // alone (my father).
        {u"زكريا", u"زكريا"},           {u"عطا بن يسار", u"عطا بن يسار"},     {u"أباها سعيد بن زيد", u"أباها سعيد بن زيد"},
        {u"أبي", u"أبي"},               {u"الرضا", u"الرضا"},                 {u"مهنأ أبي شبل", u"مهنأ أبي شبل"},
        // The alef of liaison is an alef; ابنة is a lineage word, as ابنه is.
        {u"ٱبا هريرة", u"ٱبو هريرة"},   {u"أسما ابنة أبي بكر", u"أسما ابنة أبي بكر"}};
    // A failure prints the written form that was misfiled.
    for (const auto& [asWritten, filed] : cases)
        EXPECT_EQ(Isnad::filedName(u(asWritten)), u(filed)) << qPrintable(u(asWritten));
}

// Pages built to be huge or repetitive: every call must return, and result sizes must grow with
// the page, not faster.
TEST(IsnadText, hostileTextsFinishAndStayBounded)
{

    // A page of only marks, with and without an opener in front.
    const QString marks = u(u"ًٌٍَُِّْ").repeated(200000 / 8);
    // 25,000 copies of eight marks make a 200,000-unit page; with no letters there is no opener.
    EXPECT_FALSE(Isnad::hasIsnad(marks));
    // chain agrees and returns no names.
    EXPECT_TRUE(Isnad::chain(marks).isEmpty());
    // An opener followed by 210,000 combining hamza and madda marks still yields no name.
    EXPECT_TRUE(Isnad::chain(u(u"حدثنا ") + u(u"\u0653\u0654\u0655").repeated(70000)).isEmpty());

    // A chain pattern repeated thousands of times.
    const QString repeated = u(u"حدثنا محمد بن بشار عن سفيان ").repeated(8000);
    // 8000 copies of a two-name chain, each reopened by its own حدثنا.
    const QStringList chain = Isnad::chain(repeated);
    // Every name is kept, two per copy: 2 × 8000 = 16000; ASSERT stops the test before first and
    // last are read on a shorter list.
    ASSERT_EQ(chain.size(), 16000);
    EXPECT_EQ(chain.first(), u(u"محمد بن بشار"));
    // Order is kept from the first copy to the last.
    EXPECT_EQ(chain.last(), u(u"سفيان"));

    // «عن أبيه عن جده» again and again: each relative is named by the men
    // before him only while that stays a name, so what a page's links hold
    // grows with the page, never with its square.
    const auto linksHeld = [](int repeats) {
        // Total UTF-16 units over both names of every link, the measure of what the links hold.
        qsizetype units = 0;
        // One named student, then the kin pair repeated: each «أبيه» and «جده» is named from the
        // men before it.
        const QString text = u(u"حدثنا علي ثنا محمد بن عمرو ") + u(u"عن أبيه عن جده ").repeated(repeats) + u(u"قال: كذا");
        for (const auto& [student, teacher] : Isnad::edges(text)) {
            // No teacher's name may run past maxNameLength plus eight units, however deep the kin
            // chain goes; its first 80 units are printed on failure.
            EXPECT_LT(teacher.size(), Isnad::maxNameLength + 8) << qPrintable(teacher.left(80));
            units += student.size() + teacher.size();
        }
        return units;
    };
    // 500 repeats is the base measure, and it must produce some links.
    const qsizetype fewer = linksHeld(500);
    EXPECT_GT(fewer, 0);
    // Ten times the repeats may give at most ten times the units: linear, where names built from
    // every earlier relative would grow with the square.
    EXPECT_LE(linksHeld(5000), 10 * fewer);

    // A 200,000-unit page whose one piece is a long run of white space.
    const QString spaced = u(u"حدثنا أ") + QString(200000, QChar(u' ')) + u(u"ب و");
    // mid(6) skips «حدثنا » (five letters and a space); the 200,000 spaces collapse to one, and
    // the trailing «و» is dropped.
    EXPECT_EQ(Isnad::cleanNarrator(spaced.mid(6)), u(u"أ ب"));
    // chain on the whole page gives that same single name.
    EXPECT_EQ(Isnad::chain(spaced), names({u"أ ب"}));
    // 200,000 ideographic spaces (U+3000) between «رضي» and «الله».
    const QString honours = u(u"حدثنا رضي") + QString(200000, QChar(u'\u3000')) + u(u"الله");
    // The two words come back as one name joined by one ordinary space, so the wide space is
    // treated as white space and the page still finishes.
    EXPECT_EQ(Isnad::chain(honours), names({u"رضي الله"}));
}
