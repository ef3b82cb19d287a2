#include "agent/carried_runtime.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/files.hpp"

namespace torvane::agent {

Result<std::span<const unsigned char>> mapAppendedArchive(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return osError("stat", path, err);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char trailer[kPayloadTrailerLength];
    if (size < kPayloadTrailerLength ||
        ::pread(fd, trailer, sizeof trailer, static_cast<off_t>(size - kPayloadTrailerLength)) !=
            static_cast<ssize_t>(sizeof trailer) ||
        std::memcmp(trailer, kPayloadMagic, kPayloadMagicLength) != 0) {
        ::close(fd);
        return std::span<const unsigned char>{};
    }
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | trailer[kPayloadMagicLength + i];
    if (length == 0 || length > size - kPayloadTrailerLength) {
        ::close(fd);
        return std::span<const unsigned char>{};
    }
    const std::uint64_t start = size - kPayloadTrailerLength - length;
    // mmap wants a page-aligned offset: map from the page the archive
    // begins in and point past the part before it.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t aligned = start - start % page;
    const std::uint64_t mapped = length + (start - aligned);
    void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(aligned));
    int err = errno;
    ::close(fd);
    if (base == MAP_FAILED) return osError("mmap", path, err);
    // Read front to back once when unpacked.
    ::madvise(base, mapped, MADV_SEQUENTIAL);
    return std::span<const unsigned char>(static_cast<const unsigned char*>(base) + (start - aligned), length);
}

std::span<const unsigned char> carriedRuntimeArchive() {
    static std::once_flag once;
    static std::span<const unsigned char> archive;
    std::call_once(once, [] {
        // /proc/self/exe opens the running program even after the file was
        // replaced on disk by an update.
        if (auto mapped = mapAppendedArchive("/proc/self/exe"); mapped) archive = *mapped;
    });
    return archive;
}

}  // namespace torvane::agent
