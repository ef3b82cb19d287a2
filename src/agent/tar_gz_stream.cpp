/*
 * Streams a .tar.gz held in memory entry by entry without inflating it all at once. BlockPipe
 * inflates with ISA-L on a worker thread into a ring of four 1 MiB blocks, and libarchive pulls
 * them through readBlock, its read callback. walkTarGz parses the gzip header on the calling
 * thread, starts the worker, then hands each entry, as a TarMember, to the visitor together with a
 * MemberContent that reads that entry's data from the same archive handle. Block indexes move
 * between free_, ready_ and current_ under mu_. The pipe's destructor cancels and joins the worker
 * whenever the walk ends.
 */
#include "agent/tar_gz_stream.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane::agent {

namespace {

// Blocks of inflated tar data travel from the inflater to the reader
// through a small ring: enough blocks in flight to keep both threads busy,
// few enough that memory stays a handful of megabytes whatever the archive.
constexpr std::size_t kBlockSize = 1 << 20;
// At most four blocks are live at once, one of which may be held by libarchive.
constexpr std::size_t kBlocks = 4;

// Maps ISA-L's failure codes to messages. Any code not listed is reported with its number.
std::string inflateErrorText(int rc) {
    switch (rc) {
        case ISAL_INVALID_BLOCK: return "gzip: invalid deflate block";
        case ISAL_INVALID_SYMBOL: return "gzip: invalid deflate symbol";
        case ISAL_INVALID_LOOKBACK: return "gzip: invalid lookback distance";
        case ISAL_INVALID_WRAPPER: return "gzip: invalid header";
        case ISAL_INCORRECT_CHECKSUM: return "gzip: invalid checksum";
        default: return "gzip: inflate failed (" + std::to_string(rc) + ")";
    }
}

// Every block index is in exactly one place: free_, ready_, current_, or the worker's hands. Calls
// go open, then start, then nextBlock until it returns empty, then close, which the destructor
// also does.
class BlockPipe {
public:
    // The input is only viewed through the span, so the archive bytes must outlive the pipe.
    explicit BlockPipe(std::span<const unsigned char> input) : input_(input) {
        for (auto& b : storage_) b.resize(kBlockSize);
        for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(i);
        state_ = std::make_unique<inflate_state>();
    }

    // Parses the gzip header on the caller's thread, so a bad archive fails
    // before anything else happens.
    Status open() {
        isal_inflate_init(state_.get());
        state_->next_in = const_cast<uint8_t*>(input_.data());
        // Only the first slice, at most 1 GiB, is fed here. fed_ counts how many input bytes have
        // been handed to the inflater.
        state_->avail_in = static_cast<uint32_t>(std::min<std::size_t>(input_.size(), kMaxFeed));
        fed_ = state_->avail_in;
        isal_gzip_header header;
        isal_gzip_header_init(&header);
        int rc = isal_read_gzip_header(state_.get(), &header);
        // Running out of input inside the header reads as "EOF" for an empty archive and
        // "unexpected EOF" for a truncated one.
        if (rc == ISAL_END_INPUT) return Error(input_.empty() ? "EOF" : "unexpected EOF");
        if (rc != ISAL_DECOMP_OK) return Error("gzip: invalid header");
        // The header is parsed; what follows is deflate data with the gzip
        // trailer, whose checksum the inflater verifies.
        state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
        return {};
    }

    // Call only after a successful open. From then on only the worker touches state_ and fed_.
    void start() {
        worker_ = std::thread([this] { inflateAll(); });
    }

