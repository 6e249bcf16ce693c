/*
 * Makes short-lived certificates with the openssl tool, then answers HTTPS requests on a loopback
 * port picked by the kernel. One acceptor thread polls the listening socket and starts a thread
 * per connection, which does the handshake, reads one request head, records it, looks up the
 * response by target and writes it. A test calls serve() before its client asks, and pairs
 * wait_stalled() with release() to act while a response is held. Responses, recorded requests,
 * open sockets and hold counters are shared under one mutex, with one condition variable for
 * changes to the counters and the stop flag.
 */
#include "desktop/tests/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/tests/test_support.h"

namespace qx::desktop::test {

namespace {

using namespace std::chrono_literals;

// Longest any connection may wait for the peer or for release().
constexpr auto kHoldLimit = 60s;

std::string openssl_error() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

// Sets error only on failure, so TestPki::make can chain calls on one string with && and keep the
// first message.
bool openssl(const fs::path& folder, std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "openssl");
  // Run inside the folder so serial files land there too.
  std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()};
  // The folder becomes $0 and the arguments "$@", so spaces or quotes in them reach openssl
  // unchanged.
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, environment_with({}), std::chrono::seconds(60));
  if (r.status == 0) return true;
  error = "openssl " + args[1] + " failed: " + r.err;
  return false;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Returns false when the peer has gone or the socket's send timeout has passed; an empty string
// counts as written.
bool write_all(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The size goes out in hexadecimal: 1000 bytes start with "3e8". An empty piece would give
// "0\r\n\r\n", which ends the body, so callers must pass bytes.
std::string chunk(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

}  // namespace

TestPki TestPki::make(const fs::path& folder) {
  TestPki p;
  p.ca_cert = folder / "ca.pem";
  p.server_cert = folder / "server.pem";
  p.server_key = folder / "server.key";
  p.other_name_cert = folder / "other.pem";
  p.other_name_key = folder / "other.key";
  p.self_signed_cert = folder / "self.pem";
  p.self_signed_key = folder / "self.key";
  // -nodes leaves the keys unencrypted, so no step stops to ask for a passphrase.
  const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto req = [&](std::vector<std::string> extra) {
    std::vector<std::string> a{"req"};
    a.insert(a.end(), ec_key.begin(), ec_key.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  write_file(folder / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  write_file(folder / "other.ext",
             "subjectAltName=DNS:other.invalid\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  // The CA must come first, since both signing steps read ca.pem and ca.key; && stops at the first
  // failure.
  const bool made =
      openssl(folder,
              req({"-x509", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quorvex test CA",
                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
              p.error) &&
      openssl(folder, req({"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}), p.error) &&
      openssl(folder,
              {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
               "server.pem", "-days", "2", "-extfile", "server.ext"},
              p.error) &&
      openssl(folder, req({"-keyout", "other.key", "-out", "other.csr", "-subj", "/CN=other.invalid"}), p.error) &&
      openssl(folder,
              {"x509", "-req", "-in", "other.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
               "other.pem", "-days", "2", "-extfile", "other.ext"},
              p.error) &&
      openssl(folder,
              req({"-x509", "-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}),
              p.error);
  if (!made && p.error.empty()) p.error = "openssl failed";
  return p;
}

// Reports failure through error_ instead of throwing. The acceptor starts last, once the context,
// socket and port are set, so a failed server has no threads.
HttpsServer::HttpsServer(const fs::path& cert, const fs::path& key) {
  // A client that gives up mid-response must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = "certificate: " + openssl_error();
    return;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back; servers
  // running side by side don't collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = "listen on 127.0.0.1 failed";
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Sets the flag and wakes held responses, then joins. The lock must be dropped before the joins,
// because connection threads need it to finish.
HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown wakes a thread blocked on the socket but leaves the descriptor open; handle()
    // closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // Only the acceptor adds to this list, and it has already been joined, so no lock is needed
  // here.
  for (auto& t : connections_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// The key is compared with the whole request target, query included. A second call for the same
// path replaces the first, but responses already being sent are copies and don't change.
void HttpsServer::serve(const std::string& path, TestResponse response) {
  std::lock_guard lock(mutex_);
  responses_[path] = std::move(response);
}

std::vector<TestRequest> HttpsServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpsServer::wait_stalled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return stalled_ > 0; });
}

// Counts up instead of setting a flag, so a release with nothing held doesn't let a later response
// through: a hold that starts at 1 waits for 2.
void HttpsServer::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

// The generation is read and stalled_ raised under one lock, so a release() made after
// wait_stalled() returns true can't be missed. After kHoldLimit the response goes on by itself.
void HttpsServer::hold() {
  std::unique_lock lock(mutex_);
  const uint64_t generation = releases_;
  ++stalled_;
  changed_.notify_all();
  changed_.wait_for(lock, kHoldLimit, [&] { return releases_ != generation || stopping_; });
  --stalled_;
}

void HttpsServer::accept_loop() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ without being woken.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval wait{static_cast<time_t>(std::chrono::seconds(kHoldLimit).count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpsServer::handle(int fd) {
  // Declared before the SSL object so that it runs last on every return. Erasing and closing under
  // one lock keeps the destructor from shutting down a descriptor number that has been reused.
  struct Close {
    HttpsServer& server;
    int fd;
    ~Close() {
      std::lock_guard lock(server.mutex_);
      std::erase(server.open_fds_, fd);
      ::close(fd);
    }
  } close_fd{*this, fd};
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  };
  if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buffer[4096];
  // The size limit ends a head that never reaches its blank line.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      finish();
      return;
    }
    head.append(buffer, static_cast<size_t>(n));
  }
  TestRequest request;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // "GET /a HTTP/1.1" has spaces at 3 and 6, giving "GET" and "/a". With fewer than two spaces
  // both fields stay empty.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 != std::string::npos && sp2 > sp1) {
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  for (size_t pos = line_end + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    pos = end + 2;
  }
  TestResponse response;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any hold, so a test can inspect the request while its response is stalled.
    // The response is copied so that the lock isn't kept while writing.
    requests_.push_back(request);
    auto found = responses_.find(request.target);
    if (found != responses_.end()) response = found->second;
    else response = TestResponse{404, "not found", {}, false, false, std::nullopt};
  }
  if (response.stall_before_head) hold();

  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  if (response.chunked) out += "Transfer-Encoding: chunked\r\n";
  else out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  bool ok = write_all(ssl, out);
  const std::string& body = response.body;
  // For a 10-byte body, stall_after 4 sends 4 bytes, holds, then sends 6; stall_after 50 is cut to
  // 10, so the hold comes after the whole body.
  const size_t first_part = std::min(response.stall_after.value_or(body.size()), body.size());
  auto send = [&](size_t from, size_t to) {
    // The range check also prevents an empty chunk, which would end a chunked body early.
    if (!ok || from >= to) return;
    if (!response.chunked) {
      ok = write_all(ssl, body.substr(from, to - from));
      return;
    }
    // A 2500-byte range goes out as chunks of 1000, 1000 and 500.
    for (size_t at = from; ok && at < to; at += 1000) ok = write_all(ssl, chunk(body.substr(at, std::min<size_t>(1000, to - at))));
  };
  send(0, first_part);
  if (response.stall_after) hold();
  send(first_part, body.size());
  if (ok && response.chunked) write_all(ssl, "0\r\n\r\n");
  finish();
}

}  // namespace qx::desktop::test
