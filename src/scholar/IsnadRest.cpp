#include "scholar/IsnadSegment.h"
#include "scholar/IsnadWords.h"

#include "core/Arabic.h"

#include <algorithm>

// What follows a piece's names: whether the chain goes on past it, and the
// narrator the rest may name («قال: قال وكيع», «أن فلانا أخبره»).

namespace quorvel::Isnad::detail {

namespace {

// A full verb of telling or hearing, not an abbreviation the report's own
// words may hold.
bool restartsOrHears(QStringView linkWord)
{
    const QString f = fold(linkWord.trimmed().toString().remove(u']'));
    return !isWeakLink(linkWord) && isLinkVerb(f) && f.size() > 3;
}

// The tokens after a piece's names, read step by step: each step tells
// whether it settled what the rest of the piece says.
class Rest {
public:
    Rest(const QStringList& all, qsizetype from, QStringView nextLink, Piece& out, const PageNames& names)
        : t_(all.sliced(std::min(from, all.size()))), nextLink_(nextLink), out_(out), names_(names)
    {
        t_.removeAll(QStringLiteral(","));
        // "أن فلانا أخبره * أنه سمع": the mark after the verb opens no report.
        for (qsizetype k = 1; k < t_.size(); ++k)
            if (t_[k] == u'*' && isToldVerb(fold(t_[k - 1])))
                t_.removeAt(k--);
        while (i_ < t_.size() && t_[i_] == u'.')
            ++i_;
    }

    void read()
    {
        if (i_ == t_.size())
            return;
        starred_ = t_.sliced(i_).contains(QStringLiteral("*"));
        if (routeChanges() || routesMeet() || namedSpeaker() || speakerStood())
            return;
        if (starred_) {
            askedAtTheStart();
            out_.textBegins = true;
            return;
        }
        if (toldSomeone() || doubtedLink() || readTo() || modeOfHearing() || toldInYear() || verseExplained()
            || unnamedMan() || doubt() || raisedTo() || describesNarrator() || toldBy() || askedOne() || toldBeforeHim()
            || askedAbout())
            return;
        sayingOnly();
    }

private:
    QString word(qsizetype k) const { return k < t_.size() && !isStop(t_[k]) ? fold(t_[k]) : QString(); }
    bool only(qsizetype start, std::initializer_list<const char16_t*> allowed) const
    {
        for (qsizetype k = start; k < t_.size(); ++k)
            if (!isOneOf(t_[k], allowed))
                return false;
        return true;
    }

    // "ح و(حدثنا)": a parallel route.
    bool routeChanges()
    {
        if (word(i_) != u"\u062D" || !only(i_ + 1, {u"\u0648", u"."}))
            return false;
        out_.tahwil = true;
        return true;
    }

    // "قالا ثنا", "قالوا: ثنا", "جميعا عن": the routes meet; with words
    // after it, "they said" opens the report.
    bool routesMeet()
    {
        if (!isJoint(word(i_)))
            return false;
        // «كلهم يحدثونه عن أبي هريرة»: all of them tell it from the next one.
        qsizetype k = i_ + 1;
        while (!nextLink_.isEmpty() && (isGlue(word(k)) || isToldOn(word(k))))
            ++k;
        if (only(k, {u":", u".", u"\u0648"})) {
            out_.joint = true;
            out_.dual = isOneOf(word(i_), {u"قالا", u"كلاهما"});
        }
        else
            out_.textBegins = true;
        return true;
    }

    // "قال: قال علي: …": the narrator he names speaks the report; "قال قال
    // ربيعة حدثني …", «قال زعم فلان عن …» go on with him.
    bool namedSpeaker()
    {
        if (word(i_) != u"قال")
            return false;
        qsizetype k = i_ + 1;
        if (k < t_.size() && t_[k] == u':')
            ++k;
        if (!isOneOf(word(k), {u"قال", u"قالت", u"زعم"}))
            return false;
        ++k;
        if (speaksInReport(k))
            return false;
        const Link place = placeAt(t_, k, 5, names_);
        // «قال قال عبادة بن الصامت لابنه *»: whom he said it to.
        if (k < t_.size() && !isStop(t_[k]) && isSpokenTo(t_[k]))
            ++k;
        const bool goesOn = k == t_.size() && !nextLink_.isEmpty() && !isWeakLink(nextLink_);
        if (place.isEmpty() || std::any_of(place.cbegin(), place.cend(), isProphet)
            || !(goesOn || (k < t_.size() && (t_[k] == u':' || t_[k] == u'*'))))
            return false;
        out_.places.append(place);
        out_.textBegins = !goesOn;
        return true;
    }

