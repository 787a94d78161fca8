/*
 * Lists the image paths of the processes in the caller's own session, each passed through
 * systemFiles().uncPath. Processes that cannot be opened or queried are skipped, and so is the
 * idle process with id 0.
 */
#include <windows.h>
#include <psapi.h>

#include "platform/file_search.h"
#include "platform/session_images.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

Result<std::vector<std::string>> sessionImages() {
  DWORD mine = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &mine)) return fail("session: " + errorText(GetLastError()));
  // Room for 4096 ids; bytes reports how many EnumProcesses wrote.
  std::vector<DWORD> pids(4096);
  DWORD bytes = 0;
  if (!EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * sizeof(DWORD)), &bytes))
    return fail("processes: " + errorText(GetLastError()));
  pids.resize(bytes / sizeof(DWORD));
  std::vector<std::string> images;
  std::wstring buf(32768, L'\0');
  for (DWORD pid : pids) {
    DWORD session = 0;
    if (pid == 0 || !ProcessIdToSessionId(pid, &session) || session != mine) continue;
    ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) continue;
    // The buffer is reused for every query, so its length is set afresh before each one.
    DWORD len = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &len) || len == 0) continue;
    images.push_back(systemFiles().uncPath(toUtf8(std::wstring_view(buf.data(), len))));
  }
  return images;
}

}  // namespace orvik::platform
