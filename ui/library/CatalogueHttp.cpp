#include "ui/library/CatalogueHttp.h"

namespace catalogue
{
namespace
{
bool isForbiddenCharacter(juce::juce_wchar c) noexcept
{
    // Controls (C0, DEL, C1), white space and the backslash, which some
    // readers take for a "/".
    return c <= 0x20 || (c >= 0x7f && c <= 0x9f) || c == '\\';
}

bool isHostNameCharacter(juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::optional<Origin> parseAuthority(const juce::String& scheme, const juce::String& authority)
{
    if (authority.isEmpty() || authority.containsChar('@'))
        return {};

    juce::String host;
    juce::String portText;

    if (authority.startsWithChar('['))
    {
        const int close = authority.indexOfChar(']');
        if (close < 0)
            return {};
        host = authority.substring(0, close + 1).toLowerCase();
        const auto inner = host.substring(1, host.length() - 1);
        if (inner.isEmpty() || !inner.containsOnly("0123456789abcdef:."))
            return {};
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
        if (portText.length() > 5 || !portText.containsOnly("0123456789"))
            return {};
        const int port = portText.getIntValue();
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
        if (part.isEmpty() || part.length() > 3 || !part.containsOnly("0123456789") || part.getIntValue() > 255)
            return false;
    return parts[0].getIntValue() == 127;
}

bool isRedirect(int status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

bool Origin::isLoopback() const
{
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
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (isForbiddenCharacter(*p))
            return {};

    const int schemeEnd = text.indexOf("://");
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
    if (colon > 0 && (slash < 0 || colon < slash))
        return parseWebAddress(target);
    if (target.startsWith("//"))
        return parseWebAddress(from.origin.scheme + ":" + target);
    if (target.startsWithChar('/'))
        return parseWebAddress(from.origin.toString() + target);

    // Relative to the folder of the current path.
    const auto path = from.pathAndQuery.upToFirstOccurrenceOf("?", false, false)
                                       .upToFirstOccurrenceOf("#", false, false);
    const auto folder = path.upToLastOccurrenceOf("/", true, false);
    return parseWebAddress(from.origin.toString() + folder + target);
}

//==============================================================================
Response fetch(const Request& request, juce::OutputStream& sink, Interruption& interruption)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto remainingMs = [&] {
        return request.deadlineMs - (int) (juce::Time::getMillisecondCounterHiRes() - started);
    };

    auto address = parseWebAddress(request.url);

    for (int hop = 0;; ++hop)
    {
        if (!address || !mayFetch(*address))
            return { Failure::refused };
        if (interruption.stopRequested())
            return { Failure::interrupted };
        if (remainingMs() <= 0)
            return { Failure::timedOut };

        auto url = juce::URL::createWithoutParsing(address->origin.toString() + address->pathAndQuery);
        if (request.post)
            url = url.withPOSTData(request.postBody);

        juce::StringArray headers(request.headers);
        if (request.bearerToken.isNotEmpty() && request.tokenOrigin && *request.tokenOrigin == address->origin)
            headers.add("Authorization: Bearer " + request.bearerToken);

        juce::WebInputStream stream(url, request.post);
        if (!headers.isEmpty())
            stream.withExtraHeaders(headers.joinIntoString("\r\n"));
        // libcurl applies this to the connection and, as a minimum rate of
        // 100 bytes per second, to every stall of the reply afterwards.
        stream.withConnectionTimeout(juce::jlimit(1, std::max(1, remainingMs()), request.connectTimeoutMs));
        stream.withNumRedirectsToFollow(0);

        interruption.setActiveStream(&stream);
        struct Detach
        {
            Interruption& interruption;
            ~Detach() { interruption.setActiveStream(nullptr); }
        } detach { interruption };

        if (interruption.stopRequested())
            return { Failure::interrupted };

        const bool connected = stream.connect(nullptr);
        if (interruption.stopRequested())
            return { Failure::interrupted };

        const int status = stream.getStatusCode();
        if (!connected || status <= 0)
            return { Failure::connection };

        if (isRedirect(status) && !request.post)
        {
            if (hop >= request.maxRedirects)
                return { Failure::httpStatus, status };
            address = resolveLocation(*address, stream.getResponseHeaders()["Location"]);
            continue;
        }

        if (status < 200 || status > 299)
            return { Failure::httpStatus, status };

        const auto announced = stream.getTotalLength();
        if (announced > request.maxBytes)
            return { Failure::tooLarge, status };

        constexpr int chunk = 16384;
        juce::HeapBlock<char> buffer(chunk);
        juce::int64 written = 0;

        for (;;)
        {
            if (interruption.stopRequested())
                return { Failure::interrupted, status, written };
            if (remainingMs() <= 0)
                return { Failure::timedOut, status, written };

            const int n = stream.read(buffer.get(), chunk);
            if (n <= 0)
            {
                if (stream.isExhausted())
                    break;
                continue;
            }

            written += n;
            if (written > request.maxBytes)
                return { Failure::tooLarge, status, written };
            if (!sink.write(buffer.get(), (size_t) n))
                return { Failure::writeFailed, status, written };
        }

        if (interruption.stopRequested())
            return { Failure::interrupted, status, written };
        // A connection that closed early, or a stall past the time-out,
        // leaves libcurl's error set.
        if (stream.isError() || (announced >= 0 && written != announced))
            return { Failure::truncated, status, written };

        return { Failure::none, status, written };
    }
}
} // namespace catalogue
