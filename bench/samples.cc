/*
 * Groups one unit's values by benchmark name; the map finds a name's place while the vector keeps
 * the order of first appearance.
 */
#include "bench/samples.h"

#include <cstddef>
#include <map>

namespace plist::bench {

std::vector<Samples> Collect(const BenchRun& run, std::string_view unit) {
  std::vector<Samples> collected;
  std::map<std::string, std::size_t, std::less<>> at;  // name -> its place in `collected`
  for (const Result& result : run.results) {
    for (const Figure& figure : result.figures) {
      if (figure.unit != unit) continue;
      auto [place, added] = at.try_emplace(result.name, collected.size());
      if (added) collected.push_back({result.name, {}});
      collected[place->second].values.push_back(figure.value);
      // A result adds at most one value, its first figure of the unit.
      break;
    }
  }
  return collected;
}

}  // namespace plist::bench