    // «قال قال رجل لرسول الله», «قال قال له بعض المشركين», «قال قال
    // الناس»: men not named, whoever they spoke to, say the report's own
    // words; no narrator speaks. «قال قال لي عمران» is the narrator telling him.
    bool speaksInReport(qsizetype k) const
    {
        constexpr qsizetype longestToWhom = 3; // «له», «لها», «لي», «لنا»
        const QString f = word(k);
        const bool toWhom = f.startsWith(u'\u0644') && f.size() <= longestToWhom && !names_.opensName(t_[k]);
        const QString speaker = word(toWhom ? k + 1 : k);
        return isUnnamedMan(speaker) || (speaker.startsWith(u"ال") && isUnnamedMan(speaker.mid(2)));
    }

    // "قال قام معاوية خطيبا فقال … سمعت رسول الله": the man who stood
    // heard the report.
    bool speakerStood()
    {
        qsizetype k = i_ + 1;
        if (word(i_) != u"قال" || starred_ || !nextLink_.startsWith(u"\u0633\u0645\u0639\u062A")
            || !isOneOf(word(k), {u"قام", u"خطب", u"خطبنا", u"خطبهم"}))
            return false;
        ++k;
        if (word(k) == u"فينا")
            ++k;
        const QString name = nameAt(t_, k, 5, names_);
        if (!name.isEmpty() && !isProphet(name))
            out_.places.append({name});
        out_.textBegins = true;
        return true;
    }

    // "عن سعد الطائي وكان ثقة عن …": a word about the narrator, and the
    // chain goes on.
    bool describesNarrator() const
    {
        return isOneOf(word(i_), {u"وكان", u"وهو"}) && !nextLink_.isEmpty() && t_.size() - i_ <= 3
            && std::none_of(t_.cbegin() + i_, t_.cend(), isStop);
    }

    // "أن فلانا أخبره أنه سمع …": he is the next narrator.
    bool toldBy()
    {
        if (word(i_) != u"ان")
            return false;
        qsizetype k = i_ + 1;
        const QString name = nameAt(t_, k, 6, names_);
        // "أن عبد الله يرفع الحديث": he is the last narrator.
        if (!name.isEmpty() && isOneOf(word(k), {u"يرفع", u"يرفعه", u"رفعه", u"يبلغ"})) {
            out_.places.append({name});
            out_.textBegins = true;
            return true;
        }
        if (name.isEmpty() || !isToldVerb(word(k)))
            return false;
        out_.places.append({name});
        Rest(t_, k + 1, nextLink_, out_, names_).read();
        return true;
    }

    // «عن أبيه أنه قال * سئل أسامة بن زيد وأنا جالس»: the report opens
    // with the man asked, who gives it.
    void askedAtTheStart()
    {
        qsizetype k = i_;
        while (k < t_.size() && (t_[k] == u'*' || t_[k] == u':' || isGlue(word(k))))
            ++k;
        if (word(k) != u"سئل")
            return;
        ++k;
        if (const QString asked = askedMan(k); !asked.isEmpty())
            out_.places.append({asked});
    }

    // The man asked from t_[k] on, where the text writes its word in names
    // or he is asked about a thing («سئل سفيان عن تفسير هذا»): «سئل هل قنت
    // رسول الله», «سئل أكان النبي» ask a question of him.
    QString askedMan(qsizetype& k) const
    {
        const bool named = k < t_.size() && names_.opensName(t_[k]);
        const QString asked = nameAt(t_, k, 5, names_);
        const bool askedAbout = k >= t_.size() && fold(nextLink_.trimmed().toString()) == u"عن";
        if (asked.isEmpty() || isProphet(asked) || !(named || askedAbout))
            return {};
        return asked;
    }

    // «حدثني يحيى سئل مالك عن جنين اليهودية»: the man asked tells it, and
    // what he is asked about is no teacher of his.
    bool askedAbout()
    {
        qsizetype k = i_ + 1;
        if (word(i_) != u"سئل" || fold(nextLink_.trimmed().toString()) != u"عن")
            return false;
        if (const QString asked = askedMan(k); !asked.isEmpty() && k == t_.size())
            out_.places.append({asked});
        out_.textBegins = true;
        return true;
    }

