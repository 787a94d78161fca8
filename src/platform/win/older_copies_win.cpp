// Other copies found in the process list and ended there: no helper program
// (and under Wine no console host) is started for it.
#include "platform/older_copies.h"

#include <windows.h>

#include <tlhelp32.h>

#include "platform/win/process_user.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

bool namedOneOf(const wchar_t* image, const std::vector<std::wstring>& names) {
  for (const auto& n : names)
    if (CompareStringOrdinal(image, -1, n.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

// The process when it runs as `me`, opened for ending and waiting.
ScopedHandle openSameUser(DWORD pid, const ProcessUser& me) {
  ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h) return {};
  auto user = ProcessUser::of(h.get());
  if (!user || !user->same(me)) return {};
  return h;
}

}  // namespace

int endOtherCopies(const std::vector<std::string>& names) {
  auto me = ProcessUser::ofThisProcess();
  if (!me) return 0;
  std::vector<std::wstring> wide;
  for (const auto& n : names) wide.push_back(toWide(n));
  ScopedFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return 0;
  const DWORD self = GetCurrentProcessId();
  std::vector<ScopedHandle> ended;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self || !namedOneOf(e.szExeFile, wide)) continue;
    ScopedHandle h = openSameUser(e.th32ProcessID, *me);
    if (h && TerminateProcess(h.get(), 1)) ended.push_back(std::move(h));
  }
  // An ended copy still holds its files and its window until it is gone.
  for (auto& h : ended) WaitForSingleObject(h.get(), 2000);
  return static_cast<int>(ended.size());
}

}  // namespace orvik::platform
