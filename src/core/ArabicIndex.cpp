#include "core/Arabic.h"
#include "core/ArabicPlain.h"

#include <QHash>

#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quorvel::Arabic {

namespace {

constexpr char16_t kSpace = u' ';

struct WordSpan {
    qsizetype start = 0; // in norm
    qsizetype end = 0;
};

// The stored-text range of the normalised units [start, end), stretched over
// the marks and tatweel written after the last letter.
Range originRange(const Index& idx, qsizetype start, qsizetype end)
{
    Q_ASSERT(start >= 0 && start < end && end <= idx.norm.size());
    const qsizetype location = idx.map[start];
    qsizetype stop = idx.map[end - 1] + 1;
    // A supplementary letter maps its two units to its two offsets, so the
    // stop is already past the pair.
    while (stop < idx.origin.size() && isDrop(idx.origin[stop].unicode()))
        ++stop;
    return {location, stop - location};
}

QList<WordSpan> wordsOf(const QString& norm)
{
    QList<WordSpan> words;
    // A word ends at each space or at the end: room for every word at once.
    words.reserve(norm.count(kSpace) + 1);
    const qsizetype n = norm.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && norm[i] == kSpace)
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && norm[i] != kSpace)
            ++i;
        words.append({start, i});
    }
    return words;
}

