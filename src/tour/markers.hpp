#pragma once
// Tour markers and pointer services: where the pointer is (display and the application
// window under it), the short-lived marker bubbles beside it, the full-display marker
// target, hiding the system pointer and the drawn pointer that follows the real one.
#include "commands/command.hpp"
#include "platform/event_sink.hpp"
#include "platform/pointer.hpp"
#include "platform/window_host.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::tour {

inline constexpr const char* kDefaultMarkerColor = "#1fcfc6";
inline constexpr double kDefaultMarkerRadius = 72;
inline constexpr double kCursorMarkerRadius = 64;
inline constexpr const char* kMarkerTargetLabel = "tour-marker-target";
inline constexpr const char* kGuidedCursorLabel = "guided-cursor-overlay";

struct MarkerPoint {
    std::int32_t cursor_x = 0, cursor_y = 0;
    std::int32_t monitor_x = 0, monitor_y = 0;
    std::uint32_t monitor_width = 0, monitor_height = 0;
    std::int32_t source_x = 0, source_y = 0;
    std::uint32_t source_width = 0, source_height = 0;
    double radius = 0;
    std::string color;
};

json to_json(const MarkerPoint& point);

// A rectangle in global points.
struct PointRect {
    long long x = 0, y = 0, width = 0, height = 0;
    bool contains(long long px, long long py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

// A display in points: its pixel rectangle divided by max(scale, 1), rounded.
PointRect display_in_points(const platform::Monitor& monitor);
// The first display holding the point, else the first display; nullopt without displays.
std::optional<PointRect> display_for_point(const std::vector<platform::Monitor>& displays,
                                           long long x, long long y);
// The front-most ordinary application window under the point that is not LumiVane's,
// not (nearly) transparent and at least 80 x 80 points.
std::optional<platform::ScreenWindow>
source_window_at(const std::vector<platform::ScreenWindow>& front_to_back, long long x,
                 long long y);
PointRect window_rect(const platform::ScreenWindow& window);

// Builds the marker record for a pointer position. Window-list failures make the
// display the source.
Result<MarkerPoint> marker_point_for_cursor(platform::WindowHost& windows,
                                            platform::PointerService& pointer, int cursor_x,
                                            int cursor_y, const std::string& color, double radius);

// The marker window's frame (points): a square beside the pointer, inside the display.
struct MarkerFrame {
    double x = 0, y = 0, side = 0;
};
MarkerFrame marker_frame(const MarkerPoint& point);
double clamp_marker_radius(std::optional<double> radius);

Status show_tour_marker_at(platform::WindowHost& windows, platform::EventSink& events,
                           platform::PointerService& pointer, int cursor_x, int cursor_y,
                           std::optional<std::string> color, std::optional<double> radius);

// Shows a marker window above the others without taking the focus from the product.
Status show_marker_window_without_focus(platform::WindowHost& host, const std::string& label);

Status arm_tour_marker(platform::WindowHost& windows);
Status close_tour_marker_target(platform::WindowHost& windows);

// SYSTEM_CURSOR_HIDDEN: whether this process has hidden the system pointer (one per
// command table, see TourState).
class CursorVisibility {
  public:
    Status set_hidden(platform::PointerService& pointer, bool hidden);
    bool hidden() const;

  private:
    mutable std::mutex mutex_;
    bool hidden_ = false;
};

// GUIDED_CURSOR_OVERLAY_ACTIVE: the drawn pointer and the thread that moves it. The
// thread belongs to this object: switching the overlay off, stop() and the destructor
// join it. It uses the window host and pointer service given to set_enabled, which must
// outlive this object.
class GuidedCursorOverlay {
  public:
    GuidedCursorOverlay();
    ~GuidedCursorOverlay();
    Status set_enabled(platform::WindowHost& windows, platform::PointerService& pointer,
                       bool enabled);
    bool enabled() const;
    // Switches the follower off and waits for it, leaving the window alone (for the
    // end of the process, before the services it uses go).
    void stop();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
void register_marker_commands(cmd::Table& table, CursorVisibility& system_cursor,
                              GuidedCursorOverlay& guided_cursor);

} // namespace lumivane::tour