    // The reader's side. Returns the next block (empty at the end) and gives
    // back the block handed out before, which the reader no longer uses.
    std::string_view nextBlock() {
        std::unique_lock lock(mu_);
        // libarchive may use the previous block only until it calls back again, so that block is
        // recycled now.
        if (current_ != kNone) {
            free_.push_back(current_);
            current_ = kNone;
            cv_.notify_all();
        }
        // Blocks still in ready_ are drained even after finished_ is set, so output produced
        // before a failure reaches the reader first.
        cv_.wait(lock, [&] { return !ready_.empty() || finished_; });
        // Empty means no more data. The caller tells end of data from failure through error().
        if (ready_.empty()) return {};
        auto [index, length] = ready_.front();
        ready_.pop_front();
        current_ = index;
        return std::string_view(storage_[index].data(), length);
    }

    // The inflater's failure, if it stopped on one.
    std::string error() {
        std::lock_guard lock(mu_);
        return error_;
    }

    // Stops the inflater (the reader may stop early) and waits for it.
    void close() {
        {
            std::lock_guard lock(mu_);
            // A worker waiting for a free block wakes at once. A worker busy inflating sees the
            // flag only when it next waits.
            cancelled_ = true;
            cv_.notify_all();
        }
        // Not joinable when start never ran, for example after a failed open.
        if (worker_.joinable()) worker_.join();
    }

    ~BlockPipe() { close(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // avail_in is 32 bits wide; feed the input in slices well under that.
    static constexpr std::size_t kMaxFeed = std::size_t(1) << 30;

    // Keeps the first error. An empty string marks a normal end.
    void finish(std::string error) {
        std::lock_guard lock(mu_);
        finished_ = true;
        if (error_.empty()) error_ = std::move(error);
        cv_.notify_all();
    }

    void inflateAll() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return !free_.empty() || cancelled_; });
                // Cancelling ends the worker without setting an error.
                if (cancelled_) {
                    finished_ = true;
                    cv_.notify_all();
                    return;
                }
                index = free_.front();
                free_.pop_front();
            }
            auto& block = storage_[index];
            state_->next_out = reinterpret_cast<uint8_t*>(block.data());
            state_->avail_out = static_cast<uint32_t>(block.size());
            std::string failure;
            bool done = false;
            // Fills the whole block unless the stream ends or fails, so every block but the last
            // carries a full 1 MiB.
            while (state_->avail_out > 0) {
                // Feeds the next slice once the current one is used up. A 3 GiB input goes in as
                // three 1 GiB slices.
                if (state_->avail_in == 0 && fed_ < input_.size()) {
                    state_->next_in = const_cast<uint8_t*>(input_.data() + fed_);
                    state_->avail_in = static_cast<uint32_t>(std::min(input_.size() - fed_, kMaxFeed));
                    fed_ += state_->avail_in;
                }
                uint32_t before = state_->avail_out;
                int rc = isal_inflate(state_.get());
                if (rc < 0) {
                    failure = inflateErrorText(rc);
                    break;
                }
                // The end of the deflate stream. Any input after it is left unread.
                if (state_->block_state == ISAL_BLOCK_FINISH) {
                    done = true;
                    break;
                }
                // With all input fed, the stream not finished and no output from this call, the
                // data was cut short.
                if (state_->avail_in == 0 && fed_ >= input_.size() && state_->avail_out == before) {
                    failure = "unexpected EOF";
                    break;
                }
            }
            std::size_t produced = block.size() - state_->avail_out;
            {
                std::lock_guard lock(mu_);
                // Output from a block that failed part-way is still passed on. A block with no
                // output goes straight back to free_.
                if (produced > 0) {
                    ready_.emplace_back(index, produced);
                } else {
                    free_.push_back(index);
                }
                cv_.notify_all();
            }
            if (!failure.empty() || done) {
                finish(failure);
                return;
            }
        }
    }

    std::span<const unsigned char> input_;
    // Input bytes handed to the inflater so far, including the slice it is consuming now.
    std::size_t fed_ = 0;
    std::unique_ptr<inflate_state> state_;
    std::vector<std::vector<char>> storage_{kBlocks};

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::size_t> free_;
    std::deque<std::pair<std::size_t, std::size_t>> ready_;
    // The block libarchive currently holds, or kNone.
    std::size_t current_ = kNone;
    // Set only through the worker: at the end, on failure, or on cancel.
    bool finished_ = false;
    bool cancelled_ = false;
    std::string error_;
    std::thread worker_;
};

