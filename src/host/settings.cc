/*
 * Turns a command line and an INI file into typed, checked records and holds one process-wide copy
 * of them. Each section has a static table pairing a key with a closure that fills one field, and
 * MapTo walks that table rather than the file. LoadSettings works on a local Loaded in a fixed
 * order: directory, file, worker id, sections, then defaults and limits. Setup moves the result
 * into the globals once it has succeeded. SetProgramName must come before a load with a blank
 * directory, because GetCurrentPath resolves the stored name. The globals have no lock, so Setup
 * has to finish before other threads read them.
 */
#include "host/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/process_log.h"
#include "common/strings.h"
#include "host/ini.h"

namespace rd::host {

namespace {

std::string g_program_name;
// Holds the member initializers until Setup replaces it as a whole.
Settings g_settings;
std::unique_ptr<ids::IdWorker> g_ids;

// ---- value parsing --------------------------------------------------------

Result<int64_t> ParseWhole(std::string_view text) {
  std::string_view v = TrimSpace(text);
  // Blank text counts as 0, which differs from a missing key: a blank HandlerThreads becomes 0 and
  // fails its range check, while a missing one keeps 10.
  if (v.empty()) return int64_t{0};
  // std::from_chars takes a leading minus but no plus, so "+5" needs its sign removed to read as
  // 5.
  if (v.front() == '+') v.remove_prefix(1);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Parsing must use up the whole text: "80a" stops after 80 and is refused. A number beyond 64
  // bits sets ec and is refused too.
  if (ec != std::errc() || end != v.data() + v.size()) {
    return Status::Error("\"" + std::string(text) + "\" is not a whole number");
  }
  return out;
}

// Matches fixed spellings, so "True" passes and "tRUE" is an error. Blank text is false, which
// means a blank Metrics turns off a setting whose default is true.
Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True",
                                               "y", "Y", "yes", "YES", "Yes", "on", "ON", "On"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False",
                                                "n", "N", "no", "NO", "No", "off", "OFF", "Off"};
  std::string_view v = TrimSpace(text);
  if (v.empty()) return false;
  for (auto w : kTrue) if (v == w) return true;
  for (auto w : kFalse) if (v == w) return false;
  return Status::Error("\"" + std::string(text) + "\" is not a boolean");
}

// Trims around each entry but drops none: "a, ,b" gives "a", "" and "b". Callers that cannot use
// empty entries have to skip them, as WholeList does.
std::vector<std::string> ParseList(std::string_view text) {
  std::vector<std::string> out;
  for (auto& item : Split(TrimSpace(text), ',')) out.emplace_back(TrimSpace(item));
  return out;
}

// ---- mapping a section onto a record ----------------------------------------

// One key of a section: its name and how its text fills the record field.
template <typename Record>
struct Field {
  // A view, so its text must outlive the table; the tables below pass string literals.
  std::string_view key;
  // Checks the text before writing, so an error leaves this field as it was. The message need not
  // name the key, because MapTo adds section and key.
  std::function<Status(Record&, std::string_view)> fill;
};

// Stores the text exactly as received, without trimming, so later comparisons see any spaces that
// are still in it.
template <typename Record>
Field<Record> Text(std::string_view key, std::string Record::*member) {
  return {key, [member](Record& r, std::string_view v) {
            r.*member = std::string(v);
            return Status::OK();
          }};
}

// With non_negative set, a value below zero is refused here with the offending text in the
// message. Without it negative numbers reach the record, and any further limit is up to
// LoadSettings.
template <typename Record>
Field<Record> Whole(std::string_view key, int64_t Record::*member, bool non_negative = false) {
  return {key, [member, non_negative](Record& r, std::string_view v) {
            auto n = ParseWhole(v);
            if (!n.ok()) return n.status();
            if (non_negative && *n < 0) {
              return Status::Error("\"" + std::string(v) + "\" must not be negative");
            }
            r.*member = *n;
            return Status::OK();
          }};
}

template <typename Record>
Field<Record> Bool(std::string_view key, bool Record::*member) {
  return {key, [member](Record& r, std::string_view v) {
            auto b = ParseBool(v);
            if (!b.ok()) return b.status();
            r.*member = *b;
            return Status::OK();
          }};
}

template <typename Record>
Field<Record> List(std::string_view key, std::vector<std::string> Record::*member) {
  return {key, [member](Record& r, std::string_view v) {
            r.*member = ParseList(v);
            return Status::OK();
          }};
}

