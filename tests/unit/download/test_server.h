#pragma once

// Runs download_server.py (Debian's python3) as a child process for one test fixture: plain HTTP,
// TLS and a CONNECT proxy.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef VIMO_DOWNLOAD_SERVER
#error "VIMO_DOWNLOAD_SERVER must name download_server.py"
#endif

namespace vimo::download::testing {

class TestServer {
 public:
  TestServer() {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/usr/bin/python3", "python3", VIMO_DOWNLOAD_SERVER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    m_stdin = to_child[1];
    // The server prints its port once it listens; reading it is the wait for readiness.
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    ::close(from_child[0]);
    if (std::sscanf(line.c_str(), "%d %d %d", &m_port, &m_tls_port, &m_proxy_port) != 3) {
      std::abort();
    }
  }
  ~TestServer() {
    ::close(m_stdin);  // the server stops when its input closes
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }
  [[nodiscard]] std::string tls_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_tls_port) + path;
  }
  [[nodiscard]] std::string proxy_url() const {
    return "http://127.0.0.1:" + std::to_string(m_proxy_port);
  }
  [[nodiscard]] int port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
  int m_tls_port = 0;
  int m_proxy_port = 0;
};

}  // namespace vimo::download::testing
