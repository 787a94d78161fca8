// The HTTP client on WinHTTP, with the system's proxy settings.
//
// A pinned server's certificate is checked twice before the request, whose
// headers carry the credentials, can go out. First on a TLS handshake of our
// own that sends no application byte: WinHTTP opens its connection only when
// that leaf matches. Then again on WinHTTP's own connection when the request
// is about to be sent, closing the request there on a mismatch, which is
// where Windows lets a caller abort the send; Wine's WinHTTP writes the
// request all the same, so there only the first check holds, and a peer that
// passed our handshake through to the real server and answered WinHTTP's
// connection itself would meet the second check alone. Pinned hosts are on
// this computer or its network and are reached directly, never through a
// proxy, so that both checks and the request meet the same server.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/http_client.h"
#include "platform/http_url.h"
#include "platform/win/tls_leaf_win.h"
#include "platform/win/winhttp_handle.h"

namespace orvik::platform {
namespace {

using clock = std::chrono::steady_clock;
using Failure = HttpResponse::Failure;

HttpResponse failed(Failure f, std::string text, DWORD code = 0) {
  HttpResponse r;
  r.failure = f;
  r.error = std::move(text);
  r.timedOut = code == ERROR_WINHTTP_TIMEOUT;
  return r;
}

// What the certificate callback shares with the exchange.
struct Pinning {
  const CertCheck* check = nullptr;
  std::optional<std::string> error;
  bool closed = false;
};

void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !context) return;
  auto* pin = reinterpret_cast<Pinning*>(context);
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert) {
    std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    CertFreeCertificateContext(cert);
    pin->error = (*pin->check)(der);
  } else {
    pin->error = "no certificate";
  }
  if (pin->error) {
    pin->closed = true;
    WinHttpCloseHandle(request);
  }
}

// Connection failures: nothing of the request was sent.
bool connectFailure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

std::string queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return "";
  buf.resize(size / sizeof(wchar_t));
  return toUtf8(buf);
}

// Shared with the request's cancel callback, which may run on another thread
// while (or after) the exchange ends: closing the request handle is how a
// synchronous WinHTTP call is broken off.
struct CancelHook {
  std::mutex mu;
  HINTERNET request = nullptr;  // open and owned by the exchange
  bool closedHere = false;      // the callback closed it
  std::atomic<bool> cancelled{false};
};

