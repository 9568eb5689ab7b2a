/*
 * Reads one named sheet of an xlsx workbook held in memory into rows of cell texts. Read opens the
 * bytes as a zip archive and follows the chain from xl/workbook.xml through its relationships to
 * the sheet part, loading the shared strings before the sheet because cells refer to them by
 * index. ParsePart streams each part through expat into a Handler, which can stop the parser early
 * with Finish or Fail. Limits on part size, token length, string count, columns, row numbers and
 * total cell storage bound what one workbook can cost.
 */
#include "xlsx/reader.h"

#include <expat.h>
#include <zip.h>

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>

namespace rd::xlsx {
namespace {

// Uncompressed bytes read from the archive and given to expat per round, so a part need not be
// held in memory as a whole.
constexpr std::size_t kChunk = 64 * 1024;
// Expat rescans an unfinished token with every chunk, so one endless token
// (a name, an attribute, text before the root) costs quadratic time. Text
// content is delivered piecewise; nothing legitimate comes near this.
constexpr std::int64_t kMaxToken = 1 << 20;

// Element and attribute names without their namespace prefix: files use the
// default namespace, "x:" prefixes, or the strict-conformance namespace.
std::string_view Local(const char* name) {
  std::string_view s(name);
  auto colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// The atts array is expat's: names and values alternate and a null name ends it. The result points
// into it, so it must be copied to outlive the callback; null means the attribute is absent.
const char* Attr(const char** atts, std::string_view local) {
  for (; atts && atts[0]; atts += 2)
    if (Local(atts[0]) == local) return atts[1];
  return nullptr;
}

// Takes a code point that is no surrogate, which DecodeEscapes sees to. U+4E2D falls in the
// three-byte range and becomes E4 B8 AD.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Spreadsheet strings carry characters XML cannot hold as _xHHHH_ (UTF-16
// code units); a literal "_x" is written as _x005F_x.
std::string DecodeEscapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  auto unit_at = [&](std::size_t i) -> std::optional<char32_t> {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return {};
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
    if (ec != std::errc() || p != s.data() + i + 6) return {};
    return char32_t(v);
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto u = unit_at(i);
    if (!u) {
      out += s[i++];
      continue;
    }
    // Decoding resumes after the closing underscore, so "_x005F_x0041_" gives "_" and then the
    // plain "x0041_", together the literal "_x0041_" and not "A".
    i += 7;
    char32_t c = *u;
    if (c >= 0xD800 && c <= 0xDBFF) {
      auto lo = unit_at(i);
      if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
        // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (*lo - 0xDC00);
        i += 7;
      } else {
        // A high half without its partner becomes the replacement character; the unit after it is
        // not consumed and is decoded on its own.
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// The SAX handlers of one part. A handler that fails sets `error` and stops
// the parser; one that has all it needs sets `done`.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Start(std::string_view name, const char** atts) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}

  // Only the first error is kept. Stopping the parser does not leave the running handler, so a
  // handler returns right after calling this.
  void Fail(std::string message) {
    if (error.ok()) error = Status::Error(std::move(message));
    Stop();
  }
  void Finish() {
    done = true;
    Stop();
  }
  bool stopped() const { return done || !error.ok(); }

  // Borrowed from ParsePart, which sets it before the first callback; Stop and Guarded both need
  // it.
  XML_Parser parser = nullptr;
  std::int64_t last_event = 0;  // input offset of the latest callback
  Status error;
  bool done = false;

 private:
  // XML_FALSE aborts for good: expat then reports an error from the parse call, which ParsePart
  // tells apart by done and error.
  void Stop() { XML_StopParser(parser, XML_FALSE); }
};

// Expat is C: nothing may unwind through it, so the callbacks catch.
template <typename F>
void Guarded(void* data, F&& f) {
  auto* h = static_cast<Handler*>(data);
  if (h->stopped()) return;  // expat may deliver a few more events after a stop
  // Each delivered callback counts as progress; ParsePart measures from here how far an unfinished
  // token has grown.
  h->last_event = XML_GetCurrentByteIndex(h->parser);
  try {
    f(h);
  } catch (const std::bad_alloc&) {
    h->Fail("out of memory reading the workbook");
  } catch (...) {
    h->Fail("error reading the workbook");
  }
}

void OnStart(void* data, const char* name, const char** atts) {
  Guarded(data, [&](Handler* h) { h->Start(Local(name), atts); });
}
void OnEnd(void* data, const char* name) {
  Guarded(data, [&](Handler* h) { h->End(Local(name)); });
}
void OnText(void* data, const char* s, int len) {
  Guarded(data, [&](Handler* h) { h->Text(std::string_view(s, std::size_t(len))); });
}
// Workbook parts never need a DTD; refusing one shuts out entity expansion.
void OnDoctype(void* data, const char*, const char*, const char*, int) {
  Guarded(data, [&](Handler* h) { h->Fail("DOCTYPE is not allowed in a workbook"); });
}

struct ZipCloser {
  // Discarding closes the archive without writing, as nothing here changes it.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

std::optional<zip_uint64_t> Locate(zip_t* z, const std::string& name) {
  // Ignoring letter case finds an entry "xl/SharedStrings.xml" when "xl/sharedStrings.xml" is
  // asked for.
  zip_int64_t i = zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
  if (i < 0) return std::nullopt;
  return zip_uint64_t(i);
}

// Streams one archive entry through `h`, refusing it when it declares or
// turns out to hold more than `cap` bytes.
Status ParsePart(zip_t* z, zip_uint64_t index, const std::string& name, std::uint64_t cap,
                 Handler& h) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return Status::Error("workbook part " + name + ": " + zip_strerror(z));
  auto too_large = [&] {
    return Status::Error("workbook part " + name + " is larger than " + std::to_string(cap) +
                         " bytes uncompressed");
  };
  // The declared size refuses an oversized part before anything is unpacked; the count in the loop
  // below holds the cap when the declaration is too small.
  if (st.size > cap) return too_large();

  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(z, index, 0));
  if (!file) return Status::Error("workbook part " + name + ": " + zip_strerror(z));
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return Status::Error("out of memory reading the workbook");
  XML_Parser p = parser.get();
  h.parser = p;
  XML_SetUserData(p, &h);
  XML_SetElementHandler(p, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p, OnText);
  XML_SetStartDoctypeDeclHandler(p, OnDoctype);

  std::uint64_t total = 0;
  for (;;) {
    void* buf = XML_GetBuffer(p, int(kChunk));
    if (!buf) return Status::Error("out of memory reading the workbook");
    zip_int64_t n = zip_fread(file.get(), buf, kChunk);
    if (n < 0)
      return Status::Error("workbook part " + name + ": " + zip_file_strerror(file.get()));
    total += zip_uint64_t(n);
    if (total > cap) return too_large();
    // A read of zero bytes is the end of the entry; passing it as the final piece makes expat
    // report a document that breaks off.
    bool last = n == 0;
    if (XML_ParseBuffer(p, int(n), last) != XML_STATUS_OK) {
      // A stop by the handler also makes the parse call fail, so done and error are asked before
      // the XML is blamed.
      if (h.done) return Status::OK();
      if (!h.error.ok()) return h.error;
      return Status::Error("workbook part " + name + " is not valid XML: " +
                           XML_ErrorString(XML_GetErrorCode(p)) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(p)));
    }
    if (h.done) return Status::OK();
    if (last) return h.error;
    // total is what expat has been given and last_event where the latest callback stood, so the
    // difference bounds the pending token. With the last event at byte 100, 16 full chunks
    // (1048576 bytes) still pass and the 17th is refused.
    if (std::int64_t(total) - h.last_event > kMaxToken)
      return Status::Error("workbook part " + name + " is not valid XML: a token longer than " +
                           std::to_string(kMaxToken) + " bytes");
  }
}

// xl/workbook.xml: sheet names and their relationship ids.
class WorkbookHandler : public Handler {
 public:
  explicit WorkbookHandler(std::string_view want) : want_(want) {}
  void Start(std::string_view name, const char** atts) override {
    if (name != "sheet") return;
    const char* n = Attr(atts, "name");
    // Names must match byte for byte; the first match ends the parse, so later sheets of the same
    // name are not looked at.
    if (n && want_ == n) {
      const char* id = Attr(atts, "id");  // r:id
      if (!id) return Fail("sheet \"" + std::string(want_) + "\" has no relationship id");
      rel_id = id;
      Finish();
    }
  }
  void End(std::string_view) override {}
  std::optional<std::string> rel_id;

