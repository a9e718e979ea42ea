#pragma once

// What the chain reader's tests write chains and pages with.

#include "scholar/Isnad.h"
#include "support/CorpusText.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <string>

namespace quorvel::test::isnad {

inline QString u(const char16_t* s) { return QString::fromUtf16(s); }

inline QStringList names(std::initializer_list<const char16_t*> list)
{
    QStringList out;
    for (const char16_t* name : list)
        out.append(u(name));
    return out;
}

// A chain written place by place, each place one or more names.
inline Isnad::Chain route(std::initializer_list<std::initializer_list<const char16_t*>> places)
{
    Isnad::Chain out;
    for (const auto& place : places)
        out.append(names(place));
    return out;
}

// Page `seq` (1-based, file order) of a tests/data book.
inline QString page(const char* book, int seq)
{
    const QStringList pages = test::bookPages(QString::fromLatin1(book));
    return seq >= 1 && seq <= pages.size() ? pages[seq - 1] : QString();
}

// The pages of a book of the bundled sample library ("samples/books"), loaded once.
inline const QStringList& sampleBook(int book)
{
    static QHash<int, QStringList> books;
    auto it = books.find(book);
    if (it == books.end())
        it = books.insert(book, test::bookPages(QStringLiteral("../../samples/books/%1.json").arg(book, 3, 10, QLatin1Char('0'))));
    return *it;
}

// Page `seq` (1-based) of a sample book; empty past its end.
inline QString samplePage(int book, int seq)
{
    const QStringList& pages = sampleBook(book);
    return seq >= 1 && seq <= pages.size() ? pages[seq - 1] : QString();
}

// One numbered hadith of a page: from its number to the end of its line.
inline QString hadith(const QString& pageText, int number, const QString& separator)
{
    const QString head = QString::number(number) + separator + u(u"حدثنا");
    const qsizetype start = pageText.indexOf(head);
    if (start < 0)
        return {};
    const qsizetype end = pageText.indexOf(QLatin1Char('\n'), start);
    return pageText.mid(start, end < 0 ? -1 : end - start);
}

// Two verses of al-Shafi'i's diwan, and a verse of the Quran: texts without
// any chain of narrators.
inline const QString poetry = QString::fromUtf16(
    u"دع الأيام تفعل ما تشاء ... وطب نفسا إذا حكم القضاء\n"
    u"ولا تجزع لحادثة الليالي ... فما لحوادث الدنيا بقاء");

// Routes as a reader writes them: "A > B|C" each, one per line.
inline std::string written(const QList<Isnad::Chain>& chains)
{
    QStringList routes;
    for (const Isnad::Chain& chain : chains) {
        QStringList places;
        for (const Isnad::Link& place : chain)
            places.append(place.join(u'|'));
        routes.append(places.join(QStringLiteral(" > ")));
    }
    return routes.join(u'\n').toStdString();
}

} // namespace quorvel::test::isnad