// Whole numbers, comma-separated; empty entries are skipped.
template <typename Record>
Field<Record> WholeList(std::string_view key, std::vector<int64_t> Record::*member) {
  return {key, [member](Record& r, std::string_view v) {
            // Collected apart from the field, so a bad entry does not leave half a list. The
            // result replaces the default instead of adding to it: "2, ,3" turns AdminRoles {1}
            // into {2, 3}, and a blank value leaves no roles.
            std::vector<int64_t> out;
            for (const std::string& item : ParseList(v)) {
              if (item.empty()) continue;
              auto n = ParseWhole(item);
              if (!n.ok()) return n.status();
              out.push_back(*n);
            }
            r.*member = std::move(out);
            return Status::OK();
          }};
}

// A whole number, or none when the value is empty.
template <typename Record>
Field<Record> OptionalWhole(std::string_view key, std::optional<int64_t> Record::*member) {
  return {key, [member](Record& r, std::string_view v) {
            // Tested before ParseWhole, which would turn blank text into 0 and so into a real
            // value instead of none.
            if (TrimSpace(v).empty()) {
              r.*member = std::nullopt;
              return Status::OK();
            }
            auto n = ParseWhole(v);
            if (!n.ok()) return n.status();
            r.*member = *n;
            return Status::OK();
          }};
}

template <typename Record>
Field<Record> Seconds(std::string_view key, std::chrono::nanoseconds Record::*member) {
  return {key, [member](Record& r, std::string_view v) {
            // The upper bound is 9223372036 seconds, the most whose nanosecond count still fits in
            // 64 bits. A value of 30 is stored as 30000000000 ns, and blank text as 0.
            auto n = ParseWhole(v);
            if (!n.ok()) return n.status();
            // Seconds are held as nanoseconds: refuse what would overflow.
            if (*n < 0 || *n > INT64_MAX / 1000000000) {
              return Status::Error("\"" + std::string(v) + "\" is out of range for seconds");
            }
            r.*member = std::chrono::seconds(*n);
            return Status::OK();
          }};
}

// A size configured in whole megabytes and held in bytes; 0 takes the default.
template <typename Record>
Field<Record> Megabytes(std::string_view key, int64_t Record::*member, int64_t default_mb, int64_t max_mb) {
  return {key, [member, default_mb, max_mb](Record& r, std::string_view v) {
            auto n = ParseWhole(v);
            if (!n.ok()) return n.status();
            if (*n < 0 || *n > max_mb) {
              return Status::Error("\"" + std::string(v) + "\" must be between 0 and " + std::to_string(max_mb) +
                                   " (megabytes)");
            }
            // The range check above keeps the shift from overflowing. With a default of 4, both 0
            // and blank text give 4 << 20 = 4194304 bytes. A missing key never runs this closure,
            // so the member initializer in the header must hold the same default as the table.
            r.*member = (*n == 0 ? default_mb : *n) << 20;
            return Status::OK();
          }};
}

// Copies the keys known to the table into the record and stops at the first bad one in table
// order. Fields before it are already written by then, so a caller must discard the record on
// error.
template <typename Record>
Status MapTo(const IniFile& ini, std::string_view section, Record& record,
             const std::vector<Field<Record>>& fields) {
  const IniFile::Section* keys = ini.Find(section);
  if (!keys) return Status::OK();  // a missing section leaves the zero values
  for (const auto& f : fields) {
    auto it = keys->find(f.key);
    // An absent key keeps the member initializer, which is not zero for every field:
    // LoginFailLimit stays 10.
    if (it == keys->end()) continue;
    Status s = f.fill(record, it->second);
    if (!s.ok()) {
      // Gives, for example: [server] HttpPort: "80a" is not a whole number.
      return Status::Error("[" + std::string(section) + "] " + std::string(f.key) + ": " +
                           s.message());
    }
  }
  return Status::OK();
}

