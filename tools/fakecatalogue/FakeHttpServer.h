#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread accepts, one
// thread per connection answers one request and closes. Replies can be
// complete, cut short after some bytes, cut short on a connection kept open,
// dripped a few bytes at a time, or never sent; a reply that names its own
// Transfer-Encoding is sent without a Content-Length, as it is.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakeweb
{
struct Request
{
    std::string method;
    std::string target; // path and query as sent
    std::string path;   // without the query, percent-decoded
    std::vector<std::pair<std::string, std::string>> query; // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header value by name, ignoring case; empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // First query value by name; empty when absent.
    std::string param(const std::string& name) const;
    bool hasParam(const std::string& name) const;
};

struct Response
{
    enum class Delivery
    {
        complete,
        truncated, // announces the whole length, sends cutAfter bytes, closes
        keptAlive, // announces the whole length, sends cutAfter bytes, keeps
                   // the connection open (as for a next request) until stop()
        dripping,  // sends the reply at bytesPerSecond, then closes
        silent     // sends nothing and keeps the connection until stop()
    };

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/json";
    Delivery delivery = Delivery::complete;
    std::size_t cutAfter = 0;
    std::size_t bytesPerSecond = 0;

    static Response json(const std::string& body, int status = 200);
    static Response text(int status, const std::string& body);
    static Response redirect(const std::string& location, int status = 302);
    // No reply at all: the connection stays open until stop().
    static Response silent();
    // The reply trickling in at a few bytes per second.
    static Response dripping(Response reply, std::size_t bytesPerSecond);
};

class HttpServer
{
public:
    using Handler = std::function<Response(const Request&)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();

    // Binds a free port on 127.0.0.1 and starts serving.
    bool start();
    // Closes every connection and joins every thread.
    void stop();

    int port() const { return port_; }
    std::string origin() const; // "http://127.0.0.1:<port>"

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    // Waits, at most maxMs, until at least count requests have arrived.
    bool waitForRequests(std::size_t count, int maxMs) const;
    // Waits, at most maxMs, until at least count replies have been sent whole.
    bool waitForReplies(std::size_t count, int maxMs) const;

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

private:
    void acceptLoop();
    void serve(int socket);
    bool readRequest(int socket, Request& request);
    bool sendAll(int socket, const std::string& data);
    bool drip(int socket, const std::string& data, std::size_t bytesPerSecond);
    // Keeps the connection until the client closes it or the server stops.
    void holdOpen(int socket);

    Handler handler;
    int listener = -1;
    int port_ = 0;
    std::atomic<bool> stopping { false };
    std::atomic<std::size_t> repliesSent { 0 };
    std::thread acceptThread;

    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    std::vector<Request> received;
};

std::string percentDecode(const std::string& text);
} // namespace fakeweb