// libarchive read callback. Returns a block's size, 0 at the end, or -1 with EIO and the
// inflater's message on failure.
la_ssize_t readBlock(struct archive* a, void* client, const void** buffer) {
    auto* pipe = static_cast<BlockPipe*>(client);
    std::string_view block = pipe->nextBlock();
    if (block.empty()) {
        std::string failure = pipe->error();
        if (!failure.empty()) {
            archive_set_error(a, EIO, "%s", failure.c_str());
            return -1;
        }
        return 0;
    }
    *buffer = block.data();
    return static_cast<la_ssize_t>(block.size());
}

// Wraps libarchive's current error text in a fixed outer message.
Error tarError(struct archive* a) {
    const char* text = archive_error_string(a);
    return Error("tar 读取失败", Error(text ? text : "unknown error"));
}

TarMember describeEntry(struct archive_entry* entry) {
    TarMember m;
    const char* name = archive_entry_pathname(entry);
    m.name = name ? name : "";
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: m.kind = TarMember::File; break;
        case AE_IFDIR: m.kind = TarMember::Directory; break;
        case AE_IFLNK: m.kind = TarMember::Symlink; break;
        default: m.kind = TarMember::Other; break;
    }
    // Hard links come through as regular entries with a link name and no
    // content of their own; they are nothing we extract.
    if (m.kind == TarMember::File && archive_entry_hardlink(entry)) m.kind = TarMember::Other;
    // Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits:
    // 0100755 becomes 0755.
    m.permissions = archive_entry_perm(entry) & 07777;
    if (const char* target = archive_entry_symlink(entry)) m.linkTarget = target;
    m.size = archive_entry_size(entry);
    return m;
}

}  // namespace

// Passes the current entry's data in the pieces libarchive returns, without using their offsets.
// Stops at, and returns, the first sink failure.
Status MemberContent::forEachBlock(const std::function<Status(std::string_view)>& sink) {
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(a_, &data, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return tarError(a_);
        if (size > 0) {
            if (auto st = sink(std::string_view(static_cast<const char*>(data), size)); !st) return st;
        }
    }
}

// Buffers the whole entry in memory.
Result<std::string> MemberContent::readAll() {
    std::string out;
    auto st = forEachBlock([&](std::string_view piece) {
        out.append(piece);
        return Status{};
    });
    if (!st) return st.error();
    return out;
}

// Only tar and GNU tar formats are enabled. Entry data the visitor does not read is skipped by the
// next archive_read_next_header.
Status walkTarGz(std::span<const unsigned char> archive,
                 const std::function<Result<Visit>(const TarMember&, MemberContent&)>& visit) {
    BlockPipe pipe(archive);
    // A bad gzip header fails here, before the worker thread starts.
    if (auto st = pipe.open(); !st) return Error("gzip reader 创建失败", st.error());
    pipe.start();

    // Declared after pipe, so the archive handle is freed before the pipe it reads from is
    // destroyed.
    std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    // No close callback is given, so the pipe's destructor handles its own teardown.
    if (archive_read_open(a.get(), &pipe, nullptr, readBlock, nullptr) != ARCHIVE_OK) return tarError(a.get());

    // One MemberContent serves every entry, and it reads whichever entry is current.
    MemberContent content(a.get());
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) return {};
        // Warnings are tolerated, and the entry is still visited.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return tarError(a.get());
        auto verdict = visit(describeEntry(entry), content);
        if (!verdict) return verdict.error();
        // Stop ends the walk successfully, and the pipe's destructor then cancels the inflater.
        if (*verdict == Visit::Stop) return {};
    }
}

}  // namespace torvane::agent
