#include "scholar/MorphTables.h"
#include "scholar/MorphLetters.h"

#include "core/Py.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <tuple>

namespace quorvel::Morph {

namespace {

// How much more a commoner listed root weighs, per power of ten of its
// uses in the sample texts: enough to choose between two listed roots that
// the rules find equally likely, too little to outweigh a rule.
constexpr double kPerUses = 0.07;

} // namespace

Tables::Tables()
{
    static const char data[] =
#include "scholar/MorphRoots.inc"
        ;
    const QStringList entries = QString::fromUtf8(data).split(QRegularExpression(QStringLiteral("\\s+")),
                                                               Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (entry.endsWith(u'+') || entry.endsWith(u'-') || entry.endsWith(u'#')) {
            const QChar mark = entry.back();
            (mark == u'+' ? ownFirst : mark == u'-' ? joinedFirst : withArticle).insert(Py::scalars(entry.chopped(1)));
            continue;
        }
        if (const qsizetype is = entry.indexOf(u'='); is > 0) {
            bool tanwin = false;
            std::vector<Marks> marks;
            filed.emplace(lettersOf(entry.left(is), tanwin, marks), Filing{Py::scalars(entry.mid(is + 1))});
            continue;
        }
        // root, then its uses, the bare ones and the present tense's.
        const QStringList fields = entry.split(u':');
        const double uses = fields.size() > 1 ? fields[1].toDouble() : 0;
        const double bare = fields.size() > 2 ? fields[2].toDouble() : 0;
        const double present = fields.size() > 3 ? fields[3].toDouble() : 0;
        listed.emplace(Py::scalars(fields[0]), Weight{kListed + kPerUses * std::log10(1 + uses),
                                                      kListed + kPerUses * std::log10(1 + uses - bare), present,
                                                      uses, uses - bare - present});
    }
    fileRunningText();
    fileLiaisonNouns();
    fileAdverbs();
}

// The adverbs of place and time, which the lexicons enter under their
// own letters («ت ح ت: تحت نقيض فوق») or file by their weak or doubled
// root; a dictionary that leaves one out still has its root listed, so
// the words built on it (a nisba in انية) read by it too.
void Tables::fileAdverbs()
{
    for (const auto& [word, root] :
         {std::pair{U"فوق", U"فوق"}, {U"تحت", U"تحت"}, {U"عند", U"عند"}, {U"لدن", U"لدن"}, {U"بين", U"بين"},
          {U"دون", U"دون"}, {U"خلف", U"خلف"}, {U"ورا", U"وري"}, {U"وراء", U"وري"}, {U"ءمام", U"امم"},
          {U"امام", U"امم"}, {U"قدام", U"قدم"}, {U"حول", U"حول"}, {U"قبل", U"قبل"}, {U"بعد", U"بعد"},
          {U"وسط", U"وسط"}, {U"حيث", U"حيث"}, {U"حذاء", U"حذو"}, {U"إزاء", U"ازي"}, {U"تلقاء", U"لقي"}}) {
        filed.emplace(word, Filing{root});
        listed.try_emplace(root, Weight{kListed, kListed});
    }
}

// A noun the dictionary files under a root its bare ا is not part of
// (اسم under س م و, ابن under ب ن ي) opens with the alef of liaison:
// its plural أفعال is built on the two letters after it, and ب may
// take its place in writing (بسم).
void Tables::fileLiaisonNouns()
{
    std::vector<std::pair<std::u32string, Filing>> plurals;
    for (const auto& [word, filing] : filed) {
        if (word.size() != 3 || word.front() != U'ا' || filing.root.front() == U'ا')
            continue;
        liaison.emplace(word.substr(1), filing.root);
        plurals.emplace_back(kHamza + word.substr(1) + U"اء", filing);
    }
    filed.insert(plurals.begin(), plurals.end());
}

// What the dictionary says in an entry's running text, not by a
// cross-reference: under ن ب أ «ومنه النبي» (with its plural); under
// س ن ه «السنة ... وفي نقصانها قولان أحدهما الواو والآخر الهاء»;
// under ص ل و «الصلاة ... يقال صلى صلاة», a verb; under أ ي ا «الآية
// العلامة»; under ح د و «وقولهم حادي عشر مقلوب من واحد» (with its
// feminine); under ي و م «اليوم معروف وجمعه أيام»; and بنت and بن, the
// forms of ابن (filed under ب ن ي).
void Tables::fileRunningText()
{
    for (const auto& [word, root] : {std::pair{U"نبي", U"نبا"}, {U"ءنبياء", U"نبا"}, {U"سنة", U"سنه"},
                                     {U"سنة", U"سنو"}, {U"صلاة", U"صلو"}, {U"ءاية", U"ايي"},
                                     {U"حادي", U"وحد"}, {U"حادية", U"وحد"}, {U"ءيام", U"يوم"}, {U"بنت", U"بني"},
                                     {U"بنت", U"بنو"}, {U"بن", U"بني"}})
        filed.emplace(word, Filing{root});
    // Under ث ن ي «و اثنان من عدد المذكر و اثنتان للمؤنث و ثنتان
    // أيضا», in each case of the dual, whole or before what it counts.
    for (const char32_t* stem : {U"اثن", U"اثنت", U"ثنت"}) {
        for (const char32_t* end : {U"ان", U"ين", U"ا", U"ي"})
            filed.emplace(std::u32string(stem) + end, Filing{U"ثني"});
    }
    // Verbs, with the present as the entry gives it (under ر أ ي «رأى
    // يرى ... وقد تركت العرب الهمز في مستقبله») or as the past in ى
    // makes it (صلى, يصلي), after each person's letter.
    const std::tuple<std::u32string, std::u32string, const char32_t*> verbs[]{
        {U"صلى", U"يصلي", U"صلو"}, {U"رءى", U"يرى", U"راي"}};
    for (const auto& [past, present, root] : verbs) {
        filed.emplace(past, Filing{root, Kind::verb});
        // Its ى written ي before the subject's suffix (صليت, رأينا).
        filed.emplace(past.substr(0, past.size() - 1) + U"ي", Filing{root, Kind::verb});
        for (const char32_t person : {U'ي', U'ت', U'ن', kHamza})
            filed.emplace(person + present.substr(1), Filing{root, Kind::present});
    }
}

const Tables& tables()
{
    static const Tables built;
    return built;
}

double listedWeight(const std::u32string& root)
{
    const auto& listed = tables().listed;
    const auto it = listed.find(root);
    return it == listed.end() ? 0.0 : it->second.all;
}

double presentUses(const std::u32string& root)
{
    const auto& listed = tables().listed;
    const auto it = listed.find(root);
    return it == listed.end() ? 0 : it->second.present;
}

double ownUsesWeight(const std::u32string& root)
{
    const auto& listed = tables().listed;
    const auto it = listed.find(root);
    return it == listed.end() ? 0.0 : it->second.all - it->second.others;
}

double usesOf(const std::u32string& root)
{
    const auto& listed = tables().listed;
    const auto it = listed.find(root);
    return it == listed.end() ? 0 : it->second.uses;
}

} // namespace quorvel::Morph
