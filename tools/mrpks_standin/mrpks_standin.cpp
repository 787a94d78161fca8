// Stands in for MRP-K/S's command-line mode: reads "/c" and the command file,
// writes a result file that echoes the connection details (password
// included, as the real program does), writes export.xml or a PDF, and
// appends its block to CmdLineLog.txt under %LOCALAPPDATA%\MRP\...\MRPKS\...
// in Windows-1250. The environment variable MRPKS_SCENARIO, or when it is
// not set the first line of %LOCALAPPDATA%\mrpks-scenario.txt (so that one
// agent session can meet several), picks a misbehaviour:
//   code3 code12     result code 3 or 12, no file
//   seat access signin company trial
//                    the log reason (diacritics, capitals), no result file
//   noresult         no result file, exit status 2
//   big exact        export.xml one byte over / exactly at 40 MiB with the result
//   leak-raw leak-escaped leak-ref
//                    the password inside export.xml as it is, escaped, or
//                    as character references
//   hang             never ends
//   child            leaves a child that would run on; its id goes to
//                    %LOCALAPPDATA%\mrpks-child.txt
//   names            its result file as result.XML and a file named with a colon
//   crash            writes a result of code 1, then ends with status 3
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string narrow(const std::wstring& w, UINT cp = CP_UTF8) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string readAll(const std::wstring& path) {
  std::string out;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(h);
  return out;
}

bool writeAll(const std::wstring& path, const std::string& data, bool append = false) {
  HANDLE h = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t at = 0;
  while (at < data.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(data.size() - at > (1u << 20) ? (1u << 20) : data.size() - at);
    if (!WriteFile(h, data.data() + at, want, &n, nullptr) || !n) break;
    at += n;
  }
  CloseHandle(h);
  return at == data.size();
}

// The text of <name>...</name> as written in the command file.
std::string element(const std::string& doc, const std::string& name) {
  size_t b = doc.find("<" + name + ">");
  if (b == std::string::npos) return "";
  b += name.size() + 2;
  size_t e = doc.find("</" + name + ">", b);
  return e == std::string::npos ? "" : doc.substr(b, e - b);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    std::string ref = s.substr(i + 1, semi - i - 1);
    i = semi;
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref[0] == '#') {
      unsigned long c = ref[1] == 'x' ? std::stoul(ref.substr(2), nullptr, 16) : std::stoul(ref.substr(1));
      out += narrow(std::wstring(1, static_cast<wchar_t>(c)));
    }
  }
  return out;
}

std::wstring folderOf(const std::wstring& p) { return p.substr(0, p.find_last_of(L"\\/")); }

std::string resultFile(const std::string& conn, const std::string& command, int code, const std::string& data) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><ConnectionInfo>" + conn +
                    "</ConnectionInfo><CommandList><Command><CommandCode>" + command +
                    "</CommandCode><Results><Result>" + std::to_string(code) +
                    "</Result><Message>Hotovo</Message><MessageDetail/><Count>1</Count>";
  if (!data.empty()) out += "<Data>" + data + "</Data>";
  return out + "</Results></Command></CommandList></MRPKSCmdLineData>\r\n";
}

void appendLog(const std::wstring& lines) {
  std::wstring dir = env(L"LOCALAPPDATA");
  for (const wchar_t* part : {L"\\MRP", L"\\MRP-K", L"\\MRPKS", L"\\9.0"}) {
    dir += part;
    CreateDirectoryW(dir.c_str(), nullptr);
  }
  writeAll(dir + L"\\CmdLineLog.txt", narrow(lines, 1250), true);
}

std::wstring reasonLine(const std::wstring& scenario) {
  if (scenario == L"seat") return L"CHYBA: POČET LICENCOVANÝCH PRIPOJENÍ BOL PREKROČENÝ";
  if (scenario == L"access") return L"K tejto firme NEMÁTE povolený prístup";
  if (scenario == L"signin") return L"Meno a heslo je NEPLATNÉ";
  if (scenario == L"company") return L"Firma v číselníku firem NEEXISTUJE";
  if (scenario == L"trial") return L"Byly překročeny LIMITY ZKUŠEBNÍ VERZE";
  return L"";
}

