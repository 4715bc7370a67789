/*
 * Finds a valid name close enough to a mistyped one to be worth offering. didYouMean words the
 * offer and nearestName chooses it, measuring the candidates with distance. No state is kept, and
 * an empty result means there is nothing to offer.
 */
#include "suggestion.h"

#include <algorithm>
#include <cctype>

namespace swsettingctl {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edits (insert, delete, replace, swap two neighbours) between a and b,
// letter case ignored.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapped neighbours count as one edit, not two: for "prot" and "port", d[3][3] is
            // d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string nearestName(std::string_view given, const std::vector<std::string> &names) {
    if (given.size() > 64) return "";
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string &name : names) {
        const std::size_t d = distance(given, name);
        // Strictly less, so of equally near names the first in the list wins.
        if (best.empty() || d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    // A slip: a third of the name at most, and never the whole of it.
    const std::size_t allowed = std::max<std::size_t>(1, given.size() / 3);
    // Eight bytes given allow 2 edits, four allow 1. The last test turns away a one-letter name,
    // which a single replacement makes out of any other letter.
    if (best.empty() || bestDistance > allowed || bestDistance >= best.size()) return "";
    return best;
}

std::string didYouMean(std::string_view given, const std::vector<std::string> &names) {
    const std::string nearest = nearestName(given, names);
    return nearest.empty() ? "" : " (did you mean '" + nearest + "'?)";
}

}  // namespace swsettingctl
