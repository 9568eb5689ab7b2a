/*
 * Checks how the program finds, reads and converts its ini settings, mostly by writing an ini file
 * into a temporary directory, loading it and comparing typed fields or error text. LoadFrom is the
 * usual path: it stores the text as conf/app.ini and hands the directory to LoadSettings, which
 * returns the settings together with the id generator built from them. Other tests go round it to
 * cover a missing file, a file named explicitly, the directory of the executable and the command
 * line. The program name and PATH belong to the whole process, so the test that changes them has
 * to mind its order of calls.
 */
#include "host/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace rd::host {
namespace {

// Values are written unevenly on purpose for the checks below: a list with blanks on either side
// of its commas, a password holding "#" and ";", a quoted run of blanks, and the spellings true,
// on, 1 and yes for switches.
const char* kFullIni = R"([app]
JwtSecret = secret-key
JwtIssuer = https://farm.example
WorkerId = 7
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
FileSavePath = uploads/files/
FileMaxSize = 5242880
FileAllowType = .pdf, .doc ,.xlsx
ImageSavePath = uploads/images/
ImageMaxSize = 2
ThumbnailSavePath = uploads/thumbnails/
ThumbnailMaxWidth = 200
ThumbnailMaxHeight = 150
PageSize = 10
PrefixUrl = http://127.0.0.1:8000
ImageAllowExts = .jpg,.png
OpenChartSaving = true

[server]
RunMode = release
HttpPort = 8081
ReadTimeout = 10
WriteTimeout = 30
Https = 2
HttpsPort = 8443
CrtPath = conf/server.crt
KeyPath = conf/server.key
ServerName = rationd
DisplayName = Ration service
Description = Feeding records
Mdns_servicename = "  "
Mdns_serviceport = 5353
GRFD = 1
GRFDURL = http://platform.example/api
NoAuth = 1

[database]
Type = mysql
User = farm
Password = p#ss;word
Host = 127.0.0.1:3306
Name = farmdb
ShowSqlLog = true
ShowGetSqllog = on
CacheApiSql = 1

[comm]
PortName = /dev/ttyUSB0
BaudRate = 115200
DataBits = 8
StopBits = 1
ParityMode = 0
RTSCTSFlowControl = false
Rs485Enable = yes
Rs485DelayRtsAfterSend = -3
)";

// The directory and the file name are joined as plain text, so dir.path() has to end in a slash.
Result<Loaded> LoadFrom(const test::TempDir& dir, const std::string& ini) {
  test::WriteFile(dir.path() + "conf/app.ini", ini);
  return LoadSettings(dir.path());
}

// Covers the fields that are changed after reading as well as those copied through: lists are
// split, sizes scaled, times given a unit and relative paths completed.
TEST(Settings, FullFileWithPostProcessing) {
  test::TempDir dir;
  auto loaded = LoadFrom(dir, kFullIni);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  const Settings& s = loaded->settings;
  EXPECT_EQ(s.CurrentPath, dir.path());
  EXPECT_EQ(s.app.JwtSecret, "secret-key");
  EXPECT_EQ(s.app.JwtIssuer, "https://farm.example");
  EXPECT_EQ(s.app.WorkerId, 7);
  // The generator takes its node number from WorkerId, so the two must agree.
  EXPECT_EQ(loaded->ids->node_id(), 7);
  // Splitting is at commas with the blanks around an item removed: ".pdf, .doc ,.xlsx" gives three
  // items without spaces.
  EXPECT_EQ(s.app.FileAllowType, (std::vector<std::string>{".pdf", ".doc", ".xlsx"}));
  // The factor is 1024 * 1024, so the 2 in the file becomes 2 * 1048576 = 2097152.
  EXPECT_EQ(s.app.ImageMaxSize, 2097152);  // megabytes to bytes
  EXPECT_EQ(s.app.ThumbnailMaxHeight, 150);
  EXPECT_TRUE(s.app.OpenChartSaving);
  EXPECT_EQ(s.server.ReadTimeout, std::chrono::seconds(10));
  EXPECT_EQ(s.server.WriteTimeout, std::chrono::seconds(30));
  // A relative path in the file is completed by putting CurrentPath in front, which keeps it
  // independent of the directory the process was started in.
  EXPECT_EQ(s.server.CrtPath, dir.path() + "conf/server.crt");
  EXPECT_EQ(s.server.KeyPath, dir.path() + "conf/server.key");
  EXPECT_EQ(s.server.Https, 2);
  // Quotes protect blanks: without them the value would be trimmed to nothing.
  EXPECT_EQ(s.server.Mdns_servicename, "  ");
  // GRFD is kept as text, so it is compared with "1" and not with a number or a bool.
  EXPECT_EQ(s.server.GRFD, "1");
  // Neither "#" nor ";" starts a comment in the middle of a word; a blank has to come before it.
  EXPECT_EQ(s.database.Password, "p#ss;word");
  // These three are written true, on and 1 in the file, and Rs485Enable below is written yes; they
  // must all read as true.
  EXPECT_TRUE(s.database.ShowSqlLog);
  EXPECT_TRUE(s.database.ShowGetSqllog);
  EXPECT_TRUE(s.database.CacheApiSql);
  EXPECT_EQ(s.comm.PortName, "/dev/ttyUSB0");
  EXPECT_EQ(s.comm.BaudRate, 115200);
  EXPECT_TRUE(s.comm.Rs485Enable);
  // This field accepts a sign, whereas a negative BaudRate is a fatal error in FatalMessages.
  EXPECT_EQ(s.comm.Rs485DelayRtsAfterSend, -3);
}

