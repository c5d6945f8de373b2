// Test support: the little of HTTP and WebSocket that the browsers' drivers
// speak on 127.0.0.1 (W3C WebDriver over HTTP for WebKit, WebDriver BiDi
// over a WebSocket for Firefox).
#pragma once

#include <string>

namespace support {

// A port of 127.0.0.1 that nothing listens on now (the kernel's choice).
int free_local_port();

// A TCP connection to 127.0.0.1:port, retried until timeout_s; -1 after it.
int connect_local(int port, double timeout_s);

struct HttpReply {
    int status;
    std::string body;
};
// One request on a connection of its own (Connection: close).
HttpReply http_request(int port, const std::string& method, const std::string& path,
                       const std::string& body, double timeout_s);

// A WebSocket client connection (RFC 6455): text frames, masked as a client
// must; pings answered. The handshake sends no Origin header, as a local
// automation client does (Firefox refuses one with an Origin).
struct WebSocket {
    int fd = -1;
    std::string pending; // bytes read past the last frame
};
WebSocket websocket_connect(int port, const std::string& path, double timeout_s);
void websocket_send(const WebSocket& socket, const std::string& text);
// The next text message; throws after timeout_s or when the peer closes.
std::string websocket_receive(WebSocket& socket, double timeout_s);
void websocket_close(WebSocket& socket);

} // namespace support
