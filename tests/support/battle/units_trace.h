// Reading the "[bunits]" trace lines of a whole-program battle run: the line's battle frame and, per unit
// ("p0", "e1", ...), its x, z and HP.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

/// One "[bunits]" line: battle frames and per unit x, z and HP.
struct UnitsLine {
  long long b = 0;
  std::map<std::string, std::array<long long, 3>> units;
};

/// Every "[bunits]" line of the output, in order; the lines' texts are appended to `texts` when given.
inline std::vector<UnitsLine> ReadUnitsLines(const std::string& out, std::vector<std::string>* texts = nullptr) {
  std::vector<UnitsLine> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("[bunits] b ", 0) != 0) continue;
    UnitsLine line;
    if (std::sscanf(text.c_str(), "[bunits] b %lld", &line.b) != 1) continue;
    for (std::size_t at = text.find("; "); at != std::string::npos;) {
      at += 2;
      const std::size_t end = text.find(" | ", at);
      const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      char name[8] = {};
      long long x = 0, y = 0, z = 0, hp = 0;
      if (std::sscanf(item.c_str(), "%7s %lld,%lld,%lld hp %lld", name, &x, &y, &z, &hp) == 5) {
        line.units[name] = {x, z, hp};
      }
      at = end == std::string::npos ? end : end + 1;
    }
    lines.push_back(line);
    if (texts != nullptr) texts->push_back(text);
  }
  return lines;
}

/// The unit's HP on the line (throws when the line has no such unit).
inline long long Hp(const UnitsLine& line, const std::string& name) { return line.units.at(name)[2]; }

}  // namespace kv::test
