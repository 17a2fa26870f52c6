/*
 * Sends HTTP requests through one reusable libcurl handle and either collects the body or passes
 * it on in pieces. Both Client::send and Client::stream set up a Transfer and call perform, which
 * prepares the URL, headers and options and then lets libcurl run. During the run on_header,
 * on_body and on_progress record in the Transfer what arrived and why it was cut short; perform
 * reads those marks afterwards to choose between a result and a kind of failure. The handle is
 * shared by all requests of a client, so they must run one at a time.
 */
#include <algorithm>
#include <charconv>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/http.hpp"

namespace http {

// Owns the handle for the client's lifetime; freeing it here also covers the early returns in
// Client::make.
struct ClientState {
    ClientOptions options;
    CURL* curl = nullptr;

    ~ClientState()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

namespace {

// Owns a libcurl URL handle. Copying is ruled out because two owners would free it twice. The
// handle is null when memory ran out, which parse_url checks before use.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl()
    {
        if (handle)
            curl_url_cleanup(handle);
    }
    CurlUrl() = default;
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;
};

// Owns the header lines. libcurl does not copy the list, so it has to live until the transfer is
// over.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    bool add(const std::string& line)
    {
        // On failure libcurl returns null and leaves the old list as it was, so `list` is replaced
        // only after the check; assigning directly would lose and leak it.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            return false;
        list = grown;
        return true;
    }
};

Failure builder_failure(std::optional<std::string> url, std::string detail)
{
    return Failure{.kind = FailureKind::Builder, .url = std::move(url), .status = 0, .detail = std::move(detail)};
}

// Folds ASCII letters only and ignores the locale, as header names and schemes need. Texts of
// different length are never equal.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_token_char(unsigned char c)
{
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 turns capitals into small letters, so one range test covers both. No other
    // byte slips in: '@' becomes a backquote and '[' becomes '{', both just outside 'a' to 'z'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field bytes as HTTP allows them: tab, visible ASCII, blanks and bytes
// beyond ASCII. A control byte (a line break above all) could split the
// header block, so it makes the request unbuildable.
bool is_valid_header(const Header& header)
{
    if (header.name.empty() || !std::ranges::all_of(header.name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return false;
    return std::ranges::all_of(header.value, [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b != 0x7F);
    });
}

void append_percent_encoded(std::string& out, unsigned char b)
{
    // Always two capital hex digits: a blank becomes %20 and a line feed %0A.
    out += fmt::format("%{:02X}", b);
}

// What a browser's URL parser does before it looks at the parts: trim C0
// controls and blanks, drop tabs and line breaks, and percent-encode what may
// not stand in a path, query or fragment (blanks, quotes, angle brackets,
// bytes beyond ASCII).
std::string prepare_url(std::string_view raw)
{
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && is_c0_or_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back()))
        raw.remove_suffix(1);
    std::string text;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r')
            text.push_back(c);

    std::size_t scheme_end = text.find("://");
    std::size_t rest = scheme_end == std::string::npos ? 0 : text.find_first_of("/?#", scheme_end + 3);
    // Without "://", or with nothing after the host, there is no part to encode, and the trimmed
    // text goes to libcurl as it is.
    if (scheme_end == std::string::npos || rest == std::string::npos)
        return text;
    std::string out = text.substr(0, rest);
    bool in_query_or_fragment = false;
    for (std::size_t i = rest; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '?' || b == '#')
            in_query_or_fragment = true;
        if (b == '\\' && !in_query_or_fragment) {
            out.push_back('/'); // http and https read a backslash in the path as a slash
            continue;
        }
        // '%' is not in the list, so sequences that are already encoded pass through and are not
        // encoded twice.
        bool encode = b < 0x21 || b >= 0x7F || b == '"' || b == '<' || b == '>' ||
                      (!in_query_or_fragment && (b == '`' || b == '{' || b == '}'));
        if (encode)
            append_percent_encoded(out, b);
        else
            out.push_back(static_cast<char>(b));
    }
    return out;
}

struct ParsedUrl {
    std::string text; // the URL as the client shows it
};

