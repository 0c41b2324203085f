/*
 * Turns one complete request into a Response. Preflights are answered first, then the discovery
 * routes that need no token; after that token_accepted gates every other path, which is matched in
 * a fixed order, mostly by prefix. body_wanted repeats the preflight, token and path decisions of
 * handle_request, so the reader collects a body only for a request that will reach deck_upload.
 * Routes that use RemoteState answer with a 404 or a default document when ctx.state is null.
 */
#include "remote/http_routes.hpp"

#include "core/text.hpp"
#include "remote/discovery.hpp"
#include "remote/http_token.hpp"
#include "remote_pages_assets.hpp"

#include <exception>

namespace lumivane::remote {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kXml = "application/xml; charset=utf-8";
constexpr const char* kPng = "image/png";

// Where the build keeps the 1024 px logo among the embedded remote files.
constexpr const char* kLogoAsset = "../../../frontend/lumivane-logo-1024.png";

Response plain_text(std::string status, std::string body) {
    return {std::move(status), kText, std::move(body)};
}

Response not_found() {
    return plain_text("404 Not Found", "Not found");
}

// Unknown asset names give the same 404 as unknown paths.
Response page(const char* name) {
    auto data = remote_pages::asset(name);
    if (!data)
        return not_found();
    return {"200 OK", kHtml, std::string(*data)};
}

// A failed result becomes a 500 whose body is its error text. A result of 12 slides gives ok true,
// slideCount 12 and the message "PDF converted to 12 slide images".
Response deck_answer(const Result<std::size_t>& slides) {
    if (!slides)
        return plain_text("500 Internal Server Error", slides.error());
    std::size_t n = *slides;
    json out = json::object();
    out["ok"] = true;
    out["slideCount"] = n;
    out["message"] = "PDF converted to " + std::to_string(n) + " slide images";
    return {"200 OK", kJson, jsonio::compact(out)};
}

// The path taken depends on the context. Without RemoteState the PDF is only converted and its
// pages counted. With state but no DeckImports the deck is imported while the request waits. With
// both, the answer is deferred to the import queue.
Response deck_upload(const ServerContext& ctx, std::string_view head, std::string_view body) {
    std::string name = upload_file_name(head);
    if (body.empty())
        return plain_text("400 Bad Request", "PDF upload was empty.");
    if (!ctx.convert)
        return plain_text("500 Internal Server Error", "PDF conversion is not available.");
    if (!ctx.state) {
        // Nowhere to keep slides: convert and answer, nothing more.
        Result<std::vector<std::string>> slides = fail("PDF conversion failed.");
        // A throwing converter still yields a 500 whose text starts "PDF conversion failed".
        try {
            slides = ctx.convert(body, DeckProgress{});
        } catch (const std::exception& e) {
            slides = fail(std::string("PDF conversion failed: ") + e.what());
        }
        return deck_answer(slides ? Result<std::size_t>(slides->size()) : fail(slides.error()));
    }
    if (!ctx.imports)
        return deck_answer(
            import_deck(*ctx.state, ctx.convert, std::move(name), body, ctx.keep_deck));
    // Converting takes seconds: the answer follows when the deck is done, while the
    // server goes on answering everyone else.
    Response later;
    // The PDF is copied into the closure because the body view belongs to the caller, while the
    // queued conversion runs later on another thread.
    later.deferred = [imports = ctx.imports, name = std::move(name),
                      pdf = std::string(body)](std::function<void(Response)> send) mutable {
        bool queued = imports->submit(std::move(name), std::move(pdf),
                                      [send](Result<std::size_t> n) { send(deck_answer(n)); });
        // A refused submit is answered through the same send, so the waiting connection still gets
        // a reply.
        if (!queued)
            send(plain_text("500 Internal Server Error",
                            "Other PDFs are still converting. Try again when they are done."));
    };
    return later;
}

Response import_route(const ServerContext& ctx, std::string_view path) {
    if (path.starts_with("/import/slide/")) {
        // substr(7) drops "/import", so "/import/slide/3.png" becomes "/slide/3.png", which is
        // slide 3. Slide 0 gives a 404, the same as a missing slide.
        auto n = slide_number(path.substr(7));
        std::optional<std::string> png;
        if (n && *n >= 1 && ctx.state)
            png = ctx.state->import_slide_png(std::size_t(*n));
        if (!png)
            return plain_text("404 Not Found", "Slide image not found");
        return {"200 OK", kPng, std::move(*png)};
    }
    // Every other /import path reports import progress, or a default status when there is no
    // state.
    DeckImportState import = ctx.state ? ctx.state->import_status() : DeckImportState{};
    return {"200 OK", kJson, jsonio::compact(import_json(import))};
}

// The event sink gets the first chance: if emit_remote_command takes the command, nothing else
// moves. Otherwise NEXT and PREV go to the loaded deck. With no deck loaded they go to the
// presentation program through navigate, and its failure or exception becomes a 500.
Response command(const ServerContext& ctx, const std::string& c) {
    if (emit_remote_command(ctx.events, c))
        return plain_text("200 OK", c);
    if (c == "SCROLL") {
        if (ctx.state)
            ctx.state->toggle_auto_scroll();
        return plain_text("200 OK", "SCROLL");
    }
    bool deck = ctx.state && ctx.state->deck_loaded();
    if (!deck) {
        Status moved = fail("Presentation control is not available.");
        if (ctx.navigate) {
            try {
                moved = ctx.navigate(c, "keynote");
            } catch (const std::exception& e) {
                moved = fail(e.what());
            }
        }
        if (!moved)
            return plain_text("500 Internal Server Error", moved.error());
    }
    // The page counter moves after any successful step, deck or not: NEXT adds 1 and anything else
    // subtracts 1.
    if (ctx.state)
        ctx.state->advance_page(c == "NEXT" ? 1 : -1);
    return plain_text("200 OK", c);
}

// Whether a list of entity tags ("a", W/"b", ...) names `tag`.
bool tag_listed(std::string_view list, std::string_view tag) {
    // Each item is trimmed and a weak "W/" prefix is removed before an exact comparison that
    // includes the quotes: W/"a", "b" names "b" but not b.
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = text::trim_view(list.substr(0, comma));
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == tag)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// A phone that polls an unchanged state need not download it again: a request that
// names a validator (If-None-Match) is told the current one (ETag) and gets 304 with
// no body while it still holds. Requests without one get the plain answer.
Response state_route(const ServerContext& ctx, std::string_view head) {
    RemoteState::TaggedDocument doc;
    if (ctx.state) {
        doc = ctx.state->tagged_state_document();
    } else {
        doc.body = jsonio::compact(state_json(RemotePromptState{}, 0));
    }
    auto asked = header_value(head, "if-none-match");
    // When no validator is asked for, or there is no tag to compare, the answer carries no ETag.
    if (!asked || doc.tag.empty())
        return {"200 OK", kJson, std::move(doc.body)};
    Response r = tag_listed(*asked, doc.tag) ? Response{"304 Not Modified", kJson, ""}
                                             : Response{"200 OK", kJson, std::move(doc.body)};
    // The desktop page asks from its own origin: it may read the tag it is given.
    r.extra_headers = "ETag: " + doc.tag + "\r\nAccess-Control-Expose-Headers: ETag\r\n";
    return r;
}

// A page of another origin that wants to send a validator asks first (a CORS
// preflight naming If-None-Match); it is allowed, and may remember that for ten
// minutes. Other preflights get the fixed answer alone.
Response preflight(std::string_view head) {
    Response r = plain_text("204 No Content", "");
    std::optional<std::string_view> wanted = header_value(head, "access-control-request-headers");
    if (!wanted)
        return r;
    std::string lower = text::ascii_lower(*wanted);
    // This is a lower-cased substring test, so the header name matches in any letter case and at
    // any position in the list.
    if (lower.find("if-none-match") != std::string::npos)
        r.extra_headers = "Access-Control-Allow-Headers: If-None-Match\r\n"
                          "Access-Control-Max-Age: 600\r\n";
    return r;
}

} // namespace

