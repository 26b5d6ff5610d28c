#include "generated/focus_draw.h"

#include <rapidcheck.h>

#include <algorithm>

namespace corvane::generated {

std::optional<std::string> drawFocus(const std::vector<std::string>& tools) {
    if (tools.size() < 2 || *rc::gen::arbitrary<bool>()) return std::nullopt;
    std::vector<std::string> weighted;
    for (const auto& t : tools) weighted.insert(weighted.end(), t == "set_plugin_parameter" ? 3 : 1, t);
    return *rc::gen::elementOf(weighted);
}

std::vector<std::string> narrowed(const std::vector<std::string>& tools, const std::optional<std::string>& focus) {
    if (!focus || std::find(tools.begin(), tools.end(), *focus) == tools.end() ||
        *rc::gen::weightedOneOf<bool>({{1, rc::gen::just(true)}, {5, rc::gen::just(false)}}))
        return tools;
    return {*focus};
}

bool allows(const std::optional<std::string>& focus, const std::vector<std::string>& tools) {
    return !focus || std::find(tools.begin(), tools.end(), *focus) != tools.end();
}

namespace {

void twinSlots(std::vector<TrackShape>& tracks) {
    for (auto& t : tracks) {
        twinSlots(t.children);
        std::vector<std::size_t> movable;
        for (std::size_t i = 0; i < t.inserts.size(); ++i)
            if (t.inserts[i].plugin != "Corvane") movable.push_back(i);
        // Within the chain's room as drawn (three slots and the analysis plug-in).
        if (movable.empty() || t.inserts.size() >= 4 ||
            *rc::gen::weightedOneOf<bool>({{1, rc::gen::just(true)}, {2, rc::gen::just(false)}}))
            continue;
        const std::size_t i = *rc::gen::elementOf(movable);
        SlotShape twin = t.inserts[i];
        twin.sideChain.clear();
        t.inserts.insert(t.inserts.begin() + static_cast<std::ptrdiff_t>(i) + 1, twin);
    }
}

}  // namespace

void fitToFocus(ProjectShape& shape, const std::optional<std::string>& focus) {
    if (focus && *focus == "reorder_plugin") twinSlots(shape.tracks);
}

}  // namespace corvane::generated