// An absent key or a whole absent section is no error. Fields fall back to zero, empty or false,
// apart from the few with a default of their own.
TEST(Settings, MissingKeysAndSectionsTakeZeroValues) {
  test::TempDir dir;
  auto loaded = LoadFrom(dir, "[server]\nHttpPort = 9000\n");
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  const Settings& s = loaded->settings;
  EXPECT_EQ(s.server.HttpPort, 9000);
  EXPECT_EQ(s.server.Https, 0);
  EXPECT_EQ(s.server.ReadTimeout.count(), 0);
  EXPECT_EQ(s.server.CrtPath, dir.path());  // CurrentPath + empty
  EXPECT_EQ(s.app.JwtSecret, "");
  EXPECT_TRUE(s.app.FileAllowType.empty());
  EXPECT_EQ(s.app.ImageMaxSize, 0);
  EXPECT_FALSE(s.app.OpenChartSaving);
  EXPECT_EQ(s.app.WorkerId, 1);  // the defaults that are not zero
  EXPECT_EQ(s.server.HandlerThreads, 10);
  // The limits are held in bytes: 4 << 20 is 4194304 and 16 << 20 is 16777216.
  EXPECT_EQ(s.server.JsonBodyLimit, 4 << 20);
  EXPECT_EQ(s.server.PeerAnswerLimit, 16 << 20);
  EXPECT_EQ(s.server.GRFDTimeout, 60);
  EXPECT_EQ(s.database.FarmSchema, "feedhall");
  // The default WorkerId reaches the generator too, so ids can be made without an [app] section.
  EXPECT_EQ(loaded->ids->node_id(), 1);
  EXPECT_FALSE(s.database.CacheApiSql);
  EXPECT_EQ(s.comm.PortName, "");
}

// Bad values stop the load instead of falling back to a default. A WorkerId fault is reported
// under the SnowIds text, while the other bad values share one "Cfg.MapTo RedisSetting" prefix
// whatever their section, followed by the section and key.
TEST(Settings, FatalMessages) {
  struct Case {
    const char* ini;
    // Only the start of the message is fixed here, enough to name the section and key. Of the
    // limits, 1025 is one above the largest accepted value, 1024. The long ImageMaxSize fits in 64
    // bits as written, about 1e17, but not once multiplied by 1048576, so the scaling must be
    // checked for overflow.
    const char* message_start;
  } cases[] = {
      {"[server\n", "setting.Setup, fail to parse 'conf/app.ini': line 1"},
      {"[app]\nWorkerId = 512\n", "setting.Setup, fail to create SnowIds: NodeId Id: 512 error"},
      {"[app]\nWorkerId = -1\n", "setting.Setup, fail to create SnowIds: NodeId Id: -1 error"},
      {"[app]\nWorkerId = one\n", "setting.Setup, fail to create SnowIds: WorkerId"},
      {"[server]\nHttpPort = 80a\n", "Cfg.MapTo RedisSetting err: [server] HttpPort"},
      {"[app]\nImageMaxSize = 1.5\n", "Cfg.MapTo RedisSetting err: [app] ImageMaxSize"},
      {"[database]\nCacheApiSql = maybe\n", "Cfg.MapTo RedisSetting err: [database] CacheApiSql"},
      {"[comm]\nBaudRate = -9600\n", "Cfg.MapTo RedisSetting err: [comm] BaudRate"},
      {"[server]\nReadTimeout = 99999999999\n", "Cfg.MapTo RedisSetting err: [server] ReadTimeout"},
      {"[app]\nImageMaxSize = 99999999999999999\n", "Cfg.MapTo RedisSetting err: [app] ImageMaxSize"},
      {"[server]\nHandlerThreads = 0\n", "Cfg.MapTo RedisSetting err: [server] HandlerThreads"},
      {"[server]\nJsonBodyLimit = -1\n", "Cfg.MapTo RedisSetting err: [server] JsonBodyLimit"},
      {"[server]\nJsonBodyLimit = 1025\n", "Cfg.MapTo RedisSetting err: [server] JsonBodyLimit"},
      {"[server]\nJsonBodyLimit = 2MB\n", "Cfg.MapTo RedisSetting err: [server] JsonBodyLimit"},
      {"[server]\nGRFDTimeout = -5\n", "Cfg.MapTo RedisSetting err: [server] GRFDTimeout"},
      {"[server]\nPeerAnswerLimit = 1025\n", "Cfg.MapTo RedisSetting err: [server] PeerAnswerLimit"},
  };
  for (const auto& c : cases) {
    // A new directory per case keeps the file of one case from being read by the next.
    test::TempDir dir;
    auto loaded = LoadFrom(dir, c.ini);
    ASSERT_FALSE(loaded.ok()) << c.ini;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with".
    EXPECT_EQ(loaded.status().message().rfind(c.message_start, 0), 0u)
        << c.ini << " gave: " << loaded.status().message();
  }
  // With no file at all, the message shows the short name first and then the full path that was
  // tried, with the system's reason.
  test::TempDir empty;
  auto missing = LoadSettings(empty.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "setting.Setup, fail to parse 'conf/app.ini': open " +
                                            empty.path() + "conf/app.ini: No such file or directory");
}

