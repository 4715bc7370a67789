#include "stored_while.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace swsettingctl {

namespace {

// Bytes enough for any structure of the records (the largest is about
// 11 KiB).
constexpr std::size_t kProbeBytes = 1 << 16;
constexpr std::size_t kMostProbes = 1 << 14;

// The values a selecting member takes in a document: its codes, and 0.
std::vector<uint64_t> valuesOf(const Node &selector) {
    std::vector<uint64_t> values;
    if (codeOf(selector, 0) == nullptr) values.push_back(0);
    for (const CodeName &code : selector.codes) values.push_back(code.code);
    return values;
}

bool isSelector(const Node &node) {
    return node.type == NodeType::Unsigned && node.codesOnly && !node.codes.empty();
}

// Backgrounds for the bytes the selectors do not set: zeros, ones and a
// few fixed pseudo-random fills.
std::vector<std::vector<unsigned char>> backgrounds() {
    std::vector<std::vector<unsigned char>> all;
    all.emplace_back(kProbeBytes, 0x00);
    all.emplace_back(kProbeBytes, 0xff);
    uint32_t state = 0x2545f491;
    for (int fill = 0; fill < 6; ++fill) {
        std::vector<unsigned char> bytes(kProbeBytes);
        for (unsigned char &byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<unsigned char>(state >> 24);
        }
        all.push_back(std::move(bytes));
    }
    return all;
}

}  // namespace

std::vector<StoredWhileRule> storedWhileRules(const Node &group) {
    std::vector<const Node *> selectors;
    std::vector<std::vector<uint64_t>> values;
    std::size_t combinations = 1;
    for (const Node &child : group.children)
        if (isSelector(child)) {
            selectors.push_back(&child);
            values.push_back(valuesOf(child));
            combinations *= values.back().size();
        }
    std::vector<StoredWhileRule> rules;
    if (selectors.empty() || combinations > kMostProbes) return rules;

    // The names of fields stored only in some states, in the group's order.
    std::vector<std::string> viewed;
    for (const Node &child : group.children)
        if (child.applies != nullptr &&
            std::find(viewed.begin(), viewed.end(), child.name) == viewed.end())
            viewed.push_back(child.name);

    const std::vector<std::vector<unsigned char>> fills = backgrounds();
    std::vector<unsigned char> probe(kProbeBytes);
    for (const std::string &name : viewed) {
        std::size_t first = 0;
        while (group.children[first].name != name) ++first;
        // For each selector, the values it had in some state that stores
        // the field.
        std::vector<std::set<uint64_t>> storing(selectors.size());
        for (const std::vector<unsigned char> &fill : fills)
            for (std::size_t n = 0; n < combinations; ++n) {
                std::memcpy(probe.data(), fill.data(), kProbeBytes);
                std::vector<uint64_t> chosen;
                for (std::size_t s = 0, rest = n; s < selectors.size(); ++s) {
                    chosen.push_back(values[s][rest % values[s].size()]);
                    rest /= values[s].size();
                    writeUnsigned(probe.data() + selectors[s]->offset, selectors[s]->size,
                                  chosen.back());
                }
                const bool stored = std::any_of(
                    group.children.begin(), group.children.end(), [&](const Node &child) {
                        return child.name == name && child.applies != nullptr &&
                               child.applies(probe.data());
                    });
                if (stored)
                    for (std::size_t s = 0; s < selectors.size(); ++s) storing[s].insert(chosen[s]);
            }
        for (std::size_t s = 0; s < selectors.size(); ++s) {
            // Only a selector that load applies before the field decides.
            if (selectors[s] >= &group.children[first]) continue;
            std::vector<uint64_t> without;
            for (uint64_t value : values[s])
                if (!storing[s].count(value)) without.push_back(value);
            if (without.empty()) continue;
            const auto same = std::find_if(rules.begin(), rules.end(), [&](const auto &rule) {
                return rule.selector == selectors[s] && rule.without == without;
            });
            if (same != rules.end())
                same->fields.push_back(name);
            else
                rules.push_back({selectors[s], without, {name}});
        }
    }
    return rules;
}

}  // namespace swsettingctl
