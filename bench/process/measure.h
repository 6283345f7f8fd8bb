#pragma once
// Side-by-side timing: the program and its reference take turns, so that a
// slower or faster moment of the machine affects both alike.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tallyhaven::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One timed run; returns seconds.
using Timed = std::function<double()>;

struct Medians {
  std::vector<double> each;  // one median per contestant, in the order given
};

// Runs every contestant `rounds` times, rotating who goes first each round.
inline Medians interleaved(const std::vector<Timed>& contestants, int rounds) {
  std::vector<std::vector<double>> times(contestants.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contestants.size(); ++k) {
      const std::size_t who = (k + static_cast<std::size_t>(round)) % contestants.size();
      times[who].push_back(contestants[who]());
    }
  }
  Medians m;
  for (auto& t : times) m.each.push_back(median(t));
  return m;
}

// One line of the report table.
struct Figure {
  std::string name;
  std::string program;    // the program's value, as text
  std::string reference;  // the reference's value, as text
  double ratio = 0;
  double target = 0;      // the ratio must be at most this
  std::string note;
};

}  // namespace tallyhaven::bench
