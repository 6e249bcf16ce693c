// The two sides of the discovery test, each run inside a network namespace
// of its own by `ip netns exec`:
//   netns_helper host <replies.json> <log> <seconds> <port>...
//     a stand-in race host: on every port, logs each datagram ("<port> <to
//     address> <bytes>") and answers it with every text of the JSON array in
//     <replies.json>; prints "ready" once listening; ends after <seconds>.
//   netns_helper discover <timeoutMs>
//     calls qx_discover_hosts through the program's command table with the
//     system's own adapters and prints the answer as JSON.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "platform/system.h"
#include "json/json.h"
#include "platform/files.h"

namespace {

using namespace qx::desktop;

int host(const std::string& replies_file, const std::string& log_file, int seconds,
         const std::vector<uint16_t>& ports) {
  auto text = qx::platform::read_file(replies_file);
  if (!text) return 2;
  auto parsed = qx::json::parse(text.value());
  if (!parsed.ok || !parsed.value.is_array()) return 2;
  std::vector<std::string> replies;
  for (const auto& r : parsed.value.items) replies.push_back(r.text);

  std::vector<pollfd> fds;
  for (uint16_t port : ports) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("bind");
      return 2;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  std::ofstream log(log_file, std::ios::app);
  std::cout << "ready" << std::endl;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buffer[2048];
      char control[256];
      sockaddr_in from{};
      iovec io{buffer, sizeof buffer};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fds[i].fd, &msg, 0);
      if (n < 0) continue;
      std::string to = "?";
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          char dotted[INET_ADDRSTRLEN];
          ::inet_ntop(AF_INET, &info.ipi_addr, dotted, sizeof dotted);
          to = dotted;
        }
      }
      log << ports[i] << " " << to << " " << std::string(buffer, static_cast<size_t>(n)) << std::endl;
      for (const auto& r : replies) {
        ::sendto(fds[i].fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
      }
    }
  }
  return 0;
}

int discover(uint64_t timeout_ms) {
  TaskPool pool(1);
  Dispatcher dispatcher(pool);
  register_commands(dispatcher, std::make_shared<CommandContext>(
                                    CommandContext{process_env(), IdentitySources::system()}));
  std::optional<CallOutcome> answer;
  qx::json::Value args = qx::json::Value::object();
  args.set("timeoutMs", qx::json::Value::from_int(static_cast<int64_t>(timeout_ms)));
  Invocation call{"qx_discover_hosts", args, nullptr, nullptr, Reply([&](CallOutcome o) { answer = std::move(o); })};
  if (!dispatcher.invoke(call) || !answer || !answer->ok()) return 3;  // a main-thread command answers at once
  std::cout << qx::json::write_pretty(answer->value()) << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 5 && a[0] == "host") {
    std::vector<uint16_t> ports;
    for (size_t i = 4; i < a.size(); ++i) ports.push_back(static_cast<uint16_t>(std::atoi(a[i].c_str())));
    return host(a[1], a[2], std::atoi(a[3].c_str()), ports);
  }
  if (a.size() == 2 && a[0] == "discover") return discover(std::strtoull(a[1].c_str(), nullptr, 10));
  std::cerr << "usage: netns_helper host <replies.json> <log> <seconds> <port>... | discover <timeoutMs>\n";
  return 2;
}
