#pragma once

// What the page index tells of the marks a query writes: which phrases leave
// marks or letters to the page check, and the pages that hold the query's
// marked words as it writes them. Reads the vocabulary it is given, on the
// caller's thread; a word it cannot read leaves the marks to the page check.

#include "search/SearchEngine.h"

#include <optional>

namespace quorvel {

// Which phrases leave marks or letters to the page check: those that write
// marks, and, outside the page index, those whose letters may differ.
struct MarksNeed {
    bool written = false;
    bool letters = false;
};

MarksNeed marksNeed(const SearchEngine::Plan& plan, bool forms);

// What the page index's marked words tell of the marks a query writes: the
// pages that hold every marked word of the query as the page check accepts
// it, or no limit at all when the words' bare forms already pass.
struct MarkedPages {
    bool known = false; // false: the page check compares the marks
    std::optional<SearchEngine::PageSet> pages;
};

// The pages that hold every marked word of the query as it is written, from
// the page index's marked words. Where a marked word stands alone that is
// the whole page check: the whole page searched, each marked word a lone
// exact word the page must hold, and no order or nearness among them. A
// phrase of several words must still be found whole by the page check, but
// only on the pages holding each of its marked words, so that a phrase
// whose words are common unmarked does not have every page it stands on
// read before its hits are known. Not known otherwise, or when the marked
// words cannot be read.
MarkedPages markedPages(const SearchEngine::Plan& plan, SearchEngine::Vocab* vocab);

} // namespace quorvel
