// A software TPM (swtpm in socket mode) for one host test, on free loopback
// ports, with its state copied from one made once per test run by
// `swtpm_setup --tpm2 --createek --create-ek-cert` (an RSA and an ECC
// endorsement key with certificates). tpm2-tools reach it through `tool`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tpm_transport.h"

extern char** environ;

namespace orvik::testing {

class SoftwareTpm {
 public:
  SoftwareTpm() {
    const std::string& base = finishedState();
    if (base.empty()) {
      error_ = "swtpm_setup failed (see " + setupLog() + ")";
      return;
    }
    dir_ = makeTemp("orvik-swtpm-");
    std::filesystem::copy(base, dir_, std::filesystem::copy_options::recursive);
    std::filesystem::remove(dir_ + "/.lock");
    // tpm2-tools look for the control port just above the command port.
    port_ = freePortPair();
    std::uint16_t ctrl = static_cast<std::uint16_t>(port_ + 1);
    std::string state = "dir=" + dir_;
    std::string server = "type=tcp,port=" + std::to_string(port_) + ",bindaddr=127.0.0.1";
    std::string control = "type=tcp,port=" + std::to_string(ctrl) + ",bindaddr=127.0.0.1";
    const char* argv[] = {"swtpm", "socket", "--tpm2", "--tpmstate", state.c_str(), "--server", server.c_str(),
                          "--ctrl", control.c_str(), "--flags", "not-need-init,startup-clear", nullptr};
    if (posix_spawnp(&pid_, "swtpm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      error_ = "swtpm could not be started";
      pid_ = 0;
      return;
    }
    for (int i = 0; i < 500; ++i) {
      if (accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "swtpm did not listen on port " + std::to_string(port_);
  }
  ~SoftwareTpm() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;

  // Empty when the TPM runs.
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  platform::OpenTpm opener() const {
    return [port = port_] { return platform::connectSoftwareTpm(port); };
  }
  // Runs a tpm2-tools command line against this TPM; its exit status.
  int tool(const std::string& line) const {
    std::string cmd = "TPM2TOOLS_TCTI=swtpm:host=127.0.0.1,port=" + std::to_string(port_) + " " + line +
                      " >>" + dir_ + "/tools.log 2>&1";
    return std::system(cmd.c_str());
  }
  std::string toolLog() const {
    std::string out, line;
    if (FILE* f = std::fopen((dir_ + "/tools.log").c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, f)) out += buf;
      std::fclose(f);
    }
    return out;
  }

  static std::string makeTemp(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    char* made = ::mkdtemp(tmpl.data());
    return made ? std::string(made) : std::string();
  }

 private:
  static std::string setupLog() { return (std::filesystem::temp_directory_path() / "orvik-swtpm-setup.log").string(); }

  // Made once per test run; removed when the run ends.
  static const std::string& finishedState() {
    static std::string dir = [] {
      std::string d = makeTemp("orvik-swtpm-base-");
      std::string cmd = "swtpm_setup --tpm2 --createek --create-ek-cert --overwrite --tpmstate " + d + " >" +
                        setupLog() + " 2>&1";
      if (d.empty() || std::system(cmd.c_str()) != 0) return std::string();
      return d;
    }();
    static struct Remove {
      ~Remove() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
      }
    } remove;
    return dir;
  }

  // Binds `port` (0: any) on loopback; the socket, or -1.
  static int bound(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // A free port whose successor is free too.
  static std::uint16_t freePortPair() {
    for (int tries = 0; tries < 100; ++tries) {
      int fd = bound(0);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      std::uint16_t port = ntohs(a.sin_port);
      int next = port < 65535 ? bound(static_cast<std::uint16_t>(port + 1)) : -1;
      ::close(fd);
      if (next >= 0) {
        ::close(next);
        return port;
      }
    }
    return 0;
  }

  static bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_, error_;
  std::uint16_t port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace orvik::testing
