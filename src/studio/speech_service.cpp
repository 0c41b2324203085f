/*
 * Builds the service settings from built-in defaults and environment variables, and turns the base
 * address into a request address only when it is https or loopback http. It also pulls the reply
 * text out of a Responses-API answer. The unnamed-namespace helpers serve service_url: host_of
 * isolates the host, and is_loopback decides whether plain http may carry the key.
 */
#include "studio/speech_service.hpp"

#include "core/text.hpp"
#include "studio/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

namespace lumivane::studio {

namespace {

// A variable that is unset, or only whitespace once trimmed, leaves the default in place.
void apply(std::string& field, const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return;
    std::string trimmed = text::trim(value);
    if (!trimmed.empty())
        field = trimmed;
}

// ASCII only, so the scheme and host compare without regard to case; other bytes pass through
// unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The host of an http(s) address, without user info and port; brackets kept off.
std::string host_of(std::string_view rest) {
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        return std::string(
            authority.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

// Only a host that can only mean this computer: the name "localhost" (which the HTTP
// client resolves to loopback itself), an IPv4 literal in 127.0.0.0/8 written as four
// decimal parts, or the IPv6 loopback address. A name that merely starts with "127." is a
// name like any other, looked up in DNS.
bool is_loopback(const std::string& host) {
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

// The settings are read afresh on each call, so an environment change reaches the next request;
// the timeouts never come from the environment.
ServiceConfig service_config() {
    ServiceConfig config;
    apply(config.base_url, "LUMIVANE_OPENAI_BASE_URL");
    apply(config.transcribe_model, "LUMIVANE_TRANSCRIBE_MODEL");
    apply(config.text_model, "LUMIVANE_TEXT_MODEL");
    apply(config.speech_model, "LUMIVANE_SPEECH_MODEL");
    return config;
}

Result<std::string> service_url(const ServiceConfig& config, std::string_view path) {
    std::string base = config.base_url;
    // Trailing slashes are removed so that the appended path, which starts with one, leaves a
    // single slash.
    while (base.ends_with("/"))
        base.pop_back();
    std::string scheme = lower(std::string_view(base).substr(0, base.find("://")));
    if (base.find("://") == std::string::npos || (scheme != "https" && scheme != "http"))
        return fail("the service address " + base + " is not an http or https address");
    std::string host = lower(host_of(std::string_view(base).substr(scheme.size() + 3)));
    if (host.empty())
        return fail("the service address " + base + " names no host");
    if (scheme == "http" && !is_loopback(host))
        return fail("the service address " + base +
                    " would send the narration key unencrypted; use https (plain http is only "
                    "for this computer's loopback address)");
    return base + std::string(path);
}

std::string bearer(std::string_view key) {
    return "Bearer " + std::string(key);
}

std::string response_output_text(const json& reply) {
    if (reply.is_object()) {
        // A string output_text wins outright; otherwise the texts of every content part are
        // gathered, and anything of the wrong shape is skipped.
        if (auto it = reply.find("output_text"); it != reply.end() && it->is_string())
            return trim_text(it->get<std::string>());
    }
    std::string joined;
    bool any = false;
    if (reply.is_object()) {
        auto output = reply.find("output");
        if (output != reply.end() && output->is_array()) {
            for (const auto& item : *output) {
                if (!item.is_object())
                    continue;
                auto content = item.find("content");
                if (content == item.end() || !content->is_array())
                    continue;
                for (const auto& part : *content) {
                    if (!part.is_object())
                        continue;
                    auto text = part.find("text");
                    if (text == part.end() || !text->is_string())
                        continue;
                    if (any)
                        joined += "\n";
                    joined += text->get<std::string>();
                    any = true;
                }
            }
        }
    }
    return trim_text(joined);
}

} // namespace lumivane::studio
