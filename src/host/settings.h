// Process settings, read once at start-up from conf/app.ini beside the
// executable into four records, and never written afterwards: after Setup
// the records are read from any thread without locks.
//
// A missing key or section leaves its field at the zero value (empty text,
// 0, false, empty list); the exceptions are documented on the field. A value
// that is not a valid whole number or boolean rejects the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "ids/snowflake.h"

namespace rd::host {

// Largest [database] QueryTimeout accepted, in seconds (one day).
inline constexpr int64_t kMaxQueryTimeout = 86400;

struct App {
  std::string JwtSecret;
  std::string RuntimeRootPath;
  std::string LogSavePath;
  std::string LogSaveName;
  std::string LogFileExt;
  std::string TimeFormat;
  std::string FileSavePath;
  int64_t FileMaxSize = 0;  // bytes: the workbook import's file limit (app::RouteBodyLimits)
  std::vector<std::string> FileAllowType;
  std::string ImageSavePath;
  int64_t ImageMaxSize = 0;  // configured in megabytes, held in bytes
  std::string ThumbnailSavePath;
  int64_t ThumbnailMaxWidth = 0;
  int64_t ThumbnailMaxHeight = 0;
  // Kept as read; nothing acts on them.
  int64_t PageSize = 0;
  std::string PrefixUrl;
  std::vector<std::string> ImageAllowExts;
  std::string ExportSavePath;
  std::string QrCodeSavePath;
  std::string FontSavePath;
  // Token issuer ("iss" claim) of the tokens this service signs.
  std::string JwtIssuer;
  // Worker id of the identifier generator, 0..511. Default 1 when missing;
  // instances that share one database each need their own.
  int64_t WorkerId = 1;
  // Statement names the routes outside the token guard (/thi/..., /customreport/...)
  // may run; every other name is refused there as if the token were missing.
  std::vector<std::string> OpenSqlNames;
  // Tables UpdateDataRelation refuses to touch. Missing: the default below;
  // present but empty: none.
  std::vector<std::string> RelationDenyTables = {"apisql", "sql_new",   "err_msg", "user",       "role",
                                                 "emprecord", "tmr", "driver", "apisql_role"};
  // Data sources the chart builder refuses. Missing: the default below (the
  // catalogue and the credential tables: users, roles, terminals, drivers,
  // their logins); present but empty: none.
  std::vector<std::string> ChartDenySources = {"user",      "role", "apisql", "sql_new", "err_msg",
                                               "emprecord", "tmr",  "driver", "apisql_role"};
  // POST /customreport/createchart stores charts without a token; false:
  // it needs one like /authdata/Createchart.
  bool OpenChartSaving = false;
  // Who may run a named statement: "open" (missing or empty: every caller
  // with a token runs every enabled statement) or "roles" (the statement's
  // apisql_role rows name the caller's role, see api/access.h); any other
  // value rejects the file.
  std::string StatementAccess = "open";
  // Roles mode: roles that may run every statement and the routes kept to
  // administrators. Missing: role 1; present but empty: none.
  std::vector<int64_t> AdminRoles = {1};
  // Roles mode: the role of a terminal's token (/authlogin); none when
  // missing or empty, and such a token runs nothing.
  std::optional<int64_t> TerminalRole;
  // Roles mode: seconds a caller's role and farm, and the statements' roles,
  // are kept before they are read again; 0 reads them for every request.
  int64_t RoleCacheSeconds = 60;
  // Failed logins one client address may make per minute before further
  // logins from it are refused unchecked until the minute is over; 0 = no limit.
  int64_t LoginFailLimit = 10;
  // The mini program whose login codes POST /getopenid/:code exchanges,
  // and where the exchange service answers (empty or missing: the public one).
  std::string WechatAppId;
  std::string WechatAppSecret;
  std::string WechatApiBase = "https://api.weixin.qq.com";
};

struct Server {
  std::string RunMode;
  int64_t HttpPort = 0;
  std::chrono::nanoseconds ReadTimeout{0};   // configured in seconds; 0 = none
  std::chrono::nanoseconds WriteTimeout{0};  // configured in seconds; 0 = none
  int64_t Https = 0;                         // 1 TLS only, 2 both, else plain only
  int64_t HttpsPort = 0;
  std::string CrtPath;  // made absolute: CurrentPath + configured value
  std::string KeyPath;  // made absolute: CurrentPath + configured value
  std::string ServerName;
  std::string DisplayName;
  std::string Description;
  std::string Mdns_servicename;
  int64_t Mdns_serviceport = 0;
  std::string GRFD;
  std::string GRFDURL;
  // Longest exchange with the outside platform, in seconds (0 or missing: 60).
  int64_t GRFDTimeout = 60;
  int64_t NoAuth = 0;  // kept as read; nothing acts on it
  // Workers that run the request handlers that use the database. Default
  // 10, the number of idle database connections the pool keeps: more
  // concurrent handlers than that make the pool close and reopen
  // connections under load.
  int64_t HandlerThreads = 10;
  // Open client connections at most; at the limit the one idle longest is
  // closed for a new one. The process's limit of open files bounds it too
  // (see host/program.cc).
  int64_t MaxConnections = 10000;
  // Calls to one outside service (the login-code exchange, the feeding
  // platform) at once; a request beyond them is answered busy at once.
  int64_t PeerCalls = 4;
  // Largest request body of every route but the workbook import, which
  // FileMaxSize governs. Configured in megabytes (0 or missing: 4, at most
  // 1024), held in bytes.
  int64_t JsonBodyLimit = int64_t{4} << 20;
  // Largest answer read from a peer (the outside platform, the login-code
  // exchange). Configured in megabytes (0 or missing: 16, at most 1024),
  // held in bytes.
  int64_t PeerAnswerLimit = int64_t{16} << 20;
  // Request counts and timings kept for GET /metrics (off: neither kept
  // nor served).
  bool Metrics = true;
  // Addresses besides the loopback ones that may read GET /metrics.
  std::vector<std::string> MetricsAllow;
  // A request slower than this many milliseconds prints its timeline
  // (read, handler start, connection in hand, answered, written) on
  // standard output; 0: none.
  int64_t SlowRequestLog = 0;
};

struct Database {
  std::string Type;         // kept as read; the database is always MariaDB/MySQL
  std::string User;
  std::string Password;
  std::string Host;         // host:port or a socket path; several, comma-separated, most preferred first
  std::string Name;
  std::string TablePrefix;  // kept as read
  bool ShowSqlLog = false;  // the access layer prints each statement and its arguments
  bool ShowGetSqllog = false;
  bool CacheApiSql = false;
  // Longest wait, in seconds, for one read or write on a database connection
  // and for a free pooled connection (0 or missing: 60).
  int64_t QueryTimeout = 60;
  // The schema whose table recweight names this installation's farm by the
  // default of its pastureid column (empty or missing: "feedhall").
  std::string FarmSchema = "feedhall";
};

// Serial-port options of the positioning receiver.
struct Comm {
  std::string PortName;
  int64_t BaudRate = 0;
  int64_t DataBits = 0;
  int64_t StopBits = 0;
  int64_t ParityMode = 0;
  bool RTSCTSFlowControl = false;
  int64_t InterCharacterTimeout = 0;
  int64_t MinimumReadSize = 0;
  bool Rs485Enable = false;
  bool Rs485RtsHighDuringSend = false;
  bool Rs485RtsHighAfterSend = false;
  bool Rs485RxDuringTx = false;
  int64_t Rs485DelayRtsBeforeSend = 0;
  int64_t Rs485DelayRtsAfterSend = 0;
};

struct Settings {
  std::string CurrentPath;  // program directory, ends in "/" (or empty)
  App app;
  Server server;
  Database database;
  Comm comm;
};

// Remembers the invocation name (argv[0]) that GetCurrentPath resolves.
void SetProgramName(const char* argv0);

// The executable's absolute directory with forward slashes, ending in "/".
// Resolves the invocation name the way a command search does.
Result<std::string> GetCurrentPath();

// Loads the settings: the full start-up step without touching process state.
// On failure the Status carries the complete fatal message (one of
// "setting.Setup, fail to parse 'conf/app.ini': ...",
// "setting.Setup, fail to create SnowIds: ...",
// "Cfg.MapTo RedisSetting err: ...").
struct Loaded {
  Settings settings;
  std::unique_ptr<ids::IdWorker> ids;
};
// `dir`: the program's directory (blank: the executable's); `config`: the
// settings file (empty: conf/app.ini below that directory).
Result<Loaded> LoadSettings(const std::string& dir, const std::string& config = "");

// Setup(dir, config): LoadSettings, then installs the result as the
// process-wide settings and identifier generator. Any failure ends the
// process with its message on the process logger and exit status 1. Runs
// once, on the main thread, before every other start-up step.
void Setup(const std::string& dir, const std::string& config = "");

// The command line of the programs: options, then words (the command).
//   --dir DIR      the program's directory (its logs, uploads, runtime files,
//                  dist/ and, unless --config says otherwise, conf/app.ini)
//                  instead of the executable's own
//   --config FILE  the settings file instead of conf/app.ini in that directory
// "--dir=DIR" and "--config=FILE" too; paths are made absolute, dir ends in
// "/". Without them a program run from a build tree keeps everything beside
// its executable. An unknown option or one without its value is an error.
struct StartOptions {
  std::string dir;
  std::string config;
  std::vector<std::string> words;
};
Result<StartOptions> ParseStartOptions(int argc, const char* const* argv);

// The process-wide records; valid after Setup.
const Settings& CurrentSettings();
const App& AppSetting();
const Server& ServerSetting();
const Database& DatabaseSetting();
const Comm& CommSetting();
const std::string& CurrentPath();
ids::IdWorker& SnowIds();

}  // namespace rd::host
