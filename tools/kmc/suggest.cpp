/*
 * Finds the closest known name to a misspelt one: edit_distance fills a full dynamic-programming
 * table with a swap step added, and did_you_mean runs it over the candidates with a cutoff that
 * tightens as better matches turn up.
 */
#include "suggest.h"

#include <algorithm>

namespace koromi::kmc {

size_t edit_distance(std::string_view a, std::string_view b) {
  // Two swapped neighbours count as one edit: the commonest slip of all.
  const size_t w = b.size() + 1;
  std::vector<size_t> d((a.size() + 1) * w);
  for (size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t v = std::min(
          {d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1, d[(i - 1) * w + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Example: "ab" against "ba" costs 2 by substitutions, but 1 here, taken from two rows and
      // two columns back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = v;
    }
  }
  return d[a.size() * w + b.size()];
}

std::string did_you_mean(std::string_view name, const std::vector<std::string_view>& candidates) {
  // A name of 4 bytes allows 1 edit, one of 9 allows 3, and one of 12 still 3. best_distance
  // starts one past the limit, and the strict comparison below keeps the first of equal
  // candidates.
  const size_t limit = std::clamp<size_t>(name.size() / 3, 1, 3);
  std::string_view best;
  size_t best_distance = limit + 1;
  for (std::string_view c : candidates) {
    if (c == name || c.empty()) continue;
    // Lengths that differ by more than the limit cannot be within it.
    const size_t gap = c.size() > name.size() ? c.size() - name.size() : name.size() - c.size();
    if (gap >= best_distance) continue;
    const size_t d = edit_distance(name, c);
    if (d < best_distance) best = c, best_distance = d;
  }
  if (best.empty()) return {};
  return " (did you mean '" + std::string(best) + "'?)";
}

}  // namespace koromi::kmc
