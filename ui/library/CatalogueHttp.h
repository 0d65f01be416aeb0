#pragma once

#include <juce_core/juce_core.h>

#include "ui/library/CatalogueJobs.h"

#include <optional>

// The HTTP side of the catalogue client: which addresses may be fetched, which
// of them may carry the access token, and one request with a time limit, a
// size limit, status and length checks and manual redirects.
//
// Requests go through libcurl directly rather than juce::WebInputStream: the
// limits must hold on the bytes as they arrive (libcurl would otherwise
// decode an unasked-for compression before anyone counts them), the deadline
// must hold while a read waits, and a stop must end a request at once.
namespace catalogue
{
// Scheme, host and port of an address. Hosts are kept in lower case; the
// port is always filled (443 or 80 when the address names none).
struct Origin
{
    juce::String scheme;
    juce::String host;
    int port = 0;

    bool operator==(const Origin& other) const noexcept
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
    bool operator!=(const Origin& other) const noexcept { return !(*this == other); }

    // localhost, 127.x.x.x or [::1].
    bool isLoopback() const;
    // "https://host" or "http://host:port"; the port only when it is not the
    // scheme's own.
    juce::String toString() const;
};

struct WebAddress
{
    Origin origin;
    juce::String pathAndQuery; // "/" when the address has no path
};

// Strict reading of an absolute http or https address. Refuses user names
// ("user@host"), backslashes, white space and control characters anywhere,
// and hosts that are not plain names, dotted numbers or a bracketed IPv6
// address, so that libcurl cannot read the host differently from us.
std::optional<WebAddress> parseWebAddress(const juce::String& text);

// An address the client may fetch: https to any host, plain http only to a
// loopback host (the local test catalogue).
bool mayFetch(const WebAddress& address);

// The catalogue's base address: scheme and host (and port) only, a trailing
// "/" allowed, https or loopback http. Anything else gives nothing.
std::optional<Origin> parseBaseAddress(const juce::String& text);

// Resolves a redirect's Location against the address that sent it.
std::optional<WebAddress> resolveLocation(const WebAddress& from, const juce::String& location);

struct Request
{
    juce::String url;
    bool post = false;
    juce::String postBody;
    juce::StringArray headers;        // extra header lines, without line ends
    juce::String bearerToken;         // sent only to tokenOrigin
    std::optional<Origin> tokenOrigin;
    int connectTimeoutMs = 10000;     // also the longest stall of a reply
    int deadlineMs = 60000;           // whole request, redirects included
    juce::int64 maxBytes = 16 * 1024 * 1024; // of the body as received
    int maxRedirects = 5;
};

enum class Failure
{
    none,
    refused,      // the address may not be fetched
    connection,   // no reply (refused connection, time-out before the status)
    httpStatus,   // a reply outside 2xx
    encoding,     // a compression or transfer coding the request did not ask for
    truncated,    // the body broke off or is shorter than announced
    tooLarge,
    timedOut,     // the deadline passed while reading
    writeFailed,
    interrupted
};

struct Response
{
    Failure failure = Failure::none;
    int status = 0;
    juce::int64 bytes = 0;

    bool ok() const noexcept { return failure == Failure::none; }
};

// Performs the request and writes the body of a 2xx reply into sink. Follows
// up to maxRedirects redirects of a GET, each hop checked with mayFetch and
// given the token only when it goes to tokenOrigin. Ends within a few tens of
// milliseconds once the job is asked to stop or the deadline passes, also
// while nothing arrives and while a name lookup hangs. Plain http (loopback
// only) never goes through a proxy.
Response fetch(const Request& request, juce::OutputStream& sink, const JobQueue::Job& job);
} // namespace catalogue