// The file gives megabytes and the field holds bytes. Both 0 and an empty value select the default
// of 4, a leading plus sign is accepted, and 1024 is the upper end: 1024 * 1048576 = 1 << 30.
TEST(Settings, JsonBodyLimitInMegabytes) {
  struct {
    const char* value;
    int64_t bytes;
  } cases[] = {{"0", 4 << 20}, {"", 4 << 20}, {"1", 1 << 20}, {"+16", 16 << 20}, {"1024", int64_t{1} << 30}};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto loaded = LoadFrom(dir, std::string("[server]\nJsonBodyLimit = ") + c.value + "\n");
    ASSERT_TRUE(loaded.ok()) << c.value << ": " << loaded.status().message();
    EXPECT_EQ(loaded->settings.server.JsonBodyLimit, c.bytes) << c.value;
  }
  // The same reading applies to PeerAnswerLimit, but its 0 selects 16 megabytes; 2 gives 2097152
  // bytes.
  for (const auto& [value, bytes] : {std::pair{"0", 16 << 20}, std::pair{"2", 2 << 20}}) {
    test::TempDir dir;
    auto loaded = LoadFrom(dir, std::string("[server]\nPeerAnswerLimit = ") + value + "\n");
    ASSERT_TRUE(loaded.ok()) << value << ": " << loaded.status().message();
    EXPECT_EQ(loaded->settings.server.PeerAnswerLimit, bytes) << value;
  }
}

// For AdminRoles a missing key and an empty one differ: missing gives the list {1}, empty gives no
// roles. StatementAccess treats both as "open". In "1, 7," the closing comma adds no item, and
// RoleCacheSeconds = 0 stays 0 instead of selecting the default of 60.
TEST(Settings, StatementAccessByRole) {
  struct Case {
    const char* ini;
    const char* mode;
    std::vector<int64_t> admin_roles;
    // Holds nothing when TerminalRole is missing or empty, so no role number has to stand for
    // "none".
    std::optional<int64_t> terminal_role;
    int64_t cache_seconds;
  } cases[] = {
      {"[app]\n", "open", {1}, std::nullopt, 60},
      {"[app]\nStatementAccess =\n", "open", {1}, std::nullopt, 60},
      {"[app]\nStatementAccess = roles\nAdminRoles = 1, 7,\nTerminalRole = 3\nRoleCacheSeconds = 0\n", "roles",
       {1, 7}, 3, 0},
      {"[app]\nStatementAccess = open\nAdminRoles =\nTerminalRole =\n", "open", {}, std::nullopt, 60},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    auto loaded = LoadFrom(dir, c.ini);
    ASSERT_TRUE(loaded.ok()) << c.ini << loaded.status().message();
    const App& app = loaded->settings.app;
    EXPECT_EQ(app.StatementAccess, c.mode) << c.ini;
    EXPECT_EQ(app.AdminRoles, c.admin_roles) << c.ini;
    EXPECT_EQ(app.TerminalRole, c.terminal_role) << c.ini;
    EXPECT_EQ(app.RoleCacheSeconds, c.cache_seconds) << c.ini;
  }
  // These messages are compared whole. "Roles" fails because the mode is case-sensitive, and for a
  // list the message quotes just the faulty item, "admin", not the full value. Pair deduction
  // turns the literals into const char*, which gives entries of different lengths one common type.
  for (const auto& [ini, message] : {
           std::pair{"[app]\nStatementAccess = Roles\n",
                     "Cfg.MapTo RedisSetting err: [app] StatementAccess: \"Roles\" must be open or roles"},
           std::pair{"[app]\nStatementAccess = closed\n",
                     "Cfg.MapTo RedisSetting err: [app] StatementAccess: \"closed\" must be open or roles"},
           std::pair{"[app]\nAdminRoles = 1, admin\n",
                     "Cfg.MapTo RedisSetting err: [app] AdminRoles: \"admin\" is not a whole number"},
           std::pair{"[app]\nTerminalRole = tmr\n",
                     "Cfg.MapTo RedisSetting err: [app] TerminalRole: \"tmr\" is not a whole number"},
           std::pair{"[app]\nRoleCacheSeconds = -1\n",
                     "Cfg.MapTo RedisSetting err: [app] RoleCacheSeconds: \"-1\" must not be negative"},
       }) {
    test::TempDir dir;
    auto loaded = LoadFrom(dir, ini);
    ASSERT_FALSE(loaded.ok()) << ini;
    EXPECT_EQ(loaded.status().message(), message);
  }
}