 private:
  std::string_view want_;
};

// xl/_rels/workbook.xml.rels: relationship id -> part, and the shared strings part.
class RelsHandler : public Handler {
 public:
  void Start(std::string_view name, const char** atts) override {
    if (name != "Relationship") return;
    const char* id = Attr(atts, "Id");
    const char* target = Attr(atts, "Target");
    const char* type = Attr(atts, "Type");
    if (!id || !target) return;
    targets[id] = target;
    std::string_view t = type ? type : "";
    // Only the last 14 characters of the type are compared, because the transitional and strict
    // formats put different prefixes before the same ending.
    if (t.size() >= 14 && t.substr(t.size() - 14) == "/sharedStrings") shared_strings = target;
  }
  void End(std::string_view) override {}
  std::map<std::string, std::string> targets;
  std::optional<std::string> shared_strings;
};

// A relationship target as an archive name: "/xl/x.xml" is from the archive
// root, anything else relative to xl/. "." and ".." segments are resolved.
std::string ResolveTarget(std::string_view target) {
  // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and "../a.xml" becomes "a.xml".
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : "xl/" + std::string(target);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    auto slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(pos, slash - pos);
    if (seg == "..") {
      // A ".." beyond the root is dropped, so the name cannot climb out of the archive.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    pos = slash + 1;
  }
  std::string out;
  for (auto& s : parts) out += (out.empty() ? "" : "/") + s;
  return out;
}

// Collects the text of <t> elements inside `item` elements (<si> in the
// shared strings, <is> in a cell), leaving out phonetic runs (<rPh>).
class StringCollector {
 public:
  void Start(std::string_view name) {
    if (name == "rPh") ++phonetic_;
    else if (name == "t" && phonetic_ == 0) in_t_ = true;
  }
  void End(std::string_view name) {
    if (name == "rPh" && phonetic_ > 0) --phonetic_;
    else if (name == "t") in_t_ = false;
  }
  void Text(std::string_view s) {
    // Expat may deliver one text in several pieces, so they are appended; escapes are decoded only
    // in Take, when none can be cut in two.
    if (in_t_) text_ += s;
  }
  // Gives the decoded text and resets the whole state, so the collector is ready for the next
  // item.
  std::string Take() {
    std::string out = DecodeEscapes(text_);
    text_.clear();
    in_t_ = false;
    phonetic_ = 0;
    return out;
  }

