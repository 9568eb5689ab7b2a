/*
 * Performs one blocking HTTP exchange through libcurl, bounded in time and answer size, and offers
 * helpers for excerpts, URL text and memory. Send configures a fresh handle, and curl calls
 * Header, Collect and Progress back while curl_easy_perform runs. Header and Collect share one
 * Collector on Send's stack, so a length noted from the headers can size the body buffer.
 * Transport failures come back as an error Status, while an HTTP status such as 404 counts as an
 * answer and is left to the caller.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/memory.h"
#include "common/strings.h"

namespace rd::http {

namespace {

// Threads that arrive together on the first request wait here until the library is initialized
// once.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer body as it arrives, held to its bound.
struct Collector {
  std::string* body;
  std::size_t limit;
  // Tells Send that the write error came from the bound and not from some other cause.
  bool too_large = false;
  long long announced = -1;  // the answer's Content-Length, when it has one
};

// Notes the Content-Length of the answer (the library keeps it to itself
// when it refuses an answer for it).
size_t Header(char* data, size_t size, size_t count, void* out) {
  auto* c = static_cast<Collector*>(out);
  // The callback data is not null-terminated, so its length has to come from size * count.
  const std::string_view line(data, size * count);
  constexpr std::string_view kLength = "content-length:";
  if (line.rfind("HTTP/", 0) == 0) {
    c->announced = -1;  // a new answer begins (after an interim one)
  } else if (line.size() > kLength.size() && AsciiLower(line.substr(0, kLength.size())) == kLength) {
    const std::string_view value = TrimSpace(line.substr(kLength.size()));
    long long n = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // A value that is not entirely a number, such as "12, 12", counts as unannounced.
    c->announced = ec == std::errc() && end == value.data() + value.size() ? n : -1;
  }
  // Returning any other count would make curl abort the transfer.
  return size * count;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  auto* c = static_cast<Collector*>(out);
  const size_t n = size * count;
  // Subtracting avoids overflow in a sum, and cannot wrap because the body never grows past the
  // limit. With a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
  if (n > c->limit - c->body->size()) {
    c->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  if (c->body->empty() && c->announced > 0 && static_cast<unsigned long long>(c->announced) <= c->limit) {
    // Room for the announced body at once, instead of doubling up to it.
    c->body->reserve(static_cast<std::size_t>(c->announced));
  }
  c->body->append(data, n);
  return n;
}

// Whole megabytes are shortened: 16777216 gives "16 MB", 1500 gives "1500 bytes".
std::string Size(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

// A nonzero result makes curl stop with CURLE_ABORTED_BY_CALLBACK, which Send reports as
// cancelled.
int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;
}

struct EasyDelete {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDelete {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<ClientAnswer> Send(const ClientRequest& request, const ClientLimits& limits, SendFailure* failure) {
  GlobalInit();
  // Set in advance for every early return and not reset on success, so the value means something
  // only when Send fails.
  if (failure != nullptr) *failure = SendFailure::kNoAnswer;
  std::unique_ptr<CURL, EasyDelete> curl(curl_easy_init());
  if (!curl) return Status::Error("the HTTP client could not be created");
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  ClientAnswer answer;

  std::unique_ptr<curl_slist, ListDelete> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return Status::Error("out of memory for request headers");
    // The new head owns the old nodes, so the old pointer is released, not freed. Doing this after
    // the null check lets a failed append still free the existing list.
    headers.release();
    headers.reset(grown);
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
  if (grown == nullptr) return Status::Error("out of memory for request headers");
  headers.release();
  headers.reset(grown);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method != "GET" && request.method != "HEAD") {
    // Curl keeps this pointer without copying, so the request must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "HEAD") {
    // CURLOPT_CUSTOMREQUEST changes just the verb; without this curl would wait for a body that a
    // HEAD answer does not have.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  Collector collector{&answer.body, limits.max_answer_bytes};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collector);
  // An announced body beyond the bound is refused before any of it is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_answer_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time limits without SIGALRM: safe in threads
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // The total includes connecting. For libcurl a total of 0 means no time limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller as a 3xx answer and is not followed.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (limits.cancel != nullptr) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(limits.cancel));
    // Curl does not call the progress function unless this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // The query may carry credentials: errors name the address without it.
    const std::string where = request.method + " " + request.url.substr(0, request.url.find('?'));
    const std::string bound = Size(limits.max_answer_bytes) + ", the limit of a peer's answer";
    // Curl itself refuses an announced length beyond the bound; Collect stops a body that outgrows
    // it without a usable announcement.
    if (collector.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      if (failure != nullptr) *failure = SendFailure::kAnswerTooLarge;
      // Taken before the body is emptied, because GiveBackAfterAnswer decides by this size.
      const std::size_t read = answer.body.size();
      answer.body = std::string();
      GiveBackAfterAnswer(read);
      if (!collector.too_large && collector.announced > 0) {
        return Status::Error(where + ": the answer announces " + std::to_string(collector.announced) +
                             " bytes, more than " + bound);
      }
      return Status::Error(where + ": the answer is larger than " + bound);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) return Status::Error(where + ": cancelled");
    // The buffer stays empty when curl has no detail to add; the general text for the code then
    // stands in.
    std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
    return Status::Error(where + ": " + text);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// Steps back from the cut while it points inside a UTF-8 character. With max 5, "abcdé" (6 bytes)
// is cut to "abcd", followed by the note on its full size.
std::string AnswerExcerpt(std::string_view body, std::size_t max) {
  if (body.size() <= max) return std::string(body);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "... (" + std::to_string(body.size()) + " bytes)";
}

void GiveBackAfterAnswer(std::size_t answer_bytes) {
  // Smaller answers skip the call, so its cost falls on large ones alone.
  if (answer_bytes >= kLargeAnswer) GiveBackFreeMemory();
}

// Meant for one component, not a whole URL, since "/" becomes "%2F" and a space "%20". Bytes are
// encoded singly, so "é" in UTF-8 gives "%C3%A9".
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 127 too.
  for (unsigned char ch : text) {
    const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                      ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (keep) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace rd::http
