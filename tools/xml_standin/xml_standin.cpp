// Stand-in for the XML mode of POHODA ("/XML") and PAMICA ("/XMLn"):
//
//   Pohoda.exe "/XML" "user" "password" "C:\...\job.ini"
//
// It reads job.ini (input_xml, response_xml, database), then the request,
// and answers by the first scenario word the request holds:
//   scenario:exit553   no response, exit code 553
//   scenario:exit0     no response, exit code 0
//   scenario:empty     an empty response, exit code 0
//   scenario:exact32   a response of exactly 32 MiB
//   scenario:over32    a response of 32 MiB and one byte
//   scenario:hang      never ends
//   scenario:folder    response.xml is a folder
//   scenario:locked    a response, left open without sharing by a child
//                      process that outlives this one ("--hold PATH")
// A print request (print.xsd) gets "report.pdf" written, embedded in the
// response as base64, and removed. Anything else gets a small response.
//
// Every start appends one line to xml_standin.log beside the program: the
// arguments it got, the password replaced by its length.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s, UINT cp = CP_UTF8) {
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::wstring ownFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

bool readAll(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(h);
  return true;
}

bool writeAll(const std::wstring& path, const std::string& data, bool append = false) {
  HANDLE h = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t at = 0;
  while (at < data.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - at, 1 << 20));
    if (!WriteFile(h, data.data() + at, chunk, &n, nullptr) || !n) break;
    at += n;
  }
  CloseHandle(h);
  return at == data.size();
}

std::string iniValue(const std::string& ini, const std::string& key) {
  size_t at = ini.find("\r\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  return ini.substr(at, ini.find("\r\n", at) - at);
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string padded(size_t size) {
  std::string head = "<?xml version=\"1.0\" encoding=\"Windows-1250\"?><rsp:responsePack state=\"ok\"><!--";
  std::string tail = "--></rsp:responsePack>";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Keeps `path` open with no sharing until the process is ended.
int holdLocked(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 10;
  Sleep(INFINITE);
  return 0;
}

// Starts this program again as the holder of `path` and waits (at most 10 s)
// until the file is locked.
bool startHolder(const std::wstring& path) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --hold \"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 200; ++i) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) return true;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Sleep(50);
  }
  return false;
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  if (args.size() == 3 && args[1] == "--hold") return holdLocked(wide(args[2]));

  std::string line = "args";
  for (size_t i = 0; i < args.size(); ++i)
    line += " [" + (i == 3 ? "password of " + std::to_string(args[i].size()) + " bytes" : args[i]) + "]";
  line += " raw=" + std::to_string(narrow(GetCommandLineW()).size()) + "\r\n";
  writeAll(ownFolder() + L"xml_standin.log", line, true);
  if (args.size() != 5 || (args[1] != "/XML" && args[1] != "/XMLn")) return 2;

  std::string ini;
  if (!readAll(wide(args[4]), ini)) return 3;
  ini = "\r\n" + ini;
  std::wstring request = wide(iniValue(ini, "input_xml"), 1250), response = wide(iniValue(ini, "response_xml"), 1250);
  std::string req;
  if (!readAll(request, req)) return 4;
  if (iniValue(ini, "check_duplicity") != "1" || iniValue(ini, "format_output") != "0") return 5;

  auto has = [&](const char* word) { return req.find(word) != std::string::npos; };
  if (has("scenario:exit553")) return 553;
  if (has("scenario:exit0")) return 0;
  if (has("scenario:empty")) return writeAll(response, "") ? 0 : 6;
  if (has("scenario:exact32")) return writeAll(response, padded(32u << 20)) ? 0 : 6;
  if (has("scenario:over32")) return writeAll(response, padded((32u << 20) + 1)) ? 0 : 6;
  if (has("scenario:folder")) return CreateDirectoryW(response.c_str(), nullptr) ? 0 : 6;
  if (has("scenario:locked")) {
    if (!writeAll(response, "<rsp:responsePack state=\"ok\"/>")) return 6;
    return startHolder(response) ? 0 : 9;
  }
  if (has("scenario:hang")) {
    Sleep(INFINITE);
    return 0;
  }
  std::string body = "<rsp:responsePack state=\"ok\" note=\"" + args[1] + " " + args[2] + " into " +
                     iniValue(ini, "database") + "\">";
  if (has("print.xsd")) {
    size_t b = req.find("fileName>"), e = req.find("</", b);
    if (b == std::string::npos || e == std::string::npos) return 7;
    b += 9;
    std::wstring pdf = wide(req.substr(b, e - b), 1250);
    std::string pdfBytes = "%PDF-1.4 stand-in report\n";
    if (!writeAll(pdf, pdfBytes)) return 8;
    std::string read;
    readAll(pdf, read);
    DeleteFileW(pdf.c_str());
    body += "<rsp:binaryData>" + base64(read) + "</rsp:binaryData>";
  }
  body += "</rsp:responsePack>";
  return writeAll(response, "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>" + body) ? 0 : 6;
}
