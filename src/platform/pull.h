// The master-data pull: the platform's feed classes, cow classes, pens,
// feeds and formulas copied into one farm's tables.
//
// Each step asks the platform once, reads and decodes the whole answer,
// and only then writes what it got in one transaction of its own: all of
// the step's rows or none. A platform that does not answer, or answers
// with a status other than 0 (or no JSON), leaves the step with nothing to
// do (no error). An answer beyond its bounds (more bytes than [server]
// PeerAnswerLimit, deeper or with more values than json/parse.h allows)
// fails the step with a message naming the bound; so does a transaction
// still running after the link's time limit, rolled back. The local rows keep the platform's
// identifiers (backup1, bcode, tcode, feedcode, fccode, classcode) and its
// modifiedAt text (backup2) for change detection; the upserts rely on the
// tables' unique keys (farm and name).
#pragma once

#include <optional>
#include <string>

#include "api/services.h"
#include "common/status.h"
#include "http/context.h"
#include "platform/link.h"

namespace rd::platform {

struct Pull {
  const Link& link;
  db::Engine& engine;
  ids::IdWorker& ids;
};

Status GetMaterialCategory(const Pull& pull, const std::string& pastureid);
Status GetCowCategory(const Pull& pull, const std::string& pastureid);
// Pens: also the enable flag passage (pens the platform no longer lists
// end disabled) and, for pens that existed before, their feeding weights.
Status GetDormBar(const Pull& pull, const std::string& pastureid);
Status GetMaterial(const Pull& pull, const std::string& pastureid);
Status GetFormula(const Pull& pull, const std::string& pastureid);

// A pen's base feeding weight from its formula's line weights: `all`,
// `unlocked` and `locked` are the sums over all lines, the lines with
// islockcount 0 and those with 1. With the farm's "isLockCount" option 0
// the whole formula scales with the pen's ccountratio; otherwise (also
// without the option) the locked lines scale with its cow count instead.
struct FormulaSums {
  double all = 0, unlocked = 0, locked = 0;
};
double PenBaseWeight(std::optional<double> lock_count, const FormulaSums& sums, double ccountratio, double ccount);

// POST /authdata/getDorm {"pastureid": ...}: the five steps in order; the
// first failing step's error is answered with its prefix and ends the sync
// (earlier steps stay written).
void GetDorm(api::Services& s, const Link& link, http::Context& ctx);

}  // namespace rd::platform
