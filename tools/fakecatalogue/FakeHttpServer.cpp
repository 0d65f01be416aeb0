/*
 * Runs a loopback HTTP test server. start() binds a free port and launches an accept thread that
 * polls every 20 ms and spawns one thread per connection. Each connection thread reads one
 * request, records it under the shared mutex, asks the handler for a Response and then writes it
 * in the way its Delivery mode says. Every loop checks the atomic stopping flag, and that is how
 * stop() ends them all. stop() joins the accept thread before it takes the connection list, so no
 * thread can be added after that. Tests wait for traffic by polling requestCount and repliesSent.
 */
#include "fakecatalogue/FakeHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace fakeweb
{
namespace
{
// Every poll waits at most this long, so each loop notices stopping within about 20 ms.
constexpr int pollMs = 20;
// A request head that grows past this without its blank line ends the connection.
constexpr std::size_t maxHeaderBytes = 64 * 1024;
// A Content-Length above 1 MiB is refused before any body is read.
constexpr std::size_t maxBodyBytes = 1024 * 1024;

// Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative values.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    return text;
}

// Strips leading spaces and tabs, and trailing spaces, tabs and carriage returns; a string of only
// blanks gives empty. Example: " \tgzip\r" gives first 2 and last 5, so "gzip".
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Gives the reason phrase for the status line; unlisted codes still get a word, so the line stays
// well formed.
const char* reason(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}
} // namespace

// Decodes %XX escapes and turns '+' into a space; a '%' not followed by two hex digits is copied
// as it is. Example: "a%2Fb+c" becomes "a/b c".
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char) text[i + 1])
            && std::isxdigit((unsigned char) text[i + 2]))
        {
            // The two hex digits are read in base 16, e.g. "2F" gives 47; i then skips past them.
            out += (char) std::stoi(text.substr(i + 1, 2), nullptr, 16);
            i += 2;
        }
        else if (text[i] == '+')
            out += ' ';
        else
            out += text[i];
    }
    return out;
}

// A linear search on lowercased names; when a header repeats, the first one wins. An absent header
// and an empty one both give "", and hasHeader tells them apart.
std::string Request::header(const std::string& name) const
{
    const auto wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted)
            return value;
    return {};
}

bool Request::hasHeader(const std::string& name) const
{
    const auto wanted = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

// An exact, case-sensitive match on decoded keys; the first occurrence wins, so ?a=1&a=2 gives
// "1".
std::string Request::param(const std::string& name) const
{
    for (const auto& [key, value] : query)
        if (key == name)
            return value;
    return {};
}

bool Request::hasParam(const std::string& name) const
{
    return std::any_of(query.begin(), query.end(), [&](const auto& q) { return q.first == name; });
}

Response Response::json(const std::string& body, int status)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

Response Response::text(int status, const std::string& body)
{
    Response r;
    r.status = status;
    r.body = body;
    r.contentType = "text/plain";
    return r;
}

// The body stays empty; only the status and the Location header carry the redirect.
Response Response::redirect(const std::string& location, int status)
{
    Response r;
    r.status = status;
    r.contentType = "text/plain";
    r.headers.emplace_back("Location", location);
    return r;
}

// Only the delivery mode matters here, since serve() writes nothing for a silent reply.
Response Response::silent()
{
    Response r;
    r.delivery = Delivery::silent;
    return r;
}

// Changes only how serve() sends an already built reply, not its status, headers or body.
Response Response::dripping(Response reply, std::size_t bytesPerSecond)
{
    reply.delivery = Delivery::dripping;
    reply.bytesPerSecond = bytesPerSecond;
    return reply;
}

//==============================================================================
HttpServer::HttpServer(Handler h) : handler(std::move(h)) {}

// Joins every thread before the members they use through this are destroyed.
HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start()
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return false;

    // Lets the socket bind even while sockets from an earlier run linger.
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for any free port; getsockname below reads back the one it chose.
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
    {
        ::close(listener);
        // Reset so that a later stop() does not close a descriptor that is no longer this
        // server's.
        listener = -1;
        return false;
    }

    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    // Cleared before the thread starts, so a server that was stopped can be started again.
    stopping = false;
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void HttpServer::stop()
{
    stopping = true;
    if (acceptThread.joinable())
        acceptThread.join();

    // The threads are swapped out under the lock and joined outside it, because a serve() thread
    // takes the same mutex to record its request and would block forever.
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running.swap(connections);
    }
    for (auto& t : running)
        t.join();

    // Closed only after the accept thread, which polls it, has ended.
    if (listener >= 0)
    {
        ::close(listener);
        listener = -1;
    }
}

