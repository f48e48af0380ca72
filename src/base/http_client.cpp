/*
 * Wraps libcurl so callers can send GET and POST requests relative to one base URL. Every request
 * goes through Impl::Send: it takes a pooled easy handle, builds the URL and header list, runs the
 * transfer, and hands the handle back with its connections still open. All handles share cookies,
 * the DNS cache and TLS sessions through one share object, guarded by one mutex per lock kind, so
 * a cookie set by one request is sent on later ones from any thread. Default headers live in a
 * mutex-guarded list that Send copies for each request. Reply bodies are collected by WriteBody up
 * to kMaxReplyBytes, and parameters are encoded by EncodeParams in name order.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

namespace pelora {

namespace {

// curl_global_init must run before other curl calls and is not thread-safe; call_once runs it
// once, from whichever client is built first.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Idle easy handles kept per client; each keeps its own live connections for reuse.
constexpr size_t kMaxIdleHandles = 8;

// Letters, digits and - _ . ~ pass through EscapeQueryComponent unescaped.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// A header value must stay on one line, or it would smuggle further headers into the request.
std::string OneLine(const std::string& text) {
  // Removes CR and LF rather than replacing them: "ab\r\ncd" becomes "abcd".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// ASCII case-insensitive, so "content-type" and "Content-Type" name the same header in
// SetDefaultHeader.
bool SameHeaderName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string WithoutQuery(const std::string& url) {
  auto cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

struct BodySink {
  std::string body = {};
  bool too_large = false;
};

// curl may call this many times per reply; checking before each append keeps the body from ever
// exceeding kMaxReplyBytes.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t bytes = size * count;
  if (sink->body.size() + bytes > kMaxReplyBytes) {
    sink->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What one request sends, besides method-independent client state.
struct Outgoing {
  const char* method_name = "";  // as shown in error texts: "Get", "Post"
  bool post = false;
  std::string body = {};
  // When null, no Content-Type header is sent.
  const char* content_type = nullptr;
};

}  // namespace

struct HttpClient::Impl {
  std::string base_url;
  HttpTimeouts timeouts;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the curl_lock_data value curl passes to Lock and
  // Unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex headers_mutex;
  std::vector<std::pair<std::string, std::string>> headers;  // guarded by headers_mutex

  std::mutex pool_mutex;
  std::vector<CURL*> idle;  // guarded by pool_mutex

  // The access mode is ignored, so shared and exclusive requests both take the mutex exclusively.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  // Reuses the most recently returned handle, with its open connections. A new handle is made only
  // when none is idle, outside the pool lock, and it may be null.
  CURL* TakeHandle() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void GiveBack(CURL* handle) {
    curl_easy_reset(handle);  // keeps live connections, drops the options of the last request
    std::lock_guard lock(pool_mutex);
    // At most kMaxIdleHandles are kept; a surplus handle is closed along with its connections.
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(handle);
      return;
    }
    curl_easy_cleanup(handle);
  }

  // Copies the defaults under the lock, then builds the list without it. If an append fails, that
  // header is left out and the list built so far is kept, so nothing leaks.
  Slist HeaderList(const char* content_type) {
    std::vector<std::pair<std::string, std::string>> copy;
    {
      std::lock_guard lock(headers_mutex);
      copy = headers;
    }
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    for (const auto& [name, value] : copy) {
      // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (content_type != nullptr) add(std::string("Content-Type: ") + content_type);
    add("Expect:");  // no 100-continue round trip for larger bodies
    return Slist(list);
  }

  ErrorOr<HttpReply> Send(std::string_view path, const Params& query, const Outgoing& out) {
    std::string url = base_url;
    url.append(path);
    if (!query.empty()) {
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += EncodeParams(query);
    }
    auto failure = [&](std::string_view reason) {
      return Fail(fmt::format("{} \"{}\": {}", out.method_name, WithoutQuery(url), reason));
    };

    CURL* handle = TakeHandle();
    if (handle == nullptr) return failure("cannot create an HTTP request");
    Slist header_list = HeaderList(out.content_type);
    BodySink sink;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");  // turns the cookie engine on
    // Keeps curl from using signals for timeouts, as needed when several threads run transfers.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed; a 3xx status comes back as an ordinary reply.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    // header_list and sink are locals that stay alive until after curl_easy_perform, which uses
    // them during the transfer.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (out.post) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body.size()));
      // With the size set explicitly, curl neither measures the body with strlen nor stops at an
      // embedded NUL. POSTFIELDS does not copy, so out.body must live until perform returns, which
      // the caller's reference ensures.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, out.body.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }

    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    // Read before GiveBack, because once the handle is back in the pool another request may take
    // it.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    GiveBack(handle);

    // Checked before the curl code, because an oversized body also ends as a write error and this
    // message says why.
    if (sink.too_large) {
      return failure(fmt::format("reply body larger than {} bytes", kMaxReplyBytes));
    }
    if (code != CURLE_OK) return failure(curl_easy_strerror(code));
    // HTTP error statuses are not failures here; the caller gets the status and body to judge.
    return HttpReply{status, std::move(sink.body)};
  }
};

HttpClient::HttpClient(std::string_view base_url, HttpTimeouts timeouts) : impl_(new Impl) {
  InitCurlOnce();
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  impl_->base_url = std::move(base);
  impl_->timeouts = timeouts;
  impl_->share = curl_share_init();
  // If the share cannot be made, requests still run, each handle keeping its own cookies and DNS
  // cache.
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  // Every easy handle must let go of the share before the share is cleaned up.
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  impl_->idle.clear();
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

const std::string& HttpClient::base_url() const { return impl_->base_url; }

// Line breaks are stripped from both name and value. A header already present under the same name,
// ignoring case, gets the new value; otherwise the header is appended. Only requests started
// afterwards send it.
void HttpClient::SetDefaultHeader(const std::string& name, const std::string& value) {
  std::string clean_name = OneLine(name);
  std::string clean_value = OneLine(value);
  std::lock_guard lock(impl_->headers_mutex);
  for (auto& [existing, existing_value] : impl_->headers) {
    if (SameHeaderName(existing, clean_name)) {
      existing_value = std::move(clean_value);
      return;
    }
  }
  impl_->headers.emplace_back(std::move(clean_name), std::move(clean_value));
}

ErrorOr<HttpReply> HttpClient::Get(std::string_view path, const Params& query) {
  return impl_->Send(path, query, Outgoing{.method_name = "Get"});
}

ErrorOr<HttpReply> HttpClient::PostForm(std::string_view path, const Params& form, const Params& query) {
  return impl_->Send(path, query,
                     Outgoing{.method_name = "Post",
                              .post = true,
                              .body = EncodeParams(form),
                              .content_type = "application/x-www-form-urlencoded"});
}

ErrorOr<HttpReply> HttpClient::PostJson(std::string_view path, std::string_view json_body,
                                        const Params& query) {
  return impl_->Send(path, query,
                     Outgoing{.method_name = "Post",
                              .post = true,
                              .body = std::string(json_body),
                              .content_type = "application/json"});
}

// A POST with an empty body and no Content-Type.
ErrorOr<HttpReply> HttpClient::Post(std::string_view path, const Params& query) {
  return impl_->Send(path, query, Outgoing{.method_name = "Post", .post = true});
}

std::string EscapeQueryComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works per byte, so a multi-byte UTF-8 character becomes several escapes: "a b/é" gives
  // "a+b%2F%C3%A9".
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Sorts pointers rather than copies. The stable sort orders names byte-wise and keeps repeated
// names in their given order, so {b:2, a:1, b:1} encodes as "a=1&b=2&b=1".
std::string EncodeParams(const Params& params) {
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(params.size());
  for (const auto& param : params) order.push_back(&param);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* param : order) {
    if (!out.empty()) out += '&';
    out += EscapeQueryComponent(param->first);
    out += '=';
    out += EscapeQueryComponent(param->second);
  }
  return out;
}

}  // namespace pelora