// Built on first use and shared afterwards. A new setting needs both a member in the record and an
// entry here; without the entry MapTo passes over the key silently.
const std::vector<Field<App>>& AppFields() {
  static const std::vector<Field<App>> f = {
      Text("JwtSecret", &App::JwtSecret),
      Text("RuntimeRootPath", &App::RuntimeRootPath),
      Text("LogSavePath", &App::LogSavePath),
      Text("LogSaveName", &App::LogSaveName),
      Text("LogFileExt", &App::LogFileExt),
      Text("TimeFormat", &App::TimeFormat),
      Text("FileSavePath", &App::FileSavePath),
      Whole("FileMaxSize", &App::FileMaxSize),
      List("FileAllowType", &App::FileAllowType),
      Text("ImageSavePath", &App::ImageSavePath),
      Whole("ImageMaxSize", &App::ImageMaxSize),
      Text("ThumbnailSavePath", &App::ThumbnailSavePath),
      Whole("ThumbnailMaxWidth", &App::ThumbnailMaxWidth),
      Whole("ThumbnailMaxHeight", &App::ThumbnailMaxHeight),
      Whole("PageSize", &App::PageSize),
      Text("PrefixUrl", &App::PrefixUrl),
      List("ImageAllowExts", &App::ImageAllowExts),
      Text("ExportSavePath", &App::ExportSavePath),
      Text("QrCodeSavePath", &App::QrCodeSavePath),
      Text("FontSavePath", &App::FontSavePath),
      Text("JwtIssuer", &App::JwtIssuer),
      List("OpenSqlNames", &App::OpenSqlNames),
      List("RelationDenyTables", &App::RelationDenyTables),
      List("ChartDenySources", &App::ChartDenySources),
      Bool("OpenChartSaving", &App::OpenChartSaving),
      Text("StatementAccess", &App::StatementAccess),
      WholeList("AdminRoles", &App::AdminRoles),
      OptionalWhole("TerminalRole", &App::TerminalRole),
      Whole("RoleCacheSeconds", &App::RoleCacheSeconds, true),
      Whole("LoginFailLimit", &App::LoginFailLimit, true),
      Text("WechatAppId", &App::WechatAppId),
      Text("WechatAppSecret", &App::WechatAppSecret),
      Text("WechatApiBase", &App::WechatApiBase),
      // WorkerId is read before the generator is made (see LoadSettings).
  };
  return f;
}

// For MaxConnections, PeerCalls and GRFDTimeout a 0 passes this table and LoadSettings swaps in
// the default. HandlerThreads carries no sign check because LoadSettings refuses whatever lies
// below 1.
const std::vector<Field<Server>>& ServerFields() {
  static const std::vector<Field<Server>> f = {
      Text("RunMode", &Server::RunMode),
      Whole("HttpPort", &Server::HttpPort),
      Seconds("ReadTimeout", &Server::ReadTimeout),
      Seconds("WriteTimeout", &Server::WriteTimeout),
      Whole("Https", &Server::Https),
      Whole("HttpsPort", &Server::HttpsPort),
      Text("CrtPath", &Server::CrtPath),
      Text("KeyPath", &Server::KeyPath),
      Text("ServerName", &Server::ServerName),
      Text("DisplayName", &Server::DisplayName),
      Text("Description", &Server::Description),
      Text("Mdns_servicename", &Server::Mdns_servicename),
      Whole("Mdns_serviceport", &Server::Mdns_serviceport),
      Text("GRFD", &Server::GRFD),
      Text("GRFDURL", &Server::GRFDURL),
      Whole("GRFDTimeout", &Server::GRFDTimeout, true),
      Whole("NoAuth", &Server::NoAuth),
      Whole("HandlerThreads", &Server::HandlerThreads),
      Whole("MaxConnections", &Server::MaxConnections, true),
      Whole("PeerCalls", &Server::PeerCalls, true),
      // Bodies are held in memory whole: a gigabyte is already far beyond any JSON request.
      Megabytes("JsonBodyLimit", &Server::JsonBodyLimit, 4, 1024),
      Megabytes("PeerAnswerLimit", &Server::PeerAnswerLimit, 16, 1024),
      Bool("Metrics", &Server::Metrics),
      List("MetricsAllow", &Server::MetricsAllow),
      Whole("SlowRequestLog", &Server::SlowRequestLog, true),
  };
  return f;
}

// QueryTimeout may be 0 here; LoadSettings then puts in the default and applies the upper limit.
const std::vector<Field<Database>>& DatabaseFields() {
  static const std::vector<Field<Database>> f = {
      Text("Type", &Database::Type),
      Text("User", &Database::User),
      Text("Password", &Database::Password),
      Text("Host", &Database::Host),
      Text("Name", &Database::Name),
      Text("TablePrefix", &Database::TablePrefix),
      Bool("ShowSqlLog", &Database::ShowSqlLog),
      Bool("ShowGetSqllog", &Database::ShowGetSqllog),
      Bool("CacheApiSql", &Database::CacheApiSql),
      Whole("QueryTimeout", &Database::QueryTimeout, true),
      Text("FarmSchema", &Database::FarmSchema),
  };
  return f;
}