void leaveChild() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --child";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  writeAll(env(L"LOCALAPPDATA") + L"\\mrpks-child.txt", std::to_string(pi.dwProcessId));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"--child") {
    Sleep(INFINITE);
    return 0;
  }
  std::wstring line = GetCommandLineW();
  size_t at = line.find(L"/c\"");
  if (at == std::wstring::npos) {
    Sleep(INFINITE);  // started by hand: it just runs, as the real program's window would
    return 0;
  }
  std::wstring commandPath = line.substr(at + 3, line.find(L'"', at + 3) - at - 3);
  std::string command = readAll(commandPath);
  if (command.empty()) {
    Sleep(INFINITE);  // a run whose folder is gone: it hangs on, as a stuck program would
    return 0;
  }
  std::string conn = element(command, "ConnectionInfo");
  std::string code = element(command, "CommandCode");
  std::string password = unescape(element(command, "UserPwd"));
  std::wstring resultPath = wide(unescape(element(command, "ResultsFileName")));
  std::wstring dataPath = wide(unescape(element(command, "Path")));
  std::wstring dir = folderOf(commandPath);
  std::wstring runId = dir.substr(dir.find_last_of(L"\\/") + 1);
  std::wstring scenario = env(L"MRPKS_SCENARIO");
  if (scenario.empty()) {
    std::string chosen = readAll(env(L"LOCALAPPDATA") + L"\\mrpks-scenario.txt");
    scenario = wide(chosen.substr(0, chosen.find_first_of("\r\n")));
  }

  std::wstring block = L"***** BEGIN (" + runId + L" " + wide(code) + L") *****\r\n";
  std::wstring reason = reasonLine(scenario);
  if (!reason.empty()) {
    appendLog(block + reason + L"\r\n***** END (" + runId + L") *****\r\n");
    return 1;
  }
  block += L"----- BEGIN (" + wide(code) + L")\r\n";
  appendLog(block);
  if (scenario == L"hang") Sleep(INFINITE);
  if (scenario == L"child") leaveChild();
  if (scenario == L"noresult") return 2;

  bool isImport = code.rfind("IMP", 0) == 0;
  const bool failed = scenario == L"code3" || scenario == L"code12";
  std::string result = resultFile(conn, code, scenario == L"code3" ? 3 : scenario == L"code12" ? 12 : 1, "");
  if (scenario == L"names") {
    resultPath = resultPath.substr(0, resultPath.size() - 3) + L"XML";
    writeAll(dir + L"\\export:stream.xml", "<MRPKSData/>");
  }
  writeAll(resultPath, result);
  if (!isImport && !failed) {
    std::string doc = "<MRPKSData><IssuedInvoices><Invoice><DocumentNumber>1</DocumentNumber></Invoice>"
                      "</IssuedInvoices></MRPKSData>";
    if (scenario == L"big" || scenario == L"exact") {
      size_t size = 41943040 - result.size() + (scenario == L"big" ? 1 : 0);
      doc = "<MRPKSData><Text>" + std::string(size - 36, 'a') + "</Text></MRPKSData>";
    }
    if (scenario == L"leak-raw") doc = "<MRPKSData>" + password + "</MRPKSData>";
    if (scenario == L"leak-escaped") doc = "<MRPKSData>" + element(command, "UserPwd") + "</MRPKSData>";
    if (scenario == L"leak-ref") {
      std::wstring w = wide(password);
      doc = "<MRPKSData>";
      for (wchar_t c : w) doc += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
      doc += "</MRPKSData>";
    }
    if (code == "EXPFAKVYPDF") writeAll(dir + L"\\faktura 1.pdf", "%PDF-1.4 stand-in\n");
    else writeAll(dataPath, doc);
  }
  appendLog(L"----- END (" + wide(code) + L")\r\n***** END (" + runId + L") *****\r\n");
  return scenario == L"crash" ? 3 : 0;
}