// The order matters: look-ups by bare name and by path come first, then the settings are loaded
// from beside the program that was found.
TEST(Settings, BlankDirMeansTheExecutablesDirectory) {
  // Resolve a program name through PATH and through a relative path.
  test::TempDir dir;
  // The script is not run; it only has to exist as an executable file.
  test::WriteFile(dir.path() + "bin/prog", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir.path() + "bin/prog").c_str(), 0755), 0);
  // Copied into a string because setenv may invalidate the pointer getenv returned. The null check
  // is needed since a string cannot be built from a null pointer.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path() + "none:" + dir.path() + "bin").c_str(), 1);
  // A bare name has to be searched for. PATH lists "none", which does not exist, ahead of "bin",
  // so the search must go on past a directory that fails.
  SetProgramName("prog");
  // The result is taken here but asserted only after PATH is restored: a failing ASSERT leaves the
  // test at once and would pass the changed PATH on to later tests.
  auto via_path = GetCurrentPath();
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(via_path.ok()) << via_path.status().message();
  EXPECT_EQ(*via_path, dir.path() + "bin/");

  // A name with a slash is taken as a path, and "bin/../bin" must be folded to "bin". The text
  // belongs to a temporary that is gone after this statement, so SetProgramName has to take what
  // it needs before it returns.
  SetProgramName((dir.path() + "bin/../bin/prog").c_str());
  EXPECT_EQ(*GetCurrentPath(), dir.path() + "bin/");

  // A bare name found nowhere on PATH is an error, not a silent fall back to the working
  // directory.
  SetProgramName("no-such-program-anywhere");
  EXPECT_FALSE(GetCurrentPath().ok());

  // With "   " as dir the settings come from beside the executable.
  test::WriteFile(dir.path() + "bin/conf/app.ini", "[server]\nHttpPort = 7\n");
  SetProgramName((dir.path() + "bin/prog").c_str());
  // Blanks count as no directory at all, which sends LoadSettings to the program's own directory.
  auto loaded = LoadSettings("   ");
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(loaded->settings.CurrentPath, dir.path() + "bin/");
  EXPECT_EQ(loaded->settings.server.HttpPort, 7);
}

