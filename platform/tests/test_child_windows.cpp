// A Windows child for the process tests. Its arguments come from the runtime's
// own wide splitter, which the parent's quoting must satisfy.
//   echo ARGS...   each argument on its own line, UTF-8
//   both BYTES     BYTES to standard output and to error output, interleaved
//   forever        writes to standard output until it is ended
//   env NAME       the variable's value
//   exit CODE      exits with the code
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void put(HANDLE to, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"echo") {
    for (int i = 2; i < argc; ++i) put(out, "[" + utf8(argv[i]) + "]\n");
  } else if (mode == L"both" && argc > 2) {
    long total = std::wcstol(argv[2], nullptr, 10);
    std::string chunk(4096, 'o'), echunk(4096, 'e');
    for (long done = 0; done < total; done += 4096) {
      put(out, chunk);
      put(err, echunk);
    }
  } else if (mode == L"forever") {
    std::string chunk(65536, 'x');
    for (;;) put(out, chunk);
  } else if (mode == L"env" && argc > 2) {
    wchar_t value[512];
    DWORD n = GetEnvironmentVariableW(argv[2], value, 512);
    if (n == 0 || n >= 512) return 3;
    put(out, utf8(value));
  } else if (mode == L"exit" && argc > 2) {
    return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  }
  return 0;
}
