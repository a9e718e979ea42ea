#include "core/ArabicPlain.h"

#include "core/Arabic.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QStringTokenizer>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <optional>
#include <memory>
#include <unordered_map>

namespace quorvel::Arabic {

namespace {

constexpr char16_t kTatweel = 0x0640;
constexpr char16_t kFatha = 0x064E;
constexpr char16_t kDamma = 0x064F;
constexpr char16_t kKasra = 0x0650;
constexpr char16_t kSukun = 0x0652;
constexpr char16_t kMadda = 0x0653;
constexpr char16_t kHamzaAbove = 0x0654;
constexpr char16_t kSuperscriptAlef = 0x0670;
constexpr char16_t kWasla = 0x0671;
constexpr char16_t kSmallWaw = 0x06E5;
constexpr char16_t kSmallYeh = 0x06E6;
constexpr char16_t kSmallHighYeh = 0x06E7;
constexpr char16_t kRoundedZero = 0x06DF;
constexpr char16_t kHamza = 0x0621;
constexpr char16_t kAlef = 0x0627;
constexpr char16_t kAlefMadda = 0x0622;
constexpr char16_t kAlefHamza = 0x0623;
constexpr char16_t kAlefHamzaBelow = 0x0625;
constexpr char16_t kWawHamza = 0x0624;
constexpr char16_t kYehHamza = 0x0626;
constexpr char16_t kWaw = 0x0648;
constexpr char16_t kAlefMaqsura = 0x0649;
constexpr char16_t kYeh = 0x064A;
constexpr char16_t kHeh = 0x0647;

// The words whose plain spelling leaves the superscript alef unwritten too,
// as letters with the alef marked «~» (alef forms folded): هٰذا، هٰؤلاء،
// ذٰلك، لٰكن، إلٰه، اللّٰهم، الرحمٰن، أولٰئك.
const QStringList& unwritten()
{
    static const QStringList stems = {QStringLiteral(u"ه~ذ"), QStringLiteral(u"ه~ؤلا"), QStringLiteral(u"ذ~لك"), QStringLiteral(u"ل~كن"), QStringLiteral(u"ال~ه"), QStringLiteral(u"الل~ه"), QStringLiteral(u"الرحم~ن"), QStringLiteral(u"اول~ئك")};
    return stems;
}

bool isLetter(char16_t u)
{
    return !isMark(u) && u != kTatweel;
}

// The ordinals of the word's superscript alefs that stay marks.
QSet<int> keptAlefs(const QString& word)
{
    // Most words carry no superscript alef: nothing to keep, nothing to build.
    if (!word.contains(QChar(kSuperscriptAlef)))
        return {};
    QString skeleton;
    QList<int> ordinal; // per skeleton unit: the alef's ordinal, or -1
    int alefs = 0;
    for (const QChar c : word) {
        const char16_t u = c.unicode();
        if (u == kSuperscriptAlef) {
            skeleton.append(u'~');
            ordinal.append(alefs++);
        } else if (isLetter(u)) {
            skeleton.append(u == alefWasla || isHamzaAlef(u) ? QChar(kAlef) : c);
            ordinal.append(-1);
        }
    }
    QSet<int> kept;
    for (const QString& stem : unwritten())
        for (qsizetype at = skeleton.indexOf(stem); at >= 0; at = skeleton.indexOf(stem, at + 1))
            kept.insert(ordinal[at + stem.indexOf(u'~')]);
    return kept;
}

// The seat of a hamza written as a mark on a tatweel, by its vowel and the
// letter before it; an alif after it is taken into the seat (مآب، الآخرة).
QString hamzaSeat(char16_t vowel, std::optional<char16_t> before, bool alefAfter)
{
    if (!before)
        return QString(QChar(vowel == kKasra ? kAlefHamzaBelow : alefAfter ? kAlefMadda : kAlefHamza));
    if (vowel == kDamma)
        return QString(QChar(kWawHamza));
    if (vowel == kKasra || *before == kYeh || *before == kAlefMaqsura)
        return QString(QChar(kYehHamza));
    if (alefAfter)
        return QString(QChar(kAlefMadda));
    return QString(QChar(kAlefHamza));
}

// Writes what a tatweel carries (a hamza by its seat, a small yeh as a yeh)
// and returns the index of the last character it took.
qsizetype writeOnTatweel(const QString& word, qsizetype i, QString& out, std::optional<char16_t>& before,
                         qsizetype& beforeAt)
{
    const qsizetype n = word.size();
    const char16_t next = i + 1 < n ? word[i + 1].unicode() : 0;
    // The marks on the tatweel, and whether they hold a hamza.
    qsizetype end = i + 1;
    char16_t vowel = 0;
    bool hamza = false;
    while (end < n && isMark(word[end].unicode())) {
        const char16_t m = word[end].unicode();
        hamza = hamza || m == kHamzaAbove;
        if (!vowel && (m == kFatha || m == kDamma || m == kKasra || (m >= 0x064B && m <= 0x064D)))
            vowel = m;
        ++end;
    }
    if (hamza) {
        const bool alefAfter = end < n && word[end].unicode() == kAlef && (vowel == kFatha || vowel == 0);
        const QString seat = hamzaSeat(vowel, before, alefAfter);
        out += seat;
        if (vowel)
            out += QChar(vowel);
        before = seat[0].unicode();
        beforeAt = out.size() - 1 - (vowel ? 1 : 0);
        return (seat[0].unicode() == kAlefMadda && alefAfter) ? end : end - 1;
    }
    if (next == kSmallHighYeh) {
        out += QChar(kYeh);
        before = kYeh;
        return i + 1;
    }
    return i;
}

bool isShortVowel(char16_t u)
{
    return u == kFatha || u == kDamma || u == kKasra;
}

// The seat a hamza written on the line inside a word takes after a letter
// read with a short vowel or none: by the stronger of its own vowel and the
// letter's (kasra, then damma, then fatha), as أرأيتم، يستهزئون، أئذا. After
// a long vowel the line is its seat in the plain spelling too (جاءهم).
std::optional<char16_t> lineHamzaSeat(const QString& out, qsizetype beforeAt, char16_t own)
{
    if (beforeAt < 0)
        return std::nullopt;
    const char16_t letter = out[beforeAt].unicode();
    char16_t vowel = 0;
    for (qsizetype k = beforeAt + 1; k < out.size(); ++k)
        if (isShortVowel(out[k].unicode()) || out[k].unicode() == kSukun)
            vowel = out[k].unicode();
    const bool longVowel = letter == kAlef || letter == kAlefMadda || ((letter == kWaw || letter == kYeh || letter == kAlefMaqsura) && !vowel);
    if (longVowel || !vowel || (vowel == kSukun && !isShortVowel(own)))
        return std::nullopt;
    if (vowel == kKasra || own == kKasra)
        return kYehHamza;
    if (vowel == kDamma || own == kDamma)
        return kWawHamza;
    return kAlefHamza;
}

// A superscript alef at word[i] (`kept`: one the plain spelling keeps too).
// Returns whether it turned the waw before it into the alif it stands for.
bool writeSuperscriptAlef(const QString& word, qsizetype i, bool kept, QString& out, std::optional<char16_t>& before,
                          qsizetype beforeAt)
{
    if (kept) {
        out += QChar(kSuperscriptAlef);
    } else if (before == kWaw && beforeAt == out.size() - 1) {
        // صلوٰة: the waw stands for the alif.
        out[beforeAt] = QChar(kAlef);
        return true;
    } else if (before == kAlefMaqsura) {
        // At the end of a word the yeh-shaped alif stays (على);
        // before a suffix it is written as alif (ءاتىٰهم).
        const bool suffix = std::any_of(word.begin() + i + 1, word.end(), [](QChar c) { return isLetter(c.unicode()); });
        if (suffix)
            out[beforeAt] = QChar(kAlef);
    } else {
        out += QChar(kAlef);
    }
    return false;
}

// A hamza on the line with a fatha and an alif after it, at word[i]: the
// alif with madda, or a verb's last ā written ى. Where the read goes on from,
// or nothing when word[i] is no such hamza. Only as the mushaf writes it,
// vowelled: a book's unvowelled جزءا stays.
std::optional<qsizetype> writeHamzaAlef(const QString& word, qsizetype i, QString& out,
                                        std::optional<char16_t>& before, qsizetype& beforeAt)
{
    const qsizetype alefAt = i + 2;
    if (word[i].unicode() != kHamza || alefAt >= word.size() || word[i + 1].unicode() != kFatha
        || word[alefAt].unicode() != kAlef)
        return std::nullopt;
    if (before && std::none_of(word.begin() + alefAt + 1, word.end(), [](QChar c) { return isLetter(c.unicode()); })) {
        // A verb's last ā after a hamza is written ى (رءا: رأى، تراءى).
        out += QChar(lineHamzaSeat(out, beforeAt, kFatha).value_or(kHamza));
        out += QChar(kFatha);
        out += QChar(kAlefMaqsura);
        before = kAlefMaqsura;
        beforeAt = out.size() - 1;
        return alefAt;
    }
    // ءا is the alif with madda (ءامنوا، القرءان).
    out += QChar(kAlefMadda);
    before = kAlefMadda;
    beforeAt = out.size() - 1;
    return i + 2;
}

// One word of Uthmani script in the plain spelling; a vocative «يا»/«ها»
// written joined to the next word comes back as its own word.
QString plainWord(const QString& word)
{
    const QSet<int> kept = keptAlefs(word);
    QString out;
    out.reserve(word.size() + 2);
    std::optional<char16_t> before; // the last letter written
    qsizetype beforeAt = -1;        // where it was written
    int alefs = 0;
    bool wawTurned = false;         // a waw written as the alif it stands for
    const qsizetype n = word.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = word[i].unicode();
        const char16_t next = i + 1 < n ? word[i + 1].unicode() : 0;
        if (u == kTatweel) {
            i = writeOnTatweel(word, i, out, before, beforeAt);
            continue;
        }
        if (u == kSuperscriptAlef) {
            wawTurned = writeSuperscriptAlef(word, i, kept.contains(alefs++), out, before, beforeAt) || wawTurned;
            continue;
        }
        if (u == kMadda || u == kSmallWaw || (u >= 0x06D6 && u <= 0x06ED && u != kSmallYeh && u != kSmallHighYeh))
            continue;
        if (u == kSmallYeh || u == kSmallHighYeh) {
            // The lengthened vowel of a pronoun's ه is recited, not written.
            if (before && *before != kHeh) {
                out += QChar(kYeh);
                before = kYeh;
                beforeAt = out.size() - 1;
            }
            continue;
        }
        if (const std::optional<qsizetype> past = writeHamzaAlef(word, i, out, before, beforeAt)) {
            i = *past;
            continue;
        }
        if (u == kHamzaAbove && before && beforeAt >= 0) {
            // A hamza written as a mark over a letter sits on it: the seat
            // the normal form composes (ؤ → ؤ), else, as on the dotless yeh
            // Unicode leaves apart, the yeh seat (ىٔ → ئ).
            const char16_t composed = composeSeat(*before, u);
            const char16_t seat = composed ? composed : kYehHamza;
            out[beforeAt] = QChar(seat);
            before = seat;
            continue;
        }
        if (isMark(u)) {
            out += QChar(u);
            continue;
        }
        if (u == kAlef && wawTurned && next == kRoundedZero) {
            // The silent alif after صلوٰة's kind of waw (الربوٰا).
            wawTurned = false;
            continue;
        }
        char16_t letter = u == kWasla ? kAlef : u;
        if (u == kHamza && !before)
            letter = next == kKasra ? kAlefHamzaBelow : kAlefHamza;
        // A hamza inside the word: asked of hamzas only, the letters after it read once.
        const bool medial = u == kHamza && std::any_of(word.begin() + i + 1, word.end(), [](QChar c) { return isLetter(c.unicode()); });
        if (u == kHamza && before && medial)
            letter = lineHamzaSeat(out, beforeAt, next).value_or(letter);
        // The dotless yeh that is a consonant or follows a kasra is a yeh in
        // the plain spelling (الحيّ، في); the alif-shaped one stays (على، هدى).
        if (u == kAlefMaqsura && ((next >= kFatha && next <= kSukun) || (!out.isEmpty() && out.back().unicode() == kKasra)))
            letter = kYeh;
        out += QChar(letter);
        before = letter;
        beforeAt = out.size() - 1;
        wawTurned = false;
    }
    return out;
}

// Where a vocative «يا» or «ها» is written joined to the word after it: the
// length of the vocative in the word, or 0.
qsizetype vocativeLength(const QString& word, qsizetype from = 0)
{
    if (word.size() < from + 4 || (word[from].unicode() != kYeh && word[from].unicode() != kHeh) ||
        word[from + 1].unicode() != kFatha)
        return 0;
    qsizetype i = from + 2;
    if (word[i].unicode() == kTatweel)
        ++i;
    if (i >= word.size() || word[i].unicode() != kSuperscriptAlef)
        return 0;
    ++i;
    if (i < word.size() && word[i].unicode() == kMadda)
        ++i;
    qsizetype letters = 0;
    for (qsizetype j = i; j < word.size(); ++j)
        letters += isLetter(word[j].unicode()) ? 1 : 0;
    // يٰس is a word of two letters; هٰؤلاء and هٰذا keep their ه.
    if (letters < 2)
        return 0;
    if (word[from].unicode() == kHeh && (i >= word.size() || word[i].unicode() != kAlefHamza))
        return 0;
    return i;
}

// The length of a conjunction «و» or «ف» with its fatha that opens a joined
// vocative (ويا قوم), or 0.
qsizetype conjunctionLength(const QString& word)
{
    const bool conjunction = word.size() > 2 && (word[0].unicode() == kWaw || word[0].unicode() == 0x0641) &&
                             word[1].unicode() == kFatha;
    return conjunction && vocativeLength(word, 2) > 0 ? 2 : 0;
}

// One space-free piece of Uthmani script in the plain spelling: a vocative
// joined to its noun comes back as two words; nothing when it has no letter.
QString spellPiece(const QString& word)
{
    const qsizetype conjunction = conjunctionLength(word);
    const qsizetype vocative = vocativeLength(word, conjunction);
    if (vocative > 0) {
        // يٰـَٔادم: the hamza opens the word after the vocative.
        return word.left(conjunction) + QString(word[conjunction]) + QChar(kFatha) + QChar(kAlef) + u' '
               + plainWord(word.mid(vocative));
    }
    QString plain = plainWord(word);
    if (std::none_of(plain.begin(), plain.end(), [](QChar c) { return isLetter(c.unicode()); }))
        return {};
    return plain;
}

// The mushaf's words recur from page to page, and the highlight reads a
// page's words more than once (whether it has lines to read plain, each
// window searched, the excerpt): each thread keeps the pieces it has spelled,
// found again by their units without a copy, starting afresh past a bound.
// A line's reading holds on to its pieces, so the bound is checked before a
// line or a lone spelling, never while pieces found are still in use.
constexpr qsizetype keptPieceBound = 1 << 14;

// A piece spelled plain, with what a line's comparison of its two normal
// forms needs of it: how many words the piece and its spelling give in the
// normal form, and whether the same ones.
struct Spelled {
    QString plain;
    qsizetype writtenWords = 0, plainWords = 0;
    bool sameForm = false;
};

qsizetype normalWords(const QString& form)
{
    return form.isEmpty() ? 0 : form.count(u' ') + 1;
}

// Each piece's spelling lives in a block of its own, where a rehash of the
// table leaves it.
using KeptPieces = QHash<QString, std::shared_ptr<const Spelled>>;

KeptPieces& keptPieces()
{
    thread_local KeptPieces kept;
    return kept;
}

// Starts afresh past the bound: pieces found before are gone.
void makeRoomForPieces()
{
    if (KeptPieces& kept = keptPieces(); kept.size() >= keptPieceBound)
        kept.clear();
}

// Found or spelled and kept; the piece stays valid until the next
// makeRoomForPieces(). It is looked up by a key over the caller's units, not
// a copy of them.
const Spelled& keptPiece(QStringView word)
{
    KeptPieces& kept = keptPieces();
    const auto found = kept.constFind(QString::fromRawData(word.data(), word.size()));
    if (found != kept.constEnd())
        return **found;
    const QString piece = word.toString();
    Spelled spelled{spellPiece(piece)};
    const QString writtenForm = normalize(piece, true), plainForm = normalize(spelled.plain, true);
    spelled.writtenWords = normalWords(writtenForm);
    spelled.plainWords = normalWords(plainForm);
    spelled.sameForm = writtenForm == plainForm;
    return **kept.emplace(piece, std::make_shared<const Spelled>(std::move(spelled)));
}

QString keptSpelling(QStringView word)
{
    makeRoomForPieces();
    return keptPiece(word).plain;
}

} // namespace

