// The end-to-end test's hands under KDE Plasma: a keyboard and a pointer that
// KWin feeds into its seat as if a person used them, through its fake-input
// protocol. KWin offers that protocol only to programs that an installed
// desktop entry names with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,
// found by the path of the program's executable: the test installs one for
// this program.
//
// Each line on stdin is one input:
//   key CODE DOWN        a key (a Linux input event code), pressed or let go
//   move X Y             the pointer to a point of the screen, in logical pixels
//   button CODE DOWN     a pointer button (BTN_LEFT is 272)
// and is answered with "ok" once KWin has taken it: a round trip on the
// connection, which KWin answers only after the requests sent before it.
// The end of input ends the program.
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// data: where the fake input goes once bound.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    // Version 4 is the first with absolute motion and keys.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

bool Perform(org_kde_kwin_fake_input* input, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "key" || command == "button") {
        uint32_t code = 0, down = 0;
        if (!(words >> code >> down) || down > 1) return false;
        // Both take the states of wl_keyboard and wl_pointer: 1 pressed, 0 released.
        if (command == "key")
            org_kde_kwin_fake_input_keyboard_key(input, code, down);
        else
            org_kde_kwin_fake_input_button(input, code, down);
        return true;
    }
    if (command == "move") {
        double x = 0, y = 0;
        if (!(words >> x >> y)) return false;
        org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
        return true;
    }
    return false;
}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::cerr << "kwin_input: no Wayland display\n";
        return 1;
    }
    org_kde_kwin_fake_input* input = nullptr;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &input);
    wl_display_roundtrip(display);
    if (!input) {
        std::cerr << "kwin_input: the compositor does not offer org_kde_kwin_fake_input "
                     "version 4 to this program\n";
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(input, "mt-playground tests",
                                         "drives the program under test");
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (!Perform(input, line)) {
            std::cerr << "kwin_input: not an input: " << line << "\n";
            return 2;
        }
        if (wl_display_roundtrip(display) < 0) {
            std::cerr << "kwin_input: the compositor closed the connection\n";
            return 1;
        }
        std::cout << "ok" << std::endl;
    }
    org_kde_kwin_fake_input_destroy(input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
