#include "db/workbook.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/convert.h"

namespace rd::db {

namespace {

// Excel's cell limit, counted in UTF-16 units as Excel counts. The library
// refuses longer strings, which would fail a whole export over one cell, so
// such text is cut instead.
constexpr size_t kMaxCellUnits = 32767;

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Readers decode _xHHHH_ in cell text as one character: a literal one must
// have its "_" escaped to survive.
bool StartsEscape(std::string_view s, size_t i) {
  return i + 7 <= s.size() && s[i] == '_' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
         IsHex(s[i + 2]) && IsHex(s[i + 3]) && IsHex(s[i + 4]) && IsHex(s[i + 5]) &&
         s[i + 6] == '_';
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is not one
// (bad lead or continuation bytes, overlong forms, surrogates, > U+10FFFF,
// and the noncharacters U+FFFE/U+FFFF that XML does not allow).
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
      cp == 0xFFFF)
    return 0;
  return n;
}

// Cell text the file can hold: valid UTF-8 (bad bytes become U+FFFD, as
// binary columns would otherwise make the whole file unreadable), NUL and
// literal _xHHHH_ escaped, cut at kMaxCellUnits. The library escapes the
// other control characters and the XML specials itself.
std::string CellString(std::string s) {
  bool plain = s.size() <= kMaxCellUnits;
  for (size_t i = 0; plain && i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    plain = c != 0 && c < 0x80 && c != '_';
  }
  if (plain) return s;

  std::string out;
  out.reserve(std::min(s.size(), kMaxCellUnits * 4));
  size_t units = 0;
  auto add = [&](std::string_view piece, size_t cost) {
    if (units + cost > kMaxCellUnits) return false;
    out += piece;
    units += cost;
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    bool fits;
    if (s[i] == '\0') {
      fits = add("_x0000_", 7);
      i += 1;
    } else if (StartsEscape(s, i)) {
      fits = add("_x005F_", 7);
      i += 1;
    } else if (size_t n = Utf8Length(s, i)) {
      fits = add(std::string_view(s).substr(i, n), n == 4 ? 2 : 1);
      i += n;
    } else {
      fits = add("\xEF\xBF\xBD", 1);
      i += 1;
    }
    if (!fits) break;
  }
  return out;
}

Status LxwError(const std::string& what, lxw_error err) {
  return Status::Error("workbook: " + what + ": " + lxw_strerror(err));
}

std::string CellName(lxw_row_t row, lxw_col_t col) {
  char buf[32];
  lxw_rowcol_to_cell(buf, row, col);
  return buf;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> ReadAll(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return Status::Error(std::string("workbook: stat: ") + std::strerror(errno));
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(std::string("workbook: read: ") + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Writes every cell; rows strictly in order, as constant-memory mode needs.
Status WriteSheet(lxw_worksheet* sheet, const ResultSet& rs) {
  for (size_t c = 0; c < rs.columns.size(); ++c) {
    auto col = static_cast<lxw_col_t>(c);
    std::string name = CellString(rs.columns[c].name);
    if (lxw_error err = worksheet_write_string(sheet, 0, col, name.c_str(), nullptr))
      return LxwError("cell " + CellName(0, col), err);
  }
  for (size_t r = 0; r < rs.rows.size(); ++r) {
    const auto& row = rs.rows[r];
    auto xrow = static_cast<lxw_row_t>(r + 1);
    for (size_t c = 0; c < rs.columns.size() && c < row.size(); ++c) {
      if (IsNull(row[c])) continue;
      auto col = static_cast<lxw_col_t>(c);
      // Empty text is written as nothing too: the library skips blank
      // cells without a format.
      std::string text = CellString(CellText(getValue(row[c], rs.columns[c].type_name)));
      if (lxw_error err = worksheet_write_string(sheet, xrow, col, text.c_str(), nullptr))
        return LxwError("cell " + CellName(xrow, col), err);
    }
  }
  return Status::OK();
}

}  // namespace

Result<std::string> BuildWorkbook(const ResultSet& rs) {
  // Checked here because lxw_col_t is 16 bits: a wider result would wrap
  // around to valid columns instead of failing.
  if (rs.columns.size() > LXW_COL_MAX)
    return Status::Error("workbook: " + std::to_string(rs.columns.size()) +
                         " columns, more than a worksheet holds");
  if (rs.rows.size() >= LXW_ROW_MAX)
    return Status::Error("workbook: " + std::to_string(rs.rows.size()) +
                         " rows, more than a worksheet holds");

  // The library only writes to a named file; an anonymous memory file keeps
  // the workbook off disk and needs no cleanup.
  Fd file{::memfd_create("rationd-workbook", MFD_CLOEXEC)};
  if (file.fd < 0)
    return Status::Error(std::string("workbook: memfd_create: ") + std::strerror(errno));
  std::string path = "/proc/self/fd/" + std::to_string(file.fd);

  // Constant memory: each row goes to an (already unlinked) temporary file as
  // it is finished and strings are written inline, so memory stays flat
  // however many rows there are.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  if (!book) return Status::Error("workbook: cannot create the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
  Status written =
      sheet ? WriteSheet(sheet, rs) : Status::Error("workbook: cannot add the worksheet");
  lxw_error closed = workbook_close(book);  // also frees the workbook
  if (!written.ok()) return written;
  if (closed != LXW_NO_ERROR) return LxwError("writing the file", closed);
  return ReadAll(file.fd);
}

}  // namespace rd::db
