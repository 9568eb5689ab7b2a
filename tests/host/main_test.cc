// Runs the built executable as an operator would: from its own directory
// (a symbolic link to it in a temp dir, so conf/app.ini is the test's own).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/support.h"

namespace rd {
namespace {

const char* kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

class Installation {
 public:
  Installation() {
    std::filesystem::create_symlink(test::BinaryPath(), exe());
  }
  std::string exe() const { return dir_.path() + "rationd"; }
  const std::string& dir() const { return dir_.path(); }
  void Config(const std::string& server_section, const std::string& extra = "") {
    test::WriteFile(dir() + "conf/app.ini",
                    "[app]\nJwtSecret = test-secret\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
                    "LogFileExt = log\nTimeFormat = 20060102\n" +
                        extra + "\n[server]\nServerName = rationd-test\nDescription = test unit\n" +
                        server_section + "\n");
  }
  test::ProcessResult Run(std::vector<std::string> args = {}) {
    return test::RunProcess(exe(), args);
  }

 private:
  test::TempDir dir_;
};

// Makes a self-signed certificate and key under dir/conf.
void MakeCertificate(const std::string& dir) {
  std::filesystem::create_directories(dir + "conf");
  auto r = test::RunProcess("/usr/bin/openssl",
                            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                             "/CN=localhost", "-keyout", dir + "conf/server.key", "-out",
                             dir + "conf/server.crt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The HTTP status a GET gets from the URL, or "000" when nothing answered.
std::string StatusOf(const std::string& url) {
  auto r = test::RunProcess("/usr/bin/curl", {"-sk", "-o", "/dev/null", "-m", "5", "-w",
                                              "%{http_code}", url});
  return r.out;
}

void ExpectStderrLine(const std::string& err, const std::string& text_regex) {
  EXPECT_TRUE(std::regex_search(err, std::regex(std::string("(^|\n)") + kStamp + text_regex + "\n")))
      << "stderr was:\n" << err;
}

TEST(Main, StartupFailuresEndWithStatusOneAndOneLine) {
  Installation no_config;
  auto r = no_config.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "setting\\.Setup, fail to parse 'conf/app\\.ini': open " + no_config.dir() +
                              "conf/app\\.ini: No such file or directory");

  Installation bad_worker;
  bad_worker.Config("HttpPort = 1", "WorkerId = 512");
  r = bad_worker.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "setting\\.Setup, fail to create SnowIds: NodeId Id: 512 error");

  Installation bad_value;
  bad_value.Config("Https = yes");
  r = bad_value.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "Cfg\\.MapTo RedisSetting err: \\[server\\] Https: .*");

  // Tokens would be signed with an empty key.
  Installation no_secret;
  test::WriteFile(no_secret.dir() + "conf/app.ini", "[app]\nJwtSecret =\n[server]\nHttpPort = 1\n");
  r = no_secret.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "\\[app\\] JwtSecret is empty in conf/app\\.ini: .*");

  // Only a comment where the secret belongs: empty too, never the comment as the key.
  Installation commented_secret;
  test::WriteFile(commented_secret.dir() + "conf/app.ini",
                  "[app]\nJwtSecret = ; set me before going live\n[server]\nHttpPort = 1\n");
  r = commented_secret.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "\\[app\\] JwtSecret is empty in conf/app\\.ini: .*");

  // The log directory cannot be made: a file stands where it should be.
  Installation bad_log;
  bad_log.Config("HttpPort = 1");
  test::WriteFile(bad_log.dir() + "runtime", "not a directory");
  r = bad_log.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "logging\\.Setup err: .*");

  // An unknown framework mode stops start-up, naming it.
  Installation bad_mode;
  bad_mode.Config("HttpPort = " + std::to_string(test::FreePort()) + "\nRunMode = production");
  r = bad_mode.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, ".*production.*");

  // The discovery responder's port does not form a UDP address: the error on standard output.
  Installation bad_discovery;
  bad_discovery.Config("HttpPort = " + std::to_string(test::FreePort()) +
                       "\nMdns_servicename = rd-farm\nMdns_serviceport = 70000");
  r = bad_discovery.Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("70000"), std::string::npos) << r.out;

  Installation no_name;
  test::WriteFile(no_name.dir() + "conf/app.ini",
                  "[app]\nJwtSecret = s\nLogSaveName = log\nLogFileExt = log\n[server]\nHttpPort = 1\n");
  r = no_name.Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("service could not be created"), std::string::npos) << r.out;
}

