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
        if (movable.empty() || t.inserts.size() >= 4 || *rc::gen::arbitrary<bool>()) continue;
        const std::size_t i = *rc::gen::elementOf(movable);
        SlotShape twin = t.inserts[i];
        twin.sideChain.clear();
        t.inserts.insert(t.inserts.begin() + static_cast<std::ptrdiff_t>(i) + 1, twin);
    }
}

}  // namespace

void fitToFocus(ProjectShape& shape, const std::optional<std::string>& focus) {
    if ((focus && *focus == "reorder_plugin") ||
        (shape.faults.contains("lateStripUpdate") && *rc::gen::arbitrary<bool>()))
        twinSlots(shape.tracks);
}

std::optional<GeneratedCall> movePastTwin(const standin::Project& project, int id) {
    const standin::Track* t = project.trackById(id);
    if (!t) return std::nullopt;
    std::vector<int> twins;
    const auto& chain = t->strip.inserts;
    for (std::size_t k = 0; k + 1 < chain.size(); ++k)
        if (chain[k].plugin == chain[k + 1].plugin && chain[k].bypassed == chain[k + 1].bypassed &&
            chain[k].plugin != "Corvane")
            twins.push_back(static_cast<int>(k));
    if (twins.empty()) return std::nullopt;
    const int k = *rc::gen::elementOf(twins);
    const bool down = *rc::gen::arbitrary<bool>();
    return GeneratedCall{"reorder_plugin",
                         {{"track_name", t->name}, {"from_index", down ? k : k + 1}, {"to_index", down ? k + 1 : k}},
                         std::nullopt};
}

}  // namespace corvane::generated
