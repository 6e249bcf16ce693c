// Native form of the broken-invariant handler: one line for the developer on
// stderr, then abort without unwinding.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fatal.h"

namespace qx {

namespace {

unsigned long thread_number() {
#ifdef _WIN32
  return static_cast<unsigned long>(pthread_self());  // winpthreads numbers its threads
#else
  return static_cast<unsigned long>(gettid());
#endif
}

}  // namespace

[[noreturn]] void fatal(std::string_view message, const char* file, int line) {
  char name[64] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::string text = "fatal: thread '" + std::string(name) + "' (" +
                     std::to_string(thread_number()) + ") at " + file + ":" +
                     std::to_string(line) + ": " + std::string(message) + "\n";
  // One write so concurrent threads cannot interleave inside the line.
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
  std::abort();
}

}  // namespace qx
