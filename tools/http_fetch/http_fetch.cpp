// One GET by WinHTTP alone: prints "<status> <bytes> bytes in <ms> ms".
// Headers are given as "Name: value" arguments after the address.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Closes its handle on scope exit. Declared in order session, conn, req, they close in reverse, so
// the request goes first.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

int fail(const char* what) {
  std::fprintf(stderr, "%s failed: %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Exit code 2 means no address was given. Each WinHTTP failure returns 1 after printing
  // GetLastError.
  if (argc < 2) return 2;
  // The timing covers URL parsing, connecting, sending and reading the whole body.
  auto started = std::chrono::steady_clock::now();
  URL_COMPONENTS u{};
  u.dwStructSize = sizeof u;
  // WinHttpCrackUrl copies the host and path into these fixed buffers and fails if either is too
  // long.
  wchar_t host[256], path[2048];
  u.lpszHostName = host;
  u.dwHostNameLength = 256;
  u.lpszUrlPath = path;
  u.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(argv[1], 0, 0, &u)) return fail("WinHttpCrackUrl");
  Handle session{WinHttpOpen(L"http_fetch", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0)};
  if (!session.h) return fail("WinHttpOpen");
  Handle conn{WinHttpConnect(session.h, host, u.nPort, 0)};
  if (!conn.h) return fail("WinHttpConnect");
  // An https address sets the TLS flag; the port comes from the cracked URL.
  DWORD flags = u.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Handle req{WinHttpOpenRequest(conn.h, L"GET", path, nullptr, nullptr, nullptr, flags)};
  if (!req.h) return fail("WinHttpOpenRequest");
  // A length of -1 tells WinHTTP that each header argument is null-terminated.
  for (int i = 2; i < argc; ++i)
    if (!WinHttpAddRequestHeaders(req.h, argv[i], static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
      return fail("WinHttpAddRequestHeaders");
  if (!WinHttpSendRequest(req.h, nullptr, 0, nullptr, 0, 0, 0)) return fail("WinHttpSendRequest");
  if (!WinHttpReceiveResponse(req.h, nullptr)) return fail("WinHttpReceiveResponse");
  DWORD status = 0, size = sizeof status;
  // The result is not checked, so a failed query leaves status at 0.
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size, nullptr);
  std::string body;
  for (;;) {
    DWORD avail = 0;
    if (!WinHttpQueryDataAvailable(req.h, &avail)) return fail("WinHttpQueryDataAvailable");
    // Zero available bytes marks the end of the body.
    if (avail == 0) break;
    size_t at = body.size();
    // Grows by the announced size, then shrinks to the bytes actually read.
    body.resize(at + avail);
    DWORD got = 0;
    if (!WinHttpReadData(req.h, body.data() + at, avail, &got)) return fail("WinHttpReadData");
    body.resize(at + got);
  }
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("%lu %zu bytes in %.1f ms\n", status, body.size(), ms);
  return 0;
}
