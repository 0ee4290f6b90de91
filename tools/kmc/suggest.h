#pragma once
// "Did you mean" for names the compiler does not know: the closest known name by edit
// distance, when it is close enough to be a slip of the keyboard rather than another word.
#include <string>
#include <string_view>
#include <vector>

namespace koromi::kmc {

// Edit distance: insertions, deletions, substitutions and swaps of two neighbours, case
// counted.
size_t edit_distance(std::string_view a, std::string_view b);

// " (did you mean 'x'?)", or "" when no candidate is within a third of the name's length
// (at least 1, at most 3 edits). Ties go to the first candidate.
std::string did_you_mean(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace koromi::kmc
