// Thread names. Each of the core's threads has a logical name (what logs and tests see, such as
// "orbenvaile-host-events") and a shorter name for the system, which allows 15 characters on
// Linux (such as "orb-host-events").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orbenvaile::client::rt {

// Names the calling thread, once, for the rest of its life. `os_name` has at most 15 characters.
void name_this_thread(std::string_view logical, const char* os_name);

// The calling thread's logical name; empty for a thread the core did not name.
std::string this_thread_name();

// How many threads with this logical name are running now.
std::size_t live_threads(std::string_view logical);

}  // namespace orbenvaile::client::rt