// Prefix and substring matches widen to the whole word (or words) holding
// them, so each word is highlighted at most once.
QList<Range> scanRanges(const QString& term, const Index& idx, bool anywhere)
{
    QList<Range> out;
    const QStringView q(term);
    const QStringView norm(idx.norm);
    if (q.isEmpty())
        return out;
    qsizetype p = 0;
    while (p + q.size() <= norm.size()) {
        const bool atWordStart = p == 0 || norm[p - 1] == kSpace;
        if ((anywhere || atWordStart) && norm.mid(p, q.size()) == q) {
            qsizetype start = p;
            while (start > 0 && norm[start - 1] != kSpace)
                --start;
            qsizetype end = p + q.size();
            while (end < norm.size() && norm[end] != kSpace)
                ++end;
            out.append(originRange(idx, start, end));
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

// The words of a term as the word modes match them.
QList<Tok> termToks(const QString& term, Match mode)
{
    QList<Tok> toks;
    for (const QString& piece : term.split(kSpace, Qt::SkipEmptyParts)) {
        // In stem mode a number or a wildcard pattern still matches as written.
        const bool asWritten = mode != Match::stem || isDigits(piece) || isWild(piece);
        toks.append(asWritten ? Tok(piece, mode == Match::affix, false, true, true)
                              : Tok::stemTok(piece));
    }
    return toks;
}

// The highlight asks for the same few terms window after window and page
// after page, and a term's words (its spellings, affix forms or stems) cost
// far more to make than to try: each thread keeps those it has made, up to a
// bound past which it starts afresh.
constexpr qsizetype keptTerms = 16;

const QList<Tok>& keptTermToks(const QString& term, Match mode)
{
    thread_local QHash<std::pair<QString, int>, QList<Tok>> kept;
    const std::pair<QString, int> key{term, int(mode)};
    if (const auto found = kept.constFind(key); found != kept.constEnd())
        return *found;
    if (kept.size() >= keptTerms)
        kept.clear();
    return *kept.insert(key, termToks(term, mode));
}

QList<Range> wordRanges(const QList<Tok>& toks, const Index& idx)
{
    QList<Range> out;
    const QList<WordSpan> words = wordsOf(idx.norm);
    const qsizetype n = toks.size();
    const qsizetype m = words.size();
    if (n == 0 || n > m)
        return out;
    // A word's rasm-folded text is made where a word of the term is tried on
    // it, most words being tried once. The word is read in place: a string
    // over the index's own units is neither copied nor counted, and the
    // fold of the rare word that has one is a string of its own.
    const auto match = [&](const Tok& tok, const WordSpan& word) {
        const QString unit = QString::fromRawData(idx.norm.constData() + word.start, word.end - word.start);
        return tok.match(rasmWord(unit));
    };
    qsizetype s = 0;
    while (s + n <= m) {
        bool all = true;
        for (qsizetype k = 0; k < n && all; ++k)
            all = match(toks[k], words[s + k]);
        if (all) {
            out.append(originRange(idx, words[s].start, words[s + n - 1].end));
            s += n;
        } else {
            ++s;
        }
    }
    return out;
}

} // namespace

namespace {

// What the index does with each unit value outside a surrogate pair, as the
// unit it writes: `kDropRole` writes nothing, `kSpace` separates, `kSeatRole`
// joins the letter before it; anything else is the (folded) letter or digit.
// Every unit of every window and excerpt passes here: one lookup, not the
// mark tests one after the other.
constexpr char16_t kDropRole = 0;
constexpr char16_t kSeatRole = 0xDFFF; // a lone surrogate's value, which only separates

const std::array<char16_t, 65536>& unitRoles()
{
    static const std::unique_ptr<const std::array<char16_t, 65536>> table = [] {
        auto t = std::make_unique<std::array<char16_t, 65536>>();
        const auto& alnum = alnumTable();
        for (std::uint32_t value = 0; value < 0x10000; ++value) {
            const char16_t u = char16_t(value);
            (*t)[value] = isSeatMark(u)   ? kSeatRole
                          : isDrop(u)     ? kDropRole
                          : mapped(u)     ? *mapped(u)
                          : alnum[value] ? u
                                          : kSpace;
        }
        return t;
    }();
    return *table;
}

// The normal form without rasm folding, built alongside the offset of every
// unit's source; it differs from `normalize(s, false)` only in keeping a
// trailing space.
Index ownIndex(const QString& s)
{
    const auto& roles = unitRoles();
    Index idx;
    idx.origin = s;
    const qsizetype n = s.size();
    // No unit gives more than one: written in place, then cut to length.
    idx.norm.resize(n);
    idx.map.resize(n);
    char16_t* norm = reinterpret_cast<char16_t*>(idx.norm.data());
    qsizetype* map = idx.map.data();
    qsizetype length = 0;
    const auto put = [&](char16_t unit, qsizetype at) {
        norm[length] = unit;
        map[length++] = at;
    };
    const char16_t* in = reinterpret_cast<const char16_t*>(s.constData());
    bool atSeparator = true;
    const auto separate = [&](qsizetype at) {
        if (!atSeparator) {
            put(kSpace, at);
            atSeparator = true;
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = in[i];
        if (U16_IS_LEAD(u) && i + 1 < n && U16_IS_TRAIL(in[i + 1])) {
            if (isAlnumScalar(char32_t(U16_GET_SUPPLEMENTARY(u, in[i + 1])))) {
                put(u, i);
                put(in[i + 1], i + 1);
                atSeparator = false;
            } else {
                separate(i);
            }
            ++i;
            continue;
        }
        const char16_t role = roles[u];
        if (role == kSeatRole) {
            // Joined to the letter before it, whose unit keeps its place.
            if (const char16_t seat = seatAt(s, i); seat && length > 0)
                norm[length - 1] = mapped(seat).value_or(seat);
        } else if (role == kSpace) {
            separate(i);
        } else {
            // A letter or a mark: in vowelled text they take turns, which a
            // branch on them would mispredict. Both are written (no unit
            // has given more than one, so there is room), only a letter kept.
            const bool letter = role != kDropRole;
            norm[length] = role;
            map[length] = i;
            length += letter;
            atSeparator = atSeparator && !letter;
        }
    }
    idx.norm.truncate(length);
    idx.map.resize(length);
    return idx;
}

// `toks`: the term's words, made once for the stored text and its plain
// spelling alike (the word modes only).
QList<Range> ownRanges(const QString& term, const QList<Tok>& toks, const Index& idx, Match mode)
{
    switch (mode) {
    case Match::prefix:
        return scanRanges(term, idx, false);
    case Match::anywhere:
        return scanRanges(term, idx, true);
    case Match::word:
    case Match::affix:
    case Match::stem:
        return wordRanges(toks, idx);
    }
    return {};
}

} // namespace

Index index(const QString& s)
{
    Index idx = ownIndex(s);
    PlainWords words = plainWords(s);
    if (!words.text.isEmpty()) {
        idx.plain = std::make_shared<const Index>(ownIndex(words.text));
        idx.plainSource = std::move(words.source);
    }
    return idx;
}

QList<Range> ranges(const QString& term, const Index& idx, Match mode)
{
    const bool words = mode == Match::word || mode == Match::affix || mode == Match::stem;
    static const QList<Tok> none;
    const QList<Tok>& toks = words ? keptTermToks(term, mode) : none;
    QList<Range> out = ownRanges(term, toks, idx, mode);
    if (!idx.plain)
        return out;
    // A match in the plain spelling marks the stored words it was written
    // from, unless they are marked already.
    const auto overlaps = [&](const Range& r) {
        return std::any_of(out.begin(), out.end(), [&](const Range& o) {
            return r.location < o.location + o.length && o.location < r.location + r.length;
        });
    };
    for (const Range& r : ownRanges(term, toks, *idx.plain, mode)) {
        const qsizetype start = idx.plainSource[r.location].first;
        const qsizetype end = idx.plainSource[r.location + r.length - 1].second;
        const Range stored{start, end - start};
        if (stored.length > 0 && !overlaps(stored))
            out.append(stored);
    }
    std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.location < b.location; });
    return out;
}

} // namespace quorvel::Arabic
