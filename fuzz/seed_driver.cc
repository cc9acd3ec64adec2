// Runs a fuzz target over its seeds without a fuzzing engine, so that the ordinary build and
// its tests keep every target compiling and every seed passing. Each file named on the command
// line (or each file under a named directory, in name order) is fed to LLVMFuzzerTestOneInput
// whole and then cut short, empty, at half its length and one byte before its end, so the
// readers' refusal of truncated input runs as well. Each seed is fed on a thread of its own,
// so that what the readers keep per thread (buffers made at a thread's first use) starts afresh
// for every seed, as in a program that reads one input, and is not left over from the seeds
// before it. A target that finds a fault aborts or traps, which fails the run; a seed that
// cannot be read, or no seed at all, fails it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool readFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void feed(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  LLVMFuzzerTestOneInput(data, bytes.size());
  for (size_t cut : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
    if (cut >= bytes.size()) continue;
    // A copy of the prefix alone, so that a read past its end is a read past the input.
    std::vector<uint8_t> prefix(data, data + cut);
    LLVMFuzzerTestOneInput(prefix.data(), prefix.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::filesystem::path arg(argv[i]);
    if (!std::filesystem::is_directory(arg, ec)) {
      seeds.push_back(arg);
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(arg, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) {
      std::fprintf(stderr, "seed driver: %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    seeds.insert(seeds.end(), files.begin(), files.end());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "seed driver: no seeds\n");
    return 1;
  }
  std::string bytes;
  for (const auto& seed : seeds) {
    if (!readFile(seed, bytes)) {
      std::fprintf(stderr, "seed driver: cannot read %s\n", seed.c_str());
      return 1;
    }
    std::thread([&bytes] { feed(bytes); }).join();
  }
  std::printf("seed driver: %zu seeds passed\n", seeds.size());
  return 0;
}
