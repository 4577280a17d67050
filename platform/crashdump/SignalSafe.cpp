/*
 * Implements the handler helpers with fixed buffers and direct system calls only. FixedText
 * appends into a caller's buffer, always keeping one byte for the terminating NUL and recording
 * when something was cut; the number formatters build digits in a local array and push them
 * through AppendChar. SafeReadMemory copies this process's memory through process_vm_readv page by
 * page, and the file helpers loop around short reads and writes, retrying EINTR.
 */
#include "platform/crashdump/SignalSafe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kestrune::crashdump {

// A zero capacity leaves the buffer untouched; such a text then stays empty and is never
// terminated.
FixedText::FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0)
        buffer_[0] = '\0';
}

void FixedText::Clear() {
    length_ = 0;
    truncated_ = false;
    if (capacity_ > 0)
        buffer_[0] = '\0';
}

FixedText& FixedText::Append(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Stops one byte short of capacity so the NUL always fits: with capacity 4,
        // Append("hello") keeps "hel" and sets truncated.
        if (length_ + 1 >= capacity_) {
            truncated_ = true;
            break;
        }
        buffer_[length_++] = s[i];
    }
    if (capacity_ > 0)
        buffer_[length_] = '\0';
    return *this;
}

FixedText& FixedText::Append(const char* s) {
    return s ? Append(s, StrLen(s)) : *this;
}

FixedText& FixedText::AppendChar(char c) {
    return Append(&c, 1);
}

FixedText& FixedText::AppendUnsigned(std::uint64_t value, int minDigits) {
    char digits[24];
    int n = 0;
    // Digits come out least significant first and are emitted in reverse; 42 with minDigits 4
    // collects "2400" and appends "0042".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 24);
    while (n < minDigits && n < 24)
        digits[n++] = '0';
    while (n > 0)
        AppendChar(digits[--n]);
    return *this;
}

FixedText& FixedText::AppendSigned(std::int64_t value) {
    if (value < 0) {
        AppendChar('-');
        // Negating in unsigned arithmetic wraps, so the most negative int64 still gives its
        // magnitude without signed overflow.
        return AppendUnsigned(0 - static_cast<std::uint64_t>(value));
    }
    return AppendUnsigned(static_cast<std::uint64_t>(value));
}

FixedText& FixedText::AppendHex(std::uint64_t value, int minDigits) {
    static const char kHex[] = "0123456789abcdef";
    char digits[20];
    int n = 0;
    // Sixteen nibbles cover a 64-bit value; the 20-slot array also caps zero padding at 20 digits.
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 20);
    while (n < minDigits && n < 20)
        digits[n++] = '0';
    while (n > 0)
        AppendChar(digits[--n]);
    return *this;
}

std::size_t StrLen(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

bool CopyText(char* dst, std::size_t capacity, const char* src) {
    FixedText t(dst, capacity);
    t.Append(src);
    // The copy is cut to capacity - 1 characters when src is longer, and the return reports that
    // cut.
    return !t.truncated();
}

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

std::size_t SafeReadMemory(std::uint64_t address, void* out, std::size_t size) {
    // process_vm_readv on our own process reports unreadable pages as an
    // error instead of raising a fault; go page by page so that one bad page
    // does not hide the readable ones.
    static const std::size_t kPage = 4096;
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    std::size_t good = 0;
    const pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
    while (done < size) {
        const std::uint64_t at = address + done;
        // Each chunk ends at the next page boundary: address 0x1ff0 with size 0x20 reads 0x10
        // bytes, then the next 0x10 from 0x2000.
        std::size_t chunk = kPage - static_cast<std::size_t>(at % kPage);
        if (chunk > size - done)
            chunk = size - done;
        struct iovec local {
            dst + done, chunk
        };
        struct iovec remote {
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(at)), chunk
        };
        const ssize_t n = process_vm_readv(self, &local, 1, &remote, 1, 0);
        // An error or a short read leaves the rest of the chunk zeroed, and only bytes actually
        // read count towards the result.
        std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
        for (std::size_t i = got; i < chunk; ++i)
            dst[done + i] = 0;
        good += got;
        done += chunk;
    }
    return good;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that makes no progress is turned into an EIO failure so the loop cannot spin
        // forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void WriteText(int fd, const char* text) {
    std::size_t left = StrLen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Any error other than EINTR, or a zero-length write, ends the write quietly with the rest
        // unwritten.
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

long ReadWholeFile(const char* path, char* buffer, std::size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t len = 0;
    // Reading stops at capacity, so a longer file yields its first capacity bytes and no NUL is
    // added.
    while (len < capacity) {
        const ssize_t n = read(fd, buffer + len, capacity - len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the read error is saved and restored for the caller.
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    close(fd);
    return static_cast<long>(len);
}

} // namespace kestrune::crashdump
