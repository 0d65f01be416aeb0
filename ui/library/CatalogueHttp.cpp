/*
 * Checks addresses and performs HTTP requests for the catalogue client. parseWebAddress splits
 * text into an Origin and a path and refuses anything ambiguous. parseBaseAddress and
 * resolveLocation build on it, and mayFetch decides which results may be contacted. fetch loops
 * over redirect hops: each hop rechecks the address, builds its headers and drives one libcurl
 * easy handle through a multi handle in short polls, so the stop flag, the deadline and a stall
 * are checked between waits. The header and body callbacks share one Transfer per hop, which
 * records the status, the Location, the byte count and the reason for any abort; fetch reads these
 * once the hop ends.
 */
#include "ui/library/CatalogueHttp.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "state/NumberText.h"

namespace catalogue
{
namespace
{
// Everything up to and including the space (0x20), and 0x7f to 0x9f, is refused; characters above
// 0x9f pass here and are limited later only where the host is checked.
bool isForbiddenCharacter(juce::juce_wchar c) noexcept
{
    // Controls (C0, DEL, C1), white space and the backslash, which some
    // readers take for a "/".
    return c <= 0x20 || (c >= 0x7f && c <= 0x9f) || c == '\\';
}

// Callers pass a host that is already lower-cased, so upper-case letters never reach here; '_' and
// non-ASCII names are refused.
bool isHostNameCharacter(juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Returns nothing for an empty authority or one carrying user info. Otherwise it lower-cases the
// host and fills the scheme's default port when none is written; for example, "Example.com:8443"
// gives host example.com and port 8443.
std::optional<Origin> parseAuthority(const juce::String& scheme, const juce::String& authority)
{
    if (authority.isEmpty() || authority.containsChar('@'))
        return {};

    juce::String host;
    juce::String portText;

    // For bracketed IPv6 the brackets stay part of host, so "[::1]" matches in isLoopback and
    // toString writes it back unchanged.
    if (authority.startsWithChar('['))
    {
        const int close = authority.indexOfChar(']');
        if (close < 0)
            return {};
        host = authority.substring(0, close + 1).toLowerCase();
        const auto inner = host.substring(1, host.length() - 1);
        // Only hex digits, colons and dots (for an embedded IPv4 tail) are allowed, so a zone
        // suffix such as "%eth0" is refused.
        if (inner.isEmpty() || !inner.containsOnly("0123456789abcdef:."))
            return {};
        // After the closing bracket only ":port" may follow; "[::1]x" or a bare trailing ":" is
        // refused.
        const auto rest = authority.substring(close + 1);
        if (rest.isNotEmpty())
        {
            if (!rest.startsWithChar(':'))
                return {};
            portText = rest.substring(1);
            if (portText.isEmpty())
                return {};
        }
    }
    else
    {
        // Without brackets the first colon splits host from port, so an unbracketed literal like
        // "::1" gives an empty host and is refused.
        const int colon = authority.indexOfChar(':');
        host = (colon < 0 ? authority : authority.substring(0, colon)).toLowerCase();
        if (colon >= 0)
        {
            portText = authority.substring(colon + 1);
            if (portText.isEmpty())
                return {};
        }
        if (host.isEmpty())
            return {};
        for (auto p = host.getCharPointer(); !p.isEmpty(); ++p)
            if (!isHostNameCharacter(*p))
                return {};
    }

    Origin origin;
    origin.scheme = scheme;
    origin.host = host;
    origin.port = scheme == "https" ? 443 : 80;

    if (portText.isNotEmpty())
    {
        // Five digits at most keeps readInt well inside int range; "0" and "65536" are then
        // refused by the range check.
        if (portText.length() > 5 || !portText.containsOnly("0123456789"))
            return {};
        const int port = NumberText::readInt(portText);
        if (port < 1 || port > 65535)
            return {};
        origin.port = port;
    }
    return origin;
}

bool isLoopbackIPv4(const juce::String& host)
{
    juce::StringArray parts;
    parts.addTokens(host, ".", {});
    if (parts.size() != 4)
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || !part.containsOnly("0123456789") || NumberText::readInt(part) > 255)
            return false;
    return NumberText::readInt(parts[0]) == 127;
}

// Only these codes are followed; 300 and 304 end as httpStatus in fetch.
bool isRedirect(int status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

bool Origin::isLoopback() const
{
    // Compares against the host as parseAuthority lower-cased it, so "LOCALHOST" in the text also
    // matches.
    return host == "localhost" || host == "[::1]" || isLoopbackIPv4(host);
}

juce::String Origin::toString() const
{
    juce::String text = scheme + "://" + host;
    const int defaultPort = scheme == "https" ? 443 : 80;
    if (port != defaultPort)
        text << ":" << port;
    return text;
}

std::optional<WebAddress> parseWebAddress(const juce::String& text)
{
    // Scans the whole text, path included, before splitting, so a space or backslash anywhere
    // refuses the address.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (isForbiddenCharacter(*p))
            return {};

    const int schemeEnd = text.indexOf("://");
    // schemeEnd 0 means the text starts with "://" and has no scheme.
    if (schemeEnd <= 0)
        return {};
    const auto scheme = text.substring(0, schemeEnd).toLowerCase();
    if (scheme != "https" && scheme != "http")
        return {};

    const auto rest = text.substring(schemeEnd + 3);
    int authorityEnd = rest.length();
    for (auto c : { '/', '?', '#' })
    {
        const int at = rest.indexOfChar(c);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }

    const auto origin = parseAuthority(scheme, rest.substring(0, authorityEnd));
    if (!origin)
        return {};

    WebAddress address;
    address.origin = *origin;
    address.pathAndQuery = rest.substring(authorityEnd);
    if (!address.pathAndQuery.startsWithChar('/'))
        address.pathAndQuery = "/" + address.pathAndQuery;
    return address;
}

bool mayFetch(const WebAddress& address)
{
    return address.origin.scheme == "https" || address.origin.isLoopback();
}

std::optional<Origin> parseBaseAddress(const juce::String& text)
{
    auto trimmed = text.trim();
    if (trimmed.endsWithChar('/'))
        trimmed = trimmed.dropLastCharacters(1);

    const auto address = parseWebAddress(trimmed);
    if (!address || address->pathAndQuery != "/" || trimmed.endsWithChar('/') || !mayFetch(*address))
        return {};
    return address->origin;
}

std::optional<WebAddress> resolveLocation(const WebAddress& from, const juce::String& location)
{
    const auto target = location.trim();
    if (target.isEmpty())
        return {};

    // Anything with a scheme of its own must be a web address.
    const int colon = target.indexOfChar(':');
    const int slash = target.indexOfChar('/');
    // A colon before any slash marks a scheme, so "ftp:x" is passed whole and refused by
    // parseWebAddress; in "a/b:c" the colon comes after a slash, so it is a relative path.
    if (colon > 0 && (slash < 0 || colon < slash))
        return parseWebAddress(target);
    // Scheme-relative: the current hop's scheme is kept.
    if (target.startsWith("//"))
        return parseWebAddress(from.origin.scheme + ":" + target);
    if (target.startsWithChar('/'))
        return parseWebAddress(from.origin.toString() + target);

    // Relative to the folder of the current path.
    const auto path = from.pathAndQuery.upToFirstOccurrenceOf("?", false, false)
                                       .upToFirstOccurrenceOf("#", false, false);
    // Keeps the path up to and including its last slash; from "/a/b?q" with target "c" the result
    // is "/a/c".
    const auto folder = path.upToLastOccurrenceOf("/", true, false);
    return parseWebAddress(from.origin.toString() + folder + target);
}

//==============================================================================
namespace
{
// Only differences between two readings are used, never the absolute value.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// One hop of a request as libcurl delivers it.
struct Transfer
{
    Transfer(const Request& r, juce::OutputStream& s) : request(r), sink(s) {}

    // Both references point into fetch's frame, which outlives this per-hop Transfer.
    const Request& request;
    juce::OutputStream& sink;

    int status = 0; // of the last status line
    juce::String location;
    juce::int64 bytes = 0;
    bool bodySkipped = false;     // a body of a reply outside 2xx, not wanted
    Failure aborted = Failure::none;
    double lastArrival = nowMs(); // of any byte, headers included
};

// Strips leading spaces and tabs, and trailing spaces, tabs, CR and LF, since header lines arrive
// with their line end.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::string lowerTrimmed(std::string_view text)
{
    std::string result(trimmed(text));
    for (auto& c : result)
        c = (char) std::tolower((unsigned char) c);
    return result;
}

// Every comma-separated coding must be chunked or identity. An empty value or a trailing comma
// passes, but an empty entry between two commas fails.
bool isAcceptedTransferCoding(std::string_view value)
{
    while (!value.empty())
    {
        const auto comma = value.find(',');
        const auto coding = lowerTrimmed(value.substr(0, comma));
        if (coding != "chunked" && coding != "identity")
            return false;
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return true;
}

bool isPlainAscii(std::string_view text)
{
    // A space does not count as plain, so a Location containing a space is dropped whole rather
    // than cut.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Header lines are raw bytes from the peer: only plain ASCII values are
// turned into text.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    // user is the Transfer passed as CURLOPT_HEADERDATA.
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Every header line counts as an arrival, so a slow but steady header stream does not trip the
    // stall check.
    t.lastArrival = nowMs();

    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0)
    {
        // A new reply (after an interim one such as 100 Continue).
        const auto space = line.find(' ');
        // Reads the three characters after the first space, so "HTTP/1.1 302 Found" gives 302;
        // with no space the status is 0, which fetch treats as no reply.
        t.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        // A Location from an interim reply must not carry over into the final one.
        t.location.clear();
        return length;
    }

    const auto colon = line.find(':');
    // Lines without a name, including the blank line that ends the headers, pass untouched.
    if (colon == std::string_view::npos || colon == 0)
        return length;
    const auto name = lowerTrimmed(line.substr(0, colon));
    const auto value = lowerTrimmed(line.substr(colon + 1));

    // Nothing here asks for a compressed reply. One that comes compressed
    // anyway would be decoded by libcurl before any limit sees its size.
    if ((name == "content-encoding" && !value.empty() && value != "identity")
        || (name == "transfer-encoding" && !isAcceptedTransferCoding(value)))
    {
        t.aborted = Failure::encoding;
        // Returning less than length makes libcurl abort the transfer; aborted tells fetch the
        // reason.
        return 0;
    }
    if (name == "location")
    {
        const auto raw = trimmed(line.substr(colon + 1));
        // Taken from the raw line because the lowered value would change the case of the path. A
        // non-ASCII value gives an empty Location, which resolveLocation refuses.
        t.location = isPlainAscii(raw) ? juce::String(std::string(raw)) : juce::String();
    }
    // Checked only on a 2xx reply, since other bodies are skipped. More than 18 digits could
    // overflow atoll, so such a value counts as too large.
    if (name == "content-length" && t.status >= 200 && t.status <= 299
        && (value.size() > 18 || std::atoll(value.c_str()) > t.request.maxBytes))
    {
        t.aborted = Failure::tooLarge;
        return 0;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.lastArrival = nowMs();

    // Bodies of redirects and error replies are refused at their first byte. fetch then goes by
    // the status and never reaches the write error libcurl reports.
    if (t.status < 200 || t.status > 299)
    {
        t.bodySkipped = true;
        return 0;
    }
    // Counted before writing, so the sink never receives more than maxBytes, even when no
    // Content-Length came.
    if (t.bytes + (juce::int64) length > t.request.maxBytes)
    {
        t.aborted = Failure::tooLarge;
        return 0;
    }
    if (length > 0 && !t.sink.write(data, length))
    {
        t.aborted = Failure::writeFailed;
        return 0;
    }
    // bytes counts only what the sink accepted.
    t.bytes += (juce::int64) length;
    return length;
}

void initialiseCurl()
{
    // Thread-safe since libcurl 7.84; done once for the process.
    static const bool initialised = [] {
        // A name lookup left to end by itself (see CURLOPT_QUICK_EXIT below)
        // runs libcurl's code: libcurl stays loaded for the life of the
        // process, also when the host unloads the plug-in before it ends.
        Dl_info library {};
        // dladdr finds the file libcurl was loaded from. RTLD_NOLOAD only adds a reference to the
        // copy already loaded, and RTLD_NODELETE keeps it mapped.
        if (dladdr(reinterpret_cast<void*>(&curl_easy_init), &library) != 0 && library.dli_fname != nullptr)
            dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        // Evaluated once per process; fetch goes on whatever the result.
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    juce::ignoreUnused(initialised);
}

// These deleters let unique_ptr free libcurl objects on every return path of fetch.
struct EasyDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter
{
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Longest wait inside libcurl before the stop flag, the deadline and the
// stall are looked at again.
constexpr int pollMs = 25;
} // namespace

// Each hop makes fresh headers, an easy handle and a multi handle. The loop continues only for a
// followed GET redirect, replacing address, and returns on every other outcome. Results from
// before a status line carry no byte count.
Response fetch(const Request& request, juce::OutputStream& sink, const JobQueue::Job& job)
{
    initialiseCurl();

    const auto started = nowMs();
    // Milliseconds left of the whole deadline, shared by all hops; it goes negative once the
    // deadline has passed.
    const auto remainingMs = [&] { return request.deadlineMs - (int) (nowMs() - started); };
    const auto userAgent = juce::String("curl/") + curl_version_info(CURLVERSION_NOW)->version;

    auto address = parseWebAddress(request.url);

    for (int hop = 0;; ++hop)
    {
        // Checked on every hop, so an unreadable Location, or a redirect to plain http on a
        // non-loopback host, ends as refused.
        if (!address || !mayFetch(*address))
            return { Failure::refused };
        if (job.shouldExit())
            return { Failure::interrupted };
        if (remainingMs() <= 0)
            return { Failure::timedOut };

        const auto url = address->origin.toString() + address->pathAndQuery;

        std::unique_ptr<curl_slist, ListDeleter> headers;
        // curl_slist_append returns the new head or null. release() must come first because the
        // grown list still contains the old nodes, which reset would otherwise free; a failed
        // append keeps the old list and loses only that line.
        const auto addHeader = [&](const juce::String& line) {
            if (auto* grown = curl_slist_append(headers.get(), line.toRawUTF8()))
            {
                headers.release();
                headers.reset(grown);
            }
        };
        for (const auto& line : request.headers)
            addHeader(line);
        // The token goes only when this hop's origin, port included, equals tokenOrigin, so a
        // redirect to another host or port carries no Authorization.
        if (request.bearerToken.isNotEmpty() && request.tokenOrigin && *request.tokenOrigin == address->origin)
            addHeader("Authorization: Bearer " + request.bearerToken);
        // An empty Expect header stops libcurl from waiting for 100 Continue before it sends the
        // body.
        if (request.post)
            addHeader("Expect:");

        Transfer transfer(request, sink);
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        if (easy == nullptr || multi == nullptr)
            return { Failure::connection };

        auto* e = easy.get();
        // url is rebuilt from the parsed parts, so libcurl is given the same host that mayFetch
        // checked.
        curl_easy_setopt(e, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are left to the outer loop so that each hop passes mayFetch and the token
        // check.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Stops libcurl from using signals for its time-outs, as needed when it runs on worker
        // threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // A stop or a time-out does not wait for a name lookup under way:
        // libcurl leaves it to end by itself on its resolver thread (the
        // system's resolver can take seconds once the network is gone).
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
        // Plain http goes only to this machine: a proxy from the environment
        // would get the token in the clear. https keeps it (a tunnel carries
        // no header of the request).
        if (address->origin.scheme == "http")
            curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.toRawUTF8());
        // No Accept-Encoding is sent and nothing is decoded but chunks.
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        // Keeps libcurl from asking for a transfer-encoded, compressed reply.
        curl_easy_setopt(e, CURLOPT_TRANSFER_ENCODING, 0L);
        // libcurl also refuses a body larger than maxBytes by itself, on top of the checks in the
        // callbacks.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxBytes);
        // The connect time-out is clamped to between 1 ms and what is left of the deadline; 10000
        // configured with 3000 ms left gives 3000.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         (long) juce::jlimit(1, std::max(1, remainingMs()), request.connectTimeoutMs));
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
        if (headers != nullptr)
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        if (request.post)
        {
            const auto body = request.postBody.toStdString();
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.size());
            // COPYPOSTFIELDS makes libcurl copy the body, since body goes out of scope at the end
            // of this block, before the transfer runs.
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }

        curl_multi_add_handle(multi.get(), e);
        // Declared after easy and multi, so it is destroyed first on every return and removes the
        // handle before either is cleaned up.
        struct Detach
        {
            CURLM* multi;
            CURL* easy;
            ~Detach() { curl_multi_remove_handle(multi, easy); }
        } detach { multi.get(), e };

        std::optional<Failure> ended;
        for (;;)
        {
            int running = 0;
            // perform advances the transfer without blocking; the poll below does the waiting.
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            {
                ended = Failure::connection;
                break;
            }
            // running 0 means the transfer has ended, however it ended; the outcome is read below.
            if (running == 0)
                break;
            if (job.shouldExit())
                return { Failure::interrupted, transfer.status, transfer.bytes };
            if (remainingMs() <= 0)
                return { Failure::timedOut, transfer.status, transfer.bytes };
            // The connection time-out is also the longest wait for a byte.
            if (nowMs() - transfer.lastArrival > request.connectTimeoutMs)
                return { transfer.status > 0 ? Failure::truncated : Failure::connection, transfer.status,
                         transfer.bytes };
            // Waits for socket activity for at most pollMs and never past the deadline, so a stop
            // is seen within one poll.
            curl_multi_poll(multi.get(), nullptr, 0, std::min(pollMs, std::max(1, remainingMs())), nullptr);
        }

        CURLcode result = CURLE_OK;
        int pending = 0;
        // Drains every message and keeps only the DONE result for this hop's handle.
        while (auto* message = curl_multi_info_read(multi.get(), &pending))
            if (message->msg == CURLMSG_DONE && message->easy_handle == e)
                result = message->data.result;

        const int status = transfer.status;
        // A callback's own reason comes before libcurl's result, which the callback's abort
        // caused.
        if (transfer.aborted != Failure::none)
            return { transfer.aborted, status, transfer.bytes };
        if (job.shouldExit())
            return { Failure::interrupted, status, transfer.bytes };
        // A failed perform and a missing status line both count as no reply.
        if (ended || status <= 0)
            return { Failure::connection, status };

        // A redirected POST is not followed and ends as httpStatus below.
        if (isRedirect(status) && !request.post)
        {
            // hop counts the redirects already followed, so maxRedirects 5 follows five and
            // returns the status of a sixth.
            if (hop >= request.maxRedirects)
                return { Failure::httpStatus, status };
            // An empty or unreadable Location gives no address, which is refused at the top of the
            // next hop.
            address = resolveLocation(*address, transfer.location);
            continue;
        }
        if (status < 200 || status > 299)
            return { Failure::httpStatus, status };

        // A connection that closed early, a body shorter than announced or a
        // broken chunk.
        if (result != CURLE_OK)
            return { Failure::truncated, status, transfer.bytes };
        return { Failure::none, status, transfer.bytes };
    }
}
} // namespace catalogue
