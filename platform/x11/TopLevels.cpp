/*
 * Holds a bit mask of roles per window, which the other X11 code asks about by window or by role.
 * Dropping a window's last role erases its entry.
 */
#include "TopLevels.h"

#include "Cursor.h"

namespace x11 {

void TopLevels::Add(Window window, unsigned roles)
{
    // A window not yet known starts from 0, so a second Add merges new roles with those already
    // held.
    roles_[window] |= roles;
    if (roles & CarriesCursor)
        ApplyCursor(window);
}

void TopLevels::Drop(Window window, Role role)
{
    const auto found = roles_.find(window);
    if (found == roles_.end())
        return;
    found->second &= ~role;
    if (!found->second)
        roles_.erase(found);
}

bool TopLevels::Is(Window window, Role role) const
{
    const auto found = roles_.find(window);
    return found != roles_.end() && (found->second & role);
}

std::vector<Window> TopLevels::With(Role role) const
{
    std::vector<Window> windows;
    for (const auto& [window, roles] : roles_)
        if (roles & role)
            windows.push_back(window);
    return windows;
}

} // namespace x11
