// Service control for Linux: installs and removes a systemd unit that runs
// this executable. The unit is named after the service name and lives in
// /etc/systemd/system (RATIOND_SYSTEMD_UNIT_DIR overrides the directory, for
// tests). `systemctl daemon-reload` and `enable`/`disable` run only when
// systemd is the running service manager.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"

namespace rd::host {

struct ServiceConfig {
  std::string name;          // unit name without ".service"
  std::string display_name;
  std::string description;
  std::string executable;    // absolute path of the program
  std::string working_dir;   // its directory
  std::vector<std::string> arguments{};  // after the program on ExecStart
};

class ServiceControl {
 public:
  // Fails when the name cannot name a unit (empty, or characters outside
  // letters, digits and ":-_.\@").
  static Result<ServiceControl> New(ServiceConfig config);

  Status Install() const;
  Status Uninstall() const;

  // The unit file's path and text.
  std::string UnitPath() const;
  std::string UnitText() const;

 private:
  explicit ServiceControl(ServiceConfig config) : config_(std::move(config)) {}
  ServiceConfig config_;
};

}  // namespace rd::host
