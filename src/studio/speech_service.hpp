#pragma once
// The speech and text service (OpenAI's HTTP API, or any server that speaks it): where
// it is, which models it is asked for, how long a request may take, and the three
// requests the studio makes. The address and model names are settings read from the
// environment each time a request is made:
//   LUMIVANE_OPENAI_BASE_URL   default https://api.openai.com (paths are appended)
//   LUMIVANE_TRANSCRIBE_MODEL  default gpt-4o-mini-transcribe
//   LUMIVANE_TEXT_MODEL        default gpt-4.1-mini
//   LUMIVANE_SPEECH_MODEL      default gpt-4o-mini-tts
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace lumivane::studio {

struct ServiceConfig {
    std::string base_url = "https://api.openai.com";
    std::string transcribe_model = "gpt-4o-mini-transcribe";
    std::string text_model = "gpt-4.1-mini";
    std::string speech_model = "gpt-4o-mini-tts";
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds transcription_timeout{600000};
    std::chrono::milliseconds text_timeout{300000};
    std::chrono::milliseconds speech_timeout{45000};
};

// The defaults above with the environment's settings applied (blank ones ignored).
ServiceConfig service_config();

// The base address followed by `path`. The key travels with every request, so plain
// http is accepted only for this computer's own loopback address.
Result<std::string> service_url(const ServiceConfig& config, std::string_view path);

// "Bearer {key}".
std::string bearer(std::string_view key);

// The text of a Responses-API reply: "output_text" when it is a string, else every
// "text" of every "content" item of every "output" item joined by line feeds; trimmed.
std::string response_output_text(const json& reply);

} // namespace lumivane::studio
