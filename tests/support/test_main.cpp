// The test binaries' entry point. On Windows a crash must end the process
// with a fixed code at once: Wine would otherwise hang on a crash dialog or
// give a random exit status.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

static LONG WINAPI crashFilter(EXCEPTION_POINTERS* info) {
  fprintf(stderr, "test crash: exception 0x%08lx\n",
          static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 0xC0DE);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  SetUnhandledExceptionFilter(crashFilter);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