class Exchange {
 public:
  explicit Exchange(const HttpRequest& rq) : rq_(rq), until_(clock::now() + rq.limit) {
    if (rq_.cancel) {
      cancelId_ = rq_.cancel->onCancel([h = hook_] {
        std::lock_guard<std::mutex> l(h->mu);
        h->cancelled = true;
        if (h->request && !h->closedHere) {
          h->closedHere = true;
          WinHttpCloseHandle(h->request);
        }
      });
    }
  }
  ~Exchange() {
    if (rq_.cancel && cancelId_) rq_.cancel->removeCallback(cancelId_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  HttpResponse run(const HttpUrl& u) {
    bool secure = u.scheme == "https";
    const bool pinned = secure && rq_.checkCert;
    if (pinned) {
      if (auto refused = checkLeafFirst(u)) return failed(Failure::kConnect, *refused);
    }
    // The system's proxy settings (automatic where Windows offers it), unless
    // the request goes straight to its address: asked for, or pinned (the
    // pin was checked on a direct connection, so the request takes the same).
    const bool direct = rq_.direct || pinned;
    ScopedInternet session(WinHttpOpen(L"orvik-mcp",
                                       direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session && !direct)
      session.reset(WinHttpOpen(L"orvik-mcp", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed(Failure::kConnect, httpError("open").message);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    int connectMs = static_cast<int>(std::min(rq_.connectLimit, rq_.limit).count());
    WinHttpSetTimeouts(session.get(), connectMs, connectMs, left(), left());

    ScopedInternet connect(WinHttpConnect(session.get(), toWide(u.host).c_str(), u.portNumber(), 0));
    if (!connect) return failed(Failure::kConnect, httpError("connect " + u.authority()).message);
    HINTERNET request = WinHttpOpenRequest(connect.get(), toWide(rq_.method).c_str(),
                                           toWide(escapeRequestUri(u.requestUri())).c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return failed(Failure::kConnect, httpError("connect " + u.authority()).message);
    Pinning pin;
    pin.check = &rq_.checkCert;
    {
      std::lock_guard<std::mutex> l(hook_->mu);
      hook_->request = request;
    }
    struct Close {
      HINTERNET h;
      Pinning& pin;
      CancelHook& hook;
      ~Close() {
        std::lock_guard<std::mutex> l(hook.mu);
        if (!pin.closed && !hook.closedHere) WinHttpCloseHandle(h);
        hook.request = nullptr;
        hook.closedHere = true;
      }
    } close{request, pin, *hook_};
    if (hook_->cancelled) return failed(Failure::kConnect, "cancelled");

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD features = WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (pinned) {
      // The pin replaces the usual verification.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
      WinHttpSetStatusCallback(request, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }
    std::wstring headers;
    for (auto& [k, v] : rq_.headers) headers += toWide(k) + L": " + toWide(v) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return failed(Failure::kConnect, httpError("headers").message);

    DWORD bodySize = static_cast<DWORD>(rq_.body.size());
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            bodySize ? const_cast<char*>(rq_.body.data()) : WINHTTP_NO_REQUEST_DATA, bodySize,
                            bodySize, reinterpret_cast<DWORD_PTR>(&pin))) {
      DWORD code = GetLastError();
      if (pin.error) return failed(Failure::kConnect, *pin.error);
      if (hook_->cancelled) return failed(Failure::kNoAnswer, "cancelled");
      return failed(connectFailure(code) ? Failure::kConnect : Failure::kNoAnswer,
                    "send " + u.authority() + ": " + winHttpText(code), code);
    }
    if (pin.error) return failed(Failure::kConnect, *pin.error);
    setReceiveLimit(request);
    if (!WinHttpReceiveResponse(request, nullptr)) {
      DWORD code = GetLastError();
      if (hook_->cancelled) return failed(Failure::kNoAnswer, "cancelled");
      return failed(Failure::kNoAnswer, "read: " + winHttpText(code), code);
    }

    HttpResponse out;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    out.status = static_cast<int>(status);
    out.reason = queryText(request, WINHTTP_QUERY_STATUS_TEXT);
    out.contentType = queryText(request, WINHTTP_QUERY_CONTENT_TYPE);
    out.location = queryText(request, WINHTTP_QUERY_LOCATION);
    out.retryAfter = queryText(request, WINHTTP_QUERY_RETRY_AFTER);
    std::string announced = queryText(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (rq_.onBody && rq_.onHeader && !rq_.onHeader(out)) return out;
    bool stopped = false;
    const std::size_t got = readBody(request, out, stopped);
    if (hook_->cancelled) return failed(Failure::kBodyBroke, "cancelled");
    if (out.failure == Failure::kNone && !out.tooLarge && !stopped && !announced.empty() &&
        announced != std::to_string(got)) {
      out.failure = Failure::kBodyBroke;
      out.error = "read: the body ended after " + std::to_string(got) + " of " + announced + " bytes";
    }
    if (out.failure != Failure::kNone || out.tooLarge) out.body.clear();
    return out;
  }

 private:
  // The refusal of the server's leaf as seen on a connection of our own.
  std::optional<std::string> checkLeafFirst(const HttpUrl& u) {
    auto leaf = tlsServerLeaf(u.host, u.portNumber(), std::min(rq_.connectLimit, rq_.limit));
    if (!leaf) return "tls " + u.authority() + ": " + leaf.error().message;
    return rq_.checkCert(*leaf);
  }

  int left() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - clock::now()).count();
    return static_cast<int>(std::max<long long>(ms, 1));
  }

  void setReceiveLimit(HINTERNET request) {
    DWORD ms = static_cast<DWORD>(left());
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  }

  // Reads into out.body, or hands the pieces to rq_.onBody (`stopped` when
  // it declined more); gives the count of bytes read.
  std::size_t readBody(HINTERNET request, HttpResponse& out, bool& stopped) {
    std::string chunk(64 * 1024, '\0');
    std::size_t total = 0;
    for (;;) {
      if (clock::now() >= until_) {
        out.failure = Failure::kBodyBroke;
        out.error = "read: timed out";
        out.timedOut = true;
        return total;
      }
      if (hook_->cancelled) return total;
      setReceiveLimit(request);
      DWORD n = 0;
      // Never more than one byte past the bound.
      const size_t want = std::min(chunk.size(), rq_.maxBody + 1 - total);
      if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(want), &n)) {
        DWORD code = GetLastError();
        out.failure = Failure::kBodyBroke;
        out.error = "read: " + winHttpText(code);
        out.timedOut = code == ERROR_WINHTTP_TIMEOUT;
        return total;
      }
      if (n == 0) return total;
      total += n;
      if (rq_.onBody) {
        if (!rq_.onBody(std::string_view(chunk.data(), n))) {
          stopped = true;
          return total;
        }
      } else {
        out.body.append(chunk.data(), n);
      }
      if (total > rq_.maxBody) {
        out.tooLarge = true;
        return total;
      }
    }
  }

  const HttpRequest& rq_;
  clock::time_point until_;
  std::shared_ptr<CancelHook> hook_ = std::make_shared<CancelHook>();
  int cancelId_ = 0;
};

}  // namespace

HttpResponse roundTrip(const HttpRequest& request) {
  auto u = parseHttpUrl(request.url);
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https"))
    return failed(Failure::kConnect, "not an http address: " + request.url);
  if (request.cancel && request.cancel->cancelled()) return failed(Failure::kConnect, "cancelled");
  return Exchange(request).run(*u);
}

}  // namespace orvik::platform