// These values get no further check in LoadSettings. ParityMode and the two RTS delays may be
// negative, while the other numbers may not.
const std::vector<Field<Comm>>& CommFields() {
  static const std::vector<Field<Comm>> f = {
      Text("PortName", &Comm::PortName),
      Whole("BaudRate", &Comm::BaudRate, true),
      Whole("DataBits", &Comm::DataBits, true),
      Whole("StopBits", &Comm::StopBits, true),
      Whole("ParityMode", &Comm::ParityMode),
      Bool("RTSCTSFlowControl", &Comm::RTSCTSFlowControl),
      Whole("InterCharacterTimeout", &Comm::InterCharacterTimeout, true),
      Whole("MinimumReadSize", &Comm::MinimumReadSize, true),
      Bool("Rs485Enable", &Comm::Rs485Enable),
      Bool("Rs485RtsHighDuringSend", &Comm::Rs485RtsHighDuringSend),
      Bool("Rs485RtsHighAfterSend", &Comm::Rs485RtsHighAfterSend),
      Bool("Rs485RxDuringTx", &Comm::Rs485RxDuringTx),
      Whole("Rs485DelayRtsBeforeSend", &Comm::Rs485DelayRtsBeforeSend),
      Whole("Rs485DelayRtsAfterSend", &Comm::Rs485DelayRtsAfterSend),
  };
  return f;
}

// The regular-file test matters because directories usually carry execute bits too. Any one of the
// three execute bits is enough, so mode 0755 passes and 0644 does not; links are followed by stat.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

// A null argv0 is stored as empty text, which GetCurrentPath reports as an error.
void SetProgramName(const char* argv0) { g_program_name = argv0 ? argv0 : ""; }

Result<std::string> GetCurrentPath() {
  std::string name = g_program_name;
  if (name.empty()) return Status::Error("exec: no program name");
  std::string found;
  // A name with a slash is a path, not a command, so PATH is not searched. A relative one is
  // resolved against the working directory at the time of this call, so changing directory
  // beforehand changes the result.
  if (name.find('/') != std::string::npos) {
    if (!IsExecutableFile(name)) return Status::Error("exec: \"" + name + "\": not an executable file");
    found = name;
  } else {
    const char* path_env = std::getenv("PATH");
    for (auto& dir : Split(path_env ? path_env : "", ':')) {
      // An empty PATH entry stands for the working directory, as in a shell. The first match wins.
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (IsExecutableFile(candidate)) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) return Status::Error("exec: \"" + name + "\": executable file not found in $PATH");
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(found, ec);
  if (ec) return Status::Error(ec.message());
  // Works on the text alone: "/srv/app/../bin/feed" becomes "/srv/bin/feed". Links are not
  // resolved, so a program started through a link gets the directory of the link.
  std::string text = abs.lexically_normal().generic_string();
  for (char& c : text) if (c == '\\') c = '/';
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return Status::Error("Can't find \"/\" or \"\\\".");
  // Keeps the slash, "/srv/bin/feed" giving "/srv/bin/", because LoadSettings appends relative
  // names directly.
  return text.substr(0, slash + 1);
}

// Options and words may be mixed in any order. When an option is repeated, the last one wins.
Result<StartOptions> ParseStartOptions(int argc, const char* const* argv) {
  StartOptions out;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i] ? argv[i] : "";
    std::string* target = nullptr;
    std::string value;
    // Tries the word against both options; target stays null when neither matches, and otherwise
    // points at the member to fill.
    for (auto [name, field] : {std::pair<const char*, std::string*>{"--dir", &out.dir}, {"--config", &out.config}}) {
      const std::string flag = name;
      if (word == flag) {
        if (i + 1 >= argc) return Status::Error(flag + " needs a value");
        target = field;
        // Takes the next word whatever it looks like, so "--dir --config" makes "--config" the
        // directory. Advancing i keeps that word from being read again as an option.
        value = argv[++i];
      } else if (word.rfind(flag + "=", 0) == 0) {
        target = field;
        // Skips the flag and its equals sign: for "--dir=/srv" that is 5 + 1 characters, leaving
        // "/srv".
        value = word.substr(flag.size() + 1);
      }
      if (target) {
        // Catches "--dir=" and blank values, which would otherwise slip through as a path.
        if (TrimSpace(value).empty()) return Status::Error(flag + " needs a value");
        break;
      }
    }
    if (target) {
      std::error_code ec;
      // A relative value is taken from the working directory: "a/../b" started in /srv becomes
      // "/srv/b".
      std::string path = std::filesystem::absolute(value, ec).lexically_normal().generic_string();
      if (ec) return Status::Error(word + ": " + ec.message());
      // LoadSettings joins the directory and "conf/app.ini" without a separator, so the slash has
      // to be there. It does not apply to the file given with --config.
      if (target == &out.dir && path.back() != '/') path += '/';
      *target = path;
    } else if (word.rfind("--", 0) == 0) {
      return Status::Error("unknown option " + word + " (known: --dir DIR, --config FILE)");
    } else {
      // Words with a single dash, such as "-v", land here too, since just a leading "--" marks an
      // option.
      out.words.push_back(word);
    }
  }
  return out;
}

