// Base objects, streams and resources of the class library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "System.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A component belongs to an owner that outlives it; owned components are members of their owner,
// so they are destroyed with it.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner)
        : owner_(owner)
    {}
    TComponent* Owner() const { return owner_; }

private:
    TComponent* owner_;
};

// A read-only view of a resource carried inside the executable; nothing is copied.
class TResourceStream : public TObject {
public:
    // Raises EResNotFound when the module carries no resource of that name and type.
    TResourceStream(HINSTANCE instance, const std::string& resName, const std::string& resType);

    const std::uint8_t* Memory() const { return data_; }
    std::size_t Size() const { return size_; }

    // Writes every byte into a new file beside fileName, which then takes the name: whatever stood
    // there (a link, a FIFO, another copy's file) is replaced, never written through, and no
    // partial file ever carries the name, nor stays behind when the process dies while writing. A
    // file there that this user may not write (read-only) is kept: that raises EFCreateError, as
    // any failure to create does, naming the file and the system's reason; a failed write raises
    // EWriteError. Nothing is left behind. Returns the identity of the file written.
    TFileId SaveToFile(const std::string& fileName) const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    long long fileOffset_ = -1; // TResourceEntry::fileOffset, where the platform has one
};

// One resource bound into the executable.
struct TResourceEntry {
    const char* type;
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
    // Where the bytes lie in the program's own file, for a copy that never reads them into the
    // process; -1 when they are not there as they are in memory.
    long long fileOffset = -1;
};

// The executable's resource table; nullptr when there is none of that name and type (compared
// without regard to letter case, as resource names are).
const TResourceEntry* FindResourceEntry(const std::string& resName, const std::string& resType);
