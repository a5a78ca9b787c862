/*
 * Takes over GLib's default log handler and picks out the messages that mean the end: error level,
 * or a warning that begins with the thread failure text. Those are composed into a stack buffer
 * and handed to emergency::EndNow; the rest go on to GLib's own handler.
 */
#include "LibraryFailures.h"

#include <glib.h>

#include <cstring>
#include <mutex>

#include "posix/EmergencyEnd.h"

namespace moviegst {
namespace {

// GStreamer's words when its task pool could not start a thread.
constexpr const char* kThreadFailure = "failed to create thread";

// "prefix (detail)" into a fixed buffer: memory may be what ran out.
void Compose(char (&out)[320], const char* prefix, const char* detail)
{
    out[0] = '\0';
    std::strncat(out, prefix, sizeof out - 1);
    if (!detail || !*detail)
        return;
    std::strncat(out, " (", sizeof out - std::strlen(out) - 1);
    // Holds back one byte for the closing parenthesis: after 10 characters at most 308 are copied,
    // so a cut detail still gets it.
    std::strncat(out, detail, sizeof out - std::strlen(out) - 2);
    std::strncat(out, ")", sizeof out - std::strlen(out) - 1);
}

void OnLogMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    char reason[320];
    if (level & G_LOG_LEVEL_ERROR) {
        Compose(reason, "ended because a library failed", message);
        emergency::EndNow(reason);
    }
    if ((level & G_LOG_LEVEL_WARNING) && message && g_str_has_prefix(message, kThreadFailure)) {
        const char* detail = message + std::strlen(kThreadFailure);
        // "failed to create thread: x" leaves "x"; with nothing left, Compose omits the
        // parentheses.
        while (*detail == ':' || *detail == ' ')
            ++detail;
        Compose(reason, "the movie cannot be played: no thread could be started for it", detail);
        emergency::EndNow(reason);
    }
    g_log_default_handler(domain, level, message, nullptr);
}

} // namespace

void EndOnUnrecoverable()
{
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_default_handler(OnLogMessage, nullptr); });
}

} // namespace moviegst