// A comment where a secret belongs leaves the secret empty, never the
// comment's text as the key; a quoted secret keeps its ";" and "#".
TEST(Settings, CommentsNeverBecomeSecrets) {
  struct Secret {
    const char* section;
    const char* key;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    std::string (*read)(const Settings&);
  };
  const Secret secrets[] = {
      {"app", "JwtSecret", [](const Settings& s) { return s.app.JwtSecret; }},
      {"app", "WechatAppSecret", [](const Settings& s) { return s.app.WechatAppSecret; }},
      {"database", "Password", [](const Settings& s) { return s.database.Password; }},
  };
  // The written part includes the equals sign, so a form can also vary the blank or tab that
  // follows it.
  struct Form {
    std::string written;  // after the key
    std::string read;
  };
  // The rule behind the table: ";" or "#" opens a comment at the start of a value or after a blank
  // or tab. Inside a word it is kept, so "s3c;ret#x" stays whole, and inside double quotes or
  // backticks it is kept even after a blank, while a comment after the closing quote is still
  // dropped.
  const Form forms[] = {
      {" = ; set me before going live", ""},
      {" = # set me before going live", ""},
      {" =\t; after a tab", ""},
      {" = s3cret ; the key", "s3cret"},
      {" = s3cret\t# the key", "s3cret"},
      {" = s3c;ret#x", "s3c;ret#x"},
      {" = \"; kept # too\"", "; kept # too"},
      {" = `# kept` ; a note", "# kept"},
      {" = \"a ; b\" # a note", "a ; b"},
  };
  // Three secrets times nine forms make 27 loads, so a key handled differently from the others
  // shows up.
  for (const Secret& secret : secrets) {
    for (const Form& form : forms) {
      // Adds the key and the written form to a failure, which the assertions below would not show.
      SCOPED_TRACE(std::string(secret.key) + form.written);
      test::TempDir dir;
      auto loaded = LoadFrom(dir, "[" + std::string(secret.section) + "]\n" + secret.key + form.written + "\n");
      ASSERT_TRUE(loaded.ok()) << loaded.status().message();
      EXPECT_EQ(secret.read(loaded->settings), form.read);
    }
  }
}


// The command line: --dir and --config in both spellings, made absolute,
// and the first other word the command; faults named.
TEST(StartOptions, DirConfigAndTheCommand) {
  struct Case {
    std::vector<const char*> argv;
    // An empty error means the parse must succeed; otherwise the other three are not compared.
    std::string dir, config, words, error;
  };
  // Relative directories are resolved against the working directory, so the expected text is built
  // from it at run time.
  const std::string cwd = std::filesystem::current_path().generic_string();
  // A directory comes back with a closing slash whether or not one was given, ready for names to
  // be appended, and ".." is folded: /srv/r/../app.ini becomes /srv/app.ini. An option at the end
  // of the line and one with nothing after "=" are the same fault.
  const std::vector<Case> cases = {
      {{"rationd"}, "", "", "", ""},
      {{"rationd", "install"}, "", "", "install", ""},
      {{"rationd", "--dir", "/var/lib/rationd", "--config", "/etc/rationd/app.ini", "install"},
       "/var/lib/rationd/", "/etc/rationd/app.ini", "install", ""},
      {{"rationd", "--dir=/srv/r/", "--config=/srv/r/../app.ini"}, "/srv/r/", "/srv/app.ini", "", ""},
      {{"rationd", "--dir", "here"}, cwd + "/here/", "", "", ""},
      {{"rationd", "--dir"}, "", "", "", "--dir needs a value"},
      {{"rationd", "--config="}, "", "", "", "--config needs a value"},
      {{"rationd", "--port", "80"}, "", "", "", "unknown option --port (known: --dir DIR, --config FILE)"},
  };
  for (const Case& c : cases) {
    // Unlike the argv given to main, this array has no closing null pointer, so the parser must
    // stop at the count.
    auto parsed = ParseStartOptions(static_cast<int>(c.argv.size()), c.argv.data());
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.argv.size();
      EXPECT_EQ(parsed.status().message(), c.error);
      // A failed result holds no options to look at.
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    EXPECT_EQ(parsed->dir, c.dir);
    EXPECT_EQ(parsed->config, c.config);
    std::string words;
    for (const auto& w : parsed->words) words += (words.empty() ? "" : " ") + w;
    EXPECT_EQ(words, c.words);
  }
}

// A settings file named on the command line is read instead of the one in
// the program's directory, whose paths the settings still start from.
TEST(Settings, ConfigFileElsewhere) {
  test::TempDir dir, etc;
  // The two files give different ports, so the number that comes back tells which one was read.
  test::WriteFile(dir.path() + "conf/app.ini", "[server]\nHttpPort = 1111\n");
  test::WriteFile(etc.path() + "app.ini", "[server]\nHttpPort = 2222\n");
  auto loaded = LoadSettings(dir.path(), etc.path() + "app.ini");
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(loaded->settings.server.HttpPort, 2222);
  EXPECT_EQ(loaded->settings.CurrentPath, dir.path());
  // There is no fall back to conf/app.ini, though that file exists here: a wrong name on the
  // command line must be reported.
  auto missing = LoadSettings(dir.path(), etc.path() + "none.ini");
  ASSERT_FALSE(missing.ok());
  // The message names the path that was asked for in place of conf/app.ini. The system's reason
  // after it is not compared.
  EXPECT_EQ(missing.status().message().rfind("setting.Setup, fail to parse '" + etc.path() + "none.ini': ", 0), 0u)
      << missing.status().message();
}

}  // namespace
}  // namespace rd::host