// Parses into `url`; the result is the URL's display text.
Outcome<ParsedUrl> parse_url(CurlUrl& url, std::string_view raw)
{
    if (!url.handle)
        return std::unexpected(builder_failure(std::nullopt, "out of memory"));
    std::string prepared = prepare_url(raw);
    // The flag lets libcurl accept schemes it does not know, so that the check at the end can
    // refuse them with a clear message and the URL's text.
    CURLUcode rc = curl_url_set(url.handle, CURLUPART_URL, prepared.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK)
        return std::unexpected(builder_failure(std::nullopt, curl_url_strerror(rc)));
    char* full = nullptr;
    if (curl_url_get(url.handle, CURLUPART_URL, &full, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !full)
        return std::unexpected(builder_failure(std::nullopt, "unreadable URL"));
    ParsedUrl parsed{.text = full};
    curl_free(full);
    char* scheme = nullptr;
    curl_url_get(url.handle, CURLUPART_SCHEME, &scheme, 0);
    std::string scheme_text = scheme ? scheme : "";
    curl_free(scheme);
    // Until here failures carry no URL, as there was no readable one; from here on the parsed text
    // can be told.
    if (!equal_ignoring_case(scheme_text, "http") && !equal_ignoring_case(scheme_text, "https"))
        return std::unexpected(builder_failure(parsed.text, "URL scheme is not allowed"));
    return parsed;
}

// Takes up to three characters after the first blank: "HTTP/1.1 404 Not Found" gives 404, and so
// does "HTTP/2 404". Returns 0 if there is no blank or those characters are not all digits;
// on_header then never takes the head as final.
int parse_status_line(std::string_view line)
{
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    std::string_view code = line.substr(space + 1, 3);
    int status = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (ec != std::errc() || end != code.data() + code.size())
        return 0;
    return status;
}

// Takes off line breaks at the end and blanks and tabs on both sides. The result is a view into
// the caller's text.
std::string_view trim_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The body length the server promises, if it can be relied on. With a Transfer-Encoding the length
// is not given by Content-Length, so that is ignored; a value that is not one plain number, such
// as "5, 5", counts as absent.
std::optional<std::uint64_t> declared_length(const ResponseHead& head)
{
    if (head.header("Transfer-Encoding"))
        return std::nullopt;
    auto value = head.header("Content-Length");
    if (!value)
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
    // Both pointers are borrowed and have to stay valid until perform returns.
    const ClientOptions* options = nullptr;
    const StreamHandlers* handlers = nullptr; // null: collect the body
    // The head of the latest response; on_header starts it anew at each status line.
    ResponseHead head;
    bool head_final = false;    // the head that the body belongs to is complete
    bool head_delivered = false;
    bool stopped = false;       // a handler said Flow::Stop
    StreamEnd stop_point = StreamEnd::Complete;
    bool too_large = false;
    bool stalled = false;
    std::string body;
    std::uint64_t received = 0; // body bytes taken, held or handed over
    // Counted here because dlnow and ulnow leave head lines out.
    curl_off_t head_bytes = 0;
    // The byte total at the last progress mark, compared by on_progress.
    curl_off_t last_moved = 0;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();

    bool deliver_head()
    {
        // Both callbacks may get here, on_body once per chunk. Setting the flag before anything
        // else makes the size check and the on_head handler run just once.
        if (head_delivered)
            return true;
        head_delivered = true;
        head.content_length = declared_length(head);
        // An error status is told as such, whatever length it declares.
        if (head.is_success() && head.content_length && *head.content_length > options->max_body_bytes) {
            too_large = true;
            return false;
        }
        if (handlers && handlers->on_head && handlers->on_head(head) == Flow::Stop) {
            stopped = true;
            stop_point = StreamEnd::StoppedAtHead;
            return false;
        }
        return true;
    }
};

// libcurl calls this once per head line. Returning the full length goes on; returning 0 makes
// curl_easy_perform end with CURLE_WRITE_ERROR, and the flags in the Transfer tell perform the
// reason.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // Head lines are bytes that move too; only the body is counted by libcurl.
    t.head_bytes += static_cast<curl_off_t>(length);
    std::string_view line(data, length);
    // A status line opens a new response, after a redirect or a 1xx reply for instance. Starting
    // from an empty head keeps the headers of the earlier response out of the final one.
    if (line.starts_with("HTTP/")) {
        t.head = ResponseHead{};
        t.head.status = parse_status_line(trim_line(line));
        t.head_final = false;
        return length;
    }
    std::string_view content = trim_line(line);
    if (content.empty()) {
        // A 1xx head or a redirect that will be followed is not the final one.
        bool followed = t.head.status >= 300 && t.head.status < 400 && t.head.status != 304 && t.head.header("Location");
        // A 302 with Location is passed over and its successor awaited, while a 302 without one,
        // or a 304, is the answer itself.
        if (t.head.status >= 200 && !followed) {
            // Set before deliver_head, so that a refusal for a too large declared length is
            // classed by perform as a body failure and not as a failed send.
            t.head_final = true;
            if (!t.deliver_head())
                return 0;
        }
        return length;
    }
    std::size_t colon = content.find(':');
    // A line without a colon is dropped. Trailer fields sent after the body also come this way;
    // they join the returned head, but on_head has already run without them.
    if (colon != std::string_view::npos)
        t.head.headers.push_back({std::string(trim_line(content.substr(0, colon))), std::string(trim_line(content.substr(colon + 1)))});
    return length;
}