// A list of database servers with an entry that is no address stops
// start-up, naming the entry, before anything listens.
TEST(Main, ABadEntryInTheDatabaseServerListStopsStartUp) {
  const struct {
    const char* hosts;
    const char* message;  // regular expression
  } cases[] = {
      {"127.0.0.1:3306,127.0.0.1:33o7",
       R"(entry 2 of the server list "127\.0\.0\.1:3306,127\.0\.0\.1:33o7": invalid database port in "127\.0\.0\.1:33o7")"},
      {"127.0.0.1:3306,,/run/mysqld/mysqld.sock",
       R"(entry 2 of the server list "127\.0\.0\.1:3306,,/run/mysqld/mysqld\.sock" is empty)"},
      {"127.0.0.1:3306,", R"(entry 2 of the server list "127\.0\.0\.1:3306," is empty)"},
  };
  for (const auto& c : cases) {
    Installation inst;
    inst.Config("HttpPort = " + std::to_string(test::FreePort()) + "\n[database]\nHost = " + c.hosts);
    auto r = inst.Run();
    EXPECT_EQ(r.exit_code, 1) << c.hosts;
    ExpectStderrLine(r.err, std::string(R"(\[database\] Host: )") + c.message);
  }
}

TEST(Main, PlainListenerStopsGracefullyOnSignal) {
  Installation inst;
  int port = test::FreePort();
  // With the platform link on, the push schedule starts and stops with the service.
  inst.Config("HttpPort = " + std::to_string(port) +
              "\nReadTimeout = 10\nWriteTimeout = 10\nGRFD = 1\nGRFDURL = http://127.0.0.1:1");
  test::Background proc(inst.exe(), {});
  ASSERT_TRUE(test::WaitForPort(port, std::chrono::seconds(10))) << proc.Err();
  EXPECT_EQ(StatusOf("http://127.0.0.1:" + std::to_string(port) + "/nothing"), "404");
  proc.Signal(SIGTERM);
  auto done = proc.Wait(std::chrono::seconds(15));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->exit_code, 0);
  EXPECT_TRUE(done->out.ends_with("\n程序被关闭\n")) << done->out;
  // Each request leaves the access line and the store line on stdout.
  EXPECT_TRUE(std::regex_search(done->out, std::regex(R"(\[HTTP\] \d{4}/\d\d/\d\d - [0-9:]{8} \| 404 \| .*GET +"/nothing"\n   map\[\] \n)")))
      << done->out;
  ExpectStderrLine(done->err, "\\[info\\] start https server listening port :" + std::to_string(port));
  ExpectStderrLine(done->err, "Starting CronWXwork\\.\\.\\.");
  // The log directory was made below the program directory and printed.
  EXPECT_TRUE(std::filesystem::is_directory(inst.dir() + "runtime/logs"));
  EXPECT_NE(done->err.find(inst.dir() + "runtime/logs/\n"), std::string::npos) << done->err;
}

TEST(Main, TlsModes) {
  Installation inst;
  MakeCertificate(inst.dir());
  int http_port = test::FreePort(), https_port = test::FreePort();
  const std::string ports = "HttpPort = " + std::to_string(http_port) +
                            "\nHttpsPort = " + std::to_string(https_port) +
                            "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\n";
  const std::string http_url = "http://127.0.0.1:" + std::to_string(http_port) + "/x";
  const std::string https_url = "https://127.0.0.1:" + std::to_string(https_port) + "/x";

  {  // 1: TLS only
    inst.Config(ports + "Https = 1");
    test::Background proc(inst.exe(), {});
    ASSERT_TRUE(test::WaitForPort(https_port, std::chrono::seconds(10))) << proc.Err();
    EXPECT_EQ(StatusOf(https_url), "404");
    EXPECT_FALSE(test::PortOpen(http_port));
    ExpectStderrLine(proc.Err(), "\\[info\\] start https server listening port :" +
                                     std::to_string(https_port));
    proc.Signal(SIGINT);
    ASSERT_TRUE(proc.Wait(std::chrono::seconds(15)).has_value());
  }
  {  // 2: both
    inst.Config(ports + "Https = 2");
    test::Background proc(inst.exe(), {});
    ASSERT_TRUE(test::WaitForPort(https_port, std::chrono::seconds(10))) << proc.Err();
    ASSERT_TRUE(test::WaitForPort(http_port, std::chrono::seconds(10))) << proc.Err();
    EXPECT_EQ(StatusOf(https_url), "404");
    EXPECT_EQ(StatusOf(http_url), "404");
    ExpectStderrLine(proc.Err(), "\\[info\\] start https & http  server listening port https :" +
                                     std::to_string(https_port) + ", http :" + std::to_string(http_port));
    proc.Signal(SIGTERM);
    auto done = proc.Wait(std::chrono::seconds(15));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->exit_code, 0);
  }
  {  // an unreadable key ends the process instead of leaving it half alive
    inst.Config(ports + "Https = 2\nKeyPath = conf/missing.key");
    auto r = inst.Run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("missing.key"), std::string::npos) << r.err;
  }
}

