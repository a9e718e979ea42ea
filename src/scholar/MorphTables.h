#pragma once

// The tables the word's reading (Morph::reading) weighs a word against: its
// patterns and affixes, the roots the dictionary lists with the books' uses
// of each, and the words it files under a root by name. Built once, on
// first use, from the bundled root list, and only read afterwards, from any
// thread; nothing here fails.

#include "scholar/MorphPatterns.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel::Morph {

// The weight of a root that the dictionary lists, against one it does not:
// more than any pattern or restoration costs, so a listed root always wins.
inline constexpr double kListed = 1.5;

struct Tables
{
    std::vector<Pattern> patterns = buildPatterns();
    std::vector<Front> fronts = buildFronts();
    std::vector<Back> backs = buildBacks();
    // Listed roots with the weight of their uses.
    struct Weight
    {
        double all = 0;    // counting every use of the root
        double others = 0; // less its bare letters' own uses
        double present = 0; // the uses of its present tense
        double uses = 0;    // its uses, as counted
        double article = 0; // those after an article form
    };
    std::unordered_map<std::u32string, Weight> listed;
    // The words the dictionary files under a root by name (ماء under موه),
    // as `lettersOf` writes them, and what they are where it says so.
    struct Filing
    {
        std::u32string root;
        Kind kind = Kind::either;
    };
    std::unordered_multimap<std::u32string, Filing> filed;
    // Nouns of two letters whose third letter the lexicons restore, in
    // every spelling their case or number gives them before a pronoun.
    std::unordered_map<std::u32string, std::u32string> shortNouns = buildShortNouns();
    // Words whose first و or ف the books show to be their own (ووكيع), and
    // listed roots' letters they show to be the conjunction before a word
    // of two (وجل: جل), written as `plainLetters` writes them.
    std::unordered_set<std::u32string> ownFirst;
    std::unordered_set<std::u32string> joinedFirst;
    // Words of the shape فال the books write after the article: nouns.
    std::unordered_set<std::u32string> withArticle;
    // The nouns of the alef of liaison without it (سم), with their roots.
    std::unordered_map<std::u32string, std::u32string> liaison;

    Tables();
    void fileAdverbs();
    void fileLiaisonNouns();
    void fileRunningText();
};

const Tables& tables();

// What the dictionary's listing of `root` weighs for it; nothing unlisted.
double listedWeight(const std::u32string& root);

// How often the books use the root's present tense.
double presentUses(const std::u32string& root);

// What the uses of a root's bare letters add to its weight: a word that is
// those letters reads as that root without their support, since the word
// itself may be another root's with a suffix (قلت: قال).
double ownUsesWeight(const std::u32string& root);

// How often the books use the root, as the dictionary's list counts it.
double usesOf(const std::u32string& root);

} // namespace quorvel::Morph