// Takes one piece of the body and uses the same return values as on_header. Body bytes prove that
// the head is complete, so the head is delivered first if that has not happened yet; a handler
// thus sees on_head before any on_chunk.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    t.head_final = true;
    if (!t.deliver_head())
        return 0;
    // A chunk that would pass the limit is refused whole. With a limit of 100 and 80 bytes taken,
    // a chunk of 30 ends the transfer and `body` keeps the 80.
    if (t.received + length > t.options->max_body_bytes) {
        t.too_large = true;
        return 0;
    }
    t.received += length;
    if (t.handlers) {
        if (t.handlers->on_chunk && t.handlers->on_chunk(std::span<const char>(data, length)) == Flow::Stop) {
            t.stopped = true;
            t.stop_point = StreamEnd::StoppedAtChunk;
            return 0;
        }
        return length;
    }
    t.body.append(data, length);
    return length;
}

// Less than this in a stall time is no progress: a peer that trickles a byte
// now and then holds the exchange as long as a silent one would.
constexpr curl_off_t k_least_progress = 1024;

// libcurl calls this repeatedly, also while nothing arrives, which is what lets a silent peer be
// noticed. The mark moves only once 1024 bytes have come together: 600 bytes leave it in place,
// 500 more make 1100 and move it. If the stall time passes first, returning 1 aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto& t = *static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    curl_off_t moved = dlnow + ulnow + t.head_bytes;
    if (moved - t.last_moved >= k_least_progress) {
        t.last_moved = moved;
        t.last_progress = now;
        return 0;
    }
    if (now - t.last_progress >= t.options->stall_timeout) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

