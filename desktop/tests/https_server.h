// A small HTTPS server on 127.0.0.1 for the update tests, with certificates
// made by the openssl tool at test time: a test CA, a server certificate for
// 127.0.0.1 and localhost signed by it, one signed by it for another name,
// and a self-signed one no client trusts. The server answers configured
// paths, records every request's headers, and can hold a response before its
// head or in the middle of its body until released. Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx::desktop::test {

namespace fs = std::filesystem;

struct TestPki {
  fs::path ca_cert;
  fs::path server_cert, server_key;            // 127.0.0.1 and localhost, from the CA
  fs::path other_name_cert, other_name_key;    // another host's name, from the CA
  fs::path self_signed_cert, self_signed_key;  // 127.0.0.1, from no CA
  std::string error;                           // empty when all were made
  static TestPki make(const fs::path& folder);
};

struct TestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // no Content-Length; chunked transfer coding
  bool stall_before_head = false;
  std::optional<size_t> stall_after;  // body bytes sent before holding
};

struct TestRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
};

class HttpsServer {
 public:
  HttpsServer(const fs::path& cert, const fs::path& key);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  const std::string& error() const { return error_; }  // empty when listening
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // https://127.0.0.1:{port}{path}

  void serve(const std::string& path, TestResponse response);
  std::vector<TestRequest> requests();
  // Waits until a response is being held.
  bool wait_stalled(std::chrono::milliseconds limit);
  // Lets the responses held now go on.
  void release();

 private:
  void accept_loop();
  void handle(int fd);
  void hold();

  std::string error_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, TestResponse> responses_;
  std::vector<TestRequest> requests_;
  std::vector<int> open_fds_;
  bool stopping_ = false;
  uint64_t releases_ = 0;
  int stalled_ = 0;  // responses held now
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qx::desktop::test
