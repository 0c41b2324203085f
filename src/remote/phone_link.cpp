/*
 * Loads and saves the kept phone link as a small JSON object in a secret settings file. On load
 * each field is checked on its own, so a bad port or a bad token is dropped alone and the other
 * one is still used.
 */
#include "remote/phone_link.hpp"

namespace lumivane::remote {

PhoneLink load_phone_link(const std::filesystem::path& dir, const settings::Log& log) {
    json value = settings::read_kept_object(dir / kPhoneLinkFile, log, settings::Contents::Secret);
    PhoneLink link;
    if (value.empty())
        return link;
    auto port = value.find("port");
    // Only a whole number from 1 to 65535 is kept. It is checked as a 64-bit value before
    // narrowing, so 70000 is logged and the port stays 0.
    if (port != value.end() && port->is_number_unsigned() && port->get<std::uint64_t>() >= 1 &&
        port->get<std::uint64_t>() <= 65535)
        link.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    else
        log("The kept phone link has no usable port; the phone server takes its usual one.");
    auto token = value.find("token");
    // The token must have make_token's form. Neither log line includes the value it rejected.
    if (token != value.end() && token->is_string() &&
        is_token_text(token->get_ref<const std::string&>()))
        link.token = token->get<std::string>();
    else
        log("The kept phone link has no usable token; a new phone link is made.");
    return link;
}

Status save_phone_link(const std::filesystem::path& dir, const PhoneLink& link) {
    json value = json::object();
    value["port"] = link.port;
    value["token"] = link.token;
    return settings::write_kept_object(dir / kPhoneLinkFile, value);
}

} // namespace lumivane::remote
