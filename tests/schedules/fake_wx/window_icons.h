#pragma once

// The demo's window icons, none: the fake toolkit shows no window.

#include <array>
#include <cstddef>

namespace window_icons {
struct Png {
    const unsigned char* data;
    std::size_t size;
};
inline constexpr std::array<Png, 0> kAll{};
}  // namespace window_icons