TEST(Main, PortInUseEndsTheProcess) {
  Installation first, second;
  int port = test::FreePort();
  first.Config("HttpPort = " + std::to_string(port));
  second.Config("HttpPort = " + std::to_string(port));
  test::Background running(first.exe(), {});
  ASSERT_TRUE(test::WaitForPort(port, std::chrono::seconds(10)));
  auto r = second.Run();
  EXPECT_EQ(r.exit_code, 1);
  ExpectStderrLine(r.err, "listen tcp :" + std::to_string(port) + ": .*");
}

TEST(Main, InstallAndRemoveTheServiceUnit) {
  Installation inst;
  test::TempDir units;
  ::setenv("RATIOND_SYSTEMD_UNIT_DIR", units.path().c_str(), 1);
  int port = test::FreePort();
  inst.Config("HttpPort = " + std::to_string(port));
  const std::string unit = units.path() + "/rationd-test.service";

  auto r = inst.Run({"install"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "install success\n");
  const std::string text = test::ReadFile(unit);
  EXPECT_NE(text.find("Description=test unit\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"" + test::BinaryPath() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos) << text;

  r = inst.Run({"install"});
  EXPECT_EQ(r.out.rfind("install err ", 0), 0u) << r.out;

  r = inst.Run({"remove"});
  EXPECT_EQ(r.out, "Uninstall success\n");
  EXPECT_FALSE(std::filesystem::exists(unit));
  r = inst.Run({"remove"});
  EXPECT_EQ(r.out.rfind("Uninstall err ", 0), 0u) << r.out;

  // Installed with --dir and --config, the unit runs it with them there.
  r = inst.Run({"--dir", inst.dir(), "--config", inst.dir() + "conf/app.ini", "install"});
  EXPECT_EQ(r.out, "install success\n") << r.err;
  const std::string placed = test::ReadFile(unit);
  EXPECT_NE(placed.find("ExecStart=\"" + test::BinaryPath() + "\" \"--dir\" \"" + inst.dir() + "\" \"--config\" \"" +
                        inst.dir() + "conf/app.ini\"\n"),
            std::string::npos)
      << placed;
  EXPECT_NE(placed.find("WorkingDirectory=\"" + inst.dir() + "\"\n"), std::string::npos) << placed;
  EXPECT_EQ(inst.Run({"--dir", inst.dir(), "remove"}).out, "Uninstall success\n");
  EXPECT_NE(inst.Run({"--bogus"}).out.find("unknown option --bogus"), std::string::npos);

  // Command words are case-sensitive: "Install" runs the service.
  test::Background proc(inst.exe(), {"Install"});
  EXPECT_TRUE(test::WaitForPort(port, std::chrono::seconds(10))) << proc.Err();
  EXPECT_FALSE(std::filesystem::exists(unit));
  ::unsetenv("RATIOND_SYSTEMD_UNIT_DIR");
}

// With the limit of open files at 256, 300 idle connections (no token
// needed) do not stop the service: it keeps its connections below the
// limit by closing the ones idle longest, so a new client is answered, and
// it answers as before once they are gone.
TEST(Main, KeepsAnsweringAtTheLimitOfOpenFiles) {
  Installation inst;
  const int port = test::FreePort();
  inst.Config("HttpPort = " + std::to_string(port));
  test::Background proc("/usr/bin/prlimit", {"--nofile=256:256", "--", inst.exe()});
  ASSERT_TRUE(test::WaitForPort(port, std::chrono::seconds(10))) << proc.Err();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/nothing";
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = test::Connect(port);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 300u);
  EXPECT_EQ(StatusOf(url), "404") << "no answer with the idle connections open";
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(StatusOf(url), "404") << "no answer after the idle connections closed";
  EXPECT_NE(proc.Err().find("at most 192 open connections (limit of open files 256)"), std::string::npos)
      << proc.Err();
}

}  // namespace
}  // namespace rd