QString plainSpelling(const QString& uthmani)
{
    // The highlight and the page check spell a line word by word: most
    // calls hold one word, which is neither split nor joined.
    if (!uthmani.contains(u' '))
        return uthmani.isEmpty() ? QString() : keptSpelling(uthmani);
    QStringList words;
    for (const QString& word : uthmani.split(u' ', Qt::SkipEmptyParts))
        if (QString plain = keptSpelling(word); !plain.isEmpty())
            words << std::move(plain);
    return words.join(u' ');
}

bool mushafSpelling(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == kWasla || u == kSuperscriptAlef || markGroup(u) == MarkGroup::Quranic)
            return true;
        // ءَا, the mushaf's آ.
        if (u == kHamza && i + 2 < text.size() && text[i + 1].unicode() == kFatha && text[i + 2].unicode() == kAlef)
            return true;
        if (u == kHamzaAbove) {
            // Back over the vowel marks to what carries the hamza.
            qsizetype k = i - 1;
            while (k >= 0 && markGroup(text[k].unicode()) == MarkGroup::Harakat)
                --k;
            if (k >= 0 && text[k].unicode() == kTatweel)
                return true;
        }
    }
    return false;
}

namespace {

// A unit of an Arabic word as the plain spelling reads it: a letter, a mark
// or a tatweel (digits and punctuation stand between words).
bool wordUnit(char16_t u)
{
    // Asked of every unit of every line read, most of them more than once.
    static const std::array<bool, 0x0900> units = [] {
        std::array<bool, 0x0900> t{};
        for (char16_t c = 0; c < t.size(); ++c)
            t[c] = (c >= 0x0621 && c <= 0x065F) || (c >= kSuperscriptAlef && c <= 0x06D3) ||
                   (c >= 0x06D6 && c <= 0x06ED) || c >= 0x08D3;
        return t;
    }();
    return u < units.size() && units[u];
}

// A run of word units of a line, and its piece spelled plain.
struct LineWord {
    qsizetype start = 0, end = 0;
    const Spelled* spelled = nullptr;
};
using LineWords = QVarLengthArray<LineWord, 128>;

// Whether `u`, beside a word, ends it in the normal form, as a space does.
bool separatesWords(char16_t u)
{
    // Half of a pair may belong to a letter the other half makes.
    if (QChar::isSurrogate(u))
        return false;
    thread_local std::unordered_map<char16_t, bool> separates;
    const auto found = separates.find(u);
    if (found != separates.end())
        return found->second;
    const QString letter(QChar(u'ب'));
    return separates[u] = normalize(letter + QChar(u) + letter, true) == letter + u' ' + letter;
}

// The plain spelling of one line, word by word, what stands between the
// words kept, from its words' plain spellings in order.
QString plainLine(QStringView line, const LineWords& words)
{
    QString plain;
    plain.reserve(line.size());
    qsizetype copied = 0;
    for (const LineWord& word : words) {
        plain += line.mid(copied, word.start - copied);
        plain += word.spelled->plain;
        copied = word.end;
    }
    plain += line.mid(copied);
    return plain;
}

// Whether the plain spelling of a line in the mushaf's spelling differs
// from the line in the normal form; `words` receives each word with its
// plain spelling (a run of word units holds no space: one piece each).
// Where each word stands between separators, the words of the two normal
// forms are those of the line between the words, the same in both, and
// each word's own: forms of unequal length differ, and where each word
// and its spelling give as many words, the forms differ exactly where
// some word's do, which each piece knows once. Else the forms are compared.
bool readsOtherwise(QStringView line, LineWords& words)
{
    if (!mushafSpelling(line))
        return false;
    makeRoomForPieces();
    bool separated = true, aligned = true, differs = false;
    qsizetype writtenWords = 0, plainWords = 0;
    for (qsizetype i = 0; i < line.size();) {
        const bool inWord = wordUnit(line[i].unicode());
        qsizetype j = i;
        while (j < line.size() && wordUnit(line[j].unicode()) == inWord)
            ++j;
        if (inWord) {
            const Spelled& spelled = keptPiece(line.mid(i, j - i));
            words.append({i, j, &spelled});
            // Mostly a space, asked of no table.
            const auto separates = [&](qsizetype at) {
                return at < 0 || at == line.size() || line[at] == u' ' || separatesWords(line[at].unicode());
            };
            separated = separated && separates(i - 1) && separates(j);
            aligned = aligned && spelled.writtenWords == spelled.plainWords;
            writtenWords += spelled.writtenWords;
            plainWords += spelled.plainWords;
            differs = differs || !spelled.sameForm;
        }
        i = j;
    }
    if (separated && writtenWords != plainWords)
        return true;
    if (separated && aligned)
        return differs;
    return normalize(plainLine(line, words), true) != normalize(line.toString(), true);
}

// Calls `word(start, end, plain)` for each word of the lines of `text` whose
// plain spelling differs from the mushaf's in the normal form, with the
// word's plain spelling, `other(start, end)` for what stands between them
// and `lineEnd(line, words)` after each such line with its words. Each word
// is spelled and found once: the line's reading gives them.
template <typename Word, typename Other, typename LineEnd>
void mushafWords(const QString& text, Word word, Other other, LineEnd lineEnd)
{
    qsizetype lineStart = 0;
    LineWords words;
    while (lineStart <= text.size()) {
        qsizetype stop = text.indexOf(u'\n', lineStart);
        if (stop < 0)
            stop = text.size();
        const QStringView line = QStringView(text).mid(lineStart, stop - lineStart);
        words.clear();
        if (readsOtherwise(line, words)) {
            qsizetype done = 0; // in the line
            for (const LineWord& w : words) {
                if (w.start > done)
                    other(lineStart + done, lineStart + w.start);
                word(lineStart + w.start, lineStart + w.end, w.spelled->plain);
                done = w.end;
            }
            if (done < line.size())
                other(lineStart + done, stop);
            lineEnd(line, words);
        }
        lineStart = stop + 1;
    }
}

} // namespace

