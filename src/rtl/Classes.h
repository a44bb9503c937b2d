// Streams: the base stream every reader and writer of the program works through,
// and the memory stream.  File streams live in FileSys.h (they need the OS).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace kq {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

// Open modes of file streams, with the framework's values: one access mode
// or'ed with one share mode, or fmCreate alone.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
// Added to a share mode: others may also delete or rename the file meanwhile
// (an archive another window holds open can then still be replaced).
constexpr uint16_t fmShareDelete = 0x0100;
constexpr uint16_t fmCreate = 0xFFFF;

using TNotifyEvent = std::function<void()>;

// A list index outside 0 .. count - 1.
class EListError : public Exception {
public:
    using Exception::Exception;
};

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);
    int64_t Size() { return GetSize(); }
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Exact transfers: raise EReadError / EWriteError when short.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from source at its position (count 0: the whole source
    // from its start).  Returns the number of bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable block of memory with a position.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    void Clear();
    const uint8_t* Memory() const { return data_.data(); }
    uint8_t* Memory() { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target);

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

}  // namespace kq
