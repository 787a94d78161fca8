// DBQuery's rows per second over the ADO stand-in, next to what the
// stand-in itself spends making the rows' arrays: the agent's share is the
// difference. The stand-in is registered for the run and unregistered after.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "calls/executor.h"
#include "desktop/db_calls.h"

// Both arguments are optional: rows defaults to 100000 and fields to 10, and an argument that is
// not a number reads as 0.
int main(int argc, char** argv) {
  long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  int fields = argc > 2 ? std::atoi(argv[2]) : 10;
  HMODULE dll = LoadLibraryW(L"ado_standin.dll");
  if (!dll) {
    std::fprintf(stderr, "ado_standin.dll is not beside the program\n");
    return 1;
  }
  auto find = [dll](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll, name)); };
  auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(find("DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(find("DllUnregisterServer"));
  auto makeNs = reinterpret_cast<long long (*)()>(find("AdoStandinMakeNs"));
  auto reset = reinterpret_cast<void (*)()>(find("AdoStandinReset"));
  // The program exits with 1 before writing anything if any of the four exports is missing or
  // registration fails, so unregistering below only ever follows a registration that succeeded.
  if (!reg || !unreg || !makeNs || !reset || FAILED(reg())) {
    std::fprintf(stderr, "the stand-in could not be registered\n");
    return 1;
  }
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  char path[MAX_PATH * 3];
  // The temporary folder is converted to UTF-8 so that a path with non-ASCII characters survives
  // into the std::string that both DBOpen and the direct open use.
  WideCharToMultiByte(CP_UTF8, 0, tmp, -1, path, sizeof path, nullptr, nullptr);
  std::string file = std::string(path) + "db_timing.json";
  {
    // The inner scope closes the stream, which flushes the file before DBOpen reads it. With
    // rows=5 and fields=2 it writes
    // {"tables":{"Big":{"fields":[{"name":"F0","type":3},{"name":"F1","type":202}],"generate":{"rows":5}}}}.
    std::ofstream out(file);
    out << R"({"tables":{"Big":{"fields":[)";
    for (int k = 0; k < fields; ++k) out << (k ? "," : "") << R"({"name":"F)" << k << R"(","type":)" << (k % 2 ? 202 : 3) << "}";
    out << R"(],"generate":{"rows":)" << rows << "}}}}";
  }
  int status = 0;
  {
    orvik::desk::Databases db;
    orvik::CallTable t;
    orvik::desk::addDatabaseOperations(t, db);
    orvik::Executor ex(std::move(t));
    std::string open = ex.doJSON(R"({"n":"DBOpen","a":["Provider=SQLOLEDB;Data Source=)" +
                                     [&] {
                                       std::string e;
                                       for (char c : file) e += c == '\\' ? std::string("\\\\") : std::string(1, c);
                                       return e;
                                     }() +
                                     R"(",false]})",
                                 orvik::CallGuard());
    // The queries and DBClose below use handle 1, so the open counts as successful only if the
    // reply holds 1 followed by an empty string.
    if (open.find(R"("r":[1,"")") == std::string::npos) {
      std::fprintf(stderr, "DBOpen: %s\n", open.c_str());
      status = 1;
    } else {
      for (int round = 0; round < 3; ++round) {
        reset();
        auto a = std::chrono::steady_clock::now();
        std::string reply = ex.doJSON(R"({"n":"DBQuery","a":[1,"SELECT * FROM Big",-1]})", orvik::CallGuard());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        double made = static_cast<double>(makeNs()) / 1e9;
        std::printf("DBQuery %ld rows x %d fields: %.3f s, %.0f rows/s (answer %zu bytes); the stand-in's arrays %.3f s; "
                    "the agent's share %.3f s, %.0f rows/s\n",
                    rows, fields, s, rows / s, reply.size(), made, s - made, rows / (s - made));
      }
      ex.doJSON(R"({"n":"DBClose","a":[1]})", orvik::CallGuard());
    }
  }
  // This part runs only when DBOpen succeeded. Databases is used here without the executor, so COM
  // is initialised on this thread first.
  if (status == 0) {
    // The reading alone, without the call's JSON, on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      orvik::desk::Databases db;
      // The path is passed as it stands here, because no JSON is involved.
      auto [id, err] = db.open("Provider=SQLOLEDB;Data Source=" + file, false);
      if (!err) {
        reset();
        auto a = std::chrono::steady_clock::now();
        auto [table, qerr] = db.query(id, "SELECT * FROM Big", -1);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
        double made = static_cast<double>(makeNs()) / 1e9;
        std::printf("reading alone: %zu rows in %.3f s; the stand-in's arrays %.3f s; the agent's reading %.3f s\n",
                    table.rows.size(), s, made, s - made);
        db.close(id);
      }
    }
    // The inner scope ends first, so db is destroyed while COM is still initialised.
    CoUninitialize();
  }
  // Both outcomes reach this point, so the registration and the scratch JSON file are always
  // removed, and the exit status reflects only DBOpen.
  unreg();
  DeleteFileA(file.c_str());
  return status;
}
