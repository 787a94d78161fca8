// A driver for builds without libFuzzer: runs the fuzz target over files and
// folders of inputs (a corpus or crash files), and with "-mutate N" also over
// N inputs made by small random changes to them.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Walks the path depth-first, skipping "." and ".." so recursion cannot loop on them. Each regular
// file becomes one input holding all its bytes. A path that stat cannot read is dropped quietly.
// Files come in readdir order, which is not sorted.
void collect(const std::string& path, std::vector<std::string>& out) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") collect(path + "/" + n, out);
      }
      closedir(d);
    }
    return;
  }
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  out.push_back(s.str());
}

void run(const std::string& in) { LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  long mutations = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A trailing "-mutate" with no count after it is read as a path. A count strtol cannot parse
    // gives 0.
    if (a == "-mutate" && i + 1 < argc) mutations = std::strtol(argv[++i], nullptr, 10);
    else collect(a, inputs);
  }
  for (auto& in : inputs) run(in);
  // The fixed seed makes a mutation run repeatable for the same inputs in the same order.
  std::mt19937_64 rng(12345);
  static const char* kPieces[] = {"<", ">", "/", "&", ";", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE a [",
                                  "]>", "&#x", "\"", "'", "=", " ", "\r\n", "\xC5", "\xBE", "\xFF", "<a>", "</a>", "<?xml version='1.0'?>"};
  // With no inputs the loop ends at once.
  for (long m = 0; m < mutations && !inputs.empty(); ++m) {
    std::string s = inputs[rng() % inputs.size()];
    // Each mutant gets 1 to 8 edits.
    int changes = 1 + static_cast<int>(rng() % 8);
    for (int c = 0; c < changes; ++c) {
      // Position ranges over 0..size, so an insert may append. Erase and overwrite check at < size
      // themselves.
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        // std::string::erase clamps the 1-4 byte count at the string's end.
        case 0: if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 4); break;
        case 1: s.insert(at, kPieces[rng() % (sizeof kPieces / sizeof *kPieces)]); break;
        case 2: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
        // Duplicates up to 15 bytes from a random place (substr clamps at the end) and inserts
        // them at `at`.
        default: if (!s.empty()) s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
      }
    }
    run(s);
  }
  std::printf("ran %zu inputs and %ld mutations\n", inputs.size(), mutations);
  return 0;
}
