// Test support: HTTP and WebSocket on 127.0.0.1, as much as the drivers need.
#include "net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <numeric>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "process.h"

namespace support {

namespace {

// Port and address go in network byte order. Port 0 is meant for bind, where it asks the kernel to
// choose.
sockaddr_in local_address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// send may take only part of the bytes, so the loop goes on from what was sent until all are gone,
// or throws.
void send_all(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error thrown below; without
        // it, SIGPIPE would end the whole test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }
}

// Reads what is there (at least one byte) into `into`; false when the peer
// has closed. Throws after timeout_s without a byte.
bool receive_some(int fd, std::string& into, double timeout_s)
{
    pollfd readable{fd, POLLIN, 0};
    // The limit holds for one wait. http_request passes its full timeout each time, so there it
    // bounds the silence between two pieces; websocket_receive passes only what is left of its
    // deadline.
    const int ready = poll(&readable, 1, static_cast<int>(timeout_s * 1000));
    if (ready == 0)
        throw std::runtime_error("no answer from the driver in " +
                                 std::to_string(static_cast<int>(timeout_s)) + " s");
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0)
        throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
    into.append(buffer, static_cast<size_t>(n));
    return n > 0;
}

// The body of an HTTP/1.1 reply sent in chunks, joined.
std::string unchunked(const std::string& body)
{
    // A chunk is its size in hex on a line, that many bytes, and a line end. In
    // "4\r\nabcd\r\n0\r\n\r\n" the first line ends at 1, the size is 4, and the next chunk starts
    // at 1 + 2 + 4 + 2 = 9, where the 0 ends the loop.
    std::string whole;
    size_t at = 0;
    for (;;) {
        const size_t line_end = body.find("\r\n", at);
        if (line_end == std::string::npos)
            break;
        // stoul stops at the first character that is no hex digit, so an extension after the size
        // is ignored.
        const size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
        if (size == 0)
            break;
        whole += body.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return whole;
}

// Three bytes make 24 bits, written as four digits of six bits each. Missing bytes count as 0 and
// their digits become "=": the single byte 0x4D gives "TQ==".
std::string base64(const std::string& bytes)
{
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

// The unsigned number in COUNT bytes of TEXT from FROM, most significant first.
uint64_t big_endian(const std::string& text, size_t from, size_t count)
{
    const auto begin = text.begin() + static_cast<std::ptrdiff_t>(from);
    // The bytes 0x01 0x2C give 1 * 256 + 44 = 300. The cast keeps a byte of 0x80 or more from
    // being sign-extended over the sum. The caller checks first that all the bytes are there.
    return std::accumulate(
        begin, begin + static_cast<std::ptrdiff_t>(count), uint64_t{0},
        [](uint64_t sum, char byte) { return (sum << 8) | static_cast<unsigned char>(byte); });
}

// One frame: whether it ends its message, its opcode and payload, once
// whole in socket.pending.
bool take_frame(WebSocket& socket, bool& final, int& opcode, std::string& payload)
{
    // On false, pending is left whole, so the caller can read more and try again. final and opcode
    // may have been written by then and mean something only with true.
    const std::string& p = socket.pending;
    if (p.size() < 2)
        return false;
    final = (p[0] & 0x80) != 0;
    opcode = p[0] & 0x0F;
    // A length up to 125 stands in these seven bits; 126 says that it follows in two bytes, 127 in
    // eight. A server's frames carry no mask, so the payload starts right after the length.
    uint64_t length = static_cast<unsigned char>(p[1]) & 0x7F;
    size_t header = 2;
    if (length == 126) {
        if (p.size() < 4)
            return false;
        length = big_endian(p, 2, 2);
        header = 4;
    } else if (length == 127) {
        if (p.size() < 10)
            return false;
        length = big_endian(p, 2, 8);
        header = 10;
    }
    if (p.size() < header + length)
        return false;
    payload = p.substr(header, length);
    // Only this frame goes; the start of the next one may already be behind it.
    socket.pending.erase(0, header + length);
    return true;
}

// Sends the payload as one final frame. The high bit of the second byte says that a mask follows:
// for 300 bytes the head is 0x81 for text, then 0xFE, 0x01, 0x2C.
void send_frame(const WebSocket& socket, int opcode, const std::string& payload)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const size_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF);
    }
    // Static, so it is seeded once, and the lambda below can use it without a capture.
    static std::mt19937 random(std::random_device{}());
    char mask[4];
    std::generate(std::begin(mask), std::end(mask),
                  [] { return static_cast<char>(random() & 0xFF); });
    frame.append(mask, 4);
    // The receiver applies the same XOR again to get the payload back, so the mask has to go out
    // ahead of it.
    for (size_t i = 0; i < n; ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    send_all(socket.fd, frame);
}

} // namespace

