// Runs a fuzz target over every file of its corpus folder, plus seeded random inputs, without libFuzzer.
//
// With --determinism first, it checks instead that every corpus input leaves the same state (the target's digest,
// fuzz_digest.h) run alone (in a fresh process of this program, started with --digest-of FILE), run twice, and run
// after another input; it fails naming the input that differs.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> corpus_files(int argc, char** argv, int first) {
  std::vector<std::filesystem::path> files;
  for (int i = first; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[i], ec)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::uint64_t run_for_digest(const std::vector<std::uint8_t>& bytes) {
  kv::fuzz::last_digest() = 0;
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return kv::fuzz::last_digest();
}

// The digest of one input run first in a fresh process of this program.
bool digest_alone(const char* self, const std::filesystem::path& file, std::uint64_t& digest) {
  const std::string command = "\"" + std::string(self) + "\" --digest-of \"" + file.string() + "\" 2>&1";
#ifdef _WIN32
  FILE* pipe = _popen(command.c_str(), "r");
#else
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) return false;
  bool found = false;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::sscanf(line, "digest %" SCNx64, &digest) == 1) found = true;
  }
#ifdef _WIN32
  _pclose(pipe);
#else
  pclose(pipe);
#endif
  return found;
}

int check_determinism(const char* self, int argc, char** argv) {
  kv::fuzz::digest_wanted() = true;
  const std::vector<std::filesystem::path> files = corpus_files(argc, argv, 2);
  if (files.size() < 2) {
    std::fprintf(stderr, "determinism: the corpus needs two inputs at least\n");
    return 1;
  }
  int failures = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::vector<std::uint8_t> input = read_file(files[i]);
    const std::vector<std::uint8_t> other = read_file(files[(i + 1) % files.size()]);
    std::uint64_t alone = 0;
    if (!digest_alone(self, files[i], alone)) {
      std::fprintf(stderr, "determinism: no digest from a fresh run of %s\n", files[i].string().c_str());
      return 1;
    }
    const std::uint64_t first = run_for_digest(input);
    const std::uint64_t again = run_for_digest(input);
    run_for_digest(other);
    const std::uint64_t after_other = run_for_digest(input);
    if (first != alone || again != alone || after_other != alone) {
      std::fprintf(stderr,
                   "determinism: %s leaves %016" PRIx64 " alone, %016" PRIx64 " in this run, %016" PRIx64
                   " run again, %016" PRIx64 " after %s\n",
                   files[i].string().c_str(), alone, first, again, after_other,
                   files[(i + 1) % files.size()].string().c_str());
      ++failures;
    }
  }
  std::printf("determinism: %zu inputs, %d differ\n", files.size(), failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--digest-of") == 0) {
    kv::fuzz::digest_wanted() = true;
    std::printf("digest %016" PRIx64 "\n", run_for_digest(read_file(argv[2])));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--determinism") == 0) return check_determinism(argv[0], argc, argv);

  std::size_t files = 0;
  for (const std::filesystem::path& path : corpus_files(argc, argv, 1)) {
    const std::vector<std::uint8_t> bytes = read_file(path);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++files;
  }
  // Seeded random inputs of growing sizes, the same on every run.
  std::mt19937 random(12345);
  for (std::size_t round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bytes(round % 600);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replayed %zu corpus files and 2000 random inputs\n", files);
  return 0;
}
