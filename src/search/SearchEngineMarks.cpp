#include "search/SearchEngineMarks.h"

#include "search/PageIndex.h"

#include <algorithm>
#include <iterator>

namespace quorvel {

namespace {

bool writesMarks(const SearchEngine::Phrase& phrase)
{
    if (phrase.rich)
        for (const Arabic::RichWord& word : *phrase.rich)
            for (const Arabic::RichLetter& letter : word.letters)
                if (letter.m1 != 0 || letter.m2 != 0)
                    return true;
    return false;
}

// Whether the letters of a word the query does not mark may be written
// otherwise on a page its full-text term finds (outside the page index,
// which keeps the written letters): a word the rasm folding produces, or
// one matched by wildcard, affix or root.
bool lettersMayDiffer(const SearchEngine::Phrase& phrase)
{
    for (const Arabic::Tok& tok : phrase.toks) {
        if (tok.digit)
            continue;
        if (tok.mode != Arabic::TokMode::exact)
            return true;
        for (auto it = Arabic::rasm().cbegin(); it != Arabic::rasm().cend(); ++it) {
            if (!tok.t.endsWith(it.value()))
                continue;
            const QStringView prefix = QStringView(tok.t).first(tok.t.size() - it.value().size());
            if (prefix.isEmpty() || Arabic::rasmPrefixes().contains(prefix.toString()))
                return true;
        }
    }
    return false;
}

// Whether the page check accepts every form of the word that the phrase's
// expression finds without a mark on the page: the marks the query writes
// then fall only where the comparison passes over them (a last letter that
// differs or is missing). True for all, false for none, nothing for some or
// when the forms cannot be read.
std::optional<bool> bareFormsPass(const Arabic::Tok& tok, const QList<Arabic::RichLetter>& asked,
                                  SearchEngine::Vocab* vocab, bool hamza)
{
    SearchEngine::Held held;
    const SearchEngine::Alts alts = SearchEngine::alts(tok, vocab, true, held);
    // The forms the expression looks for: over page_forms with hamza, only
    // those written with the query's alef forms.
    const bool kept = vocab->writesForms() && vocab->keepsHamza();
    const auto forms = vocab->formsOf(alts, kept ? &asked : nullptr);
    if (!forms)
        return std::nullopt;
    qsizetype passing = 0;
    for (const QString& form : *forms)
        passing += Arabic::rawOK(asked, PageIndex::letters(form), hamza, true) ? 1 : 0;
    if (passing == 0)
        return false;
    if (passing == forms->size())
        return true;
    return std::nullopt;
}

// The pages holding the marked word as it is written, from the page
// index's marked words, each form tested as the page check tests a page
// word; every page when its bare forms already pass. Nothing when the word
// cannot be told so, or its words cannot be read.
std::optional<std::optional<SearchEngine::PageSet>> markedWordPages(const Arabic::Tok& tok,
                                                                   const Arabic::RichWord& asked,
                                                                   SearchEngine::Vocab* vocab, bool hamza)
{
    if (tok.mode != Arabic::TokMode::exact || tok.digit || PageIndex::foreign(tok.t))
        return std::nullopt;
    // A page holding the word unmarked passes when its bare form does.
    const std::optional<bool> bare = bareFormsPass(tok, asked.letters, vocab, hamza);
    if (!bare)
        return std::nullopt;
    if (*bare)
        return std::optional<SearchEngine::PageSet>();
    // The word's terms with a number glued to its end come with it.
    const auto found = vocab->markedForms(tok.t, tok.t + SearchEngine::Vocab::topChar());
    if (!found)
        return std::nullopt;
    QList<std::pair<QString, QString>> accepted;
    for (const auto& word : *found)
        if (tok.match(word.first) && Arabic::rawOK(asked.letters, PageIndex::markedLetters(word.second), hamza, true))
            accepted << word;
    std::optional<SearchEngine::PageSet> pages = vocab->markedPages(accepted);
    if (!pages)
        return std::nullopt;
    return pages;
}

bool marked(const Arabic::RichWord& word)
{
    return std::any_of(word.letters.begin(), word.letters.end(),
                       [](const Arabic::RichLetter& letter) { return letter.m1 != 0 || letter.m2 != 0; });
}

} // namespace

MarksNeed marksNeed(const SearchEngine::Plan& plan, bool forms)
{
    MarksNeed need;
    for (const std::vector<SearchEngine::Phrase>* list : {&plan.ands, &plan.ors, &plan.nots})
        for (const SearchEngine::Phrase& phrase : *list) {
            if (writesMarks(phrase))
                need.written = true;
            else if (!forms && lettersMayDiffer(phrase))
                need.letters = true;
        }
    return need;
}

MarkedPages markedPages(const SearchEngine::Plan& plan, SearchEngine::Vocab* vocab)
{
    const SearchQuery& q = plan.q;
    if (!vocab || !vocab->readsTermTable() || !(q.inMatn && q.inHawashi) || q.ordered || q.near
        || !(q.requireAll || plan.ands.size() == 1))
        return {};
    for (const std::vector<SearchEngine::Phrase>* list : {&plan.ors, &plan.nots})
        for (const SearchEngine::Phrase& phrase : *list)
            if (writesMarks(phrase))
                return {};
    bool known = true;
    std::optional<SearchEngine::PageSet> pages;
    for (const SearchEngine::Phrase& phrase : plan.ands) {
        if (!writesMarks(phrase))
            continue;
        if (phrase.rich->size() != qsizetype(phrase.toks.size()))
            return {};
        const bool alone = phrase.toks.size() == 1;
        known = known && alone;
        for (std::size_t j = 0; j < phrase.toks.size(); ++j) {
            const Arabic::RichWord& asked = (*phrase.rich)[qsizetype(j)];
            if (!alone && !marked(asked))
                continue;
            auto these = markedWordPages(phrase.toks[j], asked, vocab, q.hamza);
            if (!these && alone)
                return {};
            // In a phrase a word the index cannot tell is left to the page check.
            if (!these || !*these)
                continue;
            if (pages) {
                SearchEngine::PageSet both;
                std::set_intersection(pages->begin(), pages->end(), (*these)->begin(), (*these)->end(),
                                      std::back_inserter(both));
                **these = std::move(both);
            }
            pages = std::move(*these);
        }
    }
    return {known, std::move(pages)};
}

} // namespace quorvel