// Runs one request from URL to verdict. A result means that the exchange completed or a handler
// stopped it; otherwise the Failure's kind tells how far it got: Builder before anything was sent,
// Send or Redirect before the final head, Body after it, except that stalls are always Send.
Outcome<ResponseHead> perform(ClientState& state, const Request& request, Transfer& transfer)
{
    // Declared before the transfer and kept in scope for all of it, because libcurl uses the URL
    // handle without copying it.
    CurlUrl url;
    auto parsed = parse_url(url, request.url);
    if (!parsed)
        return std::unexpected(parsed.error());

    HeaderList headers;
    auto add_header = [&](const Header& header) {
        if (!is_valid_header(header))
            return false;
        // "Name;" is libcurl's way to send a header with an empty value.
        return headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    };
    for (const Header& header : state.options.default_headers) {
        // A request header replaces a default of the same name, in whatever case, so the two are
        // not both sent.
        bool overridden = std::ranges::any_of(request.headers, [&](const Header& h) { return equal_ignoring_case(h.name, header.name); });
        if (!overridden && !add_header(header))
            return std::unexpected(builder_failure(std::nullopt, "invalid header value"));
    }
    for (const Header& header : request.headers)
        if (!add_header(header))
            return std::unexpected(builder_failure(std::nullopt, "invalid header value"));
    // A body waits for no "100 Continue".
    if (request.method == Method::Post && !headers.add("Expect:"))
        return std::unexpected(builder_failure(std::nullopt, "out of memory"));

    CURL* curl = state.curl;
    // Drops the options of the previous request, whose pointers led to objects that are gone by
    // now. Open connections and cookies survive a reset, so later requests can use them.
    curl_easy_reset(curl);
    const ClientOptions& options = state.options;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool set_ok = true;
    // After the first refused option the rest are skipped, so one check at the end is enough.
    auto set = [&](CURLoption option, auto value) { set_ok = set_ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
    set(CURLOPT_CURLU, url.handle);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_HTTPHEADER, headers.list);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    if (options.cookies == Cookies::On)
        set(CURLOPT_COOKIEFILE, "");
    // Without a connect timeout of its own, connecting gets the stall time. If both are zero,
    // libcurl's own default applies.
    auto connect_timeout = options.connect_timeout.count() > 0 ? options.connect_timeout : options.stall_timeout;
    if (connect_timeout.count() > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (options.stall_timeout.count() > 0) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &on_progress);
        set(CURLOPT_XFERINFODATA, &transfer);
    }
    // The explicit size lets a body contain zero bytes. libcurl does not copy the body, so
    // `request` has to stay unchanged until the transfer ends.
    if (request.method == Method::Post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    if (!set_ok)
        return std::unexpected(builder_failure(parsed->text, "option refused"));

    CURLcode rc = curl_easy_perform(curl);
    // The buffer holds the more exact message when libcurl wrote one; otherwise the general text
    // for the code is used.
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    auto failure = [&](FailureKind kind, bool with_url) {
        return std::unexpected(Failure{.kind = kind,
                                       .url = with_url ? std::optional<std::string>(parsed->text) : std::nullopt,
                                       .status = 0,
                                       .detail = detail});
    };
    // A stop asked for by a handler surfaces as a write error, yet it is a success. Testing
    // `stopped` tells it from the write error that a too large body causes.
    if (rc == CURLE_OK || (transfer.stopped && rc == CURLE_WRITE_ERROR)) {
        // The transfer ended well, but on_header never saw a head it took as final. The status is
        // filled in from libcurl if it is still 0, and on_head gets its call now.
        if (!transfer.head_delivered) {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (transfer.head.status == 0)
                transfer.head.status = static_cast<int>(status);
            transfer.deliver_head();
        }
        return transfer.head;
    }
    // A page that stops moving counts as a failed exchange, wherever it stalls.
    if (transfer.stalled || rc == CURLE_OPERATION_TIMEDOUT)
        return failure(FailureKind::Send, true);
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        return failure(FailureKind::Redirect, true);
    if (!transfer.head_final) {
        long redirects = 0;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
        bool bad_target = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL;
        // With at least one redirect behind it, an unusable URL came from a Location header and
        // not from the caller.
        if (bad_target && redirects > 0)
            return failure(FailureKind::Redirect, true);
        if (rc == CURLE_URL_MALFORMAT)
            return failure(FailureKind::Builder, true);
        return failure(FailureKind::Send, true);
    }
    if (transfer.too_large)
        detail = fmt::format("body larger than {} bytes", options.max_body_bytes);
    // The final head is known here, so send can still return it with the part of the body that
    // arrived.
    return failure(FailureKind::Body, false);
}

} // namespace

// Encodes everything but ASCII letters, digits, '-', '_' and '~', so the text stays one path
// segment: "a/b.c" becomes "a%2Fb%2Ec". '%' is encoded too, so applying it twice changes the
// result.
std::string path_segment(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        bool plain = (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '-' || b == '_' || b == '~';
        if (plain)
            out.push_back(c);
        else
            append_percent_encoded(out, b);
    }
    return out;
}