// Touches no globals, so a failed load leaves the process settings as they were. Most steps depend
// on earlier ones: the path locates the file, and the limits below need filled records.
Result<Loaded> LoadSettings(const std::string& dir, const std::string& config) {
  Loaded out;
  Settings& s = out.settings;
  if (!TrimSpace(dir).empty()) {
    // Used as given: the caller must pass a directory ending in "/", as ParseStartOptions does.
    s.CurrentPath = dir;
  } else {
    auto cur = GetCurrentPath();
    if (cur.ok()) s.CurrentPath = *cur;  // otherwise paths are relative to the working directory
  }

  // An explicit config file is opened as given and is not looked up below CurrentPath.
  auto ini = IniFile::Load(config.empty() ? s.CurrentPath + "conf/app.ini" : config);
  if (!ini.ok()) {
    return Status::Error("setting.Setup, fail to parse '" + (config.empty() ? std::string("conf/app.ini") : config) +
                         "': " + ini.status().message());
  }

  // The generator needs its worker id before the records are filled.
  if (auto text = ini->Get("app", "WorkerId"); text && !TrimSpace(*text).empty()) {
    // A blank WorkerId does not get here and keeps the default 1, where ParseWhole would have made
    // it 0. The range is left to NewIdWorker.
    auto n = ParseWhole(*text);
    if (!n.ok()) return Status::Error("setting.Setup, fail to create SnowIds: WorkerId " + n.status().message());
    s.app.WorkerId = *n;
  }
  auto worker = ids::NewIdWorker(s.app.WorkerId);
  if (!worker.ok()) {
    return Status::Error("setting.Setup, fail to create SnowIds: " + worker.status().message());
  }
  out.ids = std::move(*worker);

  // The braced list runs all four mappings, in order, before the loop looks at any result. With
  // errors in several sections, the one in the earliest section is reported.
  for (Status st : {MapTo(*ini, "app", s.app, AppFields()),
                    MapTo(*ini, "server", s.server, ServerFields()),
                    MapTo(*ini, "database", s.database, DatabaseFields()),
                    MapTo(*ini, "comm", s.comm, CommFields())}) {
    if (!st.ok()) return Status::Error("Cfg.MapTo RedisSetting err: " + st.message());
  }

  // Must precede the shift: 8796093022207 MB is the largest value that still fits once converted
  // to bytes. A setting of 5 becomes 5242880, and 0 stays 0 because no default steps in here.
  if (s.app.ImageMaxSize > (INT64_MAX >> 20) || s.app.ImageMaxSize < (INT64_MIN >> 20)) {
    return Status::Error("Cfg.MapTo RedisSetting err: [app] ImageMaxSize: \"" +
                         std::to_string(s.app.ImageMaxSize) + "\" is out of range");
  }
  s.app.ImageMaxSize <<= 20;
  // Unlike the settings below, an explicit 0 is refused and not replaced by the default.
  if (s.server.HandlerThreads < 1 || s.server.HandlerThreads > 1024) {
    return Status::Error("Cfg.MapTo RedisSetting err: [server] HandlerThreads: \"" +
                         std::to_string(s.server.HandlerThreads) + "\" must be between 1 and 1024");
  }
  // Reads the default from a fresh record, so the number is kept in one place, the header. A
  // configured 0 becomes 10000.
  if (s.server.MaxConnections == 0) s.server.MaxConnections = Server{}.MaxConnections;
  if (s.server.MaxConnections < 1) {
    return Status::Error("Cfg.MapTo RedisSetting err: [server] MaxConnections: \"" +
                         std::to_string(s.server.MaxConnections) + "\" must be at least 1");
  }
  // The default goes in before the range check, so 0 becomes 4 and passes; 1024 passes and 1025 is
  // refused.
  if (s.server.PeerCalls == 0) s.server.PeerCalls = Server{}.PeerCalls;
  if (s.server.PeerCalls < 1 || s.server.PeerCalls > 1024) {
    return Status::Error("Cfg.MapTo RedisSetting err: [server] PeerCalls: \"" +
                         std::to_string(s.server.PeerCalls) + "\" must be between 1 and 1024");
  }
  // A 0 means the default of 60 seconds, not an unlimited wait. 86400 is accepted and 86401
  // refused.
  if (s.database.QueryTimeout == 0) s.database.QueryTimeout = Database{}.QueryTimeout;
  if (s.database.QueryTimeout > kMaxQueryTimeout) {
    return Status::Error("Cfg.MapTo RedisSetting err: [database] QueryTimeout: \"" +
                         std::to_string(s.database.QueryTimeout) + "\" must be at most " +
                         std::to_string(kMaxQueryTimeout) + " (seconds)");
  }
  // Shares the one-day limit of QueryTimeout, so changing that constant moves this bound and the
  // one for RoleCacheSeconds as well.
  if (s.server.GRFDTimeout == 0) s.server.GRFDTimeout = Server{}.GRFDTimeout;
  if (s.server.GRFDTimeout > kMaxQueryTimeout) {
    return Status::Error("Cfg.MapTo RedisSetting err: [server] GRFDTimeout: \"" +
                         std::to_string(s.server.GRFDTimeout) + "\" must be at most " +
                         std::to_string(kMaxQueryTimeout) + " (seconds)");
  }
  // Blank text takes the default, but other text is compared untrimmed and with its case, so
  // "Roles" is refused. An unknown mode stops the load instead of falling back to "open".
  if (TrimSpace(s.app.StatementAccess).empty()) s.app.StatementAccess = App{}.StatementAccess;
  if (s.app.StatementAccess != "open" && s.app.StatementAccess != "roles") {
    return Status::Error("Cfg.MapTo RedisSetting err: [app] StatementAccess: \"" + s.app.StatementAccess +
                         "\" must be open or roles");
  }
  // No default replaces 0 here, because 0 has its own meaning: read the roles for every request.
  if (s.app.RoleCacheSeconds > kMaxQueryTimeout) {
    return Status::Error("Cfg.MapTo RedisSetting err: [app] RoleCacheSeconds: \"" +
                         std::to_string(s.app.RoleCacheSeconds) + "\" must be at most " +
                         std::to_string(kMaxQueryTimeout) + " (seconds)");
  }
  // A missing key already kept its initializer; this covers a key that is present with empty text.
  if (s.database.FarmSchema.empty()) s.database.FarmSchema = Database{}.FarmSchema;
  if (s.app.WechatApiBase.empty()) s.app.WechatApiBase = App{}.WechatApiBase;
  // Plain joining, so the setting must be relative to the program directory: "/srv/" and
  // "conf/a.crt" give "/srv/conf/a.crt". An empty setting becomes the directory itself, so testing
  // the result for emptiness does not show whether a path was configured.
  s.server.CrtPath = s.CurrentPath + s.server.CrtPath;
  s.server.KeyPath = s.CurrentPath + s.server.KeyPath;
  return out;
}

void Setup(const std::string& dir, const std::string& config) {
  auto loaded = LoadSettings(dir, config);
  // The lines below use the loaded value, so they depend on ProcessFatal ending the process.
  if (!loaded.ok()) ProcessFatal(loaded.status().message());
  g_settings = std::move(loaded->settings);
  g_ids = std::move(loaded->ids);
}

// The accessors hand out references into the global record, not copies, so a second Setup would
// change values under their holders.
const Settings& CurrentSettings() { return g_settings; }
const App& AppSetting() { return g_settings.app; }
const Server& ServerSetting() { return g_settings.server; }
const Database& DatabaseSetting() { return g_settings.database; }
const Comm& CommSetting() { return g_settings.comm; }
const std::string& CurrentPath() { return g_settings.CurrentPath; }
// Dereferences a pointer that is null until Setup has run, so nothing may ask for identifiers
// earlier.
ids::IdWorker& SnowIds() { return *g_ids; }

}  // namespace rd::host
