#pragma once
// Small helpers that may run inside a fatal-signal handler: they never
// allocate, never take a lock and call only async-signal-safe system calls.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kestrune::crashdump {

// A text of fixed capacity that is filled piece by piece; what does not fit
// is cut off and the text stays NUL-terminated.
class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity);

    FixedText& Append(const char* s);
    FixedText& Append(const char* s, std::size_t n);
    FixedText& AppendChar(char c);
    // Decimal, left-padded with zeros to at least minDigits digits.
    FixedText& AppendUnsigned(std::uint64_t value, int minDigits = 1);
    FixedText& AppendSigned(std::int64_t value);
    FixedText& AppendHex(std::uint64_t value, int minDigits = 1);
    void Clear();

    const char* c_str() const { return buffer_; }
    std::size_t size() const { return length_; }
    bool truncated() const { return truncated_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool truncated_ = false;
};

std::size_t StrLen(const char* s);
// Copies src into dst (capacity bytes, always NUL-terminated); false when cut.
bool CopyText(char* dst, std::size_t capacity, const char* src);

// The kernel's id of the calling thread.
pid_t CurrentThreadId();

// Copies size bytes of this process's memory at address into out without
// faulting: pages that cannot be read are filled with zeros. Returns the
// number of bytes that could be read.
std::size_t SafeReadMemory(std::uint64_t address, void* out, std::size_t size);

// Writes the whole buffer at offset (retrying short writes and EINTR).
// False with errno set on failure.
bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Writes the whole text to a file descriptor, ignoring errors.
void WriteText(int fd, const char* text);

// Reads a whole small file (such as /proc/self/maps) into buffer, at most
// capacity bytes. Returns the length read, or -1 with errno set.
long ReadWholeFile(const char* path, char* buffer, std::size_t capacity);

} // namespace kestrune::crashdump