// The first match wins when a name occurs more than once. The view points into this head and lasts
// only as long as its headers stay unchanged.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const
{
    for (const Header& h : headers)
        if (equal_ignoring_case(h.name, name))
            return std::string_view(h.value);
    return std::nullopt;
}

// A body that was cut off is reported as its failure and never decoded in part.
Outcome<std::string> Response::text() const
{
    if (body_failure)
        return std::unexpected(*body_failure);
    return decode_text(body, head.header("Content-Type").value_or(""));
}

Outcome<nlohmann::json> Response::json() const
{
    if (body_failure)
        return std::unexpected(*body_failure);
    // Parses the raw bytes and ignores the charset in Content-Type, unlike text().
    auto value = parse_json_text(body);
    if (!value)
        return std::unexpected(Failure{.kind = FailureKind::Decode, .url = std::nullopt, .status = 0, .detail = value.error()});
    return std::move(*value);
}

Result<nlohmann::json> parse_json_text(std::string_view text)
{
    constexpr int max_depth = 128;
    bool too_deep = false;
    nlohmann::json value;
    try {
        // Returning false only discards values and parsing runs on, so a syntax error further
        // along is reported in place of the depth. Once the limit is passed everything is
        // discarded and `value` is incomplete, hence the check before it is returned.
        value = nlohmann::json::parse(text, [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > max_depth)
                too_deep = true;
            return !too_deep;
        });
    } catch (const nlohmann::json::exception& error) {
        std::string message = error.what();
        // nlohmann prefixes its messages with an identifier nobody needs.
        if (auto close = message.find("] "); message.starts_with("[json.exception") && close != std::string::npos)
            message.erase(0, close + 2);
        return fail(message);
    }
    if (too_deep)
        return fail(fmt::format("recursion limit exceeded: nesting deeper than {} levels", max_depth));
    return value;
}

Outcome<Client> Client::make(ClientOptions options)
{
    auto state = std::make_unique<ClientState>();
    state->options = std::move(options);
    state->curl = curl_easy_init();
    if (!state->curl)
        return std::unexpected(builder_failure(std::nullopt, "libcurl gave no handle"));
    // Checked here so that a bad default fails when the client is made and not at its first
    // request.
    for (const Header& header : state->options.default_headers)
        if (!is_valid_header(header))
            return std::unexpected(builder_failure(std::nullopt, "invalid default header"));
    return Client(std::move(state));
}

// The special members are defined where ClientState is complete, as destroying it through the
// unique_ptr requires. A moved-from client has no state left and must not send.
Client::Client(std::unique_ptr<ClientState> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Collects the whole body in memory, up to max_body_bytes. A failure after the head is not
// returned as an error but placed in the Response, so the caller still sees the status and
// headers, and text() and json() hand that failure on.
Outcome<Response> Client::send(const Request& request)
{
    Transfer transfer;
    transfer.options = &state_->options;
    auto head = perform(*state_, request, transfer);
    if (head)
        return Response{.head = std::move(*head), .body = std::move(transfer.body), .body_failure = std::nullopt};
    // perform gave back only the failure, so the head and the partial body are taken from the
    // Transfer.
    if (head.error().kind == FailureKind::Body)
        return Response{.head = std::move(transfer.head), .body = std::move(transfer.body), .body_failure = head.error()};
    return std::unexpected(head.error());
}

// Hands the body to `handlers` and stores none of it. Unlike in send, a body that breaks off is an
// error of the whole call, because the handlers already have the earlier pieces.
Outcome<StreamOutcome> Client::stream(const Request& request, const StreamHandlers& handlers)
{
    Transfer transfer;
    transfer.options = &state_->options;
    transfer.handlers = &handlers;
    auto head = perform(*state_, request, transfer);
    if (!head)
        return std::unexpected(head.error());
    return StreamOutcome{.head = std::move(*head), .end = transfer.stopped ? transfer.stop_point : StreamEnd::Complete};
}

} // namespace http
