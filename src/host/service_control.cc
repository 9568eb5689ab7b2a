/*
 * Writes and removes the systemd unit file of this program and tells systemd about it. New checks
 * the name first, since it becomes part of a path and of systemctl arguments. Install writes
 * UnitText to UnitPath, then reloads and enables; Uninstall disables, removes the file, then
 * reloads. The order matters because systemctl works from the unit file.
 */
#include "host/service_control.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace rd::host {

namespace {

// '/' is not accepted, so UnitPath stays directly inside the unit directory. The explicit ranges
// keep the check independent of the locale.
bool ValidUnitName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Unit file values: one line, and '%' is the specifier escape.
std::string UnitValue(const std::string& text) {
  // A line break inside a value would begin a new directive, so it becomes a space. "50% load"
  // becomes "50%% load", which systemd reads back as "50% load".
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      out.push_back(' ');
    } else if (c == '%') {
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A path as one quoted word of a command line.
std::string QuotedPath(const std::string& path) {
  std::string out = "\"";
  // UnitValue runs first, then quotes and backslashes are escaped: /opt/a b%/x becomes "/opt/a
  // b%%/x", still one word despite the space.
  for (char c : UnitValue(path)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string UnitDir() {
  const char* dir = std::getenv("RATIOND_SYSTEMD_UNIT_DIR");
  // A variable that is set but empty counts as unset.
  return dir && *dir ? std::string(dir) : std::string("/etc/systemd/system");
}

bool SystemdRunning() {
  struct stat st;
  return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs systemctl with the arguments; returns its failure as a Status.
Status Systemctl(const std::vector<std::string>& args) {
  // The arguments go to execvp as they are, with no shell to split or expand them.
  pid_t pid = ::fork();
  if (pid < 0) return Status::Error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("systemctl"));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("systemctl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait; it is repeated so that the child is reaped and `status` is
  // filled.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::OK();
  std::string cmd = "systemctl";
  for (auto& a : args) cmd += " " + a;
  // 127 also stands for a systemctl that could not be started, from the _exit above; -1 stands for
  // a child that did not exit normally, such as one ended by a signal.
  return Status::Error(cmd + " failed with status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace

Result<ServiceControl> ServiceControl::New(ServiceConfig config) {
  if (!ValidUnitName(config.name)) {
    return Status::Error("invalid service name \"" + config.name + "\"");
  }
  return ServiceControl(std::move(config));
}

std::string ServiceControl::UnitPath() const { return UnitDir() + "/" + config_.name + ".service"; }

std::string ServiceControl::UnitText() const {
  std::string t;
  t += "# " + UnitValue(config_.display_name) + "\n";
  t += "[Unit]\n";
  t += "Description=" + UnitValue(config_.description) + "\n";
  t += "After=network-online.target mariadb.service\n";
  t += "Wants=network-online.target\n\n";
  t += "[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + QuotedPath(config_.executable);
  // Quoted one by one, so an argument with a space stays one argument.
  for (const std::string& argument : config_.arguments) t += " " + QuotedPath(argument);
  t += "\n";
  t += "WorkingDirectory=" + QuotedPath(config_.working_dir) + "\n";
  t += "Restart=on-failure\n";
  t += "RestartSec=5\n";
  t += "KillSignal=SIGTERM\n";
  // Room for MaxConnections client connections besides the database's.
  t += "LimitNOFILE=65536\n";
  t += "TimeoutStopSec=20\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

Status ServiceControl::Install() const {
  const std::string path = UnitPath();
  struct stat st;
  // An existing unit file is never overwritten; it has to be uninstalled first.
  if (::stat(path.c_str(), &st) == 0) {
    return Status::Error("Init already exists: " + path);
  }
  {
    // The block closes the file before systemctl is told to read it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Status::Error("open " + path + ": " + std::strerror(errno));
    out << UnitText();
    out.flush();
    if (!out) return Status::Error("write " + path + ": " + std::strerror(errno));
  }
  if (SystemdRunning()) {
    // The reload makes the new unit known before it is enabled.
    if (Status s = Systemctl({"daemon-reload"}); !s.ok()) return s;
    if (Status s = Systemctl({"enable", config_.name + ".service"}); !s.ok()) return s;
  }
  return Status::OK();
}

Status ServiceControl::Uninstall() const {
  const std::string path = UnitPath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Status::Error("Failed to find service " + config_.name + ": " + path + " does not exist");
  }
  if (SystemdRunning()) {
    // Disabled while the file still exists, because its [Install] section names the links to
    // remove. A failure here leaves the file in place, so Uninstall can be repeated.
    if (Status s = Systemctl({"disable", config_.name + ".service"}); !s.ok()) return s;
  }
  if (::unlink(path.c_str()) != 0) {
    return Status::Error("remove " + path + ": " + std::strerror(errno));
  }
  if (SystemdRunning()) {
    // Makes systemd drop the definition it had loaded from the removed file.
    if (Status s = Systemctl({"daemon-reload"}); !s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace rd::host