    // «سمعت عباد بن تميم يحدث أبي عن عمه»: he told another in the
    // narrator's hearing, and the chain goes on to the one he told it from.
    bool toldBeforeHim() const
    {
        constexpr qsizetype mostWords = 4;
        if (!isOneOf(word(i_), {u"يحدث", u"يخبر"}) || fold(nextLink_.trimmed().toString()) != u"عن"
            || t_.size() - i_ - 1 > mostWords)
            return false;
        return std::none_of(t_.cbegin() + i_, t_.cend(), isStop);
    }

    // "أن امرأة سألت عائشة قالت: …": the one asked gives the report.
    bool askedOne()
    {
        if (word(i_) != u"ان")
            return false;
        for (qsizetype k = i_ + 1; k <= i_ + 3 && k < t_.size() && !isStop(t_[k]); ++k) {
            if (isAsked(word(k))) {
                ++k;
                if (const QString asked = askedMan(k); !asked.isEmpty())
                    out_.places.append({asked});
                out_.textBegins = true;
                return true;
            }
        }
        return false;
    }

    // Words of saying alone before the next link word; a colon before an
    // abbreviated link word opens the report ("قالت: أنا …").
    // «محمد بن كعب قال قلت له، يعني لعمر: حدثني ابن عباس»: he goes on with
    // the man who told him. «قلت يا رسول الله أخبرني بعمل» asks the
    // Prophet to tell, and the report has begun.
    bool toldSomeone() const
    {
        if (word(i_) != u"قال" || word(i_ + 1) != u"قلت" || starred_
            || !isOneOf(fold(nextLink_.trimmed().toString()), {u"حدثني", u"اخبرني", u"سمعت"}))
            return false;
        for (qsizetype k = i_ + 2; k + 1 < t_.size(); ++k)
            if (word(k) == u"\u064A\u0627" && isProphet(t_[k + 1])) // يا
                return false;
        return std::none_of(t_.cbegin() + i_, t_.cend(), [](const QString& token) { return token == u':'; });
    }

    // «أحمد بن صالح قرأت على عبد الله بن نافع»: he heard it from the man
    // he read it to. «حدثنا فلان وقرأته على فلان»: the compiler heard it
    // from both, side by side.
    bool readTo()
    {
        const bool besides = isOneOf(word(i_), {u"قراته", u"وقراته"});
        if ((word(i_) != u"قرات" && !besides) || word(i_ + 1) != u"علي")
            return false;
        qsizetype k = i_ + 2;
        const QString teacher = nameAt(t_, k, 8, names_);
        if (teacher.isEmpty())
            return false;
        if (besides)
            out_.beside.append(teacher);
        else
            out_.places.append({teacher});
        Rest(t_, k, nextLink_, out_, names_).read();
        return true;
    }

    // «مالك قراءة عليه», «وبعضه قراءة عليه وأنا أسمع», «أملاه علي»: how he
    // heard it, and the chain goes on.
    bool modeOfHearing() const
    {
        if (!isOneOf(word(i_), {u"قراءه", u"قرائه", u"بعضه", u"وبعضه", u"املاه", u"املاء", u"عرضا"}))
            return false;
        for (qsizetype k = i_; k < t_.size(); ++k)
            if (t_[k] != u'.' && !isOneOf(word(k), {u"قراءه", u"قرائه", u"عليه", u"علي", u"بعضه", u"وبعضه", u"املاه",
                                                     u"املاء", u"وانا", u"اسمع", u"عرضا"}))
                return false;
        return true;
    }

    // «حدثنا علي بن محمد سنة إحدى وثلاثين ومائتين ثنا وكيع في سنة خمس»:
    // the year he told it in, and the chain goes on.
    bool toldInYear()
    {
        qsizetype k = word(i_) == u"في" ? i_ + 1 : i_;
        if (word(k) != u"سنه" || !isNumberWord(word(k + 1)))
            return false;
        for (++k; k < t_.size() && (t_[k] == u'.' || isNumberWord(word(k))); ++k) {
        }
        Rest(t_, k, nextLink_, out_, names_).read();
        return true;
    }

