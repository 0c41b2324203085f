#pragma once
#include "core/json.hpp"

#include <optional>
#include <string>

namespace lumivane::platform {

// Named events with a JSON payload, to one window (by label) or to every window.
// Emitting never fails for the caller: a lost event is ignored, as the frontend
// ignores failed subscriptions.
// Threads: any thread may emit; implementations deliver on their own thread (the Qt
// shell queues to the GUI thread), in the order each thread emitted.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const json& payload,
                      const std::optional<std::string>& target_label) = 0;
    void emit_to(const std::string& label, const std::string& event,
                 const json& payload = nullptr) {
        emit(event, payload, label);
    }
    void emit_all(const std::string& event, const json& payload = nullptr) {
        emit(event, payload, std::nullopt);
    }
};

} // namespace lumivane::platform