Response handle_request(const ServerContext& ctx, std::string_view head, std::string_view body) {
    if (head.starts_with("OPTIONS "))
        return preflight(head);
    RequestLine line = parse_request_line(head);
    const RemoteServerStatus* status = ctx.status ? ctx.status->get() : nullptr;
    std::string path = effective_path(line.path, status);
    std::string url = status ? status->url : std::string();

    if (path == "/health")
        return plain_text("200 OK", "OK");
    if (path == "/device.json")
        return {"200 OK", kJson, jsonio::compact(device_json(url))};
    if (path == "/lumivane-logo.png") {
        auto logo = remote_pages::asset(kLogoAsset);
        if (!logo)
            return not_found();
        return {"200 OK", kPng, std::string(*logo)};
    }
    if (path == "/lumivane-device.xml")
        return {"200 OK", kXml, device_xml(url)};

    // A rejected token gives 401 for every later path, unknown ones included.
    if (!token_accepted(line, status))
        return plain_text("401 Unauthorized", "Unauthorized LumiVane remote request.");

    // These are prefix tests: "/deckfoo" also uploads, and "/command/NEXTPAGE" counts as NEXT.
    auto starts = [&](std::string_view p) { return path.starts_with(p); };
    if (path == "/")
        return page("remote.html");
    if (starts("/audience"))
        return page("audience.html");
    if (starts("/pad"))
        return page("pad.html");
    if (starts("/fold"))
        return page("fold.html");
    if (starts("/deck"))
        return deck_upload(ctx, head, body);
    if (starts("/slide/")) {
        auto n = slide_number(path);
        std::optional<std::string> png;
        if (n && *n >= 1 && ctx.state)
            png = ctx.state->slide(std::size_t(*n));
        if (!png)
            return plain_text("404 Not Found", "Slide image not found");
        return {"200 OK", kPng, std::move(*png)};
    }
    // Here an exact match or the "/import/" prefix is needed, so "/imports" is a 404.
    if (path == "/import" || starts("/import/"))
        return import_route(ctx, path);
    if (starts("/command/NEXT"))
        return command(ctx, "NEXT");
    if (starts("/command/PREV"))
        return command(ctx, "PREV");
    if (starts("/command/SCROLL"))
        return command(ctx, "SCROLL");
    if (starts("/state"))
        return state_route(ctx, head);
    return not_found();
}

// A false answer for an upload would leave deck_upload with an empty body and a 400. These checks
// must therefore route exactly as handle_request does.
bool body_wanted(const ServerContext& ctx, std::string_view head) {
    if (head.starts_with("OPTIONS "))
        return false;
    RequestLine line = parse_request_line(head);
    const RemoteServerStatus* status = ctx.status ? ctx.status->get() : nullptr;
    if (!token_accepted(line, status))
        return false;
    std::string path = effective_path(line.path, status);
    return path != "/health" && path != "/device.json" && path != "/lumivane-logo.png" &&
           path != "/lumivane-device.xml" && path.starts_with("/deck");
}

} // namespace lumivane::remote
