// Shared helpers of the end-to-end tests: each test gets a fresh temporary directory and
// runs the built binary there.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error, with each log line's date and time replaced by "TS "
};

// Path of a file under tests/fixtures in the source tree.
std::string fixturePath(const std::string& relative);

// Reads a whole file; fails the test when it cannot.
std::string readFileOrFail(const std::filesystem::path& path);
void writeFileOrFail(const std::filesystem::path& path, const std::string& content);

// Replaces every "YYYY/MM/DD HH:MM:SS " at the start of a line with "TS ".
std::string maskTimestamps(const std::string& text);

// Runs `program` with argv[0] = argv0 and the given arguments in `cwd`. `env` entries
// ("NAME=value") are added to the environment; `prefix` is run in front of the program
// (for example {"setpriv", "--reuid=nobody", ...}).
RunResult runProgram(const std::string& program, const std::string& argv0,
                     const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env = {},
                     const std::vector<std::string>& prefix = {});

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the built pixforge as "pixforge" in dir().
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Copies tests/fixtures/<fixture> to dir()/<relative>, making parent directories.
  void copyFixture(const std::string& fixture, const std::string& relative);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};
