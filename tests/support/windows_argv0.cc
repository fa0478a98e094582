// pixforge-argv0 ARGV0 PROGRAM [ARGS...]: starts the Windows program PROGRAM with ARGV0 as
// the first word of its command line, waits for it and exits with its status. Wine starts a
// program under its own full path (Z:\...\pixforge.exe), so without this the end-to-end
// tests could not run it as "pixforge" or "./some/where/pixforge" the way they run the Linux
// one. Standard input, output and error are handed on as they are.
//
// With PIXFORGE_ARGV0_UNPAIRED=MARK in the environment, each MARK in ARGS is given as the
// unpaired surrogate U+D800: Wine makes the command line from the locale's UTF-8, in which
// no such argument can be written, so the tests of its refusal say it this way.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// One word of a command line, quoted so that the C runtime's parser (CommandLineToArgvW's
// rules) gives it back unchanged: backslashes are literal except before a quote.
std::wstring quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

HANDLE inherited(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    static const char kUsage[] = "usage: pixforge-argv0 ARGV0 PROGRAM [ARGS...]\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kUsage, sizeof kUsage - 1, &written, nullptr);
    return 2;
  }
  const wchar_t* mark = _wgetenv(L"PIXFORGE_ARGV0_UNPAIRED");
  std::wstring commandLine = quoted(argv[1]);
  for (int i = 3; i < argc; ++i) {
    std::wstring word = argv[i];
    for (size_t at = 0; mark && *mark && (at = word.find(mark, at)) != std::wstring::npos;) {
      word.replace(at, std::wcslen(mark), 1, wchar_t(0xd800));
      ++at;
    }
    commandLine += L" " + quoted(word);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inherited(STD_INPUT_HANDLE);
  startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
  startup.hStdError = inherited(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 127;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return int(status);
}