std::string HttpServer::origin() const
{
    // Gives port 0 before start() has succeeded.
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<Request> HttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::size_t HttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

// Polls every 5 ms. A request counts as soon as it has been read and recorded, before the handler
// runs.
bool HttpServer::waitForRequests(std::size_t count, int maxMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (requestCount() < count)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// repliesSent grows only when every byte of the head and body was handed to send. A silent reply
// never counts; a truncated or keptAlive reply counts once its cut body is out.
bool HttpServer::waitForReplies(std::size_t count, int maxMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (repliesSent < count)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HttpServer::acceptLoop()
{
    while (!stopping)
    {
        pollfd p { listener, POLLIN, 0 };
        if (::poll(&p, 1, pollMs) <= 0)
            continue;

        // A failed accept is ignored and the loop simply polls again.
        const int socket = ::accept(listener, nullptr, nullptr);
        if (socket < 0)
            continue;

        std::lock_guard<std::mutex> lock(mutex);
        // Started under the lock, so stop() either joins this thread or takes the list only after
        // it has been added.
        connections.emplace_back([this, socket] { serve(socket); });
    }
}

// Collects bytes until the head's blank line, parses the request line and headers once, then waits
// for the whole Content-Length body; the query is split after the loop. Returns false on a
// malformed request line, an oversized head or body, a closed peer, or stop.
bool HttpServer::readRequest(int socket, Request& request)
{
    std::string data;
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyLength = 0;

    for (;;)
    {
        if (headerEnd == std::string::npos)
        {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos)
            {
                // The first CRLF ends the request line; lineStart then points at the first header
                // line.
                std::size_t lineStart = data.find("\r\n") + 2;
                const auto requestLine = data.substr(0, lineStart - 2);
                const auto firstSpace = requestLine.find(' ');
                // Method and target are the parts before the first and second space; the protocol
                // after them is ignored. Example: "GET /a?b=1 HTTP/1.1" gives GET and /a?b=1.
                const auto secondSpace = requestLine.find(' ', firstSpace + 1);
                if (firstSpace == std::string::npos || secondSpace == std::string::npos)
                    return false;
                request.method = requestLine.substr(0, firstSpace);
                request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);

                while (lineStart < headerEnd)
                {
                    const auto lineEnd = data.find("\r\n", lineStart);
                    const auto line = data.substr(lineStart, lineEnd - lineStart);
                    const auto colon = line.find(':');
                    // Header lines without a colon are skipped.
                    if (colon != std::string::npos)
                        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
                    lineStart = lineEnd + 2;
                }

                const auto length = request.header("Content-Length");
                // Without a Content-Length the body is taken to be empty.
                bodyLength = length.empty() ? 0 : (std::size_t) std::stoul(length);
                if (bodyLength > maxBodyBytes)
                    return false;
            }
            else if (data.size() > maxHeaderBytes)
                return false;
        }

        // Done once the buffer holds the head, the 4-byte blank line and the body; bytes beyond
        // are dropped. Example: with headerEnd 40 and Content-Length 5 it needs 49 bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength)
        {
            request.body = data.substr(headerEnd + 4, bodyLength);
            break;
        }

        pollfd p { socket, POLLIN, 0 };
        // Checked before each wait, so a client that sends half a request cannot hold up stop().
        if (stopping)
            return false;
        if (::poll(&p, 1, pollMs) <= 0)
            continue;

        char buffer[4096];
        const auto n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, (std::size_t) n);
    }

    const auto question = request.target.find('?');
    // With no '?', substr(0, npos) takes the whole target as the path.
    request.path = percentDecode(request.target.substr(0, question));
    if (question != std::string::npos)
    {
        const auto query = request.target.substr(question + 1);
        std::size_t start = 0;
        // The <= lets an empty last piece be looked at; empty pairs, as from "a=1&&b" or a
        // trailing '&', are skipped. A key without '=' gets an empty value, so "?x&y=2" gives (x,
        // "") and (y, "2").
        while (start <= query.size())
        {
            auto end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            const auto pair = query.substr(start, end - start);
            if (!pair.empty())
            {
                const auto equals = pair.find('=');
                request.query.emplace_back(percentDecode(pair.substr(0, equals)),
                                           equals == std::string::npos ? std::string()
                                                                       : percentDecode(pair.substr(equals + 1)));
            }
            start = end + 1;
        }
    }
    return true;
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. The result is true only if every byte
// went out, so stopping partway gives false.
bool HttpServer::sendAll(int socket, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size() && !stopping)
    {
        const auto n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (std::size_t) n;
    }
    return sent == data.size();
}

