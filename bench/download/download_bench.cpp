// Throughput and memory of the download road (libsoup transfer) against the curl command on the
// same local file.
// Usage: vimo_download_bench [size in MiB, default 1024] [rounds, default 3]
// Each round downloads the file once through our road and once with `curl -o`, alternating which
// goes first; the file comes from a local server over loopback and lands in a temporary folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/download/download_command.h"
#include "fake_shell.h"
#include "shell/gtk/soup_transfer.h"

extern char** environ;

namespace {

using vimo::download::DownloadFileParams;
using vimo::download::DownloadServices;

// Runs everything at once on the calling thread: the benchmark has no main loop to hop to.
class InlineExecutor final : public vimo::Executor {
 public:
  void post(Task task) override { task(); }
  void post_after(std::chrono::milliseconds, Task task) override { task(); }
  void spawn(Task task) override { task(); }
  bool on_main_thread() const override { return true; }
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const char* path, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, path, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long size_mib = argc > 1 ? std::atol(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  char pattern[] = "/tmp/vimo-dl-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string source = dir + "/source.bin";
  {
    // Random-looking content would cost the same; a sparse file keeps the server's disk idle.
    std::ofstream(source).close();
    std::filesystem::resize_file(source, static_cast<uintmax_t>(size_mib) << 20);
  }
  int to_server[2], from_server[2];
  if (pipe(to_server) != 0 || pipe(from_server) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    dup2(to_server[0], 0);
    dup2(from_server[1], 1);
    close(to_server[1]);
    close(from_server[0]);
    execl("/usr/bin/python3", "python3", VIMO_BENCH_SERVER, source.c_str(), nullptr);
    _exit(127);
  }
  close(to_server[0]);
  close(from_server[1]);
  std::string port;
  for (char c; read(from_server[0], &c, 1) == 1 && c != '\n';)
    port.push_back(c);
  const std::string url = "http://127.0.0.1:" + port + "/file";

  InlineExecutor executor;
  vimo::shell::gtk::SoupTransfer transfer{vimo::shell::gtk::SoupTransferOptions{}};
  vimo::download::LastDownload last;
  DownloadServices services{&executor, &transfer, {}, dir + "/ours", &last};
  // A page without cookies that takes every toast.
  auto page = std::make_shared<vimo::testing::FakeWindow>(vimo::shell::WindowSpec{});

  // One unmeasured transfer first, so that neither side pays for the cold server and page cache.
  if (run("curl", {"curl", "-s", "-o", dir + "/warm.bin", url}) != 0) return 1;
  std::filesystem::remove(dir + "/warm.bin");

  const long rss_before_kib = status_kib("VmRSS:");
  std::vector<double> ours, curl;
  const double mib = static_cast<double>(size_mib);
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool our_turn = (turn == 0) == (round % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      if (our_turn) {
        DownloadFileParams params{url, "file.bin", "en", std::nullopt, std::nullopt};
        const vimo::Status outcome = vimo::download::run_download(services, page, params);
        if (!outcome) {
          std::fprintf(stderr, "download failed: %s\n", outcome.error().c_str());
          return 1;
        }
        ours.push_back(mib / seconds_since(start));
        std::filesystem::remove(*last.get());
      } else {
        if (run("curl", {"curl", "-s", "-o", dir + "/curl.bin", url}) != 0) {
          std::fprintf(stderr, "curl failed\n");
          return 1;
        }
        curl.push_back(mib / seconds_since(start));
        std::filesystem::remove(dir + "/curl.bin");
      }
    }
    std::printf("round %d: ours %.0f MiB/s, curl %.0f MiB/s\n", round + 1, ours.back(),
                curl.back());
  }
  const long peak_kib = status_kib("VmHWM:");
  close(to_server[1]);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);

  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());
  const double our_median = ours[ours.size() / 2];
  const double curl_median = curl[curl.size() / 2];
  std::printf("median: ours %.0f MiB/s, curl %.0f MiB/s, ratio %.3f (goal >= 0.95)\n", our_median,
              curl_median, our_median / curl_median);
  std::printf("peak RSS growth: %.1f MiB (goal < 16)\n",
              static_cast<double>(peak_kib - rss_before_kib) / 1024.0);
  return 0;
}
