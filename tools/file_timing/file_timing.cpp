// Times ReadDocument of a 20 MiB file, CopyDocument of a 64 MiB file and
// FolderFiles of 20000 files in a scratch folder, which it removes after.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "desktop/file_calls.h"

namespace {

namespace fs = std::filesystem;

// Runs f once and returns the elapsed wall time in seconds, measured on the steady clock.
double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes size bytes of 'd' in 1 MiB blocks, with a shorter last block. For example, 2.5 MiB is
// written as 1, 1 and 0.5 MiB. A size of 0 leaves an empty file.
void put(const fs::path& p, size_t size) {
  std::string block(1 << 20, 'd');
  std::ofstream out(p, std::ios::binary);
  for (size_t left = size; left; left -= std::min(left, block.size())) out.write(block.data(), std::min(left, block.size()));
}

// The floors: Windows alone reading the file into a fresh buffer, and
// copying it with its own call and flushing the copy.
void readFloor(const fs::path& p) {
  HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  std::string buf(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  // A single ReadFile call fills the whole buffer, which is enough for the 20 MiB file timed here.
  ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr);
  CloseHandle(h);
}

void copyFloor(const fs::path& from, const fs::path& to) {
  CopyFileW(from.wstring().c_str(), to.wstring().c_str(), FALSE);
  // The copy is reopened and flushed so the timing includes the data reaching the disk, not only
  // the cache.
  HANDLE h = CreateFileW(to.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik::desk;
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "orvik-file-timing";
  // Whatever the root already holds is removed first, so every run starts from the same empty
  // folders.
  fs::remove_all(root);
  fs::create_directories(root / "many");
  fs::create_directories(root / "copies");
  // 20 << 20 is 20 MiB and 64 << 20 is 64 MiB, matching the 20 and 64 used in the rates below.
  put(root / "twenty.pdf", 20 << 20);
  put(root / "sixtyfour.pdf", 64 << 20);
  // Each temporary stream creates an empty file and closes it at once.
  for (int i = 0; i < 20000; ++i) std::ofstream(root / "many" / ("f" + std::to_string(i) + ".txt"));

  FileBounds bounds;
  bounds.copyTarget = [](const std::string&) { return std::optional<std::string>(); };
  FileCalls calls(orvik::platform::systemFileHandles(), bounds);
  const int runs = 5;
  for (int i = 0; i < runs; ++i) {
    double read = seconds([&] {
      auto [data, err] = calls.readDocument((root / "twenty.pdf").string());
      if (err) std::printf("ReadDocument: %s\n", err->message.c_str());
    });
    // The previous round's copy is removed so every copy goes into an absent target.
    fs::remove(root / "copies" / "sixtyfour.pdf");
    double copy = seconds([&] {
      auto [info, err] = calls.copyDocument((root / "sixtyfour.pdf").string(), (root / "copies").string());
      if (err) std::printf("CopyDocument: %s\n", err->message.c_str());
    });
    size_t listed = 0;
    double list = seconds([&] { listed = std::get<0>(calls.folderFiles((root / "many").string())).size(); });
    double readRaw = seconds([&] { readFloor(root / "twenty.pdf"); });
    fs::remove(root / "copies" / "raw.pdf");
    double copyRaw = seconds([&] { copyFloor(root / "sixtyfour.pdf", root / "copies" / "raw.pdf"); });
    // Rates are sizes in MiB divided by seconds. The ratio is floor time over call time: a floor
    // of 0.10 s against a ReadDocument of 0.125 s prints 0.80, and 1.00 would mean the call
    // matches the floor.
    std::printf("ReadDocument 20 MiB %7.1f MB/s (ReadFile %7.1f, ratio %.2f)   CopyDocument 64 MiB %7.1f MB/s "
                "(CopyFileW+flush %7.1f, ratio %.2f)   FolderFiles %zu files %6.1f ms\n",
                20 / read, 20 / readRaw, readRaw / read, 64 / copy, 64 / copyRaw, copyRaw / copy, listed, list * 1000);
  }
  // The scratch tree is removed after the last round.
  fs::remove_all(root);
  return 0;
}