bool HttpServer::drip(int socket, const std::string& data, std::size_t bytesPerSecond)
{
    // A piece every 50 ms until the client goes or the server stops.
    const auto piece = std::max<std::size_t>(1, bytesPerSecond / 20);
    // The piece is bytesPerSecond / 20 but at least 1: 100 bytes per second sends 5 bytes each 50
    // ms, and 0 sends 1 byte each 50 ms. The pause also follows the last piece.
    for (std::size_t at = 0; at < data.size(); at += piece)
    {
        if (stopping || !sendAll(socket, data.substr(at, piece)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whatever the client sends is read and thrown away; the loop ends on close, error or stop.
void HttpServer::holdOpen(int socket)
{
    while (!stopping)
    {
        pollfd p { socket, POLLIN, 0 };
        if (::poll(&p, 1, pollMs) > 0)
        {
            char buffer[256];
            if (::recv(socket, buffer, sizeof buffer, 0) <= 0)
                break;
        }
    }
}

void HttpServer::serve(int socket)
{
    Request request;
    if (readRequest(socket, request))
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before the handler runs, so waitForRequests sees the request even if the
            // handler blocks.
            received.push_back(request);
        }

        // The handler runs on this connection's thread, so requests on separate connections call
        // it at the same time.
        const auto response = handler(request);

        if (response.delivery == Response::Delivery::silent)
        {
            // Holds the connection without a byte until the client gives up
            // or the server stops.
            holdOpen(socket);
        }
        else
        {
            // A handler that names a Transfer-Encoding gets no Content-Length, and its body goes
            // out as it is, so the handler must frame it itself.
            const bool ownFraming = std::any_of(response.headers.begin(), response.headers.end(), [](const auto& h) {
                return lower(h.first) == "transfer-encoding";
            });
            const bool keptAlive = response.delivery == Response::Delivery::keptAlive;

            std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
            head += "Content-Type: " + response.contentType + "\r\n";
            if (!ownFraming)
                head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            // Every delivery except keptAlive announces a close; keptAlive leaves the client
            // expecting the connection to be reused.
            if (!keptAlive)
                head += "Connection: close\r\n";
            for (const auto& [key, value] : response.headers)
                head += key + ": " + value + "\r\n";
            head += "\r\n";

            // Truncated and keptAlive send only the first cutAfter bytes, while Content-Length
            // still announces the full size. Example: a 100-byte body with cutAfter 30 announces
            // 100 and sends 30; a cutAfter beyond the size sends the whole body.
            const bool cut = response.delivery == Response::Delivery::truncated || keptAlive;
            const auto body = cut ? response.body.substr(0, std::min(response.cutAfter, response.body.size()))
                                  : response.body;
            bool sent = false;
            // A dripping reply sends its head at once and only the body slowly.
            if (response.delivery == Response::Delivery::dripping)
                sent = sendAll(socket, head) && drip(socket, body, response.bytesPerSecond);
            else
                sent = sendAll(socket, head + body);
            if (sent)
                ++repliesSent;

            if (keptAlive)
                holdOpen(socket);
            else
            {
                ::shutdown(socket, SHUT_WR);

                // Let the client read everything before the socket goes.
                for (int i = 0; i < 100 && !stopping; ++i)
                {
                    pollfd p { socket, POLLIN, 0 };
                    if (::poll(&p, 1, pollMs) > 0)
                    {
                        char buffer[256];
                        if (::recv(socket, buffer, sizeof buffer, 0) <= 0)
                            break;
                    }
                }
            }
        }
    }
    ::close(socket);
}
} // namespace fakeweb
