#include "scholar/Isnad.h"

#include <algorithm>

// «S عن A عن B وC عن D»: the page alone does not tell whether C heard D
// beside B from A, or stands beside a narrator before B, whose student heard
// D's report from C by another route. Who heard whom elsewhere tells.

namespace quorvel::Isnad {

QList<Fork> forks(const QList<Chain>& filed)
{
    QList<Fork> out;
    for (qsizetype r = 0; r < filed.size(); ++r) {
        const Chain& route = filed[r];
        // Each place before it one narrator, so that each of them is a
        // student whom C may stand beside.
        qsizetype single = 0;
        while (single < route.size() && route[single].size() == 1)
            ++single;
        if (single >= 2 && single + 1 < route.size() && route[single].size() == 2 && route[single + 1].size() == 1)
            out.append(Fork{r, single});
    }
    return out;
}

QList<std::pair<QString, QString>> doubtfulLinks(const QList<Chain>& filed, const Fork& fork)
{
    const Chain& route = filed[fork.route];
    const QString& teacher = route[fork.place - 1].first();
    const QString& beside = route[fork.place][1];
    QList<std::pair<QString, QString>> out{{teacher, beside}, {route[fork.place][0], route[fork.place + 1].first()}};
    for (qsizetype j = 0; j + 1 < fork.place; ++j)
        out.append({route[j].first(), beside});
    return out;
}

std::optional<qsizetype> besideAt(const QList<Chain>& filed, const Fork& fork, const Heard& heard)
{
    const auto links = doubtfulLinks(filed, fork);
    // A heard C, or B heard D: they heard together.
    if (heard(links[0].first, links[0].second) || heard(links[1].first, links[1].second))
        return std::nullopt;
    // Else C is the second teacher of the first narrator before A, from the
    // author's side, who heard him: the one who gathered both routes. Whether
    // a link was heard, not how often, decides, so that only a batch turning
    // one of these links from unheard to heard (or back) settles the page
    // anew.
    for (qsizetype j = 2; j < links.size(); ++j)
        if (heard(links[j].first, links[j].second))
            return j - 1;
    return std::nullopt;
}

QList<Chain> settledChains(QList<Chain> filed, const QList<std::pair<Fork, qsizetype>>& beside)
{
    // From the last route back, so that the indices of earlier ones stand.
    QList<std::pair<Fork, qsizetype>> order = beside;
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.route > b.first.route; });
    for (const auto& [fork, at] : order) {
        // Chains of another shape (the page's words where a kin word opened
        // the route) are left as they are.
        if (fork.route >= filed.size() || at < 1 || at >= fork.place || fork.place + 1 >= filed[fork.route].size()
            || filed[fork.route][fork.place].size() != 2)
            continue;
        Chain& route = filed[fork.route];
        Chain second = route.first(at);
        second.append(Link{route[fork.place][1]});
        second += route.mid(fork.place + 1);
        route[fork.place] = Link{route[fork.place][0]};
        route.resize(fork.place + 1);
        filed.insert(fork.route + 1, second);
    }
    return filed;
}

} // namespace quorvel::Isnad