int free_local_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = local_address(0);
    socklen_t size = sizeof address;
    // bind to port 0 takes a port of the kernel's choice, and getsockname writes that port back
    // into address.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    }
    // The socket never listened, so the port can be bound again at once. Nothing reserves it for
    // the caller: another process may take it first, which is why start_session makes several
    // attempts.
    close(fd);
    return ntohs(address.sin_port);
}

int connect_local(int port, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        // A new socket for each attempt, as one whose connect failed cannot be relied on for
        // another.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = local_address(port);
        if (fd >= 0 &&
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            // Small messages go out at once instead of waiting to be gathered into larger packets.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        if (fd >= 0)
            close(fd);
        // Checked after the attempt, so even a timeout of 0 tries once.
        if (now_seconds() > deadline)
            return -1;
        sleep_seconds(0.05);
    }
}

HttpReply http_request(int port, const std::string& method, const std::string& path,
                       const std::string& body, double timeout_s)
{
    // timeout_s bounds the connecting and then, anew, each wait for bytes; the whole call may take
    // longer.
    const int fd = connect_local(port, timeout_s);
    if (fd < 0)
        throw std::runtime_error("nothing listens on 127.0.0.1:" + std::to_string(port));
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    // A request other than GET states its length even when the body is empty, as with the DELETE
    // that ends a WebKit session.
    if (method != "GET")
        request += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    std::string reply;
    try {
        send_all(fd, request);
        // Because of "Connection: close", the peer's closing marks the end of the reply, so no
        // length has to be read from its head.
        while (receive_some(fd, reply, timeout_s)) {
        }
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    const size_t head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos)
        throw std::runtime_error("not an HTTP reply: " + reply.substr(0, 200));
    const std::string head = reply.substr(0, head_end);
    std::string content = reply.substr(head_end + 4);
    std::string lower = head;
    // Header names may come in any case. Only this copy is searched; the status is read from head
    // as it came.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("transfer-encoding: chunked") != std::string::npos)
        content = unchunked(content);
    // In "HTTP/1.1 200 OK" the status is the three characters from 9 on.
    return {std::stoi(head.substr(9, 3)), content};
}

// The caller owns the descriptor and ends it with websocket_close; WebSocket has no destructor to
// do so.
WebSocket websocket_connect(int port, const std::string& path, double timeout_s)
{
    WebSocket socket;
    socket.fd = connect_local(port, timeout_s);
    if (socket.fd < 0)
        throw std::runtime_error("nothing listens on 127.0.0.1:" + std::to_string(port));
    std::string key(16, '\0');
    std::mt19937 random(std::random_device{}());
    std::generate(key.begin(), key.end(), [&] { return static_cast<char>(random() & 0xFF); });
    send_all(socket.fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: " +
                            base64(key) + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string reply;
    // A peer that closes early ends the loop as well, and the test below then refuses the
    // incomplete head.
    while (reply.find("\r\n\r\n") == std::string::npos)
        if (!receive_some(socket.fd, reply, timeout_s))
            break;
    const size_t head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 101", 0) != 0 || head_end == std::string::npos) {
        close(socket.fd);
        throw std::runtime_error("the WebSocket handshake was refused: " + reply.substr(0, 200));
    }
    // The first frames may arrive together with the head; kept here, they are what
    // websocket_receive looks at first.
    socket.pending = reply.substr(head_end + 4);
    return socket;
}

void websocket_send(const WebSocket& socket, const std::string& text)
{
    send_frame(socket, 0x1, text);
}

std::string websocket_receive(WebSocket& socket, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    std::string message;
    for (;;) {
        bool final = false;
        int opcode = 0;
        std::string payload;
        // Frames already pending are used up before the socket is read. "Hel" not final, a ping,
        // then "lo" final return "Hello"; frames after that wait for the next call.
        while (take_frame(socket, final, opcode, payload)) {
            switch (opcode) {
            case 0x1: // text, or
            case 0x0: // its continuation
                message += payload;
                if (final)
                    return message;
                break;
            case 0x8:
                throw std::runtime_error("the driver closed the WebSocket");
            case 0x9: // a ping
                // The answer has to carry the ping's own payload. A ping may come between two
                // parts of a message, so message is left alone.
                send_frame(socket, 0xA, payload);
                break;
            default:
                break;
            }
        }
        // One deadline for the whole message: pings and partial frames do not extend it.
        const double left = deadline - now_seconds();
        if (left <= 0 || !receive_some(socket.fd, socket.pending, left))
            throw std::runtime_error("the driver's WebSocket ended or went quiet");
    }
}

void websocket_close(WebSocket& socket)
{
    if (socket.fd >= 0) {
        close(socket.fd);
        // Makes a second close do nothing, rather than close a descriptor that has since been
        // given to something else.
        socket.fd = -1;
    }
}

} // namespace support
