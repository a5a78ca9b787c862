#include "InstanceClaim.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "Native.h"
#include "SaverHost.h"
#include "posix/FileDescriptor.h"

namespace wayland {
namespace {

constexpr char kRestore[] = "restore\n";

FileDescriptor& Claim()
{
    static FileDescriptor claim(-1);
    return claim;
}

// The socket's abstract name (its leading zero byte included) and the name's length.
socklen_t AddressFor(const std::string& title, sockaddr_un& address)
{
    std::string name = "moviesaver/" + std::to_string(::getuid()) + "/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string display = DisplayName();
    // The display as the compositor's socket path names it, so that two spellings agree.
    name += display.front() == '/' || !runtime ? display : std::string(runtime) + "/" + display;
    name += "/";
    std::transform(title.begin(), title.end(), std::back_inserter(name),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    address = {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The peer runs as this user: another user's process may take a name, never command this copy.
bool SameUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

} // namespace

bool ClaimSingleInstance(const std::string& title)
{
    if (!SaverHost().SingleCopy)
        return true;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return true; // the system cannot settle it: the search alone decides
    sockaddr_un address;
    const socklen_t length = AddressFor(title, address);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return errno != EADDRINUSE;
    if (::listen(fd.Get(), 4) != 0)
        return true;
    Claim().Swap(fd);
    return true;
}

int ClaimFd()
{
    return Claim().Get();
}

bool TakeRestoreRequest()
{
    FileDescriptor peer(::accept4(Claim().Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.Get() < 0 || !SameUser(peer.Get()))
        return false;
    // A copy writes its short request at once; one that does not is not waited for.
    pollfd wait{peer.Get(), POLLIN, 0};
    char request[sizeof kRestore] = {};
    if (::poll(&wait, 1, 200) != 1 || ::recv(peer.Get(), request, sizeof request - 1, 0) <= 0)
        return false;
    return std::string_view(request) == kRestore;
}

// The connection to the running copy last found, until it is asked to come back.
FileDescriptor& Found()
{
    static FileDescriptor found(-1);
    return found;
}

HWND FindRunningCopy(const std::string& title)
{
    // The copy holding the claim is the running one; this one never finds itself.
    if (!SaverHost().SingleCopy || title.empty() || Claim().Get() >= 0)
        return 0;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const socklen_t length = AddressFor(title, address);
    if (fd.Get() < 0 || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || !SameUser(fd.Get()))
        return 0;
    Found().Swap(fd);
    return static_cast<HWND>(Found().Get()) + 1;
}

bool AskToRestore(HWND copy)
{
    if (!copy || copy != static_cast<HWND>(Found().Get()) + 1)
        return false;
    const bool sent =
        ::send(Found().Get(), kRestore, sizeof kRestore - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRestore - 1);
    Found().Close();
    return sent;
}

} // namespace wayland