QString plainLines(const QString& text)
{
    if (!mushafSpelling(text))
        return {};
    QStringList plain;
    mushafWords(
        text, [](qsizetype, qsizetype, const QString&) {}, [](qsizetype, qsizetype) {},
        [&](QStringView line, const LineWords& words) { plain << plainLine(line, words); });
    return plain.join(u'\n');
}

bool hasPlainLines(const QString& text)
{
    if (!mushafSpelling(text))
        return false;
    LineWords words;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        words.clear();
        if (readsOtherwise(line, words))
            return true;
    }
    return false;
}

QString searchedText(const QString& text)
{
    const QString plain = plainLines(text);
    return plain.isEmpty() ? text : text + u'\n' + plain;
}

PlainWords plainWords(const QString& origin)
{
    PlainWords out;
    if (!mushafSpelling(origin))
        return out;
    // About as long as the text: its marks dropped, some alefs written out.
    out.text.reserve(origin.size());
    out.source.reserve(origin.size());
    const auto separate = [&](qsizetype at) {
        out.text += u' ';
        out.source.append({at, at});
    };
    mushafWords(
        origin,
        [&](qsizetype start, qsizetype end, const QString& written) {
            out.text += written;
            out.source.resize(out.source.size() + written.size(), {start, end});
        },
        [&](qsizetype start, qsizetype) { separate(start); },
        [&](QStringView, const LineWords&) { separate(origin.size()); });
    return out;
}

} // namespace quorvel::Arabic
