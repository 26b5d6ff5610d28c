#pragma once

// The tool a case of the generated check mostly calls. In a draw of every tool the situations of
// one tool's own (a move among plug-ins that look alike right after the user's clicks, a bypass
// whose read-back Logic Pro does not answer) are too thin to come up; a case that calls mostly one
// tool meets them about as often as a draw of that tool alone.

#include <optional>
#include <string>
#include <vector>

#include "generated/generated_project.h"
#include "generated/tool_calls.h"
#include "platform/standin/model.h"

namespace corvane::generated {

// Half the cases one of `tools` (a parameter write three times as often as another); none for the
// rest, which call every tool as drawn.
std::optional<std::string> drawFocus(const std::vector<std::string>& tools);

// `tools` narrowed to the focus where it is among them, mostly; else `tools`.
std::vector<std::string> narrowed(const std::vector<std::string>& tools, const std::optional<std::string>& focus);

// Whether a call the case's draw puts in place of one of `tools` (a send after the user's clicks, a
// press of a selected track's switch, a write of a prerequisite) may come: not where the case is on
// another tool.
bool allows(const std::optional<std::string>& focus, const std::vector<std::string>& tools);

// The project as a focus on a move wants it, and half of those whose strip follows the selection
// late: half the chains with two slots that look alike side by side (a plug-in and its twin,
// bypassed alike), between which a move leaves the chain reading the same.
void fitToFocus(ProjectShape& shape, const std::optional<std::string>& focus);

// A move of one of two look-alike slots side by side on track `id` past the other; none where its
// chain has no such two.
std::optional<GeneratedCall> movePastTwin(const standin::Project& project, int id);

}  // namespace corvane::generated
