// Times whole XML jobs around the stand-in, which answers at once: the job
// folder, job.ini and request files, the program's start under its job
// object, the response read and the clean-up, without the program's own work.
//
//   xml_job_timing.exe PATH\Pohoda.exe WORK_FOLDER [RUNS]
//
// PATH\Pohoda.exe is a copy of xml_standin.exe; WORK_FOLDER is a scratch
// folder (the logins and job folders go there).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base64.h"
#include "exchange/xml_jobs/xml_job.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  using namespace orvik;
  if (argc < 3) {
    std::fprintf(stderr, "usage: xml_job_timing PATH\\Pohoda.exe WORK_FOLDER [RUNS]\n");
    return 2;
  }
  const std::string exe = argv[1], work = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
  Client client;
  client.loginDir = platform::joinPath(work, "logins");
  if (!platform::createPrivateDirs(client.loginDir)) return 3;
  client.setPrograms({exe}, exe);
  logins::Login login;
  login.user = "Jan";
  login.password = "timing only";
  if (!logins::saveLogin(client.loginDir, logins::installLoginKey("pohoda", exe, client.found()), login)) return 4;

  xmljob::XMLJobSetup setup;
  setup.workFolder = work;
  setup.target = [&] { return policy::Target{exe, ""}; };
  setup.database = [](const std::string& n) { return n; };
  Msg m;
  m.type = "xml";
  m.text = base64Encode("<?xml version=\"1.0\" encoding=\"Windows-1250\"?><dat:dataPack/>");
  m.db = "StwPh_1_2024.mdb";

  double total = 0, best = 1e9, worst = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = xmljob::runXML(client, nullptr, m, setup);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "job %d: %s\n", i, r.error().message.c_str());
      return 1;
    }
    total += ms;
    best = ms < best ? ms : best;
    worst = ms > worst ? ms : worst;
  }
  std::printf("%d jobs: mean %.1f ms, best %.1f ms, worst %.1f ms\n", runs, total / runs, best, worst);
  return 0;
}