    // «عن عطاء قال هلال لا أعلمه إلا عن أبي سعيد», «عن الزهري قال ابن
    // عيينة أراه عن عروة»: a narrator doubts the next link, and the chain
    // goes on through it.
    bool doubtedLink() const
    {
        if (word(i_) != u"قال" || fold(nextLink_.trimmed().toString()) != u"عن")
            return false;
        qsizetype end = t_.size();
        if (t_.last() == u':')
            --end;
        qsizetype doubtAt = end - 1;
        if (end - 3 > i_ && word(end - 3) == u"لا" && word(end - 2) == u"اعلمه" && word(end - 1) == u"الا")
            doubtAt = end - 3;
        else if (!isOneOf(word(end - 1), {u"اراه", u"احسبه", u"اظنه"}))
            return false;
        // Between them only the one who doubts, named in a few words.
        constexpr qsizetype mostWords = 5;
        if (doubtAt <= i_ || doubtAt - i_ - 1 > mostWords + 1)
            return false;
        for (qsizetype k = i_ + 1; k < doubtAt; ++k)
            if (t_[k] != u':' && isStop(t_[k]))
                return false;
        return true;
    }

    // «عن ابن أبي نجيح في قوله عز وجل: {…} قال: سمعت مجاهدا»: the verse
    // the report explains, named between two links of its chain, which goes on.
    bool verseExplained() const
    {
        const qsizetype last = t_.size() - (t_.last() == u':' ? 2 : 1);
        return word(i_) == u"في" && word(i_ + 1) == u"قوله" && last > i_ + 1 && word(last) == u"قال"
            && restartsOrHears(nextLink_);
    }

    // «عكرمة يرفع الحديث فيما أرى إلى ابن عباس»: the man he raised it to
    // heard it before him, unless that is the Prophet.
    bool raisedTo()
    {
        if (!isOneOf(word(i_), {u"يرفع", u"يرفعه", u"رفعه", u"رفع"}))
            return false;
        for (qsizetype k = i_ + 1; k < t_.size() && k <= i_ + 5 && !isStop(t_[k]); ++k) {
            if (word(k) != u"الي")
                continue;
            ++k;
            const QString name = nameAt(t_, k, 5, names_);
            if (!name.isEmpty() && !isProphet(name))
                out_.places.append({name});
            break;
        }
        out_.textBegins = true;
        return true;
    }

    // «عن فلان عمن حدثه عن …»: the route stops before the man not named,
    // and what he heard is a route of its own.
    bool unnamedMan()
    {
        if (word(i_) != u"عمن")
            return false;
        out_.unnamed = true;
        return true;
    }

    // «أبو حاتم أو رجل عنده», «عن الفضل أو أحدهما عن الآخر», «أو عنهما
    // جميعا»: a doubt about whom he heard keeps the chain; a named other
    // («حميد أو ثابت») heard at the same place.
    bool doubt()
    {
        if (word(i_) != u"او")
            return false;
        qsizetype k = i_ + 1;
        if (isOneOf(word(k), {u"رجل", u"غيره", u"احدهما", u"غير", u"امراه", u"عنهما", u"عنهم"})) {
            out_.textBegins = t_.sliced(k).contains(QStringLiteral("*"));
            return true;
        }
        const QString other = nameAt(t_, k, 6, names_);
        if (other.isEmpty() || isProphet(other))
            return false;
        out_.beside.append(other);
        Rest(t_, k, nextLink_, out_, names_).read();
        return true;
    }

    void sayingOnly()
    {
        qsizetype words = 0;
        for (qsizetype k = i_; k < t_.size(); ++k) {
            if (t_[k] == u':') {
                if (k + 1 < t_.size() || isWeakLink(nextLink_)) {
                    out_.textBegins = true;
                    return;
                }
            } else if (t_[k] == u'.') {
                continue;
            } else if (isStop(t_[k]) || !(isGlue(fold(t_[k])) || isToldVerb(fold(t_[k])) || isToldOn(fold(t_[k])))
                       || ++words > 3) {
                out_.textBegins = true;
                return;
            }
        }
    }

    QStringList t_;
    QStringView nextLink_;
    Piece& out_;
    const PageNames& names_;
    qsizetype i_ = 0;
    bool starred_ = false;
};

} // namespace

// What follows a piece's names (its tokens from `from` on) says whether the
// chain goes on, and may name one more narrator.
void readRest(const QStringList& all, qsizetype from, QStringView nextLink, Piece& out, const PageNames& names)
{
    Rest(all, from, nextLink, out, names).read();
}

} // namespace quorvel::Isnad::detail
