// Driving and reading whole-program korvane runs.
#include "tests/support/field/korvane_capture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/host/capture.h"

namespace kv::test {

std::string KorvanePresses(int first, int step, const std::vector<std::string>& buttons) {
  std::vector<std::pair<int, std::string>> presses;
  int frame = first;
  for (const std::string& button : buttons) {
    // A "wait" adds no press, but the frame still moves on below. First 30, step 20 and {"cross",
    // "wait", "down"} give presses at 30 and 70.
    if (button != "wait") presses.emplace_back(frame, button);
    frame += step;
  }
  return KorvaneTaps(presses);
}

std::string KorvaneTaps(const std::vector<std::pair<int, std::string>>& presses) {
  std::string input;
  for (const auto& [vblank, button] : presses) {
    if (!input.empty()) input += ",";
    // The release is written straight after its press and nothing is sorted, so taps need to be at
    // least two vblanks apart to keep the list in time order: taps at 30 and 31 would list 32
    // before 31.
    input += std::to_string(vblank) + ":" + button + "," + std::to_string(vblank + 2) + ":none";
  }
  return input;
}

int CountOf(const std::string& text, const std::string& what) {
  // An empty search text matches everywhere and would never advance the loop below.
  if (what.empty()) return 0;
  int n = 0;
  // Moving on by the full length of the match keeps matches apart: "aa" is counted twice in
  // "aaaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::optional<DecodedPng> ReadCapture(const std::filesystem::path& dir, std::uint64_t vblank) {
  std::ifstream in(dir / runtime::capture_file_name(vblank), std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator stop this line from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_png(bytes);
}

std::vector<long> TraceNumbers(const std::string& text) {
  std::vector<long> out;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol reads no number here, so one character is skipped and the next position is tried.
    // Digits inside words count too, and a minus directly before a digit is taken as a sign: "5-3"
    // gives 5 and -3.
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(v);
    p = end;
  }
  return out;
}

std::vector<LeaderSample> ReadLeaderTrack(const std::string& output) {
  std::vector<LeaderSample> track;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[leader] ", 0) != 0 || line.find(" control 0 ") == std::string::npos) continue;
    // Cutting at " view " keeps later numbers out of the count of six; a line without that word is
    // read whole.
    const std::vector<long> v = TraceNumbers(line.substr(0, line.find(" view ")));
    if (v.size() != 6) continue;  // vblank, map, state, x, y, z
    track.push_back({v[0], v[3], v[4], v[5]});
  }
  return track;
}

std::uint16_t DitheredTexel(std::uint16_t colour, int x, int y) {
  // Rows are picked by y & 3 and columns by x & 3, so the pattern repeats every four pixels.
  static constexpr int kOffsets[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  std::uint16_t out = 0;
  for (const int shift : {0, 5, 10}) {
    // The five-bit channel is widened with three zero bits, so an offset of 0 to 3 is cut away
    // again and a negative one lowers the channel by one step: 16 becomes 128, then 124 >> 3 = 15
    // with -4, but 131 >> 3 = 16 with +3. The clamp keeps channel 0 from going negative. Bit 15 of
    // the colour is not carried over.
    const int channel = std::clamp(((colour >> shift & 31) << 3) + kOffsets[y & 3][x & 3], 0, 255) >> 3;
    out = static_cast<std::uint16_t>(out | channel << shift);
  }
  return out;
}

}  // namespace kv::test
