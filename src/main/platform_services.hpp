#pragma once
// Owns the platform services of this build (the Linux ones here, the macOS tool-driven
// ones on Apple builds) and hands them out as one Services view.
#include "platform/services.hpp"

#include <memory>

namespace lumivane::app {

class PlatformServices {
  public:
    PlatformServices(platform::WindowHost* windows, platform::EventSink* events);
    ~PlatformServices();
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;
    const platform::Services& services() const { return services_; }

  private:
    struct Owned;
    std::unique_ptr<Owned> owned_;
    platform::Services services_;
};

} // namespace lumivane::app
