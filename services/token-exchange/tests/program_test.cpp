// The pellora-token-exchange program itself: what it refuses to start with, and a run from start
// to SIGTERM with its log on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace pellora::token_exchange::test {
namespace {

// The program started with exactly `env` as its environment, stderr into a file.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : stderr_path_(std::filesystem::temp_directory_path() /
                     ("tx-program-" + std::to_string(::getpid()) + ".log")) {
    std::vector<char*> argv{const_cast<char*>(PELLORA_TOKEN_EXCHANGE_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, PELLORA_TOKEN_EXCHANGE_BINARY, &actions, nullptr,
                                    argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(stderr_path_);
  }

  // The exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void terminate() const { ::kill(pid_, SIGTERM); }
  std::string stderr_text() const {
    std::ostringstream text;
    text << std::ifstream(stderr_path_).rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
};

TEST(TokenExchangeProgram, RefusesToStartWhenItCannotServeSafely) {
  const std::string id = "PELLORA_TX_CLIENT_ID=SbxPelloraAtlassianClient0000001";
  const std::string secret = "PELLORA_TX_CLIENT_SECRET=SECRET-91d2";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* error;
  } rows[] = {
      {{}, {}, "pellora-token-exchange: no client id"},
      {{}, {id}, "pellora-token-exchange: no client secret"},
      {{},
       {id, secret, "PELLORA_TX_LISTEN=0.0.0.0"},
       "pellora-token-exchange: refusing plain HTTP"},
      {{},
       {id, secret, "PELLORA_TX_CERT=/nonexistent/c.pem", "PELLORA_TX_KEY=/nonexistent/k.pem"},
       "pellora-token-exchange: cannot use the certificate /nonexistent/c.pem"},
      {{"--config", "/nonexistent/tx.conf"},
       {},
       "pellora-token-exchange: cannot read the config file"},
      {{"--port", "1"}, {id, secret}, "usage: pellora-token-exchange [--config <file>]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    Program program(row.args, row.env);
    EXPECT_EQ(program.wait(), 2);
    const std::string text = program.stderr_text();
    EXPECT_TRUE(text.starts_with(row.error)) << text;
    EXPECT_EQ(text.find("SECRET-91d2"), std::string::npos) << text;
  }
}

TEST(TokenExchangeProgram, ServesUntilSigtermAndLogsToStderr) {
  FakeUpstream upstream;
  upstream.answer_with(200, R"({"access_token":"ACCESS-3b7c","refresh_token":"REFRESH-0e6a"})");
  const int port = closed_port();
  Program program(
      {}, {"PELLORA_TX_CLIENT_ID=SbxPelloraAtlassianClient0000001",
           "PELLORA_TX_CLIENT_SECRET=SECRET-91d2", "PELLORA_TX_PORT=" + std::to_string(port),
           "PELLORA_TX_UPSTREAM=" + upstream.base_url()});
  httplib::Client client("127.0.0.1", port);
  // Until it listens (bounded): connections are refused before then.
  for (int i = 0; i < 500 && !client.Get("/jira/token"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto result = client.Post(
      "/jira/token", R"({"grant_type":"authorization_code","code":"CODE-5a41","redirect_uri":"r"})",
      "application/json");
  EXPECT_EQ(outcome(result),
            R"(200 {"access_token":"ACCESS-3b7c","refresh_token":"REFRESH-0e6a"})");
  ASSERT_EQ(upstream.seen().size(), 1u);
  EXPECT_NE(upstream.seen()[0].body.find("SECRET-91d2"), std::string::npos);

  program.terminate();
  EXPECT_EQ(program.wait(), 0);
  const std::string text = program.stderr_text();
  EXPECT_TRUE(text.starts_with(
      "pellora-token-exchange 0.0.1: serving POST http://127.0.0.1:" + std::to_string(port) +
      "/jira/token, upstream " + upstream.base_url() + "\n"))
      << text;
  EXPECT_NE(text.find(" POST /jira/token 200 grant=authorization_code error=-"), std::string::npos)
      << text;
  for (const char* never : {"SECRET-91d2", "CODE-5a41", "ACCESS-3b7c", "REFRESH-0e6a"}) {
    EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
  }
}

}  // namespace
}  // namespace pellora::token_exchange::test
