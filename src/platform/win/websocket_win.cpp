// The session's WebSocket on WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <mutex>

#include "platform/websocket.h"
#include "platform/websocket_url.h"
#include "platform/win/winhttp_handle.h"

namespace orvik::platform {
namespace {

// Narrows a millisecond duration to the int WinHTTP timeouts take.
int ms(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

// Keeps the session and connect handles alive as long as the WebSocket handle; ws_ is read and
// cleared under mu_ so abort can run from another thread while a send or receive is blocked.
class WinHttpSocket final : public WebSocket {
 public:
  WinHttpSocket(ScopedInternet session, ScopedInternet connect, HINTERNET ws, DialOptions opts)
      : session_(std::move(session)), connect_(std::move(connect)), ws_(ws), opts_(std::move(opts)) {}
  ~WinHttpSocket() override { abort(); }

  Status sendText(std::string_view text) override {
    HINTERNET ws = handle();
    if (!ws) return fail("write: connection closed");
    // The whole text goes out as one UTF-8 message; const_cast only because the API takes a
    // non-const buffer.
    DWORD e = WinHttpWebSocketSend(ws, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                   const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
    if (e != NO_ERROR) return httpError("write", e);
    return {};
  }

  // Collects fragments into one message: a fragment buffer type loops for more, and a whole UTF-8
  // or binary type ends it.
  Result<std::string> receive() override {
    std::string msg;
    char buf[64 * 1024];
    for (;;) {
      HINTERNET ws = handle();
      if (!ws) return fail("read: connection closed");
      DWORD n = 0;
      WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
      DWORD e = WinHttpWebSocketReceive(ws, buf, sizeof buf, &n, &type);
      if (e != NO_ERROR) return httpError("read", e);
      // The peer closed: its code and reason go into the error, and the handle is closed at once.
      if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
        USHORT code = 0;
        char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH];
        DWORD len = 0;
        WinHttpWebSocketQueryCloseStatus(ws, &code, reason, sizeof reason, &len);
        abort();
        return fail("websocket: close " + std::to_string(code) + (len ? " " + std::string(reason, len) : ""));
      }
      // Checked before appending, so msg never exceeds max_message: with a 1,048,576 limit,
      // 1,000,000 buffered and a 65,536-byte chunk, the sum 1,065,536 triggers the close.
      if (msg.size() + n > opts_.max_message) {
        close(kCloseTooBig, "");
        return fail("websocket: message too big");
      }
      msg.append(buf, n);
      if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE)
        return msg;
    }
  }

  void close(std::uint16_t code, std::string_view reason) override {
    if (HINTERNET ws = handle()) {
      // The reason is cut to WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH bytes, and an empty one is
      // sent as no reason.
      std::string r(reason.substr(0, WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH));
      // The close frame must reach the wire before the handle goes, and the
      // peer's answer is worth at most a moment.
      DWORD seconds = 1;
      WinHttpSetOption(ws, WINHTTP_OPTION_WEB_SOCKET_CLOSE_TIMEOUT, &seconds, sizeof seconds);
      WinHttpWebSocketClose(ws, code, r.empty() ? nullptr : r.data(), static_cast<DWORD>(r.size()));
    }
    abort();
  }

  // The handle is taken and cleared under the lock, so of concurrent callers only one closes it
  // and later calls find null and do nothing.
  void abort() override {
    HINTERNET ws;
    {
      std::lock_guard<std::mutex> l(mu_);
      ws = ws_;
      ws_ = nullptr;
    }
    // Closing the handle makes a blocked send or receive return.
    if (ws) WinHttpCloseHandle(ws);
  }

 private:
  HINTERNET handle() {
    std::lock_guard<std::mutex> l(mu_);
    return ws_;
  }

  ScopedInternet session_, connect_;
  std::mutex mu_;
  HINTERNET ws_;
  DialOptions opts_;
};

}  // namespace

// Each failing WinHTTP step returns httpError for the URL, and the ScopedInternet wrappers close
// whatever was already opened.
Result<std::unique_ptr<WebSocket>> dialWebSocket(const DialOptions& options) {
  auto u = parseWsUrl(options.url);
  if (!u) return u.error();
  std::wstring agent = L"orvik-mcp";
  std::wstring extra;
  for (auto& [k, v] : options.headers) {
    // A User-Agent header, matched in any case, becomes the session's agent string; every other
    // header is added to the request as a CRLF-ended line.
    if (_wcsicmp(toWide(k).c_str(), L"User-Agent") == 0) agent = toWide(v);
    else extra += toWide(k) + L": " + toWide(v) + L"\r\n";
  }
  ScopedInternet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return httpError("dial " + options.url);
  int dial = ms(options.dial_timeout), write = ms(options.write_timeout);
  // Order is resolve, connect, send, receive: the write limit bounds sends and the dial limit
  // bounds the rest of the handshake.
  WinHttpSetTimeouts(session.get(), dial, dial, write, dial);
  ScopedInternet connect(WinHttpConnect(session.get(), toWide(u->host).c_str(), u->port, 0));
  if (!connect) return httpError("dial " + options.url);
  ScopedInternet request(WinHttpOpenRequest(connect.get(), L"GET", toWide(u->target).c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            u->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return httpError("dial " + options.url);
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
    return httpError("dial " + options.url);
  if (!WinHttpSendRequest(request.get(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                          extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return httpError("dial " + options.url);
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  // If the status query fails, status stays 0 and this check rejects it.
  if (status != 101) return fail("dial " + options.url + ": bad handshake (status " + std::to_string(status) + ")");
  HINTERNET ws = WinHttpWebSocketCompleteUpgrade(request.get(), 0);
  if (!ws) return httpError("dial " + options.url);
  // The upgraded handle no longer needs the request handle.
  request.reset();
  // After the handshake reads wait as long as the session lasts; writes keep
  // their limit.
  DWORD infinite = 0, sendLimit = static_cast<DWORD>(write);
  WinHttpSetOption(ws, WINHTTP_OPTION_RECEIVE_TIMEOUT, &infinite, sizeof infinite);
  WinHttpSetOption(ws, WINHTTP_OPTION_SEND_TIMEOUT, &sendLimit, sizeof sendLimit);
  return std::unique_ptr<WebSocket>(new WinHttpSocket(std::move(session), std::move(connect), ws, options));
}

}  // namespace orvik::platform