 private:
  std::string text_;
  bool in_t_ = false;
  int phonetic_ = 0;
};

class SharedStringsHandler : public Handler {
 public:
  void Start(std::string_view name, const char**) override {
    if (name == "si") {
      in_si_ = true;
      if (strings.size() >= kMaxSharedStrings)
        return Fail("workbook has more than " + std::to_string(kMaxSharedStrings) +
                    " shared strings");
    } else if (in_si_) {
      collect_.Start(name);
    }
  }
  void End(std::string_view name) override {
    if (name == "si") {
      in_si_ = false;
      // An empty si element adds an empty string too: cells refer to strings by position, and
      // leaving one out would shift the indices after it.
      strings.push_back(collect_.Take());
    } else if (in_si_) {
      collect_.End(name);
    }
  }
  void Text(std::string_view s) override {
    if (in_si_) collect_.Text(s);
  }
  std::vector<std::string> strings;

 private:
  bool in_si_ = false;
  StringCollector collect_;
};

// The whole text must be decimal digits: empty input, a sign, trailing characters and overflow all
// give nullopt.
std::optional<std::size_t> ParseIndex(std::string_view s) {
  std::size_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "BC12" -> 54 (0-based column); nullopt when not a cell reference.
std::optional<std::size_t> ColumnOf(std::string_view ref) {
  std::size_t col = 0, i = 0;
  // Letters are base-26 digits from 1 to 26: B gives 2, C then gives 2 * 26 + 3 = 55, and one less
  // is 54. The loop takes up to four letters so that i == 4 marks a reference with too many; three
  // is the limit.
  for (; i < ref.size() && i < 4; ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + std::size_t(c - 'A' + 1);
  }
  if (i == 0 || i == 4) return std::nullopt;
  if (i < ref.size() && !ParseIndex(ref.substr(i))) return std::nullopt;
  return col - 1;
}

class SheetHandler : public Handler {
 public:
  SheetHandler(const std::vector<std::string>& shared, std::size_t max_rows)
      : shared_(shared), max_rows_(max_rows) {}

  void Start(std::string_view name, const char** atts) override {
    if (name == "row") return StartRow(atts);
    if (!in_row_) return;
    if (name == "c") return StartCell(atts);
    if (!in_cell_) return;
    if (name == "v") {
      in_v_ = true;
    } else if (name == "is") {
      in_is_ = true;
    } else if (in_is_) {
      inline_.Start(name);
    }
  }

  void End(std::string_view name) override {
    if (name == "row" && in_row_) {
      in_row_ = false;
      // Stops once the wanted rows are complete, so what follows in the part is neither parsed nor
      // checked.
      if (rows.size() >= max_rows_) Finish();
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      EndCell();
    } else if (name == "v") {
      in_v_ = false;
    } else if (name == "is") {
      in_is_ = false;
    } else if (in_is_) {
      inline_.End(name);
    }
  }

  void Text(std::string_view s) override {
    if (in_v_) {
      value_ += s;
    } else if (in_is_) {
      inline_.Text(s);
    }
  }

  Rows rows;

 private:
  // Charged before memory is taken: callers grow the rows only when this returns true. used_ only
  // rises, so text that replaces a cell's earlier text is charged as well.
  bool Spend(std::size_t bytes) {
    used_ += bytes;
    if (used_ <= kMaxResultBytes) return true;
    Fail("sheet holds more than " + std::to_string(kMaxResultBytes >> 20) + " MiB of cells");
    return false;
  }

  void StartRow(const char** atts) {
    std::size_t index = rows.size();  // a row without a number follows the last one
    if (const char* r = Attr(atts, "r")) {
      auto n = ParseIndex(r);
      if (!n || *n == 0 || *n > kMaxRowNumber) return Fail("bad row number \"" + std::string(r) + "\"");
      // Row numbers must strictly ascend. With 2 rows held, r="5" gives index 4 and adds two empty
      // rows before its own, while r="2" fails because 1 < 2.
      if (*n - 1 < rows.size()) return Fail("row " + std::string(r) + " is out of order");
      index = *n - 1;
    }
    // With max_rows 10 and 3 rows held, a row numbered 50 pads the result to 10 rows and ends the
    // parse.
    if (index >= max_rows_) {
      // Only the first max_rows rows are wanted: the rows skipped before this
      // one are empty rows within them.
      if (Spend((max_rows_ - rows.size()) * sizeof(rows[0]))) rows.resize(max_rows_);
      return Finish();
    }
    if (!Spend((index + 1 - rows.size()) * sizeof(rows[0]))) return;
    rows.resize(index + 1);
    in_row_ = true;
    next_col_ = 0;
  }

  void StartCell(const char** atts) {
    in_cell_ = true;
    // A cell without a reference takes the column after the previous cell, or column 0 at the
    // start of a row.
    col_ = next_col_;
    if (const char* r = Attr(atts, "r")) {
      auto c = ColumnOf(r);
      if (!c) return Fail("bad cell reference \"" + std::string(r) + "\"");
      col_ = *c;
    }
    if (col_ >= kMaxColumns)
      return Fail("cell beyond column " + std::to_string(kMaxColumns) + " in row " +
                  std::to_string(rows.size()));
    next_col_ = col_ + 1;
    const char* t = Attr(atts, "t");
    type_ = t ? t : "n";
    value_.clear();
    in_v_ = in_is_ = false;
    // Called only for its reset: inline text left by a previous cell of another type must not leak
    // into this one.
    inline_.Take();
  }

  void EndCell() {
    std::string text;
    if (type_ == "s") {
      // A shared-string cell without a value counts as empty rather than as a bad index.
      if (value_.empty()) return;
      auto i = ParseIndex(value_);
      if (!i || *i >= shared_.size())
        return Fail("shared string index \"" + value_ + "\" out of range in row " +
                    std::to_string(rows.size()));
      text = shared_[*i];
    } else if (type_ == "inlineStr") {
      text = inline_.Take();
    } else if (type_ == "str") {
      text = DecodeEscapes(value_);
    } else {
      text = std::move(value_);  // n, b, e, d: as stored
    }
    value_.clear();
    if (text.empty()) return;  // rows end at their last non-empty cell
    auto& row = rows.back();
    // Column index 4 in a row of 2 cells grows it by 3, the skipped cells being empty strings; a
    // column already present grows nothing and is overwritten.
    std::size_t grow = col_ + 1 > row.size() ? col_ + 1 - row.size() : 0;
    if (!Spend(grow * sizeof(std::string) + text.size())) return;
    if (grow) row.resize(col_ + 1);
    row[col_] = std::move(text);
  }

  const std::vector<std::string>& shared_;
  std::size_t max_rows_;
  std::size_t used_ = 0;
  bool in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false;
  std::size_t next_col_ = 0, col_ = 0;
  std::string type_, value_;
  StringCollector inline_;
};

Result<Rows> Read(std::string_view bytes, std::string_view sheet_name, std::size_t max_rows) {
  // libzip takes zero bytes for an empty archive.
  if (bytes.empty()) return Status::Error("not a workbook: the file is not a zip archive (empty)");
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 leaves ownership of the bytes with the caller; libzip reads them in place, so they must
  // outlive the archive handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  if (!src) {
    zip_error_fini(&zerr);
    return Status::Error("cannot open the workbook");
  }
  Zip zip(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!zip) {
    // The archive takes the source over only when the open succeeds; on failure it is still ours
    // to free.
    zip_source_free(src);
    // The message belongs to zerr, so it is copied before zip_error_fini.
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return Status::Error("not a workbook: the file is not a zip archive (" + why + ")");
  }
  zip_error_fini(&zerr);
  zip_t* z = zip.get();

  const std::string workbook_name = "xl/workbook.xml";
  auto workbook = Locate(z, workbook_name);
  if (!workbook) return Status::Error("not a workbook: xl/workbook.xml is missing");
  WorkbookHandler wb(sheet_name);
  if (Status s = ParsePart(z, *workbook, workbook_name, kMaxPartBytes, wb); !s.ok()) return s;
  if (!wb.rel_id) return Status::Error("the workbook has no sheet \"" + std::string(sheet_name) + "\"");

  const std::string rels_name = "xl/_rels/workbook.xml.rels";
  auto rels_index = Locate(z, rels_name);
  if (!rels_index) return Status::Error("not a workbook: " + rels_name + " is missing");
  RelsHandler rels;
  if (Status s = ParsePart(z, *rels_index, rels_name, kMaxPartBytes, rels); !s.ok()) return s;
  auto target = rels.targets.find(*wb.rel_id);
  if (target == rels.targets.end())
    return Status::Error("sheet \"" + std::string(sheet_name) + "\" has no part in the workbook");
  std::string sheet_part = ResolveTarget(target->second);
  auto sheet_index = Locate(z, sheet_part);
  if (!sheet_index) return Status::Error("not a workbook: " + sheet_part + " is missing");
  // Tested only now so that a missing sheet or part is still an error when no rows are wanted.
  if (max_rows == 0) return Rows{};

  // Workbooks with no text cells may have no shared strings part at all.
  SharedStringsHandler sst;
  std::string sst_name =
      rels.shared_strings ? ResolveTarget(*rels.shared_strings) : "xl/sharedStrings.xml";
  // Without the part the list stays empty, and a cell that refers to a shared string then fails in
  // EndCell.
  if (auto i = Locate(z, sst_name)) {
    if (Status s = ParsePart(z, *i, sst_name, kMaxPartBytes, sst); !s.ok()) return s;
  }

  SheetHandler sheet(sst.strings, max_rows);
  if (Status s = ParsePart(z, *sheet_index, sheet_part, kMaxSheetBytes, sheet); !s.ok()) return s;
  return std::move(sheet.rows);
}

}  // namespace

Result<Rows> ReadSheet(std::string_view xlsx_bytes, std::string_view sheet_name,
                       std::size_t max_rows) {
  // The callbacks turn exceptions into errors themselves; this catches allocation failures in the
  // code around them.
  try {
    return Read(xlsx_bytes, sheet_name, max_rows);
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory reading the workbook");
  }
}

}  // namespace rd::xlsx
